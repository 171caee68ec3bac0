/*
 * Carries one download from the user's request to a verified file under its final name, as a chain
 * of asynchronous steps that pass a shared context along. Metadata comes first and settles size
 * and SHA-256; gallerix downloads skip it. The next step then hashes a complete temporary file,
 * hashes an equal-sized file already at the target, or fetches what is missing. A matching hash
 * leads to the move into place, and an expired link leads back to the metadata. Each step runs
 * with lock_ held except the progress reports, and endings go through finish, which posts the
 * completion.
 */
#include "core/managers/download_manager.hpp"

#include "core/digest/digest.hpp"
#include "core/digest/digest_calculator.hpp"
#include "core/digest/progress_filter.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/file_names.hpp"
#include "core/fs/local_path_exists.hpp"
#include "core/fs/path_rules.hpp"
#include "core/managers/rest_downloader.hpp"
#include "core/managers/streamed_digest.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/tasks/task2.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <limits>
#include <windows.h>

namespace sarvel::core::detail {

namespace {

const char* const on_file_info_step = "download_manager_impl.on_file_info";
const char* const unique_directories_step = "download_manager_impl.create_unique_local_directories";
const char* const request_download_step = "download_manager_impl.request_file_download";
const char* const on_downloaded_step = "download_manager_impl.on_file_downloaded";
const char* const on_hash_step = "download_manager_impl.on_hash_calculated";

boost::filesystem::path long_form(const boost::filesystem::path& p) {
  return boost::filesystem::path(long_path_of(p.native(), false));
}

// A size the service sent as a JSON number or numeric text; none for anything else.
boost::optional<std::int64_t> size_of(const boost::property_tree::ptree& answer) {
  const auto text = answer.get_optional<std::string>("size");
  // Nineteen digits at most keep stoull from overflowing: 9999999999999999999 still fits 64
  // unsigned bits. It does not fit a signed 64-bit number, so the comparison further down turns it
  // away.
  if (!text || text->empty() || text->size() > 19 || text->find_first_not_of("0123456789") != std::string::npos)
    return boost::none;
  const unsigned long long value = std::stoull(*text);
  if (value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) return boost::none;
  return static_cast<std::int64_t>(value);
}

// The size the task expects: the cloud's size it keeps, or the total its listing gave
// (a gallerix child carries only that).
boost::optional<std::int64_t> expected_size(const task2& task) {
  if (const auto size = task.size()) return size;
  // A negative total means that none is known; zero is a real size.
  if (task.progress.total >= 0) return task.progress.total;
  return boost::none;
}

// Moves without ever replacing what is at the target.
boost::system::error_code rename_no_replace(const boost::filesystem::path& from, const boost::filesystem::path& to) {
  // With no flags the call fails on an existing target, and also on a move to another volume,
  // since neither replacing nor copying is allowed.
  if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return boost::system::error_code();
  return boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

}  // namespace

// One per call to download. The bound handlers share it, which keeps the task and its progress
// alive between steps. The completion is taken out when the download ends, so an empty one means
// the end was already reported.
struct download_manager_impl::download_context {
  boost::shared_ptr<task2> task;
  boost::shared_ptr<progress_tracker> progress;
  transfer_completion completion;
  // Cleared once the target has been ruled out, so that a later pass through request_file_download
  // does not hash it again.
  bool check_existing_file = true;
  // Set when all bytes are on disk; on_progress then drops transfer reports that arrive late and
  // would set the count back.
  bool verifying = false;
  // The body's digest as the temporary file took it, for a file fetched from its first byte.
  boost::shared_ptr<streamed_digest> streamed;
  // The last progress report goes with the completion, in the same handler.
  bool report_at_finish = false;
};

download_manager_impl::download_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                                             const ClientInfo& info, const std::string& rest_origin)
    : io_(io),
      strand_(io),
      client_(client),
      stub_(make_rest_api_stub(client, info.token, rest_origin)),
      downloader_(make_downloader(client, info.token, rest_origin)),
      token_(info.token) {}

download_manager_impl::~download_manager_impl() = default;

void download_manager_impl::download(const boost::shared_ptr<task2>& task,
                                     const boost::shared_ptr<progress_tracker>& progress,
                                     const transfer_completion& completion) {
  // With any of the three missing nothing starts, and no completion is called.
  if (!task || !progress || !completion) return;
  auto context = boost::make_shared<download_context>();
  context->task = task;
  context->progress = progress;
  context->completion = completion;
  // The facade calls with its own mutex held, and the steps under this
  // manager's lock call the HTTP client, whose hooks take the facade's mutex:
  // the work starts on the strand, never inside the caller's lock.
  const auto self = shared_from_this();
  strand_.post([self, context] {
    // request_file_download expects the lock to be held already, while request_file_info takes it
    // itself.
    if (context->task->is_gallerix_download()) {
      boost::recursive_mutex::scoped_lock lock(self->lock_);
      self->request_file_download(context);
    } else {
      self->request_file_info(context);
    }
  });
}

void download_manager_impl::cancel(std::uint32_t task_id) {
  // After the start it follows, on the same strand.
  const auto self = shared_from_this();
  strand_.post([self, task_id] {
    boost::recursive_mutex::scoped_lock lock(self->lock_);
    const auto found = self->in_flight_.find(task_id);
    // in_flight_ holds the metadata request or the file hashing, and the downloader tracks the
    // transfer itself, so both are told. The entry stays in the map until the step's own handler
    // erases it.
    if (found != self->in_flight_.end() && found->second) found->second->cancel();
    if (self->downloader_) self->downloader_->cancel(task_id);
  });
}

void download_manager_impl::request_file_info(const context_ptr& context) {
  generic_request_info::parameters query;
  query["path"] = context->task->display_path();
  query["limit"] = "0";
  // Held until the canceller is stored: on_file_info takes the same lock, so on another thread it
  // cannot erase the entry before it is there and leave a stale one behind. After an expired link
  // the caller holds the lock already, which the recursive mutex permits.
  boost::recursive_mutex::scoped_lock lock(lock_);
  in_flight_[context->task->id] = stub_->async_call(
      "/v1/disk/resources", "GET", query,
      boost::bind(&download_manager_impl::on_file_info, shared_from_this(), boost::placeholders::_1,
                  boost::placeholders::_2, context),
      context->task->log_prefix(), 0, std::string(), rest_retry_policy(true));
}

void download_manager_impl::on_file_info(const rest_api_result& result, const boost::property_tree::ptree& answer,
                                         const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  in_flight_.erase(context->task->id);
  task2& task = *context->task;
  if (!result.succeeded()) {
    fail_with_result(context, on_file_info_step, result, make_core2_error_code(2));
    return;
  }
  // An answer without a usable type, or a file without size or SHA-256, ends the download with
  // code 1, because nothing could be verified later.
  const auto type = answer.get_optional<std::string>("type");
  if (!type || (*type != "dir" && *type != "file")) {
    fail(context, on_file_info_step, make_core2_error_code(1));
    return;
  }
  if (*type == "dir") {
    if (task.state == 4) return;
    task.set_directory(true);
    if (!create_unique_local_directories(context)) return;
    // Code 17 is reported after the local folder has been made, so for a folder the completion
    // carries an error code even though the work was done.
    task.set_error(core2_error(on_file_info_step, make_core2_error_code(17)));
    finish(context, make_core2_error_code(17));
    return;
  }
  const auto size = size_of(answer);
  const auto sha256 = answer.get_optional<std::string>("sha256");
  if (!size || !sha256 || sha256->empty()) {
    fail(context, on_file_info_step, make_core2_error_code(1));
    return;
  }
  // A task with no size of its own adopts the one from the cloud. Otherwise the two must agree: a
  // task expecting 500 bytes fails with code 10 when the answer says 700, before anything is
  // fetched.
  if (!expected_size(task)) {
    task.known_cloud_size = *size;
    if (task.set_progress(*size)) {
      context->progress->set_total(*size);
      notify_progress(context);
    }
  } else if (*expected_size(task) != *size) {
    fail(context, on_file_info_step, make_core2_error_code(10));
    return;
  }
  // The hash follows the same rule as the size. After an expired link this also catches a cloud
  // file that changed between the two metadata requests.
  if (!task.sha256) {
    task.sha256 = *sha256;
  } else if (*task.sha256 != *sha256) {
    fail(context, on_file_info_step, make_core2_error_code(10));
    return;
  }
  request_file_download(context);
}

bool download_manager_impl::create_unique_local_directories(const context_ptr& context) {
  const boost::filesystem::path target = long_form(context->task->path);
  // An empty path goes through here too, so that create_local_directories reports it with code 22.
  // A free name is used as it stands.
  if (context->task->path.empty() || !local_path_exists(target))
    return create_local_directories(target, context, unique_directories_step);
  boost::filesystem::path candidate = make_numbered_path(target, true, 0);
  // Each new name is made from the previous candidate. The one made before the loop counts as the
  // first try, so numbered_name_limit names are looked at in all.
  for (int tried = 1; local_path_exists(candidate) && tried < numbered_name_limit; ++tried)
    candidate = make_numbered_path(candidate, true, 0);
  if (local_path_exists(candidate)) {
    fail(context, unique_directories_step, make_core2_error_code(11));
    return false;
  }
  if (!create_local_directories(candidate, context, unique_directories_step)) return false;
  // The task has to point at the folder that was really made, under its numbered name.
  context->task->path = boost::filesystem::path(normalize_win_path(candidate.native()));
  return true;
}

bool download_manager_impl::create_local_directories(const boost::filesystem::path& path, const context_ptr& context,
                                                     const std::string& method) {
  if (path.empty()) {
    fail(context, method, make_core2_error_code(22));
    return false;
  }
  const boost::filesystem::path normal(normalize_win_path(path.native()));
  // A bare drive or root has nothing to create.
  if (normal == normal.root_name() || normal == normal.root_path()) return true;
  // Nearly always there already.
  if (plain_item(path) == plain_kind::folder) return true;
  boost::system::error_code error;
  boost::filesystem::create_directories(path, error);
  // An error does not matter if the folder is there afterwards, for instance because someone else
  // created it in the meantime.
  if (error && !boost::filesystem::is_directory(path)) {
    fail(context, method, make_core2_error_code(11));
    return false;
  }
  return true;
}

// Measures the temporary file. True with an empty size means there is nothing to resume from;
// false means the context has already been failed, so the caller must simply return.
bool download_manager_impl::partial_download_size(const context_ptr& context, const std::string& method,
                                                  boost::optional<std::int64_t>& size) {
  size.reset();
  const boost::filesystem::path temp = long_form(context->task->temp_download_path());
  std::uint64_t bytes = 0;
  const auto plain = plain_item(temp, &bytes);
  if (plain == plain_kind::missing) return true;
  if (plain == plain_kind::folder) {
    fail(context, method, make_core2_error_code(19));
    return false;
  }
  // The quick look gave no answer, so the ordinary file status decides. Errors on this path count
  // as no partial file, and the download starts from the first byte.
  if (!plain) {
    boost::system::error_code error;
    const auto status = boost::filesystem::status(temp, error);
    if (error || status.type() == boost::filesystem::file_not_found) return true;
    if (status.type() != boost::filesystem::regular_file) {
      fail(context, method, make_core2_error_code(19));
      return false;
    }
    bytes = boost::filesystem::file_size(temp, error);
    if (error) return true;
  }
  // More bytes than expected cannot be a beginning of this file. With 1000 expected, 400 on disk
  // resume at 400, while 1200 fail with code 18. An unknown size counts as 0, so then any
  // non-empty temporary file fails.
  if (static_cast<std::int64_t>(bytes) > expected_size(*context->task).value_or(0)) {
    fail(context, method, make_core2_error_code(18));
    return false;
  }
  size = static_cast<std::int64_t>(bytes);
  return true;
}

// Chooses the cheapest way to a verified file. Call it with lock_ held: it may store a canceller
// in in_flight_. It can run more than once for a context, after an expired link or after the
// existing target turned out to differ.
void download_manager_impl::request_file_download(const context_ptr& context) {
  task2& task = *context->task;
  boost::optional<std::int64_t> partial;
  if (!partial_download_size(context, request_download_step, partial)) return;
  const std::int64_t expected = expected_size(task).value_or(0);
  // Everything was fetched earlier, so only the hash and the move remain.
  if (partial && *partial == expected) {
    context->progress->update(expected, progress_tracker::download_direction);
    context->verifying = true;
    notify_progress(context);
    start_digest(context, long_form(task.temp_download_path()), true);
    return;
  }
  if (!partial) {
    const boost::filesystem::path target = long_form(task.path);
    if (context->check_existing_file && local_path_exists(target)) {
      boost::system::error_code error;
      const auto status = boost::filesystem::status(target, error);
      // The last test of error covers file_size, which sets it after the first test has passed.
      // Only an equal size is worth hashing; on_hash_calculated then either finishes without a
      // transfer or comes back here to download.
      if (!error && status.type() == boost::filesystem::regular_file &&
          static_cast<std::int64_t>(boost::filesystem::file_size(target, error)) == expected && !error) {
        start_digest(context, target, false);
        return;
      }
    }
    context->check_existing_file = false;
    // Needed only without a partial file, whose presence shows that the folder exists.
    if (!create_local_directories(long_form(task.temp_download_path()).parent_path(), context, request_download_step))
      return;
  }
  const std::int64_t offset = partial.value_or(0);
  // A digest from an earlier attempt has already taken in bytes and must not be continued. A
  // resumed transfer gets none, since it would miss the bytes before the offset; the whole
  // temporary file is read back instead.
  context->streamed.reset();
  // The task keeps the digest only to open the file after the download; else the check reads its SHA-256 alone.
  if (offset == 0)
    context->streamed = boost::make_shared<streamed_digest>(static_cast<std::uint64_t>(expected),
                                                            task.is_open_after_download() && !task.keeps_file());
  // The strand keeps progress reports from running alongside each other, and the offset is bound
  // in because the transfer counts from where it resumed.
  auto filter = boost::make_shared<progress_filter>(
      strand_.wrap(boost::bind(&download_manager_impl::on_progress, shared_from_this(), boost::placeholders::_1,
                               offset, context)),
      boost::posix_time::milliseconds(300), io_);
  downloader_->download(context->task, filter, context->streamed,
                        boost::bind(&download_manager_impl::on_file_downloaded, shared_from_this(),
                                    boost::placeholders::_1, boost::placeholders::_2, boost::placeholders::_3,
                                    context));
}

// Hashes a file in the background under a canceller that cancel can find. The flag travels to
// on_hash_calculated, where it decides what a mismatch means: a bad download, or merely a
// different file at the target. Callers hold lock_.
void download_manager_impl::start_digest(const context_ptr& context, const boost::filesystem::path& file,
                                         bool downloaded) {
  in_flight_[context->task->id] = calculate_file_digest(
      io_, file,
      boost::bind(&download_manager_impl::on_hash_calculated, shared_from_this(), boost::placeholders::_1,
                  boost::placeholders::_2, context, downloaded));
}

void download_manager_impl::on_progress(std::uint64_t count, std::int64_t resume_offset, const context_ptr& context) {
  if (!context->progress || context->verifying) return;
  // After a resume at 400, a count of 100 is reported as 500.
  context->progress->update(resume_offset + static_cast<std::int64_t>(count), progress_tracker::download_direction);
  // A handler of its own on the strand with no lock held: the report goes to
  // the callback here rather than through the queue once more.
  if (context->progress->callback) context->progress->callback(*context->progress);
}

void download_manager_impl::on_file_downloaded(int result, const rest_api_result& rest,
                                               const boost::system::error_code& error, const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  if (result == downloader::link_expired) {
    // The old link must go before the metadata is requested again, or the next attempt would start
    // with it. What the temporary file holds by then is measured afresh and resumed.
    context->task->clear_link_and_oid();
    request_file_info(context);
    return;
  }
  if (error) {
    fail(context, on_downloaded_step, error);
    return;
  }
  if (result != downloader::downloaded) {
    fail_with_result(context, on_downloaded_step, rest, invalid_error());
    return;
  }
  // A transfer reported as done is still checked against the disk: 990 bytes where 1000 are
  // expected end with code 18, without any hashing.
  boost::optional<std::int64_t> partial;
  if (!partial_download_size(context, on_downloaded_step, partial)) return;
  const std::int64_t expected = expected_size(*context->task).value_or(0);
  if (!partial || *partial != expected) {
    fail(context, on_downloaded_step, make_core2_error_code(18));
    return;
  }
  context->progress->update(expected, progress_tracker::download_direction);
  context->verifying = true;
  const auto streamed = context->streamed;
  context->streamed.reset();
  // Checked at once: the task ends in this handler, and its last report
  // travels with the completion rather than in a handler of its own.
  if (const auto hashed = streamed ? streamed->finish() : boost::shared_ptr<digest>()) {
    // Set before the call, because finish can run inside it and reads the flag there. The call is
    // made with lock_ held, which again relies on the mutex being recursive.
    context->report_at_finish = true;
    on_hash_calculated(boost::system::error_code(), hashed, context, true);
    return;
  }
  notify_progress(context);
  start_digest(context, long_form(context->task->temp_download_path()), true);
}

void download_manager_impl::on_hash_calculated(const boost::system::error_code& error,
                                               const boost::shared_ptr<digest>& value, const context_ptr& context,
                                               bool downloaded) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  // Does nothing when the digest was taken during the transfer, as no entry was stored for it.
  in_flight_.erase(context->task->id);
  task2& task = *context->task;
  if (!error && value && task.is_open_after_download() && !task.keeps_file()) task.open_digest = value;
  const std::string expected = task.sha256 ? *task.sha256 : "unknown_sha256";
  const bool same = !error && value && value->sha256.to_hex() == expected;
  if (!downloaded) {
    if (same) {
      finish(context, boost::system::error_code());
      return;
    }
    // Without this the next step would find the same equal-sized file and hash it again, without
    // end. A failure to read the existing file also leads to the download.
    context->check_existing_file = false;
    request_file_download(context);
    return;
  }
  if (error) {
    fail(context, on_hash_step, error);
    return;
  }
  if (!same) {
    const boost::filesystem::path temp = long_form(task.temp_download_path());
    boost::system::error_code removed;
    // A full-sized temporary file left here would be taken as complete by the next attempt and
    // fail the same way. Removal is tried twice, and the task ends with code 9 whether or not it
    // worked.
    boost::filesystem::remove(temp, removed);
    if (removed) boost::filesystem::remove(temp, removed);
    fail(context, on_hash_step, make_core2_error_code(9));
    return;
  }
  move_into_place(context);
}

