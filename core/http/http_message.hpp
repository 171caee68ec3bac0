#pragma once
// Request heads and the header map of the HTTP layer, and the chunked coding
// of request bodies.
#include <cstddef>
#include <locale>
#include <map>
#include <string>
#include <vector>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/read.hpp>
#include <boost/shared_ptr.hpp>

namespace sarvel::core::http {

// Case-insensitive order of header names (upper-cased by the global locale,
// compared as signed chars); equal names keep their insertion order in a
// multimap.
struct headers_less {
  bool operator()(const std::string& a, const std::string& b) const;
};

bool header_name_equals(const std::string& a, const std::string& b);

typedef std::multimap<std::string, std::string, headers_less> http_headers;

// True when a "Connection" value is "close" as a whole, in any case.
bool connection_close_requested(const http_headers& headers);

// One serialized request head.
class http_message {
public:
  // Headers: any container of (name, value) pairs, written in its order. A
  // "Host" line with `host` is added last unless the container has one.
  template <class Headers>
  http_message(const std::string& method, const std::string& target, const std::string& host,
               const Headers& headers) {
    text_.reserve(256);
    text_ += method;
    text_ += ' ';
    text_ += target;
    text_ += " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& h : headers) {
      if (header_name_equals(h.first, "Host")) has_host = true;
      text_ += h.first;
      text_ += ": ";
      text_ += h.second;
      text_ += "\r\n";
    }
    if (!has_host) {
      text_ += "Host: ";
      text_ += host;
      text_ += "\r\n";
    }
    text_ += "\r\n";
  }

  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  const std::string& text() const { return text_; }

private:
  std::string text_;
};

// Upper-case hex size and CRLF; "0" CRLF CRLF for the last chunk.
void append_chunk_header(std::string& text, std::size_t size);

// Frames what it reads in the chunked transfer coding. Every chunk but the
// last data chunk is one full buffer of `chunk_size` bytes.
class http_chunked_filter {
public:
  typedef char char_type;
  struct category : boost::iostreams::input_filter_tag, boost::iostreams::multichar_tag {};

  explicit http_chunked_filter(std::size_t chunk_size = 16384);

  template <class Source>
  std::streamsize read(Source& src, char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
      std::streamsize got = take(s + done, n - done);
      if (got > 0) {
        done += got;
        continue;
      }
      if (total_ < 0) break;
      position_ = 0;
      total_ = 0;
      const std::streamsize cap = static_cast<std::streamsize>(buffer_.size());
      while (total_ < cap) {
        std::streamsize r = boost::iostreams::read(src, buffer_.data() + total_, cap - total_);
        if (r < 1) break;
        total_ += r;
      }
      if (total_ > 0) {
        append_chunk_header(pending_, static_cast<std::size_t>(total_));
      } else {
        total_ = -1;
        append_chunk_header(pending_, 0);
      }
    }
    return done > 0 ? done : -1;
  }

private:
  std::streamsize take(char* s, std::streamsize n);

  std::string pending_;
  std::vector<char> buffer_;
  std::streamsize total_;
  std::streamsize position_;
};

}  // namespace sarvel::core::http
