#include "core/trinity/trinity_listing.hpp"

#include "core/fs/attributes.hpp"
#include "core/fs/directory_walker.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/util/hash.hpp"
#include "core/util/system_text.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>

#include <list>
#include <memory>

namespace sarvel::core::detail {
namespace {

// Records that fail while the entry is still there are read again this many
// times, this far apart.
constexpr int listing_retry_passes = 3;
const boost::posix_time::time_duration listing_retry_wait = boost::posix_time::milliseconds(20);

trinity_listing::record_fault listing_record_fault = nullptr;

std::string listing_quoted_path(const boost::filesystem::path& p) {
  return "\"" + path_to_utf8(boost::filesystem::path(normalize_win_path(p.native()))) + "\"";
}

}  // namespace

class trinity_listing::implementation : public boost::enable_shared_from_this<implementation> {
public:
  implementation(boost::asio::io_service& io, std::ostream& log, const boost::filesystem::path& folder,
                 completion_type completion, const boost::filesystem::path& sync_root)
      : io_(io), walker_(new util::detail::directory_walker_impl(io)), folder_(folder),
        completion_(std::move(completion)), sync_root_(sync_root), log_(log) {
    // An entry only counts as gone while the sync root is still this folder.
    boost::system::error_code ignored;
    root_id_ = file_record(ignored, sync_root_, false).id;
  }

  void list();
  void stop();

private:
  void on_entry(const boost::filesystem::path& name, const file_record* record,
                const boost::system::error_code& error, const result_type& result);
  void on_retry(const result_type& result, int passes);
  bool retry_failed(const result_type& result, int passes);
  // False when the entry could not be read; still_there tells whether it is kept as failed.
  // The enumeration's own record is taken where it describes the entry.
  bool read_entry(const boost::filesystem::path& name, const file_record* listed, const result_type& result,
                  bool& still_there);
  void add_entry(const boost::filesystem::path& name, const file_record& record, const result_type& result);
  void add_failed_as_empty(const result_type& result);
  void complete(const boost::system::error_code& error, const result_type& result);

