/*
 * Drives a freshly activated holder against the emulator with an empty store, from the startup
 * request through the first report and later events to the texts written after stop. Activation
 * starts requests on pool threads, so the tests wait for a report count before they read what the
 * emulator recorded. Each test gets its own fixture and therefore its own settings folder, which
 * makes every activation here a first launch.
 */
#include "core/util/app_tallyra/host/tests/holder_fixture.hpp"

#include "core/util/build_values.hpp"

namespace sarvel::core::detail {
namespace {

using first_run = holder_fixture;

TEST_F(first_run, startup_then_report_then_events_through_the_holder) {
  const std::int64_t began = app_tallyra::now_seconds();
  auto& h = start();
  ASSERT_TRUE(wait_reports(1));
  const auto startups = emulator.analytics().startup_requests();
  ASSERT_EQ(1u, startups.size());
  // keys keeps the order of the query, so this pins the order of the parameters as well as their
  // names.
  EXPECT_EQ((std::vector<std::string>{"analytics_sdk_version_name", "app_platform", "locale", "app_id", "deviceid",
                                      "os_version", "device_type", "screen_height", "screen_width", "protocol_version",
                                      "query_hosts"}),
            keys(startups[0].query));
  // The 32 digits set by the fixture get hyphens after digits 8, 12, 16 and 20.
  EXPECT_EQ("01234567-89ab-cdef-0123-456789abcdef", value(startups[0].query, "deviceid"));
  // "Windows 10.0.19045" loses its letters and its space; digits and dots stay.
  EXPECT_EQ("10.0.19045", value(startups[0].query, "os_version"));
  EXPECT_EQ(util::build_values::analytics_app_id(), value(startups[0].query, "app_id"));
  bool accept = false;
  for (const auto& [name, v] : startups[0].headers) accept |= name == "Accept" && v == "application/json";
  EXPECT_TRUE(accept);

  const auto first = emulator.analytics().reports().at(0);
  EXPECT_EQ(0u, first.target.find("/report?"));
  EXPECT_EQ((std::vector<std::string>{"analytics_sdk_version_name", "analytics_sdk_build_type", "deviceid",
                                      "device_type", "app_platform", "uuid", "app_version_name", "app_build_number",
                                      "api_key_128", "app_id", "os_version", "screen_height", "screen_width", "locale",
                                      "ver"}),
            keys(first.query));
  EXPECT_EQ(emulator.analytics().default_uuid(), value(first.query, "uuid"));
  EXPECT_EQ(util::build_values::analytics_api_key(), value(first.query, "api_key_128"));
  EXPECT_EQ("3.0.8", value(first.query, "app_version_name"));
  EXPECT_EQ("gzip", first.content_encoding);
  EXPECT_EQ("chunked", first.transfer_encoding);
  const std::int64_t stamp = std::stoll(first.send_timestamp);
  // The SDK clock stands still and this test never advances it, so both bounds are the same
  // second.
  EXPECT_GE(stamp, began);
  EXPECT_LE(stamp, app_tallyra::now_seconds());
  // One session arrives as two entries with the same id: the first holds only a type 2 event, the
  // second the types 13, 2 and 1.
  ASSERT_EQ(2u, first.body.sessions.size());
  EXPECT_EQ((std::vector<std::uint32_t>{2}), types(first.body.sessions[0]));
  EXPECT_EQ((std::vector<std::uint32_t>{13, 2, 1}), types(first.body.sessions[1]));
  EXPECT_EQ(2u, first.body.sessions[1].events[2].number);
  EXPECT_EQ(first.body.sessions[0].id, first.body.sessions[1].id);
  EXPECT_EQ("ru-RU", first.body.sessions[1].locale);

  // Six calls make seven events: 20439 adds its ordinary type 4 event and then a type 3 crash
  // event, and set_user_id adds one of type 12.
  h.report_event("5038");
  h.report_event("42");
  h.report_event("20439");
  h.report_event_with_params("9", {"P"});
  h.set_user_id("u1");
  h.report_event("42");
  ASSERT_TRUE(send_until(h, 2));
  const auto second = emulator.analytics().reports().at(1);
  ASSERT_EQ(1u, second.body.sessions.size());
  const auto& events = second.body.sessions[0].events;
  EXPECT_EQ((std::vector<std::uint32_t>{4, 4, 4, 3, 4, 12, 4}), types(second.body.sessions[0]));
  // Must stop the test on a mismatch, because the lines below index up to events[6].
  ASSERT_EQ(7u, events.size());
  EXPECT_EQ("Ядро синхронизации", *events[0].name);
  EXPECT_EQ("{\"Подключение к серверу push-уведомлений прошло успешно(5038)\":\"\"}", *events[0].value);
  EXPECT_EQ("42(42)", *events[1].name);
  // The fallback text tells an empty value that was sent from a value that is absent.
  EXPECT_EQ("", events[1].value.value_or("<unset>"));
  EXPECT_EQ("Падение приложения", *events[2].name);
  EXPECT_EQ("", events[3].value.value_or("<unset>")) << "the crash event has an empty description";
  EXPECT_EQ("9", *events[4].name);
  EXPECT_EQ("{\"P\":\"\"}", *events[4].value);
  EXPECT_EQ("{\"action\":\"login\"}", *events[5].value);
  // The login event itself carries no account; the event reported after it is the first with "u1".
  EXPECT_FALSE(events[5].account_id);
  EXPECT_EQ("u1", events[6].account_id.value_or(""));
  EXPECT_EQ("login", events[6].account_type.value_or(""));
  EXPECT_EQ(3u, events[0].number) << "the session's numbers continue";

  // The key travels in the report's query, so a client log that copied whole request targets would
  // contain it.
  const std::string key = util::build_values::analytics_api_key();
  EXPECT_EQ(std::string::npos, log.text().find(key)) << log.text();
}

TEST_F(first_run, test_mode_takes_the_test_key_and_id_but_the_production_endpoint) {
  start(true);
  ASSERT_TRUE(wait_reports(1));
  const auto report = emulator.analytics().reports().at(0);
  EXPECT_EQ(util::build_values::analytics_test_api_key(), value(report.query, "api_key_128"));
  EXPECT_EQ(util::build_values::analytics_test_app_id(), value(report.query, "app_id"));
  // The comma expression drops the emulator override first and only then reads the endpoint, so
  // the production address is compared.
  EXPECT_EQ("https://" + util::build_values::analytics_startup_host() + "/analytics/startup",
            (app_tallyra::set_startup_origin_for_tests(""), app_tallyra::startup_endpoint(false)));
  // The holder is still running, so its later startup requests must go to the emulator again.
  app_tallyra::set_startup_origin_for_tests(emulator.https_origin());
}

TEST_F(first_run, after_stop_the_holder_writes_its_no_reporter_texts) {
  auto& h = start();
  auto sink = std::make_shared<recording_sink>();
  // Installed before stop, so the sink is in place for every call made without a reporter.
  h.set_log_sink_for_tests(sink);
  h.stop();
  h.report_event("20439");
  h.report_event_with_params("1", {});
  h.report_crash("c");
  h.send_events();
  h.set_user_id("u");
  h.set_dispatch_period(5);
  // Six calls leave four lines: set_user_id and set_dispatch_period write nothing without a
  // reporter. The leading 0 is the level the sink records.
  EXPECT_EQ((std::vector<std::string>{"0 The event \"20439\" cannot be added because there is no reporter",
                                      "0 The event \"1\" cannot be added because there is no reporter",
                                      "0 The crash event cannot be added because there is no reporter",
                                      "0 Events can not be sent because there is no reporter"}),
            sink->lines);
}

}  // namespace
}  // namespace sarvel::core::detail
