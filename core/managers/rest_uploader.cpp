/*
 * Uploads a local file or creates a cloud folder as a chain of asynchronous requests, where the
 * answer to one decides the next. An upload starts by probing a kept link, looking at the cloud
 * file or asking for a new link, and from there can reach the body transfer. The state of a chain
 * travels in a shared context from callback to callback, while links, errors and the final cloud
 * path are written to the task. A mutex guards the map of running requests that cancel() searches.
 * Results leave through finish(), which posts the completion to the io service.
 */
#include "core/managers/rest_uploader.hpp"

#include "core/managers/transfer_answers.hpp"

#include "core/digest/progress_filter.hpp"
#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"
#include "core/util/url_escape.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <map>

namespace sarvel::core::detail {

namespace {

using boost::placeholders::_1;
using boost::placeholders::_2;

std::string upload_display_path(const std::string& cloud_path) { return to_disk_path(cloud_path); }

std::string upload_log_tag(const task2& task) { return "UPLOAD \"" + path_to_utf8(task.path) + "\""; }

// Any one of the three is enough. The flags are separate bits: conflict_flags 6 (4 + 2) makes both
// this and upload_copies() true, and the link request then carries overwrite=true while a conflict
// can still lead to a copy name.
bool upload_overwrites(const task2& task) { return task.editor || task.overwrite || (task.conflict_flags & 2) != 0; }

bool upload_copies(const task2& task) { return (task.conflict_flags & 4) != 0; }

// True when the known hash and size of the cloud file are both usable, so that on_file_info() can
// dereference them without a check of its own. An empty hash or a size of -1 counts as unknown.
bool upload_checks_version(const task2& task) {
  return task.editor && task.known_cloud_sha256 && !task.known_cloud_sha256->empty() && task.known_cloud_size &&
         *task.known_cloud_size >= 0;
}

class uploader_impl : public uploader, public boost::enable_shared_from_this<uploader_impl> {
public:
  // State of one upload or folder chain. The bound callbacks share it by pointer, so it lives as
  // long as a request of the chain is pending.
  struct upload_file_context {
    boost::shared_ptr<task2> task;
    boost::shared_ptr<progress_filter> filter;
    boost::shared_ptr<progress_tracker> tracker;
    completion done;
    std::string md5;
    std::string sha256;
    // -1 stands for an unknown size; request_file_info() refuses to compare with it.
    std::int64_t size = -1;
    // The name conflict that sent the chain to request_file_info(). If the cloud file differs and
    // neither the copy nor the version rule applies, this answer is reported, since the lookup
    // itself succeeded.
    boost::optional<rest_api_result> conflict_result;
    bool directory_mode = false;
    // The number the next copy name gets. It stays 2 until make_copy_name() has run, so a value
    // above 2 tells on_url_received() that a copy name was already tried.
    std::int32_t copy_counter = 2;
    // Copy name being tried, empty while the task's own path is in use.
    std::string target_path;
    // The folder chain ran once; a second missing parent ends the upload.
    bool folders_made = false;
  };
  typedef boost::shared_ptr<upload_file_context> context_ptr;
  typedef sarvel::core::http::http_headers http_core_headers;

  uploader_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client, const std::string& token,
                const std::string& origin, std::int32_t last_copy_number)
      : client_(client), token_(token), stub_(make_rest_api_stub(client, token, origin)), io_(io),
        last_copy_number_(last_copy_number) {}

  // Picks the first step. A link the task still has is probed for bytes the server already holds.
  // An editor's task with a known cloud version, and no order to overwrite, has that version
  // compared first. Otherwise a link is requested at once. A null task returns with no completion
  // posted.
  void upload(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_filter>& filter,
              const boost::shared_ptr<progress_tracker>& tracker, const completion& done, const std::string& md5,
              const std::string& sha256, std::int64_t size) override {
    if (!task) return;
    auto context = boost::make_shared<upload_file_context>();
    context->task = task;
    context->filter = filter;
    context->tracker = tracker;
    context->done = done;
    context->md5 = md5;
    context->sha256 = sha256;
    context->size = size;
    if (task->has_direct_link())
      request_unfinished_chunk_info(context);
    else if (upload_checks_version(*task) && !task->overwrite && (task->conflict_flags & 2) == 0)
      request_file_info(context);
    else
      request_upload_link(context);
  }

