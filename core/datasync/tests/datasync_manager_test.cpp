// The DataSync REST client and its modifier against the emulator: each
// operation in both contexts, the answers it accepts and refuses, the ids it
// will not send, and its log.
#include "core/datasync/datasync_db_modifier.hpp"
#include "core/datasync/datasync_manager.hpp"
#include "core/datasync/tests/datasync_emulated_fixture.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace sarvel::datasync {
namespace {

using sarvel::test::datasync_db_ref;
using sarvel::test::datasync_value;
using sarvel::test::fault;

// Runs the client's calls against an emulated service and looks at them from several sides: what
// the callback was given, what request arrived and what the emulator's model holds afterwards.
// Operations end in a callback, so a helper starts one with a shared result, waits until the
// callback has filled it and hands it back. Commits differ, because the result and the base
// revision are bound when the modifier is created, and commit sends what was collected since. The
// sink gathers the log texts under a lock for the test that counts them.
class recording_sink : public datasync_log_sink {
public:
  void write(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(text);
  }
  // Swapping hands over the texts and leaves the list empty, so the next call returns only what
  // was logged in between.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(texts);
    return out;
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

// Holds what one callback delivered. The code starts as success, so it proves nothing by itself:
// only calls shows that the callback ran. The payload starts as null for a pointer and 0 for a
// revision.
template <class Payload>
struct result {
  int calls = 0;
  datasync_op_result code = success;
  long status = -1;
  Payload payload{};
};

class datasync_manager_test : public datasync_emulated_fixture {
protected:
  // The base fixture is constructed before this initializer runs, so its adapter and token can be
  // used here.
  datasync_manager_test() : manager(make_datasync_manager(make_adapter(), token)) {}

  // Builds a callback that stores its arguments in r. The lambda holds its own shared pointer, so
  // the result stays alive for as long as the client keeps the callback, even if the test has left
  // its scope.
  template <class Payload>
  boost::function<void(datasync_op_result, long, const Payload&)> into(const boost::shared_ptr<result<Payload>>& r) {
    return [r](datasync_op_result code, long status, const Payload& payload) {
      ++r->calls;
      r->code = code;
      r->status = status;
      r->payload = payload;
    };
  }
  // Returns nothing because ASSERT_TRUE needs a void function. On a timeout it ends only this
  // function, and the caller goes on with an unfilled result. The count must be exactly 1, so a
  // callback seen to run twice is a failure too.
  template <class Payload>
  void wait(const boost::shared_ptr<result<Payload>>& r) {
    ASSERT_TRUE(wait_until([&] { return r->calls > 0; }));
    EXPECT_EQ(1, r->calls);
  }

  // Creating and describing a database deliver the same payload type, so one helper serves both
  // and the flag picks the call.
  boost::shared_ptr<result<boost::shared_ptr<database_info>>> info(const std::string& id, database_context context,
                                                                    bool create = false) {
    auto r = boost::make_shared<result<boost::shared_ptr<database_info>>>();
    if (create)
      manager->create_database(id, context, into(r));
    else
      manager->get_database_info(id, context, into(r));
    wait(r);
    return r;
  }
  boost::shared_ptr<result<boost::shared_ptr<database_snapshot>>> snapshot(const std::string& id,
                                                                            database_context context) {
    auto r = boost::make_shared<result<boost::shared_ptr<database_snapshot>>>();
    manager->get_database_snapshot(id, context, into(r));
    wait(r);
    return r;
  }
  // r must be the result that the modifier was created with, because the callback was bound there.
  // To commit the same modifier again, set calls back to 0 first; otherwise the wait ends at once
  // on the old answer.
  boost::shared_ptr<result<std::int32_t>> commit(const boost::shared_ptr<datasync_db_modifier>& modifier,
                                                 const boost::shared_ptr<result<std::int32_t>>& r) {
    modifier->commit();
    wait(r);
    return r;
  }
  boost::shared_ptr<result<std::int32_t>> removal(const std::string& id, database_context context) {
    auto r = boost::make_shared<result<std::int32_t>>();
    // A deletion reports only a code and a status, so into() does not fit and the payload stays 0.
    manager->delete_database(id, context, [r](datasync_op_result code, long status) {
      ++r->calls;
      r->code = code;
      r->status = status;
    });
    wait(r);
    return r;
  }
  // Gives the body of the latest DataSync request, or empty text when there was none.
  std::string last_body() const {
    const auto seen = datasync_requests();
    return seen.empty() ? std::string() : seen.back().body;
  }

