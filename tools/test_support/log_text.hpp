#pragma once
// Counting lines in captured logs: tests check how often a step ran by the
// lines it wrote.
#include <cstddef>
#include <string>

namespace sarvel::test {

// Non-overlapping occurrences of `part` in `text`; an empty part counts none.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  if (part.empty()) return 0;
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace sarvel::test
