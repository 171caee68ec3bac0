/*
 * Runs the holder against the cloud emulator and checks when report parts are sent, kept, resent
 * and stored, and how the startup answer decides that. Time is moved with advance, but sends
 * happen on other threads, so arrivals are polled with wait_until. Refused POSTs show up in
 * requests_seen, while analytics().reports() counts the accepted ones, and the tests compare the
 * two. Tests that read the settings store stop the holder first, so that they see what it finally
 * wrote.
 */
#include "core/util/app_tallyra/host/tests/holder_fixture.hpp"

#include "core/util/app_tallyra/storage.hpp"
#include "core/util/build_values.hpp"

#include <thread>

namespace sarvel::core::detail {
namespace {

using sending = holder_fixture;

// Refused POSTs count here too. After the scripted 500 in the first test this returns 2 while
// analytics().reports() still holds 1. The comparison uses path, which carries no query; target
// does.
std::size_t report_posts(const test::cloud_emulator& emulator) {
  std::size_t n = 0;
  for (const auto& r : emulator.requests_seen()) n += r.path == "/report";
  return n;
}

TEST_F(sending, throttle_then_failure_keeps_the_part_and_success_releases_it) {
  auto& h = start();
  ASSERT_TRUE(wait_reports(1));
  // Queued inside the period that the first report opened, so it has to wait for the second send.
  h.report_event("42");
  // The send checks come every 15 (scaled) seconds; within the period they
  // send nothing. A second of checks shows it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Exactly 90 s is still inside the period. The advance(1) further down makes it 91 and lets the
  // automatic send go.
  advance(90);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(1u, report_posts(emulator)) << "nothing automatic within 90 s of the last send";

  test::fault refuse;
  refuse.kind = test::fault::status;
  refuse.status_code = 500;
  refuse.method = "POST";
  // Scripted before the clock passes the period, so the automatic send is the one that meets the
  // 500.
  emulator.script_fault("/report", refuse);
  advance(1);
  ASSERT_TRUE(test::wait_until([&] { return report_posts(emulator) == 2; }, std::chrono::seconds(60)));
  std::string refused_bytes;
  // Each match overwrites the one before, which leaves the bytes of the latest POST, the refused
  // one.
  for (const auto& r : emulator.requests_seen())
    if (r.path == "/report") refused_bytes = r.body;
  EXPECT_EQ(1u, emulator.analytics().reports().size());

  // Forced, within the period, once the refusal was handled.
  ASSERT_TRUE(test::wait_until([&] { h.send_events(); return emulator.analytics().reports().size() >= 2; },
                               std::chrono::seconds(60)));
  // Index 0 is the report sent at start, so index 1 is the first one accepted after the refusal.
  const auto resent = emulator.analytics().reports().at(1);
  EXPECT_EQ(refused_bytes, resent.bytes) << "the part stayed first and went again unchanged";
  EXPECT_EQ((std::vector<std::uint32_t>{4}), types(resent.body.sessions.at(0)));
}

TEST_F(sending, only_the_first_of_two_urls_is_used) {
  // The second URL points at a port outside the emulator, so a part sent there would be missing
  // from the reports awaited below.
  emulator.analytics().set_report_urls(std::vector<std::string>{emulator.https_origin(), "https://127.0.0.1:1"});
  auto& h = start();
  ASSERT_TRUE(wait_reports(1));
  h.report_event("42");
  ASSERT_TRUE(send_until(h, 2)) << [&] {
    std::string seen;
    for (const auto& r : emulator.requests_seen()) seen += r.method + " " + r.target + "\n";
    return seen + log.text();
  }();
  // A find result of 0 means the target begins with "/report?": the path was added to the bare
  // origin and the query follows it.
  for (const auto& r : emulator.analytics().reports()) EXPECT_EQ(0u, r.target.find("/report?"));
}

TEST_F(sending, an_expired_session_is_closed_when_the_next_part_begins) {
  auto& h = start();
  ASSERT_TRUE(wait_reports(1));
  h.report_event("42");
  advance(86400);
  ASSERT_TRUE(send_until(h, 2));
  // The old session is finished with type 7 after its client event, and both travel in one part
  // under the old id.
  const auto closed = emulator.analytics().reports().at(1);
  EXPECT_EQ((std::vector<std::uint32_t>{4, 7}), types(closed.body.sessions.at(0)));
  // The next part opens a session at the new time; a send may still be on its way, so ask until it comes.
  const std::uint64_t new_id = closed.body.sessions[0].id + 86400;
  // Gathers the new session's events over all reports, since they may be split between parts. It
  // must begin with type 2 and hold the client event exactly once, so a part accepted twice would
  // fail too.
  auto opened_arrived = [&] {
    std::vector<std::uint32_t> seen;
    for (const auto& r : emulator.analytics().reports())
      for (const auto& s : r.body.sessions)
        if (s.id == new_id) for (const auto t : types(s)) seen.push_back(t);
    return seen.size() >= 2 && seen.front() == 2 && std::count(seen.begin(), seen.end(), 4u) == 1;
  };
  h.report_event("42");
  EXPECT_TRUE(test::wait_until([&] { h.send_events(); return opened_arrived(); }, std::chrono::seconds(60)));
}

TEST_F(sending, startup_answers) {
  // The reports field tells whether the answer is good enough for a first report to go out;
  // stored_urls is how many report URLs the store holds after the holder has stopped.
  struct test_case {
    const char* name;
    std::function<void(test::analytics_model&)> answer;
    bool reports;
    std::size_t stored_urls;
  } cases[] = {
      {"default", [](test::analytics_model&) {}, true, 1},
      {"hyphened uuid", [](test::analytics_model& m) { m.set_uuid("01234567-89ab-cdef-0123-456789abcdef"); }, false, 0},
      {"no uuid", [](test::analytics_model& m) { m.set_uuid(std::nullopt); }, false, 0},
      {"no query_hosts", [](test::analytics_model& m) { m.set_report_urls(std::nullopt); }, false, 0},
      {"empty urls", [](test::analytics_model& m) { m.set_report_urls(std::vector<std::string>{}); }, false, 0},
      {"empty-string url", [](test::analytics_model& m) { m.set_report_urls(std::vector<std::string>{""}); }, false, 0},
      {"plain http", [](test::analytics_model& m) { m.set_report_urls(std::vector<std::string>{"http://127.0.0.1:1"}); },
       false, 0},
      {"not json", [](test::analytics_model& m) { m.set_raw_startup_answer(200, "<html>"); }, false, 0},
      {"urls a string",
       [](test::analytics_model& m) {
         m.set_raw_startup_answer(200, "{\"uuid\":{\"value\":\"0123456789abcdef0123456789abcdef\"},"
                                       "\"query_hosts\":{\"list\":{\"report\":{\"urls\":\"https://x\"}}}}");
       },
       false, 0},
      {"uuid a number",
       [](test::analytics_model& m) { m.set_raw_startup_answer(200, "{\"uuid\":{\"value\":5}}"); }, false, 0},
      {"404", [](test::analytics_model& m) { m.set_raw_startup_answer(404, "{}"); }, false, 0},
      {"500", [](test::analytics_model& m) { m.set_raw_startup_answer(500, ""); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stopping comes before the removal because a stopping holder still writes its queue, which
    // could bring the folder back with the previous case's data.
    stop_holder();
    boost::filesystem::remove_all(folder / L"settings");
    emulator.analytics().reset_startup();
    emulator.analytics().clear();
    // The answer has to be in place before start, which sends the startup request.
    c.answer(emulator.analytics());
    auto& h = start();
    ASSERT_TRUE(wait_startups(1));
    if (c.reports) {
      ASSERT_TRUE(wait_reports(1));
    } else {
      // The answer's handling ends before a later attempt could start: one
      // more try within the retry interval starts nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // The retry interval is 120 s. This first 60 s is too short, so the event below must not
      // cause a second request; the later 60 s completes the interval.
      advance(60);
      h.report_event("42");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(1u, emulator.analytics().startup_requests().size());
      EXPECT_EQ(0u, emulator.analytics().reports().size());
      advance(60);
      // Reporting an event is what triggers the startup check, so the poll repeats it until the
      // second request arrives.
      ASSERT_TRUE(test::wait_until([&] { h.report_event("42"); return emulator.analytics().startup_requests().size() >= 2; },
                                   std::chrono::seconds(60)))
          << "the next attempt comes 120 s after the last";
    }
    stop_holder();
    app_tallyra::storage stored(store());
    app_tallyra::startup_storage::data answer;
    stored.get_data(answer);
    EXPECT_EQ(c.stored_urls, answer.report_urls.size());
  }
}

// The hyphened form brings no reports and no stored URLs, as the table above shows, yet the same
// holder remembers it and returns it in its next startup query. The 121 s just pass the retry
// interval.
TEST_F(sending, hyphened_uuid_is_kept_and_sent_back) {
  emulator.analytics().set_uuid("01234567-89ab-cdef-0123-456789abcdef");
  auto& h = start();
  ASSERT_TRUE(wait_startups(1));
  advance(121);
  ASSERT_TRUE(test::wait_until([&] { h.report_event("42"); return emulator.analytics().startup_requests().size() >= 2; },
                               std::chrono::seconds(60)));
  EXPECT_EQ("01234567-89ab-cdef-0123-456789abcdef", value(emulator.analytics().startup_requests()[1].query, "uuid"));
}

TEST_F(sending, duplicate_urls_are_stored_once) {
  emulator.analytics().set_report_urls(std::vector<std::string>{emulator.https_origin(), emulator.https_origin(),
                                                                "http://127.0.0.1:1"});
  start();
  ASSERT_TRUE(wait_reports(1));
  stop_holder();
  app_tallyra::storage stored(store());
  app_tallyra::startup_storage::data answer;
  stored.get_data(answer);
  // Three URLs go in and one comes out: the repeated origin is merged and the plain http one is
  // dropped. The stored form already has "/report" appended.
  EXPECT_EQ(std::list<std::string>{emulator.https_origin() + "/report"}, answer.report_urls);
  EXPECT_EQ(emulator.analytics().default_uuid(), answer.uuid);
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

// Any refusal, or no answer at all, keeps the part first: the next send
// carries the same bytes.
TEST_F(sending, refused_parts_stay_first) {
  auto& h = start();
  ASSERT_TRUE(wait_reports(1));
  struct test_case {
    const char* name;
    test::fault::kind_type kind;
    unsigned status;
  } cases[] = {
      {"400", test::fault::status, 400},
      {"503", test::fault::status, 503},
      {"connection dropped", test::fault::close_after, 0},
      {"no answer", test::fault::close_after_body, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::fault f;
    f.kind = c.kind;
    f.status_code = c.status;
    f.method = "POST";
    emulator.script_fault("/report", f);
    // Taken before the event, so it is the index of the refused POST. In the first case one POST
    // has arrived, so bodies 1 and 2 are compared.
    const std::size_t posts = report_posts(emulator);
    h.report_event("42");
    // Forced sends until the refused POST and the one after it arrived.
    ASSERT_TRUE(test::wait_until([&] { h.send_events(); return report_posts(emulator) >= posts + 2; },
                                 std::chrono::seconds(60)));
    std::vector<std::string> bodies;
    for (const auto& r : emulator.requests_seen())
      if (r.path == "/report") bodies.push_back(r.body);
    EXPECT_EQ(bodies.at(posts), bodies.at(posts + 1));
    // Two empty bodies would also be equal, so the comparison needs this check to mean anything.
    EXPECT_FALSE(bodies.at(posts).empty());
  }

  // The core logs the URLs of failed requests, the report's with its key masked.
  EXPECT_EQ(std::string::npos, log.text().find(util::build_values::analytics_api_key())) << log.text();
  // Proves that a report URL really was logged; without it the check above would pass on a log
  // that holds no URL at all.
  EXPECT_NE(std::string::npos, log.text().find("api_key_128=***")) << log.text();
}

TEST_F(sending, a_dropped_startup_is_retried_after_the_interval) {
  test::fault drop;
  drop.kind = test::fault::close_after;
  drop.method = "GET";
  emulator.script_fault("/analytics/startup", drop);
  auto& h = start();
  ASSERT_TRUE(wait_startups(1));
  EXPECT_TRUE(emulator.analytics().startup_requests().size() == 1);
  // The dropped request counts as an attempt, so the next one is due 120 s after it.
  advance(120);
  ASSERT_TRUE(test::wait_until([&] { h.report_event("42"); return !emulator.analytics().reports().empty(); },
                               std::chrono::seconds(60)));
  // The poll may have reported many events, but they caused one retry in total, not one each.
  EXPECT_EQ(2u, emulator.analytics().startup_requests().size());
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

TEST_F(sending, a_stale_answer_is_asked_again_and_an_answer_without_hosts_keeps_the_list) {
  start();
  ASSERT_TRUE(wait_reports(1));
  stop_holder();
  // One second more than a day, enough for the stored answer to count as stale at the next start.
  advance(86401);
  emulator.analytics().set_report_urls(std::nullopt);
  start();
  ASSERT_TRUE(wait_startups(2));
  // The holder was restarted in between, so this uuid can have come only from the store.
  EXPECT_EQ(emulator.analytics().default_uuid(), value(emulator.analytics().startup_requests()[1].query, "uuid"));
  stop_holder();
  app_tallyra::storage stored(store());
  app_tallyra::startup_storage::data answer;
  stored.get_data(answer);
  EXPECT_EQ(std::list<std::string>{emulator.https_origin() + "/report"}, answer.report_urls);
  // Storing the second answer would have moved the time to clock_base + 86401.
  EXPECT_EQ(clock_base, answer.update_time) << "the answer without hosts was not stored";
}

}  // namespace
}  // namespace sarvel::core::detail
