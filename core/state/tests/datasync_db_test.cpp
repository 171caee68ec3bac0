#include "core/state/datasync_db.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace sarvel::core::detail {
namespace {

using boost::property_tree::ptree;

ptree replica_tree(const std::string& text) {
  ptree tree;
  std::istringstream in(text);
  boost::property_tree::read_json(in, tree);
  return tree;
}

// Database at revision 5 with one record c/r holding f = "v".
const char* const replica_start =
    R"({"database_id":".pub.sarvel@common","revision":5,"records":{"items":[)"
    R"({"collection_id":"c","record_id":"r","fields":[{"field_id":"f","value":{"type":"string","string":"v"}}]}]}})";

std::string replica_delta(int base, int rev, const std::string& changes) {
  return R"({"base_revision":)" + std::to_string(base) + R"(,"revision":)" + std::to_string(rev) +
         R"(,"changes":[)" + changes + "]}";
}

std::string replica_answer(int base, int rev, const std::string& deltas) {
  return R"({"base_revision":)" + std::to_string(base) + R"(,"revision":)" + std::to_string(rev) +
         R"(,"items":[)" + deltas + "]}";
}

std::string replica_field_set(const std::string& id, const std::string& value) {
  return R"({"change_type":"set","field_id":")" + id + R"(","value":)" + value + "}";
}

std::string replica_change(const std::string& type, const std::string& record, const std::string& field_changes) {
  return R"({"change_type":")" + type + R"(","collection_id":"c","record_id":")" + record + R"(","changes":[)" +
         field_changes + "]}";
}

// The fields of c/<record> as "id=type:member" lines; "-" when missing.
std::string replica_record_text(const datasync_db& db, const std::string& record) {
  std::string text;
  int found = 0;
  for (const ptree* r : db.find_records("c")) {
    if (r->get("record_id", "") != record) continue;
    ++found;
    if (!r->get_child_optional("fields")) continue;
    for (const auto& f : r->get_child("fields")) {
      const std::string type = f.second.get("value.type", "");
      text += f.second.get("field_id", "") + "=" + type + ":" + f.second.get("value." + type, "") + ";";
    }
  }
  if (found == 0) return "-";
  return found == 1 ? text : std::to_string(found) + "x " + text;
}

TEST(datasync_db_test, applies_deltas_answers_through_a_working_copy) {
  struct test_case {
    const char* what;
    std::string answer;
    bool result;
    std::int64_t revision;                       // of the snapshot afterwards
    boost::optional<std::int64_t> pending;       // working copy's revision
    std::string record, fields;                  // replica_record_text afterwards
  } cases[] = {
      {"current", replica_answer(5, 5, ""), true, 5, boost::none, "r", "f=string:v;"},
      {"one delta", replica_answer(5, 6, replica_delta(5, 6, replica_change("update", "r", replica_field_set("g", R"({"type":"integer","integer":-7})")))),
       true, 6, boost::none, "r", "f=string:v;g=integer:-7;"},
      {"a page below the head", replica_answer(5, 8, replica_delta(5, 6, replica_change("insert", "r2", ""))), true, 5, 6, "r2", "-"},
      {"delta from another base", replica_answer(5, 6, replica_delta(4, 6, replica_change("insert", "r2", ""))), false, 5, boost::none, "r2", "-"},
      {"answer from another base", replica_answer(4, 6, replica_delta(5, 6, replica_change("insert", "r2", ""))), false, 5, boost::none, "r2", "-"},
      {"no revision", R"({"base_revision":5,"items":[]})", false, 5, boost::none, "r", "f=string:v;"},
      {"insert twice", replica_answer(5, 6, replica_delta(5, 6, replica_change("insert", "r", replica_field_set("h", R"({"type":"null"})")))),
       true, 6, boost::none, "r", "2x f=string:v;h=null:;"},
      {"update of a missing record", replica_answer(5, 6, replica_delta(5, 6, replica_change("update", "zz", ""))), false, 5, boost::none, "zz", "-"},
      {"delete of a missing record", replica_answer(5, 6, replica_delta(5, 6, R"({"change_type":"delete","collection_id":"c","record_id":"zz"})")),
       false, 5, boost::none, "zz", "-"},
      {"delete record", replica_answer(5, 6, replica_delta(5, 6, R"({"change_type":"delete","collection_id":"c","record_id":"r"})")),
       true, 6, boost::none, "r", "-"},
      {"set record", replica_answer(5, 6, replica_delta(5, 6, replica_change("set", "r", replica_field_set("k", R"({"type":"boolean","boolean":true})")))),
       true, 6, boost::none, "r", "k=boolean:true;"},
      {"field set replaces and moves to the end", replica_answer(5, 6, replica_delta(5, 6, replica_change("update", "r", replica_field_set("f", R"({"type":"double","double":2.5})")))),
       true, 6, boost::none, "r", "f=double:2.5;"},
      {"field delete", replica_answer(5, 6, replica_delta(5, 6, replica_change("update", "r", R"({"change_type":"delete","field_id":"f"})"))),
       true, 6, boost::none, "r", ""},
      {"empty string value", replica_answer(5, 6, replica_delta(5, 6, replica_change("update", "r", replica_field_set("f", R"({"type":"string","string":""})")))),
       false, 5, boost::none, "r", "f=string:v;"},
      {"integer that does not convert", replica_answer(5, 6, replica_delta(5, 6, replica_change("update", "r", replica_field_set("f", R"({"type":"integer","integer":"x1"})")))),
       false, 5, boost::none, "r", "f=string:v;"},
      {"list value", replica_answer(5, 6, replica_delta(5, 6, replica_change("update", "r", replica_field_set("f", R"({"type":"list","list":[]})")))),
       false, 5, boost::none, "r", "f=string:v;"},
      {"list item change", replica_answer(5, 6, replica_delta(5, 6, replica_change("update", "r", R"({"change_type":"list_item_insert","field_id":"f"})"))),
       false, 5, boost::none, "r", "f=string:v;"},
      {"unknown record change", replica_answer(5, 6, replica_delta(5, 6, R"({"change_type":"move","collection_id":"c","record_id":"r"})")),
       false, 5, boost::none, "r", "f=string:v;"},
      {"two deltas, one fails", replica_answer(5, 7, replica_delta(5, 6, replica_change("insert", "r2", "")) + "," + replica_delta(6, 7, replica_change("update", "zz", ""))),
       false, 5, boost::none, "r2", "-"},
  };
  for (const auto& c : cases) {
    datasync_db db(".pub.sarvel@common");
    auto lock = db.lock();
    db.set_snapshot(replica_tree(replica_start));
    EXPECT_EQ(c.result, db.apply_deltas(replica_tree(c.answer))) << c.what;
    EXPECT_EQ(c.revision, db.revision().value_or(-1)) << c.what;
    EXPECT_EQ(c.pending, db.pending_revision()) << c.what;
    EXPECT_EQ(c.fields, c.record == "-" ? "-" : replica_record_text(db, c.record)) << c.what;
  }
}

TEST(datasync_db_test, pages_continue_and_a_raising_answer_leaves_no_half_applied_copy) {
  datasync_db db(".ext.sarvel@common");
  auto lock = db.lock();
  EXPECT_FALSE(db.apply_deltas(replica_tree(replica_answer(5, 5, "")))) << "no snapshot revision";
  db.set_snapshot(replica_tree(replica_start));
  EXPECT_FALSE(db.revision()) << "a snapshot of another database is ignored";
  db.set_snapshot(replica_tree(R"({"revision":5,"records":{"items":[]}})"));
  ASSERT_EQ(5, db.revision().value_or(-1));

  // Page one reaches 6 of 8; page two reaches 8 and replaces the snapshot.
  ASSERT_TRUE(db.apply_deltas(replica_tree(replica_answer(5, 8, replica_delta(5, 6, replica_change("insert", "a", ""))))));
  EXPECT_EQ(6, db.pending_revision().value_or(-1));
  // Page two inserts b, then a record change without its "changes" raises.
  const std::string raising = replica_answer(6, 8, replica_delta(6, 7, replica_change("insert", "b", "")) + "," +
                                               replica_delta(7, 8, R"({"change_type":"insert","collection_id":"c","record_id":"x"})"));
  EXPECT_THROW(db.apply_deltas(replica_tree(raising)), boost::property_tree::ptree_bad_path);
  EXPECT_FALSE(db.pending_revision()) << "the half-applied copy is dropped";
  // The same page again cannot build on the half-applied copy.
  EXPECT_FALSE(db.apply_deltas(replica_tree(replica_answer(6, 8, replica_delta(6, 7, replica_change("insert", "b", ""))))));
  EXPECT_EQ("-", replica_record_text(db, "b"));
  ASSERT_TRUE(db.apply_deltas(replica_tree(replica_answer(5, 7, replica_delta(5, 6, replica_change("insert", "a", "")) + "," +
                                                         replica_delta(6, 7, replica_change("insert", "b", ""))))));
  EXPECT_EQ(7, db.revision().value_or(-1));
  EXPECT_EQ("", replica_record_text(db, "a"));
  EXPECT_EQ("", replica_record_text(db, "b"));

  // Missing "items" raises the tree's bad-path error; reset drops a page in progress.
  EXPECT_THROW(db.apply_deltas(replica_tree(R"({"base_revision":7,"revision":9})")), boost::property_tree::ptree_bad_path);
  ASSERT_TRUE(db.apply_deltas(replica_tree(replica_answer(7, 9, replica_delta(7, 8, replica_change("insert", "d", ""))))));
  db.set_in_progress(true);
  db.set_pending(true);
  db.reset();
  EXPECT_FALSE(db.pending_revision());
  EXPECT_FALSE(db.revision());
  EXPECT_FALSE(db.in_progress() || db.pending() || db.updated());
  EXPECT_EQ("{}", db.to_json());
}

TEST(datasync_db_test, ids_urls_flags_records_and_json) {
  datasync_db pub(".pub.sarvel@common"), four("abcd");
  EXPECT_EQ(".pub", pub.short_id());
  EXPECT_EQ("abcd", four.short_id());
  EXPECT_EQ("/v1/data/app/databases/.pub.sarvel@common/snapshot/", pub.snapshot_url());
  EXPECT_EQ("/v1/data/app/databases/.pub.sarvel@common/deltas/", pub.deltas_url());

  auto lock = pub.lock();
  auto again = pub.lock();  // recursive
  pub.set_updated(true);
  pub.set_in_progress(true);
  EXPECT_FALSE(pub.updated());
  pub.set_pending(true);
  pub.set_updated(true);
  EXPECT_FALSE(pub.in_progress() || pub.pending());
  pub.set_last_deltas_status(410);
  pub.reset();
  EXPECT_EQ(410, pub.last_deltas_status());

  pub.set_snapshot(replica_tree(
      R"({"database_id":".pub.sarvel@common","revision":3,"extra":{"kept":true},"records":{"items":[)"
      R"({"collection_id":"c","record_id":"1","fields":[]},{"collection_id":"d","record_id":"2"},)"
      R"({"collection_id":"c","record_id":"3","fields":[{"field_id":"n","value":{"type":"integer","integer":12}}]}]}})"));
  const auto found = pub.find_records("c");
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ("1", found[0]->get("record_id", ""));
  EXPECT_EQ("3", found[1]->get("record_id", ""));
  EXPECT_TRUE(pub.find_records("").empty());
  EXPECT_TRUE(pub.find_records("e").empty());
  // Every scalar comes back quoted, empty arrays as empty texts, no line end.
  EXPECT_EQ(R"({"database_id":".pub.sarvel@common","revision":"3","extra":{"kept":"true"},"records":{"items":[)"
            R"({"collection_id":"c","record_id":"1","fields":""},{"collection_id":"d","record_id":"2"},)"
            R"({"collection_id":"c","record_id":"3","fields":[{"field_id":"n","value":{"type":"integer","integer":"12"}}]}]}})",
            pub.to_json());
  // The writer's text reads back to the same database.
  datasync_db copy(".pub.sarvel@common");
  auto copy_lock = copy.lock();
  copy.set_snapshot(replica_tree(pub.to_json()));
  EXPECT_EQ(pub.to_json(), copy.to_json());
  // A set on a record whose "fields" came back as an empty text still makes an array.
  ASSERT_TRUE(copy.apply_deltas(replica_tree(replica_answer(3, 4, replica_delta(3, 4, R"({"change_type":"update","collection_id":"c","record_id":"1","changes":[)" +
                                                                         replica_field_set("z", R"({"type":"inf"})") + "]}")))));
  EXPECT_EQ("z=inf:;", replica_record_text(copy, "1"));
  EXPECT_NE(std::string::npos, copy.to_json().find(R"("record_id":"1","fields":[{"field_id":"z","value":{"type":"inf"}}])"));
}

}  // namespace
}  // namespace sarvel::core::detail
