// Delta planning: the cloud digest from the bank or the service, the local
// data indexed against it on the pool, and the ranged GET of what it lacks.
#include "core/digest/digest.hpp"
#include "core/digest/digest_bank.hpp"
#include "core/digest/digest_match.hpp"
#include "core/download/download_pass.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_reader.hpp"
#include "core/http/http_handlers.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"
#include "core/util/text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

namespace {

// Used by apply_delta_range_header_max_length when no usable limit is configured. The comparison
// in delta_range_fits is strict, so the longest Range value this default lets through is 32767
// characters.
constexpr std::uint32_t delta_plan_default_max_length = 32768;

constexpr std::uint32_t delta_plan_chunk = 0x4000;

// A path that is missing or can't be examined counts as not regular, because the error code is
// dropped. status follows symbolic links, so a link to a regular file passes.
bool delta_plan_regular(const boost::filesystem::path& p) {
  boost::system::error_code error;
  return boost::filesystem::is_regular_file(boost::filesystem::status(p, error));
}

}  // namespace

// The bank is asked first, by the task's content hash, and the service only when the bank lacks
// it. The bank read comes back through on_digest_read on the strand.
void core_impl::get_cloud_digest(const std::string& key, const boost::filesystem::path& path) {
  download_task* t = find_download_task(key);
  if (!t) return;
  if (bank && bank->contains(t->sha256)) {
    // The empty function means there is nothing to abort here. A stop shows up when on_digest_read
    // calls continue_async.
    begin_async(key, [] {});
    bank->async_read(t->sha256, strand.wrap(boost::bind(&core_impl::on_digest_read, shared_from_this(),
                                                                boost::placeholders::_1, boost::placeholders::_2,
                                                                key, path)));
    return;
  }
  const auto request = new_request(webdav_base);
  if (!request->stream) forget_request(request, key);
  start_get_digest(key, path, request);
}

void core_impl::on_digest_read(const boost::system::error_code& error, const boost::shared_ptr<digest>& read,
                               const std::string& key, const boost::filesystem::path& path) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    log << "GET delta " << quote(path) << " digest read cancelled" << std::endl;
    return;
  }
  // A read that reports no error but hands over no digest is turned into invalid_error, so the
  // code below never indexes against a null digest.
  const boost::system::error_code failed = error || read ? error : invalid_error();
  if (failed) {
    log << "GET delta " << quote(path) << " digest read" << error_log_text(failed) << std::endl;
    // The first choice is another attempt in 5 seconds. Only when delay_task returns false does
    // the task end and the path get its sync error.
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 1, false);
    }
    return;
  }
  index_for_delta(key, path, read);
}