void download_manager_impl::move_into_place(const context_ptr& context) {
  task2& task = *context->task;
  const boost::filesystem::path temp = long_form(task.temp_download_path());
  const boost::filesystem::path target = long_form(task.path);
  // The move itself says whether the target is taken: asking first cost a
  // call into Wine's server for every file, with the lock held.
  boost::system::error_code error = rename_no_replace(temp, target);
  if (!error) {
    finish(context, error);
    return;
  }
  // Taken: the numbered names below; anything else ends the task.
  if (error.value() != ERROR_ALREADY_EXISTS && error.value() != ERROR_FILE_EXISTS) {
    fail(context, on_hash_step, error);
    return;
  }
  boost::filesystem::path candidate = target;
  for (int tried = 0; tried < numbered_name_limit; ++tried) {
    candidate = make_numbered_path(candidate, false, 0);
    // This check only saves a rename that would fail. The name can still be taken before the
    // rename, which then fails too and the next number is tried.
    if (local_path_exists(candidate)) continue;
    error = rename_no_replace(temp, candidate);
    if (!error) {
      // Changed only after the rename succeeded, so the task never names a file that was not put
      // there.
      task.path = boost::filesystem::path(normalize_win_path(candidate.native()));
      finish(context, error);
      return;
    }
  }
  // Every candidate was taken: the last rename's error, or the taken name's.
  fail(context, on_hash_step,
       error ? error : boost::system::error_code(ERROR_FILE_EXISTS, boost::system::system_category()));
}

