// The PUT request of an upload: the block digest of its content, the head
// send and the choice between the body at once and the answer to the head.
#include "core/upload/upload_values.hpp"

#include "core/digest/digest.hpp"
#include "core/digest/digest_bank.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/http_handlers.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

using boost::placeholders::_1;
using boost::placeholders::_2;

std::string upload_body_label(bool delta, bool gzip) {
  if (delta) return gzip ? " delta gzip" : " delta";
  return gzip ? " gzip" : "";
}

std::uint64_t upload_final_answer_seconds(std::uint64_t size) {
  constexpr std::uint64_t step = 3145728;
  return 600 + size / step + (size % step != 0 ? 1 : 0);
}

void core_impl::send_put(const std::string& url, const std::string& key, const boost::filesystem::path& path,
                         const upload_stream_params& params, const shared_headers& headers,
                         const boost::shared_ptr<request_context>& request) {
  const auto task = find_upload_task(key);
  const std::string label = upload_body_label(static_cast<bool>(params.patch), params.gzip);
  if (url.empty()) {
    park_request(request, key);
    log << "PUT " << quote(path) << label << " invalid UNICODE code point" << std::endl;
    end_task(key, 3);
    set_sync_error(path, 4, false);
    return;
  }
  if (!task) {
    forget_request(request, key);
    return;
  }
  // The body is checked block by block against the content's digest, so an
  // empty file is the only one that goes without.
  if (task->md5 == md5_of_data("", 0) || task->digest_value) {
    auto stream = request->stream;
    stream->async_request("PUT", url, *headers,
                          strand.wrap(boost::bind(&core_impl::on_put_request, shared_from_this(), _1, key, path,
                                                  params, headers, request)),
                          request_connection(), prepare_tls);
    begin_async_with_timeout(key, [stream] { stream->cancel(); }, boost::posix_time::minutes(1));
    log << "PUT " << quote(path) << label << std::endl;
    return;
  }
  bank->async_read(task->sha256, strand.wrap(boost::bind(&core_impl::on_put_digest_read, shared_from_this(), _1, _2,
                                                         url, key, path, params, headers, request)));
  // The lookup is not cancelled: its completion finds an interrupted task first.
  begin_async(key, [] {});
}

void core_impl::on_put_digest_read(const boost::system::error_code& error, const boost::shared_ptr<digest>& found,
                                   const std::string& url, const std::string& key,
                                   const boost::filesystem::path& path, const upload_stream_params& params,
                                   const shared_headers& headers, const boost::shared_ptr<request_context>& request) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    log << "PUT " << quote(path) << " digest read cancelled" << std::endl;
    park_request(request, key);
    return;
  }
  const auto task = find_upload_task(key);
  if (error || !found || !task) {
    log << "PUT " << quote(path) << " digest read" << error_log_text(error) << std::endl;
    park_request(request, key);
    if (!task) return;
    boost::system::error_code status;
    if (local_item_unchanged(status, *task)) {
      // Kept in the queue behind the digest task; it starts again from its start step.
      end_task(key, 1);
      add_dependency(key, request_digest(path, task->local_item.record, boost::posix_time::seconds(0)));
    } else if (status) {
      log << "PUT " << quote(path) << " digest read status" << error_log_text(status) << std::endl;
      end_task(key, 0);
    } else {
      log << "PUT " << quote(path) << " digest read status changed" << std::endl;
      end_task(key, 0);
    }
    return;
  }
  task->set_digest(found);
  send_put(url, key, path, params, headers, request);
}

void core_impl::on_put_request(const boost::system::error_code& error, const std::string& key,
                               const boost::filesystem::path& path, const upload_stream_params& params,
                               const shared_headers& headers, const boost::shared_ptr<request_context>& request) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    release_shadow(key);
    forget_request(request, key);
    log << "PUT " << quote(path) << " request cancelled" << std::endl;
    return;
  }
  if (error) {
    release_shadow(key);
    forget_request(request, key);
    log << "PUT " << quote(path) << " request" << error_log_text(error) << std::endl;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    }
    return;
  }
  if (headers->find("Expect") == headers->end()) {
    send_put_body(key, path, params, request);
  } else {
    const auto response = boost::make_shared<sarvel::core::http::http_headers>();
    request->stream->async_read_head(
        *response, strand.wrap(boost::bind(&core_impl::on_put_response, shared_from_this(), _1, _2, key, path, params,
                                           headers, request, response)));
  }
  // From here until an answer settles it, the server may act on the request.
  if (const auto task = find_upload_task(key)) queue_pending_task(path, key, pending_entry::content(task->sha256));
}

}  // namespace sarvel::core::detail
