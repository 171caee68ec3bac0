/*
 * Carries an upload through a chain of asynchronous steps that ends in one posted completion. A
 * file is hashed unless its stored digest still fits, then sent, then read back from the cloud to
 * compare hashes; a directory skips hashing and read-back, and both can end with publishing a
 * link. Each step binds the shared upload_context into its handler, and that handler takes mutex_
 * before it starts the next step or fails. The canceller of a hashing, read-back or publishing
 * step waits in requests_ under the task id, while the transfer itself is cancelled through the
 * uploader.
 */
#include "core/managers/upload_manager.hpp"

#include "core/digest/digest_calculator.hpp"
#include "core/digest/progress_filter.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/symlinks.hpp"
#include "core/managers/content_hashes.hpp"
#include "core/managers/rest_uploader.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/public_url_manager.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

using boost::placeholders::_1;
using boost::placeholders::_2;

// The state of one upload, kept alive by the handlers bound to it. The size stays -1 and both
// hashes stay empty until a digest is known, which for a directory is throughout.
struct upload_manager_impl::upload_context {
  boost::shared_ptr<task2> task;
  boost::shared_ptr<progress_tracker> progress;
  transfer_completion completion;
  std::int64_t size = -1;
  std::string sha256;
  std::string md5;
};

namespace {

// Works on a copy, so task.path keeps its own form for the log lines.
boost::filesystem::path upload_long_path(const task2& task) {
  boost::filesystem::path p = task.path;
  to_long_path(p);
  return p;
}

}  // namespace

// The stub and the uploader share one client, token and origin. `links` may be null: only publish
// needs it. `io` and `log` are kept as references and must outlive the manager.
upload_manager_impl::upload_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                                         const ClientInfo& info, const boost::shared_ptr<public_url_manager>& links,
                                         std::ostream& log, const std::string& rest_origin)
    : io_(io), strand_(io), client_(client), stub_(make_rest_api_stub(client, info.token, rest_origin)),
      uploader_(make_uploader(io, client, info.token, rest_origin)), token_(info.token), links_(links), log_(log) {}

upload_manager_impl::~upload_manager_impl() = default;

void upload_manager_impl::log_step(const char* step, const task2& task) {
  log_ << step << " \"" << path_to_utf8(task.path) << "\"" << std::endl;
}

void upload_manager_impl::upload_file(const boost::shared_ptr<task2>& task,
                                      const boost::shared_ptr<progress_tracker>& progress,
                                      const transfer_completion& completion) {
  if (!task) return;
  std::lock_guard<slim_mutex> lock(mutex_);
  auto context = boost::make_shared<upload_context>();
  context->task = task;
  context->progress = progress;
  context->completion = completion;
  if (!uploader_ || !stub_) return fail("upload_manager_impl.upload_file", context, make_core2_error_code(4));
  // A directory has no contents to hash or compare, so it goes straight to the uploader;
  // on_file_uploaded looks at the same flag and leaves out the read-back.
  if (task->directory) {
    uploader_->upload_directory(task, boost::bind(&upload_manager_impl::on_file_uploaded, shared_from_this(), _1,
                                                  context));
    return;
  }
  const auto size = task->upload_size();
  // The stored digest is used again only while the file on disk still has the write time and size
  // that belong to it. With source_value 500 and size 10, a file at 500 and 10 goes straight to
  // the upload, while one at 501 is hashed again.
  if (task->source_value != 0 && size && task->sha256 && task->digest_text) {
    boost::system::error_code error;
    const file_record record(error, upload_long_path(*task), true);
    if (!error && static_cast<std::int64_t>(record.write_time) == task->source_value &&
        static_cast<std::int64_t>(record.size) == *size) {
      context->sha256 = *task->sha256;
      context->md5 = *task->digest_text;
      context->size = static_cast<std::int64_t>(record.size);
      return request_file_upload(context);
    }
  }
  log_ << "upload_manager_impl.upload_file, calculate digest \"" << path_to_utf8(task->path) << "\"" << std::endl;
  // The digest is taken from the file a link leads to. When resolving fails or gives nothing, the
  // task's own path is hashed.
  boost::filesystem::path target = upload_long_path(*task);
  symlink_resolution resolution;
  boost::system::error_code error;
  if (resolve_symlinks(resolution, target, error) && !error && !resolution.resolved.empty())
    target = resolution.resolved;
  // The canceller is stored while mutex_ is held. on_hash_calculated takes the same lock first, so
  // even a very quick calculation cannot erase the entry before it exists and leave a dead
  // canceller behind.
  requests_[task->id] = calculate_content_hashes(
      io_, target, boost::bind(&upload_manager_impl::on_hash_calculated, shared_from_this(), _1, _2, context));
}

