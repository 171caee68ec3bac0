// The core's requests against the emulator: common headers, cookies, the
// count of refusals, and reuse, parking and draining of connections.
#include "core/engine/request_bodies.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <boost/iostreams/stream.hpp>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::core::http::http_headers;

struct exchange {
  boost::shared_ptr<core_impl::request_context> request;
  http_headers response;
  long status = -1;
  boost::system::error_code error;
  bool done = false;
};

class request_context_test : public engine_fixture {
protected:
  request_context_test() {
    core->prepare_tls = sarvel::test::emulator_trust();
    emulator.route("GET", "/r", [](const sarvel::test::request_record&, const std::string&, sarvel::test::answer& a) {
      a.set_body("hello");
    });
  }

  bool wait_until(const std::function<bool()>& condition, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (condition()) return true;
    }
    return condition();
  }

  // Sends a GET with the common headers and reads the answer's head; the
  // answer's cookies and status go through the core's bookkeeping.
  boost::shared_ptr<exchange> send(const std::string& url) {
    auto x = boost::make_shared<exchange>();
    boost::shared_ptr<core_impl> c = core;
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      x->request = core->new_request(url);
      if (!x->request->stream) {
        x->done = true;
        return x;
      }
      http_headers headers;
      core->add_request_headers(headers, false);
      x->request->stream->async_request(
          "GET", url, headers,
          [x, c](const boost::system::error_code& error) {
            if (error) {
              x->error = error;
              x->done = true;
              return;
            }
            x->request->stream->async_read_response(x->response, [x, c](const boost::system::error_code& e, long s) {
              boost::recursive_mutex::scoped_lock lock(c->mutex);
              c->store_cookies(e, static_cast<std::int32_t>(s), x->response);
              x->error = e;
              x->status = s;
              x->done = true;
            });
          },
          sarvel::core::http::http_connection(), core->prepare_tls);
    }
    EXPECT_TRUE(wait_until([x] { return x->done; }));
    return x;
  }
  void release(const boost::shared_ptr<exchange>& x) {
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->release_request(x->request, x->error || x->status <= 0 || core->connection_close_requested(x->response));
    }
    EXPECT_TRUE(wait_until([this] { return core->async_set.count("release-request") == 0; }));
  }
  // The GETs of a path as the emulator received them.
  std::vector<sarvel::test::request_record> seen(const std::string& path) const {
    std::vector<sarvel::test::request_record> out;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "GET" && r.path == path) out.push_back(r);
    return out;
  }
  static http_headers cookie_headers(const std::vector<std::string>& values) {
    http_headers h;
    for (const auto& v : values) h.emplace("Set-cookie", v);
    return h;
  }

  sarvel::test::cloud_emulator emulator;
};

TEST_F(request_context_test, common_headers_follow_token_cookies_and_agent) {
  struct row {
    std::string token;
    bool suppress;
    std::map<std::string, std::string> cookies;
    std::string agent;
    std::string authorization;  // empty: absent
    std::string cookie;         // empty: absent
  };
  const row rows[] = {
      {"", false, {}, "", "", ""},
      {"tok", false, {}, "", "OAuth tok", ""},
      {"tok", true, {{"a", "1"}}, "", "", "a=1"},
      {"tok", false, {{"b", "2"}, {"a", "1"}}, "Sarvel {}", "OAuth tok", "a=1; b=2"},
  };
  for (const auto& r : rows) {
    core->credentials = r.token;
    core->cookies = r.cookies;
    core->user_agent = r.agent;
    http_headers h;
    core->add_request_headers(h, r.suppress);
    EXPECT_EQ(r.authorization.empty() ? 0u : 1u, h.count("Authorization"));
    if (!r.authorization.empty()) EXPECT_EQ(r.authorization, h.find("Authorization")->second);
    EXPECT_EQ(r.cookie.empty() ? 0u : 1u, h.count("Cookie"));
    if (!r.cookie.empty()) EXPECT_EQ(r.cookie, h.find("Cookie")->second);
    EXPECT_EQ(r.agent.empty() ? 0u : 1u, h.count("User-Agent"));
  }
}

