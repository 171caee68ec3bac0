// The transport below the client against real sockets on 127.0.0.1: the
// emulator over HTTP, HTTPS and its CONNECT proxy, and a scripted raw peer
// for answers the emulator cannot give.
#include "core/util/errors.hpp"
#include "core/http/http_connect_proxy.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/http/tests/raw_server.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"
#include "tools/test_support/wine.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <openssl/pem.h>
#include <openssl/ssl.h>

// Every thread that starts in this process, counted as it attaches: a
// connection that starts one for its lookup shows here.
std::atomic<int> thread_starts{0};
// The Windows loader calls this in the new thread before the thread's own function runs. It holds
// a lock of its own meanwhile, so the body does no more than raise an atomic counter.
void NTAPI count_thread_start(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) ++thread_starts;
}
// The linker sorts sections with this prefix by the letters after the dollar sign and places them
// in the table of thread callbacks that the loader walks. Nothing in the program refers to the
// variable, so without the "used" attribute it could be dropped and no thread would be counted.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK sarvel_count_thread_start =
    count_thread_start;

namespace sarvel::core::http {
namespace {

using sarvel::core::detail::stream_request;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Error codes compare equal only when both value and category match, so these name the system
// category along with the Windows value.
const error_code not_connected(WSAENOTCONN, boost::system::system_category());
const error_code aborted(ERROR_OPERATION_ABORTED, boost::system::system_category());

// The bytes depend on the index alone: byte 0 is 0 and byte 1 is 2654435761 / 8192 = 324027, cut
// to its low eight bits, 187. A lost or shifted piece therefore shows, and a shorter sample is the
// beginning of a longer one.
std::string sample(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 2654435761u >> 13);
  return s;
}

// The certificate check a caller installs: the emulator's test authority only.
prepare_tls_function trust(const std::string& ca_pem, std::shared_ptr<std::atomic<int>> calls = {}) {
  // Both values are captured by copy because the function runs later, on an I/O thread, once a
  // connection needs its TLS stream prepared. The counter is optional; a null pointer means nobody
  // counts.
  return [ca_pem, calls](tls_stream* stream) {
    if (calls) ++*calls;
    sarvel::test::fixtures::trust_authority(SSL_get_SSL_CTX(stream->native_handle()), ca_pem);
    // Without this mode the client's handshake would go through whatever chain the server
    // presents, and the authority set above would decide nothing.
    stream->set_verify_mode(asio::ssl::verify_peer);
  };
}

// One completion, waited for with a limit so that a hang fails the test.
template <class... A>
class pending {
public:
  // The callback shares ownership of the promise, so a completion that arrives after this object
  // is gone still has somewhere to go. A promise takes one value: a second completion throws
  // instead of passing unnoticed.
  auto callback() {
    auto p = promise_;
    return [p](A... a) { p->set_value(std::make_tuple(a...)); };
  }
  // False when nothing came within the limit.
  bool wait(std::tuple<A...>& out, std::chrono::milliseconds limit) {
    if (future_.wait_for(limit) != std::future_status::ready) return false;
    // get() empties the future, so a wait that returned true must not be repeated. After a false
    // one, waiting again is fine, and run() does so once it has cancelled a hung request.
    out = future_.get();
    return true;
  }

private:
  // Declared before the future, whose initializer takes it from this promise.
  std::shared_ptr<std::promise<std::tuple<A...>>> promise_ = std::make_shared<std::promise<std::tuple<A...>>>();
  std::future<std::tuple<A...>> future_ = promise_->get_future();
};

// What run() saw at each stage. A stage that was not reached keeps its defaults, an empty error
// and status 0, so a later stage means something only when the earlier ones succeeded.
struct outcome {
  error_code request, write, head, body;
  // The write's completion ran inside the call that started it.
  bool write_completed_inline = false;
  long status = 0;
  http_headers headers;
  std::string body_text;
  bool hung = false;
  std::chrono::milliseconds elapsed{0};
};

struct exchange_options {
  std::string method = "GET";
  http_headers headers;
  std::shared_ptr<std::istream> body;  // null: no request body
  http_connection connection;
  prepare_tls_function tls;
  bool read_body = true;
  // A caller's time-out: the request is cancelled when it passes, as the
  // core's tasks do with theirs.
  std::chrono::milliseconds deadline{0};
  // The body goes through start_write_body, called on an I/O thread.
  bool write_at_once = false;
};

// Runs an emulator and an io_context with two threads, so a completion may arrive on one thread
// while the call that started it is still running on the other. The test's own thread only starts
// stages and waits for them.
class transport_test : public ::testing::Test {
protected:
  // The work guard keeps run() from returning while nothing is pending; without it both threads
  // could end before the first request.
  transport_test() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The threads are joined before any member is destroyed, so no handler can run against a
  // half-destroyed fixture. Handlers still queued after stop() are destroyed with the context
  // without being called.
  ~transport_test() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // The exchange went through whole and the emulator keeps the bytes sent.
  void expect_stored(const outcome& o, const std::string& path, const std::string& content) {
    // A failed ASSERT leaves this function only; the calling test goes on with its next statement.
    ASSERT_FALSE(o.request || o.write || o.head || o.body)
        << o.request.message() << o.write.message() << o.head.message() << o.body.message();
    EXPECT_EQ(o.status, 201);
    const auto stored = emulator.file(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), content.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary content; the
    // size check above gives the useful number.
    EXPECT_TRUE(*stored == content);
  }