void upload_manager_impl::on_hash_calculated(const boost::system::error_code& error,
                                             const boost::shared_ptr<digest>& value, const context_ptr& context) {
  std::lock_guard<slim_mutex> lock(mutex_);
  task2& task = *context->task;
  // Erased before any exit, so a later cancel does not reach a step that has ended.
  requests_.erase(task.id);
  const char* step = "upload_manager_impl.on_hash_calculated";
  if (error) return fail(step, context, error);
  if (!value) return fail(step, context, make_core2_error_code(4));
  log_step(step, task);
  const std::string sha256 = value->sha256.to_hex();
  const std::string md5 = value->md5.to_hex();
  const auto size = static_cast<std::int64_t>(value->size);
  // A digest that came with the task has to match the fresh one. A file that was merely touched
  // passes, as hash and size are the same; one that grew from 10 to 12 bytes ends with code 13. A
  // task without a digest or a size takes the new values.
  const auto task_size = task.upload_size();
  // The file changed since its digest was taken.
  if (task.sha256 && !task.sha256->empty() && task_size && (sha256 != *task.sha256 || size != *task_size))
    return fail(step, context, make_core2_error_code(13));
  context->sha256 = sha256;
  context->md5 = md5;
  context->size = size;
  // Kept on the task so that, together with the write time stored in request_file_upload, a
  // repeated upload of an unchanged file can skip the hashing.
  task.sha256 = sha256;
  task.digest_text = md5;
  task.progress.total = size;
  // A total of -1 means not known yet: it is set and reported. A total already given must equal
  // the size, so 100 against a file of 120 bytes fails with code 13.
  if (context->progress) {
    if (context->progress->total == -1) {
      context->progress->set_total(size);
      notify_progress(context->progress);
    } else if (context->progress->total != size) {
      return fail(step, context, make_core2_error_code(13));
    }
  }
  request_file_upload(context);
}

// The stored-digest path and the hashing path meet here, both with mutex_ held and the context's
// size and hashes filled in.
void upload_manager_impl::request_file_upload(const context_ptr& context) {
  task2& task = *context->task;
  const char* step = "upload_manager_impl.request_file_upload";
  boost::system::error_code error;
  const file_record record(error, upload_long_path(task), true);
  if (error) return fail(step, context, error);
  if (record.kind() == kind_directory) return fail(step, context, make_core2_error_code(19));
  const std::int64_t length = context->size >= 0 ? context->size : 0;
  // The strand keeps progress reports from overlapping. `length` arrives as `remaining` and gives
  // a total to a tracker that has none; the offset 0 lets the tracker's resume_offset take over.
  auto handler = strand_.wrap(boost::bind(&upload_manager_impl::on_upload_progress, shared_from_this(), _1, length,
                                          std::int64_t(0), context->progress));
  auto filter = boost::make_shared<progress_filter>(progress_filter::handler_type(handler),
                                                    boost::posix_time::microseconds(300000), io_);
  // Read before the transfer starts: a file written to during the upload shows another write time
  // on the next upload_file and is hashed again.
  task.source_value = static_cast<std::int64_t>(record.write_time);
  log_step(step, task);
  uploader_->upload(context->task, filter, context->progress,
                    boost::bind(&upload_manager_impl::on_file_uploaded, shared_from_this(), _1, context),
                    context->md5, context->sha256, context->size);
}

void upload_manager_impl::on_upload_progress(std::uint64_t bytes, std::int64_t remaining, std::int64_t offset,
                                             const boost::shared_ptr<progress_tracker>& tracker) {
  if (!tracker) return;
  // A resumed transfer counts from where it left off: with resume_offset 100 and 50 bytes sent,
  // 150 are done.
  if (offset == 0 && tracker->resume_offset > 0) offset = tracker->resume_offset;
  tracker->set_done(offset + static_cast<std::int64_t>(bytes));
  if (remaining >= 0 && tracker->total < 0) tracker->set_total(remaining);
  // A handler of its own on the strand with no lock held: the report goes to
  // the callback here rather than through the queue once more.
  if (tracker->callback) tracker->callback(*tracker);
}

// Ends the transfer for both kinds of task. A file is read back before it may be published; a
// directory is published or finished right here.
void upload_manager_impl::on_file_uploaded(const boost::system::error_code& error, const context_ptr& context) {
  std::lock_guard<slim_mutex> lock(mutex_);
  task2& task = *context->task;
  if (!task.directory) log_step("upload_manager_impl.on_file_uploaded", task);
  if (error) return fail("upload_manager_impl.on_file_uploaded", context, error);
  if (!task.directory) return request_file_info(context);
  if (task.publish_after_upload) return publish(context);
  finish(context, {});
}