  boost::shared_ptr<datasync_manager> manager;
};

// Returns a reference into the record, so the snapshot that owns the record must outlive its use.
const field_value& value_of(const database_record& record, const std::string& id) {
  for (const auto& field : *record.fields)
    if (field.field_id == id) return field.value;
  // A reference has to refer to something even when the field is missing. ADD_FAILURE marks the
  // test as failed but does not leave the function, so this static value is returned after it.
  static const field_value none;
  ADD_FAILURE() << "no field " << id;
  return none;
}

TEST_F(datasync_manager_test, operations_in_both_contexts) {
  // The user database is found in the model by the uid, but its path carries no uid: the two paths
  // differ only in app and user.
  const struct {
    database_context context;
    datasync_db_ref ref;
    const char* path;
  } contexts[] = {
      {app, datasync_db_ref("app", "", "db1"), "/v1/data/app/databases/db1"},
      {user, datasync_db_ref("user", uid, "db1"), "/v1/data/user/databases/db1"},
  };
  const auto sink = boost::make_shared<recording_sink>();
  // The sink is set once for both rounds; taking the texts at the end of a round empties it for
  // the next.
  manager->set_log_sink(sink);
  for (const auto& c : contexts) {
    SCOPED_TRACE(c.path);
    emulator.clear_requests();
    auto created = info("db1", c.context, true);
    EXPECT_EQ(success, created->code);
    EXPECT_EQ(201, created->status);
    ASSERT_TRUE(created->payload);
    EXPECT_EQ("db1", created->payload->database_id);
    EXPECT_EQ(1, created->payload->revision);
    EXPECT_TRUE(model().exists(c.ref));
    // Creating an existing database is a success as well. Only the status tells the cases apart:
    // 201 for a new one, 200 for one that was there.
    created = info("db1", c.context, true);
    EXPECT_EQ(success, created->code);
    EXPECT_EQ(200, created->status);
    const auto described = info("db1", c.context);
    EXPECT_EQ(success, described->code);
    ASSERT_TRUE(described->payload);
    EXPECT_EQ(0, described->payload->records_count);

    // One commit: every change type and every kind of value.
    auto committed = boost::make_shared<result<std::int32_t>>();
    // A new database has revision 1, which makes 1 the right base for the first commit.
    auto modifier = manager->create_modifier("db1", c.context, 1, into(committed));
    // A record change has to come before its fields, since set_field attaches to a change already
    // collected for that record and collection.
    modifier->insert_record("r1", "col");
    modifier->set_field("s", std::string("a b/\"c\""), "r1", "col");
    modifier->set_field("d", 1234567.891, "r1", "col");
    modifier->set_field("i", std::int32_t(-7), "r1", "col");
    modifier->set_field("b", true, "r1", "col");
    modifier->set_record("r2", "col");
    modifier->set_field("x", std::string("y"), "r2", "col");
    commit(modifier, committed);
    EXPECT_EQ(success, committed->code);
    EXPECT_EQ(201, committed->status);
    // The payload of a commit is the new revision: base 1 becomes 2.
    EXPECT_EQ(2, committed->payload);
    EXPECT_EQ(
        R"({"delta_id":"Modification by datasync_manager","changes":[{"change_type":"insert","collection_id":"col","record_id":"r1","changes":[)"
        R"({"change_type":"set","field_id":"s","value":{"type":"string","string":"a b\/\"c\""}},)"
        R"({"change_type":"set","field_id":"d","value":{"type":"double","double":"1234567.891"}},)"
        R"({"change_type":"set","field_id":"i","value":{"type":"integer","integer":"-7"}},)"
        R"({"change_type":"set","field_id":"b","value":{"type":"boolean","boolean":"true"}}]},)"
        R"({"change_type":"set","collection_id":"col","record_id":"r2","changes":[)"
        R"({"change_type":"set","field_id":"x","value":{"type":"string","string":"y"}}]}]})",
        last_body());
    // The base revision travels in the If-Match header as a bare number, without the quotes usual
    // for entity tags.
    EXPECT_EQ("1", datasync_requests().back().header("If-Match"));
    const auto stored = model().records(c.ref);
    ASSERT_EQ(2u, stored.size());
    ASSERT_EQ(4u, stored[0].fields.size());
    EXPECT_EQ(datasync_value::string("a b/\"c\"").to_json(), stored[0].fields[0].second.to_json());
    // The delta sent this number as quoted text, but the model stores it as a JSON number with its
    // digits intact.
    EXPECT_EQ(R"({"type":"double","double":1234567.891})", stored[0].fields[1].second.to_json());
    EXPECT_EQ(datasync_value::integer(-7).to_json(), stored[0].fields[2].second.to_json());
    EXPECT_EQ(datasync_value::boolean(true).to_json(), stored[0].fields[3].second.to_json());

