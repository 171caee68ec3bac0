// Bodies of the 409 and 507 answers of an upload: the word matching.
#include "core/upload/upload_values.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <vector>

namespace sarvel::core::detail {

namespace {

std::vector<std::string> answer_words_of(const std::string& text) {
  std::vector<std::string> words;
  boost::algorithm::split(words, text, boost::algorithm::is_any_of(" ,.:-\"'"), boost::algorithm::token_compress_on);
  return words;
}

}  // namespace

bool response_text_matches(const std::string& text, const std::string& pattern) {
  const std::vector<std::string> words = answer_words_of(text);
  const std::vector<std::string> wanted = answer_words_of(pattern);
  std::size_t next = 0;
  auto word = words.begin();
  while (next < wanted.size()) {
    if (wanted[next].empty()) {
      ++next;
      continue;
    }
    if (word == words.end()) break;
    // Words are compared as sent: the name-character substitution leaves the
    // plain words of these answers unchanged.
    if (*word++ == wanted[next]) ++next;
  }
  return next == wanted.size();
}

}  // namespace sarvel::core::detail
