#pragma once
// A read pass over the partial file (indexing or integrity): the filter chain
// and the reader that feeds it; the filters that bound a GET body.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_reader.hpp"

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstdint>
#include <ios>

namespace sarvel::core::detail {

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
  template <class Sink>
  std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
    if (*failed) return n;
    try {
      if (boost::iostreams::write(sink, s, n) < n) *failed = true;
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

}  // namespace sarvel::core::detail
