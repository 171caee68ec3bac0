// State bits with their counts and overlay codes, the flag-7 queries, local
// names of cloud items and their collisions, and the quoting of log values.
#include "core/fs/file_names.hpp"
#include "core/fs/path_rules.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/text.hpp"

#include "core/trinity/trinity_patterns.hpp"

namespace sarvel::core::detail {

namespace {

constexpr std::uint32_t state_inherited_bits = trinity_item::local_ready | trinity_item::cloud_ready;

std::size_t state_extension_length(const std::string& name, bool directory) {
  if (directory) return 0;
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 ? name.size() - dot : 0;
}

std::string state_short_hex(const unsigned char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (data[i]) return to_hex(data, n).substr(0, 8);
  return "0";
}

}  // namespace

void trinity::update_state(iterator item, std::uint32_t set, std::uint32_t clear, const action_sink& callback,
                           bool keep) {
  trinity_item& own = item->second;
  set &= ~own.flags;
  own.flags |= set;
  if (keep) {
    clear = 0;
  } else {
    clear &= own.flags;
    own.flags &= ~clear;
  }
  // The root keeps the counts of the whole sync folder.
  for (iterator n = item;; n = store.parent(n)) {
    trinity_item& node = n->second;
    if (set & trinity_item::error) {
      node.add_error_count(1);
      if (node.error_count() != 1) set &= ~trinity_item::error;
    }
    if (set & trinity_item::busy) {
      node.add_busy_count(1);
      if (node.busy_count() != 1) set &= ~trinity_item::busy;
    }
    if (callback) {
      if (set & trinity_item::error)
        callback(n, overlay_error);
      else if ((set & trinity_item::busy) && node.error_count() == 0)
        callback(n, overlay_busy);
    }
    const bool no_errors = node.error_count() == 0;
    const bool not_busy = node.busy_count() == 0;
    if (clear & trinity_item::error) {
      node.add_error_count(-1);
      if (node.error_count() != 0) clear &= ~trinity_item::error;
    }
    if (clear & trinity_item::busy) {
      node.add_busy_count(-1);
      if (node.busy_count() != 0) clear &= ~trinity_item::busy;
    }
    if (callback) {
      if (clear & trinity_item::error)
        callback(n, node.busy_count() != 0 ? overlay_busy : overlay_synced);
      else if ((clear & trinity_item::busy) && node.error_count() == 0)
        callback(n, overlay_synced);
    }
    if (no_errors) clear &= ~trinity_item::error;
    if (not_busy) clear &= ~trinity_item::busy;
    if (n == store.end() || (set == 0 && clear == 0)) break;
  }
}

void trinity::set_state(iterator item, std::uint32_t bits) {
  // The root counts as its own parent.
  const_iterator parent = item == store.end() ? item : store.parent(item);
  const std::uint32_t mask = (parent->second.flags & state_inherited_bits) | ~state_inherited_bits;
  item->second.flags |= bits & mask;
}

std::uint32_t trinity::clear_state(iterator item, std::uint32_t bits) {
  if (!(bits & state_inherited_bits)) {
    const std::uint32_t cleared = item->second.flags & bits;
    item->second.flags &= ~bits;
    return cleared;
  }
  std::uint32_t cleared = item->second.flags & bits;
  item->second.flags &= ~bits;
  if (!cleared) return 0;
  auto range = store.subtree_range(item);
  for (iterator it = range.first; it != range.second;) {
    const std::uint32_t had = it->second.flags & bits;
    it->second.flags &= ~bits;
    cleared |= had;
    it = had ? std::next(it) : store.subtree_range(it).second;
  }
  return cleared;
}

void trinity::set_error(iterator item, std::int32_t code, const action_sink& callback) {
  if (!item->second.set_error_code(code)) return;
  index_entry(item);
  if (code)
    update_state(item, trinity_item::error, trinity_item::busy, callback);
  else
    update_state(item, 0, trinity_item::error, callback);
}

void trinity::detach_subtree_state(iterator item, const action_sink& callback) {
  if (item != store.end()) {
    iterator parent = store.parent(item);
    std::uint32_t noted = 0;
    if (item->second.busy_count() > 0 && parent->second.busy_count() > 0) noted |= trinity_item::busy;
    if (item->second.error_count() > 0 && parent->second.error_count() > 0) noted |= trinity_item::error;
    if (noted) {
      // Clear the parent's share without touching the parent's own bits.
      trinity_item& p = parent->second;
      const std::uint32_t own = p.flags;
      p.flags |= noted;
      update_state(parent, 0, noted, callback);
      p.flags = own;
    }
  }
  auto reset = [this](iterator it) {
    trinity_item& i = it->second;
    i.add_busy_count(-i.busy_count());
    i.add_error_count(-i.error_count());
    i.flags &= ~(trinity_item::busy | trinity_item::error);
    index_entry(it);
  };
  reset(item);
  auto range = store.subtree_range(item);
  for (iterator it = range.first; it != range.second; ++it) reset(it);
}

bool trinity::has_flag7(const_iterator item) const {
  const trinity_item& i = item->second;
  if (const trinity_item::remote_item* r = i.remote.real()) return r->kind.flag(7);
  return i.remote.is_marker() && i.synced && i.synced->record.kind_word.flag(7);
}

bool trinity::has_flag7_on_path(const boost::filesystem::path& p) const {
  const_iterator current = store.end();
  for (const auto& element : p) {
    current = store.find_child(current, element.native());
    if (current == store.end()) return false;
    if (has_flag7(current)) return true;
  }
  return false;
}

bool trinity::has_flag7_in_subtree(const boost::filesystem::path& p) const {
  const_iterator item = store.find(p);
  if (item == store.end()) return false;
  if (has_flag7(item)) return true;
  auto range = store.subtree_range(item);
  for (const_iterator it = range.first; it != range.second; ++it)
    if (has_flag7(it)) return true;
  return false;
}

std::vector<trinity::const_iterator> trinity::case_variants(const_iterator parent, const tree_path& name) const {
  std::vector<const_iterator> out;
  const std::wstring folded = to_upper(name);
  const_iterator lower = store.lower_bound_child(parent, name);
  // Case variants sort next to each other, some of them before the name.
  const_iterator first = lower;
  const_iterator back = lower == store.end() ? store.last_child(parent) : store.prev_sibling(lower);
  while (back != store.end() && to_upper(back->first) == folded) {
    first = back;
    back = store.prev_sibling(back);
  }
  for (const_iterator c = first; c != store.end() && to_upper(c->first) == folded; c = store.next_sibling(c))
    out.push_back(c);
  return out;
}

trinity::const_iterator trinity::find_name_collision(const_iterator parent, const tree_path& candidate,
                                                     const md5_hash& key) const {
  for (const_iterator c : case_variants(parent, candidate)) {
    const trinity_item& item = c->second;
    if (!key.is_zero() && item.remote_file_key() == key) continue;
    if (item.local.is_null() && item.remote.is_null()) continue;
    if (item.local.is_marker() && item.remote.is_null()) continue;
    return c;
  }
  return store.end();
}

std::wstring trinity::natural_local_name(const std::string& cloud_name, bool directory, std::size_t limit,
                                         bool top_level) const {
  std::string name = cloud_name;
  if (top_level && patterns_ && patterns_->ignore) {
    while (!name.empty() &&
           boost::regex_match(to_lower_utf8(name, turkish_i_exceptions()), *patterns_->ignore))
      name = next_numbered_name(name, 0, limit, state_extension_length(name, directory));
  }
  return truncate_file_name(name, directory, limit);
}

std::wstring trinity::next_local_name(const std::wstring& current, const std::string& cloud_name, bool directory,
                                      std::size_t limit, bool top_level) const {
  if (current == natural_local_name(cloud_name, directory, limit, top_level))
    return truncate_file_name(next_numbered_name(cloud_name, 0, limit, state_extension_length(cloud_name, directory)),
                              directory, limit);
  return numbered_name(current, directory, limit);
}

std::wstring trinity::free_local_name(const_iterator item, const std::string& wanted) const {
  const_iterator parent = store.parent(item);
  const bool directory = item->second.remote_is_directory();
  const bool top = parent == store.end();
  std::wstring candidate = natural_local_name(wanted, directory, 0, top);
  const md5_hash key = item->second.remote_file_key();
  for (int guard = 0; !candidate.empty() && guard < 10000; ++guard) {
    const_iterator other = find_name_collision(parent, candidate, key);
    if (other == store.end() || other == item) return candidate;
    std::string other_cloud = other->second.remote_cloud_name();
    if (other_cloud.empty()) other_cloud = wide_to_utf8(other->first);
    const std::wstring other_natural =
        natural_local_name(other_cloud, other->second.remote_is_directory(), 0, top);
    if (path_less_nocase()(candidate, other_natural)) return candidate;
    candidate = next_local_name(candidate, wanted, directory, 0, top);
  }
  return candidate;
}

void trinity::set_ignore_pattern(const std::string& text) {
  if (!patterns_) patterns_.reset(new trinity_patterns());
  if (text.empty())
    patterns_->ignore.reset();
  else
    patterns_->ignore.reset(new boost::regex(to_lower_utf8(text, turkish_i_exceptions())));
}

std::string trinity::quoted_path(const_iterator item) const {
  return quoted(path_to_utf8(store.path_of(item)));
}

std::string trinity::short_hex(const sha256_hash& h) { return state_short_hex(h.data(), sha256_hash::size()); }
std::string trinity::short_hex(const md5_hash& h) { return state_short_hex(h.data(), md5_hash::size()); }

}  // namespace sarvel::core::detail
