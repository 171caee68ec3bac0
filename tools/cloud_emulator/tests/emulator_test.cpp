/*
 * Checks the emulator itself over real sockets: its plain, HTTPS and proxy listeners, how it
 * frames answers, what it records about requests, and the faults a test can script into it. The
 * usual path is to start an emulator, script a style, redirect or fault, send requests through
 * test_client, and compare the answer and the emulator's own record with what was expected. Where
 * a parser would hide the detail in question, bytes are sent and read raw. Scripted state lives in
 * the emulator until it is used up, replaced or cleared, so the order of scripting and requesting
 * matters.
 */
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"
#include "tools/test_support/wait_until.hpp"

#include "core/util/build_values.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <sstream>
#include <thread>
#include <chrono>

namespace sarvel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Makes n letters that are the same on each run. The i / 13 term shifts the pattern as it goes, so
// it repeats after 169 bytes and not after 26, and a piece put in the wrong place is likely to
// show.
std::string sample(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

// Without keep-alive the server closes after its answer, which is what lets read_to_end return;
// tests that read a normal answer to its end pass false.
std::string raw_get(const std::string& path, bool keep_alive = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (keep_alive ? "" : "Connection: close\r\n") +
         "Content-Length: 0\r\n\r\n";
}

// The build's default pins must be those of the fixtures, or every HTTPS
// test of the product client fails against the emulator.
TEST(EmulatorFixtures, BuildPinsMatchTheTestCertificates) {
  namespace bv = sarvel::util::build_values;
  const std::string ca = fixtures::spki_sha256_hex(fixtures::ca_cert_pem());
  // A SHA-256 hash is 64 hex digits. The length is asserted first because an unreadable
  // certificate gives an empty string, as the last check of this test shows, and comparing pins
  // with that would prove nothing.
  ASSERT_EQ(ca.size(), 64u);
  EXPECT_THAT(bv::certificate_pins(), ::testing::Contains(ca));
  EXPECT_EQ(bv::leaf_pin(), fixtures::spki_sha256_hex(fixtures::leaf_cert_pem()));
  EXPECT_EQ(bv::organization_token(), "quorin");
  // The unpinned authority must really be unpinned.
  EXPECT_THAT(bv::certificate_pins(),
              Not(::testing::Contains(fixtures::spki_sha256_hex(fixtures::other_ca_cert_pem()))));
  EXPECT_NE(bv::leaf_pin(), fixtures::spki_sha256_hex(fixtures::other_leaf_cert_pem()));
  EXPECT_EQ(fixtures::spki_sha256_hex("not a certificate"), "");
}

TEST(EmulatorTls, ChainVerifiesOnlyAgainstItsOwnAuthority) {
  // A chain has to pass on two counts, authority and host name. With the right authority both
  // names and the IP address pass but other.example fails; with the wrong authority even localhost
  // fails. The unpinned option swaps which of the two authorities is the right one.
  struct row {
    bool unpinned;
    const std::string* ca;
    std::string host;
    bool ok;
  } rows[] = {
      {false, &fixtures::ca_cert_pem(), "localhost", true},
      {false, &fixtures::ca_cert_pem(), "webdav.quorin.example", true},
      {false, &fixtures::ca_cert_pem(), "127.0.0.1", true},
      {false, &fixtures::ca_cert_pem(), "other.example", false},
      {false, &fixtures::other_ca_cert_pem(), "localhost", false},
      {true, &fixtures::other_ca_cert_pem(), "localhost", true},
      {true, &fixtures::ca_cert_pem(), "localhost", false},
  };
  for (const auto& r : rows) {
    emulator_options options;
    options.unpinned_certificate = r.unpinned;
    // The certificate is chosen by the options at construction, so each row starts its own
    // emulator.
    cloud_emulator emu(options);
    test_client c(emu.https_port(), *r.ca, r.host);
    EXPECT_EQ(!c.handshake_error, r.ok) << r.host << " unpinned=" << r.unpinned << ": " << c.handshake_error.message();
    if (r.ok) {
      EXPECT_EQ(c.exchange(http::verb::get, "/generate_204").result_int(), 204u);
    }
  }
}

TEST(EmulatorHttp, KeepsTheConnectionForSequentialRequestsAndEchoesHeads) {
  cloud_emulator emu;
  test_client c(emu.https_port(), fixtures::ca_cert_pem());
  ASSERT_FALSE(c.handshake_error) << c.handshake_error.message();

  // The requests below build on this file: GET and HEAD read it, DELETE removes it, and the last
  // GET has to find it gone.
  EXPECT_EQ(c.exchange(http::verb::put, "/files/a.txt", "hello").result_int(), 201u);
  const response got = c.exchange(http::verb::get, "/files/a.txt");
  EXPECT_EQ(got.result_int(), 200u);
  EXPECT_EQ(got.body(), "hello");
  const response echo = c.exchange(http::verb::get, "/echo?x=1",
                                   "", {{"authorization", "OAuth t0ken"}, {"Cookie", "a=b"}});
  EXPECT_EQ(echo.result_int(), 200u);
  // Names keep their case and order as sent.
  EXPECT_THAT(echo.body(), HasSubstr("GET /echo?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: OAuth t0ken\r\nCookie: a=b\r\n"));
  // HEAD announces the five bytes of "hello" without sending them.
  EXPECT_EQ(c.exchange(http::verb::head, "/files/a.txt")[http::field::content_length], "5");
  EXPECT_EQ(c.exchange(http::verb::delete_, "/files/a.txt").result_int(), 204u);
  EXPECT_EQ(c.exchange(http::verb::get, "/files/a.txt").result_int(), 404u);
  // Six exchanges went by without a client error, so the listener did not drop the connection
  // between requests.
  EXPECT_FALSE(c.last_error);

  const auto seen = emu.requests_seen();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].listener, "https");
  EXPECT_EQ(seen[0].body, "hello");
  EXPECT_EQ(seen[2].path, "/echo");
  // Sent as "authorization" and found under another spelling: the lookup ignores case, while the
  // echo keeps the name as it came.
  EXPECT_EQ(seen[2].header("Authorization"), "OAuth t0ken");
  // This is the GET sent before the echo; the Cookie belongs to the third request alone.
  EXPECT_FALSE(seen[1].has_header("Cookie"));
  EXPECT_EQ(emu.file("/files/a.txt"), nullptr);
}

