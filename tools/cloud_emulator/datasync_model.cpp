#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>

namespace sarvel::test {
namespace {


std::string ds_field_json(const std::string& field_id, const datasync_value& value) {
  return "{\"field_id\":" + json_quote(field_id) + ",\"value\":" + value.to_json() + "}";
}

std::string ds_set_change(const std::string& field_id, const datasync_value& value) {
  return "{\"change_type\":\"set\",\"field_id\":" + json_quote(field_id) + ",\"value\":" + value.to_json() + "}";
}

std::string ds_record_change(const char* type, const datasync_record& record) {
  std::string changes;
  for (const auto& [id, value] : record.fields) changes += (changes.empty() ? "" : ",") + ds_set_change(id, value);
  return std::string("{\"change_type\":\"") + type + "\",\"collection_id\":" + json_quote(record.collection_id) +
         ",\"record_id\":" + json_quote(record.record_id) + ",\"changes\":[" + changes + "]}";
}

std::vector<datasync_record>::iterator ds_find_record(std::vector<datasync_record>& records,
                                                      const std::string& collection, const std::string& id) {
  for (auto it = records.begin(); it != records.end(); ++it)
    if (it->collection_id == collection && it->record_id == id) return it;
  return records.end();
}

void ds_assign_field(datasync_fields& fields, const std::string& id, const datasync_value& value) {
  for (auto& field : fields)
    if (field.first == id) {
      field.second = value;
      return;
    }
  fields.emplace_back(id, value);
}

bool ds_erase_field(datasync_fields& fields, const std::string& id) {
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (it->first == id) {
      fields.erase(it);
      return true;
    }
  return false;
}


// A strict reader of the client's delta bodies, which keeps what kind each
// value was: the service takes every scalar of a delta as a JSON string.
struct ds_json {
  enum kind_type { null, boolean, number, string, array, object } kind = null;
  std::string text;  // a string unescaped, a number or word as written
  std::vector<std::pair<std::string, ds_json>> members;  // object members in order, array items unnamed

  const ds_json* member(const std::string& name) const {
    for (const auto& m : members)
      if (m.first == name) return &m.second;
    return nullptr;
  }
};

class ds_json_reader {
public:
  explicit ds_json_reader(const std::string& text) : text_(text) {}