    auto read = snapshot("db1", c.context);
    ASSERT_EQ(success, read->code);
    ASSERT_TRUE(read->payload);
    EXPECT_EQ(2, read->payload->revision);
    ASSERT_EQ(2u, read->payload->records->size());
    const database_record& r1 = read->payload->records->front();
    // The record carries the database revision of the delta that wrote it, here 2.
    EXPECT_EQ(2, r1.revision);
    EXPECT_TRUE(field_value::value_type(std::string("a b/\"c\"")) == value_of(r1, "s").value);
    EXPECT_TRUE(field_value::value_type(1234567.891) == value_of(r1, "d").value) << "the double reads back equal";
    EXPECT_TRUE(field_value::value_type(std::int32_t(-7)) == value_of(r1, "i").value);
    EXPECT_TRUE(field_value::value_type(true) == value_of(r1, "b").value);

    // A change on the new revision; the old modifier is stale.
    auto next = boost::make_shared<result<std::int32_t>>();
    auto second = manager->create_modifier("db1", c.context, 2, into(next));
    second->update_record("r1", "col");
    second->set_field("i", std::int32_t(8), "r1", "col");
    second->delete_field("s", "r1", "col");
    // Together these changes leave one record with three fields: r1 had s, d, i and b and loses s,
    // while i is overwritten, and r2 goes away.
    second->delete_record("r2", "col");
    commit(second, next);
    EXPECT_EQ(success, next->code);
    EXPECT_EQ(3, next->payload);
    read = snapshot("db1", c.context);
    ASSERT_TRUE(read->payload);
    ASSERT_EQ(1u, read->payload->records->size());
    EXPECT_EQ(3u, read->payload->records->front().fields->size());
    EXPECT_TRUE(field_value::value_type(std::int32_t(8)) == value_of(read->payload->records->front(), "i").value);

    auto stale = boost::make_shared<result<std::int32_t>>();
    // The delta is empty, so its base alone can be the reason for the refusal: it names revision 2
    // while the database is at 3.
    commit(manager->create_modifier("db1", c.context, 2, into(stale)), stale);
    EXPECT_EQ(http_error, stale->code);
    EXPECT_EQ(409, stale->status);
    EXPECT_EQ(3, stale->payload) << "the current revision";
    // Without its history the model answers the same old base with 410 instead of 409. The current
    // revision is still reported.
    model().drop_history(c.ref);
    auto gone = boost::make_shared<result<std::int32_t>>();
    commit(manager->create_modifier("db1", c.context, 2, into(gone)), gone);
    EXPECT_EQ(http_error, gone->code);
    EXPECT_EQ(410, gone->status);
    EXPECT_EQ(3, gone->payload);
    EXPECT_EQ(3, model().revision(c.ref)) << "refused deltas change nothing";

    auto removed = removal("db1", c.context);
    EXPECT_EQ(success, removed->code);
    EXPECT_EQ(204, removed->status);
    // Deleting twice is not a success: the second call gets 404, unlike a second creation.
    removed = removal("db1", c.context);
    EXPECT_EQ(http_error, removed->code);
    EXPECT_EQ(404, removed->status);
    const auto missing = info("db1", c.context);
    EXPECT_EQ(http_error, missing->code);
    EXPECT_EQ(404, missing->status);
    // A refused call hands over a null payload, so a caller must look at the code before using it.
    EXPECT_FALSE(missing->payload);

