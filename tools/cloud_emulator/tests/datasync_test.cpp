/*
 * Drives the DataSync part of the emulator from two sides: databases are set up and changed
 * through the model object, then read, created, deleted or committed to over HTTP with a test
 * client. What ties the tests together is the revision: a new database stands at 1, a change that
 * takes effect raises it by one, and deltas are listed or committed against a base revision. Each
 * test starts its own emulator, so nothing carries over. Within a test the order of calls matters,
 * because later expectations count on the revisions reached by earlier ones.
 */
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

using ::testing::HasSubstr;

// Walks one database through revisions 1 to 5 and checks that the model's return values, the
// snapshots and the deltas agree with each other.
TEST(EmulatorDataSync, ServesSnapshotsAndPagedDeltasOfBothDatabases) {
  cloud_emulator emu;
  datasync_model& ds = emu.datasync();
  const std::string pub = datasync_model::public_id();
  EXPECT_EQ(ds.revision(pub), 1);
  // A change returns the new revision, 2 here. Zero means that nothing was changed: the duplicate
  // insert and the field for a missing record both get it without using up a revision. The quote
  // inside the value is there to check escaping in the JSON answer.
  EXPECT_EQ(ds.insert_record(pub, {"config_v3", "windows", {{"A", datasync_value::string("x\"y")}}}), 2);
  EXPECT_EQ(ds.insert_record(pub, {"config_v3", "windows", {}}), 0) << "an existing record is not inserted";
  EXPECT_EQ(ds.set_field(pub, "config_v3", "windows", "N", datasync_value::integer(-5)), 3);
  EXPECT_EQ(ds.delete_field(pub, "config_v3", "windows", "A"), 4);
  EXPECT_EQ(ds.set_field(pub, "config_v3", "nobody", "N", datasync_value::integer(1)), 0);
  // The second database counts its own revisions: its first change gives 2 although the public one
  // is already at 4.
  EXPECT_EQ(ds.set_record(datasync_model::external_id(), {"restore_db", "r1", {{"B", datasync_value::boolean(true)}}}),
            2);
  // Stops the test before index 0 is read from an empty list.
  ASSERT_EQ(ds.records(pub).size(), 1u);
  // A was deleted after N was set, so one field is left.
  EXPECT_EQ(ds.records(pub)[0].fields.size(), 1u);

  test_client c(emu.http_port());
  const std::string base = "/v1/data/app/databases/";
  // Requests made while the head revision is 4. The database name is written with a bare @ and
  // with %40, and both must reach the same database. A base equal to the head is still valid,
  // while 0 (before the first revision) and 9 (beyond the head) are gone; a base that is missing
  // or not a number is a malformed request, 400.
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
  // The parts are matched as plain text, so the order of the JSON keys and the lack of spaces
  // belong to the expectation.
  for (const auto& k : cases) {
    const response r = c.exchange(http::verb::get, k.target);
    EXPECT_EQ(r.result_int(), k.status) << k.target;
    EXPECT_THAT(r.body(), HasSubstr(k.part)) << k.target;
  }

  // Paging: at most two deltas per answer; the answer still names the head revision.
  ds.set_deltas_page_limit(2);
  // From base 1 the full list would be 1 to 2, 2 to 3 and 3 to 4. The limit of two leaves out the
  // last step, and seeing revision 4 in the answer lets a client know that it has to ask again
  // from 3.
  const response page = c.exchange(http::verb::get, base + ".pub.sarvel%40common/deltas/?base_revision=1");
  EXPECT_THAT(page.body(), HasSubstr("\"base_revision\":1,\"revision\":4,"));
  EXPECT_THAT(page.body(), HasSubstr("{\"base_revision\":2,\"revision\":3,"));
  EXPECT_THAT(page.body(), ::testing::Not(HasSubstr("{\"base_revision\":3,\"revision\":4,")));

  // Dropped history: only the head revision is still a valid base.
  ds.drop_history(pub);
  // Revision 3 was a good base until the history went; now the step from 3 to 4 cannot be given,
  // so the answer is 410.
  EXPECT_EQ(c.exchange(http::verb::get, base + ".pub.sarvel@common/deltas/?base_revision=3").result_int(), 410u);
  EXPECT_EQ(c.exchange(http::verb::get, base + ".pub.sarvel@common/deltas/?base_revision=4").result_int(), 200u);
  // History grows again from the head: this deletion makes revision 5, and the step from 4 to 5
  // can be listed. The deletion of a record names the record and carries no field changes.
  EXPECT_EQ(ds.delete_record(pub, "config_v3", "windows"), 5);
  EXPECT_THAT(c.exchange(http::verb::get, base + ".pub.sarvel@common/deltas/?base_revision=4").body(),
              HasSubstr("{\"change_type\":\"delete\",\"collection_id\":\"config_v3\",\"record_id\":\"windows\"}"));
  // The database outlives its last record and keeps its revision, with an empty item list.
  EXPECT_THAT(c.exchange(http::verb::get, base + ".pub.sarvel@common/snapshot/").body(),
              HasSubstr("\"revision\":5,\"records\":{\"items\":[]}"));

  // The client waits for an answer before it sends the next request, so no recorded request may
  // have met another one under way. An empty record would let the loop pass without checking a
  // thing, hence the assertion first.
  const auto seen = emu.requests_seen();
  ASSERT_FALSE(seen.empty());
  for (const auto& r : seen) EXPECT_EQ(r.in_flight, 1u) << r.target;
  EXPECT_EQ(emu.max_in_flight(), 1u);
}

