// The PUT head of an upload: identity, body and precondition headers.
#include "core/upload/upload_values.hpp"

#include "core/digest/delta_upload.hpp"
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/pool_io_object.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/upload/upload_gzip_test.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

void add_plain_identity_headers(http::http_headers& headers, const md5_hash& md5, const sha256_hash& sha256) {
  headers.emplace("ETag", md5.to_hex());
  headers.emplace("Sha256", sha256.to_hex());
}

void add_delta_identity_headers(http::http_headers& headers, const upload_delta_base& base, const md5_hash& md5,
                                const sha256_hash& sha256) {
  headers.emplace("If-Match", base.md5.to_hex());
  headers.emplace("Quorin-Diff", md5.to_hex());
  headers.emplace("Sha256", sha256.to_hex());
}

void add_plain_body_headers(http::http_headers& headers, std::uint64_t size, std::uint64_t offset, bool gzip_ok,
                            double ratio, const upload_delta_base& base) {
  const std::uint64_t rest = size - offset;
  if (gzip_ok) {
    headers.emplace("Content-Encoding", "gzip");
    headers.emplace("Transfer-Encoding", "chunked");
    headers.emplace("X-Expected-Entity-Length",
                    std::to_string(static_cast<std::uint64_t>(static_cast<double>(rest) * ratio)));
  } else {
    headers.emplace("Content-Length", std::to_string(rest));
  }
  // A gzip body always names its range, also from 0.
  if ((gzip_ok || offset > 0) && size > 0)
    headers.emplace("Content-Range",
                    "bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  if (base.is_set)
    headers.emplace("If-Match", base.md5.to_hex());
  else
    headers.emplace("If-None-Match", "*");
}

std::string add_screenshot_disposition(http::http_headers& headers) {
  if (headers.erase("Content-Disposition") > 0) {
    headers.emplace("Content-Disposition", "screenshot; public=true");
    return "public";
  }
  headers.emplace("Content-Disposition", "screenshot");
  return "screenshot";
}

void core_impl::send_put_head(const std::string& key, const boost::filesystem::path& path, const upload_resume& resume,
                              const boost::shared_ptr<request_context>& request, bool expect) {
  if (queue_fallback_task(key)) {
    park_request(request, key);
    return;
  }
  const auto task = find_upload_task(key);
  if (!task) {
    forget_request(request, key);
    return;
  }
  auto headers = boost::make_shared<sarvel::core::http::http_headers>();
  add_request_headers(*headers, false);
  if (request_public_url_query(path)) {
    headers->emplace("Content-Disposition", "attachment; public=true");
    log << "PUT " << quote(path) << " Content-Disposition: public" << std::endl;
  }
  if (expect) {
    headers->emplace("Expect", "100-continue");
    // Content the cloud already holds under another path is linked there from the head alone.
    const bool empty = is_null_digest(task->md5);
    if (empty || !trinity_index->items_by_remote_sha256(task->sha256).empty()) {
      add_plain_identity_headers(*headers, task->md5, task->sha256);
      add_put_body_headers(*task, 0, false, false, 1.0, headers, request, key);
      return;
    }
  }
  const auto probe = boost::make_shared<pool_io_object<upload_gzip_test, 1>>(worker_pool);
  // The probe and the body read the shadow copy, which keeps the content
  // while the local file is renamed or replaced.
  const boost::filesystem::path file = make_shadow(local_path(path), key, task->local_item.record);
  if (file.empty()) {
    park_request(request, key);
    end_task(key, 0);
    return;
  }
  if (task->delta_base.is_set) {
    const digest_delta* delta = find_digest_delta(task->delta_base.sha256, task->sha256);
    log << "PUT " << quote(path) << " looking for a delta from " << task->delta_base.sha256.to_hex().substr(0, 8)
        << " to " << task->sha256.to_hex().substr(0, 8) << std::endl;
    if (delta) {
      add_delta_identity_headers(*headers, task->delta_base, task->md5, task->sha256);
      on_upload_delta_gzip_test_params params;
      params.patch = delta->diff;
      params.offset = resume_offset_for(resume, true);
      params.headers = headers;
      params.request = request;
      const upload_probe_sample sample = upload_probe_sample_of(patch_size(*delta->diff));
      (*probe)->start(file, sample.offset, sample.length, std::string(), delta->diff,
                      strand.wrap(boost::bind(&core_impl::on_upload_delta_gzip_test, shared_from_this(),
                                              boost::placeholders::_1, boost::placeholders::_2,
                                              boost::placeholders::_3, key, path, params)));
      begin_async(key, [probe] { (*probe)->cancel(); });
      return;
    }
  }
  add_plain_identity_headers(*headers, task->md5, task->sha256);
  upload_probe_sample sample = upload_probe_sample_of(task->local_item.size());
  std::string marker;
  if (is_png_name(path)) {
    // The program's own screenshots are found by their text chunk anywhere in the file.
    sample.offset = 0;
    sample.length = task->local_item.size();
    marker = upload_screenshot_marker();
  }
  (*probe)->start(file, sample.offset, sample.length, marker, boost::shared_ptr<const digest_diff>(),
                  strand.wrap(boost::bind(&core_impl::on_upload_gzip_test, shared_from_this(), boost::placeholders::_1,
                                          boost::placeholders::_2, boost::placeholders::_3, key, path,
                                          resume_offset_for(resume, false), headers, request)));
  begin_async(key, [probe] { (*probe)->cancel(); });
}

void core_impl::add_put_body_headers(const upload_task& task, std::uint64_t offset, bool gzip_ok, bool marker_found,
                                     double ratio, const shared_headers& headers,
                                     const boost::shared_ptr<request_context>& request, const std::string& key) {
  const std::uint64_t size = is_null_digest(task.md5) ? 0 : task.local_item.size();
  add_plain_body_headers(*headers, size, offset, gzip_ok, ratio, task.delta_base);
  if (marker_found) {
    const std::string kind = add_screenshot_disposition(*headers);
    log << "PUT " << quote(task.path()) << " Content-Disposition: " << kind << std::endl;
  }
  upload_stream_params params;
  params.offset = offset;
  params.gzip = gzip_ok;
  send_put(request_url(task.path(), false), key, task.path(), params, headers, request);
}

}  // namespace sarvel::core::detail
