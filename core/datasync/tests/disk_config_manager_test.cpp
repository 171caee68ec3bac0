// The client configuration read from the emulator's configuration
// databases: the codes of each failure, the merge of the two databases, the
// ids asked for, and a manager released while an answer is on its way.
#include "core/datasync/disk_config_manager.hpp"
#include "core/datasync/tests/datasync_emulated_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace sarvel::datasync {
namespace {

using sarvel::test::datasync_db_ref;
using sarvel::test::datasync_record;
using sarvel::test::datasync_value;
using sarvel::test::fault;
// Ordered, with unique keys, so an expected map compares equal to the merged values whatever order
// the records came in.
typedef std::map<std::string, std::string> values;

// What one request reported, shared by the test and its callback. The code starts as ok, so it
// means something only once calls is above zero; a count rather than a flag also shows a second
// call.
struct answer_record {
  int calls = 0;
  disk_config_manager::result_code code = disk_config_manager::ok;
  boost::shared_ptr<sarvel_config> config;
};

class disk_config_manager_test : public datasync_emulated_fixture {
protected:
  // Must stay declared before the members below, whose initialisers read it.
  const std::string owner = "0123456789abcdef0123456789abcdef";
  const std::string public_id = sarvel::test::datasync_model::public_config_id(owner, "p");
  // Names the same database as public_id, with the "@" between owner and prefix escaped as %40.
  // The prefix "p" is fixed here and is also the default in ask(), so a request with another
  // prefix needs another path.
  const std::string public_path = "/v1/data/app/databases/.pub." + owner + "%40p_sarvel_config_db_v1";
  const std::string user_path = "/v1/data/app/databases/_sarvel_config_db_v1";

  // A failed ASSERT leaves only this function, not the calling test. A zero from set_record counts
  // as a failed write.
  void seed(const datasync_db_ref& db, const std::vector<datasync_record>& records) {
    ASSERT_TRUE(model().create_database(db, "config"));
    for (const auto& record : records) ASSERT_NE(0, model().set_record(db, record));
  }
  // Returns without waiting. The callback holds the answer record by shared pointer, so the record
  // stays valid however late the call comes. An empty who is replaced by the fixture's owner, so
  // this helper cannot ask with an empty owner.
  boost::shared_ptr<answer_record> ask(const boost::shared_ptr<disk_config_manager>& manager,
                                       const std::string& prefix = "p", const std::string& who = std::string()) {
    auto answer = boost::make_shared<answer_record>();
    manager->request_config("windows", who.empty() ? owner : who, prefix,
                            [answer](disk_config_manager::result_code code, const boost::shared_ptr<sarvel_config>& c) {
                              ++answer->calls;
                              answer->code = code;
                              answer->config = c;
                            });
    return answer;
  }
  // Holds the manager until the answer has come, then counts the calls again after settle() so
  // that a second call by then fails the test. It returns a value, which rules out ASSERT here: on
  // a timeout the caller gets a record with zero calls and no config.
  boost::shared_ptr<answer_record> ask_and_wait(const std::string& prefix = "p") {
    const auto manager = disk_config_manager::create(make_adapter(), token);
    const auto answer = ask(manager, prefix);
    EXPECT_TRUE(wait_until([&] { return answer->calls > 0; }));
    settle();
    EXPECT_EQ(1, answer->calls) << "one call per request";
    return answer;
  }
  // The paths asked for, without the origin, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : datasync_requests()) out.push_back(r.target);
    return out;
  }
};

// Makes string fields only; the tests append values of other types to the returned record by hand.
datasync_record text_record(const std::string& id, const values& fields, const std::string& collection = "config") {
  datasync_record record{collection, id, {}};
  for (const auto& field : fields) record.fields.emplace_back(field.first, datasync_value::string(field.second));
  return record;
}

