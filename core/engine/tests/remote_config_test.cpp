// The client configuration read from the emulator's configuration
// databases: the values the engine obeys, answers that are refused, the
// re-request after a newer database, the one request made when a sync run
// starts without a configuration, and two requests under way at once.
#include "core/datasync/tests/datasync_emulated_fixture.hpp"

#include "core/util/build_values.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace sarvel::core::detail {
namespace {

using sarvel::datasync::sarvel_config;
using sarvel::test::datasync_db_ref;
using sarvel::test::datasync_model;
using sarvel::test::datasync_record;
using sarvel::test::datasync_value;
using sarvel::test::fault;
// Sorted by key, so sent and held configurations compare equal whatever the order of their fields.
typedef std::map<std::string, std::string> values;

// Each value is written as a text, numbers too, since the engine reads "15" and not an integer
// from these records.
datasync_record text_record(const std::string& id, const values& fields) {
  datasync_record record{"config", id, {}};
  for (const auto& field : fields) record.fields.emplace_back(field.first, datasync_value::string(field.second));
  return record;
}

class remote_config_test : public sarvel::datasync::datasync_emulated_fixture {
protected:
  // Timers run a thousand times faster: a delay of 1800 s passes in 1.8 s.
  remote_config_test() { core->test_clock_scale = 0.001; }