  // A PUT body as a caller frames it: by its length, or gzip in chunks; its source lives as long as the test.
  std::shared_ptr<std::istream> framed_body(exchange_options& options, const std::string& content, bool chunked_gzip) {
    auto chain = std::make_shared<boost::iostreams::filtering_istream>();
    if (chunked_gzip) {
      options.headers.emplace("Transfer-Encoding", "chunked");
      options.headers.emplace("Content-Encoding", "gzip");
      // The filter pushed first is the one nearest to the reader. Bytes go from the source through
      // gzip and then into chunks, so the chunk sizes count compressed bytes. The compressed
      // length is not known when the head is sent, which is why this form has no Content-Length.
      chain->push(http_chunked_filter(16384));
      chain->push(boost::iostreams::gzip_compressor());
    } else {
      options.headers.emplace("Content-Length", std::to_string(content.size()));
    }
    auto source = std::make_shared<std::istringstream>(content);
    kept_.push_back(source);
    chain->push(*source);
    return chain;
  }

  boost::shared_ptr<http_request> new_request() { return boost::make_shared<http_request>(io_); }

  // Takes one request through its stages in order, waiting for each: send the head, write the body
  // if there is one, read the response head, read the response body. The first error or hang ends
  // it. The http_request belongs to the caller and keeps its connection between calls, while the
  // stream_request around it is new for each call; tests of reuse pass the same http_request
  // twice.
  outcome run(const boost::shared_ptr<http_request>& r, const std::string& url, exchange_options o = {}) {
    outcome out;
    auto s = std::make_shared<stream_request>(io_, r);
    auto headers = std::make_shared<http_headers>();
    auto body = std::make_shared<std::ostringstream>();
    // A stage that hung may still complete into these later.
    kept_.push_back(headers);
    kept_.push_back(body);
    kept_.push_back(o.body);
    asio::steady_timer timer(io_);
    if (o.deadline.count() > 0) {
      timer.expires_after(o.deadline);
      timer.async_wait([s](const error_code& ec) {
        // An error here means the timer was cancelled because the exchange ended in time, and then
        // the request must be left alone.
        if (!ec) s->cancel();
      });
    }
    const auto started = std::chrono::steady_clock::now();
    // Waits for one stage; after a hang the request is closed so that
    // nothing completes into this frame later.
    auto wait = [&](auto& p, auto& result) {
      // Returns true when the stage completed, even with an error; the caller then looks at the
      // result. 20 seconds is far above the deadlines used in this file, so reaching it counts as
      // a hang. After the cancel, another 5 seconds are given for the late completion to arrive.
      if (p.wait(result, 20s)) return true;
      out.hung = true;
      ADD_FAILURE() << url << " hung";
      s->cancel();
      p.wait(result, 5s);
      return false;
    };
    // A lambda called on the spot: its returns skip the remaining stages, but the elapsed time and
    // the timer's cancel below are still reached on every path.
    [&] {
      pending<error_code> sent;
      std::tuple<error_code> e;
      s->async_request(o.method, url, o.headers, sent.callback(), o.connection, o.tls);
      // Stores the stage's error and tests it in one expression; an empty error code counts as
      // false, so the run goes on only after success.
      if (!wait(sent, e) || (out.request = std::get<0>(e))) return;
      if (o.body) {
        pending<error_code> written;
        if (o.write_at_once) {
          struct call_state {
            std::atomic<bool> inside{false}, inline_seen{false};
            std::thread::id caller;
          };
          // Held by the completion, by the posted call and by the fixture, since after a hang it
          // may be used when this function has long returned.
          auto state = std::make_shared<call_state>();
          kept_.push_back(state);
          auto done = written.callback();
          asio::post(io_, [s, body = o.body, state, done] {
            // Written before "inside" becomes true. The completion reads the id only after it has
            // seen that flag, so the plain thread id is not read while it is being written.
            state->caller = std::this_thread::get_id();
            state->inside = true;
            s->start_write_body(*body, [state, done](const error_code& ec) {
              // Inline means on the calling thread and before the call returned. A completion on
              // the other I/O thread during the call is allowed and does not count. The flag is
              // set before done() wakes the test, which reads it right after its wait.
              if (state->inside && std::this_thread::get_id() == state->caller) state->inline_seen = true;
              done(ec);
            });
            state->inside = false;
          });
          const bool came = wait(written, e);
          out.write_completed_inline = state->inline_seen;
          if (!came || (out.write = std::get<0>(e))) return;
        } else {
          s->async_write_body(*o.body, written.callback());
          if (!wait(written, e) || (out.write = std::get<0>(e))) return;
        }
      }
      pending<error_code, long> head;
      std::tuple<error_code, long> h;
      s->async_read_response(*headers, head.callback());
      if (!wait(head, h)) return;
      out.head = std::get<0>(h);
      out.status = std::get<1>(h);
      out.headers = *headers;
      // With read_body off, the response body stays unread on the connection, which is how a test
      // leaves an exchange unfinished.
      if (out.head || !o.read_body) return;
      pending<error_code> read;
      s->async_read_body(*body, read.callback());
      if (!wait(read, e)) return;
      out.body = std::get<0>(e);
      out.body_text = body->str();
    }();
    out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Wakes the timer's handler with an error, so a deadline that has not passed yet cannot cancel
    // a request that has already ended.
    timer.cancel();
    return out;
  }

  // The connection number of the newest request the emulator saw.
  std::uint64_t last_connection() const {
    // Gives 0 when the emulator has seen no request at all.
    const auto seen = emulator.requests_seen();
    return seen.empty() ? 0 : seen.back().connection;
  }

  std::string url(bool tls, const std::string& path) const {
    return (tls ? emulator.https_origin() : emulator.http_origin()) + path;
  }
  prepare_tls_function test_ca() const { return trust(test::fixtures::ca_cert_pem()); }