  bool read(ds_json& out) {
    if (!value(out, 0)) return false;
    blanks();
    return at_ == text_.size();
  }

private:
  void blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(const char* w) {
    const std::string text(w);
    if (text_.compare(at_, text.size(), text) != 0) return false;
    at_ += text.size();
    return true;
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  void utf8(unsigned code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  bool quad(unsigned& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(text_[at_++]);
      if (h < 0) return false;
      code = code * 16 + static_cast<unsigned>(h);
    }
    return true;
  }
  bool string_value(std::string& out) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!quad(code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && word("\\u")) {
            unsigned low = 0;
            if (!quad(low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8(code, out);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool value(ds_json& out, int depth) {
    if (depth > 32) return false;
    blanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      out.kind = ds_json::string;
      return string_value(out.text);
    }
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      out.kind = object ? ds_json::object : ds_json::array;
      ++at_;
      if (take(object ? '}' : ']')) return true;
      do {
        std::string name;
        if (object && (!string_value(name) || !take(':'))) return false;
        ds_json item;
        if (!value(item, depth + 1)) return false;
        out.members.emplace_back(std::move(name), std::move(item));
      } while (take(','));
      return take(object ? '}' : ']');
    }
    if (word("true") || word("false")) {
      out.kind = ds_json::boolean;
      return true;
    }
    if (word("null")) return true;
    const std::size_t from = at_;
    while (at_ < text_.size() && std::string("+-.0123456789eE").find(text_[at_]) != std::string::npos) ++at_;
    out.kind = ds_json::number;
    out.text = text_.substr(from, at_ - from);
    return !out.text.empty();
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

bool ds_is_string(const ds_json* value) { return value && value->kind == ds_json::string; }

// An object with exactly these members, each present.
bool ds_has_members(const ds_json& object, std::initializer_list<const char*> names) {
  if (object.kind != ds_json::object || object.members.size() != names.size()) return false;
  for (const char* name : names)
    if (!object.member(name)) return false;
  return true;
}

// A JSON number as text: -?digits[.digits][(e|E)[+-]digits].
bool ds_number_text(const std::string& t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

bool ds_whole_decimal(const std::string& t, std::int64_t& n) {
  const std::size_t from = !t.empty() && t[0] == '-' ? 1 : 0;
  if (t.size() == from || t.size() - from > 18) return false;
  for (std::size_t i = from; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  n = std::stoll(t);
  return true;
}

// {"type": T, T: text} with every scalar a string, as the client writes values.
std::optional<datasync_value> ds_client_value(const ds_json& node) {
  const ds_json* type = node.member("type");
  if (!ds_is_string(type) || !ds_has_members(node, {"type", type->text.c_str()})) return std::nullopt;
  const ds_json* member = node.member(type->text);
  if (!ds_is_string(member)) return std::nullopt;
  const std::string& text = member->text;
  if (type->text == "string") return datasync_value::string(text);
  if (type->text == "integer") {
    std::int64_t n = 0;
    if (!ds_whole_decimal(text, n)) return std::nullopt;
    return datasync_value::integer(n);
  }
  if (type->text == "double") {
    if (!ds_number_text(text)) return std::nullopt;
    return datasync_value::raw("double", text);
  }
  if (type->text == "boolean") {
    if (text != "true" && text != "false") return std::nullopt;
    return datasync_value::boolean(text == "true");
  }
  return std::nullopt;
}

struct ds_client_change {
  std::string type;
  std::string collection_id;
  std::string record_id;
  std::vector<datasync_field_change> fields;
};

// The changes of a client delta; nothing when the body is not such a delta.
std::optional<std::vector<ds_client_change>> ds_read_client_delta(const std::string& body) {
  ds_json root;
  if (!ds_json_reader(body).read(root) || !ds_has_members(root, {"delta_id", "changes"}) ||
      !ds_is_string(root.member("delta_id")) || root.member("changes")->kind != ds_json::array)
    return std::nullopt;
  std::vector<ds_client_change> out;
  for (const auto& item : root.member("changes")->members) {
    const ds_json& change = item.second;
    if (!ds_has_members(change, {"change_type", "collection_id", "record_id", "changes"})) return std::nullopt;
    const ds_json* type = change.member("change_type");
    if (!ds_is_string(type) || !ds_is_string(change.member("collection_id")) ||
        !ds_is_string(change.member("record_id")) || change.member("changes")->kind != ds_json::array)
      return std::nullopt;
    if (type->text != "insert" && type->text != "update" && type->text != "set" && type->text != "delete")
      return std::nullopt;
    ds_client_change parsed{type->text, change.member("collection_id")->text, change.member("record_id")->text, {}};
    for (const auto& field_item : change.member("changes")->members) {
      const ds_json& field = field_item.second;
      if (!ds_has_members(field, {"change_type", "field_id", "value"})) return std::nullopt;
      const ds_json* field_type = field.member("change_type");
      if (!ds_is_string(field_type) || !ds_is_string(field.member("field_id"))) return std::nullopt;
      const auto value = ds_client_value(*field.member("value"));
      if (!value) return std::nullopt;
      if (field_type->text == "set")
        parsed.fields.push_back({field.member("field_id")->text, *value});
      else if (field_type->text == "delete")
        parsed.fields.push_back({field.member("field_id")->text, std::nullopt});
      else
        return std::nullopt;
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

std::string ds_change_json(const ds_client_change& change) {
  std::string fields;
  for (const auto& field : change.fields) {
    fields += fields.empty() ? "" : ",";
    if (field.value)
      fields += ds_set_change(field.field_id, *field.value);
    else
      fields += "{\"change_type\":\"delete\",\"field_id\":" + json_quote(field.field_id) + "}";
  }
  return "{\"change_type\":\"" + change.type + "\",\"collection_id\":" + json_quote(change.collection_id) +
         ",\"record_id\":" + json_quote(change.record_id) + ",\"changes\":[" + fields + "]}";
}

const datasync_model::response ds_not_found{404, "{\"error\":\"NotFoundError\"}", {}};
const datasync_model::response ds_bad_request{400, "{\"error\":\"BadRequestError\"}", {}};


}  // namespace

datasync_value datasync_value::string(const std::string& text) { return {"string", json_quote(text)}; }
datasync_value datasync_value::integer(std::int64_t n) { return {"integer", std::to_string(n)}; }
datasync_value datasync_value::real(double x) {
  std::ostringstream out;
  out << std::setprecision(17) << x;
  return {"double", out.str()};
}
datasync_value datasync_value::boolean(bool b) { return {"boolean", b ? "true" : "false"}; }
datasync_value datasync_value::bare(const std::string& type) { return {type, std::string()}; }
datasync_value datasync_value::raw(const std::string& type, const std::string& member_json) {
  return {type, member_json};
}

std::string datasync_value::to_json() const {
  std::string json = "{\"type\":" + json_quote(type);
  if (!member_json.empty()) json += "," + json_quote(type) + ":" + member_json;
  return json + "}";
}

datasync_model::datasync_model() {
  databases_[public_id()].short_snapshot = true;
  databases_[external_id()].short_snapshot = true;
}

datasync_model::database* datasync_model::find(const datasync_db_ref& db) {
  const auto it = databases_.find(db);
  return it == databases_.end() ? nullptr : &it->second;
}

const datasync_model::database* datasync_model::find(const datasync_db_ref& db) const {
  const auto it = databases_.find(db);
  return it == databases_.end() ? nullptr : &it->second;
}

std::string datasync_model::public_config_id(const std::string& owner, const std::string& prefix) {
  return ".pub." + owner + "@" + prefix + user_config_id();
}

bool datasync_model::create_database(const datasync_db_ref& db, const std::string& title, const std::string& created,
                                     const std::string& modified) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (find(db)) return false;
  database& d = databases_[db];
  d.title = title;
  d.created = created;
  d.modified = modified;
  return true;
}

bool datasync_model::delete_database(const datasync_db_ref& db) {
  std::lock_guard<std::mutex> lock(mutex_);
  return databases_.erase(db) != 0;
}

bool datasync_model::exists(const datasync_db_ref& db) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(db) != nullptr;
}

std::int64_t datasync_model::commit(database& d, std::string change_json) {
  d.deltas.push_back({d.revision, d.revision + 1, "[" + change_json + "]"});
  ++d.revision;
  if (commit_listener_)
    for (const auto& [ref, db] : databases_)
      if (&db == &d) commit_listener_(ref, d.revision);
  return d.revision;
}

void datasync_model::set_commit_listener(commit_listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  commit_listener_ = std::move(listener);
}

std::int64_t datasync_model::insert_record(const datasync_db_ref& db, const datasync_record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  if (!d || ds_find_record(d->records, record.collection_id, record.record_id) != d->records.end()) return 0;
  d->records.push_back(record);
  d->records.back().revision = d->revision + 1;
  return commit(*d, ds_record_change("insert", record));
}

std::int64_t datasync_model::set_record(const datasync_db_ref& db, const datasync_record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  if (!d) return 0;
  const auto it = ds_find_record(d->records, record.collection_id, record.record_id);
  if (it != d->records.end()) d->records.erase(it);
  d->records.push_back(record);
  d->records.back().revision = d->revision + 1;
  return commit(*d, ds_record_change("set", record));
}

std::int64_t datasync_model::update_record(const datasync_db_ref& db, const std::string& collection,
                                           const std::string& record,
                                           const std::vector<datasync_field_change>& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  if (!d) return 0;
  const auto it = ds_find_record(d->records, collection, record);
  if (it == d->records.end()) return 0;
  it->revision = d->revision + 1;
  std::string json;
  for (const auto& change : changes) {
    if (change.value) {
      ds_assign_field(it->fields, change.field_id, *change.value);
      json += (json.empty() ? "" : ",") + ds_set_change(change.field_id, *change.value);
    } else {
      ds_erase_field(it->fields, change.field_id);
      json += (json.empty() ? "" : ",") + std::string("{\"change_type\":\"delete\",\"field_id\":") +
              json_quote(change.field_id) + "}";
    }
  }
  return commit(*d, "{\"change_type\":\"update\",\"collection_id\":" + json_quote(collection) +
                        ",\"record_id\":" + json_quote(record) + ",\"changes\":[" + json + "]}");
}

std::int64_t datasync_model::delete_record(const datasync_db_ref& db, const std::string& collection,
                                           const std::string& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  if (!d) return 0;
  const auto it = ds_find_record(d->records, collection, record);
  if (it == d->records.end()) return 0;
  d->records.erase(it);
  return commit(*d, "{\"change_type\":\"delete\",\"collection_id\":" + json_quote(collection) +
                        ",\"record_id\":" + json_quote(record) + "}");
}

std::int64_t datasync_model::set_client_configuration(
    const std::string& mode, const std::vector<std::pair<std::string, std::string>>& values) {
  datasync_record record{mode.empty() ? "config_v3" : "config_v3_" + mode, "windows", {}};
  for (const auto& [key, text] : values) record.fields.emplace_back(key, datasync_value::string(text));
  return set_record(public_id(), record);
}

std::int64_t datasync_model::set_restore_list(const std::vector<restore_item>& items) {
  std::lock_guard<std::mutex> lock(mutex_);
  database& d = *find(public_id());
  // One delta: the old list's deletes, then the new records.
  std::string changes;
  for (auto it = d.records.begin(); it != d.records.end();) {
    if (it->collection_id != "restore_db") {
      ++it;
      continue;
    }
    changes += (changes.empty() ? "" : ",") + std::string("{\"change_type\":\"delete\",\"collection_id\":") +
               json_quote(it->collection_id) + ",\"record_id\":" + json_quote(it->record_id) + "}";
    it = d.records.erase(it);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    datasync_record record{"restore_db", std::to_string(i),
                           {{"md5", datasync_value::string(items[i].md5)},
                            {"sha256", datasync_value::string(items[i].sha256)},
                            {"size", datasync_value::integer(items[i].size)}}};
    changes += (changes.empty() ? "" : ",") + ds_record_change("insert", record);
    record.revision = d.revision + 1;
    d.records.push_back(std::move(record));
  }
  return commit(d, changes);
}

std::int64_t datasync_model::set_field(const datasync_db_ref& db, const std::string& collection,
                                       const std::string& record, const std::string& field,
                                       const datasync_value& value) {
  return update_record(db, collection, record, {{field, value}});
}

std::int64_t datasync_model::delete_field(const datasync_db_ref& db, const std::string& collection,
                                          const std::string& record, const std::string& field) {
  return update_record(db, collection, record, {{field, std::nullopt}});
}

std::int64_t datasync_model::push_raw_change(const datasync_db_ref& db, const std::string& change_json) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  return d ? commit(*d, change_json) : 0;
}

void datasync_model::drop_history(const datasync_db_ref& db) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (database* d = find(db)) {
    d->deltas.clear();
    d->history_base = d->revision;
  }
}

void datasync_model::set_deltas_page_limit(std::size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_limit_ = limit;
}

std::int64_t datasync_model::set_unviewed_count(const datasync_value& count) {
  create_database(notifications_id(), "notifications");
  return set_record(notifications_id(), {"meta", "meta", {{"unviewed_count", count}}});
}

std::int64_t datasync_model::revision(const datasync_db_ref& db) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const database* d = find(db);
  return d ? d->revision : 0;
}

std::vector<datasync_record> datasync_model::records(const datasync_db_ref& db) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const database* d = find(db);
  return d ? d->records : std::vector<datasync_record>();
}

std::string datasync_model::records_json(const database& d, const std::optional<std::string>& collection,
                                         bool revisions) const {
  std::string items;
  for (const auto& record : d.records) {
    if (collection && record.collection_id != *collection) continue;
    std::string fields;
    for (const auto& [field_id, value] : record.fields)
      fields += (fields.empty() ? "" : ",") + ds_field_json(field_id, value);
    items += (items.empty() ? "" : ",") + std::string("{\"collection_id\":") + json_quote(record.collection_id) +
             ",\"record_id\":" + json_quote(record.record_id) +
             (revisions ? ",\"revision\":" + std::to_string(record.revision) : std::string()) + ",\"fields\":[" +
             fields + "]}";
  }
  return "[" + items + "]";
}

// The size is the bytes of the records' JSON.
std::string datasync_model::info_json(const std::string& id, const database& d) const {
  return "{\"records_count\":" + std::to_string(d.records.size()) + ",\"created\":" + json_quote(d.created) +
         ",\"modified\":" + json_quote(d.modified) + ",\"database_id\":" + json_quote(id) +
         ",\"title\":" + json_quote(d.title) + ",\"revision\":" + std::to_string(d.revision) +
         ",\"size\":" + std::to_string(records_json(d, std::nullopt).size()) + "}";
}

std::string datasync_model::snapshot_json(const std::string& id, const database& d, const std::string& query) const {
  const std::optional<std::string> collection = query_value(query, "collection_id");
  if (d.short_snapshot)
    return "{\"database_id\":" + json_quote(id) + ",\"revision\":" + std::to_string(d.revision) +
           ",\"records\":{\"items\":" + records_json(d, collection, false) + "}}";
  std::size_t count = 0;
  for (const auto& record : d.records) count += !collection || record.collection_id == *collection;
  return "{\"records_count\":" + std::to_string(count) + ",\"created\":" + json_quote(d.created) +
         ",\"modified\":" + json_quote(d.modified) + ",\"size\":" +
         std::to_string(records_json(d, std::nullopt).size()) + ",\"database_id\":" + json_quote(id) +
         ",\"revision\":" + std::to_string(d.revision) + ",\"records\":{\"items\":" + records_json(d, collection) +
         "}}";
}

datasync_model::response datasync_model::deltas_answer(const std::string& id, const database& d,
                                                       const std::string& query) const {
  const auto base_text = query_value(query, "base_revision");
  std::int64_t base = 0;
  try {
    std::size_t used = 0;
    base = base_text ? std::stoll(*base_text, &used) : 0;
    if (!base_text || used != base_text->size()) return {400, "{\"error\":\"BadRequestError\"}"};
  } catch (const std::exception&) {
    return {400, "{\"error\":\"BadRequestError\"}"};
  }
  // Outside the kept history, an unknown future revision included.
  if (base < d.history_base || base > d.revision) return {410, "{\"error\":\"GoneError\"}"};
  std::string items;
  std::size_t count = 0;
  for (const auto& delta : d.deltas) {
    if (delta.base_revision < base) continue;
    if (page_limit_ != 0 && count == page_limit_) break;
    ++count;
    items += (items.empty() ? "" : ",") + std::string("{\"base_revision\":") + std::to_string(delta.base_revision) +
             ",\"revision\":" + std::to_string(delta.revision) + ",\"changes\":" + delta.changes_json + "}";
  }
  return {200, "{\"base_revision\":" + std::to_string(base) + ",\"revision\":" + std::to_string(d.revision) +
                   ",\"database_id\":" + json_quote(id) + ",\"items\":[" + items + "]}"};
}

bool datasync_model::split_path(const request& r, datasync_db_ref& db, std::string& what) {
  for (const char* context : {"app", "user"}) {
    const std::string prefix = std::string("/v1/data/") + context + "/databases/";
    if (r.path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = r.path.substr(prefix.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    what.clear();
    for (const char* tail : {"/snapshot", "/deltas"}) {
      const std::string t(tail);
      if (rest.size() > t.size() && rest.compare(rest.size() - t.size(), t.size(), t) == 0) {
        what = t.substr(1);
        rest.resize(rest.size() - t.size());
        break;
      }
    }
    // The id is decoded only now: an escaped '/' stays part of it.
    db.context = context;
    db.id = percent_decode(rest);
    const bool own = db.context == "user" || db.id == user_config_id();
    db.account = own ? r.account : std::string();
    return !db.id.empty() && rest.find('/') == std::string::npos;
  }
  return false;
}

datasync_model::response datasync_model::commit_client_delta(database& d, const request& r) {
  std::int64_t base = 0;
  if (!r.if_match || !ds_whole_decimal(*r.if_match, base) || (*r.if_match)[0] == '-') return ds_bad_request;
  const auto changes = ds_read_client_delta(r.body);
  if (!changes) return ds_bad_request;
  const std::vector<std::pair<std::string, std::string>> current{{"ETag", std::to_string(d.revision)}};
  if (base < d.history_base) return {410, "{\"error\":\"GoneError\"}", current};
  if (base != d.revision) return {409, "{\"error\":\"ConflictError\"}", current};
  // Applied to a copy: a refused change leaves the database as it was.
  std::vector<datasync_record> records = d.records;
  const std::int64_t next = d.revision + 1;
  std::string json;
  for (const auto& change : *changes) {
    auto it = ds_find_record(records, change.collection_id, change.record_id);
    if (change.type == "delete") {
      if (it != records.end()) records.erase(it);
    } else if (change.type == "update") {
      if (it == records.end()) return ds_bad_request;
      for (const auto& field : change.fields)
        if (field.value)
          ds_assign_field(it->fields, field.field_id, *field.value);
        else
          ds_erase_field(it->fields, field.field_id);
      it->revision = next;
    } else {
      datasync_record record{change.collection_id, change.record_id, {}, next};
      for (const auto& field : change.fields)
        if (field.value) ds_assign_field(record.fields, field.field_id, *field.value);
      if (it != records.end())
        *it = record;
      else
        records.push_back(record);
    }
    json += (json.empty() ? "" : ",") + ds_change_json(change);
  }
  d.records = std::move(records);
  const std::int64_t revision = commit(d, json);
  return {201, "{\"revision\":" + std::to_string(revision) + "}", {{"ETag", std::to_string(revision)}}};
}

datasync_model::response datasync_model::answer(const request& r) {
  datasync_db_ref db("");
  std::string what;
  if (!split_path(r, db, what)) return ds_not_found;
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  if (what.empty() && r.method == "PUT") {
    if (d) return {200, info_json(db.id, *d), {}};
    return {201, info_json(db.id, databases_[db]), {}};
  }
  if (!d) return ds_not_found;
  if (what.empty() && r.method == "GET") return {200, info_json(db.id, *d), {}};
  if (what.empty() && r.method == "DELETE") {
    databases_.erase(db);
    return {204, std::string(), {}};
  }
  if (what == "snapshot" && r.method == "GET") return {200, snapshot_json(db.id, *d, r.query), {}};
  if (what == "deltas" && r.method == "GET") return deltas_answer(db.id, *d, r.query);
  if (what == "deltas" && r.method == "POST") return commit_client_delta(*d, r);
  return {405, "{\"error\":\"MethodNotAllowedError\"}", {}};
}

}  // namespace sarvel::test