  // The id by which the emulator's model knows the database; public_path gives the request path of
  // the same database, with the "@" escaped as %40.
  static std::string public_id(const std::string& prefix) {
    return datasync_model::public_config_id(sarvel::util::build_values::oauth_client_id(), prefix);
  }
  std::string public_path(const std::string& prefix) const {
    return "/v1/data/app/databases/.pub." + sarvel::util::build_values::oauth_client_id() + "%40" + prefix +
           "_sarvel_config_db_v1";
  }
  // The public database of the channel with one "common" record; replaces an earlier one.
  void publish(const std::string& prefix, const values& common) {
    // Deleting first makes sure no value of an earlier publish is left behind.
    model().delete_database(public_id(prefix));
    ASSERT_TRUE(model().create_database(public_id(prefix), "config"));
    ASSERT_NE(0, model().set_record(public_id(prefix), text_record("common", common)));
  }
  // Asks with the prefix and waits for the completion; answers its code.
  std::int32_t ask(const std::string& prefix) {
    // No result used here is negative, so -1 means that no answer has come yet.
    std::int32_t answered = -1;
    // The completion writes to a local variable by reference, so the wait below has to see it
    // called before this function returns.
    auto completion = boost::make_shared<core_impl::config_completion_function>(
        [&answered](core_impl::config_result code, const boost::shared_ptr<sarvel_config>&) { answered = code; });
    core->post_remote_config_request(prefix, completion);
    EXPECT_TRUE(wait_until([&] { return answered != -1; }));
    return answered;
  }
  // Configuration requests sent: the information requests of public databases.
  std::size_t requests() const {
    // A configuration request starts with one information request to the public database. Leaving
    // out snapshots and the user's database makes the count equal to the number of configuration
    // requests.
    std::size_t count = 0;
    for (const auto& r : datasync_requests())
      count += r.path.find("/.pub.") != std::string::npos && r.path.find("/snapshot") == std::string::npos;
    return count;
  }
};

// The push channel's longest reconnect wait is kept by the core; the client
// is still made with its fixed 300 s (the facade never hands the value on).
TEST_F(remote_config_test, push_reconnect_maximum_is_kept) {
  // The rows share one core. After 120 was kept by the first, the 300 of the next row proves that
  // an absent value puts the default back instead of leaving the old one.
  const struct {
    const char* name;
    // StableBuild is in every row because an answer without it is refused, and then nothing would
    // be applied.
    values config;
    std::int32_t kept;
  } cases[] = {
      {"set", {{"StableBuild", "1"}, {"PulsenMaxReconnectDelaySec", "120"}}, 120},
      {"absent", {{"StableBuild", "1"}}, 300},
      {"zero", {{"StableBuild", "1"}, {"PulsenMaxReconnectDelaySec", "0"}}, 300},
      {"unreadable", {{"StableBuild", "1"}, {"PulsenMaxReconnectDelaySec", "soon"}}, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("p", c.config);
    ASSERT_EQ(0, ask("p"));
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    EXPECT_EQ(c.kept, core->push_max_reconnect_delay);
  }
}

TEST_F(remote_config_test, answers_and_the_values_taken_from_them) {
  // Differs from the defaults in all three values, so keeping them, replacing them and resetting
  // them can be told apart.
  const values baseline{{"StableBuild", "1"}, {"ForcedDiffDelay", "15"}, {"RetryPolicy", "2"},
                        {"DeltaRangeHeaderMaxLength", "100"}};
  struct case_t {
    const char* name;
    values common;
    fault::kind_type fault_kind;
    // The dropped connection carries 1 here because 0 would leave its fault out.
    unsigned fault_status;  // 0: no fault
    std::int32_t answered;
    // The accepted range starts at 15 and ends at 2147483647: 14 and 2147483648 both leave the
    // delay unset, as does "20s", since the whole text must be a number.
    std::int64_t diff_delay_seconds;  // 0: unset
    // RetryPolicy ends up in download_mismatch_limit. The full unsigned 32-bit range is taken, so
    // 4294967295 is valid, while "abc" and " 3" with its leading space give 0.
    std::uint32_t retry_policy;
    // The default is 32768, used when the value is absent, zero or does not fit 32 bits:
    // 4294967296 is one too many.
    std::uint32_t range_limit;
  };
  const case_t cases[] = {
      {"applied", baseline, fault::status, 0, 0, 15, 2, 100},
      {"refused information keeps the values", {{"StableBuild", "1"}, {"RetryPolicy", "9"}}, fault::status, 500, 11,
       15, 2, 100},
      {"dropped information keeps the values", {{"StableBuild", "1"}, {"RetryPolicy", "9"}}, fault::close_after, 1, 1,
       15, 2, 100},
      {"no StableBuild is error 5", {{"RetryPolicy", "7"}, {"ForcedDiffDelay", "99"}}, fault::status, 0, 5, 15, 2, 100},
      {"not accepted",
       {{"StableBuild", "1"}, {"ForcedDiffDelay", "14"}, {"RetryPolicy", "abc"}, {"DeltaRangeHeaderMaxLength", "0"}},
       fault::status, 0, 0, 0, 0, 32768},
      {"applied again",
       {{"StableBuild", "1"}, {"ForcedDiffDelay", "2147483647"}, {"RetryPolicy", "4294967295"},
        {"DeltaRangeHeaderMaxLength", "7"}},
       fault::status, 0, 0, 2147483647, 4294967295u, 7},
      {"not whole or overflowing",
       {{"StableBuild", "1"}, {"ForcedDiffDelay", "20s"}, {"RetryPolicy", " 3"},
        {"DeltaRangeHeaderMaxLength", "4294967296"}},
       fault::status, 0, 0, 0, 0, 32768},
      {"overflowing delay", {{"StableBuild", "1"}, {"ForcedDiffDelay", "2147483648"}}, fault::status, 0, 0, 0, 0, 32768},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Set the state a refused answer must keep.
    publish("p", baseline);
    ASSERT_EQ(0, ask("p"));
    // Drops the baseline's own request line, so the lines found below belong to the row's request.
    take_log();
    publish("p", c.common);
    if (c.fault_status != 0) {
      fault f;
      f.kind = c.fault_kind;
      f.status_code = c.fault_status;
      // Hits the information request, the first one sent, so no value of the row is ever fetched.
      emulator.script_fault(public_path("p"), f);
    }
    EXPECT_EQ(c.answered, ask("p"));
    emulator.clear_faults();
    EXPECT_EQ(c.diff_delay_seconds, core->forced_diff_delay.total_seconds());
    EXPECT_EQ(c.retry_policy, core->download_mismatch_limit);
    EXPECT_EQ(c.range_limit, core->delta_range_header_max_length);
    const std::string text = take_log();
    EXPECT_NE(std::string::npos, text.find("Requesting config for platform: \"windows\" and prefix: \"p\"\n"));
    EXPECT_EQ(c.answered == 5, text.find("Empty config error \x07\n") != std::string::npos) << text;
    if (c.answered == 0) {
      // The texts are held as they came, even those the engine did not accept: "abc" stays in the
      // map while the limit it should set is 0.
      EXPECT_EQ(c.common, core->remote_config->values) << "the answer is held";
      EXPECT_EQ(public_id("p"), core->remote_config->database_id);
      EXPECT_EQ(model().revision(public_id("p")), core->remote_config->revision);
    } else {
      // The refused rows offer 9 or 7, so the baseline's 2 shows that nothing of them was taken
      // over.
      EXPECT_EQ("2", core->remote_config->values.at("RetryPolicy")) << "the earlier configuration is kept";
    }
  }
  EXPECT_EQ(std::string::npos, take_log().find(token));

  // An answer without a configuration resets the values to their defaults.
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // Called directly with an ok code but no configuration, and with an empty completion. Here the
    // caller supplies the lock.
    core->on_remote_config(sarvel::datasync::disk_config_manager::ok, nullptr, nullptr, core_impl::config_completion());
  }
  EXPECT_EQ(0, core->forced_diff_delay.total_seconds());
  EXPECT_EQ(32768u, core->delta_range_header_max_length);
}

TEST_F(remote_config_test, both_databases_merged_and_the_failures_of_the_public_one) {
  // The public record is the base, the user's "common" is laid over it and then the user's record
  // for the platform. RetryPolicy goes from 2 to 5, the range limit 64 comes from "windows", and
  // the delay stays 15 because the "mac" record is not read.
  publish("", {{"StableBuild", "1"}, {"RetryPolicy", "2"}, {"ForcedDiffDelay", "15"}});
  ASSERT_TRUE(model().create_database(datasync_model::user_config(uid), "mine"));
  ASSERT_NE(0, model().set_record(datasync_model::user_config(uid), text_record("common", {{"RetryPolicy", "5"}})));
  ASSERT_NE(0, model().set_record(datasync_model::user_config(uid), text_record("windows", {{"DeltaRangeHeaderMaxLength", "64"}})));
  ASSERT_NE(0, model().set_record(datasync_model::user_config(uid), text_record("mac", {{"ForcedDiffDelay", "99"}})));
  emulator.clear_requests();
  take_log();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->request_remote_config_if_none();
  }
  ASSERT_TRUE(wait_until([&] { return core->remote_config != nullptr; }));
  // The order matters: information and then snapshot of the public database, followed by the same
  // pair for the user's. The path of the latter holds no uid; the request's Authorization header
  // carries the user's token.
  const std::vector<std::string> expected = {public_path(""), public_path("") + "/snapshot",
                                             "/v1/data/app/databases/_sarvel_config_db_v1",
                                             "/v1/data/app/databases/_sarvel_config_db_v1/snapshot"};
  std::vector<std::string> seen;
  for (const auto& r : datasync_requests()) {
    seen.push_back(r.target);
    EXPECT_EQ("application/json", r.header("Content-Type"));
    EXPECT_EQ(std::string("OAuth ") + token, r.header("Authorization"));
  }
  EXPECT_EQ(expected, seen);
  EXPECT_NE(std::string::npos, take_log().find("Requesting config for platform: \"windows\" and prefix: \"\"\n"));
  EXPECT_EQ((values{{"StableBuild", "1"}, {"RetryPolicy", "5"}, {"ForcedDiffDelay", "15"}, {"DeltaRangeHeaderMaxLength", "64"}}),
            core->remote_config->values);
  // After the merge the id and the revision are still those of the public database, which later
  // revision events are compared with.
  EXPECT_EQ(public_id(""), core->remote_config->database_id);
  EXPECT_EQ(model().revision(public_id("")), core->remote_config->revision);
  EXPECT_EQ(5u, core->download_mismatch_limit);
  EXPECT_EQ(64u, core->delta_range_header_max_length);
  EXPECT_EQ(15, core->forced_diff_delay.total_seconds());

