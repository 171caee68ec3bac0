// The rule model of the selective-sync settings: the nearest-rule walks, the
// tests for rules below a folder, and the four switches.
#include "core/state/sync_settings.hpp"

#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/text.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <ostream>

namespace sarvel::core::detail {

namespace {

// Indexed by the result code in log_result, so the order must follow the codes' numbers. The last
// text also serves any code outside 0 to 7.
const char* const switch_code_texts[] = {
    " already syncing / ", " already excluded / ",  " parent is syncing / ", " parent is excluded / ",
    " added new / ",       " removed existing / ", " updated existing / ",  " invalid result / ",
};

// A plain text test, not a folder test: "A-B" starts with "A" but does not lie in it. The range
// walks use it to know when to stop.
bool rules_url_starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The folder's parent, empty at the top; never loops on a root-like text.
boost::filesystem::path rules_parent_of(const boost::filesystem::path& p) {
  boost::filesystem::path parent = p.parent_path();
  if (parent == p) parent.clear();
  return parent;
}

}  // namespace

// '/' and '\\' count as the same character, as in the sub-path test.
bool sync_settings::path_starts_with(const boost::filesystem::path& p, const boost::filesystem::path& prefix) {
  // Like the url prefix test this compares text only, so C:/ab starts with C:/a; callers test real
  // containment with is_subpath.
  const std::wstring& text = p.native();
  const std::wstring& start = prefix.native();
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const wchar_t a = text[i] == L'\\' ? L'/' : text[i];
    const wchar_t b = start[i] == L'\\' ? L'/' : start[i];
    if (a != b) return false;
  }
  return true;
}

// Local paths as the log and the file write them: generic form, UTF-8, '?'
// for every unit that has no encoding of its own.
std::string sync_settings::path_text(const boost::filesystem::path& p) {
  const std::wstring generic = p.generic_wstring();
  std::string text = wide_to_utf8_strict(generic);
  // An empty result from a non-empty path means the conversion refused the whole text; only then
  // is it converted unit by unit.
  if (!text.empty() || generic.empty()) return text;
  for (const wchar_t unit : generic) {
    const std::string one = wide_to_utf8_strict(std::wstring(1, unit));
    text += one.empty() ? std::string("?") : one;
  }
  return text;
}

// Delegates to the collector constructor, then registers work with the pool. counts_work_ makes
// the destructor call work_finished only for objects that registered.
sync_settings::sync_settings() : sync_settings(collector_tag()) {
  counts_work_ = true;
  pool_.work_started();
}

// A collector never touches files, so it never starts a worker of its pool.
sync_settings::sync_settings(collector_tag)
    : strand_(pool_.get_io_service()),
      write_delay_(boost::posix_time::seconds(15)),
      first_retry_pause_(boost::posix_time::seconds(1)),
      retry_pause_(first_retry_pause_),
      counts_work_(false),
      clock_(&boost::posix_time::microsec_clock::universal_time) {}

sync_settings::~sync_settings() {
  if (counts_work_) pool_.work_finished();
}

// A null log turns logging off. The stream is not owned, so it must stay alive while it is set
// here.
void sync_settings::set_log(logging::log_stream* log) {
  boost::mutex::scoped_lock lock(mutex_);
  log_ = log;
}

void sync_settings::log_line(const std::string& text) const {
  // The pointer is loaded once, so the test and the write use the same stream even if set_log
  // changes it in between.
  if (logging::log_stream* log = log_.load()) *log << text << std::endl;
}

// ---- walks

bool sync_settings::nearest_url_walk(const std::string& url, bool exact_only, bool with_removed,
                                     bool& decided) const {
  // decided turns false in one case only: exact_only is set and the url has no rule of its own. An
  // empty url means the root and is always decided.
  decided = true;
  if (url.empty()) return root_excluded_;
  const url_index& index = rules_.get<by_url>();
  const url_index& removed = removed_rules_.get<by_url>();
  // Goes from the url up to the root: "A/B/C" tries "A/B/C", "A/B" and "A", and then falls back to
  // root_excluded_. The view only shortens over url, so no text is copied on the way.
  std::string_view candidate(url);
  while (!candidate.empty()) {
    const auto found = index.find(candidate);
    if (found != index.end()) return found->excluded;
    // A removed rule is asked after a live one of the same url but before the parent, so a removed
    // rule on "A/B" outweighs a live one on "A".
    if (with_removed) {
      const auto kept = removed.find(candidate);
      if (kept != removed.end()) return kept->excluded;
    }
    if (exact_only) {
      decided = false;
      return false;
    }
    const std::size_t slash = candidate.rfind('/');
    // No slash left means the top part was just tried; the empty view ends the loop.
    candidate = slash == std::string_view::npos ? std::string_view() : candidate.substr(0, slash);
  }
  return root_excluded_;
}

