#include "core/protocol/limited_text_sink.hpp"

#include <stdexcept>

namespace sarvel::core::detail {

limited_text_sink::limited_text_sink(std::size_t limit) : std::ostream(static_cast<std::streambuf*>(this)), limit_(limit) {}

std::streamsize limited_text_sink::xsputn(const char* data, std::streamsize size) {
  const std::size_t room = limit_ - text_.size();
  if (static_cast<std::size_t>(size) > room) {
    overflowed_ = true;
    text_.append(data, room);
    return static_cast<std::streamsize>(room);
  }
  text_.append(data, static_cast<std::size_t>(size));
  return size;
}

std::streambuf::int_type limited_text_sink::overflow(std::streambuf::int_type c) {
  typedef std::streambuf::traits_type traits;
  if (traits::eq_int_type(c, traits::eof())) return traits::not_eof(c);
  const char ch = traits::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits::eof();
}

void limited_text_sink::close() {
  if (overflowed_) throw std::length_error("answer body above its limit");
}

}  // namespace sarvel::core::detail
