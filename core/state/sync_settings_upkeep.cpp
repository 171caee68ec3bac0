// Keeping the selective-sync rules true to folders that are renamed, moved or
// gone; the ignore list and the switch marks of the switching code.
#include "core/state/sync_settings.hpp"

#include "core/fs/path_rules.hpp"
#include "core/util/text.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace sarvel::core::detail {

namespace {

bool upkeep_url_starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

boost::filesystem::path upkeep_parent_of(const boost::filesystem::path& p) {
  boost::filesystem::path parent = p.parent_path();
  if (parent == p) parent.clear();
  return parent;
}

}  // namespace

std::size_t sync_settings::erase_path_rules(const boost::filesystem::path& local_path, sync_rule_set* keep) {
  path_index& index = rules_.get<by_local_path>();
  auto range = index.equal_range(local_path);
  std::size_t count = 0;
  for (auto it = range.first; it != range.second; ++count) {
    if (keep) keep->insert(*it);
    it = index.erase(it);
  }
  return count;
}

std::size_t sync_settings::remove_path(const boost::filesystem::path& local_path, bool with_children) {
  boost::mutex::scoped_lock lock(mutex_);
  std::size_t count = erase_path_rules(local_path, &removed_rules_);
  if (count != 0) log_line("SYNC_SETTINGS path \"" + path_text(local_path) + "\" removed");
  if (with_children) count += erase_children(local_path, std::string(), true);
  if (count != 0) write_list(false, save_callback_type());
  return count;
}

std::size_t sync_settings::remove_url(const std::string& url, bool with_children) {
  boost::mutex::scoped_lock lock(mutex_);
  url_index& index = rules_.get<by_url>();
  auto range = index.equal_range(url);
  std::size_t count = 0;
  for (auto it = range.first; it != range.second; ++count) {
    removed_rules_.insert(*it);
    it = index.erase(it);
  }
  if (count != 0) log_line("SYNC_SETTINGS url \"" + url + "\" removed");
  if (with_children) count += erase_children(boost::filesystem::path(), url, true);
  if (count != 0) write_list(false, save_callback_type());
  return count;
}

void sync_settings::on_local_rename(const boost::filesystem::path& old_path, const boost::filesystem::path& new_path) {
  if (old_path.empty() || new_path.empty()) return;
  boost::mutex::scoped_lock lock(mutex_);
  path_index& index = rules_.get<by_local_path>();
  std::vector<sync_rule> added;
  std::vector<const sync_rule*> renamed;
  for (auto it = index.lower_bound(old_path); it != index.end(); ++it) {
    boost::filesystem::path moved;
    if (it->local_path == old_path) {
      moved = new_path;
    } else if (is_subpath(it->local_path.native(), old_path.native(), false)) {
      const boost::filesystem::path relative = it->local_path.lexically_relative(old_path);
      if (relative.empty()) continue;
      moved = new_path / relative;
    } else {
      if (!path_starts_with(it->local_path, old_path)) break;
      continue;
    }
    sync_rule rule;
    rule.local_path = moved;
    rule.url = path_to_utf8_strict(moved);
    rule.id = it->id;
    rule.excluded = it->excluded;
    added.push_back(rule);
    renamed.push_back(&*it);
  }
  // Inserted after the walk, so a new name below the old one is never walked again.
  for (const sync_rule& rule : added) {
    rules_.insert(rule);
    log_line("SYNC_SETTINGS added " + describe_rule(rule) + " on local rename");
  }
  for (const sync_rule* rule : renamed) rule->stale = true;
  if (!added.empty()) write_list(false, save_callback_type());
}

void sync_settings::copy_rules_on_move(const sync_rule_set& set, const std::string& old_url,
                                       const std::string& new_url, bool same_parent, bool& inserted) {
  const url_index& index = set.get<by_url>();
  for (auto it = index.lower_bound(old_url); it != index.end(); ++it) {
    const bool is_folder = it->url == old_url;
    if (!is_folder && !is_path_in_folder(old_url, it->url)) {
      if (upkeep_url_starts_with(it->url, old_url)) continue;
      break;
    }
    if (is_folder && !same_parent) continue;
    if (it->stale) continue;
    const std::string moved = new_url + it->url.substr(old_url.size());
    if (url_excluded_locked(moved, false) == it->excluded) continue;
    sync_rule rule;
    rule.url = moved;
    rule.id = it->id;
    rule.excluded = it->excluded;
    rules_.insert(rule);
    inserted = true;
    log_line("SYNC_SETTINGS added " + describe_rule(rule) + " on remote move/rename");
  }
}