    // Three texts per operation, none with the token.
    const auto texts = sink->take();
    // The twelve operations of a round are two creations, two descriptions, four commits, two
    // snapshots and two deletions, which makes 36 texts.
    EXPECT_EQ(3u * 12, texts.size());
    for (const std::string& text : texts) {
      // A find result of 0 means that the text starts with the prefix.
      EXPECT_EQ(0u, text.find("[Datasync Manager] ")) << text;
      EXPECT_EQ('\n', text.back());
      EXPECT_EQ(std::string::npos, text.find(token)) << text;
    }
    // The texts of an operation come in the order start, request, response, so the first three
    // belong to the first creation.
    EXPECT_EQ("[Datasync Manager] Creating database --- id: db1\n", texts[0]);
    EXPECT_EQ(0u, texts[1].find("[Datasync Manager] Creating database --- sending HTTP request: \n" +
                                std::string(115, '=') + "\nPUT " + emulator.https_origin() + c.path + "\n"));
    // The header line itself stays in the log; only its value is replaced.
    EXPECT_NE(std::string::npos, texts[1].find("\nAuthorization: <hidden>\n"));
    EXPECT_EQ(0u, texts[2].find("[Datasync Manager] Creating database --- received HTTP response: \n" +
                                std::string(115, '=') + "\nHTTP 201\n"));
  }
}

TEST_F(datasync_manager_test, answers_and_what_they_give) {
  model().create_database("f", "t");
  enum op_kind { get_info, create, delta, removal_op };
  struct row {
    const char* name;
    op_kind op;
    unsigned status;  // 0: a dropped connection
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    datasync_op_result code;
    // This is 0 wherever the code is failure, even if the service did answer: a truncated body
    // with status 200 gives failure and 0, not 200.
    long given_status;
    // Has a meaning only for deltas, where -1 stands for no usable revision. The other operations
    // leave it at 0.
    std::int32_t revision;
  };
  const std::string info_body = R"({"records_count":0,"created":"c","modified":"m","database_id":"f","revision":4,"size":0})";
  // Which statuses count as success depends on the operation: 201 is right for a creation and an
  // error for a description. A delta takes its revision from the ETag for 201, 409 and 410, but
  // not for 412, where 15 is ignored and -1 given. A 201 without a readable ETag turns into
  // failure, because the new revision would be unknown.
  const row rows[] = {
      {"information", get_info, 200, {}, info_body, success, 200, 0},
      {"information not found", get_info, 404, {}, "{}", http_error, 404, 0},
      {"information 201", get_info, 201, {}, info_body, http_error, 201, 0},
      {"information truncated", get_info, 200, {}, info_body.substr(0, 30), failure, 0, 0},
      {"information dropped", get_info, 0, {}, "", failure, 0, 0},
      {"created", create, 201, {}, info_body, success, 201, 0},
      {"created, body not JSON", create, 201, {}, "created", failure, 0, 0},
      {"delta applied", delta, 201, {{"ETag", "12"}}, "", success, 201, 12},
      {"delta applied, lower-case name", delta, 201, {{"etag", "12"}}, "", success, 201, 12},
      {"delta applied, signed", delta, 201, {{"ETag", "+12"}}, "", success, 201, 12},
      {"delta conflict", delta, 409, {{"ETag", "15"}}, "", http_error, 409, 15},
      {"delta gone", delta, 410, {{"ETag", "15"}}, "", http_error, 410, 15},
      {"delta without ETag", delta, 201, {}, "", failure, 0, -1},
      {"delta quoted ETag", delta, 201, {{"ETag", "\"12\""}}, "", failure, 0, -1},
      {"delta ETag with a blank", delta, 201, {{"ETag", "1 2"}}, "", failure, 0, -1},
      {"delta ETag out of range", delta, 201, {{"ETag", "2147483648"}}, "", failure, 0, -1},
      {"delta precondition failed", delta, 412, {{"ETag", "15"}}, "", http_error, 412, -1},
      {"delta dropped", delta, 0, {}, "", failure, 0, -1},
      {"deleted 200", removal_op, 200, {}, "", success, 200, 0},
      {"delete refused", removal_op, 500, {}, "", http_error, 500, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fault f;
    if (r.status == 0) {
      f.kind = fault::close_after;
      // Closing after 0 bytes means that the client sees no part of an answer, not even a status.
      f.bytes = 0;
    } else {
      f.kind = fault::status;
      f.status_code = r.status;
      f.headers = r.headers;
      f.body = r.body;
    }
    // Deltas are posted to a path below the database, so the fault has to be set there to meet the
    // request.
    emulator.script_fault(r.op == delta ? "/v1/data/app/databases/f/deltas" : "/v1/data/app/databases/f", f);
    long status = -1;
    datasync_op_result code = success;
    std::int32_t revision = 0;
    if (r.op == get_info || r.op == create) {
      const auto answer = info("f", app, r.op == create);
      code = answer->code;
      status = answer->status;
      // A payload is present exactly when the code is success.
      EXPECT_EQ(code == success, answer->payload != nullptr);
      if (answer->payload) {
        // The 4 comes from info_body; the revision column of the row is not used for descriptions.
        EXPECT_EQ(4, answer->payload->revision);
      }
    } else if (r.op == delta) {
      auto answer = boost::make_shared<result<std::int32_t>>();
      commit(manager->create_modifier("f", app, 1, into(answer)), answer);
      code = answer->code;
      status = answer->status;
      revision = answer->payload;
    } else {
      const auto answer = removal("f", app);
      code = answer->code;
      status = answer->status;
    }
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.given_status, status);
    EXPECT_EQ(r.revision, revision);
    // A fault left over would mean that the request never reached the scripted path, and the row
    // would have tested the emulator's normal answer.
    EXPECT_TRUE(emulator.unfired_faults().empty());
    emulator.clear_faults();
  }
}