bool sync_settings::url_excluded_locked(const std::string& url, bool exact_only) const {
  bool decided = true;
  const bool excluded = nearest_url_walk(url, exact_only, false, decided);
  // An undecided exact query counts as not excluded.
  return decided && excluded;
}

bool sync_settings::path_excluded_locked(const boost::filesystem::path& local_path, bool exact_only,
                                         bool& decided) const {
  // The path form of the url walk, with the same meaning of decided; removed rules play no part
  // here.
  decided = true;
  if (local_path.empty()) return root_excluded_;
  const path_index& index = rules_.get<by_local_path>();
  boost::filesystem::path candidate = local_path;
  while (!candidate.empty()) {
    const auto found = index.find(candidate);
    if (found != index.end()) return found->excluded;
    if (exact_only) {
      decided = false;
      return false;
    }
    candidate = rules_parent_of(candidate);
  }
  return root_excluded_;
}

bool sync_settings::url_has_below(const std::string& url, bool excluded) const {
  // Everything lies below the root, so one rule with the wanted state is enough.
  if (url.empty()) {
    for (const sync_rule& rule : rules_)
      if (rule.excluded == excluded) return true;
    return false;
  }
  const url_index& index = rules_.get<by_url>();
  // Rules in the folder sort at or after its own url, so the walk starts there. For "A" with rules
  // "A", "A-B", "A/C" and "B", it passes over the first two, tests "A/C" and would stop at "B".
  for (auto it = index.lower_bound(url); it != index.end(); ++it) {
    // The folder's own rule is not below it.
    if (it->url == url) continue;
    if (is_path_in_folder(url, it->url)) {
      if (it->excluded == excluded) return true;
    } else if (!rules_url_starts_with(it->url, url)) {
      // Past the range of texts that begin with the url (A-B sorts inside it).
      return false;
    }
  }
  return false;
}

bool sync_settings::path_has_below(const boost::filesystem::path& local_path, bool excluded) const {
  if (local_path.empty()) {
    for (const sync_rule& rule : rules_)
      if (rule.excluded == excluded) return true;
    return false;
  }
  const path_index& index = rules_.get<by_local_path>();
  // The same range walk over local paths. is_subpath takes the inner path first, the reverse of
  // is_path_in_folder.
  for (auto it = index.lower_bound(local_path); it != index.end(); ++it) {
    if (it->local_path == local_path) continue;
    if (is_subpath(it->local_path.native(), local_path.native(), false)) {
      if (it->excluded == excluded) return true;
    } else if (!path_starts_with(it->local_path, local_path)) {
      // Past the paths that begin with the folder's text, so none further on can lie in it.
      return false;
    }
  }
  return false;
}

// ---- queries

bool sync_settings::is_url_synced(const std::string& url, bool exact_only) const {
  boost::mutex::scoped_lock lock(mutex_);
  bool decided = true;
  const bool excluded = nearest_url_walk(url, exact_only, false, decided);
  // Not simply the opposite of is_url_excluded: an exact query for a url without a rule of its own
  // answers false in both.
  return decided && !excluded;
}

bool sync_settings::is_url_excluded(const std::string& url, bool exact_only) const {
  boost::mutex::scoped_lock lock(mutex_);
  return url_excluded_locked(url, exact_only);
}

bool sync_settings::is_path_excluded(const boost::filesystem::path& local_path, bool exact_only) const {
  boost::mutex::scoped_lock lock(mutex_);
  bool decided = true;
  const bool excluded = path_excluded_locked(local_path, exact_only, decided);
  return decided && excluded;
}

bool sync_settings::is_url_fully_excluded(const std::string& url, bool exact_only) const {
  boost::mutex::scoped_lock lock(mutex_);
  // One syncing rule anywhere below is enough to make the folder only partly excluded.
  return url_excluded_locked(url, exact_only) && !url_has_below(url, false);
}