void sync_settings::on_remote_move(const std::string& old_url, const std::string& new_url, const md5_hash& id) {
  boost::mutex::scoped_lock lock(mutex_);
  // A folder cannot move into itself; such a call would copy its rules forever.
  if (old_url.empty() || old_url == new_url || is_path_in_folder(old_url, new_url)) return;
  const bool same_parent = get_parent_path(old_url) == get_parent_path(new_url);
  bool inserted = false;
  if (!same_parent) {
    bool decided = true;
    if (!nearest_url_walk(get_parent_path(new_url), false, false, decided)) return;
    const bool old_synced = !nearest_url_walk(old_url, false, true, decided);
    const bool new_excluded = nearest_url_walk(new_url, true, false, decided);
    const bool new_has_synced_rule = decided && !new_excluded;
    if (old_synced && !new_has_synced_rule) {
      sync_rule rule;
      rule.url = new_url;
      rule.id = id;
      rule.excluded = false;
      rules_.insert(rule);
      inserted = true;
      log_line("SYNC_SETTINGS added " + describe_rule(rule) + " on remote move");
    }
  }
  copy_rules_on_move(rules_, old_url, new_url, same_parent, inserted);
  copy_rules_on_move(removed_rules_, old_url, new_url, same_parent, inserted);
  if (inserted) write_list(false, save_callback_type());
}

void sync_settings::map_url(const std::vector<sync_rule_keys>& entries) {
  boost::mutex::scoped_lock lock(mutex_);
  url_index& index = rules_.get<by_url>();
  bool replaced = false;
  for (const sync_rule_keys& entry : entries) {
    if (entry.url.empty() || (entry.local_path.empty() && entry.id.is_zero())) continue;
    // Only the rules that exist before this entry: a replacement is not visited again.
    std::vector<url_index::iterator> existing;
    for (auto range = index.equal_range(entry.url); range.first != range.second; ++range.first)
      existing.push_back(range.first);
    for (const auto& old_rule : existing) {
      if (!old_rule->local_path.empty() && !old_rule->id.is_zero()) continue;
      sync_rule rule;
      rule.local_path = entry.local_path;
      rule.url = entry.url;
      rule.id = entry.id;
      rule.excluded = old_rule->excluded;
      rules_.insert(rule);
      log_line("SYNC_SETTINGS " + describe_rule(rule) + " map URL");
      index.erase(old_rule);
      replaced = true;
    }
  }
  if (replaced) write_list(false, save_callback_type());
}

void sync_settings::flush(const std::set<md5_hash>& existing_ids) {
  boost::mutex::scoped_lock lock(mutex_);
  path_index& index = rules_.get<by_local_path>();
  bool changed = false;
  // Rules without a local path sort first.
  for (auto it = index.begin(); it != index.end() && it->local_path.empty();) {
    if (it->url.empty()) {
      log_line("SYNC_SETTINGS " + describe_rule(*it) + " remove empty on flush");
    } else if (it->id.is_zero() || existing_ids.count(it->id) != 0) {
      ++it;
      continue;
    } else {
      log_line("SYNC_SETTINGS " + describe_rule(*it) + " remove deleted on flush");
    }
    it = index.erase(it);
    changed = true;
  }
  if (!removed_rules_.empty()) {
    removed_rules_.clear();
    changed = true;
  }
  if (changed) write_list(false, save_callback_type());
}

bool sync_settings::invert(const sync_rule_keys& folder, const std::vector<sync_rule_keys>& children, bool expected) {
  boost::mutex::scoped_lock lock(mutex_);
  const bool b = url_excluded_locked(folder.url, false);
  if (b != expected) return false;
  const std::string on_folder = " on inverting \"" + folder.url + "\"";
  const auto pin = [&](const sync_rule_keys& keys, bool excluded) {
    const auto added = add_rule(keys.local_path, keys.url, keys.id, excluded);
    if (added.second && added.first) log_line("SYNC_SETTINGS added " + describe_rule(*added.first) + on_folder);
  };
  const auto unpin = [&](const sync_rule_keys& keys) {
    std::size_t erased = 0;
    if (!keys.local_path.empty()) {
      erased = erase_path_rules(keys.local_path, nullptr);
    } else {
      // Known by url only: erasing by the empty path would drop every url-only rule.
      url_index& index = rules_.get<by_url>();
      for (auto range = index.equal_range(keys.url); range.first != range.second; ++erased)
        range.first = index.erase(range.first);
    }
    if (erased != 0) log_line("SYNC_SETTINGS path \"" + path_text(keys.local_path) + "\" removed" + on_folder);
  };
  for (const sync_rule_keys& child : children) {
    if (url_excluded_locked(child.url, false) == b)
      pin(child, b);
    else
      unpin(child);
  }
  if (folder.local_path.empty()) {
    root_excluded_ = !expected;
    log_line(std::string("SYNC_SETTINGS root ") + (root_excluded_ ? "excluded" : "syncing") + on_folder);
  } else {
    bool decided = true;
    if (path_excluded_locked(upkeep_parent_of(folder.local_path), false, decided) == b)
      pin(folder, !b);
    else
      unpin(folder);
  }
  return true;
}

