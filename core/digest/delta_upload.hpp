#pragma once
// Pieces of the delta upload body: its exact length, the pattern-watching
// pass-through filter of the body, and base64 text.
#include "core/digest/digest_match.hpp"
#include <boost/function.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/write.hpp>
#include <cstdint>
#include <string>

namespace sarvel::core::detail {

// Length of the body: one record per run (kind, length, then source offset or data).
std::uint64_t patch_size(const digest_diff& diff);

// The header of the record of one run.
std::string patch_record_header(const digest_diff::run& run);

class search_filter {
public:
  typedef char char_type;
  typedef boost::iostreams::multichar_output_filter_tag category;

  search_filter(const boost::function<void(bool)>& callback, const std::string& pattern);

  template <class Sink>
  std::streamsize write(Sink& next, const char* s, std::streamsize n) {
    const std::streamsize accepted = boost::iostreams::write(next, s, n);
    if (accepted > 0) scan(s, static_cast<std::size_t>(accepted));
    return accepted;
  }

  bool found() const { return found_; }

private:
  void scan(const char* s, std::size_t n);

  boost::function<void(bool)> callback_;
  bool found_ = false;
  std::string pattern_;
  std::size_t matched_ = 0;
};

std::string base64_encode(const std::string& bytes);

}  // namespace sarvel::core::detail