  // Walks the path from the root, folder by folder, the last one included. When there is nothing
  // to create, as for a path that is just "disk:/", create_directory() returns false and the
  // completion gets success.
  void upload_directory(const boost::shared_ptr<task2>& task, const completion& done) override {
    if (!task) return;
    auto context = boost::make_shared<upload_file_context>();
    context->task = task;
    context->done = done;
    context->size = 0;
    context->directory_mode = true;
    if (!create_directory("disk:/", context)) finish(context, {});
  }

  // Only the lookup runs under the lock. The canceller is copied out and called after the release,
  // so a callback it triggers on another thread can take the mutex. The map entry is left for that
  // callback to remove with forget().
  void cancel(std::uint32_t task_id) override {
    boost::shared_ptr<request_canceller> canceller;
    {
      boost::recursive_mutex::scoped_lock lock(mutex_);
      const auto found = requests_.find(task_id);
      if (found != requests_.end()) canceller = found->second;
    }
    if (canceller) canceller->cancel();
  }

  // Requests the one folder that follows prefix, which must end with a slash; false means none is
  // left. For "disk:/a/b/c.txt", prefix "disk:/" (6 characters) finds the slash at 7 and creates
  // "disk:/a"; the callback passes "disk:/a/" and gets "disk:/a/b"; after "disk:/a/b/" no slash
  // follows, so a file upload stops there. In directory mode the whole path is then created as the
  // last folder, and the next prefix, longer than the path, ends the walk.
  virtual bool create_directory(const std::string& prefix, const context_ptr& context) {
    const std::string path = upload_display_path(context->task->cloud_path);
    const auto slash = path.find('/', prefix.size());
    std::string folder;
    if (slash == std::string::npos) {
      if (!context->directory_mode || prefix.size() >= path.size()) return false;
      folder = path;
    } else {
      folder = path.substr(0, slash);
    }
    generic_request_info::parameters query{{"path", folder}};
    stub_->async_call("/v1/disk/resources", "PUT", query,
                      boost::bind(&uploader_impl::on_create_directory, shared_from_this(), _1, _2, context, folder),
                      upload_log_tag(*context->task), 0, std::string(), rest_retry_policy());
    return true;
  }

private:
  // One request per task id is tracked: a later step of the chain takes the place of the one
  // before.
  void keep(const task2& task, const boost::shared_ptr<request_canceller>& canceller) {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    requests_[task.id] = canceller;
  }
  void forget(const task2& task) {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    requests_.erase(task.id);
  }

  // Asks for a fresh link, for the copy name if one is being tried and for the task's own path
  // otherwise.
  void request_upload_link(const context_ptr& context) {
    task2& task = *context->task;
    task.clear_link_and_oid();
    generic_request_info::parameters query;
    query["path"] = context->target_path.empty() ? upload_display_path(task.cloud_path)
                                                  : upload_display_path(context->target_path);
    query["sha256"] = context->sha256;
    query["md5"] = context->md5;
    query["size"] = std::to_string(context->size);
    if (upload_overwrites(task)) query["overwrite"] = "true";
    // Held across async_call() and keep(): a callback on another thread has to wait for the lock,
    // so it cannot run forget() before the canceller is stored.
    boost::recursive_mutex::scoped_lock lock(mutex_);
    keep(task, stub_->async_call("/v1/disk/resources/upload", "PUT", query,
                                 boost::bind(&uploader_impl::on_url_received, shared_from_this(), _1, _2, context),
                                 upload_log_tag(task), 0, std::string(), rest_retry_policy()));
  }

