// The DataSync bodies: what the readers accept and refuse, and the exact
// bytes of a written delta.
#include "core/datasync/datasync_json.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace sarvel::datasync {
namespace {

// Feeds hand-written JSON to the database info and snapshot readers and compares the fields they
// fill, then goes the other way and compares the text that write_delta produces. The tests are
// tables: a row holds an input and its expected outcome, and the loop names the failing row. Small
// helpers wrap a value into a record, a record into a snapshot and field changes into a record
// change, so that a row shows little more than the part under test. The tests share no mutable
// state and can run in any order.
const char info_head[] = R"("records_count":2,"created":"2026-01-02T03:04:05.000000+00:00","modified":"m","database_id":"db")";

// The items go between the brackets unchanged, so several records are passed as one
// comma-separated text. records_count stays 1 whatever is passed: the two-record bodies below
// still read as two records, because the count is not held against the list.
std::string snapshot_with_items(const std::string& items) {
  return R"({"records_count":1,"created":"c","modified":"m","database_id":"db","revision":9,"size":40,"records":{"items":[)" +
         items + "]}}";
}

// Takes the whole value object as raw JSON, not as a text to quote. This lets a row leave out the
// type or the member that the type names.
std::string record_with_value(const std::string& value) {
  return R"({"record_id":"r","collection_id":"c","revision":3,"fields":[{"field_id":"f","value":)" + value + "}]}";
}

TEST(datasync_json_test, information_bodies) {
  struct row {
    const char* name;
    std::string body;
    // Chooses the branch in the loop. Title and revision are compared only for a row that reads,
    // so the refused rows carry fillers there.
    bool reads;
    std::string title;
    std::int32_t revision;
  };
  // info_head has no braces, so a row can append keys or break off in the middle of one. The copy
  // is a std::string because "{" + a char array does not compile.
  const std::string head = info_head;
  // The revision is a signed 32-bit number, bare or quoted: 2147483647 reads and 2147483648 is
  // refused. 7.0 is refused although its value is whole. A missing title reads as empty text, but
  // a missing size refuses the body.
  const row rows[] = {
      {"all keys", "{" + head + R"(,"title":"T t","revision":7,"size":120})", true, "T t", 7},
      {"numbers as strings", "{" + head + R"(,"revision":"-7","size":"0"})", true, "", -7},
      {"no title", "{" + head + R"(,"revision":2147483647,"size":1})", true, "", 2147483647},
      {"no size", "{" + head + R"(,"title":"x","revision":7})", false, "", 0},
      {"revision out of range", "{" + head + R"(,"revision":2147483648,"size":1})", false, "", 0},
      {"revision a fraction", "{" + head + R"(,"revision":7.0,"size":1})", false, "", 0},
      {"empty body", "", false, "", 0},
      {"not JSON", "<html>busy</html>", false, "", 0},
      {"truncated", "{" + head + R"(,"revision":7,"si)", false, "", 0},
      {"an array", "[1,2]", false, "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.reads) {
      try {
        parse_database_info(r.body);
        // Reached only when the parser returned. ADD_FAILURE records the failure without throwing,
        // so the handler below does not run for it.
        ADD_FAILURE() << "read";
      } catch (const datasync_exception& e) {
        // A missing key, a bad number and text that is not JSON give the same message, so a caller
        // cannot tell these causes apart by it.
        EXPECT_STREQ("Invalid database info JSON", e.what());
      }
      continue;
    }
    const database_info info = parse_database_info(r.body);
    EXPECT_EQ(2, info.records_count);
    EXPECT_EQ("2026-01-02T03:04:05.000000+00:00", info.created);
    EXPECT_EQ("db", info.database_id);
    EXPECT_EQ(r.title, info.title);
    EXPECT_EQ(r.revision, info.revision);
  }
}

TEST(datasync_json_test, snapshot_values_and_refusals) {
  struct row {
    const char* name;
    std::string value;
    bool reads;
    // A type text such as datetime or list is not refused but becomes other with the number 0,
    // even when its member is missing. A string value without its member is refused.
    field_value_type type;
    field_value::value_type expected;
  };
  // Blanks stay in a string but are skipped around a quoted double: " -0.5 " gives -0.5, while the
  // tail of "1.5x" refuses it. Integers written as 5.0 or 1e3 are refused though both are whole.
  // The lowest integer is spelled -2147483647 - 1 because 2147483648 does not fit an int.
  const row rows[] = {
      {"text with blanks", R"({"type":"string","string":" a b "})", true, field_value_type::string, std::string(" a b ")},
      {"double", R"({"type":"double","double":1234567.891})", true, field_value_type::double_, 1234567.891},
      {"double as string", R"({"type":"double","double":" -0.5 "})", true, field_value_type::double_, -0.5},
      {"integer as string", R"({"type":"integer","integer":"12"})", true, field_value_type::integer, std::int32_t(12)},
      {"integer lowest", R"({"type":"integer","integer":-2147483648})", true, field_value_type::integer,
       std::int32_t(-2147483647 - 1)},
      {"boolean 1", R"({"type":"boolean","boolean":1})", true, field_value_type::boolean, true},
      {"boolean 0", R"({"type":"boolean","boolean":"0"})", true, field_value_type::boolean, false},
      {"boolean word", R"({"type":"boolean","boolean":false})", true, field_value_type::boolean, false},
      {"unknown type", R"({"type":"datetime","datetime":"2026-01-01"})", true, field_value_type::other, std::int32_t(0)},
      {"list type without member", R"({"type":"list"})", true, field_value_type::other, std::int32_t(0)},
      {"integer too large", R"({"type":"integer","integer":2147483648})", false, field_value_type::other, 0},
      {"integer a fraction", R"({"type":"integer","integer":5.0})", false, field_value_type::other, 0},
      {"integer exponent", R"({"type":"integer","integer":1e3})", false, field_value_type::other, 0},
      {"boolean yes", R"({"type":"boolean","boolean":"yes"})", false, field_value_type::other, 0},
      {"double with a tail", R"({"type":"double","double":"1.5x"})", false, field_value_type::other, 0},
      {"member missing", R"({"type":"string"})", false, field_value_type::other, 0},
      {"type missing", R"({"string":"x"})", false, field_value_type::other, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A second, well-formed record: a fault anywhere refuses the whole snapshot.
    const std::string body = snapshot_with_items(record_with_value(r.value) + "," +
                                                 record_with_value(R"({"type":"string","string":"ok"})"));
    if (!r.reads) {
      try {
        parse_database_snapshot(body);
        ADD_FAILURE() << "read";
      } catch (const datasync_exception& e) {
        EXPECT_STREQ("Invalid snapshot JSON", e.what());
      }
      continue;
    }
    const database_snapshot snapshot = parse_database_snapshot(body);
    // A wrong size must end the test here, since front() on an empty list is undefined.
    ASSERT_EQ(2u, snapshot.records->size());
    const database_record& record = snapshot.records->front();
    EXPECT_EQ("r", record.record_id);
    EXPECT_EQ("c", record.collection_id);
    EXPECT_EQ(3, record.revision);
    ASSERT_EQ(1u, record.fields->size());
    EXPECT_EQ("f", record.fields->front().field_id);
    EXPECT_EQ(r.type, record.fields->front().value.type);
    EXPECT_TRUE(r.expected == record.fields->front().value.value);
    // The database has revision 9 and the record revision 3, so a reader that mixed up the two
    // levels would be caught.
    EXPECT_EQ(9, snapshot.revision);
    EXPECT_EQ(40, snapshot.size);
  }
}

TEST(datasync_json_test, snapshot_shapes) {
  struct row {
    const char* name;
    std::string body;
    int records;  // -1: refused
  };
  const std::string head = R"("records_count":0,"created":"c","modified":"m","database_id":"db","revision":1,"size":0)";
  // An empty items array is a valid database without records, but both the records member and its
  // items key must be present. The row without a record revision has an empty fields array, so
  // that only the missing revision can refuse it.
  const row rows[] = {
      {"no records", "{" + head + R"(,"records":{"items":[]}})", 0},
      {"no records member", "{" + head + "}", -1},
      {"no items", "{" + head + R"(,"records":{}})", -1},
      {"a title is not needed", "{" + head + R"(,"title":"x","records":{"items":[]}})", 0},
      {"no revision", R"({"records_count":0,"created":"c","modified":"m","database_id":"db","size":0,"records":{"items":[]}})", -1},
      {"a record without fields", "{" + head + R"(,"records":{"items":[{"record_id":"r","collection_id":"c","revision":1}]}})", -1},
      {"a record without revision", "{" + head + R"(,"records":{"items":[{"record_id":"r","collection_id":"c","fields":[]}]}})", -1},
      {"empty body", "", -1},
      {"not JSON", "{\"records_count\":", -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.records < 0) {
      // Only the exception type is checked here; the message is compared in the test above.
      EXPECT_THROW(parse_database_snapshot(r.body), datasync_exception);
      continue;
    }
    EXPECT_EQ(static_cast<std::size_t>(r.records), parse_database_snapshot(r.body).records->size());
  }
}

// The list is made even from an empty vector, so a change without fields points to an empty list
// and not to null.
record_change change_of(record_change_type type, const std::string& record, std::vector<field_change> fields) {
  record_change change;
  change.change_type = type;
  change.collection_id = "col";
  change.record_id = record;
  change.changes = boost::make_shared<std::list<field_change>>(fields.begin(), fields.end());
  return change;
}

// Leaves change_type at its default, which delta_bytes expects to be written as "set". Type and
// value are filled separately, so the caller must pass a value of the kind that the type names.
field_change set_of(const std::string& id, field_value_type type, field_value::value_type value) {
  field_change change;
  change.field_id = id;
  change.value.type = type;
  change.value.value = value;
  return change;
}

TEST(datasync_json_test, delta_bytes) {
  // No value is given for this change, yet the expected body still carries one: type string with
  // empty text.
  field_change removed;
  removed.change_type = field_change_type::delete_;
  removed.field_id = "gone";
  struct row {
    const char* name;
    std::vector<record_change> changes;
    std::string body;
  };
  // Key order and blanks count, as whole texts are compared: an empty list is written with a blank
  // before it, a filled one without. Numbers and booleans go out as quoted text, -5 as "-5" and
  // true as "true", and a slash gets a backslash before it.
  const row rows[] = {
      {"no changes", {}, R"({"delta_id":"d","changes": []})"},
      {"a record without field changes",
       {change_of(record_change_type::delete_, "r", {})},
       R"({"delta_id":"d","changes":[{"change_type":"delete","collection_id":"col","record_id":"r","changes": []}]})"},
      {"every kind of value",
       {change_of(record_change_type::insert, "r1",
                  {set_of("s", field_value_type::string, std::string("a\"b/c")),
                   set_of("d", field_value_type::double_, 1234567.891),
                   set_of("i", field_value_type::integer, std::int32_t(-5)),
                   set_of("b", field_value_type::boolean, true)}),
        change_of(record_change_type::update, "r2", {removed}), change_of(record_change_type::set, "r3", {})},
       R"({"delta_id":"d","changes":[{"change_type":"insert","collection_id":"col","record_id":"r1","changes":[)"
       R"({"change_type":"set","field_id":"s","value":{"type":"string","string":"a\"b\/c"}},)"
       R"({"change_type":"set","field_id":"d","value":{"type":"double","double":"1234567.891"}},)"
       R"({"change_type":"set","field_id":"i","value":{"type":"integer","integer":"-5"}},)"
       R"({"change_type":"set","field_id":"b","value":{"type":"boolean","boolean":"true"}}]},)"
       R"({"change_type":"update","collection_id":"col","record_id":"r2","changes":[)"
       R"({"change_type":"delete","field_id":"gone","value":{"type":"string","string":""}}]},)"
       R"({"change_type":"set","collection_id":"col","record_id":"r3","changes": []}]})"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    database_delta delta;
    delta.delta_id = "d";
    delta.changes = boost::make_shared<std::list<record_change>>(r.changes.begin(), r.changes.end());
    EXPECT_EQ(r.body, write_delta(delta));
  }
}

