#include "core/http/http_socket.hpp"

#include <cctype>
#include <climits>
#include <boost/asio/error.hpp>

namespace sarvel::core::http {

template class http_socket<boost::asio::ip::tcp::socket&>;
template class http_socket<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>&>;

namespace http_socket_impl {

namespace {

boost::system::error_code invalid_head() {
  return boost::system::error_code(WSAEINVAL, boost::system::system_category());
}

bool parse_int(const std::string& text, long& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  value = static_cast<long>(v);
  return true;
}

}  // namespace

bool parse_status_line(const std::string& line, long& status) {
  const std::size_t space = line.find(' ');
  if (space != 8) return false;
  if (line.compare(0, 5, "HTTP/") != 0 || !std::isdigit(static_cast<unsigned char>(line[5])) || line[6] != '.' ||
      !std::isdigit(static_cast<unsigned char>(line[7])))
    return false;
  const std::size_t end = line.find(' ', space + 1);
  const std::string code = line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  return parse_int(code, status);
}

boost::system::error_code parse_head(std::istream& in, response_handler& handler, long& status) {
  std::string line;
  bool first = true;
  status = 0;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      long code = 0;
      if (line.empty() || !parse_status_line(line, code)) return invalid_head();
      status = code;
      continue;
    }
    if (line.empty()) return boost::system::error_code();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    handler.header(line.substr(0, colon), line.substr(value));
  }
  // The delimiter was found, so the head always ends before the bytes run out.
  status = 0;
  return invalid_head();
}

void complete_head(const boost::shared_ptr<boost::asio::streambuf>& buffer,
                   const boost::shared_ptr<response_handler>& handler, boost::system::error_code ec) {
  // A head that fills the buffer without its empty line is refused.
  if (ec == boost::asio::error::not_found) ec = invalid_head();
  if (ec) {
    handler->complete(ec, 0);
    return;
  }
  std::istream in(buffer.get());
  long status = 0;
  ec = parse_head(in, *handler, status);
  handler->complete(ec, ec ? 0 : status);
}

}  // namespace http_socket_impl

}  // namespace sarvel::core::http
