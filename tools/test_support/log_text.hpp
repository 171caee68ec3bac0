#pragma once
// Captured logs: tests check how often a step ran by the lines it wrote, and
// read logs that other threads write while the test runs.
#include <cstddef>
#include <mutex>
#include <sstream>
#include <string>

namespace sarvel::test {

// Non-overlapping occurrences of `part` in `text`; an empty part counts none.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  if (part.empty()) return 0;
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A log buffer that threads of the code under test write into while the
// test reads it.
class locked_log_buffer : public std::stringbuf {
public:
  std::string text() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return str();
  }

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::stringbuf::overflow(c);
  }

private:
  std::recursive_mutex mutex_;
};

}  // namespace sarvel::test