TEST_F(disk_config_manager_test, results_of_the_two_databases) {
  // For a request about "windows" only the first two records count. The "mac" record would turn A
  // into "mac" and add M if it were merged by mistake.
  const std::vector<datasync_record> usual = {text_record("common", {{"StableBuild", "1"}, {"A", "pub"}, {"B", "pub"}}),
                                              text_record("windows", {{"C", "win"}}),
                                              text_record("mac", {{"A", "mac"}, {"M", "x"}})};
  // The same boolean goes into a record that the request uses and, below, into one that it does
  // not: the first must fail the request, the second must not matter.
  datasync_record boolean_in_windows = text_record("windows", {{"C", "win"}});
  boolean_in_windows.fields.emplace_back("D", datasync_value::boolean(true));
  datasync_record boolean_in_mac = text_record("mac", {});
  boolean_in_mac.fields.emplace_back("D", datasync_value::boolean(true));
  // 2147483648 is one above the largest signed 32-bit integer. It sits in a record that is neither
  // "common" nor the platform's, yet the whole snapshot must fail to parse, unlike the boolean
  // above.
  datasync_record large_integer = text_record("other", {});
  large_integer.fields.emplace_back("N", datasync_value::raw("integer", "2147483648"));
  // An integer that is in range but is not a string, in a record of the user's database that does
  // take part in the merge.
  datasync_record integer_in_user_common = text_record("common", {{"B", "user"}});
  integer_in_user_common.fields.emplace_back("N", datasync_value::integer(3));

  // The steps in the order in which their requests are sent; none means that no fault is scripted.
  enum stage { none, public_info, public_snapshot, user_info, user_snapshot };
  struct row {
    const char* name;
    // No value means that the database is not created at all; an empty vector creates one without
    // records. The two give different results: database_not_found against ok with an empty map.
    std::optional<std::vector<datasync_record>> public_records;
    std::optional<std::vector<datasync_record>> user_records;
    stage faulted;
    // Kind, status and body are read only when a stage is faulted; the other rows fill them with
    // placeholders.
    fault::kind_type kind;
    unsigned status;
    std::string body;
    disk_config_manager::result_code code;
    // No value means that no config may be handed over, while an empty map means a config without
    // entries.
    std::optional<values> expected;
    // How many of the four possible requests are sent, counted from the first, so at most 4.
    std::size_t requests;
  };
  // The usual records merged for "windows" without any user value.
  const values public_values{{"StableBuild", "1"}, {"A", "pub"}, {"B", "pub"}, {"C", "win"}};
  // A public database that cannot be read ends the request with an error. A user database that is
  // absent or cannot be read leaves the public values and ok, but a value of the wrong type in it
  // still fails the whole request. A failed step ends the sequence: with the user information at
  // 500, both public requests and that one are sent, which makes 3.
  const row rows[] = {
      {"both read, the user's win", usual, std::vector<datasync_record>{text_record("common", {{"B", "user"}, {"U", "u"}}), text_record("windows", {{"C", "uwin"}})},
       none, fault::status, 0, "", disk_config_manager::ok,
       values{{"StableBuild", "1"}, {"A", "pub"}, {"B", "user"}, {"C", "uwin"}, {"U", "u"}}, 4},
      {"no user database", usual, std::nullopt, none, fault::status, 0, "", disk_config_manager::ok, public_values, 3},
      {"no public database", std::nullopt, usual, none, fault::status, 0, "", disk_config_manager::database_not_found,
       std::nullopt, 1},
      {"public information 500", usual, usual, public_info, fault::status, 500, "", disk_config_manager::info_http_error,
       std::nullopt, 1},
      {"public information dropped", usual, usual, public_info, fault::close_after, 0, "",
       disk_config_manager::info_failed, std::nullopt, 1},
      {"public information not JSON", usual, usual, public_info, fault::replace_body, 0, "<html>",
       disk_config_manager::info_failed, std::nullopt, 1},
      {"public snapshot 500", usual, usual, public_snapshot, fault::status, 500, "",
       disk_config_manager::snapshot_http_error, std::nullopt, 2},
      {"public snapshot not JSON", usual, usual, public_snapshot, fault::replace_body, 0, "{\"records\":",
       disk_config_manager::snapshot_failed, std::nullopt, 2},
      {"public snapshot dropped", usual, usual, public_snapshot, fault::close_after, 0, "",
       disk_config_manager::snapshot_failed, std::nullopt, 2},
      {"an integer out of range anywhere", std::vector<datasync_record>{usual[0], large_integer}, usual, none,
       fault::status, 0, "", disk_config_manager::snapshot_failed, std::nullopt, 2},
      {"a boolean in the platform's record", std::vector<datasync_record>{usual[0], boolean_in_windows}, usual, none,
       fault::status, 0, "", disk_config_manager::snapshot_invalid, std::nullopt, 2},
      {"a boolean in another platform's record", std::vector<datasync_record>{usual[0], usual[1], boolean_in_mac},
       std::nullopt, none, fault::status, 0, "", disk_config_manager::ok, public_values, 3},
      {"user information 500", usual, usual, user_info, fault::status, 500, "", disk_config_manager::ok, public_values, 3},
      {"user information dropped", usual, usual, user_info, fault::close_after, 0, "", disk_config_manager::ok,
       public_values, 3},
      {"user snapshot 500", usual, usual, user_snapshot, fault::status, 500, "", disk_config_manager::ok, public_values, 4},
      {"user snapshot not JSON", usual, usual, user_snapshot, fault::replace_body, 0, "]", disk_config_manager::ok,
       public_values, 4},
      {"a number in the user's common", usual, std::vector<datasync_record>{integer_in_user_common}, none, fault::status,
       0, "", disk_config_manager::snapshot_invalid, std::nullopt, 4},
      {"an empty public database", std::vector<datasync_record>{}, std::nullopt, none, fault::status, 0, "",
       disk_config_manager::ok, values{}, 3},
      {"the later record wins", std::vector<datasync_record>{text_record("windows", {{"K", "win"}}), text_record("common", {{"K", "common"}})},
       std::nullopt, none, fault::status, 0, "", disk_config_manager::ok, values{{"K", "common"}}, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The databases of the row before would otherwise remain, and seed() requires that creating
    // one succeeds.
    model().delete_database(public_id);
    model().delete_database(sarvel::test::datasync_model::user_config(uid));
    if (r.public_records) seed(public_id, *r.public_records);
    if (r.user_records) seed(sarvel::test::datasync_model::user_config(uid), *r.user_records);
    if (r.faulted != none) {
      fault f;
      f.kind = r.kind;
      f.status_code = r.status;
      if (r.kind == fault::replace_body) f.body = r.body;
      // The two flags pick the path: user_snapshot gives user_path plus "/snapshot", public_info
      // gives public_path alone.
      const bool user = r.faulted == user_info || r.faulted == user_snapshot;
      const bool shot = r.faulted == public_snapshot || r.faulted == user_snapshot;
      emulator.script_fault((user ? user_path : public_path) + (shot ? "/snapshot" : ""), f);
    }
    // Only the requests of this row may be left for the path check below.
    emulator.clear_requests();
    const auto answer = ask_and_wait();
    EXPECT_EQ(r.code, answer->code);
    // Needed because some faults do not show in the result: with "user snapshot 500" both
    // databases hold the same records, so the values and the four requests would be the same had
    // the fault never fired.
    EXPECT_TRUE(emulator.unfired_faults().empty());
    emulator.clear_faults();
    const std::vector<std::string> all = {public_path, public_path + "/snapshot", user_path, user_path + "/snapshot"};
    // Compares the leading part of the full sequence, so a missing, extra or reordered request
    // fails: 3 stands for both public paths and then the user information.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + r.requests), paths());
    for (const auto& request : datasync_requests()) {
      EXPECT_EQ("GET", request.method);
      EXPECT_EQ(std::string("OAuth ") + token, request.header("Authorization"));
      EXPECT_EQ("application/json", request.header("Content-Type"));
    }
    // A failed request must not hand over a partial config, and the checks below would dereference
    // a null pointer.
    if (!r.expected) {
      EXPECT_FALSE(answer->config);
      continue;
    }
    // An ASSERT because the next lines use the pointer; a failure here ends the test, including
    // the rows still to come.
    ASSERT_TRUE(answer->config);
    EXPECT_EQ(*r.expected, answer->config->values);
    // Always the public database's.
    EXPECT_EQ(public_id, answer->config->database_id);
    EXPECT_EQ(model().revision(public_id), answer->config->revision);
    EXPECT_EQ("p", answer->config->prefix);
  }
}

TEST_F(disk_config_manager_test, the_public_database_id) {
  // An empty prefix keeps the %40 separator, while an empty owner drops it together with the
  // owner. None of these databases exists, so each row needs just one request to show its path.
  const struct {
    std::string owner;
    std::string prefix;
    std::string target;
  } rows[] = {
      {"own", "qa", "/v1/data/app/databases/.pub.own%40qa_sarvel_config_db_v1"},
      {"own", "", "/v1/data/app/databases/.pub.own%40_sarvel_config_db_v1"},
      {"", "qa", "/v1/data/app/databases/.pub.qa_sarvel_config_db_v1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.target);
    emulator.clear_requests();
    const auto manager = disk_config_manager::create(make_adapter(), token);
    auto answer = boost::make_shared<answer_record>();
    // Called directly because ask() would replace the empty owner of the last row.
    manager->request_config("windows", r.owner, r.prefix,
                            [answer](disk_config_manager::result_code code, const boost::shared_ptr<sarvel_config>&) {
                              ++answer->calls;
                              answer->code = code;
                            });
    ASSERT_TRUE(wait_until([&] { return answer->calls == 1; }));
    EXPECT_EQ(disk_config_manager::database_not_found, answer->code);
    // Also shows that a database that is not found is not followed by a snapshot or a user
    // request.
    EXPECT_EQ(std::vector<std::string>{r.target}, paths());
  }
}

// The order matters: the fault is scripted before the request, the manager is released while the
// answer is held back, and the counts are read only after the answer was dealt with.
TEST_F(disk_config_manager_test, an_answer_after_the_manager_is_released_calls_nothing) {
  seed(public_id, {text_record("common", {{"StableBuild", "1"}})});
  fault stalled;
  stalled.kind = fault::stall;
  // Leaves time to see the request arrive and to release the manager before the answer comes.
  stalled.duration = std::chrono::milliseconds(1500);
  emulator.script_fault(public_path, stalled);
  auto manager = disk_config_manager::create(make_adapter(), token);
  const auto answer = ask(manager);
  // Without this wait the manager could be released before anything was sent, and the test would
  // not cover an answer under way.
  ASSERT_TRUE(wait_until([&] { return datasync_requests().size() == 1; }));
  manager.reset();
  // Must come before the checks: zero calls would otherwise prove only that the answer had not
  // arrived yet.
  answer_handled_by_the_engine();
  EXPECT_EQ(0, answer->calls);
  EXPECT_EQ(1u, datasync_requests().size()) << "no snapshot was asked for";
}

// The second request is made before the first is waited for. Prefixes and values differ, so state
// kept per manager instead of per request would show as a swapped or repeated result.
TEST_F(disk_config_manager_test, requests_on_one_manager_keep_their_own_state) {
  seed(public_id, {text_record("common", {{"StableBuild", "1"}})});
  seed(sarvel::test::datasync_model::public_config_id(owner, "q"), {text_record("common", {{"StableBuild", "2"}})});
  const auto manager = disk_config_manager::create(make_adapter(), token);
  const auto first = ask(manager, "p");
  const auto second = ask(manager, "q");
  ASSERT_TRUE(wait_until([&] { return first->calls == 1 && second->calls == 1; }));
  ASSERT_TRUE(first->config && second->config);
  // Indexing a map inserts an empty string for a missing key, so a lost value fails the comparison
  // rather than throwing.
  EXPECT_EQ("1", first->config->values["StableBuild"]);
  EXPECT_EQ("p", first->config->prefix);
  EXPECT_EQ("2", second->config->values["StableBuild"]);
  EXPECT_EQ("q", second->config->prefix);
}

}  // namespace
}  // namespace sarvel::datasync
