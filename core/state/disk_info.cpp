/*
 * Holds the latest disk and client-configuration answers as property trees, reads single values
 * out of them by path, and stores both through the project archive. A refresh requests the disk
 * document and, until a configuration has arrived once, goes on to the configuration before
 * success is reported. A refresh that comes too early is answered with what is held, while one
 * timer repeats it later. One recursive mutex guards the documents, the timer and the request
 * handles. Requests and the timer hold only weak pointers, so the object must be owned by a shared
 * pointer, yet pending work does not keep it alive.
 */
#include "core/state/disk_info.hpp"

#include "core/protocol/rest_api_stub.hpp"
#include "core/state/project_archive.hpp"
#include "core/util/text.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sarvel::core::detail {

namespace {

// A tree without children becomes an empty text, which disk_info_json_tree turns back into an
// empty tree because the parser rejects it.
std::string disk_info_json_text(const boost::property_tree::ptree& tree) {
  if (tree.empty()) return std::string();
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  std::string text = out.str();
  // The writer escapes line breaks inside values, so the raw ones removed here are only
  // formatting.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text;
}

// Text that does not parse gives an empty tree instead of an exception, so the getters simply find
// no values in it.
boost::property_tree::ptree disk_info_json_tree(const std::string& text) {
  boost::property_tree::ptree tree;
  try {
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
  } catch (const std::exception&) {
    tree.clear();
  }
  return tree;
}

}  // namespace

// The saved form: the two documents as compact JSON texts.
struct disk_info_documents {
  std::string disk;
  std::string config;

  // The order of the fields is the file format: load has to read them in the same order.
  template <class Archive>
  void save(Archive& archive, unsigned int) const {
    archive << disk << config;
  }
  template <class Archive>
  void load(Archive& archive, unsigned int version) {
    // Runs before any field is read, so a layout newer than this code knows is never interpreted
    // as this one.
    refuse_newer_class_version<disk_info_documents>(version);
    archive >> disk;
    // Version 0 held the disk text alone; for such a file config stays empty.
    if (version >= 1) archive >> config;
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

}  // namespace sarvel::core::detail

// Raise this number whenever save writes another field, and guard the matching read in load by
// version. It stands at global scope because the macro specialises a Boost template.
BOOST_CLASS_VERSION(sarvel::core::detail::disk_info_documents, 1)

namespace sarvel::core::detail {

class disk_info_impl : public disk_info, public boost::enable_shared_from_this<disk_info_impl> {
public:
  disk_info_impl(boost::shared_ptr<rest_api_stub> stub, boost::asio::io_service& io, disk_info_clock clock)
      : disk_info(io), stub_(std::move(stub)), io_(io), clock_(std::move(clock)) {}

  // In the paths a dot separates levels: "user.login" is the child "login" of the child "user". A
  // missing node gives an empty optional.
  boost::optional<std::string> login() const override { return text_of(disk_, "user.login"); }
  boost::optional<std::string> uid() const override { return text_of(disk_, "user.uid"); }
  boost::optional<std::string> country() const override { return text_of(disk_, "user.country"); }
  boost::optional<std::string> display_name() const override { return text_of(disk_, "user.display_name"); }
  boost::optional<std::int64_t> trash_size() const override { return value_of<std::int64_t>(disk_, "trash_size"); }
  boost::optional<std::int64_t> total_space() const override { return value_of<std::int64_t>(disk_, "total_space"); }
  boost::optional<std::int64_t> used_space() const override { return value_of<std::int64_t>(disk_, "used_space"); }
  boost::optional<std::int64_t> max_file_size() const override {
    return value_of<std::int64_t>(disk_, "max_file_size");
  }
  boost::optional<bool> is_paid() const override { return value_of<bool>(disk_, "is_paid"); }
  boost::optional<bool> unlimited_autoupload_enabled() const override {
    return value_of<bool>(disk_, "unlimited_autoupload_enabled");
  }
  boost::optional<std::string> downloads_folder() const override { return text_of(disk_, "system_folders.downloads"); }
  boost::optional<std::string> photostream_folder() const override {
    return text_of(disk_, "system_folders.photostream");
  }
  boost::optional<std::string> screenshots_folder() const override {
    return text_of(disk_, "system_folders.screenshots");
  }
  boost::optional<std::string> config_db_prefix() const override { return text_of(config_, "config_db_prefix"); }

