// The telemetry manager against the emulator's click counter, reached through
// its CONNECT tunnel as the facade's proxy setting sends it, with real files
// in a temporary settings folder.
#include "core/telemetry/telemetry_manager_impl.hpp"

#include "core/digest/md5.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/click_counter_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

namespace sarvel::core::detail {
namespace {

using namespace std::chrono_literals;

const std::string ui_id = "{0A1B2C3D-0000-4000-8000-00000000ABCD}";
const std::string second_ui_id = "{EEEEEEEE-1111-4222-8333-444444444444}";

class telemetry_manager_test : public ::testing::Test {
protected:
  telemetry_manager_test() {
    // Retries after 100 ms, saves after 150 ms.
    telemetry_manager_impl::set_time_scale_for_tests(0.01);
    boost::filesystem::create_directories(settings());
  }
  ~telemetry_manager_test() override {
    if (manager) manager->stop();
    manager.reset();
    telemetry_manager_impl::set_time_scale_for_tests(1.0);
  }

  boost::filesystem::path settings() const { return folder / L"settings \x0436"; }
  boost::filesystem::path queue_file() const { return settings() / L"activity.dat"; }

  // A manager as the facade makes it and the UI front end starts it.
  void start(const std::string& uid = "") {
    manager = boost::make_shared<telemetry_manager_impl>();
    manager->set_proxy("connect", "127.0.0.1", emulator.proxy_port(), boost::none, boost::none);
    if (!uid.empty()) manager->set_user_id(uid);
    for (const auto* name : {L"events_notes.dat", L"events_editor.dat", L"events_setup.dat"})
      manager->add_event_file(settings() / name);
    telemetry_start_params params;
    params.application_version = "3.0.8.2489";
    params.ui_id = ui_id;
    params.second_ui_id = second_ui_id;
    params.activity_file = queue_file();
    params.client_information = "Sarvel/3.0.8.2489 (test)";
    params.platform = "windows";
    params.os_description = "win 10.0.19045 ";
    params.ui_language = "ru";
    params.screen_width = "1280";
    params.screen_height = "1024";
    params.second_activity_file = settings() / L"activity_at.dat";
    params.test_mode = true;
    manager->start(params);
  }

  std::vector<test::click_request> clicks() const { return emulator.clicks().requests(); }
  // Click requests as they arrived, answered or failed by a fault.
  std::vector<test::click_request> click_attempts() const {
    std::vector<test::click_request> seen;
    for (const auto& r : emulator.requests_seen()) {
      test::click_request click;
      if (r.method == "GET" && test::parse_click_target(r.target, click)) seen.push_back(click);
    }
    return seen;
  }
  bool wait_attempts(std::size_t n) const {
    return test::wait_until([&] { return click_attempts().size() >= n; }, 30s);
  }
  bool wait_clicks(std::size_t n) const {
    return test::wait_until([&] { return clicks().size() >= n; }, 30s);
  }
  // The last click request after a flush of what was recorded.
  test::click_request flushed() {
    const std::size_t before = clicks().size();
    manager->send_now();
    EXPECT_TRUE(wait_clicks(before + 1));
    const auto seen = clicks();
    return seen.empty() ? test::click_request() : seen.back();
  }

  // The saved queue as "tid:retries" of each entry; "unreadable" while it is being written.
  std::string saved_entries() const {
    telemetry_manager_impl::queue_type queue;
    if (!read_queue_archive(test::temp_folder::read_file(queue_file()), queue)) return "unreadable";
    std::string text;
    for (const auto& entry : queue) {
      test::click_request r;
      test::parse_click_target("/click/dtype=sarvel3" + entry->url, r);
      text += r.tid + ":" + std::to_string(entry->retry_count) + " ";
    }
    return text;
  }
  bool wait_saved(const std::string& entries) const {
    return test::wait_until([&] { return saved_entries() == entries; }, 30s);
  }