  // Declared first and therefore destroyed last: the io_context and the connections it still holds
  // go while their server is up.
  test::cloud_emulator emulator;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<void>> kept_;
};

// A closed connection shows as end of stream; over TLS, whose peer sends no
// close_notify, as a truncated stream.
error_code end_of_stream(bool tls) {
  return tls ? error_code(asio::ssl::error::stream_truncated) : error_code(asio::error::eof);
}

// Two requests go through one http_request, and the emulator's connection numbers tell whether the
// second used the same socket. The HEAD row carries a length without a body, so waiting for 40000
// bytes there would hang. An unread body rules out reuse, since its bytes would be taken for the
// next response head.
TEST_F(transport_test, KeptConnectionIsReusedOnlyAfterACleanEnd) {
  const std::string file = sample(40000);
  emulator.put_file("/files/a", file);
  emulator.put_file("/files/chunked", file);
  test::response_style chunked;
  chunked.chunked = true;
  emulator.set_style("/files/chunked", chunked);

  struct row {
    const char* name;
    const char* method;
    const char* path;
    bool read_body;
    bool reused;
  } rows[] = {
      {"length-framed body read to its end", "GET", "/files/a", true, true},
      {"chunked body read to its end", "GET", "/files/chunked", true, true},
      {"answer without body", "GET", "/status/204", true, true},
      {"error status with its body read", "GET", "/missing", true, true},
      {"HEAD answer with a length and no body", "HEAD", "/files/a", true, true},
      {"body left unread", "GET", "/files/a", false, false},
  };
  for (const bool tls : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (tls ? " over https" : " over http"));
      auto request = new_request();
      exchange_options first;
      first.method = r.method;
      first.read_body = r.read_body;
      first.tls = test_ca();
      const outcome a = run(request, url(tls, r.path), first);
      ASSERT_FALSE(a.request || a.head || a.body) << a.request.message() << a.head.message() << a.body.message();
      const std::uint64_t first_connection = last_connection();

      exchange_options second;
      second.tls = test_ca();
      const outcome b = run(request, url(tls, "/files/a"), second);
      ASSERT_FALSE(b.request || b.head || b.body) << b.request.message() << b.head.message() << b.body.message();
      EXPECT_EQ(b.status, 200);
      EXPECT_EQ(b.body_text.size(), file.size());
      EXPECT_TRUE(b.body_text == file);
      // Compares the fact of reuse with the row's expectation, so a connection kept by mistake
      // fails just as one dropped by mistake does.
      EXPECT_EQ(last_connection() == first_connection, r.reused);
    }
  }
}

TEST_F(transport_test, OtherOriginOtherKindAndCloseOpenANewConnection) {
  emulator.put_file("/a", "x");
  auto request = new_request();
  const std::string localhost = "http://localhost:" + std::to_string(emulator.http_port()) + "/a";

  // A failure at any stage leaves the body empty, so comparing the text checks the whole exchange
  // at once.
  ASSERT_EQ(run(request, url(false, "/a")).body_text, "x");
  const std::uint64_t first = last_connection();
  ASSERT_EQ(run(request, url(false, "/a")).body_text, "x");
  EXPECT_EQ(last_connection(), first);

  // Another host text, even for the same address, needs its own connection.
  const outcome other_host = run(request, localhost);
  ASSERT_FALSE(other_host.request) << other_host.request.message();
  EXPECT_EQ(other_host.body_text, "x");
  const std::uint64_t second = last_connection();
  EXPECT_NE(second, first);

  // The URL is the same as in the request before, so the new connection number can come only from
  // this close.
  request->close();
  ASSERT_EQ(run(request, localhost).body_text, "x");
  const std::uint64_t third = last_connection();
  EXPECT_NE(third, second);

  // A connection kind with other settings is never taken for a kept one.
  exchange_options via_proxy;
  via_proxy.connection = make_http_connection("connect", "127.0.0.1", emulator.proxy_port(), "", "");
  ASSERT_EQ(run(request, localhost, via_proxy).body_text, "x");
  EXPECT_NE(last_connection(), third);
  EXPECT_EQ(emulator.requests_seen().back().listener, "proxy");
}

