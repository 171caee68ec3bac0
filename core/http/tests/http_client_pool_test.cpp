// The client's kept-alive connections against the emulator, which numbers
// the connections it accepts: which requests shared one, and when a new one
// had to be made.
#include "core/http/http_client_impl.hpp"
#include "core/http/http_connection_pool.hpp"

#include "core/http/tests/test_log.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <future>
#include <set>
#include <thread>

namespace sarvel::core::detail {
namespace {

using sarvel::core::http::http_headers;

// The two arguments of a completion, kept together so that a future can carry them to the test's
// thread. On a failure response may be null, which is why expect_ok checks it before it reads the
// status.
struct exchange_result {
  boost::system::error_code error;
  boost::shared_ptr<generic_response_info> response;
};

// Waits for a condition that an event of another thread makes true; the bound is only for failure.
bool comes_true(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each test gets its own client and a fresh emulator, so connection counts start from a known
// state. The order of the members matters at the end: client, emulator and log are destroyed
// before pool, whose threads therefore still exist while the others go.
class http_client_pool_test : public ::testing::Test {
protected:
  http_client_pool_test() {
    for (int i = 0; i < 4; ++i) pool.add_thread();
    // Points the client's own service and probe requests at the emulator, so that they stay local
    // and show up in requests_seen, as the pin request does in new_pins_end_the_kept_connections.
    http_client_endpoints endpoints;
    endpoints.pin_service = emulator.https_origin();
    endpoints.maker_probe = emulator.http_origin() + "/netcheck/generate_204";
    endpoints.public_probe = emulator.http_origin() + "/generate_204";
    endpoints.check_url = emulator.https_origin() + "/echo";
    client = boost::static_pointer_cast<http_client_impl>(http_client::create(pool, {}, {}, endpoints));
    client->set_log(log.stream());
  }
  ~http_client_pool_test() override {
    // Held answers are let go first, then requests still running are ended, and last the client
    // gives up the log stream, which has to happen before log is destroyed.
    emulator.release_held_answers();
    client->cancel_all();
    client->set_log(nullptr);
  }

  static boost::shared_ptr<generic_request_info> make_request(const std::string& method, const std::string& url,
                                                              std::string body = {}, bool direct = false) {
    return boost::make_shared<generic_request_info>(method, url, http_headers(), std::move(body), direct,
                                                    boost::shared_ptr<transfer_filter>(), false);
  }

  std::future<exchange_result> start(const boost::shared_ptr<generic_request_info>& request,
                            boost::shared_ptr<request_canceller>* canceller = nullptr) {
    // The completion may come after the caller has given up its future, so it shares ownership of
    // the promise. A completion called twice would throw std::future_error in set_value.
    auto promise = std::make_shared<std::promise<exchange_result>>();
    auto future = promise->get_future();
    auto made = client->async_request(
        request, http_client::request_options(),
        [promise](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
          promise->set_value({e, r});
        },
        false);
    if (canceller) *canceller = made;
    return future;
  }

  exchange_result run(const boost::shared_ptr<generic_request_info>& request) {
    auto future = start(request);
    // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30)));
    return future.get();
  }

  exchange_result get(const std::string& path) { return run(make_request("GET", emulator.https_origin() + path)); }

  // The connections that carried the requests of a path, in order.
  std::vector<std::uint64_t> connections_of(const std::string& path) {
    std::vector<std::uint64_t> found;
    // Requests of other paths, such as the client's own pin request, are passed over. A number
    // that appears twice means that two requests shared a connection, and the length of the result
    // tells how many requests reached the emulator.
    for (const auto& r : emulator.requests_seen())
      if (r.path == path) found.push_back(r.connection);
    return found;
  }

  // An ASSERT that fails here ends this helper and not the test, but it keeps a null response from
  // being read on the last line.
  static void expect_ok(const exchange_result& r, const std::string& what) {
    ASSERT_FALSE(r.error) << what << ": " << r.error.message();
    ASSERT_TRUE(r.response) << what;
    EXPECT_EQ(200, r.response->status) << what;
  }

  thread_pool pool;
  test::test_log log;
  test::cloud_emulator emulator;
  boost::shared_ptr<http_client_impl> client;
};

TEST_F(http_client_pool_test, one_connection_carries_the_requests_of_a_client) {
  emulator.put_file("/plain", "plain text");
  // The counts so far are the starting point, since the test checks differences: five https and
  // three http requests may add two connections, one per origin, and one handshake, as plain http
  // has none.
  const auto accepted = emulator.connections_accepted();
  const auto handshakes = emulator.tls_handshakes();
  for (int i = 0; i < 5; ++i) expect_ok(get("/echo"), "https " + std::to_string(i));
  for (int i = 0; i < 3; ++i) expect_ok(run(make_request("GET", emulator.http_origin() + "/plain")), "http");
  const auto https = connections_of("/echo");
  ASSERT_EQ(5u, https.size());
  EXPECT_EQ(1u, std::set<std::uint64_t>(https.begin(), https.end()).size());
  const auto http = connections_of("/plain");
  ASSERT_EQ(3u, http.size());
  EXPECT_EQ(1u, std::set<std::uint64_t>(http.begin(), http.end()).size());
  EXPECT_NE(https.front(), http.front()) << "another origin, another connection";
  EXPECT_EQ(accepted + 2, emulator.connections_accepted());
  EXPECT_EQ(handshakes + 1, emulator.tls_handshakes());
  // Read straight after the last answer, so a connection has to be back among the idle ones before
  // the completion of its request runs.
  EXPECT_EQ(2u, client->idle_connections());
}

TEST_F(http_client_pool_test, answers_that_end_the_connection_are_not_kept) {
  struct test_case {
    const char* name;
    std::function<void(test::cloud_emulator&)> script;
    bool kept;
  } cases[] = {
      {"a plain answer", [](test::cloud_emulator&) {}, true},
      {"Connection: close",
       [](test::cloud_emulator& e) {
         test::fault f;
         f.kind = test::fault::add_headers;
         f.headers = {{"Connection", "close"}};
         f.path_prefix = "/echo";
         e.script_next_fault(f);
       },
       false},
      {"an HTTP/1.0 answer",
       [](test::cloud_emulator& e) {
         test::response_style style;
         style.http10 = true;
         e.set_style("/echo", style);
       },
       false},
  };
  // Each case sends three requests: the first opens or reuses a connection, the second gets the
  // scripted answer, and the third shows whether the connection survived it. With a plain answer
  // the numbers could be 4, 4, 4, and with "Connection: close" 4, 4, 5.
  for (const auto& c : cases) {
    emulator.clear_requests();
    emulator.set_style("/echo", test::response_style());
    expect_ok(get("/echo"), c.name);
    c.script(emulator);
    expect_ok(get("/echo"), c.name);
    emulator.set_style("/echo", test::response_style());
    expect_ok(get("/echo"), c.name);
    const auto seen = connections_of("/echo");
    ASSERT_EQ(3u, seen.size()) << c.name;
    EXPECT_EQ(seen[0], seen[1]) << c.name << ": the answer before it left the connection open";
    EXPECT_EQ(c.kept, seen[1] == seen[2]) << c.name;
  }
}

TEST_F(http_client_pool_test, no_connection_is_shared_across_proxies) {
  emulator.put_file("/p", "through");
  const std::string url = emulator.http_origin() + "/p";
  expect_ok(run(make_request("GET", url)), "direct");
  client->set_proxy("http", "127.0.0.1", emulator.proxy_port(), boost::none, boost::none);
  EXPECT_EQ(0u, client->idle_connections()) << "a proxy change closes the kept connections";
  expect_ok(run(make_request("GET", url)), "proxied");
  // Beside the proxy, a request that must go direct keeps a connection of its own.
  expect_ok(run(make_request("GET", url, {}, true)), "bypass");
  expect_ok(run(make_request("GET", url)), "proxied again");
  expect_ok(run(make_request("GET", url, {}, true)), "bypass again");
  client->set_proxy("", "", 0, boost::none, boost::none);
  expect_ok(run(make_request("GET", url)), "direct again");

  const auto seen = emulator.requests_seen();
  // Pairs the listener that took a request with its connection, so that comparing two entries
  // checks both at once. By index: 0 is direct, 1 and 3 are proxied, 2 and 4 go past the proxy,
  // and 5 is direct after the proxy is removed.
  std::vector<std::pair<std::string, std::uint64_t>> route;
  for (const auto& r : seen)
    if (r.path == "/p") route.emplace_back(r.listener, r.connection);
  ASSERT_EQ(6u, route.size());
  EXPECT_EQ("http", route[0].first);
  EXPECT_EQ("proxy", route[1].first);
  EXPECT_EQ("http", route[2].first);
  EXPECT_EQ(route[1], route[3]) << "the proxied requests share their connection";
  EXPECT_EQ(route[2], route[4]) << "the direct ones theirs";
  EXPECT_NE(route[0].second, route[2].second) << "the direct connection made before the proxy was closed";
  EXPECT_NE(route[2].second, route[5].second);
  EXPECT_NE(route[4].second, route[5].second) << "leaving the proxy closes the bypass connection as well";
}

TEST_F(http_client_pool_test, new_pins_end_the_kept_connections) {
  // This second emulator shows a key the client does not know. Meeting it makes the client fetch
  // pins from the first emulator, which is its pin_service.
  test::emulator_options options;
  options.unpinned_certificate = true;
  test::cloud_emulator unpinned(options);
  client->set_client_info("2.0.1", "win", "Windows 10.0 x64");
  expect_ok(get("/echo"), "before");
  // An unknown key asks for the pins (the served ones keep it unknown, so no
  // other test meets it pinned); their answer ends the connections checked before.
  const auto refused = run(make_request("GET", unpinned.https_origin() + "/echo"));
  EXPECT_EQ(boost::asio::error::get_ssl_category(), refused.error.category()) << refused.error.message();
  // The pins may still be on their way when the refused request completes, so the test waits for
  // the log text that tells of their outcome. Sending the second /echo earlier could catch the old
  // connection before it is closed.
  ASSERT_TRUE(comes_true([&] { return log.text().find(" is still unknown") != std::string::npos; })) << log.text();
  ASSERT_EQ(1u, connections_of("/api/v1/desktop_pins").size());
  expect_ok(get("/echo"), "after");
  const auto seen = connections_of("/echo");
  ASSERT_EQ(2u, seen.size());
  EXPECT_NE(seen[0], seen[1]) << "a connection checked against the old pins is not reused";
  // The pin request went to the same origin, so its connection was a candidate for reuse too and
  // must have been closed like the first one.
  EXPECT_NE(connections_of("/api/v1/desktop_pins").front(), seen[1]);
}

TEST_F(http_client_pool_test, a_server_that_closed_an_idle_connection_costs_no_request) {
  emulator.route("POST", "/form", [](const test::request_record&, const std::string& body, test::answer& a) {
    a.set_body("got " + body);
  });
  for (const char* method : {"GET", "POST"}) {
    const std::string path = std::string(method) == "GET" ? "/echo" : "/form";
    expect_ok(run(make_request(method, emulator.https_origin() + path, "a")), method);
    // Without a kept connection here, the reset below would hit nothing and the rest of the round
    // would prove nothing.
    ASSERT_EQ(1u, client->idle_connections());
    // The emulator resets every open connection, the idle one with them.
    emulator.set_offline(true);
    emulator.set_offline(false);
    const auto r = run(make_request(method, emulator.https_origin() + path, "b"));
    expect_ok(r, method);
    const auto seen = connections_of(path);
    // Two records mean that the second request reached the emulator exactly once. This matters
    // most for POST, since the next test shows that a POST is not repeated when its answer is
    // lost.
    ASSERT_EQ(2u, seen.size()) << method;
    EXPECT_NE(seen[0], seen[1]) << method;
    emulator.clear_requests();
  }
  EXPECT_EQ("got b", run(make_request("POST", emulator.https_origin() + "/form", "b")).response->body);
}

TEST_F(http_client_pool_test, a_kept_connection_lost_before_the_answer_is_retried_for_idempotent_methods) {
  emulator.route("POST", "/form", [](const test::request_record&, const std::string& body, test::answer& a) {
    a.set_body("got " + body);
  });
  emulator.route("DELETE", "/item", [](const test::request_record&, const std::string&, test::answer& a) {
    a.status = 204;
  });
  struct test_case {
    const char* method;
    const char* path;
    std::size_t answer_bytes;  // sent before the emulator closes
    bool retried;
  } cases[] = {
      {"GET", "/echo", 0, true},
      {"DELETE", "/item", 0, true},
      {"POST", "/form", 0, false},
      {"GET", "/echo", 5, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.method) + " cut at " + std::to_string(c.answer_bytes);
    emulator.clear_requests();
    // Leaves a kept connection behind, so that the request of the case starts on a reused one and
    // not on a new one.
    expect_ok(get("/echo"), what + ", first");
    test::fault f;
    f.kind = test::fault::close_after;
    f.bytes = c.answer_bytes;
    f.method = c.method;
    f.path_prefix = c.path;
    emulator.script_next_fault(f);
    const auto r = run(make_request(c.method, emulator.https_origin() + c.path));
    std::size_t sent = 0;
    std::set<std::uint64_t> connections;
    for (const auto& seen : emulator.requests_seen())
      if (seen.path == c.path && seen.method == c.method) {
        ++sent;
        connections.insert(seen.connection);
      }
    // The first GET of /echo is counted with them.
    const std::size_t before = std::string(c.path) == "/echo" ? 1 : 0;
    // A retried GET counts 1 + 2 = 3 requests on two connections, because the lost one used the
    // connection of the first GET. The POST counts 0 + 1 on one connection. The GET cut after 5
    // bytes counts 1 + 1, for an answer that has begun is not asked for again.
    if (c.retried) {
      EXPECT_FALSE(r.error) << what << ": " << r.error.message();
      EXPECT_EQ(before + 2, sent) << what;
      EXPECT_EQ(2u, connections.size()) << what << ": the repeat goes on a new connection";
    } else {
      EXPECT_TRUE(r.error) << what;
      EXPECT_EQ(before + 1, sent) << what << ": sent once";
      EXPECT_EQ(1u, connections.size()) << what;
    }
    // A fault that never fired would mean that no answer was cut and the case tested nothing.
    EXPECT_TRUE(emulator.unfired_faults().empty()) << what;
  }
}

TEST_F(http_client_pool_test, a_tls_session_cut_mid_answer_fails_and_the_next_request_gets_a_new_connection) {
  emulator.put_file("/big", std::string(200000, 'x'));
  expect_ok(get("/echo"), "first");
  test::fault f;
  f.kind = test::fault::close_after;
  // Well below the 200000 bytes of the body, so the cut comes while the body is still being read.
  f.bytes = 70000;
  emulator.script_fault("/big", f);
  const auto cut = get("/big");
  EXPECT_TRUE(cut.error) << "a cut body is a failure";
  EXPECT_EQ(0u, client->idle_connections());
  const auto next = get("/big");
  expect_ok(next, "next");
  EXPECT_EQ(200000u, next.response->body.size());
  const auto seen = connections_of("/big");
  // Two records for two calls of get: the cut answer had already begun, so the client did not
  // repeat the request by itself.
  ASSERT_EQ(2u, seen.size());
  EXPECT_NE(seen[0], seen[1]);
}

TEST_F(http_client_pool_test, cancel_and_stop_with_idle_and_busy_connections) {
  // Three connections made side by side, all idle.
  emulator.put_file("/warm", "w");
  test::fault warm;
  // Holding the answers keeps all three requests open at the same time, which forces three
  // connections. Sent one after another, they would share one.
  warm.kind = test::fault::hold;
  warm.times = 3;
  emulator.script_fault("/warm", warm);
  std::vector<std::future<exchange_result>> warming;
  for (int i = 0; i < 3; ++i) warming.push_back(start(make_request("GET", emulator.https_origin() + "/warm")));
  ASSERT_TRUE(comes_true([&] { return emulator.held_answers() == 3; }));
  emulator.release_held_answers();
  for (auto& w : warming) expect_ok(w.get(), "warming");
  ASSERT_EQ(3u, client->idle_connections());
  const auto warm_connections = connections_of("/warm");

  test::fault hold;
  hold.kind = test::fault::hold;
  // With times at 0 the hold is not used up by the first request: both requests for /held in this
  // test are held.
  hold.times = 0;
  emulator.script_fault("/held", hold);

  // A cancelled request closes its own connection and leaves the idle ones be.
  boost::shared_ptr<request_canceller> canceller;
  auto busy = start(make_request("GET", emulator.https_origin() + "/held"), &canceller);
  ASSERT_TRUE(comes_true([&] { return emulator.held_answers() == 1; }));
  // One of the three idle connections now carries /held. The cancel closes it instead of putting
  // it back, so the count is still 2 afterwards.
  EXPECT_EQ(2u, client->idle_connections());
  canceller->cancel();
  ASSERT_EQ(std::future_status::ready, busy.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(busy.get().error == boost::system::errc::operation_canceled);
  EXPECT_EQ(2u, client->idle_connections());
  expect_ok(get("/echo"), "after the cancel");
  const auto cancelled_on = connections_of("/held").at(0);
  const auto echo_on = connections_of("/echo").at(0);
  EXPECT_NE(cancelled_on, echo_on);
  EXPECT_EQ(1, std::count(warm_connections.begin(), warm_connections.end(), echo_on)) << "an idle one carried it";

  // Stop with idle and busy connections: all closed, at once.
  auto second = start(make_request("GET", emulator.https_origin() + "/held"));
  // The held answer of the cancelled request is still counted, so 2 means that the second request
  // has arrived.
  ASSERT_TRUE(comes_true([&] { return emulator.held_answers() == 2; }));
  ASSERT_EQ(1u, client->idle_connections());
  const auto t0 = std::chrono::steady_clock::now();
  client->cancel_all();
  // The answer is still held, so cancel_all has to end the busy request itself and cannot wait for
  // it to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(0u, client->idle_connections());
  ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(second.get().error == boost::system::errc::operation_canceled);
}

TEST_F(http_client_pool_test, a_proxy_switched_while_requests_run_keeps_none_of_their_connections) {
  emulator.put_file("/p", "through");
  test::fault hold;
  hold.kind = test::fault::hold;
  hold.times = 3;
  emulator.script_fault("/p", hold);
  const std::string url = emulator.http_origin() + "/p";
  std::vector<std::future<exchange_result>> running;
  for (int i = 0; i < 3; ++i) running.push_back(start(make_request("GET", url)));
  // All three requests must have reached the emulator over direct connections before the proxy is
  // set; otherwise some could start under the new setting.
  ASSERT_TRUE(comes_true([&] { return emulator.held_answers() == 3; }));
  client->set_proxy("http", "127.0.0.1", emulator.proxy_port(), boost::none, boost::none);
  emulator.release_held_answers();
  for (auto& r : running) {
    ASSERT_EQ(std::future_status::ready, r.wait_for(std::chrono::seconds(20)));
    expect_ok(r.get(), "begun before the switch");
  }
  EXPECT_EQ(0u, client->idle_connections()) << "connections of the old setting are closed as they come back";
  expect_ok(run(make_request("GET", url)), "after the switch");
  EXPECT_EQ("proxy", emulator.requests_seen().back().listener);
}

TEST_F(http_client_pool_test, idle_connections_are_bounded_per_origin) {
  // Two more side by side than an origin keeps: those two are closed as they end.
  const std::size_t kept = http_connection_pool::limits().per_key;
  // With a limit of 10 this sends 12 requests. The hold keeps their 12 connections open together,
  // and after the release 10 stay idle.
  const int sent = static_cast<int>(kept) + 2;
  test::fault hold;
  hold.kind = test::fault::hold;
  hold.times = sent;
  emulator.script_fault("/held", hold);
  std::vector<std::future<exchange_result>> running;
  for (int i = 0; i < sent; ++i) running.push_back(start(make_request("GET", emulator.https_origin() + "/held")));
  ASSERT_TRUE(comes_true([&] { return emulator.held_answers() == static_cast<std::size_t>(sent); }));
  emulator.release_held_answers();
  for (auto& r : running) {
    ASSERT_EQ(std::future_status::ready, r.wait_for(std::chrono::seconds(20)));
    EXPECT_FALSE(r.get().error);
  }
  // Checks the limit itself, since the rest of the test adapts to whatever value per_key has.
  EXPECT_EQ(10u, kept) << "as many as a feature sends side by side";
  EXPECT_EQ(kept, client->idle_connections());
}

// Each request is asked for in the completion of the one before, on a worker
// of the client's pool, where it starts at once: its own completion still
// comes only after the call that asked for it has returned.
TEST_F(http_client_pool_test, a_request_asked_for_in_a_completion_completes_after_its_call_returns) {
  emulator.put_file("/plain", "plain text");
  struct chain_state {
    std::mutex mutex;
    int left = 5;
    // The thread inside the call that asks for a request, while it is inside.
    bool inside = false;
    std::thread::id caller;
    int early = 0;
    int bad = 0;
    std::promise<void> ended;
  };
  auto state = std::make_shared<chain_state>();
  auto client_ptr = client;
  const std::string url = emulator.https_origin() + "/plain";
  std::function<void()> ask;
  ask = [state, client_ptr, url, &ask] {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->inside = true;
      state->caller = std::this_thread::get_id();
    }
    client_ptr->async_request(
        make_request("GET", url), http_client::request_options(),
        [state, &ask](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
          bool last = false;
          {
            std::lock_guard<std::mutex> lock(state->mutex);
            // A completion counts as early if it runs on the calling thread while the call is
            // still on its stack. On another worker it may overlap the end of the call without
            // running inside it.
            if (state->inside && state->caller == std::this_thread::get_id()) ++state->early;
            if (e || !r || r->status != 200 || r->body != "plain text") ++state->bad;
            last = --state->left == 0;
          }
          // Done after the lock is released: ask locks the same mutex, which a thread cannot take
          // twice.
          if (last)
            state->ended.set_value();
          else
            ask();
        },
        false);
    std::lock_guard<std::mutex> lock(state->mutex);
    // The completion may already have asked for the next request on another worker, which is then
    // the caller; clearing the flag here would wipe out the mark of that newer call.
    if (state->caller == std::this_thread::get_id()) state->inside = false;
  };
  auto ended = state->ended.get_future();
  ask();
  ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ(0, state->early) << "a completion ran inside the call that asked for it";
  EXPECT_EQ(0, state->bad);
  const auto used = connections_of("/plain");
  ASSERT_EQ(5u, used.size());
  EXPECT_EQ(1u, std::set<std::uint64_t>(used.begin(), used.end()).size());
}

// Bodies that come with the head and bodies read after it leave the
// connection clean for the next request.
TEST_F(http_client_pool_test, answers_whole_with_their_head_or_read_after_it_keep_the_connection) {
  const std::size_t sizes[] = {0, 1, 100, 4000, 16384, 16385, 100000};
  for (const std::size_t size : sizes) {
    std::string content(size, 'x');
    // Moves 7 letters per byte, so that a lost or doubled byte fails the comparison. For size 100
    // the text begins at 100 % 26 = 22, 'w', and goes on with 107 % 26 = 3, 'd'.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + size) % 26);
    const std::string path = "/sized-" + std::to_string(size);
    emulator.put_file(path, content);
    const auto r = get(path);
    expect_ok(r, path);
    if (r.response) EXPECT_EQ(content, r.response->body) << path;
  }
  std::set<std::uint64_t> used;
  for (const std::size_t size : sizes)
    for (const auto c : connections_of("/sized-" + std::to_string(size))) used.insert(c);
  // All seven sizes went over one connection. Body bytes left unread on it would be taken for the
  // head of the next answer and fail that request.
  EXPECT_EQ(1u, used.size());
  EXPECT_EQ(1u, client->idle_connections());
}

}  // namespace
}  // namespace sarvel::core::detail
