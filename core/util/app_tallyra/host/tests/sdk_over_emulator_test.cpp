// The SDK with a client that leaves compression to it, the emulator's report
// endpoint on bad bodies, and reports racing stop.
#include "core/util/app_tallyra/host/tests/holder_fixture.hpp"

#include "core/util/app_tallyra/quorin_tallyra.hpp"
#include "core/util/app_tallyra/reporter_impl.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"

#include <boost/make_shared.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace sarvel::core::detail {
namespace {

// A client that sends bodies as it gets them, so the SDK compresses them itself.
struct uncompressing_client : app_tallyra::http_client {
  explicit uncompressing_client(boost::shared_ptr<sarvel::core::detail::http_client> c) : core(std::move(c)) {}
  void send(const std::shared_ptr<app_tallyra::request>& request, completion done) override {
    http::http_headers headers(request->headers.begin(), request->headers.end());
    auto info = boost::make_shared<generic_request_info>(request->method, request->url, headers, request->body, false,
                                                         boost::shared_ptr<transfer_filter>(), false);
    // The SDK's URL is complete, query included, so it is used as it stands.
    info->full_url = request->url;
    core->async_request(info, sarvel::core::detail::http_client::request_options(true, "", 0, 1, 0, ""),
                        [done](const boost::system::error_code&, const boost::shared_ptr<generic_response_info>& r) {
                          // No response object means that no answer arrived. It is passed on as
                          // null, so the SDK's completion still runs and can handle the failure.
                          if (!r) return done(nullptr);
                          auto answer = std::make_shared<app_tallyra::response>();
                          answer->status = r->status;
                          answer->body = r->body;
                          done(answer);
                        },
                        false);
  }
  boost::shared_ptr<sarvel::core::detail::http_client> core;
};

using sdk_over_emulator = holder_fixture;

// The client events (type 4) in the store's waiting parts.
std::size_t stored_client_events(const std::wstring& path) {
  // Opens the store a second time by its path, so call this after stop_holder, when the holder has
  // finished writing.
  app_tallyra::storage s(path);
  app_tallyra::report_storage::data d;
  s.get_data(d);
  std::size_t count = 0;
  for (const auto& m : d.messages) {
    tmx::ReportMessage part;
    part.ParseFromArray(m->data.data(), static_cast<int>(m->data.size()));
    for (const auto& session : part.sessions())
      for (const auto& e : session.events()) count += e.type() == 4;
  }
  return count;
}

// Keeps the delayed task and the posted saves without running them: only the
// test's own calls send.
struct idle_dispatcher : app_tallyra::thread_dispatcher {
  // The SDK may call from the HTTP client's threads as well as from the test's own.
  std::mutex mutex;
  bool delayed = false;
  void post(task) override {}
  void post_delayed(task, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Stays set once a task was offered, so the SDK goes on seeing a delayed task as waiting
    // although it was dropped.
    delayed = true;
  }
  bool has_delayed_task() override {
    std::lock_guard<std::mutex> lock(mutex);
    return delayed;
  }
};

// With no storage_path in the environment the SDK runs without a store, and with the idle
// dispatcher no timer can send. A third report can therefore come only from the handling of the
// second one's success.
TEST_F(sdk_over_emulator, a_success_sends_the_next_part_at_once_when_the_period_is_over) {
  app_tallyra::environment_config env;
  env.app_id = "1234567";
  env.locale = "en-US";
  env.http_client = std::make_shared<app_tallyra_reporter_holder::http_client_wrapper>(client);
  auto sdk = app_tallyra::make_quorin_tallyra(app_tallyra::app_info(util::build_values::analytics_api_key(), "1.0"),
                                              env);
  sdk->set_thread_dispatcher(std::make_shared<idle_dispatcher>());
  ASSERT_TRUE(wait_reports(1));
  // Too many events for one part: they are spread over two, which the sum below relies on.
  for (int i = 0; i < 60; ++i) sdk->report_event("e");
  // Takes the clock past the 90 s period, so that a success may be followed by the next part at
  // once.
  advance(91);
  // A forced send goes once the first report's answer was handled.
  ASSERT_TRUE(test::wait_until([&] { return sdk->send_events_buffer(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_reports(3)) << "the second waiting part followed the first's 2xx";
  // Where the events are divided is left open; the two parts together must hold all 60, with none
  // lost or repeated.
  EXPECT_EQ(60u, emulator.analytics().reports()[1].body.sessions.at(0).events.size() +
                     emulator.analytics().reports()[2].body.sessions.at(0).events.size());
}

TEST_F(sdk_over_emulator, the_sdk_gzips_for_a_client_that_does_not) {
  app_tallyra::environment_config env;
  env.app_id = "1234567";
  env.locale = "en-US";
  // This client leaves compresses_body at its default of false, which tells the SDK to gzip the
  // body before it calls send.
  env.http_client = std::make_shared<uncompressing_client>(client);
  auto sdk = app_tallyra::make_quorin_tallyra(app_tallyra::app_info(util::build_values::analytics_api_key(), "1.0"),
                                              env);
  ASSERT_TRUE(wait_reports(1));
  const auto report = emulator.analytics().reports().at(0);
  EXPECT_EQ("gzip", report.content_encoding);
  EXPECT_EQ("", report.transfer_encoding) << "a whole body, not chunks";
  ASSERT_EQ(2u, report.body.sessions.size());
  EXPECT_EQ((std::vector<std::uint32_t>{13, 2, 1}), types(report.body.sessions[1])) << "no store: a first launch";
  std::string plain;
  // Unpacked with the emulator's codec rather than the SDK's own code, so an error shared by both
  // directions cannot hide.
  EXPECT_TRUE(test::gzip_decompress(app_tallyra::gzip_body(std::string(10000, 'x')), plain));
  EXPECT_EQ(std::string(10000, 'x'), plain);
}

TEST_F(sdk_over_emulator, report_endpoint_refuses_bodies_it_cannot_read) {
  struct test_case {
    const char* name;
    std::string body;
    bool gzip_header;
    int status;
  } cases[] = {
      {"not gzip", "\x1a\x00", false, 400},
      {"gzip of garbage", test::gzip_compress("\x1a\x7f"), true, 400},
      {"gzip of a report", test::gzip_compress(std::string("\x1a\x00", 2)), true, 200},
      {"broken gzip", "\x1f\x8b\x08garbage", true, 400},
  };
  for (const auto& c : cases) {
    http::http_headers headers;
    // The header is set per row, independently of the bytes, so the endpoint is tried both with
    // and without the promise of gzip.
    if (c.gzip_header) headers.emplace("Content-Encoding", "gzip");
    auto info = boost::make_shared<generic_request_info>("POST", emulator.https_origin() + "/report?ver=1", headers,
                                                         c.body, false, boost::shared_ptr<transfer_filter>(), false);
    info->full_url = info->raw_url;
    std::promise<int> status;
    client->async_request(info, http_client::request_options(true, "", 0, 1, 0, ""),
                          [&status](const boost::system::error_code&, const boost::shared_ptr<generic_response_info>& r) {
                            // A missing response becomes -1, which matches no expected status, so
                            // the row fails with its name instead of dereferencing null.
                            status.set_value(r ? r->status : -1);
                          },
                          false);
    auto answer = status.get_future();
    // The wait is bounded, so a callback that does not come fails the test rather than hanging it.
    ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(60))) << c.name;
    EXPECT_EQ(c.status, answer.get()) << c.name;
  }
  // Four bodies were posted and one was readable; the refused ones left nothing among the reports.
  EXPECT_EQ(1u, emulator.analytics().reports().size());
}

// Reports racing stop: each either reaches the SDK or writes its no-reporter text.
TEST_F(sdk_over_emulator, reports_racing_stop_end_cleanly) {
  auto& h = start();
  auto sink = std::make_shared<recording_sink>();
  h.set_log_sink_for_tests(sink);
  ASSERT_TRUE(wait_reports(1));
  std::atomic<bool> go{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // Three threads with 40 reports each give the 120 that the final sum must account for.
      for (int i = 0; i < 40; ++i) {
        h.report_event("42");
        ++calls;
      }
    });
  go = true;
  while (calls < 20) std::this_thread::yield();
  // At least 20 reports have returned by now, so stop lands among the calls and not before them.
  h.stop();
  for (auto& t : threads) t.join();
  stop_holder();
  const auto missed = sink->lines.size();
  EXPECT_LT(missed, 120u);
  // Each report must be counted on exactly one side: with 50 events in the store, 70 missed lines
  // are needed.
  EXPECT_EQ(120u, stored_client_events(store()) + missed) << "every report reached the SDK or was logged as missed";
}

// A report that read the SDK just before stop took it away is in the stored
// session: stop waits for it before it ends the session.
TEST_F(sdk_over_emulator, a_report_holding_the_sdk_when_stop_comes_is_stored) {
  auto& h = start();
  auto sink = std::make_shared<recording_sink>();
  h.set_log_sink_for_tests(sink);
  ASSERT_TRUE(wait_reports(1));
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool stop_waits = false;
  bool stop_returned = false;
  bool held = false;
  // The hook runs inside the holder: "waiting" comes from a stop that has to wait, other values
  // from a call that is using the SDK. The wait below releases the mutex, which lets the "waiting"
  // call in to set its flag.
  h.set_use_hook_for_tests([&](const char* where) {
    std::unique_lock<std::mutex> lock(mutex);
    if (std::string(where) == "waiting") {
      stop_waits = true;
      changed.notify_all();
      return;
    }
    // Holds the first use only; later uses pass straight through.
    if (held) return;
    held = true;
    reading = true;
    changed.notify_all();
    // Held until stop waits for this use or, had it not waited, ended the session.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return stop_waits || stop_returned; });
  });
  std::thread reporter([&] { h.report_event("42"); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // An ASSERT would return here with the reporter thread still joinable, and destroying such a
    // thread ends the process.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return reading; }));
  }
  std::thread stopper([&] {
    h.stop();
    std::lock_guard<std::mutex> lock(mutex);
    // Frees the held report if stop came back without waiting, so the test then fails on
    // stop_waits instead of sitting out the 60 s.
    stop_returned = true;
    changed.notify_all();
  });
  reporter.join();
  stopper.join();
  stop_holder();
  EXPECT_TRUE(stop_waits) << "stop waited for the report that held the SDK";
  EXPECT_TRUE(sink->lines.empty());
  // The held report was let through to the SDK, and the session was written after it, so the event
  // is in the store.
  EXPECT_EQ(1u, stored_client_events(store()));
}

}  // namespace
}  // namespace sarvel::core::detail
