// The start of a sync run through the facade reads the client configuration
// from the emulator's databases at the facade's REST origin, and the engine
// obeys what it read.
#include "core/engine/tests/facade_sync_fixture.hpp"

#include "core/util/build_values.hpp"

namespace sarvel::core::detail {
namespace {

using sarvel::test::datasync_model;
using sarvel::test::datasync_value;

class facade_remote_config_test : public facade_sync_fixture {};

TEST_F(facade_remote_config_test, a_run_starts_by_reading_both_configuration_databases) {
  const std::string public_id = datasync_model::public_config_id(sarvel::util::build_values::oauth_client_id(), "");
  datasync_model& model = emulator.datasync();
  ASSERT_TRUE(model.create_database(public_id, "config"));
  ASSERT_NE(0, model.set_record(public_id, {"config", "common",
                                            {{"StableBuild", datasync_value::string("1")},
                                             {"RetryPolicy", datasync_value::string("6")},
                                             {"DeltaRangeHeaderMaxLength", datasync_value::string("512")}}}));
  ASSERT_TRUE(model.create_database(datasync_model::user_config(uid), "mine"));
  ASSERT_NE(0, model.set_record(datasync_model::user_config(uid),
                                {"config", "windows", {{"RetryPolicy", datasync_value::string("8")}}}));

  auto facade = make_facade();
  facade->configure(start_values());
  guarded("start", [&] { EXPECT_EQ(2, facade->start(false, true)); });
  const auto loaded = [&] {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->remote_config != nullptr;
  };
  ASSERT_TRUE(wait_until(loaded, std::chrono::seconds(60)));

  std::vector<std::string> asked;
  for (const auto& r : emulator.requests_seen()) {
    if (r.path.find("_sarvel_config_db_v1") == std::string::npos) continue;
    asked.push_back(r.method + " " + r.target);
    EXPECT_EQ("application/json", r.header("Content-Type"));
    EXPECT_EQ(std::string("OAuth ") + token, r.header("Authorization"));
  }
  const std::string pub = "/v1/data/app/databases/.pub." + sarvel::util::build_values::oauth_client_id() +
                          "%40_sarvel_config_db_v1";
  const std::string own = "/v1/data/app/databases/_sarvel_config_db_v1";
  EXPECT_EQ((std::vector<std::string>{"GET " + pub, "GET " + pub + "/snapshot", "GET " + own, "GET " + own + "/snapshot"}),
            asked);
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_EQ(public_id, facade->engine->remote_config->database_id);
    EXPECT_EQ(model.revision(public_id), facade->engine->remote_config->revision);
    EXPECT_EQ("8", facade->engine->remote_config->values.at("RetryPolicy")) << "the user's value wins";
    EXPECT_EQ(8u, facade->engine->download_mismatch_limit);
    EXPECT_EQ(512u, facade->engine->delta_range_header_max_length);
  }
  guarded("reset", [&] { facade->reset(); });
}

}  // namespace
}  // namespace sarvel::core::detail
