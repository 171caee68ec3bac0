/*
 * Converts between the service's JSON and the DataSync records by way of a Boost property tree.
 * Reading walks down from snapshot to record, field and value; the inner steps let property-tree
 * errors pass, and the outer readers turn them into datasync_exception. Writing mirrors this from
 * value up to delta, then prints the tree and corrects the text. The tree keeps every scalar as
 * text, which is why numbers are converted explicitly and empty lists need a repair after
 * printing.
 */
#include "core/datasync/datasync_json.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace sarvel::datasync {

namespace pt = boost::property_tree;

namespace {

// Typed reads in the classic format, whatever the process locale is.
template <class T>
T read_as(const pt::ptree& node, const char* path) {
  // The default translator would use the global locale, where "1.5" may not be a number. The whole
  // text has to be consumed and fit the type: "12x", or "3000000000" for an int32, makes get
  // throw.
  const pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T> classic(std::locale::classic());
  return node.get<T>(path, classic);
}

// Text is taken unchanged (a stream read would stop at the first blank).
std::string read_text(const pt::ptree& node, const char* path) { return node.get<std::string>(path); }

// Syntax errors leave as json_parser_error, which derives from the ptree_error that the callers
// catch.
pt::ptree parse_text(const std::string& json) {
  std::istringstream in(json);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

// Arrays are written as children without names.
void push_item(pt::ptree& array, const pt::ptree& item) { array.push_back(pt::ptree::value_type(std::string(), item)); }

// Strings pass unchanged, so a value already turned into text by the modifier can go through here
// again when it is written: the double 1.5 becomes "1.5" and then stays "1.5".
struct value_text : boost::static_visitor<std::string> {
  std::string operator()(const std::string& text) const { return text; }
  std::string operator()(std::int32_t n) const { return std::to_string(n); }
  std::string operator()(bool b) const { return b ? "true" : "false"; }
  // Six significant digits would change the stored value (1234567.891 became
  // 1.23457e+06); values exact in six digits keep that text.
  std::string operator()(double x) const {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // NaN is not equal to itself, so the read-back test below could not succeed for it.
    if (!std::isfinite(x)) {
      out << x;
      return out.str();
    }
    // Tries growing precision until the text reads back as the same double. 0.1 stops at 6 digits
    // as "0.1"; 1234567.891 stops at 10. Seventeen digits are enough to identify a double, so the
    // last attempt is exact.
    for (int digits = 6; digits <= 17; ++digits) {
      // Empties the stream, or each attempt would be appended to the one before.
      out.str(std::string());
      out.precision(digits);
      out << x;
      std::istringstream back(out.str());
      back.imbue(std::locale::classic());
      double read = 0;
      if (back >> read && read == x) break;
    }
    return out.str();
  }
};

}  // namespace

// The name has two uses in the JSON: it is the content of "type" and the name of the member that
// holds the value.
const char* field_type_name(field_value_type type) {
  switch (type) {
    case field_value_type::string: return "string";
    case field_value_type::double_: return "double";
    case field_value_type::integer: return "integer";
    case field_value_type::boolean: return "boolean";
    case field_value_type::other: break;
  }
  return "";
}

std::string field_value_text(const field_value::value_type& value) { return boost::apply_visitor(value_text(), value); }

database_info parse_database_info(const std::string& json) {
  // The parse is inside the try as well, so broken JSON, a missing member and a malformed number
  // end in the same exception.
  try {
    const pt::ptree tree = parse_text(json);
    database_info info;
    info.records_count = read_as<std::int32_t>(tree, "records_count");
    info.created = read_text(tree, "created");
    info.modified = read_text(tree, "modified");
    info.database_id = read_text(tree, "database_id");
    // The one optional member: without it the title is an empty string, while the others throw
    // when missing.
    info.title = tree.get<std::string>("title", std::string());
    info.revision = read_as<std::int32_t>(tree, "revision");
    info.size = read_as<std::int32_t>(tree, "size");
    return info;
  } catch (const pt::ptree_error&) {
    throw datasync_exception("Invalid database info JSON");
  }
}

database_snapshot parse_database_snapshot(const std::string& json) {
  pt::ptree tree;
  try {
    tree = parse_text(json);
  } catch (const pt::ptree_error&) {
    throw datasync_exception("Invalid snapshot JSON");
  }
  return read_database_snapshot(tree);
}

// One faulty record makes the whole snapshot fail. records_count is taken as sent and is not
// compared with the number of items read.
database_snapshot read_database_snapshot(const pt::ptree& tree) {
  try {
    database_snapshot snapshot;
    snapshot.records_count = read_as<std::int32_t>(tree, "records_count");
    snapshot.created = read_text(tree, "created");
    snapshot.modified = read_text(tree, "modified");
    snapshot.database_id = read_text(tree, "database_id");
    snapshot.revision = read_as<std::int32_t>(tree, "revision");
    snapshot.size = read_as<std::int32_t>(tree, "size");
    // The list exists even if "items" is empty, so a returned snapshot has no null list. The dot
    // in "records.items" separates two levels; if either is missing, get_child throws.
    snapshot.records = boost::shared_ptr<std::list<database_record>>(new std::list<database_record>());
    for (const auto& item : tree.get_child("records.items")) snapshot.records->push_back(read_database_record(item.second));
    return snapshot;
  } catch (const pt::ptree_error&) {
    throw datasync_exception("Invalid snapshot JSON");
  }
}

database_record read_database_record(const pt::ptree& node) {
  database_record record;
  record.record_id = read_text(node, "record_id");
  record.collection_id = read_text(node, "collection_id");
  record.revision = read_as<std::int32_t>(node, "revision");
  record.fields = boost::shared_ptr<std::list<database_record_field>>(new std::list<database_record_field>());
  for (const auto& item : node.get_child("fields")) record.fields->push_back(read_record_field(item.second));
  return record;
}

database_record_field read_record_field(const pt::ptree& node) {
  database_record_field field;
  field.field_id = read_text(node, "field_id");
  field.value = read_field_value(node.get_child("value"));
  return field;
}

// "type" selects which member is read, and that member must exist. {"type":"integer","integer":42}
// gives the int32 42, and so does "42" in quotes, since the tree keeps both as the same text.
field_value read_field_value(const pt::ptree& node) {
  const std::string type = read_text(node, "type");
  field_value value;
  if (type == "string") {
    value.type = field_value_type::string;
    value.value = read_text(node, "string");
  } else if (type == "double") {
    value.type = field_value_type::double_;
    value.value = read_as<double>(node, "double");
  } else if (type == "integer") {
    value.type = field_value_type::integer;
    value.value = read_as<std::int32_t>(node, "integer");
  } else if (type == "boolean") {
    value.type = field_value_type::boolean;
    value.value = read_as<bool>(node, "boolean");
  } else {
    // An unknown type does not fail the snapshot; it is marked as other, with 0 as a mere filler.
    value.type = field_value_type::other;
    value.value = std::int32_t(0);
  }
  return value;
}

pt::ptree write_field_value(const field_value& value) {
  const std::string name = field_type_name(value.type);
  pt::ptree node;
  node.put("type", name);
  // Tag 4 is never written: it has no member of its own.
  if (!name.empty()) node.put(name, field_value_text(value.value));
  return node;
}

pt::ptree write_field_change(const field_change& change) {
  pt::ptree node;
  node.put("change_type", change.change_type == field_change_type::set ? "set" : "delete");
  node.put("field_id", change.field_id);
  // The value node is written for deletions too, from whatever the change holds.
  node.add_child("value", write_field_value(change.value));
  return node;
}

pt::ptree write_record_change(const record_change& change) {
  // The enum's number is the index, so the names must stay in the order of record_change_type. The
  // mask keeps the index within the four entries.
  static const char* const types[] = {"insert", "update", "set", "delete"};
  pt::ptree node;
  node.put("change_type", types[static_cast<int>(change.change_type) & 3]);
  node.put("collection_id", change.collection_id);
  node.put("record_id", change.record_id);
  pt::ptree changes;
  // A null list is written like an empty one.
  if (change.changes)
    for (const field_change& field : *change.changes) push_item(changes, write_field_change(field));
  node.add_child("changes", changes);
  return node;
}

std::string write_delta(const database_delta& delta) {
  pt::ptree tree;
  tree.put("delta_id", delta.delta_id);
  pt::ptree changes;
  if (delta.changes)
    for (const record_change& change : *delta.changes) push_item(changes, write_record_change(change));
  tree.add_child("changes", changes);
  std::ostringstream out;
  pt::write_json(out, tree, false);
  std::string text = out.str();
  // The writer ends its output with a line break, which is removed here. Line breaks inside values
  // are escaped by the writer as \n and are therefore kept.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return fix_empty_changes(text);
}

// A property tree cannot tell an empty list from an empty string and prints both as "". This turns
// "changes":"" into "changes": []. Quotes inside values are escaped, so text that merely contains
// these words does not match.
std::string fix_empty_changes(const std::string& json) {
  const boost::regex empty_changes("\"changes\": *\"\"");
  return boost::regex_replace(json, empty_changes, "\"changes\": []");
}

}  // namespace sarvel::datasync