TEST_F(datasync_manager_test, ids_that_could_change_the_path_are_not_sent) {
  // These ids are empty, contain a slash or backslash, or are dot segments that would lead to
  // another path.
  for (const char* id : {"", "a/b", "a\\b", ".", "..", "/", "a/../b"}) {
    SCOPED_TRACE(id);
    emulator.clear_requests();
    EXPECT_EQ(failure, info(id, app)->code);
    const auto shot = snapshot(id, app);
    EXPECT_EQ(failure, shot->code);
    // Refusing an id looks to the caller like a lost connection: failure with status 0, and -1 as
    // the revision of a commit.
    EXPECT_EQ(0, shot->status);
    auto delta_result = boost::make_shared<result<std::int32_t>>();
    commit(manager->create_modifier(id, app, 1, into(delta_result)), delta_result);
    EXPECT_EQ(failure, delta_result->code);
    EXPECT_EQ(-1, delta_result->payload);
    EXPECT_EQ(failure, removal(id, app)->code);
    // Looks at the requests of the whole emulator, so a request that went astray to another path
    // would be noticed too.
    EXPECT_TRUE(emulator.requests_seen().empty());
  }
  // Other outside bytes are escaped on the way and stay part of the id.
  const std::string odd = "a?b#c%d e\xd0\x96.x@y";
  const auto created = info(odd, app, true);
  EXPECT_EQ(success, created->code);
  EXPECT_EQ(201, created->status);
  // The model knows the database by the unescaped id, so the escaping was undone completely on
  // arrival.
  EXPECT_TRUE(model().exists(odd));
}

TEST_F(datasync_manager_test, without_a_token_no_authorization_is_sent) {
  // Replaces the fixture's manager, so the helpers use the one without a token from here on.
  manager = make_datasync_manager(make_adapter(), std::string());
  const auto answer = info("x", app);
  EXPECT_EQ(http_error, answer->code);
  EXPECT_EQ(401, answer->status);
  ASSERT_EQ(1u, datasync_requests().size());
  // The header must be absent, not present with an empty token.
  EXPECT_FALSE(datasync_requests()[0].has_header("Authorization"));
  EXPECT_EQ("application/json", datasync_requests()[0].header("Content-Type"));
  // set_token applies to the requests built afterwards.
  manager->set_token(token);
  // 404 in place of 401 shows that the token was accepted: the service now gets as far as looking
  // for the database.
  EXPECT_EQ(404, info("x", app)->status);
}

