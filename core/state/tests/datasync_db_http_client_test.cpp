#include "core/state/datasync_db_http_client.hpp"

#include "core/state/datasync_db.hpp"
#include "core/state/tests/datasync_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using test::datasync_model;
using test::datasync_value;
using ::testing::ElementsAre;

const std::string client_db_id = ".pub.sarvel@common";
const std::string client_deltas_path = "/v1/data/app/databases/.pub.sarvel%40common/deltas/";
const std::string client_snapshot_path = "/v1/data/app/databases/.pub.sarvel%40common/snapshot/";

struct client_bench : test::datasync_bench {
  explicit client_bench(bool retry = false) {
    database = boost::make_shared<datasync_db>(client_db_id);
    client = boost::make_shared<datasync_db_http_client>(database, stub, io(), *log.stream(), "REST_DB", retry);
    client->add_listener([this](bool ok) { done.push(ok); });
  }
  ~client_bench() { client.reset(); }

  std::int64_t revision() {
    auto lock = database->lock();
    return database->revision().value_or(-1);
  }
  std::size_t record_count(const std::string& collection) {
    auto lock = database->lock();
    return database->find_records(collection).size();
  }
  // Clears what the emulator and the log saw so far, as far as the test reads them.
  void forget_requests() { emulator.clear_requests(); }

  boost::shared_ptr<datasync_db> database;
  boost::shared_ptr<datasync_db_http_client> client;
  test::event_queue<bool> done;
};

void seed_restore_records(datasync_model& model, int records) {
  for (int i = 0; i < records; ++i)
    model.insert_record(client_db_id, {"restore_db", "r" + std::to_string(i), {{"size", datasync_value::integer(i)}}});
}

TEST(datasync_db_http_client_test, snapshot_then_deltas_and_paged_deltas) {
  client_bench b;
  seed_restore_records(b.model(), 2);  // revision 3
  b.client->refresh();
  EXPECT_EQ(true, b.done.next());
  EXPECT_EQ(3, b.revision());
  EXPECT_EQ(2u, b.record_count("restore_db"));
  EXPECT_THAT(b.datasync_requests(), ElementsAre(test::pub_snapshot, test::pub_deltas(3)));
  EXPECT_THAT(b.log_lines(), ElementsAre("REST_DB .pub request_snapshot", "REST_DB .pub snapshot updated, revision 3",
                                         "REST_DB .pub request_deltas, base_revision 3",
                                         "REST_DB .pub updated, revision 3"));
  {
    auto lock = b.database->lock();
    EXPECT_TRUE(b.database->updated());
    EXPECT_FALSE(b.database->in_progress());
  }

  // Five changes served two per answer: the pages follow one another, each
  // from where the last ended, and one event ends the update.
  for (int i = 2; i < 7; ++i)
    b.model().insert_record(client_db_id, {"restore_db", "r" + std::to_string(i), {{"md5", datasync_value::string("m")}}});
  b.model().set_deltas_page_limit(2);
  b.forget_requests();
  b.client->refresh();
  EXPECT_EQ(true, b.done.next());
  EXPECT_EQ(8, b.revision());
  EXPECT_EQ(7u, b.record_count("restore_db"));
  EXPECT_THAT(b.datasync_requests(), ElementsAre(test::pub_deltas(3), test::pub_deltas(5), test::pub_deltas(7)));
  for (const auto& r : b.emulator.requests_seen()) EXPECT_EQ(1u, r.in_flight) << r.target;
  EXPECT_FALSE(b.done.next(std::chrono::milliseconds(300))) << "one event per update";

  // check_revision: only a newer revision of this database sends a request.
  b.forget_requests();
  EXPECT_FALSE(b.client->check_revision(client_db_id, 8));
  EXPECT_FALSE(b.client->check_revision(".ext.sarvel@common", 99));
  EXPECT_TRUE(b.datasync_requests().empty());
  b.model().delete_record(client_db_id, "restore_db", "r0");
  EXPECT_TRUE(b.client->check_revision(client_db_id, 9));
  EXPECT_EQ(true, b.done.next());
  EXPECT_EQ(9, b.revision());
  EXPECT_EQ(6u, b.record_count("restore_db"));
  EXPECT_THAT(b.datasync_requests(), ElementsAre(test::pub_deltas(8)));
}

