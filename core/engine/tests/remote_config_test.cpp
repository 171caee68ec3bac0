// The client configuration: the values the engine obeys, answers that are
// refused, the re-request after a newer database, and the one request made
// when a sync run starts without a configuration.
#include "core/tasks/tests/engine_fixture.hpp"

#include "core/datasync/disk_config_manager.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace sarvel::core::detail {
namespace {

using sarvel::datasync::disk_config_manager;
using sarvel::datasync::sarvel_config;

boost::shared_ptr<sarvel_config> config_of(const std::map<std::string, std::string>& values,
                                           const std::string& prefix = "p", std::int32_t revision = 5) {
  auto c = boost::make_shared<sarvel_config>();
  c->values = values;
  c->database_id = "db";
  c->prefix = prefix;
  c->revision = revision;
  return c;
}

class remote_config_test : public engine_fixture {
protected:
  remote_config_test() { core->test_clock_scale = 0.001; }
  ~remote_config_test() override { disk_config_manager::set_answer(1, nullptr); }

  bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      run();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Asks with the prefix and waits for the completion; answers its error.
  std::int32_t ask(const std::string& prefix) {
    std::int32_t answered = -1;
    auto completion = boost::make_shared<core_impl::config_completion_function>(
        [&answered](std::int32_t error, const boost::shared_ptr<sarvel_config>&) { answered = error; });
    core->post_remote_config_request(prefix, completion);
    EXPECT_TRUE(wait_until([&] { return answered != -1; }));
    return answered;
  }
  std::size_t requests() const { return disk_config_manager::requests().size(); }
};

TEST_F(remote_config_test, answers_and_the_values_taken_from_them) {
  struct case_t {
    const char* name;
    std::int32_t error;
    boost::shared_ptr<sarvel_config> config;
    std::int32_t answered;
    std::int64_t diff_delay_seconds;  // 0: unset
    std::uint32_t retry_policy;
    std::uint32_t range_limit;
  };
  const case_t cases[] = {
      {"applied", 0,
       config_of({{"StableBuild", "1"}, {"ForcedDiffDelay", "15"}, {"RetryPolicy", "2"},
                  {"DeltaRangeHeaderMaxLength", "100"}}),
       0, 15, 2, 100},
      {"failed answer keeps the values", 3, config_of({{"StableBuild", "1"}, {"RetryPolicy", "9"}}), 3, 15, 2, 100},
      {"no StableBuild is error 5", 0, config_of({{"RetryPolicy", "7"}, {"ForcedDiffDelay", "99"}}), 5, 15, 2, 100},
      {"not accepted", 0,
       config_of({{"StableBuild", "1"}, {"ForcedDiffDelay", "14"}, {"RetryPolicy", "abc"},
                  {"DeltaRangeHeaderMaxLength", "0"}}),
       0, 0, 0, 32768},
      {"applied again", 0,
       config_of({{"StableBuild", "1"}, {"ForcedDiffDelay", "2147483647"}, {"RetryPolicy", "4294967295"},
                  {"DeltaRangeHeaderMaxLength", "7"}}),
       0, 2147483647, 4294967295u, 7},
      {"not whole or overflowing", 0,
       config_of({{"StableBuild", "1"}, {"ForcedDiffDelay", "20s"}, {"RetryPolicy", " 3"},
                  {"DeltaRangeHeaderMaxLength", "4294967296"}}),
       0, 0, 0, 32768},
      {"overflowing delay", 0, config_of({{"StableBuild", "1"}, {"ForcedDiffDelay", "2147483648"}}), 0, 0, 0, 32768},
      {"no configuration", 0, nullptr, 0, 0, 0, 32768},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Set the state a refused answer must keep.
    disk_config_manager::set_answer(0, config_of({{"StableBuild", "1"}, {"ForcedDiffDelay", "15"},
                                                  {"RetryPolicy", "2"}, {"DeltaRangeHeaderMaxLength", "100"}}));
    ASSERT_EQ(0, ask("p"));
    take_log();
    disk_config_manager::set_answer(c.error, c.config);
    EXPECT_EQ(c.answered, ask("p"));
    EXPECT_EQ(c.diff_delay_seconds, core->forced_diff_delay.total_seconds());
    EXPECT_EQ(c.retry_policy, core->download_mismatch_limit);
    EXPECT_EQ(c.range_limit, core->delta_range_header_max_length);
    const std::string text = take_log();
    EXPECT_NE(std::string::npos, text.find("Requesting config for platform: \"windows\" and prefix: \"p\"\n"));
    EXPECT_EQ(c.answered == 5, text.find("Empty config error \x07\n") != std::string::npos) << text;
    if (c.config && c.answered == 0) {
      EXPECT_EQ(c.config->values, core->remote_config->values) << "the answer is held";
    } else {
      EXPECT_EQ("2", core->remote_config->values.at("RetryPolicy")) << "the earlier configuration is kept";
    }
  }
  EXPECT_EQ(std::string::npos, take_log().find("token"));
}

TEST_F(remote_config_test, test_mode_asks_with_its_own_prefix) {
  disk_config_manager::set_answer(0, config_of({{"StableBuild", "1"}}));
  core->test_mode = true;
  core->test_mode_text = "qa";
  ASSERT_EQ(0, ask("given"));
  EXPECT_EQ("qa", disk_config_manager::requests().back().prefix);
  EXPECT_EQ("windows", disk_config_manager::requests().back().platform);
  EXPECT_NE(std::string::npos, take_log().find("and prefix: \"qa\""));
}

TEST_F(remote_config_test, newer_databases_ask_again_once) {
  // Without a configuration the start of a sync run asks, with the empty prefix; with one it does not.
  disk_config_manager::set_answer(0, config_of({{"StableBuild", "1"}, {"ConfigUpdateDelaySec", "0"}}, "held"));
  std::size_t before = requests();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->request_remote_config_if_none();
  }
  ASSERT_TRUE(wait_until([&] { return core->remote_config != nullptr; }));
  EXPECT_EQ(before + 1, requests());
  EXPECT_EQ("", disk_config_manager::requests().back().prefix);
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->request_remote_config_if_none();
  }
  run();
  EXPECT_EQ(before + 1, requests());

  struct case_t {
    const char* database;
    std::int32_t revision;
    bool asks;
  };
  const case_t cases[] = {
      {"db", 6, true},
      {"db", 5, false},
      {"other", 9, false},
      {"_sarvel_config_db_v1", 0, true},
      {"_SARVEL_CONFIG_DB_V1", 0, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.database) + " " + std::to_string(c.revision));
    before = requests();
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->on_config_db_revision(c.database, c.revision);
      EXPECT_EQ(c.asks, core->config_update_timer != nullptr);
    }
    if (c.asks) {
      ASSERT_TRUE(wait_until([&] { return requests() == before + 1 && !core->config_update_timer; }));
      EXPECT_EQ("held", disk_config_manager::requests().back().prefix);
    }
  }

  // Two events in a row leave one timer: one request.
  core->remote_config->values["ConfigUpdateDelaySec"] = "1";
  before = requests();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->on_config_db_revision("_sarvel_config_db_v1", 0);
    const auto first = core->config_update_timer;
    core->on_config_db_revision("_sarvel_config_db_v1", 0);
    EXPECT_NE(first, core->config_update_timer);
  }
  ASSERT_TRUE(wait_until([&] { return requests() > before && !core->config_update_timer; }));
  run();
  EXPECT_EQ(before + 1, requests());
}

}  // namespace
}  // namespace sarvel::core::detail