// Picks the best local source in a fixed order: a verified file ends the work at once, then a
// partial file, then a shadow of the local file. The chosen source is read on the pool and matched
// against the cloud digest into the plan.
void core_impl::index_for_delta(const std::string& key, const boost::filesystem::path& path,
                                const boost::shared_ptr<digest>& cloud) {
  download_task* t = find_download_task(key);
  if (!t) return;
  t->set_remote_digest(cloud);
  const boost::filesystem::path partial = download_partial_path(*t);
  if (delta_plan_regular(download_verified_path(t->sha256))) {
    begin_async(key, [] {});
    // The verified file alone: a partial file next to it is not proven.
    strand.post(boost::bind(&core_impl::finish_checked_file, shared_from_this(), boost::system::error_code(), key,
                            path, t->sha256, boost::filesystem::path()));
    return;
  }
  const bool in_place = delta_plan_regular(partial);
  boost::system::error_code status_error;
  // The record describes the file that will be read. Its size also fixes the block size of the
  // digest built for a partial file below.
  const file_record status(status_error, in_place ? partial : local_path(path), true);
  if (in_place) {
    log << "GET delta " << quote(path) << " / " << quote(partial.filename()) << std::endl;
  } else if (status_error || status.kind() != kind_file) {
    log << "GET delta " << quote(path) << " status" << error_log_text(status_error) << std::endl;
    end_task(key, 1);
    return;
  }
  boost::filesystem::path source = partial;
  if (!in_place) {
    // The local file is read through a shadow rather than directly. An empty path means no shadow
    // was made, and the task ends.
    source = make_shadow(local_path(path), key, status);
    if (source.empty()) {
      end_task(key, 2);
      return;
    }
  }
  auto plan = boost::make_shared<digest_patch>();
  auto pass = boost::make_shared<download_pass>();
  // The partial file would take the verified name as it is when every block
  // matches: its own hashes are built on the way.
  boost::shared_ptr<digest> built;
  // Stays null for a shadow, since only a partial file can become the result without being
  // rewritten.
  if (in_place) built = boost::make_shared<digest>(digest_block_size(status.size), status.size);
  pass->stream.push(digest_patch_sink(plan, built, cloud));
  pass->reader = boost::make_shared<file_reader>(worker_pool.get_io_service(), source, delta_plan_chunk);
  auto self = shared_from_this();
  // The handler holds pass, so the stream being filled lives until the read is over. It runs on
  // the strand, as the other steps do.
  pass->reader->async_read(pass->stream, file_reader::whole_file, 0,
                           strand.wrap([self, key, path, cloud, plan, pass, status, built](
                                           const boost::system::error_code& error, std::uint64_t) {
                             // The shadow or partial file is copied or renamed next: the reader lets go first.
                             pass->reader.reset();
                             self->on_delta_indexed(error, key, path, cloud, plan, pass, status, built);
                           }));
  // The cancel function must not keep the pass alive by itself, hence the weak pointer. Cancelling
  // drops the reader if the pass still exists.
  const boost::weak_ptr<download_pass> weak_pass = pass;
  begin_async(key, [weak_pass] {
    if (auto p = weak_pass.lock()) p->reader.reset();
  });
  log << "GET delta " << quote(path) << " indexing..." << std::endl;
}

// Chooses between three ways on from a finished plan: prove the partial file when nothing is
// missing, fetch the whole file when the Range value is too long, or ask for the missing pieces.
void core_impl::send_delta_get(const std::string& key, const boost::filesystem::path& path,
                               const boost::shared_ptr<digest>& cloud, const boost::shared_ptr<digest_patch>& plan,
                               const boost::shared_ptr<request_context>& request) {
  download_task* t = find_download_task(key);
  if (!t) return;
  const std::string range = delta_range_header(*plan);
  if (range.empty()) {
    // Everything came from local data: the partial file only needs proving.
    park_request(request, key);
    boost::system::error_code error;
    const std::uint64_t size = boost::filesystem::file_size(download_partial_path(*t), error);
    log << "GET delta " << quote(path) << " integrity check" << std::endl;
    // When file_size fails it returns the largest unsigned value, so 0 is passed instead of that
    // number.
    start_download_pass(key, path, cloud, error ? 0 : size);
    return;
  }
  const bool fits = delta_range_fits(range);
  log << "GET delta " << quote(path) << " Range header size " << range.size() << " / "
      << (fits ? "OK" : "limit exceeded") << std::endl;
  if (!fits) {
    // Too many pieces for one Range value: the whole file instead.
    start_plain_get(key, path, request);
    return;
  }
  start_delta_get(key, path, cloud, plan, request);
}

bool core_impl::delta_range_fits(const std::string& range) const {
  // Only the value is measured, without the header's name. With a limit of 4096, 4095 characters
  // fit and 4096 do not.
  return range.size() < delta_range_header_max_length;
}

void core_impl::apply_delta_range_header_max_length(const boost::optional<std::string>& configured) {
  std::uint32_t value = 0;
  // Absent, unparsable and zero settings all give the default: "8192" sets 8192, while "0" or
  // "abc" gives 32768. A zero limit would let no range fit.
  delta_range_header_max_length =
      configured && parse_decimal_u32(*configured, value) && value != 0 ? value : delta_plan_default_max_length;
}

}  // namespace sarvel::core::detail
