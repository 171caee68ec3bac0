#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <cstdio>
#include <iomanip>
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
  databases_[public_id()];
  databases_[external_id()];
}

datasync_model::database* datasync_model::find(const std::string& db) {
  const auto it = databases_.find(db);
  return it == databases_.end() ? nullptr : &it->second;
}

const datasync_model::database* datasync_model::find(const std::string& db) const {
  const auto it = databases_.find(db);
  return it == databases_.end() ? nullptr : &it->second;
}

std::int64_t datasync_model::commit(database& d, std::string change_json) {
  d.deltas.push_back({d.revision, d.revision + 1, "[" + change_json + "]"});
  return ++d.revision;
}

std::int64_t datasync_model::insert_record(const std::string& db, const datasync_record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  if (!d || ds_find_record(d->records, record.collection_id, record.record_id) != d->records.end()) return 0;
  d->records.push_back(record);
  return commit(*d, ds_record_change("insert", record));
}

std::int64_t datasync_model::set_record(const std::string& db, const datasync_record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  if (!d) return 0;
  const auto it = ds_find_record(d->records, record.collection_id, record.record_id);
  if (it != d->records.end()) d->records.erase(it);
  d->records.push_back(record);
  return commit(*d, ds_record_change("set", record));
}

std::int64_t datasync_model::update_record(const std::string& db, const std::string& collection,
                                           const std::string& record,
                                           const std::vector<datasync_field_change>& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  if (!d) return 0;
  const auto it = ds_find_record(d->records, collection, record);
  if (it == d->records.end()) return 0;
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

std::int64_t datasync_model::delete_record(const std::string& db, const std::string& collection,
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
    d.records.push_back(std::move(record));
  }
  return commit(d, changes);
}

std::int64_t datasync_model::set_field(const std::string& db, const std::string& collection,
                                       const std::string& record, const std::string& field,
                                       const datasync_value& value) {
  return update_record(db, collection, record, {{field, value}});
}

std::int64_t datasync_model::delete_field(const std::string& db, const std::string& collection,
                                          const std::string& record, const std::string& field) {
  return update_record(db, collection, record, {{field, std::nullopt}});
}

std::int64_t datasync_model::push_raw_change(const std::string& db, const std::string& change_json) {
  std::lock_guard<std::mutex> lock(mutex_);
  database* d = find(db);
  return d ? commit(*d, change_json) : 0;
}

void datasync_model::drop_history(const std::string& db) {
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

std::int64_t datasync_model::revision(const std::string& db) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const database* d = find(db);
  return d ? d->revision : 0;
}

std::vector<datasync_record> datasync_model::records(const std::string& db) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const database* d = find(db);
  return d ? d->records : std::vector<datasync_record>();
}

std::string datasync_model::snapshot_json(const std::string& id, const database& d) const {
  std::string items;
  for (const auto& record : d.records) {
    std::string fields;
    for (const auto& [field_id, value] : record.fields)
      fields += (fields.empty() ? "" : ",") + ds_field_json(field_id, value);
    items += (items.empty() ? "" : ",") + std::string("{\"collection_id\":") + json_quote(record.collection_id) +
             ",\"record_id\":" + json_quote(record.record_id) + ",\"fields\":[" + fields + "]}";
  }
  return "{\"database_id\":" + json_quote(id) + ",\"revision\":" + std::to_string(d.revision) +
         ",\"records\":{\"items\":[" + items + "]}}";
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

datasync_model::response datasync_model::answer(const std::string& method, const std::string& path,
                                                const std::string& query) const {
  static const std::string prefix = "/v1/data/app/databases/";
  if (path.compare(0, prefix.size(), prefix) != 0) return {404, "{\"error\":\"NotFoundError\"}"};
  std::string rest = path.substr(prefix.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const auto slash = rest.rfind('/');
  if (slash == std::string::npos) return {404, "{\"error\":\"NotFoundError\"}"};
  const std::string id = percent_decode(rest.substr(0, slash));
  const std::string what = rest.substr(slash + 1);
  if (method != "GET") return {405, "{\"error\":\"MethodNotAllowedError\"}"};
  std::lock_guard<std::mutex> lock(mutex_);
  const database* d = find(id);
  if (!d || (what != "snapshot" && what != "deltas")) return {404, "{\"error\":\"NotFoundError\"}"};
  if (what == "snapshot") return {200, snapshot_json(id, *d)};
  return deltas_answer(id, *d, query);
}

}  // namespace sarvel::test
