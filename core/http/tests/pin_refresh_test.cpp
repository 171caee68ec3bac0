/*
 * Runs an HTTP client against a local TLS server whose authority the client has not pinned, and
 * checks when it asks the emulated pin service for new pins, what that request carries and what
 * the log records. A refused connection leads to a pin request that runs apart from the refused
 * request, so a test waits for a log line or for the emulator's record before it checks the
 * outcome. The fixture's clock is driven by an atomic offset, which lets tests move through the
 * spacing between pin requests without sleeping. Log and emulator collect across a whole test, so
 * counts and line lists there are cumulative.
 */
#include "core/http/http_client_impl.hpp"

#include "core/http/tests/test_certificates.hpp"
#include "core/http/tests/test_log.hpp"
#include "core/http/tests/tls_responder.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <atomic>
#include <future>
#include <thread>

namespace sarvel::core::detail {
namespace {

using sarvel::core::http::http_headers;

using test::first_digest_bytes;
using test::with_colons;

class pin_refresh_test : public ::testing::Test {
protected:
  // The serial numbers 5 and 6 come back in the expected log lines as "SNum: 05" for the authority
  // and "SNum: 06" for the leaf.
  pin_refresh_test() {
    for (int i = 0; i < 4; ++i) pool.add_thread();
    // An authority of this test alone: no other test can have pinned it.
    test::make_certificate(ca, ca_key, "Fresh Test CA", "Fresh", 5, nullptr, nullptr, true);
    test::make_certificate(leaf, leaf_key, "127.0.0.1", "Quorin", 6, ca.cert, ca_key.key, false);
    // Two different digests are in play: the pin hashes the public key, while the FPrint in the
    // refusal line shows the first bytes of a hash over the whole certificate.
    ca_pin = with_colons(test::fixtures::spki_sha256_hex(test::to_pem(ca.cert)));
    // Depth 1 is the leaf's issuer, and 27 is OpenSSL's X509_V_ERR_CERT_UNTRUSTED.
    refused_line = "CERT Depth: 1, Err: 27, SNum: 05, Subj: Fresh Test CA, FPrint: " + first_digest_bytes(ca.cert);
  }
  // Clients are shared pointers, so one may be held elsewhere after the vector drops it. Work is
  // cancelled and the log detached here, while the log member still exists.
  ~pin_refresh_test() override {
    for (auto& client : clients) {
      client->cancel_all();
      client->set_log(nullptr);
    }
  }

  boost::shared_ptr<http_client_impl> make_client(const std::string& os = "Windows 10.0 x64") {
    http_client_endpoints endpoints;
    endpoints.pin_service = emulator.https_origin();
    // The offset is read anew at each call, so storing to clock_offset moves the time of clients
    // that already exist. The lambda captures the fixture, which therefore has to outlive its use.
    endpoints.clock = [this] { return base_time + boost::posix_time::seconds(clock_offset.load()); };
    auto client = boost::make_shared<http_client_impl>(pool, boost::shared_ptr<space_monitors_manager>(),
                                                       http_client::text_function(), endpoints);
    client->set_log(log.stream());
    client->set_client_info("2.0.1", "win", os);
    // Kept so that the destructor can reach the client.
    clients.push_back(client);
    return client;
  }

