#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

using ::testing::HasSubstr;

TEST(EmulatorDataSync, ServesSnapshotsAndPagedDeltasOfBothDatabases) {
  cloud_emulator emu;
  datasync_model& ds = emu.datasync();
  const std::string pub = datasync_model::public_id();
  EXPECT_EQ(ds.revision(pub), 1);
  EXPECT_EQ(ds.insert_record(pub, {"config_v3", "windows", {{"A", datasync_value::string("x\"y")}}}), 2);
  EXPECT_EQ(ds.insert_record(pub, {"config_v3", "windows", {}}), 0) << "an existing record is not inserted";
  EXPECT_EQ(ds.set_field(pub, "config_v3", "windows", "N", datasync_value::integer(-5)), 3);
  EXPECT_EQ(ds.delete_field(pub, "config_v3", "windows", "A"), 4);
  EXPECT_EQ(ds.set_field(pub, "config_v3", "nobody", "N", datasync_value::integer(1)), 0);
  EXPECT_EQ(ds.set_record(datasync_model::external_id(), {"restore_db", "r1", {{"B", datasync_value::boolean(true)}}}),
            2);
  ASSERT_EQ(ds.records(pub).size(), 1u);
  EXPECT_EQ(ds.records(pub)[0].fields.size(), 1u);

  test_client c(emu.http_port());
  const std::string base = "/v1/data/app/databases/";
  const struct {
    std::string target;
    unsigned status;
    std::string part;  // a piece of the body
  } cases[] = {
      {base + ".pub.sarvel@common/snapshot/", 200,
       "{\"database_id\":\".pub.sarvel@common\",\"revision\":4,\"records\":{\"items\":[{\"collection_id\":\"config_v3\","
       "\"record_id\":\"windows\",\"fields\":[{\"field_id\":\"N\",\"value\":{\"type\":\"integer\",\"integer\":-5}}]}]}}"},
      {base + ".pub.sarvel%40common/snapshot/", 200, "\"revision\":4"},
      {base + ".ext.sarvel%40common/snapshot/", 200, "{\"type\":\"boolean\",\"boolean\":true}"},
      {base + ".pub.sarvel%40common/deltas/?base_revision=2", 200,
       "{\"base_revision\":2,\"revision\":4,\"database_id\":\".pub.sarvel@common\",\"items\":[{\"base_revision\":2,"
       "\"revision\":3,\"changes\":[{\"change_type\":\"update\",\"collection_id\":\"config_v3\",\"record_id\":"
       "\"windows\",\"changes\":[{\"change_type\":\"set\",\"field_id\":\"N\",\"value\":{\"type\":\"integer\","
       "\"integer\":-5}}]}]},{\"base_revision\":3,\"revision\":4,\"changes\":[{\"change_type\":\"update\","
       "\"collection_id\":\"config_v3\",\"record_id\":\"windows\",\"changes\":[{\"change_type\":\"delete\","
       "\"field_id\":\"A\"}]}]}]}"},
      {base + ".pub.sarvel@common/deltas/?base_revision=1", 200,
       "\"changes\":[{\"change_type\":\"insert\",\"collection_id\":\"config_v3\",\"record_id\":\"windows\","
       "\"changes\":[{\"change_type\":\"set\",\"field_id\":\"A\",\"value\":{\"type\":\"string\",\"string\":\"x\\\"y\"}}]}]"},
      {base + ".pub.sarvel@common/deltas/?base_revision=4", 200, "\"base_revision\":4,\"revision\":4,"},
      {base + ".pub.sarvel@common/deltas/?base_revision=0", 410, "GoneError"},
      {base + ".pub.sarvel@common/deltas/?base_revision=9", 410, "GoneError"},
      {base + ".pub.sarvel@common/deltas/?base_revision=x", 400, ""},
      {base + ".pub.sarvel@common/deltas/", 400, ""},
      {base + ".other@common/snapshot/", 404, "NotFoundError"},
      {base + ".pub.sarvel@common/records/", 404, ""},
  };
  for (const auto& k : cases) {
    const response r = c.exchange(http::verb::get, k.target);
    EXPECT_EQ(r.result_int(), k.status) << k.target;
    EXPECT_THAT(r.body(), HasSubstr(k.part)) << k.target;
  }

  // Paging: at most two deltas per answer; the answer still names the head revision.
  ds.set_deltas_page_limit(2);
  const response page = c.exchange(http::verb::get, base + ".pub.sarvel%40common/deltas/?base_revision=1");
  EXPECT_THAT(page.body(), HasSubstr("\"base_revision\":1,\"revision\":4,"));
  EXPECT_THAT(page.body(), HasSubstr("{\"base_revision\":2,\"revision\":3,"));
  EXPECT_THAT(page.body(), ::testing::Not(HasSubstr("{\"base_revision\":3,\"revision\":4,")));

  // Dropped history: only the head revision is still a valid base.
  ds.drop_history(pub);
  EXPECT_EQ(c.exchange(http::verb::get, base + ".pub.sarvel@common/deltas/?base_revision=3").result_int(), 410u);
  EXPECT_EQ(c.exchange(http::verb::get, base + ".pub.sarvel@common/deltas/?base_revision=4").result_int(), 200u);
  EXPECT_EQ(ds.delete_record(pub, "config_v3", "windows"), 5);
  EXPECT_THAT(c.exchange(http::verb::get, base + ".pub.sarvel@common/deltas/?base_revision=4").body(),
              HasSubstr("{\"change_type\":\"delete\",\"collection_id\":\"config_v3\",\"record_id\":\"windows\"}"));
  EXPECT_THAT(c.exchange(http::verb::get, base + ".pub.sarvel@common/snapshot/").body(),
              HasSubstr("\"revision\":5,\"records\":{\"items\":[]}"));

  const auto seen = emu.requests_seen();
  ASSERT_FALSE(seen.empty());
  for (const auto& r : seen) EXPECT_EQ(r.in_flight, 1u) << r.target;
  EXPECT_EQ(emu.max_in_flight(), 1u);
}

}  // namespace
}  // namespace sarvel::test