  // Status 201 ends the upload with success and no body sent; a link leads to upload_body(), a
  // missing parent to create_directory(), and a name conflict to a comparison or the next copy
  // name. An error that none of these takes ends with code 2.
  void on_url_received(const rest_api_result& result, const boost::property_tree::ptree& reply,
                       const context_ptr& context) {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    task2& task = *context->task;
    forget(task);
    const char* step = "uploader_impl.on_url_received";
    if (result.succeeded()) {
      // Only now does the task take the copy name. Until then make_copy_name() keeps building on
      // the original path, which gives "a (2).txt" and then "a (3).txt", not "a (2) (3).txt".
      if (!context->target_path.empty()) {
        task.cloud_path = context->target_path;
        context->target_path.clear();
      }
      if (result.http_status == 201) return finish(context, {});
      const auto method = reply.get_optional<std::string>("upload_link.method");
      const auto href = reply.get_optional<std::string>("upload_link.href");
      if (!method || !href || method->empty() || href->empty()) return fail(step, context, make_core2_error_code(1));
      // Kept for check_response(), which makes it the operation id if the body is answered with
      // 202.
      const auto operation_href = reply.get_optional<std::string>("operation_link.href");
      if (operation_href && reply.get_optional<std::string>("operation_link.method"))
        task.operation_text = *operation_href;
      task.link_href = *href;
      task.link_method = *method;
      return upload_body(context, 0);
    }
    if (result.error == "DiskPathDoesntExistsError" && !context->folders_made) {
      context->folders_made = true;
      // False for a file directly in the root, which has no parent to create; the server's error
      // is then reported below.
      if (create_directory("disk:/", context)) return;
    } else if (result.error == "DiskResourceAlreadyExistsError") {
      // The first conflict is checked by content, since the same file may already be there. Once a
      // copy name has been tried, a further conflict just moves on to the next number. With a
      // limit of 10000, "(10000)" is still tried and leaves the counter at 10001, so a conflict on
      // it ends with code 7.
      if (upload_copies(task) && context->copy_counter > 2) {
        if (context->copy_counter > last_copy_number_)
          return fail_with_result(step, context, result, make_core2_error_code(7));
        make_copy_name(context);
        return request_upload_link(context);
      }
      context->conflict_result = result;
      return request_file_info(context);
    }
    fail_with_result(step, context, result, make_core2_error_code(2));
  }

  // Sends a request to the task's link, for the probe and the body alike. The caller holds the
  // mutex so that the callback cannot overtake keep(). False means the upload has already ended
  // through fail(), and the caller must not report it again.
  bool start_link_request(const context_ptr& context, const std::string& method, http_core_headers headers,
                          const http_client::request_options& options,
                          void (uploader_impl::*handler)(const boost::system::error_code&,
                                                         const boost::shared_ptr<generic_response_info>&,
                                                         const context_ptr&),
                          const char* step) {
    task2& task = *context->task;
    boost::shared_ptr<transfer_filter> filter;
    if (context->filter) filter = boost::make_shared<progress_transfer_filter>(context->filter);
    auto request = boost::make_shared<generic_request_info>(method, task.link_href, std::move(headers),
                                                             std::string(), false, filter, false);
    request->log_tag = upload_log_tag(task);
    boost::shared_ptr<request_canceller> canceller;
    try {
      canceller = client_->async_request(request, options,
                                         boost::bind(handler, shared_from_this(), _1, _2, context), false);
    } catch (...) {
      // A link the URL parser refuses.
      fail(step, context, make_core2_error_code(1));
      return false;
    }
    keep(task, canceller);
    return true;
  }

  void request_unfinished_chunk_info(const context_ptr& context) {
    http_client::request_options options;
    options.read_body = false;
    options.redirects_left = 5;
    options.redirect_authorization = 0;
    options.transfer_link = true;
    boost::recursive_mutex::scoped_lock lock(mutex_);
    start_link_request(context, "HEAD", link_headers(token_, context->task->link_href), options,
                       &uploader_impl::on_unfinished_chunk_info, "uploader_impl.request_unfinished_chunk_info");
  }

  // Only a transport error or an absent response ends the upload here. A status outside 200 to
  // 299, a missing Content-Length or an offset of 0 leaves nothing to resume and leads to a new
  // link; a positive offset goes on with the link the task already has.
  void on_unfinished_chunk_info(const boost::system::error_code& error,
                                const boost::shared_ptr<generic_response_info>& response, const context_ptr& context) {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    forget(*context->task);
    if (check_response("uploader_impl.on_unfinished_chunk_info", error, response, context, false)) return;
    std::int64_t offset = 0;
    if (response->status >= 200 && response->status <= 299)
      {
      const auto length = response->headers.find("Content-Length");
      if (length != response->headers.end()) offset = held_offset(length->second, context->size);
    }
    if (offset > 0)
      upload_body(context, offset);
    else
      request_upload_link(context);
  }

