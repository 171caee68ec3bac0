#pragma once
// Content builders shared by the digest tests.
#include "core/digest/delta_upload.hpp"
#include "core/digest/digest.hpp"
#include "core/digest/digest_match.hpp"
#include "core/digest/varint.hpp"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cstddef>
#include <string>

namespace sarvel::core::detail::test {

// Deterministic pseudo-random bytes: the same seed gives the same content.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

inline digest_ptr build(const std::string& content) {
  auto d = boost::make_shared<digest>(digest_block_size(content.size()), content.size());
  digest_build_sink sink(d);
  sink.write(content.data(), content.size());
  sink.close();
  return d;
}

// What a server holding the old content makes of the body.
inline std::string apply_body(const std::string& old_content, const std::string& body) {
  std::string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
  const auto* end = p + body.size();
  // A cut body builds what its whole records and its last data give.
  const auto next = [&](std::uint64_t& value) {
    const int used = read_varint(p, end, value);
    p += used > 0 ? used : end - p;
    return used > 0;
  };
  while (p < end) {
    std::uint64_t kind, length, offset;
    if (!next(kind) || !next(length)) break;
    if (kind == 0) {
      if (!next(offset)) break;
      out += old_content.substr(offset, length);
    } else {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, end - p));
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

// The body the upload sends for a diff of the new content.
inline std::string body_of(const digest_diff& diff, const std::string& new_content) {
  std::string body;
  std::uint64_t position = 0;
  for (const auto& r : diff.runs) {
    body += patch_record_header(r);
    if (r.is_literal()) body += new_content.substr(position, r.length);
    position += r.length;
  }
  return body;
}

}  // namespace sarvel::core::detail::test

// The tests of this folder use the builders unqualified.
const boost::system::error_code no_error;
using sarvel::core::detail::test::apply_body;
using sarvel::core::detail::test::body_of;
using sarvel::core::detail::test::build;
using sarvel::core::detail::test::pattern;