TEST_F(datasync_manager_test, the_modifier_collects_one_delta) {
  model().create_database("m", "t");
  auto answer = boost::make_shared<result<std::int32_t>>();
  auto modifier = manager->create_modifier("m", app, 1, into(answer));
  // Nothing to attach to: the delta stays empty.
  modifier->set_field("f", std::string("v"), "r", "col");
  modifier->delete_field("f", "r", "col");
  commit(modifier, answer);
  EXPECT_EQ(R"({"delta_id":"Modification by datasync_manager","changes": []})", last_body());
  // An empty delta is sent and applied like any other and raises the revision from 1 to 2.
  EXPECT_EQ(success, answer->code);
  EXPECT_EQ(2, answer->payload);

  // The latest change of a record takes the fields; other collections are other records.
  answer = boost::make_shared<result<std::int32_t>>();
  modifier = manager->create_modifier("m", app, 2, into(answer));
  modifier->update_record("r", "col");
  // Adds a second change for the same record and does not replace the update, so the expected
  // delta holds both, with the update left empty and f in the insert.
  modifier->insert_record("r", "col");
  modifier->insert_record("r", "other");
  modifier->set_field("f", std::string("v"), "r", "col");
  modifier->set_field("n", 0.1, "r", "other");
  const std::string expected =
      R"({"delta_id":"Modification by datasync_manager","changes":[)"
      R"({"change_type":"update","collection_id":"col","record_id":"r","changes": []},)"
      R"({"change_type":"insert","collection_id":"col","record_id":"r","changes":[{"change_type":"set","field_id":"f","value":{"type":"string","string":"v"}}]},)"
      R"({"change_type":"insert","collection_id":"other","record_id":"r","changes":[{"change_type":"set","field_id":"n","value":{"type":"double","double":"0.1"}}]}]})";
  commit(modifier, answer);
  EXPECT_EQ(expected, last_body());
  EXPECT_EQ(http_error, answer->code) << "an update of a record that does not exist is refused";
  EXPECT_EQ(400, answer->status);
  // The two inserts were valid, but the refused update stops the delta as a whole and the revision
  // stays at 2.
  EXPECT_EQ(2, model().revision("m"));

  // A second commit sends the same again with the same base; a reset empties it.
  answer->calls = 0;
  commit(modifier, answer);
  EXPECT_EQ(expected, last_body());
  EXPECT_EQ("2", datasync_requests().back().header("If-Match"));
  // Only the changes are dropped. The base revision 2 and the callback remain, and as the refused
  // commits did not move the database, the next commit fits and gives 3.
  modifier->reset();
  answer->calls = 0;
  commit(modifier, answer);
  EXPECT_EQ(R"({"delta_id":"Modification by datasync_manager","changes": []})", last_body());
  EXPECT_EQ(3, answer->payload);
}

TEST_F(datasync_manager_test, the_service_refuses_deltas_it_cannot_read) {
  model().create_database("v", "t");
  struct row {
    const char* name;
    // Empty text means that the header is left out, not sent empty.
    std::string if_match;
    std::string body;
  };
  // Ends right after the value key. A row supplies the value object and then the closing brackets
  // of the field change, the record change and the body.
  const std::string head = R"({"delta_id":"d","changes":[{"change_type":"insert","collection_id":"c","record_id":"r","changes":[{"change_type":"set","field_id":"f","value":)";
  // The service is stricter than the client's readers: a delta must quote its numbers, so a bare 5
  // is refused here while a snapshot may contain it.
  const row rows[] = {
      {"no If-Match", "", R"({"delta_id":"d","changes":[]})"},
      {"a quoted If-Match", "\"1\"", R"({"delta_id":"d","changes":[]})"},
      {"not JSON", "1", "{"},
      {"a number not as a string", "1", head + R"({"type":"integer","integer":5}}]}]})"},
      {"an integer with a fraction", "1", head + R"({"type":"integer","integer":"5.5"}}]}]})"},
      {"a double that is no number", "1", head + R"({"type":"double","double":"inf"}}]}]})"},
      {"a boolean word", "1", head + R"({"type":"boolean","boolean":"yes"}}]}]})"},
      {"an unknown change", "1", R"({"delta_id":"d","changes":[{"change_type":"move","collection_id":"c","record_id":"r","changes":[]}]})"},
  };
  // Sent as the engine sends any request, so that only the body differs from the client's.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto request = boost::make_shared<generic_request_info>();
    request->method = "POST";
    request->base_url = emulator.https_origin();
    request->path = "/v1/data/app/databases/v/deltas";
    request->headers = {{"Authorization", std::string("OAuth ") + token}, {"Content-Type", "application/json"}};
    if (!r.if_match.empty()) request->headers["If-Match"] = r.if_match;
    request->body = r.body;
    // -1 means that no answer has come yet. The callback stores 0 when there is no response, so a
    // broken connection ends the wait and then fails the comparison with 400.
    auto status = boost::make_shared<std::int32_t>(-1);
    // The local variable keeps the adapter alive until the wait below is over.
    const auto adapter = make_adapter();
    adapter->send_request(request, 1, [status](const boost::system::error_code&,
                                                      const boost::shared_ptr<generic_response_info>& answer) {
      *status = answer ? answer->status : 0;
    });
    ASSERT_TRUE(wait_until([&] { return *status != -1; }));
    EXPECT_EQ(400, *status);
    // The revision is still the one the database was created with, so a refused body left nothing
    // behind.
    EXPECT_EQ(1, model().revision("v"));
  }
}

}  // namespace
}  // namespace sarvel::datasync