  // The callback may get the documents already held instead of fresh ones. force skips the
  // 5-second throttle, but not the checks for a stopped object or a pending timer.
  void refresh(disk_info_callback callback, bool force) override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (stopped_ || timer_) {
      answer_now(callback);
      return;
    }
    const std::int64_t now = clock_();
    // A clock that was set back does not throttle: with the last request at 100 and the clock now
    // at 40, the wait would otherwise come out as 65 seconds.
    if (!force && last_request_ && now >= *last_request_) {
      // With the last request at 100 and now at 102 the wait is 3 seconds; from 105 on it is zero
      // or less and the request goes out at once.
      const std::int64_t wait = 5 - (now - *last_request_);
      if (wait > 0) {
        answer_now(callback);
        defer_refresh(wait);
        return;
      }
    }
    // A new disk request also replaces a running configuration request; on_disk starts that one
    // again while config_pending_ is set.
    cancel_requests();
    last_request_ = now;
    // A weak pointer lets the object die while the request runs; the answer then finds nothing to
    // lock and is dropped.
    auto self = weak_from_this();
    disk_request_ = stub_->async_call(
        "/v1/disk", "GET", {},
        [self, callback, force](const rest_api_result& result, const boost::property_tree::ptree& tree) {
          if (auto info = self.lock()) info->on_disk(result, tree, callback, force);
        },
        "INFO", 0, std::string(), rest_retry_policy(false));
  }

  // Not throttled. It is also called by on_disk with the mutex already held, which the recursive
  // mutex permits. A configuration request still running is cancelled first, so that
  // config_request_ refers to the newest one.
  void refresh_config(disk_info_callback callback, bool force) override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (config_request_) config_request_->cancel();
    auto self = weak_from_this();
    config_request_ = stub_->async_call(
        "/v1/disk/clients/config", "GET", {},
        [self, callback, force](const rest_api_result& result, const boost::property_tree::ptree& tree) {
          if (auto info = self.lock()) info->on_config(result, tree, callback, force);
        },
        "INFO", 0, std::string(), rest_retry_policy(false));
  }

  // Final: nothing sets stopped_ back. A timer handler that was already queued when the timer is
  // cancelled may still run, but its refresh returns early because stopped_ is set.
  void stop() override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    stopped_ = true;
    if (timer_) {
      boost::system::error_code ignored;
      timer_->cancel(ignored);
      timer_.reset();
    }
    cancel_requests();
  }

  // The documents are copied under the mutex (answers replace them on the
  // HTTP thread) and written outside it.
  bool save(const std::string& file_path) override {
    disk_info_documents documents;
    {
      std::unique_lock<std::recursive_mutex> lock(mutex_);
      documents.disk = disk_info_json_text(disk_);
      documents.config = disk_info_json_text(config_);
    }
    std::ofstream out(utf8_to_wide(file_path).c_str(), std::ios::binary | std::ios::trunc);
    if (!out) return true;
    try {
      // The inner scope ends the archive's life before the stream is flushed and its state is
      // read.
      project_oarchive archive(out);
      archive << documents;
    } catch (const std::exception&) {
      return false;
    }
    out.flush();
    return static_cast<bool>(out);
  }

  // A damaged file loads nothing: both documents empty, not marked loaded.
  void load(const std::string& file_path) override {
    // A file that cannot be opened leaves the current documents as they are, unlike a damaged one.
    std::ifstream in(utf8_to_wide(file_path).c_str(), std::ios::binary);
    if (!in) return;
    disk_info_documents documents;
    bool read = false;
    try {
      project_iarchive archive(in);
      archive >> documents;
      read = true;
    } catch (const std::exception&) {
    }
    // Reading the file needs no lock; only replacing the documents does, so getters are not held
    // up by the disk.
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (!read) {
      disk_.clear();
      config_.clear();
      loaded_ = false;
      return;
    }
    disk_ = disk_info_json_tree(documents.disk);
    config_ = disk_info_json_tree(documents.config);
    loaded_ = true;
  }

  // Does nothing once a load has succeeded, so documents restored from a file survive it.
  void clear() override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (loaded_) return;
    disk_.clear();
    config_.clear();
  }