// A request leaves the flight counts once its answer can have been read
// whole: a client that alternates two connections, each request sent only
// after the last answer was read, never has two under way.
TEST(EmulatorHttp, AnAnswerReadWholeEndsItsFlight) {
  cloud_emulator emu;
  test_client a(emu.http_port());
  test_client b(emu.http_port());
  const std::string big = sample(300 * 1024);
  ASSERT_EQ(a.exchange(http::verb::put, "/files/big.bin", big).result_int(), 201u);
  emu.clear_requests();
  // Odd turns use a and even turns b. Every fiftieth turn is even, so the eight large answers go
  // to b, and the next request starts on a right after one has been read. If the emulator still
  // counted the large answer then, the maximum would reach 2.
  for (int i = 0; i < 400; ++i) {
    test_client& c = i % 2 ? a : b;
    if (i % 50 == 0) {
      const response got = c.exchange(http::verb::get, "/files/big.bin");
      ASSERT_EQ(got.body().size(), big.size());
      // The comparison sits inside EXPECT_TRUE so that a failure does not print two texts of 300
      // KiB.
      EXPECT_TRUE(got.body() == big) << "a large answer arrives whole when its last piece is written apart";
    } else {
      ASSERT_EQ(c.exchange(http::verb::get, "/files/none.txt").result_int(), 404u);
    }
  }
  EXPECT_EQ(1u, emu.max_in_flight());
}

