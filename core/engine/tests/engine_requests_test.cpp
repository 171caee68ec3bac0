// Requests of a started engine against the emulator: cookies learned from the
// answers, refusals counted into the engine's reaction, connections parked or
// closed, and generic requests with their redirects.
#include "core/engine/tests/emulated_engine_fixture.hpp"

#include "core/protocol/webdav_task_host.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/event_source.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/thread/mutex.hpp>

#include <cerrno>
#include <memory>

namespace sarvel::core::detail {
namespace {

using sarvel::core::http::http_headers;
using generic_info = core_impl::generic_request_info;

class engine_requests_test : public emulated_engine_fixture {
protected:
  engine_requests_test() {
    for (auto* e : {&emulator, &other}) {
      e->route("", "/dest", [](const sarvel::test::request_record& r, const std::string& body, sarvel::test::answer& a) {
        a.set_body(r.method + ":" + body);
      });
    }
  }

  // An engine started on its own sync folder, syncing and idle.
  boost::shared_ptr<core_impl> start_engine(const std::wstring& name, double clock_scale = 1.0) {
    const boost::filesystem::path sync_root = folder.path() / name;
    boost::filesystem::create_directories(sync_root);
    auto engine = make_emulated_engine();
    engine->test_clock_scale = clock_scale;
    engine->post_start_at(sync_root);
    engine->enable_sync();
    EXPECT_TRUE(wait_for_log(sync_root, " Core IDLE\n")) << read_log(sync_root);
    return engine;
  }

  // Queues the listing of the cloud's operations (one PROPFIND) and waits until
  // the task has ended, or only until it is queued.
  static std::string run_listing(const boost::shared_ptr<core_impl>& engine, bool wait = true) {
    std::string key;
    locked(engine, [&] { key = engine->queue_operations_listing(); });
    if (wait) {
      EXPECT_TRUE(wait_until([&] {
        boost::recursive_mutex::scoped_lock lock(engine->mutex);
        return !engine->find_task(key);
      })) << "the listing ended";
    }
    return key;
  }

  std::vector<sarvel::test::request_record> listings() const {
    std::vector<sarvel::test::request_record> found;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "PROPFIND" && r.target == "/operations") found.push_back(r);
    return found;
  }
  static std::vector<sarvel::test::request_record> seen(const sarvel::test::cloud_emulator& e, const std::string& path) {
    std::vector<sarvel::test::request_record> found;
    for (const auto& r : e.requests_seen())
      if (r.path == path) found.push_back(r);
    return found;
  }

  void script_listing(sarvel::test::fault f) {
    f.method = "PROPFIND";
    emulator.script_fault("/operations", std::move(f));
  }
  static sarvel::test::fault status_fault(unsigned status, unsigned times) {
    sarvel::test::fault f;
    f.kind = sarvel::test::fault::status;
    f.status_code = status;
    f.times = times;
    return f;
  }
  static sarvel::test::fault header_fault(std::vector<std::pair<std::string, std::string>> headers) {
    sarvel::test::fault f;
    f.kind = sarvel::test::fault::add_headers;
    f.headers = std::move(headers);
    return f;
  }

  // Connections parked for the emulator's plain origin, which only the tests' generic requests use.
  std::size_t parked_to_plain_origin(const boost::shared_ptr<core_impl>& engine) const {
    const std::string text = "http://127.0.0.1:" + std::to_string(emulator.http_port());
    std::size_t n = 0;
    locked(engine, [&] {
      for (const auto& entry : engine->parked_connections) n += entry.first.text == text ? 1 : 0;
    });
    return n;
  }