bool sync_settings::is_path_fully_excluded(const boost::filesystem::path& local_path, bool exact_only) const {
  boost::mutex::scoped_lock lock(mutex_);
  bool decided = true;
  const bool excluded = path_excluded_locked(local_path, exact_only, decided);
  return decided && excluded && !path_has_below(local_path, false);
}

sync_state sync_settings::url_state(const std::string& url) const {
  boost::mutex::scoped_lock lock(mutex_);
  // The walk gives the folder's own state; then only rules of the opposite state below it matter.
  // An excluded folder with a syncing rule inside gives state_excluded_synced_below.
  if (url_excluded_locked(url, false))
    return url_has_below(url, false) ? state_excluded_synced_below : state_excluded;
  return url_has_below(url, true) ? state_synced_excluded_below : state_synced;
}

sync_state sync_settings::path_state(const boost::filesystem::path& local_path) const {
  boost::mutex::scoped_lock lock(mutex_);
  // Needed only as an argument: a walk that is not exact always decides.
  bool decided = true;
  if (path_excluded_locked(local_path, false, decided))
    return path_has_below(local_path, false) ? state_excluded_synced_below : state_excluded;
  return path_has_below(local_path, true) ? state_synced_excluded_below : state_synced;
}

std::vector<sync_rule> sync_settings::rules_in_path_order() const {
  boost::mutex::scoped_lock lock(mutex_);
  const path_index& index = rules_.get<by_local_path>();
  // Copied under the lock, so the caller can go through the rules without holding it.
  return std::vector<sync_rule>(index.begin(), index.end());
}

std::vector<sync_rule> sync_settings::removed_rules_in_path_order() const {
  boost::mutex::scoped_lock lock(mutex_);
  const path_index& index = removed_rules_.get<by_local_path>();
  return std::vector<sync_rule>(index.begin(), index.end());
}

bool sync_settings::root_is_excluded() const {
  boost::mutex::scoped_lock lock(mutex_);
  return root_excluded_;
}

// ---- inner operations

std::string sync_settings::describe_rule(const sync_rule& rule) const {
  std::string text = "\"" + path_text(rule.local_path) + "\" / \"" + rule.url + "\" / ";
  text += rule.id.to_hex().substr(0, 8);
  text += rule.excluded ? " (excluded)" : " (syncing)";
  return text;
}

void sync_settings::log_removed_on_adding(const sync_rule& old_rule, const sync_rule& new_rule) {
  // log_ is tested first so that the texts are not built when nobody reads them.
  if (log_) log_line("SYNC_SETTINGS removed " + describe_rule(old_rule) + " on adding " + describe_rule(new_rule));
}

std::pair<const sync_rule*, bool> sync_settings::add_rule(const boost::filesystem::path& local_path,
                                                          const std::string& url, const md5_hash& id,
                                                          bool excluded) {
  const bool null_id = id.is_zero();
  // No key at all means the root, which has no rule in the index but only a flag; hence the null
  // pointer. The answer is true even if the flag already had this value, so root_switch compares
  // first.
  if (local_path.empty() && url.empty() && null_id) {
    root_excluded_ = excluded;
    return {nullptr, true};
  }
  sync_rule fresh;
  fresh.local_path = local_path;
  fresh.url = url;
  fresh.id = id;
  fresh.excluded = excluded;

  if (!url.empty()) {
    url_index& index = rules_.get<by_url>();
    const auto found = index.find(url);
    // Only a rule with the same three keys counts as the same one. With an equal state it stays
    // and false is returned; with the opposite state it makes way for the fresh rule.
    if (found != index.end() && found->local_path == local_path && found->id == id) {
      if (found->excluded == excluded) return {&*found, false};
      log_removed_on_adding(*found, fresh);
      index.erase(found);
    }
  }
  // Finds the same rule through its path, which matters for rules that have no url.
  if (!local_path.empty()) {
    path_index& index = rules_.get<by_local_path>();
    const auto found = index.find(local_path);
    if (found != index.end() && found->url == url && found->id == id) {
      if (found->excluded == excluded) return {&*found, false};
      log_removed_on_adding(*found, fresh);
      index.erase(found);
    }
  }
  // Must come before the insertion, so that an incomplete rule for the same item does not stay
  // beside the complete one.
  remove_partial_rules(local_path, url, id, excluded);
  const auto inserted = rules_.insert(fresh);
  // A refused insertion gives the rule that stood in the way and false; the switches report that
  // as invalid_result.
  return {&*inserted.first, inserted.second};
}