// First checks what counts as an address by itself, then which requests reach the lookup. A number
// above 255, a name that begins like an address, an empty host and a host with a port are all
// names.
TEST_F(transport_test, AddressesAreTakenAsWrittenAndNamesAreLookedUp) {
  const struct {
    const char* host;
    bool address;
    bool v4;
  } rows[] = {
      {"127.0.0.1", true, true},   {"10.20.30.40", true, true}, {"::1", true, false},
      {"fe80::1:2", true, false},  {"localhost", false, false}, {"127.0.0.1.test", false, false},
      {"256.0.0.1", false, false}, {"", false, false},          {"host:80", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host);
    asio::ip::address found;
    ASSERT_EQ(r.address, literal_host_address(r.host, found));
    if (!r.address) continue;
    EXPECT_EQ(r.v4, found.is_v4());
    EXPECT_EQ(asio::ip::make_address(r.host), found);
  }

  emulator.put_file("/a", "x");
  // An address goes to its own port, with the system's lookup in place, and
  // starts no thread: a lookup's thread was what could hang.
  const int connections = 20;
  const int starts_before = thread_starts.load();
  // A new http_request for each round, so that none can reuse a connection and there are really 20
  // connects.
  for (int i = 0; i < connections; ++i) {
    const outcome direct = run(new_request(), url(false, "/a"));
    ASSERT_FALSE(direct.request || direct.head || direct.body) << direct.request.message();
    EXPECT_EQ(direct.body_text, "x");
  }
  // One lookup thread per connection would give at least 20 starts. The limit of 10 leaves room
  // for threads that other parts of the process, such as the emulator, may start meanwhile.
  EXPECT_LT(thread_starts.load() - starts_before, connections / 2) << "the connections started lookup threads";

  // A name is looked up, once per connection, and reached at what the lookup gave.
  std::atomic<int> lookups{0};
  const std::uint16_t port = emulator.http_port();
  set_host_lookup([&lookups, port](const std::string& host, const std::string& service, error_code& error) {
    using results = asio::ip::tcp::resolver::results_type;
    ++lookups;
    if (host != "emulator.test" || service != std::to_string(port)) {
      error = asio::error::host_not_found;
      return results();
    }
    return results::create(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), host, service);
  });
  const outcome named = run(new_request(), "http://emulator.test:" + std::to_string(port) + "/a");
  const outcome unknown = run(new_request(), "http://unknown.test:" + std::to_string(port) + "/a");
  // The lookup holds the local counter by reference, so it must be taken out before this function
  // ends. That happens ahead of the assertions, because a failing ASSERT returns at once and would
  // leave it installed.
  set_host_lookup({});
  ASSERT_FALSE(named.request || named.head || named.body) << named.request.message();
  EXPECT_EQ(named.body_text, "x");
  EXPECT_EQ(unknown.request, error_code(asio::error::host_not_found));
  EXPECT_EQ(2, lookups.load());
}

// A refused call still reports through its callback. The waits would time out if the error were
// dropped, and the emulator's empty record shows that no request was sent.
TEST_F(transport_test, RefusalsArePostedWithoutNetworkActivity) {
  auto request = new_request();
  {
    // Nothing was requested yet: there is no socket to read from.
    pending<error_code, long> head;
    http_headers headers;
    request->async_read_response(headers, head.callback());
    std::tuple<error_code, long> h;
    ASSERT_TRUE(head.wait(h, 10s));
    EXPECT_EQ(std::get<0>(h), not_connected);
  }
  for (const char* target : {"ftp://127.0.0.1/a", "not a url"}) {
    const outcome o = run(request, target);
    EXPECT_EQ(o.request, detail::invalid_error()) << target;
  }
  EXPECT_TRUE(emulator.requests_seen().empty());

  // A stream request without a request object refuses every stage.
  stream_request empty(io_, {});
  pending<error_code> sent;
  empty.async_request("GET", url(false, "/a"), {}, sent.callback(), http_connection());
  std::tuple<error_code> e;
  ASSERT_TRUE(sent.wait(e, 10s));
  EXPECT_EQ(std::get<0>(e), detail::invalid_error());
}

// A scripted fault is used up by one request: the second request for the same path gets the full
// 100000 bytes. A fault in the head leaves status 0, while one in the body comes after a good head
// and so with 200. Either way the connection is at an unknown place in its stream and must not
// carry the next request.
TEST_F(transport_test, FaultsEndWithTheirErrorAndTheNextRequestGetsANewConnection) {
  emulator.put_file("/f", sample(100000));
  struct row {
    const char* name;
    test::fault::kind_type kind;
    std::size_t bytes;
    enum { head_error, body_error } stage;
    error_code error;  // empty: the end of stream of the scheme
    long status;
  } rows[] = {
      {"truncated head", test::fault::truncated_head, 0, row::head_error, {}, 0},
      {"status line without a code", test::fault::bad_status_line, 0, row::head_error, detail::invalid_error(), 0},
      {"header line beyond the head limit", test::fault::oversized_header, 0, row::head_error, detail::invalid_error(), 0},
      {"chunk size that is not hex", test::fault::bad_chunk_size, 0, row::body_error, detail::invalid_error(), 200},
      {"body shorter than its length", test::fault::short_body, 0, row::body_error, {}, 200},
      {"close in the middle of the body", test::fault::close_after, 30000, row::body_error, {}, 200},
  };
  for (const bool tls : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (tls ? " over https" : " over http"));
      test::fault f;
      f.kind = r.kind;
      f.bytes = r.bytes;
      emulator.script_fault("/f", f);
      auto request = new_request();
      exchange_options options;
      options.tls = test_ca();
      const outcome o = run(request, url(tls, "/f"), options);
      ASSERT_FALSE(o.hung);
      ASSERT_FALSE(o.request) << o.request.message();
      // An empty error in the row stands for the end of the stream, whose code depends on the
      // scheme.
      const error_code expected = r.error ? r.error : end_of_stream(tls);
      if (r.stage == row::head_error) {
        EXPECT_EQ(o.head, expected) << o.head.message();
      } else {
        EXPECT_FALSE(o.head) << o.head.message();
        EXPECT_EQ(o.body, expected) << o.body.message();
      }
      EXPECT_EQ(o.status, r.status);
      const std::uint64_t faulty = last_connection();

      const outcome next = run(request, url(tls, "/f"), options);
      EXPECT_FALSE(next.request || next.head || next.body)
          << next.request.message() << next.head.message() << next.body.message();
      EXPECT_EQ(next.body_text.size(), 100000u);
      EXPECT_NE(last_connection(), faulty);
    }
  }
}