TEST_F(request_context_test, set_cookie_values_update_the_cookie_map) {
  struct row {
    const char* name;
    std::map<std::string, std::string> before;
    std::vector<std::string> values;
    boost::system::error_code error;
    std::int32_t status;
    std::map<std::string, std::string> after;
  };
  const boost::system::error_code failed(10054, boost::system::system_category());
  const row rows[] = {
      {"pairs in any order", {}, {"b=2", "a=1; path=/"}, {}, 200, {{"a", "1"}, {"b", "2"}}},
      {"deleted removes", {{"x", "1"}}, {"x=deleted; path=/"}, {}, 200, {}},
      {"deleted in any case", {{"x", "1"}}, {"x=Deleted"}, {}, 404, {}},
      {"empty value removes", {{"x", "1"}}, {"x="}, {}, 200, {}},
      {"no equals sign", {{"x", "1"}}, {"x"}, {}, 200, {{"x", "1"}}},
      {"empty name", {}, {"=v"}, {}, 200, {}},
      {"stored value kept", {{"x", "1"}}, {"x=2"}, {}, 200, {{"x", "1"}}},
      {"answer with an error", {}, {"a=1"}, failed, 200, {}},
      {"answer without status", {}, {"a=1"}, {}, 0, {}},
  };
  for (const auto& r : rows) {
    core->cookies = r.before;
    core->store_cookies(r.error, r.status, cookie_headers(r.values));
    EXPECT_EQ(r.after, core->cookies) << r.name;
  }
}

TEST_F(request_context_test, three_refusals_of_a_kind_trigger_their_reaction_once) {
  using boost::posix_time::seconds;
  struct row {
    const char* name;
    std::vector<std::pair<std::int32_t, int>> answers;  // status, age in seconds of an earlier answer (-1: now)
    std::int32_t error;                                 // the core error set, 0 none
    bool fallback;
  };
  const row rows[] = {
      {"three 401", {{401, -1}, {401, -1}, {401, -1}}, 10, false},
      {"three 402", {{402, -1}, {402, -1}, {402, -1}}, 11, false},
      {"three 503", {{503, -1}, {503, -1}, {503, -1}}, 0, true},
      {"a 200 soon after does not count", {{401, 10}, {401, 9}, {200, -1}, {401, -1}}, 10, false},
      {"a 200 later than 15 s prunes", {{401, 20}, {401, 19}, {200, -1}, {401, -1}}, 0, false},
      {"mixed kinds", {{401, -1}, {402, -1}, {401, -1}, {503, -1}}, 0, false},
      {"an error answer counts nothing", {{401, -1}, {401, -1}, {0, -1}}, 0, false},
  };
  for (const auto& r : rows) {
    core->credentials = "token";
    core->internal_state = 1;
    core->error_code = 0;
    core->unauthorized_times.clear();
    core->payment_required_times.clear();
    core->service_unavailable_times.clear();
    core->tasks->clear();
    for (const auto& a : r.answers) {
      if (a.second >= 0) {
        // An earlier refusal, as if received that long ago.
        auto& list = a.first == 401 ? core->unauthorized_times : core->payment_required_times;
        list.push_back(core_impl::now() - seconds(a.second));
        continue;
      }
      core->store_cookies({}, a.first, http_headers());
    }
    EXPECT_EQ(r.error, r.error ? core->error_code : 0) << r.name;
    EXPECT_EQ(r.error != 0, core->internal_state == 5) << r.name;
    if (r.error) EXPECT_TRUE(core->credentials.empty()) << r.name;
    const bool has_fallback =
        core->find_task(core_impl::make_task_key(core_impl::fallback_task::kind_tag(), boost::filesystem::path())) !=
        nullptr;
    EXPECT_EQ(r.fallback, has_fallback) << r.name;
  }
  take_log();
  // A fourth refusal does not trigger again.
  core->credentials = "token";
  core->internal_state = 1;
  core->error_code = 0;
  core->unauthorized_times.assign(3, core_impl::now());
  core->store_cookies({}, 401, http_headers());
  EXPECT_EQ(1, core->internal_state);
}