TEST(datasync_db_http_client_test, a_refresh_during_a_request_is_served_once_after_it) {
  client_bench b;
  b.client->refresh();
  ASSERT_EQ(true, b.done.next());
  b.forget_requests();
  // The next deltas answer is held back for a while.
  b.emulator.script_fault(client_deltas_path, {test::fault::stall, 0, std::chrono::milliseconds(800), 0, 1});
  b.client->refresh();
  b.client->refresh();
  b.client->refresh();
  {
    auto lock = b.database->lock();
    EXPECT_TRUE(b.database->in_progress());
    EXPECT_TRUE(b.database->pending());
  }
  EXPECT_EQ(true, b.done.next());
  EXPECT_FALSE(b.done.next(std::chrono::milliseconds(300)));
  EXPECT_THAT(b.datasync_requests(), ElementsAre(test::pub_deltas(1), test::pub_deltas(1)));
  EXPECT_EQ(1u, b.emulator.max_in_flight());
  EXPECT_THAT(b.log_lines(), ::testing::Contains("REST_DB .pub on_deltas, pending_update"));
}

TEST(datasync_db_http_client_test, gone_deltas_fall_back_to_one_snapshot) {
  client_bench b;
  seed_restore_records(b.model(), 1);
  b.client->refresh();
  ASSERT_EQ(true, b.done.next());
  ASSERT_EQ(2, b.revision());

  // History dropped: 410, a fresh snapshot, its deltas, done.
  b.model().set_field(client_db_id, "restore_db", "r0", "md5", datasync_value::string("x"));
  b.model().drop_history(client_db_id);
  b.forget_requests();
  b.client->refresh();
  EXPECT_EQ(true, b.done.next());
  EXPECT_EQ(3, b.revision());
  EXPECT_THAT(b.datasync_requests(), ElementsAre(test::pub_deltas(2), test::pub_snapshot, test::pub_deltas(3)));

  // 410 again right after the fresh snapshot ends the update with false; the
  // next 410 starts a snapshot again.
  b.emulator.script_fault(client_deltas_path, {test::fault::status, 0, {}, 410, 2});
  b.forget_requests();
  const std::size_t lines_before = b.log_lines().size();
  b.client->refresh();
  EXPECT_EQ(false, b.done.next());
  EXPECT_THAT(b.datasync_requests(), ElementsAre(test::pub_deltas(3), test::pub_snapshot, test::pub_deltas(3)));
  const auto lines = b.log_lines();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + lines_before, lines.end()),
              ElementsAre("REST_DB .pub request_deltas, base_revision 3", "REST_DB .pub on_deltas, \a ERROR: 410",
                          "REST_DB .pub request_snapshot", "REST_DB .pub snapshot updated, revision 3",
                          "REST_DB .pub request_deltas, base_revision 3", "REST_DB .pub on_deltas, \a ERROR: 410",
                          "REST_DB .pub on_deltas, ERROR: no deltas. 410 -> snapshot -> 410."));
  b.emulator.script_fault(client_deltas_path, {test::fault::status, 0, {}, 410, 1});
  b.forget_requests();
  b.client->refresh();
  EXPECT_EQ(true, b.done.next());
  EXPECT_THAT(b.datasync_requests(), ElementsAre(test::pub_deltas(3), test::pub_snapshot, test::pub_deltas(3)));
}

