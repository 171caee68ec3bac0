#pragma once
// The body devices of the core's requests, for boost::iostreams chains.
#include "core/engine/core_impl.hpp"

#include <boost/iostreams/categories.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <ios>
#include <string>
#include <vector>

namespace sarvel::core::detail {

// Reads move bytes from the front of the vector; -1 once it is empty.
class core_impl::byte_vector_source {
public:
  typedef char char_type;
  typedef boost::iostreams::source_tag category;

  explicit byte_vector_source(boost::shared_ptr<std::vector<char>> bytes) : bytes_(std::move(bytes)) {}

  std::streamsize read(char* out, std::streamsize n) {
    if (n == 0) return 0;
    if (!bytes_ || bytes_->empty()) return -1;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), bytes_->size());
    std::copy(bytes_->begin(), bytes_->begin() + static_cast<std::ptrdiff_t>(count), out);
    bytes_->erase(bytes_->begin(), bytes_->begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<std::streamsize>(count);
  }

private:
  boost::shared_ptr<std::vector<char>> bytes_;
};

// Appends everything written to the text.
class core_impl::string_sink {
public:
  typedef char char_type;
  typedef boost::iostreams::sink_tag category;

  explicit string_sink(boost::shared_ptr<std::string> text) : text_(std::move(text)) {}

  std::streamsize write(const char* data, std::streamsize n) {
    text_->append(data, static_cast<std::size_t>(n));
    return n;
  }

private:
  boost::shared_ptr<std::string> text_;
};

}  // namespace sarvel::core::detail