TEST_F(request_context_test, close_and_gzip_headers_are_read_per_value) {
  struct row {
    std::string name, value;
    bool close, gzip;
  };
  const row rows[] = {
      {"Connection", "close", true, false},        {"Connection", "Close", true, false},
      {"connection", "keep-alive, close", false, false}, {"Connection", "keep-alive", false, false},
      {"Content-Encoding", "GZip", false, true},   {"Content-Encoding", "gzip, br", false, false},
  };
  for (const auto& r : rows) {
    http_headers h{{"Other", "close"}, {r.name, r.value}};
    EXPECT_EQ(r.close, core_impl::connection_close_requested(h)) << r.value;
    EXPECT_EQ(r.gzip, core_impl::response_is_gzip(h)) << r.value;
  }
  http_headers h;
  EXPECT_EQ(std::vector<char>({'a', 'b'}), core_impl::body_from_text("ab", h));
  EXPECT_EQ("2", h.find("Content-Length")->second);
  http_headers given{{"Content-Length", "7"}};
  core_impl::body_from_text("abc", given);
  EXPECT_EQ(1u, given.count("Content-Length"));

  // The body devices: reads move bytes from the front, -1 once empty.
  auto bytes = boost::make_shared<std::vector<char>>(core_impl::body_from_text("hello"));
  core_impl::byte_vector_source source(bytes);
  char buffer[4];
  EXPECT_EQ(0, source.read(buffer, 0));
  EXPECT_EQ(4, source.read(buffer, 4));
  EXPECT_EQ(1, source.read(buffer, 4));
  EXPECT_EQ('o', buffer[0]);
  EXPECT_EQ(-1, source.read(buffer, 4));
  auto text = boost::make_shared<std::string>("x");
  core_impl::string_sink sink(text);
  EXPECT_EQ(3, sink.write("abc", 3));
  EXPECT_EQ("xabc", *text);
}

TEST_F(request_context_test, connection_keys_name_scheme_host_and_port) {
  const auto a = core_impl::connection_key("https://127.0.0.1/x");
  EXPECT_EQ("https://127.0.0.1:443", a.text);
  EXPECT_TRUE(a == core_impl::connection_key("https://127.0.0.1:443/other?q=1"));
  EXPECT_FALSE(a == core_impl::connection_key("http://127.0.0.1:443/x"));
  EXPECT_FALSE(a == core_impl::connection_key("https://127.0.0.1:444/x"));
  EXPECT_FALSE(a == core_impl::connection_key("https://127.0.0.2/x"));
  EXPECT_EQ("http://127.0.0.1:80", core_impl::connection_key("http://127.0.0.1/").text);
}

TEST_F(request_context_test, answers_set_cookies_that_later_requests_carry_over_a_reused_connection) {
  sarvel::test::fault f;
  f.kind = sarvel::test::fault::add_headers;
  f.headers = {{"Set-cookie", "n=v; path=/"}, {"Set-cookie", "bare"}};
  emulator.script_fault("/r", f);
  const std::string url = emulator.https_origin() + "/r";
  auto first = send(url);
  EXPECT_EQ(200, first->status);
  release(first);
  EXPECT_EQ(1u, core->parked_connections.size());
  auto second = send(url);
  EXPECT_EQ(200, second->status);
  EXPECT_TRUE(core->parked_connections.empty());
  release(second);

  // Another port (the plain listener) gets a connection of its own.
  auto third = send(emulator.http_origin() + "/r");
  release(third);
  const auto gets = seen("/r");
  ASSERT_EQ(3u, gets.size());
  EXPECT_FALSE(gets[0].has_header("Cookie"));
  EXPECT_EQ("n=v", gets[1].header("Cookie"));
  EXPECT_EQ("OAuth token", gets[1].header("Authorization"));
  EXPECT_EQ(gets[0].connection, gets[1].connection);
  EXPECT_NE(gets[1].connection, gets[2].connection);
  EXPECT_EQ(2u, core->parked_connections.size());

  // "Connection: close" closes instead of parking.
  f.headers = {{"Connection", "close"}};
  emulator.script_fault("/r", f);
  core->cancel_requests();
  auto closing = send(url);
  EXPECT_TRUE(core_impl::connection_close_requested(closing->response));
  release(closing);
  EXPECT_TRUE(core->parked_connections.empty());
  EXPECT_TRUE(core->connections_in_flight.empty());
}

