#include "core/state/datasync_db.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace sarvel::core::detail {

using boost::property_tree::ptree;

namespace {

const ptree* ds_find_record(const ptree& tree, const std::string& collection_id, const std::string& record_id) {
  if (collection_id.empty() || record_id.empty()) return nullptr;
  const auto items = tree.get_child_optional("records.items");
  if (!items) return nullptr;
  for (const auto& element : *items) {
    if (element.second.get_optional<std::string>("collection_id") == collection_id &&
        element.second.get_optional<std::string>("record_id") == record_id)
      return &element.second;
  }
  return nullptr;
}

ptree* ds_find_record(ptree& tree, const std::string& collection_id, const std::string& record_id) {
  return const_cast<ptree*>(ds_find_record(static_cast<const ptree&>(tree), collection_id, record_id));
}

void ds_delete_record(ptree& tree, const ptree* record) {
  ptree& items = tree.get_child("records.items");
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (&it->second == record) {
      items.erase(it);
      return;
    }
  }
}

// A child that is about to hold array elements: created when missing, and a
// scalar in its place loses its text (the JSON writer refuses a node with both).
ptree& ds_array_child(ptree& parent, const std::string& path) {
  auto existing = parent.get_child_optional(path);
  ptree& child = existing ? *existing : parent.put_child(path, ptree());
  if (child.empty()) child.data().clear();
  return child;
}

bool ds_convert_value(const ptree& source, ptree& value) {
  const auto type = source.get_optional<std::string>("type");
  if (!type || type->empty()) return false;
  value.put("type", *type);
  if (*type == "binary" || *type == "string" || *type == "datetime") {
    const auto text = source.get_optional<std::string>(*type);
    if (!text || text->empty()) return false;
    value.put(*type, *text);
    return true;
  }
  if (*type == "double") {
    const auto x = source.get_optional<double>("double");
    if (!x) return false;
    value.put("double", *x);
    return true;
  }
  if (*type == "integer") {
    const auto n = source.get_optional<std::int64_t>("integer");
    if (!n) return false;
    value.put("integer", *n);
    return true;
  }
  if (*type == "boolean") {
    const auto b = source.get_optional<bool>("boolean");
    if (!b) return false;
    value.put("boolean", *b);
    return true;
  }
  return *type == "nan" || *type == "ninf" || *type == "inf" || *type == "null";
}

bool ds_delete_field(ptree& record, const ptree& change, std::string id) {
  if (id.empty()) {
    id = change.get("field_id", std::string());
    if (id.empty()) return false;
  }
  auto fields = record.get_child_optional("fields");
  if (!fields) return false;
  for (auto it = fields->begin(); it != fields->end(); ++it) {
    if (it->second.get_optional<std::string>("field_id") == id) {
      fields->erase(it);
      return true;
    }
  }
  return false;
}

bool ds_set_field(ptree& record, const ptree& change) {
  const std::string id = change.get("field_id", std::string());
  if (id.empty()) return false;
  ds_delete_field(record, change, id);
  const auto source = change.get_child_optional("value");
  if (!source) return false;
  ptree value;
  if (!ds_convert_value(*source, value)) return false;
  ptree field;
  field.put("field_id", id);
  field.put_child("value", value);
  ds_array_child(record, "fields").push_back(std::make_pair(std::string(), field));
  return true;
}

bool ds_apply_field_changes(ptree& record, const ptree& change) {
  for (const auto& element : change.get_child("changes")) {
    const auto type = element.second.get_optional<std::string>("change_type");
    if (!type) return false;
    bool ok = false;
    if (*type == "set")
      ok = ds_set_field(record, element.second);
    else if (*type == "delete")
      ok = ds_delete_field(record, element.second, std::string());
    // List operations ("list_item_*") are not supported, nor anything else.
    if (!ok) return false;
  }
  return true;
}

bool ds_insert_record(ptree& tree, const std::string& collection_id, const std::string& record_id,
                      const ptree& change) {
  ptree record;
  record.put("collection_id", collection_id);
  record.put("record_id", record_id);
  ptree& items = ds_array_child(tree, "records.items");
  items.push_back(std::make_pair(std::string(), record));
  return ds_apply_field_changes(items.back().second, change);
}