std::vector<std::string> sync_settings::mapped_urls() const {
  boost::mutex::scoped_lock lock(mutex_);
  std::vector<std::string> urls;
  for (const sync_rule& rule : rules_.get<by_local_path>())
    if (!rule.url.empty()) urls.push_back(rule.url);
  return urls;
}

std::vector<md5_hash> sync_settings::rule_ids() const {
  boost::mutex::scoped_lock lock(mutex_);
  std::vector<md5_hash> ids;
  for (const sync_rule& rule : rules_.get<by_local_path>())
    if (!rule.id.is_zero()) ids.push_back(rule.id);
  return ids;
}

// ---- ignore list

void sync_settings::set_clock(clock_type clock) {
  boost::mutex::scoped_lock lock(ignore_mutex_);
  clock_ = clock;
}

std::string sync_settings::add_to_ignore_list(const boost::filesystem::path& local_path, const ignore_value& value) {
  boost::mutex::scoped_lock lock(ignore_mutex_);
  std::string ticket = boost::posix_time::to_iso_extended_string(clock_());
  while (ignore_tickets_.count(ticket) != 0) ticket += "+";
  ignore_tickets_.emplace(ticket, local_path);
  ignored_paths_.emplace(local_path, value);
  ignore_list_empty_ = false;
  log_line("SYNC_SETTINGS \"" + path_text(local_path) + "\" add to ignore list");
  return ticket;
}

bool sync_settings::is_ignored(const boost::filesystem::path& local_path) const {
  if (ignore_list_empty_) return false;
  boost::mutex::scoped_lock lock(ignore_mutex_);
  for (boost::filesystem::path candidate = local_path;; candidate = upkeep_parent_of(candidate)) {
    if (ignored_paths_.count(candidate) != 0) return true;
    if (candidate.empty()) return false;
  }
}

std::pair<boost::filesystem::path, sync_settings::ignore_value> sync_settings::remove_from_ignore_list(
    const std::string& ticket) {
  boost::mutex::scoped_lock lock(ignore_mutex_);
  const auto found = ignore_tickets_.find(ticket);
  if (found == ignore_tickets_.end()) return {};
  const boost::filesystem::path local_path = found->second;
  log_line("SYNC_SETTINGS \"" + path_text(local_path) + "\" remove from ignore list");
  ignore_tickets_.erase(found);
  ignore_list_empty_ = ignore_tickets_.empty();
  ignore_value value;
  const auto entry = ignored_paths_.find(local_path);
  if (entry != ignored_paths_.end()) {
    value = entry->second;
    ignored_paths_.erase(entry);
  }
  return {local_path, value};
}

// ---- switch marks

void sync_settings::set_mark(const boost::filesystem::path& local_path, std::int32_t value) {
  boost::mutex::scoped_lock lock(mutex_);
  switch_marks_[local_path] = value;
}

void sync_settings::erase_mark(const boost::filesystem::path& local_path) {
  boost::mutex::scoped_lock lock(mutex_);
  switch_marks_.erase(local_path);
}

bool sync_settings::should_sync_new_local_path(const boost::filesystem::path& local_path) {
  // The ignore list's lock is never held together with the rules' lock.
  if (is_ignored(local_path)) return false;
  boost::mutex::scoped_lock lock(mutex_);
  bool decided = true;
  if (!path_excluded_locked(local_path, false, decided)) return false;
  if (path_has_below(local_path, false)) return false;
  for (boost::filesystem::path candidate = local_path;; candidate = upkeep_parent_of(candidate)) {
    const auto mark = switch_marks_.find(candidate);
    if (mark != switch_marks_.end() && mark->second == 0) return false;
    if (candidate.empty()) break;
  }
  return true;
}

}  // namespace sarvel::core::detail