  // Each failure keeps what is held.
  datasync_record boolean_windows = text_record("windows", {});
  boolean_windows.fields.emplace_back("UseIt", datasync_value::boolean(true));
  datasync_record large = text_record("other", {});
  // One above the largest signed 32-bit integer. It makes the snapshot unreadable, code 5, whereas
  // a readable value that isn't a text gives 7.
  large.fields.emplace_back("N", datasync_value::raw("integer", "2147483648"));
  datasync_record user_number = text_record("common", {});
  user_number.fields.emplace_back("N", datasync_value::integer(1));
  // The codes separate the stages: 2 for a missing public database, 11 for refused information, 1
  // for a lost connection, 6 for a refused snapshot, 5 for one that can't be read and 7 for a
  // value of the wrong type.
  struct row {
    const char* name;
    std::vector<datasync_record> extra_public;  // beside a valid "common"
    std::vector<datasync_record> user;          // empty: the user's database missing
    // The word "missing" is no path: it leaves the public database unpublished and scripts no
    // fault.
    std::string fault_path;                     // "": none
    fault::kind_type kind;
    unsigned status;
    std::int32_t code;
  };
  const std::string info = public_path("");
  const row rows[] = {
      {"public database missing", {}, {}, "missing", fault::status, 0, 2},
      {"information 500", {}, {}, info, fault::status, 500, 11},
      {"connection dropped", {}, {}, info, fault::close_after, 0, 1},
      {"snapshot 500", {}, {}, info + "/snapshot", fault::status, 500, 6},
      {"snapshot not JSON", {}, {}, info + "/snapshot", fault::replace_body, 0, 5},
      {"an integer out of range", {large}, {}, "", fault::status, 0, 5},
      {"a boolean in the platform's record", {boolean_windows}, {}, "", fault::status, 0, 7},
      {"a number in the user's common", {}, {user_number}, "", fault::status, 0, 7},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both databases are removed so that no row inherits records; what the core holds from the
    // merge above stays.
    model().delete_database(public_id(""));
    model().delete_database(datasync_model::user_config(uid));
    if (r.fault_path != "missing") {
      // A valid record with 9 in it: if a failing answer were applied all the same, the checks for
      // 5 would notice.
      publish("", {{"StableBuild", "1"}, {"RetryPolicy", "9"}});
      for (const auto& record : r.extra_public) ASSERT_NE(0, model().set_record(public_id(""), record));
    }
    if (!r.user.empty()) {
      ASSERT_TRUE(model().create_database(datasync_model::user_config(uid), "mine"));
      for (const auto& record : r.user) ASSERT_NE(0, model().set_record(datasync_model::user_config(uid), record));
    }
    if (!r.fault_path.empty() && r.fault_path != "missing") {
      fault f;
      f.kind = r.kind;
      f.status_code = r.status;
      f.body = std::string("not JSON");
      emulator.script_fault(r.fault_path, f);
    }
    emulator.clear_requests();
    EXPECT_EQ(r.code, ask(""));
    // Without this a row could give its code for another reason, with its fault never reached.
    EXPECT_TRUE(emulator.unfired_faults().empty());
    emulator.clear_faults();
    if (r.code == 2) EXPECT_EQ(1u, datasync_requests().size()) << "no snapshot asked for";
    EXPECT_EQ("5", core->remote_config->values.at("RetryPolicy")) << "the earlier configuration is kept";
    EXPECT_EQ(5u, core->download_mismatch_limit);
  }