  telemetry_manager_impl::queue_type saved_queue() const {
    telemetry_manager_impl::queue_type queue;
    EXPECT_TRUE(read_queue_archive(test::temp_folder::read_file(queue_file()), queue));
    return queue;
  }
  // An earlier run's queue file.
  void save_earlier_queue(const std::vector<std::pair<std::uint32_t, std::string>>& entries) const {
    telemetry_manager_impl::queue_type queue;
    for (const auto& [retries, url] : entries) {
      auto entry = boost::make_shared<telemetry_manager_impl::send_params>();
      entry->retry_count = retries;
      entry->url = url;
      queue.push_back(entry);
    }
    std::ofstream out(queue_file().wstring().c_str(), std::ios::binary);
    write_queue_archive(out, queue);
  }

  static std::string counters_of(const test::click_request& r) {
    std::string text;
    for (const auto& [name, value] : r.counters) text += "/" + name + "=" + value;
    return text;
  }

  test::temp_folder folder;
  mutable test::cloud_emulator emulator;
  boost::shared_ptr<telemetry_manager_impl> manager;
};

TEST_F(telemetry_manager_test, counting_rules_and_the_click_path) {
  start("4001");
  struct test_case {
    const char* name;
    std::function<void(telemetry_manager&)> record;
    std::string counters;  // after the ids
  } cases[] = {
      {"reported twice", [](telemetry_manager& m) { m.report_event("20001"); m.report_event("20001"); },
       "/20000=1/20001=1"},
      {"counted three times, then reported",
       [](telemetry_manager& m) { for (int i = 0; i < 3; ++i) m.count_event("20001"); m.report_event("20001"); },
       "/20000=1/20001=3"},
      {"reported, then counted twice",
       [](telemetry_manager& m) { m.report_event("20001"); m.count_event_id(20001); m.count_event_id(20001); },
       "/20000=1/20001=1"},
      {"a count of 25, counted once more", [](telemetry_manager& m) { m.report_event_count("20002", 25); m.count_event("20002"); },
       "/20000=1/20002=26"},
      {"a count replaced", [](telemetry_manager& m) { m.report_event_count("20002", 25); m.report_event_count("20002", 2); },
       "/20000=1/20002=2"},
      {"'/' and '=' stay as they are: a value makes its own segments",
       [](telemetry_manager& m) { m.report_event_with_params("5300", "a/b=c"); }, "/20000=1/5300=a/b=c"},
      {"a blank is escaped, and counting keeps the text",
       [](telemetry_manager& m) { m.report_event_with_params("5300", "a b"); m.count_event("5300"); },
       "/20000=1/5300=a%20b"},
      {"ordered as texts", [](telemetry_manager& m) { m.count_event_id(5396); m.count_event_id(311); m.count_event("20001"); },
       "/20000=1/20001=1/311=1/5396=1"},
      {"the protocol layer's calls count", [](telemetry_manager& m) {
         telemetry_events& events = m;
         events.count_event_id(5343);
         events.report_event_id_with_param(5377, "bad_http_status; status=404");
         m.report_event_with_text(5377, "x");
       }, "/20000=1/5343=1/5377=2"},
      {"an id that needs escaping", [](telemetry_manager& m) { m.report_event("a&b c"); }, "/20000=1/a%26b%20c=1"},
  };
  for (const auto& c : cases) {
    c.record(*manager);
    const auto r = flushed();
    EXPECT_EQ(c.counters, counters_of(r)) << c.name;
    EXPECT_TRUE(r.checksum_ok) << c.name << ": " << r.target;
    EXPECT_TRUE(r.closed) << c.name;
    EXPECT_FALSE(manager->has_event_id(20001)) << c.name << ": the counters are empty after the flush";
  }
  // The ids of the request, escaped or hashed.
  const auto r = clicks().back();
  EXPECT_EQ(26u, r.tid.size());
  EXPECT_EQ(std::string::npos, r.tid.find_first_not_of("0123456789abcdefghijklmnopqrstuv"));
  EXPECT_NE(clicks().front().tid, r.tid) << "a new stamp per request";
  EXPECT_NEAR(static_cast<double>(std::time(nullptr)), std::stod(r.t), 600);
  EXPECT_EQ("4001", r.uid);
  EXPECT_EQ("3.0.8.2489", r.ver);
  EXPECT_EQ(md5_to_base32(md5_of_string(ui_id)), r.iid);
  EXPECT_EQ("%7B0A1B2C3D-0000-4000-8000-00000000ABCD%7D", r.iid2);
  EXPECT_EQ("%7BEEEEEEEE-1111-4222-8333-444444444444%7D", r.iidsv2);
  EXPECT_EQ("Sarvel/3.0.8.2489 (test)", r.user_agent);
  const std::vector<std::string> first{"tid=" + r.tid, "t=" + r.t, "uid=4001", "ver=3.0.8.2489"};
  EXPECT_EQ(first, std::vector<std::string>(r.segments.begin(), r.segments.begin() + 4)) << "the segments' order";
  EXPECT_EQ("cs=" + r.cs, r.segments.back());
  // Each went through a CONNECT of the click counter's host.
  bool tunnelled = false;
  for (const auto& seen : emulator.requests_seen())
    if (seen.method == "CONNECT" && seen.target == sarvel::util::build_values::click_host() + ":443") tunnelled = true;
  EXPECT_TRUE(tunnelled);
}

TEST_F(telemetry_manager_test, flushes_with_nothing_and_with_event_files_only) {
  start();
  manager->send_now();
  manager->stop();
  EXPECT_TRUE(saved_queue().empty()) << "nothing counted, nothing queued";
  EXPECT_TRUE(clicks().empty());

  // Counters only from a companion's file: a request with the environment event.
  emulator.clicks().clear();
  folder.write_file(L"settings \x0436/events_editor.dat",
                    "22 serialization::archive 14 0 0 0 0 1 0 0 0 5 20401 2 3 0 ");
  start();
  const auto r = flushed();
  EXPECT_EQ("/20000=1/20401=3", counters_of(r));
  EXPECT_FALSE(boost::filesystem::exists(settings() / L"events_editor.dat"));
  EXPECT_FALSE(boost::filesystem::exists(settings() / L"events_editor.dat.lock"));
}

TEST_F(telemetry_manager_test, the_retry_rule_over_failures_and_restarts) {
  // An earlier run's queue; the click counter answers 500.
  save_earlier_queue({{0, "/tid=a/t=1/20000=1/cs=0/*"}, {0, "/tid=b/t=1/20000=1/cs=0/*"}});
  test::fault failing;
  failing.kind = test::fault::status;
  failing.status_code = 500;
  failing.times = 0;
  emulator.script_fault("/click/dtype=sarvel3/*", failing);
  start();
  // The front entry goes at once and twice more 10 s apart; its third
  // failure moves it behind the other, which waits for the next flush.
  ASSERT_TRUE(wait_saved("b:0 a:3 ")) << saved_entries();
  const auto tids = [this] {
    std::string text;
    for (const auto& r : click_attempts()) text += r.tid + " ";
    return text;
  };
  EXPECT_EQ("a a a ", tids()) << "a failure status is a failed attempt";
  manager->stop();
  manager.reset();

  // After a restart the count goes on, and a closed connection fails as well.
  save_earlier_queue({{39, "/tid=a/t=1/20000=1/cs=0/*"}, {0, "/tid=b/t=1/20000=1/cs=0/*"}});
  emulator.clear_faults();
  test::fault closed;
  closed.kind = test::fault::close_after;
  closed.bytes = 0;
  closed.times = 0;
  emulator.script_fault("/click/dtype=sarvel3/*", closed);
  emulator.clear_requests();
  start();
  ASSERT_TRUE(wait_saved("b:0 a:40 ")) << saved_entries();
  manager->send_now();
  ASSERT_TRUE(wait_saved("a:40 b:3 ")) << saved_entries();
  manager->send_now();
  ASSERT_TRUE(wait_saved("b:3 ")) << "the 41st attempt gave the entry up: " << saved_entries();
  EXPECT_EQ("a b b b a ", tids());

  // Delivered at last: the queue empties.
  emulator.clear_faults();
  emulator.clicks().clear();
  manager->send_now();
  ASSERT_TRUE(wait_saved(""));
  ASSERT_EQ(1u, clicks().size());
  EXPECT_EQ("b", clicks().front().tid);
}

TEST_F(telemetry_manager_test, one_request_in_flight) {
  save_earlier_queue({{0, "/tid=a/t=1/20000=1/cs=0/*"}});
  test::fault held;
  held.kind = test::fault::hold;
  held.times = 0;
  emulator.script_fault("/click/dtype=sarvel3/*", held);
  start();
  // The earlier run's entry goes at once, before any send now.
  ASSERT_TRUE(test::wait_until([&] { return emulator.held_answers() == 1; }, 30s));
  manager->count_event("20001");
  manager->send_now();
  manager->send_now();
  emulator.clear_faults();
  emulator.release_held_answers();
  // The answer lets the next entry go.
  ASSERT_TRUE(wait_clicks(2));
  ASSERT_TRUE(test::wait_until([&] { return saved_queue().empty(); }, 30s));
  const auto seen = clicks();
  ASSERT_EQ(2u, seen.size()) << "each entry was sent once";
  EXPECT_EQ("a", seen[0].tid);
  EXPECT_EQ("/20000=1/20001=1", counters_of(seen[1]));
  EXPECT_EQ(0u, emulator.held_answers());
}

TEST_F(telemetry_manager_test, stop_with_a_request_in_flight) {
  save_earlier_queue({{0, "/tid=a/t=1/20000=1/cs=0/*"}});
  test::fault held;
  held.kind = test::fault::hold;
  emulator.script_fault("/click/dtype=sarvel3/*", held);
  start();
  ASSERT_TRUE(test::wait_until([&] { return emulator.held_answers() == 1; }, 30s));
  // The cancelled request's completion comes while stop runs.
  auto stopped = std::async(std::launch::async, [this] { manager->stop(); });
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(30s)) << "stop returns";
  EXPECT_EQ("a:0 ", saved_entries()) << "the entry stays for the next run";
  emulator.release_held_answers();
}

// After stop nothing of the manager's pool holds it, whatever was pending:
// the owner's reset ends it at once, on the owner's thread, and does not wait
// for the save's 15 s or a retry's 10 s. Each row runs a few times: the
// completion of a cancelled request races with the reset.
TEST_F(telemetry_manager_test, after_stop_nothing_holds_the_manager) {
  telemetry_manager_impl::set_time_scale_for_tests(1.0);
  struct test_case {
    const char* name;
    std::function<void()> arrange;  // before the start
    std::function<bool()> ready;    // then waited for
  } cases[] = {
      {"delivered, the save armed", [] {},
       [&] { return clicks().size() == 1; }},
      {"a failure status, the retry armed",
       [&] {
         test::fault failing;
         failing.kind = test::fault::status;
         failing.status_code = 500;
         failing.times = 0;
         emulator.script_fault("/click/dtype=sarvel3/*", failing);
       },
       [&] { return click_attempts().size() == 1; }},
      {"the answer held at the stop",
       [&] {
         test::fault held;
         held.kind = test::fault::hold;
         held.times = 0;
         emulator.script_fault("/click/dtype=sarvel3/*", held);
       },
       [&] { return emulator.held_answers() == 1; }},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      emulator.clear_faults();
      emulator.release_held_answers();
      emulator.clear_requests();
      emulator.clicks().clear();
      boost::filesystem::remove(queue_file());  // the round before saved its entry
      c.arrange();
      start();
      manager->count_event("20001");
      manager->send_now();
      ASSERT_TRUE(test::wait_until(c.ready, 30s)) << "the entry was never sent";
      manager->stop();
      const boost::weak_ptr<telemetry_manager_impl> weak = manager;
      const auto before = std::chrono::steady_clock::now();
      manager.reset();
      const auto took_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
      EXPECT_TRUE(weak.expired()) << "a handler of the stopped manager's pool still holds it";
      EXPECT_LT(took_ms, 5000) << "the teardown waited for a timer of the stopped manager";
    }
  }
  emulator.clear_faults();
  emulator.release_held_answers();
}