// The failure observer hears a request that could not go out (a refused
// connect, a service that resets every connection during the TLS handshake) before the request's own
// completion, and never an answered or a cancelled request.
TEST_F(transport_test, FailureObserverHearsRequestsThatCouldNotGoOut) {
  emulator.put_file("/f", "answer");
  // A port nothing listens on: taken, then given back.
  std::uint16_t closed_port = 0;
  {
    asio::ip::tcp::acceptor taken(io_, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    closed_port = taken.local_endpoint().port();
  }
  struct row {
    const char* name;
    bool offline;
    bool cancel;
    bool observed;
  } rows[] = {
      {"answered", false, false, false},
      {"refused connect", false, false, true},
      {"connection reset by the service", true, false, true},
      {"cancelled by its owner", false, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    emulator.set_offline(r.offline);
    const std::string target = std::string(r.name) == "refused connect"
                                   ? "http://127.0.0.1:" + std::to_string(closed_port) + "/f"
                                   : url(true, "/f");
    auto s = std::make_shared<stream_request>(io_, new_request());
    // Filled on an I/O thread without a lock. The test reads it only after its wait, and the
    // observer runs before the completion that ends that wait.
    auto told = std::make_shared<std::vector<error_code>>();
    // Both callbacks take their place from one counter. The observer gets 1 and the completion 2,
    // and the comparison below needs the first to be the smaller.
    auto order = std::make_shared<std::atomic<int>>(0);
    auto observed_at = std::make_shared<std::atomic<int>>(0);
    s->set_failure_observer([told, order, observed_at](const error_code& ec) {
      told->push_back(ec);
      *observed_at = ++*order;
    });
    pending<error_code> sent;
    auto done = sent.callback();
    auto completed_at = std::make_shared<std::atomic<int>>(0);
    s->async_request("GET", target, {}, [done, order, completed_at](const error_code& ec) {
      *completed_at = ++*order;
      // The place is stored before this wakes the waiting test, which reads it next.
      done(ec);
    }, http_connection(), test_ca());
    // The cancel races with the request, which may already have gone out. Its result can therefore
    // be an error or a success and is not checked below; only the observer's silence is.
    if (r.cancel) s->cancel();
    std::tuple<error_code> e;
    ASSERT_TRUE(sent.wait(e, 20s));
    const error_code result = std::get<0>(e);
    if (r.observed) {
      ASSERT_TRUE(result);
      ASSERT_EQ(1u, told->size()) << result.message();
      EXPECT_EQ(result, told->front());
      EXPECT_LT(observed_at->load(), completed_at->load()) << "the observer hears it first";
    } else {
      EXPECT_TRUE(told->empty()) << result.message();
      if (!r.cancel) EXPECT_FALSE(result) << result.message();
    }
  }
  emulator.set_offline(false);
}

// The three times are far apart on purpose: the deadline of 400 ms ends the request, the stall
// lasts 8000 ms, and an end within 4000 ms can only come from the deadline.
TEST_F(transport_test, StalledServerEndsAtTheCallersDeadline) {
  emulator.put_file("/slow", sample(50000));
  struct row {
    const char* name;
    std::size_t bytes;  // sent before the stall
    bool in_body;
  } rows[] = {{"stall before the head", 0, false}, {"stall in the middle of the body", 20000, true}};
  for (const bool tls : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (tls ? " over https" : " over http"));
      test::fault f;
      f.kind = test::fault::stall;
      f.bytes = r.bytes;
      f.duration = 8000ms;
      emulator.script_fault("/slow", f);
      auto request = new_request();
      exchange_options options;
      options.tls = test_ca();
      options.deadline = 400ms;
      const outcome o = run(request, url(tls, "/slow"), options);
      ASSERT_FALSE(o.hung);
      // The close cancels the pending read first: operation aborted, as Windows
      // gives at the close itself (Wine alone gave 676 there).
      EXPECT_EQ(r.in_body ? o.body : o.head, aborted) << (r.in_body ? o.body : o.head).message();
      EXPECT_LT(o.elapsed, 4000ms);

      // Zero means no deadline, so run() starts no timer for the request that follows the
      // cancelled one.
      options.deadline = 0ms;
      const outcome next = run(request, url(tls, "/slow"), options);
      EXPECT_FALSE(next.request || next.head || next.body)
          << next.request.message() << next.head.message() << next.body.message();
      EXPECT_EQ(next.body_text.size(), 50000u);
    }
  }
}

TEST_F(transport_test, ChunkedAndGzipAnswersArriveWhole) {
  const std::string file = sample(70000);
  struct row {
    const char* name;
    bool chunked, gzip, lower_hex;
    std::size_t chunk_size;
  } rows[] = {
      {"chunked, upper-case sizes", true, false, false, 16384},
      {"chunked, lower-case sizes, small chunks", true, false, true, 777},
      {"gzip with a length", false, true, false, 16384},
      {"gzip and chunked", true, true, true, 5000},
  };
  for (const bool tls : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (tls ? " over https" : " over http"));
      // The letter and the chunk size give each row its own path, for example "/styled/p16384" and
      // "/styled/g16384", so one row's style does not apply to another.
      const std::string path = std::string("/styled/") + (r.gzip ? "g" : "p") + std::to_string(r.chunk_size);
      emulator.put_file(path, file);
      test::response_style style;
      style.chunked = r.chunked;
      style.gzip = r.gzip;
      style.lower_hex = r.lower_hex;
      style.chunk_size = r.chunk_size;
      emulator.set_style(path, style);
      auto request = new_request();
      exchange_options options;
      options.tls = test_ca();
      const outcome o = run(request, url(tls, path), options);
      ASSERT_FALSE(o.request || o.head || o.body) << o.request.message() << o.head.message() << o.body.message();
      // The transport leaves content codings to its caller.
      std::string plain = o.body_text;
      // Up to here the text is what came over the wire without its chunk framing; a gzip answer is
      // still compressed, and its header must have reached the caller.
      if (r.gzip) {
        ASSERT_EQ(o.headers.count("content-encoding"), 1u);
        ASSERT_TRUE(test::gzip_decompress(o.body_text, plain));
      }
      EXPECT_EQ(plain.size(), file.size());
      EXPECT_TRUE(plain == file);
    }
  }
}