  struct outcome {
    boost::mutex guard;
    int calls = 0;
    boost::system::error_code error;
    boost::shared_ptr<core_impl::generic_response_info> response;
  };
  // Sends a generic request on the engine and waits for its completion; with
  // `cancel` the request is cancelled before its first stage can run.
  std::shared_ptr<outcome> send_generic(const boost::shared_ptr<core_impl>& engine,
                                        const boost::shared_ptr<generic_info>& request,
                                        const core_impl::generic_request_options& options, bool cancel = false) {
    auto result = std::make_shared<outcome>();
    locked(engine, [&] {
      const auto canceller = engine->send_generic_request(
          request, options,
          [result](const boost::system::error_code& error,
                   const boost::shared_ptr<core_impl::generic_response_info>& response) {
            boost::mutex::scoped_lock lock(result->guard);
            ++result->calls;
            result->error = error;
            result->response = response;
          });
      if (cancel) canceller->cancel();
    });
    EXPECT_TRUE(wait_until([&] {
      boost::mutex::scoped_lock lock(result->guard);
      return result->calls > 0;
    }));
    return result;
  }

  sarvel::test::cloud_emulator other;  // another origin, on ports of its own
};

TEST_F(engine_requests_test, cookies_of_answers_go_out_with_the_next_request) {
  auto engine = start_engine(L"cookies");
  // Each row: the "Set-cookie" values of one answer and the "Cookie" that the
  // next request carries (empty: none).
  const struct {
    std::vector<std::string> set;
    std::string next;
  } rows[] = {
      {{"n=v; path=/"}, "n=v"},
      {{"bare"}, "n=v"},                   // no "=": nothing changes
      {{"n=other"}, "n=v"},                // a stored name keeps its value
      {{"k=1; Expires=never", "n=deleted"}, "k=1"},
      {{"n=2"}, "k=1; n=2"},               // name order, whatever the arrival order
      {{"k="}, "n=2"},                     // an empty value removes
      {{"=x", "n=DELETED"}, ""},           // no name is stored; "deleted" in any case
  };
  for (const auto& r : rows) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& value : r.set) headers.emplace_back("Set-cookie", value);
    script_listing(header_fault(headers));
    run_listing(engine);
  }
  run_listing(engine);
  const auto sent = listings();
  ASSERT_EQ(std::size(rows) + 1, sent.size());
  EXPECT_FALSE(sent[0].has_header("Cookie"));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& next = sent[i + 1];
    EXPECT_EQ(!rows[i].next.empty(), next.has_header("Cookie")) << i;
    EXPECT_EQ(rows[i].next, next.header("Cookie")) << i;
    EXPECT_EQ(std::string("OAuth ") + engine_token, next.header("Authorization")) << i;
  }
}

