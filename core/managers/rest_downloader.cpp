/*
 * Runs a download as a chain of asynchronous steps: an optional link request, then a GET that
 * writes the body to the task's temporary file. One shared context travels through the handlers
 * and carries the completion, while the link itself is stored in the task. The canceller of the
 * step under way sits in a table keyed by task id, so cancel can reach either step. Each handler
 * first removes its entry, then starts the next step or reports through complete.
 */
#include "core/managers/rest_downloader.hpp"

#include "core/managers/streamed_digest.hpp"
#include "core/managers/transfer_answers.hpp"

#include "core/digest/progress_filter.hpp"
#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/http/url.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/tasks/task2.hpp"

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <map>

namespace sarvel::core::detail {

namespace {

// A link the HTTP client can send: the URL parser throws on some texts, and
// on the client's thread that would escape its handler.
bool usable_link(const std::string& href) {
  try {
    sarvel::core::http::url parsed;
    parsed.parse(href);
    // Parsing alone is not enough: an ftp link, or one that names no host, also gives false.
    return (parsed.scheme() == "https" || parsed.scheme() == "http") && !parsed.host().empty();
  } catch (const std::exception&) {
    return false;
  }
}

class downloader_impl : public downloader, public boost::enable_shared_from_this<downloader_impl> {
public:
  downloader_impl(const boost::shared_ptr<http_client>& client, const std::string& token, const std::string& origin)
      : client_(client), token_(token), stub_(make_rest_api_stub(client, token, origin)) {}

  void download(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_filter>& progress,
                const boost::shared_ptr<streamed_digest>& streamed, const completion& done) override {
    // A null task ends here, and the completion is not run.
    if (!task) return;
    auto context = boost::make_shared<download_file_context>();
    context->task = task;
    context->progress = progress;
    context->streamed = streamed;
    context->done = done;
    // Remembered here because a fresh link later goes into the same task fields, after which the
    // task no longer shows where its link came from.
    context->link_from_task = task->has_direct_link();
    if (context->link_from_task)
      download_file(context);
    else
      request_download_link(context);
  }

  // The canceller is copied out under the lock and called after its release, so other threads can
  // use the table meanwhile. An id with no step in flight is ignored.
  void cancel(std::uint32_t task_id) override {
    boost::shared_ptr<request_canceller> canceller;
    {
      boost::recursive_mutex::scoped_lock lock(mutex_);
      const auto found = in_flight_.find(task_id);
      if (found == in_flight_.end()) return;
      canceller = found->second;
    }
    canceller->cancel();
  }

private:
  // State of one download call. Its steps follow one another, so the fields are used without a
  // lock.
  struct download_file_context {
    boost::shared_ptr<task2> task;
    boost::shared_ptr<progress_filter> progress;
    boost::shared_ptr<streamed_digest> streamed;
    completion done;
    bool link_from_task = false;
  };
  typedef boost::shared_ptr<download_file_context> context_ptr;

  void request_download_link(const context_ptr& context) {
    const task2& task = *context->task;
    const char* target = task.is_gallerix_download() ? "/v1/disk/gallerix/resources/download"
                                                     : "/v1/disk/resources/download";
    generic_request_info::parameters query;
    query["path"] = task.display_path();
    // Held across both the call and the store: a handler on another thread must wait to erase
    // until the canceller is in the table. Otherwise the erase could come first and leave a stale
    // entry behind. The bound shared_from_this keeps the downloader alive until the handler has
    // run.
    boost::recursive_mutex::scoped_lock lock(mutex_);
    in_flight_[task.id] = stub_->async_call(
        target, "GET", query,
        boost::bind(&downloader_impl::on_link_received, shared_from_this(), boost::placeholders::_1,
                    boost::placeholders::_2, context),
        task.log_prefix(), 0, std::string(), rest_retry_policy());
  }

  void on_link_received(const rest_api_result& result, const boost::property_tree::ptree& answer,
                        const context_ptr& context) {
    {
      boost::recursive_mutex::scoped_lock lock(mutex_);
      in_flight_.erase(context->task->id);
    }
    if (!result.succeeded()) {
      complete(context, link_failed, result, boost::system::error_code());
      return;
    }
    const auto method = answer.get_optional<std::string>("method");
    const auto href = answer.get_optional<std::string>("href");
    if (!method || !href || method->empty() || !usable_link(*href)) {
      // The copy keeps the other fields of the answer and changes only the status, so a successful
      // reply with an unusable link is still reported as a failure.
      rest_api_result unparsed(result);
      unparsed.status = action_status::failed_to_parse;
      complete(context, link_failed, unparsed, invalid_error());
      return;
    }
    context->task->link_href = *href;
    context->task->link_method = *method;
    // From here on a refusal concerns a fresh link, so on_file_downloaded will not ask for another
    // one.
    context->link_from_task = false;
    download_file(context);
  }