TEST_F(telemetry_manager_test, user_id_stop_and_the_queue_file) {
  start();
  manager->count_event("20001");
  manager->set_user_id("");
  manager->set_user_id("4001");  // the counters so far leave without an account
  manager->count_event("20002");
  manager->set_user_id("4001");  // the same: nothing
  manager->set_user_id("4002");
  manager->count_event("20003");
  EXPECT_TRUE(manager->has_event_id(20003));
  EXPECT_TRUE(manager->has_event(std::uint64_t{20003}));
  manager->stop();
  // After stop nothing is counted, and the file holds every entry.
  manager->count_event("20004");
  EXPECT_FALSE(manager->has_event("20004"));
  EXPECT_FALSE(manager->set_dispatch_period(60));
  const auto queue = saved_queue();
  std::vector<std::string> uids, counters;
  for (const auto& entry : queue) {
    test::click_request r;
    ASSERT_TRUE(test::parse_click_target("/click/dtype=sarvel3" + entry->url, r));
    EXPECT_TRUE(r.checksum_ok);
    uids.push_back(r.has_uid ? r.uid : "(none)");
    counters.push_back(counters_of(r));
  }
  EXPECT_EQ((std::vector<std::string>{"(none)", "4001", "4002"}), uids);
  EXPECT_EQ((std::vector<std::string>{"/20000=1/20001=1", "/20000=1/20002=1", "/20000=1/20003=1"}), counters);

  // A damaged queue file leaves the queue empty and is written anew at the next save.
  manager.reset();
  folder.write_file(L"settings \x0436/activity.dat", std::string("\x16\0\0\0serialization::archive\x0e\0", 28));
  emulator.clicks().clear();
  start();
  manager->count_event("20005");
  const auto r = flushed();
  EXPECT_EQ("/20000=1/20005=1", counters_of(r));
  ASSERT_TRUE(test::wait_until([&] {
    telemetry_manager_impl::queue_type read;
    return read_queue_archive(test::temp_folder::read_file(queue_file()), read) && read.empty();
  }, 30s));
  EXPECT_EQ(1u, clicks().size()) << "nothing of the damaged file was sent";
}