bool ds_apply_delta(ptree& tree, const ptree& delta) {
  const auto base = delta.get_optional<std::int64_t>("base_revision");
  const auto rev = delta.get_optional<std::int64_t>("revision");
  const auto current = datasync_tree_revision(tree);
  if (!base || !rev || !current || *base != *current) return false;
  for (const auto& element : delta.get_child("changes")) {
    const ptree& change = element.second;
    const auto type = change.get_optional<std::string>("change_type");
    const auto collection_id = change.get_optional<std::string>("collection_id");
    const auto record_id = change.get_optional<std::string>("record_id");
    if (!type || !collection_id || !record_id) return false;
    if (*type == "insert") {
      if (!ds_insert_record(tree, *collection_id, *record_id, change)) return false;
    } else if (*type == "update") {
      ptree* record = ds_find_record(tree, *collection_id, *record_id);
      if (!record || !ds_apply_field_changes(*record, change)) return false;
    } else if (*type == "set") {
      if (const ptree* record = ds_find_record(tree, *collection_id, *record_id)) ds_delete_record(tree, record);
      if (!ds_insert_record(tree, *collection_id, *record_id, change)) return false;
    } else if (*type == "delete") {
      const ptree* record = ds_find_record(tree, *collection_id, *record_id);
      if (!record) return false;
      ds_delete_record(tree, record);
    } else {
      return false;
    }
  }
  tree.put("revision", *rev);
  return true;
}

bool ds_apply_delta_items(ptree& tree, const ptree& answer) {
  for (const auto& element : answer.get_child("items"))
    if (!ds_apply_delta(tree, element.second)) return false;
  if (const auto id = answer.get_optional<std::string>("database_id")) tree.put("database_id", *id);
  return true;
}

}  // namespace

boost::optional<std::int64_t> datasync_tree_revision(const ptree& tree) {
  return tree.get_optional<std::int64_t>("revision");
}

datasync_db::datasync_db(std::string id)
    : id_(std::move(id)), short_id_(id_.size() > 4 ? id_.substr(0, 4) : id_) {}

datasync_db::lock_holder datasync_db::lock() {
  return boost::make_shared<boost::unique_lock<boost::recursive_mutex>>(mutex_);
}

void datasync_db::set_updated(bool value) {
  updated_ = value;
  if (value) in_progress_ = pending_ = false;
}

void datasync_db::set_in_progress(bool value) {
  in_progress_ = value;
  if (value) updated_ = false;
}

void datasync_db::set_pending(bool value) {
  pending_ = value;
  if (value) updated_ = false;
}

void datasync_db::reset() {
  snapshot_ = ptree();
  updated_ = in_progress_ = pending_ = false;
  working_copy_.reset();
}

boost::optional<std::int64_t> datasync_db::revision() const { return datasync_tree_revision(snapshot_); }

boost::optional<std::int64_t> datasync_db::pending_revision() const {
  if (!working_copy_) return boost::none;
  return datasync_tree_revision(working_copy_->tree);
}

std::string datasync_db::snapshot_url() const { return "/v1/data/app/databases/" + id_ + "/snapshot/"; }
std::string datasync_db::deltas_url() const { return "/v1/data/app/databases/" + id_ + "/deltas/"; }

std::string datasync_db::to_json() const {
  std::ostringstream out;
  boost::property_tree::write_json(out, snapshot_, false);
  std::string text = out.str();
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text)
    if (c != '\r' && c != '\n') compact += c;
  return compact;
}

void datasync_db::set_snapshot(const ptree& tree) {
  const auto id = tree.get_optional<std::string>("database_id");
  if (id && *id != id_) return;
  snapshot_ = tree;
}

bool datasync_db::apply_deltas(const ptree& answer) {
  const auto base = answer.get_optional<std::int64_t>("base_revision");
  const auto rev = answer.get_optional<std::int64_t>("revision");
  if (!working_copy_) {
    const auto current = revision();
    if (!current) return false;
    if (base && rev && *base == *rev && *current == *rev) return true;
    working_copy_ = boost::make_shared<datasync_db_updater>(snapshot_);
  }
  bool applied = false;
  try {
    const auto copy_revision = datasync_tree_revision(working_copy_->tree);
    applied = base && rev && copy_revision && *copy_revision == *base &&
              ds_apply_delta_items(working_copy_->tree, answer);
  } catch (...) {
    // A half-applied copy must not meet the next answer.
    working_copy_.reset();
    throw;
  }
  if (!applied) {
    working_copy_.reset();
    return false;
  }
  if (datasync_tree_revision(working_copy_->tree) == *rev) {
    snapshot_.swap(working_copy_->tree);
    working_copy_.reset();
  }
  return true;
}

std::vector<const ptree*> datasync_db::find_records(const std::string& collection_id) const {
  std::vector<const ptree*> found;
  if (collection_id.empty()) return found;
  const auto items = snapshot_.get_child_optional("records.items");
  if (!items) return found;
  for (const auto& element : *items)
    if (element.second.get_optional<std::string>("collection_id") == collection_id) found.push_back(&element.second);
  return found;
}

}  // namespace sarvel::core::detail