private:
  // The document comes in as a reference and is first read under the lock, so a getter never sees
  // a tree that an answer is just replacing.
  boost::optional<std::string> text_of(const boost::property_tree::ptree& document, const char* path) const {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return document.get_optional<std::string>(path);
  }
  // JSON values are kept as text in the tree and converted here. Text that does not convert to T
  // gives an empty optional, the same as a missing node.
  template <class T>
  boost::optional<T> value_of(const boost::property_tree::ptree& document, const char* path) const {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    try {
      return document.get_optional<T>(path);
    } catch (const std::exception&) {
      return boost::none;
    }
  }

  // Mutex held.
  void answer_now(const disk_info_callback& callback) {
    if (!callback) return;
    boost::shared_ptr<disk_info> self = shared_from_this();
    // Posted rather than called, because refresh still holds the mutex here. The captured shared
    // pointer keeps the object alive until the callback has run.
    boost::asio::post(io_, [callback, self] { callback(self); });
  }

  // Both callers hold the mutex. Dropping the handles marks that no request is outstanding.
  void cancel_requests() {
    if (disk_request_) disk_request_->cancel();
    if (config_request_) config_request_->cancel();
    disk_request_.reset();
    config_request_.reset();
  }

  // Mutex held.
  void defer_refresh(std::int64_t seconds) {
    if (stopped_ || timer_) return;
    timer_ = boost::make_shared<boost::asio::deadline_timer>(io_);
    timer_->expires_from_now(boost::posix_time::seconds(static_cast<long>(seconds)));
    auto self = weak_from_this();
    // The handler holds the timer too, so that it can tell whether timer_ is still the one that
    // fired.
    auto timer = timer_;
    timer_->async_wait([self, timer](const boost::system::error_code& error) {
      // A cancelled timer arrives here with an error and must not start a request.
      if (error) return;
      auto info = self.lock();
      if (!info) return;
      {
        std::unique_lock<std::recursive_mutex> lock(info->mutex_);
        // Has to happen before refresh, which takes a set timer_ as a refresh already pending and
        // would return.
        if (info->timer_ == timer) info->timer_.reset();
      }
      // The throttle applies again. After a request at 100 answered with 429 in the same second,
      // the timer fires at 101, finds 4 seconds left, and the request goes out at 105.
      info->refresh({}, false);
    });
  }

  // Ends in one of four ways: on to the configuration, success, a delayed repeat after status 429,
  // or failure. On failure the old document stays.
  void on_disk(const rest_api_result& result, const boost::property_tree::ptree& tree,
               const disk_info_callback& callback, bool force) {
    bool succeeded = false;
    {
      std::unique_lock<std::recursive_mutex> lock(mutex_);
      disk_request_.reset();
      if (result.succeeded()) {
        disk_ = tree;
        if (config_pending_) {
          // The callback travels along, so that on_config reports for both requests.
          refresh_config(callback, force);
          return;
        }
        succeeded = true;
      } else if (result.http_status == 429) {
        defer_refresh(1);
        return;
      }
    }
    // Called after the lock is released, because finish runs the callback and the listeners, which
    // may call back into this object.
    finish(succeeded, callback, force);
  }

  void on_config(const rest_api_result& result, const boost::property_tree::ptree& tree,
                 const disk_info_callback& callback, bool force) {
    bool succeeded = false;
    {
      std::unique_lock<std::recursive_mutex> lock(mutex_);
      config_request_.reset();
      if (result.succeeded()) {
        // From now on a refresh ends with the disk document; the configuration is fetched again
        // only by refresh_config.
        config_pending_ = false;
        config_ = tree;
        succeeded = true;
      } else if (result.http_status == 429) {
        defer_refresh(1);
        return;
      }
    }
    finish(succeeded, callback, force);
  }

  // On success the callback hears first, then the listeners. On failure only a forced request is
  // told, by an empty pointer; the listeners hear nothing.
  void finish(bool succeeded, const disk_info_callback& callback, bool force) {
    if (succeeded) {
      boost::shared_ptr<disk_info> self = shared_from_this();
      if (callback) callback(self);
      notify(self);
    } else if (force && callback) {
      callback(boost::shared_ptr<disk_info>());
    }
  }

  // Set exactly while a delayed refresh is waiting.
  boost::shared_ptr<boost::asio::deadline_timer> timer_;
  // Mutable for the const getters; recursive because on_disk calls refresh_config while holding
  // it.
  mutable std::recursive_mutex mutex_;
  boost::property_tree::ptree disk_;
  boost::property_tree::ptree config_;
  bool config_pending_ = true;
  boost::shared_ptr<request_canceller> disk_request_;
  boost::shared_ptr<request_canceller> config_request_;
  boost::shared_ptr<rest_api_stub> stub_;
  bool stopped_ = false;
  bool loaded_ = false;
  // Set when a disk request is sent, not when it is answered, so failed requests count for the
  // throttle too.
  boost::optional<std::int64_t> last_request_;
  // Only a reference: the service must outlive this object.
  boost::asio::io_service& io_;
  disk_info_clock clock_;
};

// Tests can pass their own clock; it must count in whole seconds, since refresh compares its
// differences with 5.
boost::shared_ptr<disk_info> make_disk_info(const boost::shared_ptr<rest_api_stub>& stub,
                                            boost::asio::io_service& io, disk_info_clock clock) {
  if (!stub) return {};
  if (!clock)
    clock = [] {
      return static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    };
  return boost::make_shared<disk_info_impl>(stub, io, std::move(clock));
}

}  // namespace sarvel::core::detail