  void upload_body(const context_ptr& context, std::int64_t offset) {
    task2& task = *context->task;
    auto headers = link_headers(token_, task.link_href);
    headers.emplace("X-Disk-Uploader-Wait-Complete-Upload", "false");
    http_client::request_options options;
    options.read_body = true;
    options.redirects_left = 5;
    options.redirect_authorization = 0;
    boost::filesystem::path local = task.path;
    to_long_path(local);
    options.upload_path = path_to_utf8(local);
    options.upload_offset = static_cast<std::uint64_t>(offset);
    // The tracker learns of a resumed start before the request begins, ahead of any progress from
    // it.
    if (offset != 0 && context->tracker) context->tracker->set_resume_offset(offset);
    boost::recursive_mutex::scoped_lock lock(mutex_);
    start_link_request(context, task.link_method, std::move(headers), options, &uploader_impl::on_file_uploaded,
                       "uploader_impl.upload_body");
  }

  void on_file_uploaded(const boost::system::error_code& error,
                        const boost::shared_ptr<generic_response_info>& response, const context_ptr& context) {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    forget(*context->task);
    if (check_response("uploader_impl.on_file_uploaded", error, response, context, true)) return;
    finish(context, {});
  }

  // A folder that already exists counts as created, so the walk passes through existing parents
  // without a lookup. At its end a folder task is done, while a file upload repeats the link
  // request that failed for want of a parent.
  void on_create_directory(const rest_api_result& result, const boost::property_tree::ptree&,
                           const context_ptr& context, const std::string& folder) {
    if (result.succeeded() || result.error == "DiskPathPointsToExistentDirectoryError") {
      if (create_directory(folder + "/", context)) return;
      if (context->directory_mode) return finish(context, {});
      return request_upload_link(context);
    }
    fail_with_result("uploader_impl.on_create_directory", context, result, make_core2_error_code(2));
  }

  // Looks up the task's own path, not the copy name. Without a local hash and size there is
  // nothing to compare, hence code 8 before any request.
  void request_file_info(const context_ptr& context) {
    if (context->sha256.empty() || context->size == -1)
      return fail("uploader_impl.request_file_info", context, make_core2_error_code(8));
    task2& task = *context->task;
    generic_request_info::parameters query{{"path", upload_display_path(task.cloud_path)}, {"limit", "0"}};
    boost::recursive_mutex::scoped_lock lock(mutex_);
    keep(task, stub_->async_call("/v1/disk/resources", "GET", query,
                                 boost::bind(&uploader_impl::on_file_info, shared_from_this(), _1, _2, context),
                                 upload_log_tag(task), 0, std::string(), rest_retry_policy()));
  }

  // Reached before an editor's upload and after a name conflict. The order of the tests matters:
  // equal content is a success with nothing sent, whatever the flags say; a copy name goes ahead
  // of the version check; then a cloud file that still has the known hash and size may be
  // replaced, and a changed one ends with code 12.
  void on_file_info(const rest_api_result& result, const boost::property_tree::ptree& reply,
                    const context_ptr& context) {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    task2& task = *context->task;
    forget(task);
    const char* step = "uploader_impl.on_file_info";
    if (result.succeeded()) {
      const auto type = reply.get_optional<std::string>("type");
      if (!type) return fail(step, context, make_core2_error_code(1));
      if (*type != "file") return fail_with_result(step, context, result, make_core2_error_code(5));
      const auto size = answer_number(reply, "size");
      const auto sha256 = reply.get_optional<std::string>("sha256");
      if (!size || *size < 0 || !sha256) return fail(step, context, make_core2_error_code(1));
      if (*size == context->size && *sha256 == context->sha256) return finish(context, {});
      if (upload_copies(task)) {
        make_copy_name(context);
        return request_upload_link(context);
      }
      if (upload_checks_version(task)) {
        if (*size == *task.known_cloud_size && *sha256 == *task.known_cloud_sha256) return request_upload_link(context);
        return fail(step, context, make_core2_error_code(12));
      }
    }
    // A successful lookup has no error to tell, so the conflict kept earlier is reported with code
    // 7. A failed lookup ends with its own error and code 2.
    if (result.succeeded() && context->conflict_result)
      return fail_with_result(step, context, *context->conflict_result, make_core2_error_code(7));
    fail_with_result(step, context, result, make_core2_error_code(2));
  }