  // Turns the asynchronous request into a blocking call and returns its error code. It blocks the
  // calling thread, so a test that must act meanwhile has to start it on another one.
  boost::system::error_code run(const boost::shared_ptr<http_client_impl>& client, const std::string& origin,
                                bool retry) {
    // The callback holds its own share of the promise, which keeps it alive until the completion
    // has run.
    auto promise = std::make_shared<std::promise<boost::system::error_code>>();
    auto request = boost::make_shared<generic_request_info>("GET", origin + "/x", http_headers(), std::string(), false,
                                                            boost::shared_ptr<transfer_filter>(), false);
    client->async_request(
        request, {},
        [promise](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>&) {
          promise->set_value(e);
        },
        retry);
    // Taking the future after the request has started loses nothing: a value set earlier stays in
    // the shared state.
    auto future = promise->get_future();
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30)));
    return future.get();
  }

  // Matches on the path without its query; the query is found in the record's target.
  std::vector<test::request_record> pin_requests() {
    std::vector<test::request_record> result;
    for (const auto& r : emulator.requests_seen())
      if (r.path == "/api/v1/desktop_pins") result.push_back(r);
    return result;
  }

  // Waits until a pin answer was handled: the line it logs, or the waiting
  // requests it restarts.
  bool wait_for_lines(const std::string& start, std::size_t count) {
    // Polls for up to 1000 times 10 ms, about ten seconds. The count covers the log from its
    // start, so a caller whose log already has such lines must add them to the count.
    for (int i = 0; i < 1000; ++i) {
      if (log.lines_starting(start).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Keeps log order, which the tests compare exactly. 5 and 12 are the lengths of the two
  // prefixes, trailing space included.
  std::vector<std::string> pin_lines() {
    std::vector<std::string> result;
    for (const auto& line : log.lines())
      if (line.compare(0, 5, "CERT ") == 0 || line.compare(0, 12, "FINGERPRINT ") == 0) result.push_back(line);
    return result;
  }

  // Members are destroyed in reverse order: the client references go first, then the clock values,
  // emulator and log, and the pool last.
  thread_pool pool;
  test::test_log log;
  test::cloud_emulator emulator;
  test::key_ptr ca_key, leaf_key;
  test::cert_ptr ca, leaf;
  std::string ca_pin, refused_line;
  // A fixed start makes the time a client sees depend on clock_offset alone.
  const boost::posix_time::ptime base_time{boost::gregorian::date(2026, 6, 1)};
  std::atomic<long> clock_offset{0};
  std::vector<boost::shared_ptr<http_client_impl>> clients;
};

// Compares the category and not a particular code, so different handshake failures count alike.
// Success carries the system category and gives false.
bool is_tls_error(const boost::system::error_code& error) {
  return error.category() == boost::asio::error::get_ssl_category();
}

TEST_F(pin_refresh_test, unknown_key_asks_for_pins_and_a_retry_allowed_request_is_sent_twice) {
  test::tls_responder server(test::to_pem(leaf.cert) + test::to_pem(ca.cert), test::to_pem(leaf_key.key));
  auto client = make_client();

  EXPECT_TRUE(is_tls_error(run(client, server.origin(), false)));
  EXPECT_EQ(1, server.connections()) << "no retry allowed: refused at once";
  // The refused request returns without waiting for the pin answer, so the answer's log line is
  // awaited before requests are counted.
  ASSERT_TRUE(wait_for_lines("FINGERPRINT previously unknown fingerprint", 1)) << log.text();
  ASSERT_EQ(1u, pin_requests().size());
  EXPECT_EQ("/api/v1/desktop_pins?app_id=disk&app_platform=win&app_version=2.0.1&os_version=10.0",
            pin_requests()[0].target);
  EXPECT_FALSE(pin_requests()[0].has_header("Authorization"));

  // The retry waits for a forced pin request and fails again on the same key.
  EXPECT_TRUE(is_tls_error(run(client, server.origin(), true)));
  // One connection from the first run plus two from this one: the first attempt and its retry.
  EXPECT_EQ(3, server.connections());
  EXPECT_EQ(2u, pin_requests().size());
  // The key met again a moment later: a request is scheduled 600 to 899 s
  // after the last one, and nothing more is sent now.
  auto wait = client->pin_request_wait();
  // A special duration means that no pin request is scheduled.
  ASSERT_FALSE(wait.is_special());
  EXPECT_GE(wait.total_seconds(), 590);
  EXPECT_LE(wait.total_seconds(), 899);
  EXPECT_TRUE(is_tls_error(run(client, server.origin(), false)));
  // Gives a pin request sent by mistake time to reach the emulator before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(2u, pin_requests().size());

  // Three runs give four refusals, because the retried run is refused twice. The forced request's
  // line names no key, and no "still unknown" line follows its answer.
  std::vector<std::string> expected = {
      refused_line,
      "FINGERPRINT requesting certificates information from server because of unknown fingerprint: " + ca_pin,
      "FINGERPRINT previously unknown fingerprint " + ca_pin + " is still unknown",
      refused_line,
      "FINGERPRINT requesting certificates information from server",
      refused_line,
      refused_line,
  };
  EXPECT_EQ(expected, pin_lines());
}

TEST_F(pin_refresh_test, served_pin_is_found_and_the_retry_passes) {
  test::tls_responder server(test::to_pem(leaf.cert) + test::to_pem(ca.cert), test::to_pem(leaf_key.key));
  // Set before the first connection, so the answer to the first pin request already holds the
  // authority's key.
  emulator.set_served_pins({test::fixtures::spki_sha256_hex(test::to_pem(ca.cert))});
  auto client = make_client();
  EXPECT_TRUE(is_tls_error(run(client, server.origin(), false)));
  // Without this wait the second run could connect before the pin has been added.
  ASSERT_TRUE(wait_for_lines("FINGERPRINT previously unknown fingerprint", 1));
  EXPECT_FALSE(run(client, server.origin(), false)) << "the received pin admits the key";
  std::vector<std::string> expected = {
      refused_line,
      "FINGERPRINT requesting certificates information from server because of unknown fingerprint: " + ca_pin,
      "FINGERPRINT previously unknown fingerprint " + ca_pin + " found",
  };
  EXPECT_EQ(expected, pin_lines());
}

// The expected waits are the 600 to 899 s spacing less the time already passed: 100 s later leaves
// 500 to 799 s, while 1000 s later is past the longest spacing and the request goes out at once.
TEST_F(pin_refresh_test, pin_requests_are_spaced_from_the_last_one) {
  test::tls_responder server(test::to_pem(leaf.cert) + test::to_pem(ca.cert), test::to_pem(leaf_key.key));
  struct test_case {
    long later;  // seconds after the first pin request
    long least, most;  // wait of the next one; 0, 0: sent at once
  } cases[] = {{100, 500, 799}, {1000, 0, 0}};
  for (const auto& c : cases) {
    clock_offset = 0;
    auto client = make_client();
    // Both cases share one emulator and one log, so the counts from before this case serve as its
    // baseline.
    std::size_t before = pin_requests().size();
    std::size_t answered = log.lines_starting("FINGERPRINT previously unknown").size();
    run(client, server.origin(), false);
    ASSERT_TRUE(wait_for_lines("FINGERPRINT previously unknown", answered + 1));
    // The same client meets the same key again, now at a later time on the test's clock.
    clock_offset = c.later;
    run(client, server.origin(), false);
    if (c.most == 0) {
      ASSERT_TRUE(wait_for_lines("FINGERPRINT previously unknown", answered + 2));
      EXPECT_EQ(before + 2, pin_requests().size());
      continue;
    }
    auto wait = client->pin_request_wait();
    ASSERT_FALSE(wait.is_special()) << c.later;
    // Two seconds of slack below the range: with 100 s passed, 498 is still accepted.
    EXPECT_GE(wait.total_seconds(), c.least - 2) << c.later;
    EXPECT_LE(wait.total_seconds(), c.most) << c.later;
    EXPECT_EQ(before + 1, pin_requests().size());
  }
}

TEST_F(pin_refresh_test, forced_request_keeps_later_keys_from_scheduling_more) {
  test::tls_responder server(test::to_pem(leaf.cert) + test::to_pem(ca.cert), test::to_pem(leaf_key.key));
  auto client = make_client();
  // The first unknown key sends a pin request at once; the next run, coming right after it, gets
  // one scheduled instead.
  run(client, server.origin(), false);
  ASSERT_TRUE(wait_for_lines("FINGERPRINT previously unknown", 1));
  run(client, server.origin(), false);
  ASSERT_FALSE(client->pin_request_wait().is_special()) << "a request is scheduled";

  // The forced request replaces the scheduled one and stays in flight a while.
  test::fault slow;
  slow.kind = test::fault::stall;
  slow.duration = std::chrono::milliseconds(1500);
  // Scripted after the first pin request was answered, so the stall hits the forced one.
  emulator.script_fault("/api/v1/desktop_pins", slow);
  // This run blocks until the stalled answer is in, hence a thread of its own.
  auto retried = std::async(std::launch::async, [&] { return run(client, server.origin(), true); });
  // The next run must fall inside the 1.5 s stall, so it starts as soon as the emulator has seen
  // the forced request.
  for (int i = 0; i < 500 && pin_requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(2u, pin_requests().size());
  run(client, server.origin(), false);
  EXPECT_TRUE(client->pin_request_wait().is_special()) << "nothing scheduled while the forced request runs";
  EXPECT_TRUE(is_tls_error(retried.get()));
  // Still the first and the forced request: neither the replaced schedule nor the key met during
  // the stall added a third.
  EXPECT_EQ(2u, pin_requests().size());
}

// The version is the second word, and it is used when another word follows. "Windows 10.0" has
// just two words and therefore gives x, as does "Windows" alone; two spaces in a row make the
// second word empty, and the parameter then appears without an equals sign.
TEST_F(pin_refresh_test, pin_request_names_the_client) {
  test::tls_responder server(test::to_pem(leaf.cert) + test::to_pem(ca.cert), test::to_pem(leaf_key.key));
  struct test_case {
    const char* os;
    const char* query_end;
  } cases[] = {
      {"Windows 10.0 x64", "&os_version=10.0"},
      {"Windows 6.1 SP1 x86", "&os_version=6.1"},
      {"Windows 10.0", "&os_version=x"},
      {"Windows", "&os_version=x"},
      {"Windows  10.0 x64", "&os_version"},  // the empty second word
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    // A new client for each case, since a second pin request from the same client would be held
    // back by the spacing.
    auto client = make_client(c.os);
    run(client, server.origin(), false);
    for (int i = 0; i < 500 && pin_requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1u, pin_requests().size()) << c.os;
    std::string target = pin_requests()[0].target;
    EXPECT_EQ("/api/v1/desktop_pins?app_id=disk&app_platform=win&app_version=2.0.1" + std::string(c.query_end), target)
        << c.os;
  }
}

TEST_F(pin_refresh_test, answer_that_is_not_json_still_restarts_the_waiting_request) {
  test::tls_responder server(test::to_pem(leaf.cert) + test::to_pem(ca.cert), test::to_pem(leaf_key.key));
  test::fault missing;
  missing.status_code = 404;
  missing.times = 0;
  emulator.script_fault("/api/v1/desktop_pins", missing);
  auto client = make_client();
  // That the run ends with a TLS error after two connections shows the waiting request was
  // restarted although the answer gave no pins.
  EXPECT_TRUE(is_tls_error(run(client, server.origin(), true)));
  EXPECT_EQ(2, server.connections());
  auto parse_errors = log.lines_starting("FINGERPRINT error on parsing json data: ");
  ASSERT_FALSE(parse_errors.empty()) << log.text();
  // Something must follow the prefix, so the line also carries the reason for the failure.
  EXPECT_GT(parse_errors[0].size(), std::string("FINGERPRINT error on parsing json data: ").size());
}

TEST_F(pin_refresh_test, pinned_server_key_passes_without_its_chain) {
  // The emulator's leaf is the build's leaf pin; served alone, no issuer is met.
  test::tls_responder pinned(test::fixtures::leaf_cert_pem(), test::fixtures::leaf_key_pem());
  auto client = make_client();
  EXPECT_FALSE(run(client, pinned.origin(), false));
  // An accepted certificate leaves neither a refusal nor a pin request in the log.
  EXPECT_EQ(std::vector<std::string>{}, pin_lines());

  test::tls_responder unpinned(test::to_pem(leaf.cert), test::to_pem(leaf_key.key));
  EXPECT_TRUE(is_tls_error(run(client, unpinned.origin(), false)));
  ASSERT_TRUE(wait_for_lines("FINGERPRINT requesting", 1));
  // The refusal is at depth 0, on the leaf itself. Pins are still requested, but with no issuer
  // met the line names no fingerprint.
  std::vector<std::string> expected = {
      "CERT Depth: 0, Err: 27, SNum: 06, Subj: 127.0.0.1, FPrint: " + first_digest_bytes(leaf.cert),
      "FINGERPRINT requesting certificates information from server",
  };
  EXPECT_EQ(expected, pin_lines());
}

}  // namespace
}  // namespace sarvel::core::detail