TEST(datasync_db_http_client_test, answers_that_do_not_apply_or_fail) {
  struct test_case {
    const char* what;
    std::string raw_change;  // pushed to the emulator before the refresh; empty: none
    test::fault fault;       // on the deltas path; times 0 means none
    bool published;
    std::vector<std::string> requests;
    std::string log_line;
    std::int64_t revision;  // afterwards; -1 none
    std::string next_first;  // the first request of the next update
  } cases[] = {
      {"a change the client refuses",
       R"({"change_type":"update","collection_id":"c","record_id":"r","changes":[{"change_type":"list_item_insert","field_id":"l"}]})",
       {test::fault::status, 0, {}, 200, 0}, true, {test::pub_deltas(1), test::pub_snapshot, test::pub_deltas(2)},
       "REST_DB .pub on_deltas, \a ERROR - cannot apply delta", 2, test::pub_deltas(2)},
      {"an insert without field changes", R"({"change_type":"insert","collection_id":"c","record_id":"r"})",
       {test::fault::status, 0, {}, 200, 0}, false, {test::pub_deltas(1)}, "REST_DB .pub on_deltas, \a ERROR - bad json",
       -1, test::pub_snapshot},
      {"a server error", "", {test::fault::status, 0, {}, 500, 1}, false, {test::pub_deltas(1)},
       "REST_DB .pub on_deltas, \a ERROR: 500", 1, test::pub_deltas(1)},
  };
  for (const auto& c : cases) {
    client_bench b;
    b.client->refresh();
    ASSERT_EQ(true, b.done.next()) << c.what;
    b.forget_requests();
    if (!c.raw_change.empty()) b.model().push_raw_change(client_db_id, c.raw_change);
    if (c.fault.times) b.emulator.script_fault(client_deltas_path, c.fault);
    b.client->refresh();
    EXPECT_EQ(c.published, b.done.next()) << c.what;
    EXPECT_EQ(c.requests, b.datasync_requests()) << c.what;
    EXPECT_THAT(b.log_lines(), ::testing::Contains(c.log_line)) << c.what;
    EXPECT_EQ(c.revision, b.revision()) << c.what;
    {
      auto lock = b.database->lock();
      EXPECT_FALSE(b.database->in_progress()) << c.what;
      if (c.fault.status_code == 500) {
        EXPECT_EQ(500, b.database->last_deltas_status());
      }
    }
    // After "bad json" the database is empty, so the next update starts with a snapshot.
    b.forget_requests();
    b.client->refresh();
    EXPECT_EQ(true, b.done.next()) << c.what;
    ASSERT_FALSE(b.datasync_requests().empty()) << c.what;
    EXPECT_EQ(c.next_first, b.datasync_requests()[0]) << c.what;
    EXPECT_EQ(b.model().revision(client_db_id), b.revision()) << c.what;
  }
}

TEST(datasync_db_http_client_test, snapshot_failures_and_a_client_that_is_gone) {
  {
    client_bench b;
    b.emulator.script_fault(client_snapshot_path, {test::fault::status, 0, {}, 503, 1});
    b.client->refresh();
    EXPECT_EQ(false, b.done.next());
    EXPECT_THAT(b.log_lines(), ElementsAre("REST_DB .pub request_snapshot", "REST_DB .pub on_snapshot, \a ERROR: 2, http: 503"));
    EXPECT_EQ(-1, b.revision());
    // The retry-less client sent it once.
    EXPECT_THAT(b.datasync_requests(), ElementsAre(test::pub_snapshot));
  }
  {
    // A snapshot of another database is not taken.
    client_bench b;
    b.emulator.route("GET", client_snapshot_path, [](const test::request_record&, const std::string&, test::answer& a) {
      a.set_body(R"({"database_id":".ext.sarvel@common","revision":4,"records":{"items":[]}})", "application/json");
    });
    b.client->refresh();
    EXPECT_EQ(false, b.done.next());
    EXPECT_THAT(b.log_lines(), ::testing::Contains("REST_DB .pub on_snapshot, \a ERROR: 0, http: 200"));
    EXPECT_EQ(-1, b.revision());
  }
  {
    // A body that is not JSON fails to parse.
    client_bench b;
    b.emulator.route("GET", client_snapshot_path, [](const test::request_record&, const std::string&, test::answer& a) {
      a.set_body("<html>", "text/html");
    });
    b.client->refresh();
    EXPECT_EQ(false, b.done.next());
    EXPECT_THAT(b.log_lines(), ::testing::Contains("REST_DB .pub on_snapshot, \a ERROR: 3, http: 200"));
  }
  {
    // The answer arrives after the client is gone: dropped, nothing published.
    client_bench b;
    b.emulator.script_fault(client_snapshot_path, {test::fault::stall, 0, std::chrono::milliseconds(500), 0, 1});
    b.client->refresh();
    b.client.reset();
    EXPECT_FALSE(b.done.next(std::chrono::milliseconds(1500)));
    auto lock = b.database->lock();
    EXPECT_FALSE(b.database->revision());
    EXPECT_EQ(1u, b.datasync_requests().size());
  }
}

}  // namespace
}  // namespace sarvel::core::detail