void download_manager_impl::finish(const context_ptr& context, const boost::system::error_code& code) {
  transfer_completion completion;
  // Swapping leaves the context without a completion, so a second ending cannot call it again.
  completion.swap(context->completion);
  boost::shared_ptr<progress_tracker> report;
  if (context->report_at_finish) {
    context->report_at_finish = false;
    report = context->progress;
  }
  if (!completion) {
    if (report) notify_progress(context);
    return;
  }
  // Posted rather than called, because callers hold lock_ and the callbacks are outside code. The
  // report runs first, so the last progress is seen before the end.
  io_.post([completion, code, report] {
    if (report && report->callback) report->callback(*report);
    completion(code);
  });
}

// Ends the download with an error. The first error stored on the task stays, while the completion
// still receives the code given here.
void download_manager_impl::fail(const context_ptr& context, const std::string& method,
                                 const boost::system::error_code& code) {
  if (!context->task->get_error().failed()) context->task->set_error(core2_error(method, code));
  finish(context, code);
}

// Like fail, but the task keeps the service's result, and the completion gets the more general
// code.
void download_manager_impl::fail_with_result(const context_ptr& context, const std::string& method,
                                             const rest_api_result& result, const boost::system::error_code& code) {
  if (!context->task->get_error().failed()) context->task->set_error(core2_error(method, result));
  finish(context, code);
}

void download_manager_impl::notify_progress(const context_ptr& context) {
  if (!context->progress) return;
  const auto progress = context->progress;
  // Callers hold lock_, so the callback runs later from the queue. It sees the tracker as it is by
  // then, not a copy from the moment of posting.
  io_.post([progress] {
    if (progress->callback) progress->callback(*progress);
  });
}

}  // namespace sarvel::core::detail