// Databases of both contexts: the user's kept per account, the shared ones
// for everyone, the token checked, and the statuses of creating and deleting.
TEST(EmulatorDataSync, ContextsAccountsAndTheLifeOfADatabase) {
  cloud_emulator emu;
  cloud_account one;
  one.uid = "1";
  one.token = "t1";
  cloud_account two;
  two.uid = "2";
  two.token = "t2";
  emu.tree().add_account(one);
  emu.tree().add_account(two);
  // From here on tokens are checked. Both t1 and t2 belong to accounts and are accepted; a request
  // with no token or with the unknown t3 gets 401.
  emu.tree().require_token("t1");
  datasync_model& ds = emu.datasync();
  // The creation and modification marks are passed in, so the table below can compare them as
  // fixed text.
  ASSERT_TRUE(ds.create_database({"user", "1", "mine"}, "Mine", "2026-02-03T04:05:06.000000+00:00", "m"));
  // Takes the database from revision 1 to 2, the number expected below for the database and for
  // the record alike.
  ASSERT_NE(ds.insert_record(datasync_db_ref("user", "1", "mine"), {"c", "r", {{"A", datasync_value::string("x")}}}), 0);
  // This database is asked for under the app context, yet it belongs to one user: account 1 uses
  // the same address and gets 404.
  ASSERT_TRUE(ds.create_database(datasync_model::user_config("2"), "config"));
  ASSERT_TRUE(ds.create_database("shared", "s"));

  test_client c(emu.http_port());
  const std::vector<std::pair<std::string, std::string>> as_one{{"Authorization", "OAuth t1"}};
  const std::vector<std::pair<std::string, std::string>> as_two{{"Authorization", "OAuth t2"}};
  // Rows run from top to bottom, and the last four build on each other: PUT creates with 201, a
  // second PUT finds the database and answers 200 with the revision still at 1, DELETE gives 204
  // and a second DELETE 404. The creating row writes the name with %40 and the later ones with @.
  // In the snapshot rows, collection_id filters the record items, and a collection without records
  // is an empty list, not an error.
  const struct {
    const char* name;
    http::verb method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    std::string part;
  } cases[] = {
      {"own user database", http::verb::get, "/v1/data/user/databases/mine", as_one, 200,
       "{\"records_count\":1,\"created\":\"2026-02-03T04:05:06.000000+00:00\",\"modified\":\"m\",\"database_id\":"
       "\"mine\",\"title\":\"Mine\",\"revision\":2,\"size\":"},
      {"another account's", http::verb::get, "/v1/data/user/databases/mine", as_two, 404, "NotFoundError"},
      {"no token", http::verb::get, "/v1/data/user/databases/mine", {}, 401, "UnauthorizedError"},
      {"unknown token", http::verb::get, "/v1/data/app/databases/shared", {{"Authorization", "OAuth t3"}}, 401, ""},
      {"shared app database", http::verb::get, "/v1/data/app/databases/shared", as_two, 200, "\"title\":\"s\""},
      {"user's configuration of the app context", http::verb::get, "/v1/data/app/databases/_sarvel_config_db_v1",
       as_two, 200, "\"database_id\":\"_sarvel_config_db_v1\""},
      {"not the other account's configuration", http::verb::get, "/v1/data/app/databases/_sarvel_config_db_v1",
       as_one, 404, ""},
      {"one collection", http::verb::get, "/v1/data/user/databases/mine/snapshot?collection_id=c", as_one, 200,
       "{\"records_count\":1,\"created\":\"2026-02-03T04:05:06.000000+00:00\",\"modified\":\"m\",\"size\":"},
      {"records with their revisions", http::verb::get, "/v1/data/user/databases/mine/snapshot", as_one, 200,
       "\"database_id\":\"mine\",\"revision\":2,\"records\":{\"items\":[{\"collection_id\":\"c\",\"record_id\":"
       "\"r\",\"revision\":2,\"fields\":[{\"field_id\":\"A\",\"value\":{\"type\":\"string\",\"string\":\"x\"}}]}]}}"},
      {"another collection", http::verb::get, "/v1/data/user/databases/mine/snapshot?collection_id=d", as_one, 200,
       "\"records\":{\"items\":[]}"},
      {"created", http::verb::put, "/v1/data/app/databases/new%40one", as_one, 201, "\"database_id\":\"new@one\""},
      {"exists", http::verb::put, "/v1/data/app/databases/new@one", as_one, 200, "\"revision\":1"},
      {"deleted", http::verb::delete_, "/v1/data/app/databases/new@one", as_one, 204, ""},
      {"deleted already", http::verb::delete_, "/v1/data/app/databases/new@one", as_one, 404, "NotFoundError"},
  };
  for (const auto& k : cases) {
    // The token changes from row to row on the same client, so the account has to be taken from
    // each request and not remembered from an earlier one.
    const response r = c.exchange(k.method, k.target, {}, k.headers);
    EXPECT_EQ(r.result_int(), k.status) << k.name;
    EXPECT_THAT(r.body(), HasSubstr(k.part)) << k.name;
  }
  // Asks the model directly as well, since a 404 by itself would not show that the database has
  // left the store.
  EXPECT_FALSE(ds.exists("new@one"));
}

