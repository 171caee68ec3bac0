#pragma once
// An answer body read into memory, refused past a limit: writes beyond it
// fail (so the read stops) and close() then throws, which the steps take
// as a stream error.
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace sarvel::core::detail {

class limited_text_sink : private std::streambuf, public std::ostream {
public:
  explicit limited_text_sink(std::size_t limit);
  // Throws std::length_error when the body passed the limit.
  void close();
  const std::string& text() const { return text_; }
  bool overflowed() const { return overflowed_; }

private:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  std::streambuf::int_type overflow(std::streambuf::int_type c) override;

  std::string text_;
  std::size_t limit_;
  bool overflowed_ = false;
};

}  // namespace sarvel::core::detail