  // Puts the number before the extension: "/docs/report.txt" gives "/docs/report (2).txt" and
  // "/docs/a.tar.gz" gives "/docs/a.tar (2).gz". A dot counts only after the last slash, so
  // "/v1.2/readme" becomes "/v1.2/readme (2)".
  void make_copy_name(const context_ptr& context) {
    const std::string path = context->task->cloud_path;
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    std::string stem = path, extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      stem = path.substr(0, dot);
      extension = path.substr(dot);
    }
    context->target_path = stem + " (" + std::to_string(context->copy_counter) + ")" + extension;
    ++context->copy_counter;
  }

  // True means the upload has been ended here and the caller must stop. The status is judged only
  // with check_status set, as the probe draws its own conclusions from it.
  bool check_response(const char* step, const boost::system::error_code& error,
                      const boost::shared_ptr<generic_response_info>& response, const context_ptr& context,
                      bool check_status) {
    if (error) {
      fail(step, context, error);
      return true;
    }
    if (!response) {
      fail(step, context, make_core2_error_code(4));
      return true;
    }
    if (!check_status) return false;
    const std::int32_t status = response->status;
    // Status 0 passes as success. 202 is taken out of the 2xx range because it ends with code 20
    // and an operation id instead of plain success: 204 passes, 404 goes on to code 3.
    if (status == 0 || (status >= 200 && status <= 299 && status != 202)) return false;
    task2& task = *context->task;
    const std::string link = link_without_query(task.link_href);
    if (status == 202) {
      task.set_error(core2_error(step, make_core2_error_code(20), status, response->body, link));
      task.operation_id = task.operation_text;
      finish(context, make_core2_error_code(20));
      return true;
    }
    task.set_error(core2_error(step, make_core2_error_code(3), status, response->body, link));
    finish(context, make_core2_error_code(3));
    return true;
  }

  // The error is set before finish() posts, because the completion may run on another thread at
  // once and must find it in the task.
  void fail(const char* step, const context_ptr& context, const boost::system::error_code& code) {
    context->task->set_error(core2_error(step, code));
    finish(context, code);
  }

  // Keeps the details of the server's answer but puts the given code over its own, so that the
  // task and the completion agree.
  void fail_with_result(const char* step, const context_ptr& context, const rest_api_result& result,
                        const boost::system::error_code& code) {
    core2_error error(step, result);
    error.code = code;
    context->task->set_error(error);
    finish(context, code);
  }

  // Posted, not called, because callers hold the mutex: the completion runs later from the io
  // service, outside this call. The lambda owns copies and needs neither the context nor the
  // uploader.
  void finish(const context_ptr& context, const boost::system::error_code& code) {
    if (!context->done) return;
    const completion done = context->done;
    boost::asio::post(io_, [done, code] { done(code); });
  }

  // Recursive, because a callback that holds it goes on to methods that lock it again, such as
  // on_url_received() to request_upload_link() and keep().
  boost::recursive_mutex mutex_;
  boost::shared_ptr<http_client> client_;
  std::string token_;
  boost::shared_ptr<rest_api_stub> stub_;
  // Held by reference, so the io service must outlive the uploader.
  boost::asio::io_service& io_;
  std::map<std::uint32_t, boost::shared_ptr<request_canceller>> requests_;
  std::int32_t last_copy_number_;
};

}  // namespace

// The object has to be owned by a shared_ptr, as its requests bind shared_from_this(); a pending
// request therefore keeps the uploader alive.
boost::shared_ptr<uploader> make_uploader(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                                          const std::string& token, const std::string& origin,
                                          std::int32_t last_copy_number) {
  if (!client) return {};
  return boost::make_shared<uploader_impl>(io, client, token, origin, last_copy_number);
}

}  // namespace sarvel::core::detail