void upload_manager_impl::request_file_info(const context_ptr& context) {
  task2& task = *context->task;
  generic_request_info::parameters query{{"path", to_disk_path(task.cloud_path)}, {"limit", "0"}};
  requests_[task.id] = stub_->async_call(
      "/v1/disk/resources", "GET", query,
      boost::bind(&upload_manager_impl::on_file_info, shared_from_this(), _1, _2, context),
      "UPLOAD \"" + path_to_utf8(task.path) + "\"", 0, std::string(), rest_retry_policy(true));
}

// The upload succeeds only if the cloud item carries the hash that was sent. A reply without a
// readable size or without a hash ends with code 1, a different hash with code 9. The hashes are
// compared as text, so upper and lower case count as different.
void upload_manager_impl::on_file_info(const rest_api_result& result, const boost::property_tree::ptree& reply,
                                       const context_ptr& context) {
  std::lock_guard<slim_mutex> lock(mutex_);
  task2& task = *context->task;
  requests_.erase(task.id);
  const char* step = "upload_manager_impl.on_file_info";
  if (!result.succeeded()) return fail_with_result(step, context, result, make_core2_error_code(2));
  boost::optional<std::int64_t> size;
  try {
    size = reply.get_optional<std::int64_t>("size");
  } catch (...) {
  }
  const auto sha256 = reply.get_optional<std::string>("sha256");
  if (!size || !sha256) return fail(step, context, make_core2_error_code(1));
  if (*sha256 != context->sha256) return fail(step, context, make_core2_error_code(9));
  if (task.publish_after_upload) return publish(context);
  finish(context, {});
}

// Called with mutex_ held. Without a link manager the upload fails with code 4, although the item
// is already in the cloud.
void upload_manager_impl::publish(const context_ptr& context) {
  task2& task = *context->task;
  if (!links_) return fail("upload_manager_impl.on_publish", context, make_core2_error_code(4));
  requests_[task.id] =
      links_->publish(task.cloud_path, boost::bind(&upload_manager_impl::on_publish, shared_from_this(), _1, _2, context));
}

void upload_manager_impl::on_publish(const rest_api_result& result, const std::string& link,
                                     const context_ptr& context) {
  std::lock_guard<slim_mutex> lock(mutex_);
  requests_.erase(context->task->id);
  if (!result.succeeded()) return fail_with_result("upload_manager_impl.on_publish", context, result,
                                                   make_core2_error_code(2));
  // Set before finish, so the completion finds the link on the task.
  context->task->public_url = link;
  finish(context, {});
}

// Does not ask which step is running: a hashing, read-back or publishing step is found in
// requests_, and the uploader is told in every case because its transfers are not listed there.
void upload_manager_impl::cancel(std::uint32_t task_id) {
  boost::shared_ptr<request_canceller> canceller;
  {
    std::lock_guard<slim_mutex> lock(mutex_);
    const auto found = requests_.find(task_id);
    if (found != requests_.end()) canceller = found->second;
  }
  // Outside the lock: a canceller may end its step on this thread.
  if (canceller) canceller->cancel();
  if (uploader_) uploader_->cancel(task_id);
}

// The first failure stored on a task stays; a later one does not overwrite it. The completion
// still gets the error of this call.
void upload_manager_impl::fail(const char* step, const context_ptr& context, const boost::system::error_code& error) {
  if (!(context->task->error && context->task->error->failed())) context->task->set_error(core2_error(step, error));
  finish(context, error);
}

void upload_manager_impl::fail_with_result(const char* step, const context_ptr& context, const rest_api_result& result,
                                           const boost::system::error_code& error) {
  if (!(context->task->error && context->task->error->failed())) {
    core2_error stored(step, result);
    // The result supplies the details, but the code is the manager's own: a failed read-back is
    // stored with code 2.
    stored.code = error;
    context->task->set_error(stored);
  }
  finish(context, error);
}

// Posted because the steps call this with mutex_ held: a completion run in place that called
// upload_file or cancel would lock the mutex a second time on the same thread.
void upload_manager_impl::finish(const context_ptr& context, const boost::system::error_code& error) {
  if (!context->completion) return;
  const transfer_completion completion = context->completion;
  boost::asio::post(io_, [completion, error] { completion(error); });
}

// Posted for the same reason as in finish, since on_hash_calculated holds mutex_ here. The
// captured pointer keeps the tracker alive, and the callback sees the values of the moment it
// runs.
void upload_manager_impl::notify_progress(const boost::shared_ptr<progress_tracker>& tracker) {
  if (!tracker) return;
  const boost::shared_ptr<progress_tracker> copy = tracker;
  boost::asio::post(io_, [copy] {
    if (copy->callback) copy->callback(*copy);
  });
}

}  // namespace sarvel::core::detail