// A client delta is one commit; a stale or gone base is refused with the current revision.
TEST(EmulatorDataSync, DeltasCommitAgainstTheRevision) {
  cloud_emulator emu;
  datasync_model& ds = emu.datasync();
  ASSERT_TRUE(ds.create_database("d", "t"));
  test_client c(emu.http_port());
  // The double is sent as the quoted text 1e-05 and expected back below as a bare JSON number, so
  // the value has to be converted and not kept as the request's text.
  const std::string insert =
      R"({"delta_id":"x","changes":[{"change_type":"insert","collection_id":"c","record_id":"r","changes":[)"
      R"({"change_type":"set","field_id":"n","value":{"type":"double","double":"1e-05"}}]}]})";
  // If-Match carries the base revision that the client takes to be current.
  const auto post = [&](const std::string& if_match, const std::string& body) {
    return c.exchange(http::verb::post, "/v1/data/app/databases/d/deltas", body, {{"If-Match", if_match}});
  };
  // The database is at 1, so base 1 is current: the commit succeeds and the ETag gives the new
  // revision 2. The same delta sent again is one revision behind and gets 409, with the ETag still
  // at 2 so that the client knows what to catch up to.
  response r = post("1", insert);
  EXPECT_EQ(r.result_int(), 201u);
  EXPECT_EQ(std::string(r["ETag"]), "2");
  r = post("1", insert);
  EXPECT_EQ(r.result_int(), 409u);
  EXPECT_EQ(std::string(r["ETag"]), "2");
  // Without history, base 1 can no longer be caught up from by deltas, so the refusal changes from
  // 409 to 410.
  ds.drop_history("d");
  r = post("1", insert);
  EXPECT_EQ(r.result_int(), 410u);
  EXPECT_EQ(std::string(r["ETag"]), "2");
  EXPECT_EQ(post("x", insert).result_int(), 400u);
  // Four posts and one success: the refused ones must not have added a record.
  ASSERT_EQ(ds.records("d").size(), 1u);
  EXPECT_EQ(ds.records("d")[0].fields[0].second.to_json(), R"({"type":"double","double":1e-05})");
  // The kept delta is the service's form, for the deltas listing.
  EXPECT_THAT(c.exchange(http::verb::get, "/v1/data/app/databases/d/deltas?base_revision=2").body(),
              HasSubstr("\"items\":[]"));
  // The refusals did not use up a revision either.
  EXPECT_EQ(ds.revision("d"), 2);
}

}  // namespace
}  // namespace sarvel::test
