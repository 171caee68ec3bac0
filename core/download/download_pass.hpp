#pragma once
// A read pass over the partial file (indexing or integrity): the filter chain
// and the reader that feeds it; the filters that bound a GET body.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_reader.hpp"
#include "core/http/http_message.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

struct download_get_origin {
  std::string scheme, host, port;
};

inline download_get_origin download_get_origin_of(const std::string& url) {
  download_get_origin o;
  const auto colon = url.find("://");
  if (colon == std::string::npos) return o;
  o.scheme = url.substr(0, colon);
  const auto start = colon + 3;
  const auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  const auto port_colon = authority.rfind(':');
  if (port_colon != std::string::npos && authority.find(']', port_colon) == std::string::npos) {
    o.host = authority.substr(0, port_colon);
    o.port = authority.substr(port_colon + 1);
  } else {
    o.host = authority;
  }
  if (o.port.empty()) o.port = boost::algorithm::iequals(o.scheme, "https") ? "443" : "80";
  return o;
}

// A logged Location keeps its query names but not their values.
inline std::string download_get_masked(const std::string& url) {
  const auto question = url.find('?');
  if (question == std::string::npos) return url;
  std::string out = url.substr(0, question + 1);
  bool in_value = false;
  for (std::size_t i = question + 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '&') {
      in_value = false;
      out += c;
    } else if (c == '=' && !in_value) {
      in_value = true;
      out += "=***";
    } else if (!in_value) {
      out += c;
    }
  }
  return out;
}

// The token and the cookies go only to the origin first asked, and never over plain http.
inline bool download_get_foreign(const std::string& first_url, const std::string& url) {
  const download_get_origin first = download_get_origin_of(first_url), next = download_get_origin_of(url);
  return !boost::algorithm::iequals(first.scheme, next.scheme) || !boost::algorithm::iequals(first.host, next.host) ||
         first.port != next.port || !boost::algorithm::iequals(next.scheme, "https");
}

// The headers every GET form starts from: the token and the cookies only while
// the redirects stay on the first URL's origin, and gzip asked for.
inline sarvel::core::http::http_headers download_get_headers(const core_impl& core, const std::string& first_url,
                                                             std::uint32_t redirects, const std::string& url) {
  const bool foreign = redirects != 0 && download_get_foreign(first_url, url);
  sarvel::core::http::http_headers headers;
  core.add_request_headers(headers, foreign);
  if (foreign) headers.erase("Cookie");
  headers.emplace("Accept-Encoding", "gzip");
  return headers;
}

// Refuses bytes past the expected count, so the partial file never grows past the size.
struct download_get_limit {
  typedef char char_type;
  struct category : boost::iostreams::output_filter_tag, boost::iostreams::multichar_tag {};
  boost::shared_ptr<std::uint64_t> left;
  boost::shared_ptr<bool> refused;
  template <class Sink>
  std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
    const std::uint64_t taken = std::min<std::uint64_t>(*left, static_cast<std::uint64_t>(n));
    if (taken != 0) boost::iostreams::write(sink, s, static_cast<std::streamsize>(taken));
    *left -= taken;
    if (taken == static_cast<std::uint64_t>(n)) return n;
    // Noted here: the chain may swallow the exception.
    *refused = true;
    throw std::ios_base::failure("answer longer than the file");
  }
};

// The outermost filter: a refusal further down (size, gzip, disk) is noted, and nothing more is written.
struct download_get_guard {
  typedef char char_type;
  struct category : boost::iostreams::output_filter_tag, boost::iostreams::multichar_tag {};
  boost::shared_ptr<bool> failed;
  // The error code a device below threw (disk low, a failed write), when there is one.
  boost::shared_ptr<boost::system::error_code> error;
  template <class Sink>
  std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
    if (*failed) return n;
    try {
      if (boost::iostreams::write(sink, s, n) < n) *failed = true;
    } catch (const boost::system::error_code& thrown) {
      if (error && !*error) *error = thrown;
      *failed = true;
    } catch (...) {
      *failed = true;
    }
    return n;
  }
};

struct core_impl::download_pass {
  boost::iostreams::filtering_ostream stream;
  // Kept by the step's canceller only: dropping it ends the read.
  boost::shared_ptr<file_reader> reader;
  // Set by a filter that refused bytes (a body past the size, bad gzip).
  boost::shared_ptr<bool> refused = boost::make_shared<bool>(false);
  // What the guard caught from the file device.
  boost::shared_ptr<boost::system::error_code> write_error = boost::make_shared<boost::system::error_code>();
  // Flushes and closes the chain: an error code thrown there is returned; anything else, or
  // a refusal, marks `failed`.
  boost::system::error_code close(bool& failed) {
    try {
      stream.reset();
      if (*refused) failed = true;
    } catch (const boost::system::error_code& error) {
      return error;
    } catch (const boost::system::system_error& error) {
      return error.code();
    } catch (...) {
      failed = true;
    }
    return boost::system::error_code();
  }
};

// What a ranged answer wrote into the partial file: the multipart parts taken
// whole, or the stretch a single range filled from its start.
struct core_impl::delta_delivery {
  typedef std::vector<std::pair<std::uint64_t, std::uint64_t>> span_list;  // first and last position
  boost::shared_ptr<span_list> parts = boost::make_shared<span_list>();
  std::uint64_t single_first = 0;
  std::uint64_t single_room = 0;                // bytes the single range could take
  boost::shared_ptr<std::uint64_t> single_left;  // of those, not taken; none for multipart
  span_list spans() const {
    span_list all = *parts;
    if (single_left && single_room > *single_left)
      all.emplace_back(single_first, single_first + (single_room - *single_left) - 1);
    return all;
  }
};

}  // namespace sarvel::core::detail