TEST_F(engine_requests_test, three_refusals_in_a_row_bring_the_engine_reaction) {
  // Each row runs listings on a fresh engine; each listing retries a refusal
  // by itself and ends with the 200 that follows its scripted refusals.
  const struct {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> runs;  // (refused status, how many) per listing; 0: a plain 200
    bool aged;               // the refusals so far are made 16 s old before the plain 200
    std::int32_t error;      // the engine error set, 0: none
    std::string line;        // the engine's log line
  } rows[] = {
      {"three 401", {{401, 3}}, false, 10, "Core ERROR \a (\"Not authorized\")\n"},
      {"three 402", {{402, 3}}, false, 11, "Core ERROR \a (\"Banned\")\n"},
      {"three 503", {{503, 3}}, false, 0, "Queueing <fallback> for "},
      {"a 200 within 15 s", {{401, 1}, {0, 0}, {401, 2}}, false, 10, "Core ERROR \a (\"Not authorized\")\n"},
      {"a 200 after more than 15 s", {{401, 1}, {0, 0}, {401, 2}}, true, 0, ""},
      {"503 after a 200 later than 15 s", {{503, 1}, {0, 0}, {503, 2}}, true, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    emulator.clear_requests();
    // Retries after 5 s come after 0.1 s.
    auto engine = start_engine(utf8_to_wide(r.name), 0.02);
    const auto sync_root = engine->sync_folder;
    std::string last_key;
    for (const auto& run : r.runs) {
      if (run.first == 0 && r.aged) {
        // Stands in for 16 s passing since the refusals came.
        locked(engine, [&] {
          for (auto* list : {&engine->unauthorized_times, &engine->payment_required_times,
                             &engine->service_unavailable_times})
            for (auto& at : *list) at -= boost::posix_time::seconds(16);
        });
      }
      if (run.first != 0) script_listing(status_fault(run.first, run.second));
      // The last of three 503 leaves the listing waiting behind the fallback.
      const bool waits = run.first == 503 && run.second == 3;
      last_key = run_listing(engine, !waits);
    }
    std::size_t refused = 0;
    for (const auto& run : r.runs) refused += run.second;
    if (r.error != 0) {
      ASSERT_TRUE(wait_for_log(sync_root, r.line)) << read_log(sync_root);
      locked(engine, [&] {
        EXPECT_EQ(5, engine->internal_state);
        EXPECT_EQ(r.error, engine->error_code);
        EXPECT_TRUE(engine->credentials.empty()) << "the refused token is dropped";
      });
      // The third refusal ended the listing: nothing more went out.
      EXPECT_EQ(refused + r.runs.size() - 1, listings().size());
    } else if (!r.line.empty()) {
      ASSERT_TRUE(wait_for_log(sync_root, r.line)) << read_log(sync_root);
      const std::string fallback =
          core_impl::make_task_key(core_impl::fallback_task::kind_tag(), boost::filesystem::path());
      // The fallback waits 5 to 10 s (0.1 to 0.2 s at this clock), then ends with code 2 and the listing runs.
      ASSERT_TRUE(wait_for_log(sync_root, "Fallback revoked\n", std::chrono::seconds(40))) << read_log(sync_root);
      EXPECT_NE(std::string::npos, read_log(sync_root).find(" Ending <fallback> : removed\n"));
      EXPECT_TRUE(wait_until([&] {
        boost::recursive_mutex::scoped_lock lock(engine->mutex);
        return !engine->find_task(fallback) && !engine->find_task(last_key);
      }));
      EXPECT_TRUE(wait_for_log(sync_root, "PROPFIND /operations OK\n"));
      EXPECT_EQ(refused + 1, listings().size());
      locked(engine, [&] {
        EXPECT_EQ(0, engine->error_code);
        EXPECT_TRUE(engine->service_unavailable_times.empty()) << "the fallback's start clears the count";
      });
    } else {
      locked(engine, [&] {
        EXPECT_EQ(0, engine->error_code);
        EXPECT_NE(5, engine->internal_state);
        EXPECT_EQ(std::string(engine_token), engine->credentials);
      });
      const std::string text = read_log(sync_root);
      EXPECT_EQ(std::string::npos, text.find("Core ERROR")) << text;
      EXPECT_EQ(std::string::npos, text.find("Queueing <fallback>")) << text;
      EXPECT_EQ(refused + r.runs.size(), listings().size());
    }
    engine->request_stop();
  }
}

TEST_F(engine_requests_test, an_answer_asking_to_close_is_never_reused) {
  auto engine = start_engine(L"reuse");
  const struct {
    std::string connection;  // the answer's "Connection" value; empty: none
    bool reused;             // the next request goes over the same connection
  } rows[] = {
      {"", true},
      {"close", false},
      {"Close", false},
      {"keep-alive", true},
      // Only a value that is "close" as a whole counts.
      {"keep-alive, close", true},
  };
  for (const auto& r : rows) {
    emulator.clear_requests();
    // The start's requests (user information, listings) leave connections
    // parked, and the oldest is taken first: only the listing's may be reused.
    locked(engine, [&] { engine->parked_connections.clear(); });
    if (!r.connection.empty()) script_listing(header_fault({{"Connection", r.connection}}));
    run_listing(engine);
    run_listing(engine);
    const auto sent = listings();
    ASSERT_EQ(2u, sent.size()) << r.connection;
    EXPECT_EQ(r.reused, sent[0].connection == sent[1].connection) << r.connection;
    // Nothing of a closed answer stays parked under the emulator's key.
    locked(engine, [&] { EXPECT_TRUE(engine->connections_in_flight.empty()) << r.connection; });
  }
}

// The account's limits in the user-information answer are the ones the
// scheduler's pass reads: one record.
TEST_F(engine_requests_test, the_account_limits_of_the_user_information_reach_the_scheduler) {
  sarvel::test::cloud_account limited;
  limited.login = "limited";
  limited.uid = "4712";
  limited.token = "limited-token";
  limited.upload_concurrency = 2;
  limited.download_concurrency = 5;
  limited.concurrency = 4;
  emulator.tree().add_account(limited);
  const boost::filesystem::path sync_root = folder.path() / L"limits";
  boost::filesystem::create_directories(sync_root);
  auto engine = make_emulated_engine();
  engine->credentials = limited.token;
  engine->post_start_at(sync_root);
  locked(engine, [&] { engine->send_userinfo(); });
  ASSERT_TRUE(wait_for_log(sync_root, "User info GET OK (concurrency 2 / 5 / 4)")) << read_log(sync_root);
  // scheduler_test runs the pass on this record.
  locked(engine, [&] {
    EXPECT_EQ(2, engine->userinfo_limits().upload_slots());
    EXPECT_EQ(5, engine->userinfo_limits().download_slots());
    EXPECT_EQ(4, engine->userinfo_limits().concurrency());
  });
  engine->request_stop();
}

TEST_F(engine_requests_test, the_user_information_request_learns_cookies_counts_refusals_and_parks) {
  // Each row: a fresh engine, the user-information GET sent `sends` times
  // with the fault on each answer, then one listing.
  const struct {
    const char* name;
    sarvel::test::fault fault;
    unsigned sends;
    std::string cookie;   // the "Cookie" the listing carries; empty: none
    bool reused;          // the listing goes over the last user-information connection
    std::int32_t error;   // the engine error set; not 0: no listing follows
    std::string line;
  } rows[] = {
      {"a cookie", header_fault({{"Set-cookie", "u=1; path=/"}}), 1, "u=1", true, 0, ""},
      {"close asked", header_fault({{"Connection", "close"}}), 1, "", false, 0, ""},
      {"three 401", status_fault(401, 3), 3, "", false, 10, "Core ERROR \a (\"Not authorized\")\n"},
      {"three 402", status_fault(402, 3), 3, "", false, 11, "Core ERROR \a (\"Banned\")\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto engine = start_engine(utf8_to_wide(r.name));
    const auto sync_root = engine->sync_folder;
    // The start sends one by itself; only what follows counts here.
    ASSERT_TRUE(wait_for_log(sync_root, "User info GET OK")) << read_log(sync_root);
    ASSERT_TRUE(wait_until([&] {
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      return engine->async_set.count("userinfo") == 0;
    }));
    // Nothing parked from the start: the listing can only take what these leave.
    locked(engine, [&] { engine->parked_connections.clear(); });
    emulator.clear_requests();
    auto fault = r.fault;
    fault.method = "GET";
    emulator.script_fault("/", fault);
    const auto userinfo_sent = [&] {
      std::vector<sarvel::test::request_record> found;
      for (const auto& q : emulator.requests_seen())
        if (q.method == "GET" && q.target == "/?userinfo=all") found.push_back(q);
      return found;
    };
    for (unsigned i = 0; i < r.sends; ++i) {
      locked(engine, [&] { engine->send_userinfo(); });
      ASSERT_TRUE(wait_until([&] {
        boost::recursive_mutex::scoped_lock lock(engine->mutex);
        return userinfo_sent().size() == i + 1 && engine->async_set.count("userinfo") == 0;
      })) << i;
    }
    if (r.error != 0) {
      ASSERT_TRUE(wait_for_log(sync_root, r.line)) << read_log(sync_root);
      locked(engine, [&] {
        EXPECT_EQ(r.error, engine->error_code);
        EXPECT_TRUE(engine->credentials.empty());
      });
    } else {
      run_listing(engine);
      const auto sent = listings();
      ASSERT_EQ(1u, sent.size());
      EXPECT_EQ(r.cookie, sent[0].header("Cookie"));
      EXPECT_EQ(!r.cookie.empty(), sent[0].has_header("Cookie"));
      const auto asked = userinfo_sent();
      ASSERT_EQ(r.sends, asked.size());
      EXPECT_EQ(r.reused, asked.back().connection == sent[0].connection);
      locked(engine, [&] { EXPECT_EQ(0, engine->error_code); });
    }
    engine->request_stop();
  }
}

TEST_F(engine_requests_test, answers_left_unread_are_drained_into_a_parked_connection_or_cut_off) {
  emulator.route("GET", "/big", [](const sarvel::test::request_record&, const std::string&, sarvel::test::answer& a) {
    a.set_body(std::string(100000, 'b'));
  });
  auto engine = start_engine(L"drain");
  // The head is read, the body left to the engine's drain; then the same
  // request again over whatever connection the drain left.
  const struct {
    const char* name;
    bool stalls;  // the body stops after 300 bytes for 8 s
    bool reused;
  } rows[] = {
      {"the rest arrives in time", false, true},
      {"the rest stalls past a second", true, false},
  };
  const auto drain_settled = [&] {
    return wait_until([&] {
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      return engine->async_set.count("release-request") == 0;
    });
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The row before may still be draining its last answer; it must not park
    // a connection into this row's count.
    ASSERT_TRUE(drain_settled());
    locked(engine, [&] { engine->parked_connections.clear(); });
    emulator.clear_requests();
    if (r.stalls) {
      sarvel::test::fault f;
      f.kind = sarvel::test::fault::stall;
      f.bytes = 300;
      f.duration = std::chrono::milliseconds(8000);
      emulator.script_fault("/big", f);
    }
    core_impl::generic_request_options head_only;
    head_only.read_body = false;
    const auto request = boost::make_shared<generic_info>("GET", emulator.http_origin() + "/big", http_headers(), "",
                                                          generic_info::progress_handler(), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto first = send_generic(engine, request, head_only);
    EXPECT_TRUE(drain_settled()) << "the drain settled";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(7000)) << "well before the stall ended";
    EXPECT_EQ(r.reused ? 1u : 0u, parked_to_plain_origin(engine));
    send_generic(engine, request, head_only);
    const auto sent = seen(emulator, "/big");
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(r.reused, sent[0].connection == sent[1].connection);
    boost::mutex::scoped_lock lock(first->guard);
    ASSERT_TRUE(first->response);
    EXPECT_EQ(200, first->response->status);
  }
}

TEST_F(engine_requests_test, a_parked_connection_is_released_after_its_time) {
  // Parked for 10 s, here 0.5 s.
  auto engine = start_engine(L"parked", 0.05);
  emulator.clear_requests();
  // The plain origin, which none of the engine's own requests use.
  const auto request = boost::make_shared<generic_info>("GET", emulator.http_origin() + "/dest", http_headers(), "",
                                                        generic_info::progress_handler(), 0);
  send_generic(engine, request, {});
  const std::string line = "Releasing request to http://127.0.0.1:" + std::to_string(emulator.http_port()) + "\n";
  ASSERT_TRUE(wait_for_log(engine->sync_folder, line)) << read_log(engine->sync_folder);
  EXPECT_EQ(0u, parked_to_plain_origin(engine));
  send_generic(engine, request, {});
  const auto sent = seen(emulator, "/dest");
  ASSERT_EQ(2u, sent.size());
  EXPECT_NE(sent[0].connection, sent[1].connection) << "the released connection was closed";
}

TEST_F(engine_requests_test, generic_requests_follow_redirects_on_a_running_engine) {
  auto engine = start_engine(L"generic");
  const struct {
    const char* name;
    unsigned status;
    std::string location;  // "@other" and "@other-tls": the second emulator's plain and TLS origins
    std::string method, body;
    int count;
    // Expected:
    std::string target;  // as /dest's side receives the last request; empty: nothing reaches /dest
    std::string final_method, final_body;
    bool credentials;    // "Authorization" and "Cookie" still sent
    long delivered;
  } rows[] = {
      {"303 PUT becomes GET", 303, "/dest", "PUT", "data", 1, "/dest", "GET", "", true, 200},
      {"307 keeps PUT and body", 307, "/dest", "PUT", "data", 1, "/dest", "PUT", "data", true, 200},
      {"plain http elsewhere", 301, "@other", "GET", "", 1, "/dest", "GET", "", false, 200},
      {"another port", 302, "@other-tls", "POST", "x", 1, "/dest", "POST", "x", false, 200},
      {"count used up", 302, "@hop", "GET", "", 1, "", "", "", false, 302},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    emulator.clear_requests();
    other.clear_requests();
    const std::string from = "/from" + std::to_string(&r - rows);
    const std::string target = r.location == "@other"       ? other.http_origin() + "/dest"
                               : r.location == "@other-tls" ? other.https_origin() + "/dest"
                               : r.location == "@hop"       ? emulator.https_origin() + from + "-hop"
                                                            : emulator.https_origin() + r.location;
    emulator.script_redirect(from, r.status, target);
    emulator.script_redirect(from + "-hop", 302, emulator.https_origin() + "/dest");
    const http_headers headers{{"Authorization", std::string("OAuth ") + engine_token},
                               {"Cookie", "n=v"},
                               {"Host", "127.0.0.1:" + std::to_string(emulator.https_port())}};
    auto request = boost::make_shared<generic_info>(r.method, emulator.https_origin() + from, headers, r.body,
                                            generic_info::progress_handler(), 0);
    core_impl::generic_request_options options;
    options.follow_redirects = r.count;
    const auto result = send_generic(engine, request, options);
    boost::mutex::scoped_lock lock(result->guard);
    ASSERT_FALSE(result->error) << result->error.message();
    ASSERT_TRUE(result->response);
    EXPECT_EQ(r.delivered, result->response->status);
    const bool elsewhere = r.location.compare(0, 6, "@other") == 0;
    const auto finals = seen(elsewhere ? other : emulator, "/dest");
    if (r.target.empty()) {
      EXPECT_TRUE(finals.empty());
      EXPECT_EQ(1u, seen(emulator, from + "-hop").size()) << "one redirect was followed";
      continue;
    }
    ASSERT_EQ(1u, finals.size());
    const auto& got = finals[0];
    EXPECT_EQ(r.target, got.target);
    EXPECT_EQ(r.final_method, got.method);
    EXPECT_EQ(r.final_body, got.body);
    EXPECT_EQ(r.final_method + ":" + r.final_body, result->response->body);
    EXPECT_EQ(r.credentials, got.has_header("Authorization"));
    EXPECT_EQ(r.credentials, got.has_header("Cookie"));
    const auto port = r.location == "@other" ? other.http_port() : elsewhere ? other.https_port() : emulator.https_port();
    EXPECT_EQ("127.0.0.1:" + std::to_string(port), got.header("Host")) << "Host names the new location";
  }

  // A location with an escaped blank reaches the path with the blank.
  emulator.clear_requests();
  emulator.script_redirect("/spaced", 302, emulator.https_origin() + "/a%20b");
  core_impl::generic_request_options once;
  once.follow_redirects = 1;
  send_generic(engine,
               boost::make_shared<generic_info>("GET", emulator.https_origin() + "/spaced", http_headers(), "",
                                        generic_info::progress_handler(), 0),
               once);
  std::size_t spaced = 0;
  for (const auto& r : emulator.requests_seen()) spaced += r.target == "/a%20b" ? 1 : 0;
  EXPECT_EQ(1u, spaced);

  // Cancelled before its first stage: 105, and nothing is sent.
  emulator.clear_requests();
  const auto cancelled = send_generic(
      engine,
      boost::make_shared<generic_info>("GET", emulator.https_origin() + "/dest", http_headers(), "", generic_info::progress_handler(), 0),
      {}, true);
  boost::mutex::scoped_lock lock(cancelled->guard);
  EXPECT_EQ(boost::system::error_code(ECANCELED, boost::system::generic_category()), cancelled->error);
  EXPECT_EQ(1, cancelled->calls);
  EXPECT_TRUE(seen(emulator, "/dest").empty());
}

}  // namespace
}  // namespace sarvel::core::detail
