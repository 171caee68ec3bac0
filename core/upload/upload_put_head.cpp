// The PUT head of an upload: identity, body and precondition headers.
#include "core/upload/upload_values.hpp"

#include "core/tasks/task_kinds.hpp"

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

}  // namespace sarvel::core::detail