TEST_F(telemetry_manager_test, request_counter_and_dispatcher) {
  start();
  const auto counter = manager->request_hook();
  // Only the two base URLs count, byte for byte.
  for (const std::string& url :
       {"HTTPS://" + sarvel::util::build_values::webdav_host() + "/disk/a",
        "https://WEBDAV." + sarvel::util::build_values::webdav_host().substr(7) + "/disk",
        "https://" + sarvel::util::build_values::click_host() + "/click", std::string("https://127.0.0.1/disk"),
        "https://" + sarvel::util::build_values::webdav_host() + "/disk/a",
        "https://" + sarvel::util::build_values::api_host() + "/v1/disk/resources?path=x"})
    counter(url);
  // The counts arrive through the manager's pool.
  ASSERT_TRUE(test::wait_until([&] { return manager->has_event_id(5396) && manager->has_event_id(5397); }, 30s));
  EXPECT_EQ("/20000=1/5396=1/5397=1", counters_of(flushed()));

  // A dispatcher decides when the flush runs; without one it runs before send now returns.
  std::vector<boost::function<void()>> dispatched;
  manager->set_dispatcher([&dispatched](const boost::function<void()>& work) { dispatched.push_back(work); });
  manager->count_event("20001");
  manager->send_now();
  ASSERT_EQ(1u, dispatched.size());
  EXPECT_TRUE(manager->has_event("20001")) << "not flushed yet";
  dispatched.front()();
  EXPECT_FALSE(manager->has_event("20001"));
  manager->set_dispatcher({});
  manager->count_event("20002");
  manager->send_now();
  EXPECT_FALSE(manager->has_event("20002"));
  ASSERT_TRUE(wait_clicks(3));
  EXPECT_EQ("/20000=1/20001=1", counters_of(clicks()[1]));
  EXPECT_EQ("/20000=1/20002=1", counters_of(clicks()[2]));
  // A dispatched flush after the manager is gone does nothing.
  manager->set_dispatcher([&dispatched](const boost::function<void()>& work) { dispatched.push_back(work); });
  manager->send_now();
  manager->stop();
  manager.reset();
  dispatched.back()();
}

}  // namespace
}  // namespace sarvel::core::detail
