// Table tests of the wire codec without sockets: status lines, response
// heads, request heads, chunk framing in both directions, body lengths and
// proxy challenges.
#include "core/util/errors.hpp"
#include "core/http/http_authenticate.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_message.hpp"
#include "core/http/http_socket.hpp"

#include <gtest/gtest.h>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <list>
#include <sstream>
#include <utility>
#include <vector>

namespace sarvel::core::http {
namespace {

using sarvel::core::detail::body_length_of;
using sarvel::core::detail::chunked_decoder;
using header_list = std::vector<std::pair<std::string, std::string>>;


// An upstream that hands out at most `step` bytes per read, as a slow file would.
struct piecewise_source {
  typedef char char_type;
  typedef boost::iostreams::source_tag category;
  // Not owned: the string must outlive this source and the copy that a filtering stream makes of
  // it.
  const std::string* text;
  std::size_t step;
  std::size_t at = 0;
  std::streamsize read(char* s, std::streamsize n) {
    // The smallest of three limits wins: the room offered, the step and what is left. With a step
    // of 1000 and room for 4096, a long text gives 1000 bytes.
    const std::size_t k = std::min({static_cast<std::size_t>(n), step, text->size() - at});
    std::copy_n(text->data() + at, k, s);
    at += k;
    // The iostreams library takes -1 as the end of the input, so an exhausted text must not answer
    // 0.
    return k > 0 ? static_cast<std::streamsize>(k) : -1;
  }
};

// The version needs one digit on each side of the dot and the upper-case name. One space ends it,
// and the code runs to the next space or to the end of the line, so a reason text is optional. A
// plus sign passes, but a letter in the code does not. 2147483648 is one more than a 32-bit long
// can hold and must be refused, not wrapped.
TEST(TransportCodec, StatusLines) {
  struct row {
    const char* line;
    bool valid;
    long status;
  } rows[] = {
      {"HTTP/1.1 200 OK", true, 200},
      {"HTTP/1.0 200 Connection established", true, 200},
      {"HTTP/2.0 204", true, 204},
      {"HTTP/1.1 200", true, 200},
      {"HTTP/1.1 +201 Created", true, 201},
      {"HTTP/1.1 404 Not Found here", true, 404},
      {"HTTP/1.10 200 OK", false, 0},
      {"HTTP/10.1 200 OK", false, 0},
      {"http/1.1 200 OK", false, 0},
      {"HTTP/1.1  200 OK", false, 0},  // two spaces: empty code
      {"HTTP/1.1 OK", false, 0},
      {"HTTP/1.1 20x OK", false, 0},
      {"HTTP/1.1 2147483648 OK", false, 0},
      {"HTTP/1.1", false, 0},
      {"", false, 0},
  };
  for (const auto& r : rows) {
    long status = 0;
    // The line is the failure message, so a failing row can be found without counting. The status
    // is compared for valid lines only.
    EXPECT_EQ(http_socket_impl::parse_status_line(r.line, status), r.valid) << r.line;
    if (r.valid) {
      EXPECT_EQ(status, r.status) << r.line;
    }
  }
}

// Collects headers in a plain list instead of the client's header map, so arrival order, letter
// case and repeated names stay visible to the test. The completion does nothing because parse_head
// is called directly, without a request around it.
class recording_handler : public http_socket_impl::response_handler {
public:
  void header(const std::string& name, const std::string& value) override { headers.emplace_back(name, value); }
  void complete(const boost::system::error_code&, long) override {}
  header_list headers;
};

// The second row fixes the header rules. Spaces after the colon are dropped, but a tab there, a
// space before the colon and a trailing space are kept. A line without a colon is skipped without
// an error, and an empty value still counts as a header. Parsing stops right after the blank line,
// so "BODY" stays in the buffer; an interim 100 answer likewise leaves the next head untouched for
// another call.
TEST(TransportCodec, ResponseHeads) {
  struct row {
    const char* name;
    std::string head;
    boost::system::error_code error;
    long status;
    header_list headers;
    std::string rest;  // what stays buffered as the first body bytes
  } rows[] = {
      {"no headers", "HTTP/1.1 204 No Content\r\n\r\n", {}, 204, {}, ""},
      {"name and value rules", "HTTP/1.1 200 OK\r\nName :  v\r\nX:\tv \r\nno colon\r\nEmpty:\r\n\r\nBODY", {}, 200,
       {{"Name ", "v"}, {"X", "\tv "}, {"Empty", ""}}, "BODY"},
      {"repeated names in arrival order", "HTTP/1.1 200 OK\r\nA: 1\r\nB: x\r\nA: 2\r\n\r\n", {}, 200,
       {{"A", "1"}, {"B", "x"}, {"A", "2"}}, ""},
      {"interim answer leaves the next head", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n\r\n", {}, 100,
       {}, "HTTP/1.1 201 Created\r\n\r\n"},
      {"empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\n", detail::invalid_error(), 0, {}, ""},
      {"bad status line", "HTTP/1.1 OK\r\nA: 1\r\n\r\n", detail::invalid_error(), 0, {}, ""},
  };
  for (const auto& r : rows) {
    boost::asio::streambuf buffer;
    std::ostream(&buffer) << r.head;
    std::istream in(&buffer);
    recording_handler handler;
    // No row expects -1, so the 0 expected for a bad head shows that parse_head sets the status on
    // failure too.
    long status = -1;
    EXPECT_EQ(http_socket_impl::parse_head(in, handler, status), r.error) << r.name;
    EXPECT_EQ(status, r.status) << r.name;
    EXPECT_EQ(handler.headers, r.headers) << r.name;
    // What a refused head leaves in the buffer is not part of the contract tested here, so the
    // remainder is compared for good heads only.
    if (!r.error) {
      const std::string rest(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
      EXPECT_EQ(rest, r.rest) << r.name;
    }
  }
}

// Headers from the map go out sorted by name without regard to case, so "authorization" comes
// before "Content-Length" although it was added earlier under a lower-case name and "User-Agent"
// was added first. Host is added last from the message's host, unless the caller gave one in any
// letter case. Names that differ only in case are both sent, in the order they were added.
TEST(TransportCodec, RequestHeads) {
  http_headers three;
  three.emplace("User-Agent", "ua");
  three.emplace("authorization", "OAuth t");
  three.emplace("Content-Length", "0");
  http_headers own_host;
  own_host.emplace("host", "other:81");
  http_headers same_name;
  same_name.emplace("X-A", "1");
  same_name.emplace("x-a", "2");
  const std::list<std::pair<std::string, std::string>> connect_headers = {{"Proxy-Authorization", "Basic Og=="}};

  struct row {
    http_message message;
    std::string expected;
  } rows[] = {
      {{"GET", "/a?x=1", "files", http_headers()}, "GET /a?x=1 HTTP/1.1\r\nHost: files\r\n\r\n"},
      {{"PUT", "/f", "h:8443", three},
       "PUT /f HTTP/1.1\r\nauthorization: OAuth t\r\nContent-Length: 0\r\nUser-Agent: ua\r\nHost: h:8443\r\n\r\n"},
      {{"GET", "/", "h", own_host}, "GET / HTTP/1.1\r\nhost: other:81\r\n\r\n"},
      {{"GET", "/", "h", same_name}, "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\nHost: h\r\n\r\n"},
      {{"CONNECT", "h:443", "h:443", connect_headers},
       "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic Og==\r\nHost: h:443\r\n\r\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.message.text(), r.expected);
}

TEST(TransportCodec, ChunkHeadersAndTheChunkedRequestFilter) {
  const std::pair<std::size_t, const char*> headers[] = {
      {0, "0\r\n\r\n"}, {26, "1A\r\n"}, {7232, "1C40\r\n"}, {16384, "4000\r\n"}};
  // Size 0 gives the whole end of the body, including the blank line after the last chunk; other
  // sizes give just their own line. For example 7232 is 1 * 4096 + 12 * 256 + 4 * 16, which is
  // 1C40.
  for (const auto& [size, text] : headers) {
    std::string out;
    append_chunk_header(out, size);
    EXPECT_EQ(out, text) << size;
  }

  std::string body(40000, '\0');
  // i * 31 alone repeats every 256 bytes, and so at every 16384-byte chunk. The second term breaks
  // that: at 16384 the byte is 65 instead of 0, so a swapped or repeated chunk shows in the
  // comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 251);
  // 40000 bytes make two full chunks of 16384 and a last one of 40000 - 32768 = 7232 bytes.
  const std::string expected = "4000\r\n" + body.substr(0, 16384) + "\r\n4000\r\n" + body.substr(16384, 16384) +
                               "\r\n1C40\r\n" + body.substr(32768) + "\r\n0\r\n\r\n";
  struct row {
    std::string input;
    std::string framed;
  } rows[] = {{body, expected}, {std::string(), "0\r\n\r\n"}, {"hello", "5\r\nhello\r\n0\r\n\r\n"}};
  for (const auto& r : rows) {
    // Short upstream reads still make full chunks.
    for (const std::size_t step : {std::size_t(1) << 20, std::size_t(1000)}) {
      boost::iostreams::filtering_istream in;
      // The filter is pushed before its source: pushing a source completes the chain, and reads
      // then pull from the source through the filter.
      in.push(http_chunked_filter(16384));
      in.push(piecewise_source{&r.input, step});
      std::ostringstream out;
      // Inserting an empty buffer would set the output's fail bit, but even an empty body gives
      // the five bytes of the last chunk.
      out << in.rdbuf();
      EXPECT_EQ(out.str(), r.framed) << r.input.size() << " step " << step;
    }
  }

  // A short first read yields the start of the chunk header; the next goes on with the rest.
  http_chunked_filter filter(16384);
  // The same source goes into both reads, because the filter remembers its place in the chunk
  // between calls and has already taken bytes from this source.
  piecewise_source source{&body, body.size()};
  char piece[8] = {};
  ASSERT_EQ(filter.read(source, piece, 3), 3);
  EXPECT_EQ(std::string(piece, 3), "400");
  ASSERT_EQ(filter.read(source, piece, 4), 4);
  // body[0] is a zero byte, so the piece is compared by its length and not as a C string.
  EXPECT_EQ(std::string(piece, 4), std::string("0\r\n") + body[0]);
}

// The decoder takes hex digits in either case and with leading zeros, but no extension, no leading
// space and no empty size line. A missing blank line at the end is no error, just an unfinished
// body, since more bytes could still come. 10000000000000000 in hex is 2 to the 64th power, one
// more than 64 bits can hold.
TEST(TransportCodec, ChunkedAnswers) {
  const std::string twenty_six(26, 'z');
  struct row {
    const char* name;
    std::string wire;
    bool error;
    bool finished;
    std::string body;
  } rows[] = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", false, true, "hello"},
      {"upper-case hex", "1A\r\n" + twenty_six + "\r\n0\r\n\r\n", false, true, twenty_six},
      {"lower-case hex", "1a\r\n" + twenty_six + "\r\n0\r\n\r\n", false, true, twenty_six},
      {"leading zeros", "0005\r\nhello\r\n0\r\n\r\n", false, true, "hello"},
      {"two chunks", "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n", false, true, "abcde"},
      {"trailer fields are skipped", "2\r\nab\r\n0\r\nX-Sum: 1\r\n\r\n", false, true, "ab"},
      {"last chunk without its empty line", "2\r\nab\r\n0\r\n", false, false, "ab"},
      {"chunk extension", "5;name=value\r\nhello\r\n0\r\n\r\n", true, false, ""},
      {"size that is not hex", "zz\r\nhello\r\n0\r\n\r\n", true, false, ""},
      {"space before the size", " 5\r\nhello\r\n0\r\n\r\n", true, false, ""},
      {"empty size line", "\r\n5\r\nhello\r\n", true, false, ""},
      {"data not ended by CRLF", "2\r\nabXX0\r\n\r\n", true, false, "ab"},
      {"size beyond any body", "10000000000000000\r\n", true, false, ""},
  };
  for (const auto& r : rows) {
    // Whole, then byte by byte: the decoder must not depend on how reads split the bytes.
    for (const std::size_t step : {r.wire.size(), std::size_t(1)}) {
      chunked_decoder decoder;
      std::string body;
      bool failed = false;
      try {
        std::size_t at = 0;
        while (at < r.wire.size() && !decoder.finished()) {
          const std::size_t n = std::min(step, r.wire.size() - at);
          std::size_t offered = 0;
          // One call of feed may take less than it is offered, so the rest is offered again. It
          // reports the bytes taken and how many of them are body bytes; those lie at the start of
          // the offered range, which is why the append begins there. For "5\r\nhello" the size
          // line must therefore be taken by an earlier call than "hello". Each call has to take
          // something, or this loop would not end.
          while (offered < n && !decoder.finished()) {
            std::size_t data = 0;
            const std::size_t used = decoder.feed(r.wire.data() + at + offered, n - offered, data);
            body.append(r.wire, at + offered, data);
            offered += used;
          }
          at += n;
        }
      } catch (const boost::system::system_error& e) {
        failed = true;
        EXPECT_EQ(e.code(), detail::invalid_error()) << r.name;
      }
      EXPECT_EQ(failed, r.error) << r.name << " step " << step;
      EXPECT_EQ(decoder.finished(), r.finished) << r.name << " step " << step;
      // A feed that throws adds nothing here, so after a failure the text holds just what earlier
      // calls gave and is not compared.
      if (!r.error) {
        EXPECT_EQ(body, r.body) << r.name << " step " << step;
      }
    }
  }
}

// The flag tells two kinds of zero apart: "Content-Length: 0" is a framed, empty body, while a
// missing or malformed length also gives 0 but unframed. Chunked framing has no length in advance
// and gives -1. "12abc" is refused as a whole, not read as 12, and a list of codings does not
// count as chunked.
TEST(TransportCodec, BodyLengthFromHeaders) {
  struct row {
    header_list headers;
    std::int64_t length;
    bool framed;
  } rows[] = {
      {{{"Content-Length", "40000"}}, 40000, true},
      {{{"content-length", "0"}}, 0, true},
      {{}, 0, false},
      {{{"Content-Length", "12abc"}}, 0, false},
      {{{"Content-Length", "-5"}}, 0, false},
      {{{"Transfer-Encoding", "chunked"}}, -1, true},
      {{{"transfer-encoding", "Chunked"}}, -1, true},
      {{{"Transfer-Encoding", "gzip, chunked"}}, 0, false},
      // Visited in name order: the length comes first and decides.
      {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, 5, true},
  };
  for (const auto& r : rows) {
    http_headers headers(r.headers.begin(), r.headers.end());
    // Starts as the opposite of what the row expects, so a call that leaves the flag alone fails.
    bool framed = !r.framed;
    EXPECT_EQ(body_length_of(headers, &framed), r.length) << (r.headers.empty() ? "none" : r.headers[0].second);
    EXPECT_EQ(framed, r.framed) << (r.headers.empty() ? "none" : r.headers[0].second);
  }
}

// Names that differ only in case are one key, yet each entry keeps its own spelling. Entries under
// one key stay in the order they were added, "1" before "2", and "Accept" comes first by sorting
// although it was added second.
TEST(TransportCodec, HeaderMapOrderIgnoresCase) {
  http_headers headers;
  headers.emplace("content-length", "1");
  headers.emplace("Accept", "a");
  headers.emplace("Content-Length", "2");
  ASSERT_EQ(headers.count("CONTENT-LENGTH"), 2u);
  auto range = headers.equal_range("Content-length");
  EXPECT_EQ(range.first->second, "1");
  EXPECT_EQ(std::next(range.first)->second, "2");
  EXPECT_EQ(headers.begin()->first, "Accept");
}

// A challenge must parse to its last character: a trailing space or comma, an open quote or a
// missing value makes it invalid, and so does a scheme without name=value pairs. Inside quotes,
// commas, escaped quotes and bytes beyond ASCII belong to the value; a name may not hold such
// bytes. When a name repeats, the last value wins. Names keep their case, so "QOP" is stored as a
// parameter but yields no qop options.
TEST(TransportProxyAuth, Challenges) {
  using params = std::map<std::string, std::string>;
  using qops = std::set<std::string>;
  struct row {
    std::string header;
    bool valid;
    std::string scheme;
    params parameters;
    qops qop;
  } rows[] = {
      {"Basic realm=\"quorin emulator\"", true, "Basic", {{"realm", "quorin emulator"}}, {}},
      {"Basic realm=plain", true, "Basic", {{"realm", "plain"}}, {}},
      {"Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\"", true, "Digest",
       {{"realm", "r"}, {"nonce", "n1"}, {"qop", "auth,auth-int"}}, {"auth", "auth-int"}},
      {"Digest realm=\"r\", qop=\"auth,,auth-int\"", false, "Digest", {}, {}},
      {"Digest realm=\"r\", QOP=\"auth\"", true, "Digest", {{"realm", "r"}, {"QOP", "auth"}}, {}},
      {"Basic realm=\"a,b\\\"c\"", true, "Basic", {{"realm", "a,b\"c"}}, {}},
      {"Basic a=\"1\", a=\"2\"", true, "Basic", {{"a", "2"}}, {}},
      {"Basic realm=\"x\",\r\n nonce=\"y\"", true, "Basic", {{"realm", "x"}, {"nonce", "y"}}, {}},
      {"Basic realm=\"\xC3\xA9t\xC3\xA9\"", true, "Basic", {{"realm", "\xC3\xA9t\xC3\xA9"}}, {}},
      {"Basic re\xC3\xA9lm=\"x\"", false, "Basic", {}, {}},
      {"Basic realm=\"x\" ", false, "Basic", {}, {}},
      {"Basic realm=\"x\",", false, "Basic", {}, {}},
      {"Basic realm=\"unterminated", false, "Basic", {}, {}},
      {"Basic realm=", false, "Basic", {}, {}},
      {" Basic realm=\"x\"", false, "", {}, {}},
      {"NTLM", false, "NTLM", {}, {}},
      {"Negotiate abc==", false, "Negotiate", {}, {}},
      {"", false, "", {}, {}},
  };
  for (const auto& r : rows) {
    const http_authenticate challenge(r.header);
    EXPECT_EQ(challenge.valid(), r.valid) << r.header;
    // The scheme is compared for invalid rows as well: "NTLM" is still reported, while a leading
    // space leaves it empty.
    EXPECT_EQ(challenge.scheme(), r.scheme) << r.header;
    if (r.valid) {
      EXPECT_EQ(challenge.parameters(), r.parameters) << r.header;
      EXPECT_EQ(challenge.qop_options(), r.qop) << r.header;
    }
  }
}

// The challenge set below asks for Digest, and the answers are Basic all the same. User and
// password are joined with a colon before encoding, and a colon in the user name is not escaped,
// so "a:b" with "c" is sent as the encoding of "a:b:c".
TEST(TransportProxyAuth, AnswerIsAlwaysBasic) {
  struct row {
    const char* user;
    const char* password;
    const char* header;
  } rows[] = {
      {"user", "secret", "Basic dXNlcjpzZWNyZXQ="},
      {"", "", "Basic Og=="},
      {"a:b", "c", "Basic YTpiOmM="},
      {"quorin", "p@ss w0rd", "Basic cXVvcmluOnBAc3MgdzByZA=="},
  };
  http_authorization authorization;
  authorization.set_challenge(boost::make_shared<http_authenticate>("Digest realm=\"r\", nonce=\"n\""));
  for (const auto& r : rows)
    EXPECT_EQ(authorization.make_header(r.user, r.password, "CONNECT", "h:443", ""), r.header) << r.user;
}

}  // namespace
}  // namespace sarvel::core::http