// The caller sets the framing headers and hands over bytes that already match them. The emulator
// records how the body was framed and stores it decoded, so the stored file equals the original
// content in the gzip row too.
TEST_F(transport_test, RequestBodiesArriveAsFramedByTheCaller) {
  const std::string file = sample(100000);
  struct row {
    const char* name;
    bool chunked_gzip;
    std::string content;
  } rows[] = {{"length-framed", false, file}, {"gzip in chunks", true, file}, {"empty", false, ""}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.name);
    exchange_options options;
    options.method = "PUT";
    options.tls = test_ca();
    options.body = framed_body(options, r.content, r.chunked_gzip);
    const std::string path = "/put/" + std::to_string(i);
    const outcome o = run(new_request(), url(true, path), options);
    expect_stored(o, path, r.content);
    const auto record = emulator.requests_seen().back();
    EXPECT_EQ(record.chunked, r.chunked_gzip);
    EXPECT_EQ(record.gzip, r.chunked_gzip);
  }
}

// Fails every read of the body.
class failing_body : public std::streambuf {
protected:
  // The reading functions of an istream catch this exception and set the stream's bad bit, unless
  // the stream was told to rethrow, so the reader sees a failed stream and not a clean end.
  int_type underflow() override { throw std::runtime_error("the source cannot be read"); }
};

// A completion that counts the copies made of it; moves cost nothing.
template <class F>
struct copy_counted {
  // Wrapping the function is not counted. The counter is shared by pointer, so copies made in any
  // layer add to the same number.
  copy_counted(F f, std::shared_ptr<std::atomic<int>> count) : f(std::move(f)), copies(std::move(count)) {}
  copy_counted(const copy_counted& other) : f(other.f), copies(other.copies) { ++*copies; }
  // Declaring a copy constructor suppresses the implicit move constructor. Without this line a
  // move would fall back to a copy and be counted.
  copy_counted(copy_counted&&) = default;
  template <class... A>
  void operator()(A&&... a) const {
    f(std::forward<A>(a)...);
  }
  F f;
  std::shared_ptr<std::atomic<int>> copies;
};

// A caller's completions are copied as the function objects of the
// interface take them, not again by every layer below: each copy of one that
// holds another was a heap block more for every request and every read.
TEST_F(transport_test, CompletionsAreNotCopiedOnTheirWayThroughTheLayers) {
  const struct {
    const char* name;
    bool tls;
    std::size_t size;
  } rows[] = {
      {"plain, one read", false, 100},
      {"TLS, one read", true, 100},
      {"TLS, several reads", true, stream_request::buffer_size * 6 + 11},
  };
  // What the interface's function object takes of one as it is made from it.
  const auto own = std::make_shared<std::atomic<int>>(0);
  {
    // The count is measured instead of fixed, because the number of copies made while building the
    // function object depends on its library.
    const stream_request::completion made(copy_counted([](const error_code&) {}, own));
  }
  const int most_copies = *own;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = std::string("/copies/") + (r.tls ? "tls-" : "plain-") + std::to_string(r.size);
    const std::string content = sample(r.size);
    emulator.put_file(path, content);
    auto s = std::make_shared<stream_request>(io_, new_request());
    auto headers = std::make_shared<http_headers>();
    auto body = std::make_shared<std::ostringstream>();
    kept_.push_back(headers);
    kept_.push_back(body);
    // One counter per stage, so that an extra copy points to the stage that made it.
    const auto sent_copies = std::make_shared<std::atomic<int>>(0);
    const auto head_copies = std::make_shared<std::atomic<int>>(0);
    const auto body_copies = std::make_shared<std::atomic<int>>(0);

    pending<error_code> sent;
    std::tuple<error_code> e;
    s->async_request("GET", url(r.tls, path), {}, copy_counted(sent.callback(), sent_copies), http_connection(),
                     r.tls ? test_ca() : prepare_tls_function());
    ASSERT_TRUE(sent.wait(e, 20s));
    ASSERT_FALSE(std::get<0>(e)) << std::get<0>(e).message();

    pending<error_code, long> head;
    std::tuple<error_code, long> h;
    s->async_read_response(*headers, copy_counted(head.callback(), head_copies));
    ASSERT_TRUE(head.wait(h, 20s));
    ASSERT_FALSE(std::get<0>(h)) << std::get<0>(h).message();
    EXPECT_EQ(std::get<1>(h), 200);

    pending<error_code> read;
    s->async_read_body(*body, copy_counted(read.callback(), body_copies));
    ASSERT_TRUE(read.wait(e, 20s));
    ASSERT_FALSE(std::get<0>(e)) << std::get<0>(e).message();
    EXPECT_TRUE(body->str() == content);

    // Each limit is what one function object costs to build; a single further copy on the way
    // through the layers would exceed it.
    EXPECT_LE(*sent_copies, most_copies);
    EXPECT_LE(*head_copies, most_copies);
    EXPECT_LE(*body_copies, most_copies);
  }
}