  // The user's database missing: the public values alone.
  model().delete_database(datasync_model::user_config(uid));
  publish("", {{"StableBuild", "1"}, {"RetryPolicy", "9"}});
  // A missing database is an error only for the public one. The 9 that the failing rows could not
  // bring in is now taken, and the user's 5 is gone.
  EXPECT_EQ(0, ask(""));
  EXPECT_EQ((values{{"StableBuild", "1"}, {"RetryPolicy", "9"}}), core->remote_config->values);
  EXPECT_EQ(9u, core->download_mismatch_limit);
}

TEST_F(remote_config_test, test_mode_asks_with_its_own_prefix) {
  publish("qa", {{"StableBuild", "1"}});
  core->test_mode = true;
  core->test_mode_text = "qa";
  // Only the database for "qa" exists, so the answer 0 already shows that the given prefix was
  // replaced.
  ASSERT_EQ(0, ask("given"));
  ASSERT_FALSE(datasync_requests().empty());
  EXPECT_EQ(public_path("qa"), datasync_requests().front().target);
  EXPECT_EQ("qa", core->remote_config->prefix);
  EXPECT_NE(std::string::npos, take_log().find("and prefix: \"qa\""));
}

TEST_F(remote_config_test, newer_databases_ask_again_once) {
  // Without a configuration the start of a sync run asks, with the empty prefix; with one it does not.
  publish("", {{"StableBuild", "1"}, {"ConfigUpdateDelaySec", "0"}});
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->request_remote_config_if_none();
  }
  ASSERT_TRUE(wait_until([&] { return core->remote_config != nullptr; }));
  EXPECT_EQ(1u, requests());
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->request_remote_config_if_none();
  }
  // Leaves time for a second request, which would otherwise show up only after the count was read.
  settle();
  EXPECT_EQ(1u, requests());

  // The loaded channel is "held"; a commit there makes a newer revision.
  publish("held", {{"StableBuild", "1"}, {"ConfigUpdateDelaySec", "0"}, {"RetryPolicy", "1"}});
  ASSERT_EQ(0, ask("held"));
  const std::int32_t loaded = core->remote_config->revision;
  // Changes one field without publishing anew, so the id stays the same and its revision rises.
  // The 4 also lets the loop below see when the new values have arrived.
  ASSERT_NE(0, model().set_field(public_id("held"), "config", "common", "RetryPolicy", datasync_value::string("4")));
  const std::int32_t newer = static_cast<std::int32_t>(model().revision(public_id("held")));

  struct case_t {
    std::string database;
    std::int32_t revision;
    bool asks;
  };
  // For the loaded public database only a revision above the loaded one asks. The user's database
  // asks even with revision 0, as no revision of it is held, and its name is compared with case.
  const case_t cases[] = {
      {public_id("held"), loaded, false},
      {"other", newer, false},
      {public_id("held"), newer, true},
      {"_sarvel_config_db_v1", 0, true},
      {"_SARVEL_CONFIG_DB_V1", 0, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.database + " " + std::to_string(c.revision));
    emulator.clear_requests();
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->on_config_db_revision(c.database, c.revision);
      // Checked under the same lock as the event: the decision shows at once as an armed timer,
      // without waiting for a request.
      EXPECT_EQ(c.asks, core->config_update_timer != nullptr);
    }
    if (!c.asks) continue;
    // In the second asking row the limit is 4 from the start, so there the request count and the
    // vanished timer are what the wait depends on.
    ASSERT_TRUE(wait_until([&] { return requests() == 1 && !core->config_update_timer && core->download_mismatch_limit == 4; }));
    EXPECT_EQ(public_path("held"), datasync_requests().front().target) << "the loaded prefix";
    EXPECT_EQ(newer, core->remote_config->revision);
  }

  // Two events in a row leave one timer: one request.
  core->remote_config->values["ConfigUpdateDelaySec"] = "1";
  emulator.clear_requests();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->on_config_db_revision("_sarvel_config_db_v1", 0);
    // Keeping the first timer alive makes the comparison below sound, as its address can't be
    // given to the second.
    const auto first = core->config_update_timer;
    core->on_config_db_revision("_sarvel_config_db_v1", 0);
    EXPECT_NE(first, core->config_update_timer);
  }
  ASSERT_TRUE(wait_until([&] { return requests() > 0 && !core->config_update_timer; }));
  // If the first timer still fired, its request would come in during this pause and make the count
  // 2.
  settle();
  EXPECT_EQ(1u, requests());
}