TEST_F(request_context_test, a_parked_connection_is_released_after_its_time) {
  core->test_clock_scale = 0.02;  // 10 s parked become 0.2 s
  auto x = send(emulator.https_origin() + "/r");
  release(x);
  ASSERT_EQ(1u, core->parked_connections.size());
  take_log();
  std::string lines;
  EXPECT_TRUE(wait_until([&] {
    lines += take_log();
    return core->parked_connections.empty() && lines.find("Releasing request to ") != std::string::npos;
  }));
  EXPECT_NE(std::string::npos,
            lines.find("Releasing request to https://127.0.0.1:" + std::to_string(emulator.https_port()) + "\n"))
      << lines;
  // The next request opens a new connection.
  release(send(emulator.https_origin() + "/r"));
  const auto gets = seen("/r");
  ASSERT_EQ(2u, gets.size());
  EXPECT_NE(gets[0].connection, gets[1].connection);
}

TEST_F(request_context_test, a_body_that_stalls_past_the_drain_closes_the_connection) {
  emulator.route("GET", "/big", [](const sarvel::test::request_record&, const std::string&, sarvel::test::answer& a) {
    a.set_body(std::string(100000, 'b'));
  });
  // The head and a little of the body arrive, then nothing for 8 seconds.
  sarvel::test::fault f;
  f.kind = sarvel::test::fault::stall;
  f.bytes = 300;
  f.duration = std::chrono::milliseconds(8000);
  emulator.script_fault("/big", f);
  auto y = send(emulator.https_origin() + "/big");
  ASSERT_EQ(200, y->status);
  const auto started = std::chrono::steady_clock::now();
  release(y);
  // The drain gave up after about a second, well before the stall ended.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(7000));
  EXPECT_TRUE(core->parked_connections.empty());
  EXPECT_TRUE(core->connections_in_flight.empty());
  // A body that arrives in time parks the connection.
  release(send(emulator.https_origin() + "/big"));
  EXPECT_EQ(1u, core->parked_connections.size());
}

TEST_F(request_context_test, no_connection_is_handed_out_while_the_core_cannot_send) {
  struct row {
    const char* name;
    bool network;
    std::int32_t state;
    std::string token;
    bool stream;
  };
  const row rows[] = {
      {"can send", true, 1, "token", true},
      {"off-line", false, 1, "token", false},
      {"paused", true, 0, "token", false},
      {"no token", true, 1, "", false},
  };
  for (const auto& r : rows) {
    core->network_enabled = r.network;
    core->internal_state = r.state;
    core->credentials = r.token;
    const auto request = core->new_request(emulator.https_origin() + "/r");
    EXPECT_EQ(r.stream, request->stream != nullptr) << r.name;
    EXPECT_EQ(r.stream ? 1u : 0u, core->connections_in_flight.size()) << r.name;
    core->cancel_requests();
  }
  // Parking while the core cannot sync closes instead.
  core->network_enabled = true;
  core->internal_state = 1;
  core->credentials = "token";
  const auto request = core->new_request(emulator.https_origin() + "/r");
  core->internal_state = 0;
  core->park_request(request);
  EXPECT_TRUE(core->parked_connections.empty());
  EXPECT_TRUE(core->connections_in_flight.empty());
}

TEST_F(request_context_test, three_refused_webdav_answers_set_the_core_error) {
  sarvel::test::fault f;
  f.kind = sarvel::test::fault::status;
  f.status_code = 401;
  f.times = 3;
  emulator.script_fault("/r", f);
  for (int i = 0; i < 3; ++i) {
    auto x = send(emulator.https_origin() + "/r");
    EXPECT_EQ(401, x->status);
    release(x);
  }
  EXPECT_EQ(5, core->internal_state);
  EXPECT_EQ(10, core->error_code);
  EXPECT_TRUE(core->credentials.empty());
  EXPECT_EQ(3u, seen("/r").size());
}

}  // namespace
}  // namespace sarvel::core::detail