namespace {

// Erases the rules of one key that a fresh rule completes (they lack one of
// its keys and agree on the rest), logging each.
template <class Index, class Key, class Log, class Completed>
void erase_rules_completed_by(Index& index, const Key& key, const Log& log, const Completed& completed) {
  auto range = index.equal_range(key);
  for (auto it = range.first; it != range.second;) {
    if (completed(*it)) {
      // Logged before the erase, which ends the rule's life; erase then returns the next position
      // to go on from.
      log(*it);
      it = index.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

// Looks through each key the fresh rule has, provided it has another key to add. If the fresh rule
// has path P, url "A" and id X, an old rule with only P goes, while one with P and a different id
// stays because the ids disagree. excluded serves only the log text.
void sync_settings::remove_partial_rules(const boost::filesystem::path& local_path, const std::string& url,
                                         const md5_hash& id, bool excluded) {
  sync_rule fresh;
  fresh.local_path = local_path;
  fresh.url = url;
  fresh.id = id;
  fresh.excluded = excluded;
  const bool has_path = !local_path.empty();
  const bool has_url = !url.empty();
  const bool has_id = !id.is_zero();

  const auto log = [&](const sync_rule& old_rule) { log_removed_on_adding(old_rule, fresh); };
  if (has_path && (has_url || has_id))
    erase_rules_completed_by(rules_.get<by_local_path>(), local_path, log, [&](const sync_rule& r) {
      // An old rule without a url goes if its id is missing too or equal; a different id means it
      // names something else.
      if (has_url && r.url.empty()) return r.id.is_zero() || r.id == id;
      // Reached with an empty r.url only when the fresh rule has no url either, so nothing is in
      // conflict.
      if (has_id && r.id.is_zero()) return r.url.empty() || r.url == url;
      return false;
    });
  if (has_url && (has_path || has_id))
    erase_rules_completed_by(rules_.get<by_url>(), url, log, [&](const sync_rule& r) {
      if (has_path && r.local_path.empty()) return r.id.is_zero() || r.id == id;
      if (has_id && r.id.is_zero()) return r.local_path.empty() || r.local_path == local_path;
      return false;
    });
  if (has_id && (has_path || has_url))
    erase_rules_completed_by(rules_.get<by_id>(), id, log, [&](const sync_rule& r) {
      if (has_path && r.local_path.empty()) return r.url.empty() || r.url == url;
      if (has_url && r.url.empty()) return r.local_path.empty() || r.local_path == local_path;
      return false;
    });
}

std::size_t sync_settings::erase_children(const boost::filesystem::path& local_path, const std::string& url,
                                          bool keep) {
  std::size_t count = 0;
  // With neither key the whole rule set is cleared, whatever keep says. root_excluded_ is left as
  // it is.
  if (local_path.empty() && url.empty()) {
    count = rules_.size();
    rules_.clear();
    if (count != 0) log_line("SYNC_SETTINGS removed all settings on erase children");
    return count;
  }
  const auto take = [&](const sync_rule& rule) {
    if (log_) log_line("SYNC_SETTINGS removed " + describe_rule(rule) + " on erase children");
    // Copied before the callers erase the rule from the index.
    if (keep) removed_rules_.insert(rule);
    ++count;
  };
  // A non-empty url alone decides what is below; local_path then serves only the log. Paths are
  // compared only when there is no url.
  if (!url.empty()) {
    url_index& index = rules_.get<by_url>();
    for (auto it = index.lower_bound(url); it != index.end();) {
      if (it->url == url) {
        // The folder's own rule stays; the update functions deal with it afterwards.
        ++it;
      } else if (is_path_in_folder(url, it->url)) {
        take(*it);
        it = index.erase(it);
      } else if (rules_url_starts_with(it->url, url)) {
        // A neighbour such as "A-B" is kept, but the walk goes on because rules below "A" may
        // still follow it.
        ++it;
      } else {
        break;
      }
    }
  } else {
    path_index& index = rules_.get<by_local_path>();
    for (auto it = index.lower_bound(local_path); it != index.end();) {
      if (it->local_path == local_path) {
        ++it;
      } else if (is_subpath(it->local_path.native(), local_path.native(), false)) {
        take(*it);
        it = index.erase(it);
      } else if (path_starts_with(it->local_path, local_path)) {
        ++it;
      } else {
        break;
      }
    }
  }
  if (count != 0)
    log_line("SYNC_SETTINGS \"" + path_text(local_path) + "\" / \"" + url + "\" removed children settings");
  return count;
}

void sync_settings::log_result(const switch_result& result, const std::string& url,
                               const boost::filesystem::path& local_path, const md5_hash& id,
                               const char* operation) {
  // Returns before any text is put together when no log is set.
  if (!log_) return;
  const std::int32_t code = result.code;
  const char* code_text = code >= 0 && code <= 7 ? switch_code_texts[code] : switch_code_texts[7];
  log_line("SYNC_SETTINGS \"" + path_text(local_path) + "\" / \"" + url + "\" / " +
           id.to_hex().substr(0, 8) + code_text + operation);
}

std::int32_t sync_settings::update_by_url(const std::string& url, boost::filesystem::path& local_path, md5_hash& id,
                                          bool excluded) {
  // local_path and id go both ways: keys the rule already has replace the caller's, and the
  // caller's values fill those it lacks.
  url_index& index = rules_.get<by_url>();
  const auto found = index.find(url);
  // Here this code means only that the url has no rule of its own; switch_url goes on to ask the
  // parents.
  if (found == index.end()) return switch_code::invalid_result;
  const bool rule_lacks_path = found->local_path.empty();
  const bool rule_lacks_id = found->id.is_zero();
  if (!rule_lacks_path) local_path = found->local_path;
  if (!rule_lacks_id) id = found->id;
  if (found->excluded == excluded) {
    if ((rule_lacks_path && !local_path.empty()) || (rule_lacks_id && !id.is_zero())) {
      // Same state but a new key: a rule with only url "A" and a call that brings a path give a
      // complete rule, and add_rule removes the old one. found may be erased by that and is not
      // used again.
      if (add_rule(local_path, url, id, excluded).second) return switch_code::updated_existing;
    }
    return excluded ? switch_code::already_excluded : switch_code::already_syncing;
  }
  // The opposite rule is erased, not flipped, because the parent may already give the wanted
  // state.
  index.erase(found);
  return switch_code::removed_existing;
}

std::int32_t sync_settings::update_by_path(const boost::filesystem::path& local_path, std::string& url, md5_hash& id,
                                           bool excluded) {
  // Mirrors update_by_url with path and url exchanged: the rule is found by its path, and url and
  // id are filled from it.
  path_index& index = rules_.get<by_local_path>();
  const auto found = index.find(local_path);
  if (found == index.end()) return switch_code::invalid_result;
  const bool rule_lacks_url = found->url.empty();
  const bool rule_lacks_id = found->id.is_zero();
  if (!rule_lacks_url) url = found->url;
  if (!rule_lacks_id) id = found->id;
  if (found->excluded == excluded) {
    if ((rule_lacks_url && !url.empty()) || (rule_lacks_id && !id.is_zero())) {
      if (add_rule(local_path, url, id, excluded).second) return switch_code::updated_existing;
    }
    return excluded ? switch_code::already_excluded : switch_code::already_syncing;
  }
  index.erase(found);
  return switch_code::removed_existing;
}

// The second value of the result tells whether anything changed; removed carries over whether
// rules below were erased.
switch_result sync_settings::root_switch(bool on, bool removed) {
  if (on) {
    if (!root_excluded_) return {switch_code::already_syncing, removed};
    // Three empty keys make add_rule set the root flag instead of storing a rule.
    add_rule(boost::filesystem::path(), std::string(), md5_hash(), false);
    return {switch_code::added_new, true};
  }
  if (root_excluded_) return {switch_code::already_excluded, removed};
  add_rule(boost::filesystem::path(), std::string(), md5_hash(), true);
  return {switch_code::removed_existing, true};
}

switch_result sync_settings::switch_url(bool on, const std::string& url, boost::filesystem::path& local_path,
                                        md5_hash& id) {
  // Rules below go first, since the new setting is to hold for the whole folder and a nearer rule
  // would override it.
  const bool removed = erase_children(local_path, url, false) != 0;
  if (url.empty()) return root_switch(on, removed);
  const bool excluded = !on;
  const std::int32_t c = update_by_url(url, local_path, id, excluded);
  if (c == switch_code::updated_existing) return {c, true};
  // The folder's own rule already says this, so only erased children can count as a change.
  if (c == (on ? switch_code::already_syncing : switch_code::already_excluded)) return {c, removed};
  bool decided = true;
  // update_by_url has erased an opposite rule by now, so this walk gives the state inherited from
  // the parents.
  const bool walk_excluded = nearest_url_walk(url, false, false, decided);
  // A rule is added only where the parents disagree. With "A" excluded, turning on "A/B" adds a
  // syncing rule. Turning it off again erases that rule, and the walk then finds "A" excluded, so
  // nothing is added and the code is removed_existing.
  if (walk_excluded != excluded) {
    if (add_rule(local_path, url, id, excluded).second) return {switch_code::added_new, true};
    // The insertion was refused, but an opposite rule erased before it still counts as a change.
    return {switch_code::invalid_result, removed || c == switch_code::removed_existing};
  }
  // No rule of its own existed, and the parents already give the wanted state.
  if (c != switch_code::removed_existing)
    return {on ? switch_code::parent_is_syncing : switch_code::parent_is_excluded, removed};
  return {switch_code::removed_existing, true};
}

switch_result sync_settings::switch_path(bool on, const boost::filesystem::path& local_path, std::string& url,
                                         md5_hash& id) {
  // When the caller also gives a url, the rules below are found by url and not by path.
  const bool removed = erase_children(local_path, url, false) != 0;
  if (local_path.empty()) return root_switch(on, removed);
  const bool excluded = !on;
  const std::int32_t c = update_by_path(local_path, url, id, excluded);
  if (c == switch_code::updated_existing) return {c, true};
  if (c == (on ? switch_code::already_syncing : switch_code::already_excluded)) return {c, removed};
  bool decided = true;
  // The same decision as in switch_url, with the inherited state taken from the parent folders of
  // the local path.
  const bool walk_excluded = path_excluded_locked(local_path, false, decided);
  if (walk_excluded != excluded) {
    if (add_rule(local_path, url, id, excluded).second) return {switch_code::added_new, true};
    return {switch_code::invalid_result, removed || c == switch_code::removed_existing};
  }
  if (c != switch_code::removed_existing)
    return {on ? switch_code::parent_is_syncing : switch_code::parent_is_excluded, removed};
  return {switch_code::removed_existing, true};
}

// ---- switches

switch_result sync_settings::turn_on_url(const std::string& url, const boost::filesystem::path& local_path,
                                         const md5_hash& id) {
  boost::mutex::scoped_lock lock(mutex_);
  // Copies, because switch_url fills in keys from the rule it finds; the log line then shows these
  // and not only what the caller knew.
  boost::filesystem::path known_path = local_path;
  md5_hash known_id = id;
  const switch_result result = switch_url(true, url, known_path, known_id);
  log_result(result, url, known_path, known_id, "turn on url");
  return result;
}

switch_result sync_settings::turn_off_url(const std::string& url, const boost::filesystem::path& local_path,
                                          const md5_hash& id) {
  boost::mutex::scoped_lock lock(mutex_);
  boost::filesystem::path known_path = local_path;
  md5_hash known_id = id;
  const switch_result result = switch_url(false, url, known_path, known_id);
  log_result(result, url, known_path, known_id, "turn off url");
  return result;
}

switch_result sync_settings::turn_on_path(const boost::filesystem::path& local_path, const std::string& url,
                                          const md5_hash& id) {
  boost::mutex::scoped_lock lock(mutex_);
  // The url may be filled in from the rule found by path, so the log line can name it even when
  // the caller passed none.
  std::string known_url = url;
  md5_hash known_id = id;
  const switch_result result = switch_path(true, local_path, known_url, known_id);
  log_result(result, known_url, local_path, known_id, "turn on path");
  return result;
}

switch_result sync_settings::turn_off_path(const boost::filesystem::path& local_path, const std::string& url,
                                           const md5_hash& id) {
  // Held until the log line is written, so lines of the four switches follow the order of their
  // changes.
  boost::mutex::scoped_lock lock(mutex_);
  std::string known_url = url;
  md5_hash known_id = id;
  const switch_result result = switch_path(false, local_path, known_url, known_id);
  log_result(result, known_url, local_path, known_id, "turn off path");
  return result;
}

}  // namespace sarvel::core::detail