// A newer database announced while a request is under way: that request's answer may be of the
// older revision, so the re-request armed meanwhile must stay.
TEST_F(remote_config_test, a_revision_announced_during_a_request_keeps_its_re_request) {
  publish("", {{"StableBuild", "1"}, {"ConfigUpdateDelaySec", "1800"}});
  ASSERT_EQ(0, ask(""));
  // Set after the first answer, so only the re-request armed below runs on the real clock.
  core->test_clock_scale = 1.0;  // the re-request waits up to half an hour: it must not fire here
  fault hold;
  hold.kind = fault::hold;
  // The emulator keeps back the answer to the information request until it is told to release it,
  // which fixes the order of events without relying on time.
  emulator.script_fault(public_path(""), hold);
  bool answered = false;
  bool scheduled_after_answer = false;
  auto completion = boost::make_shared<core_impl::config_completion_function>(
      [&](core_impl::config_result, const boost::shared_ptr<sarvel_config>&) {
        scheduled_after_answer = core->config_update_timer != nullptr;  // under the engine lock
        answered = true;
      });
  core->post_remote_config_request("", completion);
  // The event may come only once the request has reached the emulator; earlier it would not fall
  // into the request.
  ASSERT_TRUE(wait_until([&] { return emulator.held_answers() == 1; }));
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // The user's database is announced, so a timer is armed whatever revision is loaded.
    core->on_config_db_revision("_sarvel_config_db_v1", 0);
    ASSERT_TRUE(core->config_update_timer);
  }
  emulator.release_held_answers();
  ASSERT_TRUE(wait_until([&] { return answered; }));
  EXPECT_TRUE(scheduled_after_answer);
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // Looked at again after the completion, since the timer must also survive whatever the answer
  // does after calling it.
  EXPECT_TRUE(core->config_update_timer);
}

