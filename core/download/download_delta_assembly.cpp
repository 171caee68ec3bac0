// Delta assembly: the ranged answer written into the partial file, which
// already holds the runs taken from local data.
#include "core/download/download_pass.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_sink.hpp"
#include "core/fs/range_sink.hpp"
#include "core/http/http_message.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <ios>

namespace sarvel::core::detail {

namespace {

bool delta_assembly_is_multipart(const sarvel::core::http::http_headers& headers) {
  const auto found = headers.equal_range("Content-Type");
  for (auto it = found.first; it != found.second; ++it)
    if (boost::algorithm::istarts_with(it->second, "multipart/byteranges;")) return true;
  return false;
}

bool delta_assembly_is_gzip(const sarvel::core::http::http_headers& headers) {
  const auto found = headers.find("Content-Encoding");
  return found != headers.end() && boost::algorithm::iequals(found->second, "gzip");
}

// The multipart reader, with a refused or failed write made visible to the chain's owner:
// the reader alone only takes fewer bytes, which the chain's buffering would hide.
struct delta_assembly_parts {
  typedef char char_type;
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};
  range_sink parts;
  boost::shared_ptr<bool> refused;
  std::streamsize write(const char* s, std::streamsize n) {
    if (parts.write(s, n) == n) return n;
    *refused = true;
    throw std::ios_base::failure("multipart body refused");
  }
  void close() { parts.close(); }
};

}  // namespace

void core_impl::push_delta_body(download_pass& body, const sarvel::core::http::http_headers& headers,
                                const download_task& t) {
  const auto partial = download_partial_path(t);
  ensure_local_directory(partial.parent_path());
  auto& chain = body.stream;
  download_get_guard guard;
  guard.failed = body.refused;
  chain.push(guard);
  if (delta_assembly_is_gzip(headers)) chain.push(boost::iostreams::gzip_decompressor(15, 4096));
  if (delta_assembly_is_multipart(headers)) {
    // The sink refuses any part reaching past the size.
    chain.push(delta_assembly_parts{range_sink(partial, worker_pool.get_io_service(), log, t.size), body.refused});
    return;
  }
  const auto start = parse_content_range(headers);
  const std::uint64_t offset = start ? *start : 0;
  download_get_limit limit;
  // A range said to start past the end may write nothing at all.
  limit.left = boost::make_shared<std::uint64_t>(offset < t.size ? t.size - offset : 0);
  limit.refused = body.refused;
  chain.push(limit);
  chain.push(file_sink(partial, offset < t.size ? offset : t.size, worker_pool.get_io_service(),
                       boost::shared_ptr<space_monitor>()));
}

}  // namespace sarvel::core::detail