// A body whose first piece is read and sent by the call itself arrives as
// the queued write sends it, at any size around the write's buffer, and its
// completion, also at the end of an empty body or on a failed read, still
// comes after the call returned.
TEST_F(transport_test, BodiesSentAtOnceArriveWholeAndCompleteAfterTheCall) {
  // The sizes are built from the write's own buffer size, so the rows stay on its edges if that
  // size changes: exactly one buffer, one byte more, and two and a half buffers plus 7 bytes.
  const std::size_t piece = stream_request::buffer_size;
  struct row {
    const char* name;
    bool chunked_gzip;
    std::string content;
    bool fails;
  } rows[] = {
      {"empty", false, "", false},
      {"one byte", false, sample(1), false},
      {"one piece exactly", false, sample(piece), false},
      {"one byte past a piece", false, sample(piece + 1), false},
      {"several pieces", false, sample(piece * 5 / 2 + 7), false},
      {"gzip in chunks", true, sample(100000), false},
      {"a source that fails", false, "", true},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.name);
    exchange_options options;
    options.method = "PUT";
    options.tls = test_ca();
    options.write_at_once = true;
    std::shared_ptr<std::istream> in;
    if (r.fails) {
      // The head promises ten bytes and the source gives none, so the emulator cannot receive a
      // whole body and must keep no file.
      options.headers.emplace("Content-Length", "10");
      auto buffer = std::make_shared<failing_body>();
      kept_.push_back(buffer);
      in = std::make_shared<std::istream>(buffer.get());
    } else {
      in = framed_body(options, r.content, r.chunked_gzip);
    }
    options.body = in;
    const std::string path = "/put/at-once/" + std::to_string(i);
    const outcome o = run(new_request(), url(true, path), options);
    EXPECT_FALSE(o.hung);
    // This is false when the completion ran later or on the other I/O thread; run() sets it only
    // for a completion inside the call itself.
    EXPECT_FALSE(o.write_completed_inline);
    if (r.fails) {
      EXPECT_EQ(o.write, aborted) << o.write.message();
      EXPECT_FALSE(emulator.file(path));
      continue;
    }
    expect_stored(o, path, r.content);
    const auto record = emulator.requests_seen().back();
    EXPECT_EQ(record.chunked, r.chunked_gzip);
  }
}