TEST_F(remote_config_test, two_requests_under_way_at_once) {
  // The core mutex and each manager's lock are taken in opposite orders;
  // workers of several threads complete the answers while both are stalled.
  publish("", {{"StableBuild", "1"}, {"ConfigUpdateDelaySec", "0"}, {"RetryPolicy", "3"}});
  ASSERT_EQ(0, ask(""));
  fault stalled;
  // Both snapshot answers stall for 800 ms, one per request. With a delay of 0 the re-request
  // starts at once and overlaps the first one.
  stalled.kind = fault::stall;
  stalled.duration = std::chrono::milliseconds(800);
  stalled.times = 2;
  emulator.script_fault(public_path("") + "/snapshot", stalled);
  emulator.clear_requests();
  // Atomic because the completions may run on different workers. Only answers with code 0 count,
  // so one failed request makes the test fail.
  std::atomic<int> answers{0};
  auto completion = boost::make_shared<core_impl::config_completion_function>(
      [&answers](core_impl::config_result code, const boost::shared_ptr<sarvel_config>&) {
        if (code == 0) ++answers;
      });
  // The second request comes from the timer and has no completion of its own from the test; it
  // reports through this member, and without it the count would stay at 1.
  core->config_update_completion = completion;
  // Keeps run from returning in a worker whenever io has nothing to do for a moment, as during the
  // stall.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work(io.get_executor());
  // Waiting for the first answer may have left io stopped, and then the workers would return at
  // once.
  io.restart();
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back([this] { io.run(); });
  core->post_remote_config_request("", completion);
  // The event is sent only after the first request is out, so that there are two under way and not
  // one replacing the other.
  ASSERT_TRUE(sarvel::test::wait_until([&] { return requests() == 1; }, std::chrono::seconds(60)));
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->on_config_db_revision("_sarvel_config_db_v1", 0);
  }
  // The result is kept until the workers are joined: a fatal assertion here would leave the
  // function, and destroying joinable threads ends the process. A deadlock between the two locks
  // would show as this wait running out.
  const bool both = sarvel::test::wait_until([&] { return answers == 2; }, std::chrono::seconds(60));
  work.reset();
  io.stop();
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(both);
  // One information request for each of the two, so the event led to exactly one more.
  EXPECT_EQ(2u, requests());
  EXPECT_GE(emulator.max_in_flight(), 2u) << "the two were under way together";
  EXPECT_EQ(3u, core->download_mismatch_limit);
}

}  // namespace
}  // namespace sarvel::core::detail