// A double must survive the trip through text without the text growing needlessly: 0.1 stays
// "0.1", while a third needs sixteen digits. With six digits, 1234567 would come out as
// 1.23457e+06, which reads back as 1234570.
TEST(datasync_json_test, double_texts_read_back_as_the_same_value) {
  struct row {
    double value;
    const char* text;
  };
  // Six digits changed these values; the texts exact in six digits stay as they were.
  const row rows[] = {
      {1234567.891, "1234567.891"}, {1234567, "1234567"},  {123456.7, "123456.7"}, {0.1, "0.1"},
      {0.00001, "1e-05"},           {100000, "100000"},    {-2.5, "-2.5"},         {0, "0"},
      {1.0 / 3, "0.3333333333333333"}, {1e300, "1e+300"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string text = field_value_text(r.value);
    EXPECT_EQ(r.text, text);
    std::istringstream back(text);
    double read = 0;
    back >> read;
    // Exact equality is meant here, not a near comparison.
    EXPECT_EQ(r.value, read);
  }
}

// The rewrite looks for the key in this letter case, followed by an empty string with or without
// blanks before it. The match is replaced with its spacing, in more than one place if need be,
// which gives the single blank also seen in delta_bytes. A filled string, a capital letter in the
// key or a tab leaves the text as it was.
TEST(datasync_json_test, empty_change_lists_become_arrays) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {R"({"changes":""})", R"({"changes": []})"},
      {R"({"changes":   ""})", R"({"changes": []})"},
      {R"([{"changes":""},{"changes":""}])", R"([{"changes": []},{"changes": []}])"},
      {R"({"changes":"x"})", R"({"changes":"x"})"},
      {R"({"Changes":""})", R"({"Changes":""})"},
      {R"({"changes":	""})", R"({"changes":	""})"},
  };
  // The input is printed on failure because these rows have no name to trace.
  for (const auto& r : rows) EXPECT_EQ(r.out, fix_empty_changes(r.in)) << r.in;
}

}  // namespace
}  // namespace sarvel::datasync