// The first CONNECT goes out without credentials, and only a 407 brings a second one that carries
// them. Without credentials there is nothing to add, so one attempt is made; with wrong ones the
// second refusal ends it. Both failures surface as the request's own error, before anything is
// sent to the target.
TEST_F(transport_test, ConnectTunnelAnswersOneChallengeWithBasicCredentials) {
  struct row {
    const char* name;
    bool required;
    const char* user;
    const char* password;
    error_code error;
    std::size_t connects;
  } rows[] = {
      {"no challenge", false, "", "", {}, 1},
      {"challenge answered", true, "quorin", "p@ss w0rd", {}, 2},
      {"wrong credentials: a second 407 ends it", true, "quorin", "wrong", asio::error::not_connected, 2},
      {"challenge without credentials", true, "", "", asio::error::not_connected, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A separate emulator for each row, so that the login rule and the recorded requests do not
    // carry over to the next one.
    test::cloud_emulator emu;
    emu.put_file("/t", "tunnelled");
    if (r.required) emu.require_proxy_auth("quorin", "p@ss w0rd");
    exchange_options options;
    options.tls = test_ca();
    options.connection = make_http_connection("https", "127.0.0.1", emu.proxy_port(), r.user, r.password);
    const std::string tunnel_target = "127.0.0.1:" + std::to_string(emu.https_port());
    const outcome o = run(new_request(), emu.https_origin() + "/t", options);
    EXPECT_EQ(o.request, r.error) << o.request.message();
    std::vector<test::request_record> connects;
    for (const auto& seen : emu.requests_seen())
      if (seen.method == "CONNECT") connects.push_back(seen);
    ASSERT_EQ(connects.size(), r.connects);
    // The whole head is compared, so a credential or any other header in the first attempt would
    // fail the test.
    EXPECT_EQ(connects[0].head, "CONNECT " + tunnel_target + " HTTP/1.1\r\nHost: " + tunnel_target + "\r\n\r\n");
    if (r.connects == 2) {
      EXPECT_EQ(connects[1].head, "CONNECT " + tunnel_target + " HTTP/1.1\r\nProxy-Authorization: Basic " +
                                      base64_encode(std::string(r.user) + ":" + r.password) + "\r\nHost: " +
                                      tunnel_target + "\r\n\r\n");
    }
    if (!r.error) {
      EXPECT_EQ(o.body_text, "tunnelled");
      // The last request came in on the HTTPS listener: the proxy passed the tunnel's bytes on,
      // and the target answered.
      EXPECT_EQ(emu.requests_seen().back().listener, "https");
    }
  }
}

TEST_F(transport_test, TunnelServesItsTargetAndPlainHttpNeedsNone) {
  emulator.put_file("/t", "tunnelled");
  auto request = new_request();
  exchange_options options;
  options.tls = test_ca();
  options.connection = make_http_connection("connect", "127.0.0.1", emulator.proxy_port(), "", "");
  // Counts tunnels opened so far: each comparison adds 1 or 0 to the sum.
  auto connects = [this] {
    std::size_t n = 0;
    for (const auto& seen : emulator.requests_seen()) n += seen.method == "CONNECT";
    return n;
  };

  ASSERT_EQ(run(request, url(true, "/t"), options).body_text, "tunnelled");
  const std::uint64_t first = last_connection();
  // The second request runs through the tunnel that was kept, so neither the connection number nor
  // the count of CONNECTs changes.
  ASSERT_EQ(run(request, url(true, "/t"), options).body_text, "tunnelled");
  EXPECT_EQ(last_connection(), first);
  EXPECT_EQ(connects(), 1u);

  // A plain request goes to the proxy itself, without a tunnel, and names
  // its whole URL as a forward proxy needs.
  ASSERT_EQ(run(request, url(false, "/t"), options).body_text, "tunnelled");
  EXPECT_EQ(connects(), 1u);
  EXPECT_EQ(emulator.requests_seen().back().listener, "proxy");
  EXPECT_EQ(emulator.requests_seen().back().target, url(false, "/t"));

  // The emulator's proxy refuses targets other than its own listeners.
  const outcome refused = run(request, "https://127.0.0.1:1/t", options);
  EXPECT_EQ(refused.request, error_code(asio::error::not_connected)) << refused.request.message();
}

// The counter goes up when the TLS stream of a new connection is prepared. Two requests on a kept
// connection leave it at 1, and the connection to the second emulator makes it 2, although that
// handshake fails.
TEST_F(transport_test, HttpsNeedsTheTrustedAuthorityAndPreparesEachNewConnectionOnce) {
  emulator.put_file("/s", "secure");
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto request = new_request();
  exchange_options options;
  options.tls = trust(test::fixtures::ca_cert_pem(), calls);
  ASSERT_EQ(run(request, url(true, "/s"), options).body_text, "secure");
  ASSERT_EQ(run(request, url(true, "/s"), options).body_text, "secure");
  EXPECT_EQ(calls->load(), 1);

  // A server whose chain the check does not trust gets no request.
  test::emulator_options other;
  other.unpinned_certificate = true;
  test::cloud_emulator stranger(other);
  stranger.put_file("/s", "secure");
  const outcome o = run(new_request(), stranger.https_origin() + "/s", options);
  // Only the category is compared: the error must come from the TLS layer, whichever code the
  // refused chain gives.
  EXPECT_EQ(o.request.category(), asio::error::get_ssl_category()) << o.request.message();
  EXPECT_EQ(calls->load(), 2);
  // The certificate check fails during the handshake, before the HTTP request would be written, so
  // the server sees no request.
  EXPECT_TRUE(stranger.requests_seen().empty());
}

// Answers only a scripted peer can give.
TEST_F(transport_test, UnframedAnswersAndClosedKeptConnections) {
  test::raw_server server;
  // No length and no chunks: nothing is read and the connection is dropped.
  server.push("HTTP/1.1 200 OK\r\n\r\nrest of an unframed body");
  server.push("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true);
  server.push("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto request = new_request();
  const outcome unframed = run(request, server.origin() + "/a");
  EXPECT_FALSE(unframed.head || unframed.body);
  EXPECT_EQ(unframed.body_text, "");

  const outcome closing = run(request, server.origin() + "/b");
  EXPECT_EQ(closing.body_text, "ok");
  EXPECT_EQ(server.accepts(), 2);

  // The peer closed the kept connection after a clean answer: the next
  // request fails on it, and the one after that connects anew.
  std::this_thread::sleep_for(200ms);
  // Which stage notices the closed connection depends on timing: the write may still be accepted
  // locally and the failure show only when the head is read. Either one is accepted.
  const outcome stale = run(request, server.origin() + "/c");
  EXPECT_TRUE(stale.request || stale.head) << "a closed connection carried a request";
  const outcome fresh = run(request, server.origin() + "/d");
  EXPECT_FALSE(fresh.request || fresh.head || fresh.body);
  EXPECT_EQ(fresh.body_text, "ok");
  EXPECT_EQ(server.accepts(), 3);
}

// Uses http_request directly to see its single reads. The script sends ten of the sixteen promised
// bytes together with the head, so both reads below must be served from what the head's read left
// in memory.
TEST_F(transport_test, BytesAfterTheHeadAreServedBeforeTheSocketIsRead) {
  test::raw_server server;
  server.push("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n0123456789", false, true);
  auto request = new_request();
  pending<error_code> sent;
  request->async_request("GET", server.origin() + "/", {}, sent.callback(), http_connection());
  std::tuple<error_code> e;
  ASSERT_TRUE(sent.wait(e, 10s));
  ASSERT_FALSE(std::get<0>(e));
  pending<error_code, long> head;
  http_headers headers;
  request->async_read_response(headers, head.callback());
  std::tuple<error_code, long> h;
  ASSERT_TRUE(head.wait(h, 10s));
  ASSERT_EQ(std::get<1>(h), 200);

  // The whole read comes from memory and is still posted.
  char data[20] = {};
  pending<error_code, std::size_t> first;
  std::tuple<error_code, std::size_t> n;
  // The condition names the most bytes to read next, and 0 means done. This one never says done,
  // so the read ends because its four bytes are filled.
  request->async_read(data, 4, [](const error_code&, std::size_t) -> std::size_t { return 4; }, first.callback());
  ASSERT_TRUE(first.wait(n, 10s));
  EXPECT_EQ(std::get<1>(n), 4u);
  EXPECT_EQ(std::string(data, 4), "0123");

  // Part from memory: the condition is asked with that count first.
  std::vector<std::size_t> asked;
  pending<error_code, std::size_t> second;
  request->async_read(
      data, sizeof data,
      [&asked](const error_code&, std::size_t got) -> std::size_t {
        asked.push_back(got);
        return 0;
      },
      second.callback());
  ASSERT_TRUE(second.wait(n, 10s));
  EXPECT_EQ(std::get<1>(n), 6u);
  EXPECT_EQ(std::string(data, 6), "456789");
  // Six of the ten bytes were left. The condition was asked once, with 6, and its 0 ended the read
  // although the buffer had room for 20.
  EXPECT_EQ(asked, std::vector<std::size_t>{6});
  request->close();
}

}  // namespace
}  // namespace sarvel::core::http