TEST(EmulatorHttp, DecodesChunkedAndGzipRequestBodies) {
  const std::string body = sample(40000);
  const std::string gz = gzip_compress(body);
  // Frames data as HTTP chunks of at most 16384 bytes with their sizes in upper-case hex: 40000
  // bytes become chunks of 4000, 4000 and 1C40, closed by the zero chunk.
  auto chunk = [](const std::string& data) {
    std::ostringstream out;
    for (std::size_t pos = 0; pos < data.size(); pos += 16384) {
      const std::size_t n = std::min<std::size_t>(16384, data.size() - pos);
      out << std::uppercase << std::hex << n << "\r\n" << data.substr(pos, n) << "\r\n";
    }
    out << "0\r\n\r\n";
    return out.str();
  };
  // The same content travels in four framings. Where both encodings are used, the chunks wrap the
  // gzip stream, so the receiver has to join the chunks before it unpacks.
  struct row {
    const char* name;
    std::string headers;
    std::string wire_body;
    bool chunked, gzip;
  } rows[] = {
      {"length", "Content-Length: " + std::to_string(body.size()) + "\r\n", body, false, false},
      {"chunked", "Transfer-Encoding: chunked\r\n", chunk(body), true, false},
      {"gzip chunked", "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunk(gz), true, true},
      {"gzip length", "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n", gz, false, true},
  };
  cloud_emulator emu;
  test_client c(emu.http_port());
  for (const auto& r : rows) {
    std::string path = std::string("/up/") + r.name;
    // A space would end the target in the request line, so "gzip chunked" is stored under
    // /up/gzip_chunked.
    std::replace(path.begin(), path.end(), ' ', '_');
    // Sent raw because the headers and the framing have to go out exactly as the row gives them.
    c.send_raw("PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + r.headers + "\r\n" + r.wire_body);
    beast::error_code ec;
    EXPECT_EQ(c.receive(ec).result_int(), 201u) << r.name;
    ASSERT_FALSE(ec) << r.name << ": " << ec.message();
    ASSERT_NE(emu.file(path), nullptr) << r.name;
    // The stored file is the plain content for each framing. body_size below counts those 40000
    // bytes too, not the compressed or chunked ones on the wire.
    EXPECT_EQ(*emu.file(path), body) << r.name;
    const auto seen = emu.requests_seen().back();
    EXPECT_EQ(seen.chunked, r.chunked) << r.name;
    EXPECT_EQ(seen.gzip, r.gzip) << r.name;
    EXPECT_EQ(seen.body_size, body.size()) << r.name;
  }
  // A body that claims gzip but is not is refused, not stored as garbage.
  c.send_raw("PUT /up/bad HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc");
  beast::error_code ec;
  // The three bytes match the announced length, so the refusal comes from unpacking and not from a
  // short body.
  EXPECT_EQ(c.receive(ec).result_int(), 400u);
  EXPECT_EQ(emu.file("/up/bad"), nullptr);
}

TEST(EmulatorHttp, FramesAnswersAsStyled) {
  const std::string body = sample(40000);
  // The style's values are, in order: chunked, gzip, lower-case chunk sizes, chunk size, ranges
  // ignored. 16384 is 4000 in hex, which looks the same in either letter case, so the row with
  // 1000 bytes and 3e8 is the one that shows the case.
  struct row {
    const char* name;
    response_style style;
    const char* first_line_of_body;  // raw bytes after the head; null: not checked
  } rows[] = {
      {"length", {}, nullptr},
      {"chunked", {true, false, false, 16384, false}, "4000\r\n"},
      {"lower hex", {true, false, true, 1000, false}, "3e8\r\n"},
      {"gzip", {false, true, false, 16384, false}, nullptr},
      {"gzip chunked", {true, true, false, 16384, false}, nullptr},
  };
  cloud_emulator emu;
  emu.put_file("/f", body);
  for (const auto& r : rows) {
    emu.set_style("/f", r.style);
    test_client c(emu.http_port());
    const response got = c.exchange(http::verb::get, "/f");
    ASSERT_FALSE(c.last_error) << r.name << ": " << c.last_error.message();
    EXPECT_EQ(got.chunked(), r.style.chunked) << r.name;
    // Chunks and a Content-Length exclude each other: a message framed by one must not carry the
    // other.
    EXPECT_EQ(got.has_content_length(), !r.style.chunked) << r.name;
    // The client has taken off the chunking but not the gzip, so that is undone here.
    std::string plain = got.body();
    if (r.style.gzip) {
      EXPECT_EQ(got[http::field::content_encoding], "gzip") << r.name;
      ASSERT_TRUE(gzip_decompress(got.body(), plain)) << r.name;
    }
    EXPECT_EQ(plain, body) << r.name;
    if (r.first_line_of_body) {
      // The parser has removed the chunk sizes from got, so a second connection reads the same
      // answer as plain bytes.
      test_client raw(emu.http_port());
      raw.send_raw(raw_get("/f", false));
      beast::error_code ec;
      const std::string bytes = raw.read_to_end(ec);
      const auto end = bytes.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos) << r.name;
      // end is where the four bytes that close the head begin, so the first chunk size stands at
      // end + 4.
      EXPECT_EQ(bytes.substr(end + 4, std::strlen(r.first_line_of_body)), r.first_line_of_body) << r.name;
      // The zero chunk has to be the very last thing sent, with no trailer fields after it.
      EXPECT_EQ(bytes.substr(bytes.size() - 5), "0\r\n\r\n") << r.name;
    }
  }
}

TEST(EmulatorHttp, AnswersRanges) {
  // Expected answers for a file of ten bytes. An open end runs to the last byte, -3 means the last
  // three bytes, and an end past the file is cut to 9. A start at 10 is already outside, and 5-2
  // runs backwards; both give 416 with the file's length after the star. An unknown unit is no
  // error: the header is passed over and the whole file sent.
  struct row {
    std::string range;
    bool ignore;
    unsigned status;
    std::string body;
    std::string content_range;
  } rows[] = {
      {"bytes=2-5", false, 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", false, 206, "789", "bytes 7-9/10"},
      {"bytes=0-", false, 206, "0123456789", "bytes 0-9/10"},
      {"bytes=-3", false, 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", false, 206, "89", "bytes 8-9/10"},
      {"bytes=10-", false, 416, "", "bytes */10"},
      {"bytes=5-2", false, 416, "", "bytes */10"},
      {"lines=1-2", false, 200, "0123456789", ""},
      {"bytes=2-5", true, 200, "0123456789", ""},
  };
  cloud_emulator emu;
  emu.put_file("/r", "0123456789");
  test_client c(emu.http_port());
  for (const auto& r : rows) {
    // The fifth value makes the emulator act like a server that does not know ranges. It is set on
    // each pass, so the choice of one row does not stay for the next.
    emu.set_style("/r", response_style{false, false, false, 16384, r.ignore});
    const response got = c.exchange(http::verb::get, "/r", "", {{"Range", r.range}});
    EXPECT_EQ(got.result_int(), r.status) << r.range;
    EXPECT_EQ(got.body(), r.body) << r.range;
    EXPECT_EQ(std::string(got[http::field::content_range]), r.content_range) << r.range;
  }
}

TEST(EmulatorHttp, RedirectsAnd401AndProbes) {
  cloud_emulator emu;
  // Points to the plain listener, so following it from the HTTPS connection below would mean a
  // change of scheme.
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(emu.http_port()) + "/echo";
  struct row {
    std::string path;
    unsigned status;
    std::string location;
  } rows[] = {
      {"/r301", 301, emu.https_origin() + "/a"},
      {"/r302", 302, elsewhere},
      {"/r303", 303, "https://webdav.quorin.example:1234/b?c=d"},
      {"/r307", 307, elsewhere},
  };
  for (const auto& r : rows) emu.script_redirect(r.path, r.status, r.location);
  test_client c(emu.https_port(), fixtures::ca_cert_pem());
  for (const auto& r : rows) {
    // The query does not keep the scripted path from matching, and the Location comes back as
    // scripted, without q=1 added. The client does not follow it, so the places named need not
    // exist.
    const response got = c.exchange(http::verb::put, r.path + "?q=1", "data");
    EXPECT_EQ(got.result_int(), r.status) << r.path;
    EXPECT_EQ(std::string(got[http::field::location]), r.location) << r.path;
  }
  EXPECT_EQ(c.exchange(http::verb::get, "/status/401").result_int(), 401u);
  // The status has to be a whole number; 5x is refused and not read as 5.
  EXPECT_EQ(c.exchange(http::verb::get, "/status/5x").result_int(), 400u);
  test_client plain(emu.http_port());
  for (const char* probe : {"/netcheck/generate_204", "/generate_204"}) {
    const response got = plain.exchange(http::verb::get, probe);
    EXPECT_EQ(got.result_int(), 204u) << probe;
    // A 204 has no body, and HTTP does not allow it a Content-Length.
    EXPECT_FALSE(got.has_content_length()) << probe;
  }
  EXPECT_FALSE(plain.last_error);
}

TEST(EmulatorHttp, PinServiceServesBase64Pins) {
  cloud_emulator emu;
  // Fetches the pins over a new connection and turns them from base64 back into hex, the form in
  // which the fixtures give their hashes.
  auto served = [&emu] {
    test_client c(emu.https_port(), fixtures::ca_cert_pem());
    const response got = c.exchange(http::verb::get, "/api/v1/desktop_pins?app_id=disk&app_platform=win&app_version=1&os_version=x");
    EXPECT_EQ(got.result_int(), 200u);
    boost::property_tree::ptree tree;
    std::istringstream in(got.body());
    boost::property_tree::read_json(in, tree);
    EXPECT_EQ(tree.get_child("blacklist").size(), 0u);
    std::vector<std::string> hex;
    for (const auto& item : tree.get_child("pins-sha256")) {
      const std::string b64 = item.second.data();
      // 32 bytes take 44 base64 characters, the last of them a padding sign.
      EXPECT_EQ(b64.size(), 44u);
      // EVP_DecodeBlock writes three bytes for each four characters and does not take off the
      // padding, so 44 characters give 33 bytes. The last one is no part of the hash, which is why
      // the loop below stops at 32.
      unsigned char raw[48];
      const int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
      EXPECT_EQ(n, 33);  // 32 bytes and one padding byte
      std::string h;
      // Room for two digits and the null that snprintf adds.
      char buf[3];
      for (int i = 0; i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", raw[i]);
        h += buf;
      }
      hex.push_back(h);
    }
    return hex;
  };
  // Until a list is set, the service gives the pinned authority alone.
  EXPECT_EQ(served(), std::vector<std::string>{fixtures::spki_sha256_hex(fixtures::ca_cert_pem())});
  const std::vector<std::string> two = {fixtures::spki_sha256_hex(fixtures::other_ca_cert_pem()),
                                        fixtures::spki_sha256_hex(fixtures::leaf_cert_pem())};
  // The list given here takes the place of the default, and comparing vectors checks the order as
  // well.
  emu.set_served_pins(two);
  EXPECT_EQ(served(), two);
}

TEST(EmulatorProxy, ConnectChallengesThenTunnelsToOwnListenersOnly) {
  cloud_emulator emu;
  // The password holds a colon itself, so the decoded credentials have to be split at the first
  // one.
  emu.require_proxy_auth("user", "pa:ss");
  const std::string target = "127.0.0.1:" + std::to_string(emu.https_port());
  const std::string good = "Proxy-Authorization: Basic dXNlcjpwYTpzcw==\r\n";  // user:pa:ss
  // Missing or wrong credentials give 407 even for a good target. With good credentials, a port
  // that is not the emulator's, a foreign host with a port other than 443 and a target without a
  // port are refused with 403.
  struct row {
    std::string target;
    std::string auth;
    unsigned status;
  } rows[] = {
      {target, "", 407},
      {target, "Proxy-Authorization: Basic dXNlcjp3cm9uZw==\r\n", 407},
      {"127.0.0.1:1", good, 403},
      {"example.com:8443", good, 403},
      {"nonsense", good, 403},
  };
  for (const auto& r : rows) {
    test_client c(emu.proxy_port());
    c.send_raw("CONNECT " + r.target + " HTTP/1.1\r\n" + r.auth + "Host: " + r.target + "\r\n\r\n");
    beast::error_code ec;
    const response got = c.receive(ec);
    EXPECT_EQ(got.result_int(), r.status) << r.target << " " << r.auth;
    if (r.status == 407) {
      // A 407 has to name the scheme, or the client would not know how to answer the challenge.
      EXPECT_THAT(std::string(got[http::field::proxy_authenticate]), HasSubstr("Basic realm=")) << r.target;
    }
  }
  // Port 443 of any host maps to the emulator's own HTTPS listener.
  for (const std::string& t : {target, std::string("cloud-api.quorin.example:443")}) {
    test_client c(emu.proxy_port());
    c.send_raw("CONNECT " + t + " HTTP/1.1\r\n" + good + "Host: " + t + "\r\n\r\n");
    beast::error_code ec;
    // Read by count, because this head announces no length: a parser would take what follows as
    // its body and wait for the close, while TLS has to start on the very next byte.
    const std::string head = c.read_exactly(std::strlen("HTTP/1.1 200 Connection established\r\n\r\n"), ec);
    ASSERT_EQ(head, "HTTP/1.1 200 Connection established\r\n\r\n") << t;
    // TLS runs through the tunnel to the HTTPS listener, so the emulator's certificate is checked
    // for localhost whatever host the CONNECT named.
    c.start_tls(fixtures::ca_cert_pem(), "localhost");
    ASSERT_FALSE(c.handshake_error) << c.handshake_error.message();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(c.exchange(http::verb::get, "/generate_204").result_int(), 204u) << t;
  }
  const auto seen = emu.requests_seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().listener, "https");
  // Five refused CONNECTs and two that succeeded: refused ones are recorded as well. The requests
  // inside a tunnel are recorded under the HTTPS listener, as the line above shows.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const request_record& r) { return r.method == "CONNECT"; }), 7);
}

TEST(EmulatorProxy, PlainRequestsNeedAnAbsoluteTargetToOwnListeners) {
  cloud_emulator emu;
  emu.put_file("/f", "forwarded");
  const std::string own = "http://127.0.0.1:" + std::to_string(emu.http_port());
  struct row {
    std::string target;
    unsigned status;
  } rows[] = {
      {"/f", 400},  // origin form: a forward proxy refuses it
      {own + "/f", 200},
      {"http://127.0.0.1:1/f", 403},
      {"http://cloud.quorin.example/f", 200},  // port 80 maps to the plain listener
  };
  for (const auto& r : rows) {
    test_client c(emu.proxy_port());
    c.send_raw("GET " + r.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    beast::error_code ec;
    const response got = c.receive(ec);
    ASSERT_FALSE(ec) << r.target << ": " << ec.message();
    EXPECT_EQ(got.result_int(), r.status) << r.target;
    if (r.status == 200) EXPECT_EQ(got.body(), "forwarded") << r.target;
    const auto seen = emu.requests_seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().listener, "proxy");
    // The record keeps the target as it was sent, while path is cut down to /f even for an
    // absolute target. Refused requests are recorded in the same way.
    EXPECT_EQ(seen.back().target, r.target);
    EXPECT_EQ(seen.back().path, "/f");
  }
}

TEST(EmulatorFaults, EachFaultBreaksTheAnswerAsScripted) {
  // The expected value is the error Beast reports when it reads the broken answer. partial_message
  // means that the connection ended before the message was complete; the other errors come from
  // the parser refusing bytes it did receive.
  struct row {
    const char* name;
    fault f;
    beast::error_code expected;  // from a Beast read of the answer; empty: see raw_check
    std::size_t raw_size;        // exact bytes before the close; 0: not checked
  } rows[] = {
      {"close after 10", {fault::close_after, 10}, http::error::partial_message, 10},
      {"truncated head", {fault::truncated_head}, http::error::partial_message, 0},
      {"bad status line", {fault::bad_status_line}, http::error::bad_status, 0},
      {"oversized header", {fault::oversized_header}, http::error::header_limit, 0},
      {"bad chunk size", {fault::bad_chunk_size}, http::error::bad_chunk, 0},
      {"short body", {fault::short_body}, http::error::partial_message, 0},
  };
  cloud_emulator emu;
  emu.put_file("/f", sample(1000));
  for (const auto& r : rows) {
    // Both ways of scripting are tried in turn: first for the next request, then for the next one
    // to /f.
    emu.script_next_fault(r.f);
    {
      test_client c(emu.http_port());
      c.exchange(http::verb::get, "/f");
      EXPECT_EQ(c.last_error, r.expected) << r.name << ": " << c.last_error.message();
    }
    emu.script_fault("/f", r.f);
    {
      test_client raw(emu.http_port());
      // The request allows keep-alive, so it is the fault that ends the connection and not the
      // client's wish.
      raw.send_raw(raw_get("/f"));
      beast::error_code ec;
      const std::string bytes = raw.read_to_end(ec);
      // Every fault but a plain status ends the connection.
      EXPECT_EQ(ec, asio::error::eof) << r.name << ": " << ec.message();
      if (r.raw_size) {
        EXPECT_EQ(bytes.size(), r.raw_size) << r.name;
      }
      // The head has to stop before its blank line, or this would be no more than a short body.
      if (r.f.kind == fault::truncated_head) {
        EXPECT_EQ(bytes.find("\r\n\r\n"), std::string::npos) << r.name;
      }
    }
    // Used up: the next request is answered normally.
    test_client c(emu.http_port());
    EXPECT_EQ(c.exchange(http::verb::get, "/f").body(), sample(1000)) << r.name;
  }
}

TEST(EmulatorFaults, StatusFaultsLastAsScriptedAndSkipTheEndpoint) {
  cloud_emulator emu;
  fault f{fault::status};
  f.status_code = 507;
  // Two answers, then the fault is used up. The second PUT carries another query and still counts
  // as the same path; the third reaches the endpoint and stores the file.
  f.times = 2;
  emu.script_fault("/up", f);
  test_client c(emu.http_port());
  EXPECT_EQ(c.exchange(http::verb::put, "/up", "x").result_int(), 507u);
  EXPECT_EQ(c.exchange(http::verb::put, "/up?other=query", "x").result_int(), 507u);
  // The fault answered in place of the endpoint, so neither PUT stored anything.
  EXPECT_EQ(emu.file("/up"), nullptr);
  EXPECT_EQ(c.exchange(http::verb::put, "/up", "x").result_int(), 201u);

  f.status_code = 503;
  // Zero stands for no limit: the fault goes on until clear_faults removes it.
  f.times = 0;
  emu.script_fault("/up", f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.exchange(http::verb::get, "/up").result_int(), 503u);
  emu.clear_faults();
  // The file from the successful PUT is still there, as the fault kept requests from the endpoint
  // without touching its data.
  EXPECT_EQ(c.exchange(http::verb::get, "/up").result_int(), 200u);
  // Status faults are well-formed answers, so the client meets no error through the whole test.
  EXPECT_FALSE(c.last_error);
}

// A fault aimed at a file GET leaves the GETs of the same path with a query
// alone, and the emulator names each fault no request has matched yet.
TEST(EmulatorFaults, QueryBoundFaultsMatchOnlyTheirQueryAndUnfiredOnesAreNamed) {
  cloud_emulator emu;
  emu.put_file("/disk/f.txt", "file");
  emu.put_file("/g", "other");
  // Tied to no single path: it waits for the first GET below /disk/ that carries no query.
  fault file_get{fault::status};
  file_get.method = "GET";
  file_get.path_prefix = "/disk/";
  file_get.status_code = 503;
  file_get.query = "";
  emu.script_next_fault(file_get);
  // Tied to /g and lasting, so it goes on firing after it has left the list of unfired faults.
  fault at_path{fault::status};
  at_path.status_code = 502;
  at_path.times = 0;
  at_path.query = "";
  emu.script_fault("/g", at_path);
  ASSERT_EQ(emu.unfired_faults().size(), 2u);

  test_client c(emu.http_port());
  // The digest request has the right method and prefix, so its query is all that keeps the fault
  // from matching.
  EXPECT_NE(c.exchange(http::verb::get, "/disk/f.txt?digest").result_int(), 503u) << "a GET with a query";
  EXPECT_NE(c.exchange(http::verb::get, "/g?x=1").result_int(), 502u);
  const auto waiting = emu.unfired_faults();
  ASSERT_EQ(waiting.size(), 2u) << "neither fault fired yet";
  // The fault tied to a path is listed before the one waiting for a next request, although they
  // were scripted the other way round.
  EXPECT_THAT(waiting[0], HasSubstr("at /g"));
  EXPECT_THAT(waiting[1], HasSubstr("below \"/disk/\""));

  EXPECT_EQ(c.exchange(http::verb::get, "/disk/f.txt").result_int(), 503u);
  EXPECT_EQ(c.exchange(http::verb::get, "/g").result_int(), 502u);
  EXPECT_TRUE(emu.unfired_faults().empty()) << "a lasting fault that fired once counts as fired";
  EXPECT_EQ(c.exchange(http::verb::get, "/g").result_int(), 502u);

  emu.script_fault("/g", at_path);
  EXPECT_EQ(emu.unfired_faults().size(), 1u) << "a fault scripted again has to fire again";
  emu.clear_faults();
  EXPECT_TRUE(emu.unfired_faults().empty());
  EXPECT_FALSE(c.last_error);
}

TEST(EmulatorFaults, StallSendsNothingForAWhileThenTheRest) {
  cloud_emulator emu;
  emu.put_file("/f", "payload");
  fault f{fault::stall};
  // Five bytes are just "HTTP/", so the stall falls inside the status line.
  f.bytes = 5;
  f.duration = std::chrono::milliseconds(3000);
  emu.script_next_fault(f);
  {
    test_client c(emu.http_port());
    c.send_raw(raw_get("/f", false));
    beast::error_code ec;
    EXPECT_EQ(c.read_exactly(5, ec), "HTTP/");
    // 300 ms is a tenth of the stall: the client gives up long before the rest is due, so a byte
    // that arrives in this time came too early.
    c.set_read_timeout(300);
    c.read_exactly(1, ec);
    EXPECT_TRUE(ec) << "a byte arrived during the stall";
  }
  // A short stall, this time read to the end, shows that the answer is late but whole.
  f.duration = std::chrono::milliseconds(300);
  emu.script_next_fault(f);
  test_client c(emu.http_port());
  c.send_raw(raw_get("/f", false));
  beast::error_code ec;
  const std::string bytes = c.read_to_end(ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(bytes.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "payload");
}


// A stalled answer sends its rest as soon as a test ends the stall, long
// before the stall's own duration.
TEST(EmulatorFaults, AnEndedAnswerStallSendsTheRestAtOnce) {
  cloud_emulator emu;
  emu.put_file("/f", "payload");
  fault f{fault::stall};
  f.bytes = 5;
  // A minute is far beyond the ten seconds allowed below, so the rest cannot arrive in time by the
  // stall simply running out.
  f.duration = std::chrono::milliseconds(60000);
  emu.script_next_fault(f);
  EXPECT_EQ(emu.answer_stalls_begun(), 0u);
  test_client c(emu.http_port());
  c.send_raw(raw_get("/f", false));
  beast::error_code ec;
  EXPECT_EQ(c.read_exactly(5, ec), "HTTP/");
  // The first bytes may be read before the stall is counted as begun, and an end asked too early
  // has no effect, as the last part of this test shows. So the test waits for the count before it
  // ends the stall.
  ASSERT_TRUE(sarvel::test::wait_until([&] { return emu.answer_stalls_begun() == 1u; }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(5)));
  EXPECT_EQ(emu.answer_stalls_ended(), 0u) << "the rest is still held";
  const auto ended = std::chrono::steady_clock::now();
  emu.end_answer_stalls();
  const std::string rest = c.read_to_end(ec);
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(10));
  ASSERT_GE(rest.size(), 7u);
  EXPECT_EQ(rest.substr(rest.size() - 7), "payload");
  // Counted once the rest is out: a test waits for that instead of a while.
  EXPECT_TRUE(sarvel::test::wait_until([&] { return emu.answer_stalls_ended() == 1u; }, std::chrono::seconds(10),
                                       std::chrono::milliseconds(5)));
  // A stall ended before it began is no end of a later one.
  f.duration = std::chrono::milliseconds(1500);
  emu.script_next_fault(f);
  emu.end_answer_stalls();
  test_client late(emu.http_port());
  late.send_raw(raw_get("/f", false));
  EXPECT_EQ(late.read_exactly(5, ec), "HTTP/");
  // The stall lasts 1500 ms and the wait 300 ms, which leaves a wide margin before the rest would
  // come by itself.
  late.set_read_timeout(300);
  late.read_exactly(1, ec);
  EXPECT_TRUE(ec) << "an end asked before the stall ended it";
}

// A hold fault aimed at one "path" value keeps only that folder's listing
// until it is released; other folders' listings pass.
TEST(EmulatorFaults, HoldForOneQueryPathKeepsOnlyThatListing) {
  cloud_emulator emu;
  // The handler sends back the target as it was received, still percent-encoded, so the body tells
  // which listing was answered.
  emu.route("GET", "/list", [](const request_record& r, const std::string&, answer& a) {
    a.set_body("listed " + r.target);
  });
  fault f;
  f.kind = fault::hold;
  f.method = "GET";
  // Given in decoded form, so the request's disk%3A%2FSlow%20folder has to be decoded before the
  // comparison. The parameter is found by its name: in the held request it stands behind limit.
  f.query_path = "disk:/Slow folder";
  emu.script_fault("/list", f);

  test_client other(emu.http_port());
  // The other folder is asked for first and gets through without using up the fault.
  EXPECT_EQ(other.exchange(http::verb::get, "/list?path=disk%3A%2FFast&limit=20").body(),
            "listed /list?path=disk%3A%2FFast&limit=20");
  EXPECT_EQ(emu.held_answers(), 0u);

  test_client held(emu.http_port());
  // Sent but not yet read: a read would wait for the release, which this same thread has still to
  // ask for.
  held.send_raw(raw_get("/list?limit=20&path=disk%3A%2FSlow%20folder", false));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The emulator takes the request in its own time, so the test polls, for 30 seconds at most.
  while (emu.held_answers() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(emu.held_answers(), 1u);
  // The fault counts as fired once it holds an answer, before that answer is released.
  EXPECT_TRUE(emu.unfired_faults().empty());
  emu.release_held_answers();
  beast::error_code ec;
  const std::string bytes = held.read_to_end(ec);
  EXPECT_NE(bytes.find("listed /list?limit=20&path=disk%3A%2FSlow%20folder"), std::string::npos) << bytes;
}

}  // namespace
}  // namespace sarvel::test
