#include "tools/cloud_emulator/wire.hpp"

#include "tools/cloud_emulator/gzip_codec.hpp"

#include <boost/beast/http/status.hpp>

#include <cstdio>

namespace sarvel::test {

void wire::add(std::shared_ptr<const std::string> piece) {
  total += piece->size();
  pieces.push_back(std::move(piece));
  cut = total;
}

std::vector<boost::asio::const_buffer> wire::buffers(std::uint64_t from, std::uint64_t to) const {
  std::vector<boost::asio::const_buffer> out;
  std::uint64_t at = 0;
  for (const auto& p : pieces) {
    const std::uint64_t begin = std::max(from, at), end = std::min<std::uint64_t>(to, at + p->size());
    if (begin < end)
      out.emplace_back(p->data() + (begin - at), static_cast<std::size_t>(end - begin));
    at += p->size();
  }
  return out;
}

namespace {

bool no_body_status(unsigned status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

std::string chunk_line(std::size_t size, bool lower) {
  char buf[32];
  std::snprintf(buf, sizeof buf, lower ? "%zx\r\n" : "%zX\r\n", size);
  return buf;
}

std::string chunked(const std::string& body, const response_style& style) {
  std::string out;
  const std::size_t step = style.chunk_size ? style.chunk_size : 16384;
  for (std::size_t pos = 0; pos < body.size(); pos += step) {
    const std::size_t n = std::min(step, body.size() - pos);
    out += chunk_line(n, style.lower_hex);
    out.append(body, pos, n);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

}  // namespace

wire make_wire(const answer& a, const response_style& style, const std::optional<fault>& f,
               bool head_only, bool keep_alive) {
  answer ans = a;
  if (f && f->kind == fault::status) {
    ans = answer{};
    ans.status = f->status_code;
    ans.headers = f->headers;
    ans.set_body(f->body.value_or("emulated failure " + std::to_string(f->status_code) + "\n"));
  }
  static const std::string empty;
  std::shared_ptr<const std::string> body = ans.body ? ans.body : std::shared_ptr<const std::string>(&empty, [](const std::string*) {});
  const bool bodiless = no_body_status(ans.status);

  bool use_gzip = style.gzip && !bodiless && !body->empty();
  bool use_chunked = (style.chunked || (f && f->kind == fault::bad_chunk_size)) && !bodiless;
  if (use_gzip) body = std::make_shared<const std::string>(gzip_compress(*body));

  std::string head;
  const std::string version = style.http10 ? "HTTP/1.0" : "HTTP/1.1";
  if (f && f->kind == fault::bad_status_line)
    head = version + " OK\r\n";
  else
    head = version + " " + std::to_string(ans.status) + " " +
           std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(ans.status))) + "\r\n";
  for (const auto& [name, value] : ans.headers) head += name + ": " + value + "\r\n";
  if (use_gzip) head += "Content-Encoding: gzip\r\n";
  if (use_chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else if (!bodiless)
    head += "Content-Length: " + std::to_string(ans.head_content_length.value_or(body->size())) + "\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  if (f && f->kind == fault::oversized_header) head += "X-Padding: " + std::string(80000, 'p') + "\r\n";
  head += "\r\n";

  wire w;
  if (f && f->kind == fault::truncated_head) {
    // Cut inside the header block so that no empty line is ever seen.
    w.add(head.substr(0, std::max<std::size_t>(head.find("\r\n") + 2, head.size() / 2)));
    w.close = true;
    return w;
  }
  w.add(std::move(head));
  if (!head_only && !bodiless) {
    if (f && f->kind == fault::bad_chunk_size)
      w.add("zz\r\n" + body->substr(0, std::min<std::size_t>(body->size(), 16)) + "\r\n");
    else if (use_chunked)
      w.add(chunked(*body, style));
    else
      w.add(body);
  }
  if (!keep_alive) w.close = true;
  if (f) {
    switch (f->kind) {
      case fault::close_after:
        w.cut = std::min<std::uint64_t>(f->bytes, w.total);
        w.close = true;
        break;
      case fault::stall:
        w.cut = std::min<std::uint64_t>(f->bytes, w.total);
        w.pause = f->duration;
        break;
      case fault::short_body:
        // At least one body byte is missing, whatever the body size.
        if (!head_only && !bodiless && !body->empty()) w.cut = w.total - (body->size() + 1) / 2;
        w.close = true;
        break;
      case fault::bad_chunk_size:
      case fault::bad_status_line:
      case fault::oversized_header:
        // A peer cannot find the next answer after a broken one.
        w.close = true;
        break;
      default:
        break;
    }
  }
  return w;
}

}  // namespace sarvel::test