  void download_file(const context_ptr& context) {
    const task2& task = *context->task;
    if (!usable_link(task.link_href)) {
      // A kept link that no longer parses counts as a refused one: the caller starts over.
      rest_api_result refused(400, 5);
      complete(context, context->link_from_task ? link_expired : link_failed, refused, invalid_error());
      return;
    }
    const sarvel::core::http::http_headers headers = link_headers(token_, task.link_href);
    boost::shared_ptr<transfer_filter> filter;
    // With neither progress nor digest wanted, the request gets a null filter.
    if (context->progress || context->streamed)
      filter = boost::make_shared<download_transfer_filter>(context->progress, context->streamed);
    auto request = boost::make_shared<generic_request_info>(task.link_method, task.link_href, headers, std::string(),
                                                            false, filter, false);
    request->log_tag = task.log_prefix();
    http_client::request_options options(true,
                                         path_to_utf8(boost::filesystem::path(long_path_of(
                                             task.temp_download_path().native(), false))),
                                         5, 0, 0, std::string());
    options.watch_free_space = task.is_gallerix_download();
    boost::recursive_mutex::scoped_lock lock(mutex_);
    in_flight_[task.id] = client_->async_request(
        request, options,
        boost::bind(&downloader_impl::on_file_downloaded, shared_from_this(), boost::placeholders::_1,
                    boost::placeholders::_2, context),
        false);
  }

  void on_file_downloaded(const boost::system::error_code& error,
                          const boost::shared_ptr<generic_response_info>& response, const context_ptr& context) {
    {
      boost::recursive_mutex::scoped_lock lock(mutex_);
      // Erased before any next step: request_download_link stores a new canceller under the same
      // id, and a later erase would remove that one.
      in_flight_.erase(context->task->id);
    }
    // Without a response the status is 0, which matches none of the ranges below and ends as
    // download_failed.
    const std::int32_t status = response ? response->status : 0;
    // Only a kept link can count as refused. If it answers 403, a gallerix task drops it and
    // requests a new link, while another task reports link_expired. A second 403 finds
    // link_from_task false and ends as download_failed, so there is at most one such restart.
    if (response && status >= 400 && status <= 499 && status != 416 && context->link_from_task) {
      if (context->task->is_gallerix_download()) {
        context->task->clear_link_and_oid();
        context->link_from_task = false;
        request_download_link(context);
        return;
      }
      complete(context, link_expired, rest_api_result(status, 5), error);
      return;
    }
    if (error || !response) {
      complete(context, download_failed, rest_api_result(status, 5), error);
      return;
    }
    // Here the status alone decides: 200, 206 and 416 give downloaded, 500 gives download_failed.
    const bool fetched = (status >= 200 && status <= 299) || status == 416;
    complete(context, fetched ? downloaded : download_failed, rest_api_result(status, action_status::success),
             error);
  }

  // Called with no lock of the downloader held: the caller may cancel or start
  // another download from inside.
  void complete(const context_ptr& context, download_result result, const rest_api_result& rest,
                const boost::system::error_code& error) {
    completion done;
    // Swapping empties the context's completion, so a second call for the same context would do
    // nothing.
    done.swap(context->done);
    if (done) done(result, rest, error);
  }

  // Guards in_flight_ alone; the other members are set in the constructor and not reassigned.
  boost::recursive_mutex mutex_;
  boost::shared_ptr<http_client> client_;
  std::string token_;
  boost::shared_ptr<rest_api_stub> stub_;
  // Holds one entry per task id, so downloads running at the same time need distinct ids.
  std::map<std::uint32_t, boost::shared_ptr<request_canceller>> in_flight_;
};

}  // namespace

boost::shared_ptr<downloader> make_downloader(const boost::shared_ptr<http_client>& client, const std::string& token,
                                              const std::string& origin) {
  // The object must be owned by a shared_ptr, since its steps call shared_from_this.
  return boost::make_shared<downloader_impl>(client, token, origin);
}

}  // namespace sarvel::core::detail