  boost::mutex mutex_;
  boost::asio::io_service& io_;
  std::unique_ptr<util::detail::directory_walker_impl> walker_;
  // A stopped walker may still be inside its step: it lives on until the listing goes.
  std::unique_ptr<util::detail::directory_walker_impl> stopped_walker_;
  boost::filesystem::path folder_;
  completion_type completion_;
  boost::filesystem::path sync_root_;
  file_id root_id_;
  std::list<boost::filesystem::path> failed_names_;
  std::unique_ptr<boost::asio::deadline_timer> retry_timer_;
  std::ostream& log_;
  bool completed_ = false;
};

void trinity_listing::implementation::list() {
  const result_type result = boost::make_shared<trinity::local_listing>();
  walker_->async_walk_records(folder_, boost::bind(&implementation::on_entry, shared_from_this(),
                                                   boost::placeholders::_1, boost::placeholders::_2,
                                                   boost::placeholders::_3, result));
}

void trinity_listing::implementation::stop() {
  boost::mutex::scoped_lock lock(mutex_);
  if (walker_) {
    walker_->stop();
    stopped_walker_ = std::move(walker_);
  }
  retry_timer_.reset();
}

void trinity_listing::implementation::complete(const boost::system::error_code& error, const result_type& result) {
  // Both the entry being delivered and the walker's last call may find the
  // listing stopped: only the first completes it.
  if (completed_) return;
  completed_ = true;
  boost::asio::post(io_, boost::bind(completion_, error, result));
}

void trinity_listing::implementation::on_entry(const boost::filesystem::path& name, const file_record* record,
                                               const boost::system::error_code& error, const result_type& result) {
  boost::mutex::scoped_lock lock(mutex_);
  if (!walker_) {
    if (!completed_) log_ << "LIST " << listing_quoted_path(folder_) << " cancelled" << std::endl;
    complete(boost::asio::error::operation_aborted, result);
    return;
  }
  if (name.empty()) {
    if (!retry_failed(result, 0)) complete(error, result);
    return;
  }
  bool still_there = false;
  if (!read_entry(name, record, result, still_there) && still_there) failed_names_.push_back(name);
}

bool trinity_listing::implementation::read_entry(const boost::filesystem::path& name, const file_record* listed,
                                                 const result_type& result, bool& still_there) {
  const boost::filesystem::path full = folder_ / name;
  boost::system::error_code error;
  if (listing_record_fault) error = listing_record_fault(full);
  file_record record;
  if (!error) record = listed ? *listed : file_record(error, full, sync_root_);
  if (!error) {
    add_entry(name, record, result);
    return true;
  }
  still_there = !local_path_gone(full, sync_root_, root_id_);
  if (still_there)
    log_ << "LIST " << listing_quoted_path(full) << " status" << error_log_text(error) << std::endl;
  else
    log_ << "LIST " << listing_quoted_path(full) << " missing" << std::endl;
  return false;
}

void trinity_listing::implementation::add_entry(const boost::filesystem::path& name, const file_record& record,
                                                const result_type& result) {
  trinity_item::local_item item;
  item.record = record;
  if (record.kind() == kind_link) {
    const boost::filesystem::path link = folder_ / name;
    boost::system::error_code ignored;
    const boost::filesystem::path target = read_reparse_point(long_path_of(link.native(), false), ignored);
    const boost::filesystem::path resolved = absolute_path_from(folder_, target).lexically_normal();
    const boost::filesystem::path spelled(strip_long_path_prefix(long_path_of(resolved.native(), true)));
    content_digests digests;
    digests.sha256 = sha256_hash::of_data(path_to_utf8(spelled));
    item.digests.assign(digests);
    log_ << "SYMLINK " << listing_quoted_path(link) << " -> " << listing_quoted_path(spelled)
         << " hashing (local) to " << digests.sha256.to_hex().substr(0, 8) << std::endl;
  }
  result->emplace(name.native(), std::move(item));
}

bool trinity_listing::implementation::retry_failed(const result_type& result, int passes) {
  if (failed_names_.empty() || passes >= listing_retry_passes) return false;
  log_ << "LIST " << listing_quoted_path(folder_) << " will retry failed" << std::endl;
  retry_timer_.reset(new boost::asio::deadline_timer(io_, listing_retry_wait));
  retry_timer_->async_wait(
      boost::bind(&implementation::on_retry, shared_from_this(), result, passes));
  return true;
}

void trinity_listing::implementation::on_retry(const result_type& result, int passes) {
  boost::mutex::scoped_lock lock(mutex_);
  if (!retry_timer_) {
    add_failed_as_empty(result);
    complete(boost::asio::error::operation_aborted, result);
    return;
  }
  for (auto it = failed_names_.begin(); it != failed_names_.end();) {
    bool still_there = false;
    if (read_entry(*it, nullptr, result, still_there) || !still_there)
      it = failed_names_.erase(it);
    else
      ++it;
  }
  if (retry_failed(result, passes + 1)) return;
  add_failed_as_empty(result);
  complete(boost::system::error_code(), result);
}

void trinity_listing::implementation::add_failed_as_empty(const result_type& result) {
  for (const auto& name : failed_names_) add_entry(name, file_record(), result);
}

trinity_listing::trinity_listing(boost::asio::io_service& io, std::ostream& log) : io_(io), log_(log) {}

trinity_listing::~trinity_listing() { stop(); }

void trinity_listing::start(const boost::filesystem::path& folder, completion_type completion,
                            const boost::filesystem::path& sync_root) {
  impl_ = boost::make_shared<implementation>(io_, log_, folder, std::move(completion), sync_root);
  impl_->list();
}

void trinity_listing::stop() {
  if (!impl_) return;
  impl_->stop();
  impl_.reset();
}

void trinity_listing::set_record_fault_for_tests(record_fault fault) { listing_record_fault = fault; }

}  // namespace sarvel::core::detail
