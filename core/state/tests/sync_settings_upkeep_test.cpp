/*
 * Runs the wide-reaching operations of sync_settings: removals, flush, renames, cloud moves,
 * mapping, inversion, the ignore list and marks. Each case builds a fresh upkeep_fixture, sets up
 * rules by url or path, makes the change, then reads the outcome back through the rule list,
 * is_url_excluded and the log. The steps of one test share a single sync_settings object, so later
 * checks rely on what earlier calls left behind. Log lines are compared as whole strings, so a
 * change of wording in sync_settings fails these tests too.
 */
#include "core/state/sync_settings.hpp"

#include "core/http/tests/test_log.hpp"
#include "core/state/tests/state_test_support.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using boost::filesystem::path;
using test::md5_with_byte;

// log is declared before rules, so it is built first and destroyed last; the stream given to
// set_log outlives the fixture's own hold on the settings.
struct upkeep_fixture {
  upkeep_fixture() : rules(boost::make_shared<sync_settings>()) {
    rules->set_log(log.stream());
    // The deferred saves these changes ask for never come due during a test.
    rules->set_delays(boost::posix_time::hours(1), boost::posix_time::hours(1));
    // The root starts out synced. This call adds no entry to the rule list: the tests below count
    // only the rules they add themselves.
    rules->turn_on_url("", path(), md5_hash());
  }
  bool has_line(const std::string& line) const {
    // One local copy supplies both iterators, so begin and end belong to the same container
    // whatever lines() returns. The match is on the full line, and repeats are not noticed.
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  test::test_log log;
  boost::shared_ptr<sync_settings> rules;
};

TEST(sync_settings_upkeep, removing_a_folder_keeps_copies_of_its_rules) {
  upkeep_fixture f;
  f.rules->turn_off_url("R", path(L"R"), md5_hash());
  f.rules->turn_on_url("R/a", path(L"R\\a"), md5_hash());
  f.rules->turn_on_url("R/b", path(L"R\\b"), md5_hash());
  f.rules->turn_off_url("R2", path(L"R2"), md5_hash());
  // The 3 is R itself plus R/a and R/b. R2 merely shares the first letter, is not below R, and
  // remains as the single rule left.
  EXPECT_EQ(f.rules->remove_url("R", true), 3u);
  EXPECT_EQ(f.rules->removed_rules_in_path_order().size(), 3u);
  ASSERT_EQ(f.rules->rules_in_path_order().size(), 1u);
  EXPECT_TRUE(f.rules->has_pending_save());
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS url \"R\" removed"));
  // The log form is path, url, eight hex digits of the id, then the state in brackets. Each child
  // taken along with its parent gets a line of its own.
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS removed \"R/a\" / \"R/a\" / 00000000 (syncing) on erase children"));
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS removed \"R/b\" / \"R/b\" / 00000000 (syncing) on erase children"));
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS \"\" / \"R\" removed children settings"));
  EXPECT_EQ(f.rules->remove_path(path(L"R2"), false), 1u);
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS path \"R2\" removed"));
  // flush empties the copies, drops rules without a path whose id is gone.
  const md5_hash kept = md5_with_byte(1), gone = md5_with_byte(2);
  f.rules->turn_off_url("Kept", path(), kept);
  f.rules->turn_off_url("Gone", path(), gone);
  f.rules->turn_off_url("NoId", path(), md5_hash());
  // flush receives the ids that still exist. Kept is in that set and stays, Gone has an id outside
  // it and is dropped, and NoId has only a default id, which does not count as gone.
  f.rules->flush({kept});
  std::vector<std::string> urls;
  for (const auto& rule : f.rules->rules_in_path_order()) urls.push_back(rule.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"Kept", "NoId"}));
  EXPECT_TRUE(f.rules->removed_rules_in_path_order().empty());
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS \"\" / \"Gone\" / 02000000 (excluded) remove deleted on flush"));
}

TEST(sync_settings_upkeep, local_rename_adds_rules_under_the_new_name) {
  upkeep_fixture f;
  f.rules->turn_off_url("A/C", path(L"A\\C"), md5_with_byte(3));
  f.rules->turn_off_url("AB", path(L"AB"), md5_hash());
  // The rule for A\C is not edited: it stays in the list marked stale, and a second rule for B/C
  // is added with the same id and state. That makes three rules, AB included, in the order A\C,
  // AB, B/C.
  f.rules->on_local_rename(path(L"A"), path(L"B"));
  const auto rules = f.rules->rules_in_path_order();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].local_path, path(L"A\\C"));
  EXPECT_TRUE(rules[0].stale);
  EXPECT_FALSE(rules[1].stale);  // AB is not below A
  EXPECT_EQ(rules[2].local_path, path(L"B/C"));
  EXPECT_EQ(rules[2].url, "B/C");
  EXPECT_EQ(rules[2].id, md5_with_byte(3));
  EXPECT_TRUE(rules[2].excluded);
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS added \"B/C\" / \"B/C\" / 03000000 (excluded) on local rename"));
  // The stale rule is saved like the others but not followed by a cloud move.
  f.rules->on_remote_move("A", "A2", md5_hash());
  EXPECT_FALSE(f.rules->is_url_excluded("A2/C", false));
}

TEST(sync_settings_upkeep, remote_moves) {
  // One cloud move and the urls, sorted, that must have a rule after it. X is excluded in every
  // case, so it is part of every expected list.
  struct move_case {
    const char* name;
    const char* from;
    const char* to;
    std::vector<std::string> urls_after;
  };
  const move_case cases[] = {
      // The synced folder S moves into the excluded X: it stays synced there.
      {"into an excluded folder", "S", "X/S", {"X", "X/S"}},
      {"into a synced folder", "S", "T/S", {"X"}},
      // The excluded folder E/F is renamed in place: its rule follows.
      {"rename in place", "E/F", "E/G", {"E/F", "E/G", "X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    upkeep_fixture f;
    f.rules->turn_off_url("X", path(L"X"), md5_hash());
    // Only the rename case gives the moved folder a rule of its own. After the move E/F is still
    // listed beside the new E/G.
    if (std::string(c.from) == "E/F") f.rules->turn_off_url("E/F", path(), md5_hash());
    f.rules->on_remote_move(c.from, c.to, md5_hash());
    std::vector<std::string> urls;
    for (const auto& rule : f.rules->rules_in_path_order()) urls.push_back(rule.url);
    // The list comes in path order and the E/F rule has no path, so sorting by url makes the
    // comparison independent of that.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, c.urls_after);
    EXPECT_EQ(f.rules->is_url_excluded(c.to, false), std::string(c.from) == "E/F");
  }
}

TEST(sync_settings_upkeep, map_url_replaces_partial_rules_once) {
  upkeep_fixture f;
  f.rules->turn_off_url("M", path(), md5_hash());
  const md5_hash id = md5_with_byte(9);
  // Only the first entry matches a rule: M had a url and no path, and now gains both path and id.
  // The entry with an empty url and the one whose url has no rule must not create anything.
  f.rules->map_url({{"M", path(L"M"), id}, {"", path(L"skip"), id}, {"Unknown", path(L"U"), id}});
  const auto rules = f.rules->rules_in_path_order();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].local_path, path(L"M"));
  EXPECT_EQ(rules[0].id, id);
  EXPECT_TRUE(rules[0].excluded);
  EXPECT_EQ(f.log.lines_starting("SYNC_SETTINGS \"M\" / \"M\" / 09000000 (excluded) map URL").size(), 1u);
  EXPECT_EQ(f.rules->mapped_urls(), (std::vector<std::string>{"M"}));
  EXPECT_EQ(f.rules->rule_ids(), (std::vector<md5_hash>{id}));
}

TEST(sync_settings_upkeep, invert_flips_the_folder_and_keeps_the_children) {
  upkeep_fixture f;
  f.rules->turn_off_url("F/b", path(L"F\\b"), md5_hash());
  // F is synced; a stays synced and b stays excluded once F is excluded.
  EXPECT_FALSE(f.rules->invert({"F", path(L"F"), md5_hash()}, {}, true));
  EXPECT_TRUE(f.rules->invert({"F", path(L"F"), md5_hash()},
                              {{"F/a", path(L"F\\a"), md5_hash()}, {"F/b", path(L"F\\b"), md5_hash()}}, false));
  EXPECT_TRUE(f.rules->is_url_excluded("F", false));
  // F/a needs its own synced rule to stand out from F. F/b loses its rule because it now inherits
  // the exclusion, as does F/c, which was never listed.
  EXPECT_FALSE(f.rules->is_url_excluded("F/a", false));
  EXPECT_TRUE(f.rules->is_url_excluded("F/b", false));
  EXPECT_TRUE(f.rules->is_url_excluded("F/c", false));
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS added \"F/a\" / \"F/a\" / 00000000 (syncing) on inverting \"F\""));
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS path \"F/b\" removed on inverting \"F\""));

  // A child known only by its url: only its own rule goes, not every url-only rule.
  f.rules->turn_off_url("G", path(L"G"), md5_hash());
  f.rules->turn_on_url("G/x", path(), md5_hash());
  f.rules->turn_off_url("Other", path(), md5_hash());
  // G/x and Other both have an empty path, so removing the child's rule by path would take Other
  // along; the check on Other guards against that.
  EXPECT_TRUE(f.rules->invert({"G", path(L"G"), md5_hash()}, {{"G/x", path(), md5_hash()}}, true));
  EXPECT_TRUE(f.rules->is_url_excluded("Other", false));
  EXPECT_FALSE(f.rules->is_url_excluded("G", false));
}

// Returns the same moment on every call, with a microsecond part that fills all six fraction
// digits of the ignore list key.
boost::posix_time::ptime frozen_clock() {
  return boost::posix_time::ptime(boost::gregorian::date(2026, 5, 1), boost::posix_time::microseconds(123456));
}

TEST(sync_settings_upkeep, ignore_list_and_switch_marks) {
  upkeep_fixture f;
  // Windows' clock ticks in milliseconds, so two calls often share a time;
  // a pinned clock makes that happen every time.
  f.rules->set_clock(&frozen_clock);
  const auto value = boost::make_shared<int>(7);
  const std::string first = f.rules->add_to_ignore_list(path(L"P"), value);
  // The time text is already in use as a key, so a plus sign is appended. Keys stay distinct, and
  // removing the first entry leaves this one in place.
  const std::string second = f.rules->add_to_ignore_list(path(L"Q"), {});
  EXPECT_EQ(first, "2026-05-01T00:00:00.123456");
  EXPECT_EQ(second, first + "+");
  EXPECT_TRUE(f.rules->is_ignored(path(L"P\\Q\\R")));
  // Ignoring goes by whole path elements: P\Q\R lies below P, while PQ only begins with the same
  // letter.
  EXPECT_FALSE(f.rules->is_ignored(path(L"PQ")));
  const auto removed = f.rules->remove_from_ignore_list(first);
  EXPECT_EQ(removed.first, path(L"P"));
  EXPECT_EQ(removed.second, value);
  // Q is still on the list, but it means the top-level Q, not a folder of that name below P.
  EXPECT_FALSE(f.rules->is_ignored(path(L"P\\Q")));
  EXPECT_EQ(f.rules->remove_from_ignore_list("unknown").first, path());
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS \"P\" add to ignore list"));
  EXPECT_TRUE(f.has_line("SYNC_SETTINGS \"P\" remove from ignore list"));

  f.rules->turn_off_url("A", path(L"A"), md5_hash());
  // With no mark set, a new path under an excluded folder answers true. Below, mark 0 on A turns
  // the answer to false and mark 1 turns it back.
  EXPECT_TRUE(f.rules->should_sync_new_local_path(path(L"A\\new")));
  EXPECT_FALSE(f.rules->should_sync_new_local_path(path(L"B\\new")));  // already synced
  EXPECT_FALSE(f.rules->should_sync_new_local_path(path(L"Q\\new")));  // ignored
  f.rules->set_mark(path(L"A"), 0);
  EXPECT_FALSE(f.rules->should_sync_new_local_path(path(L"A\\new")));
  f.rules->set_mark(path(L"A"), 1);
  EXPECT_TRUE(f.rules->should_sync_new_local_path(path(L"A\\new")));
  // The mark is erased first so that the last answer comes from the rules alone.
  f.rules->erase_mark(path(L"A"));
  f.rules->turn_on_path(path(L"A\\in"), "A/in", md5_hash());
  EXPECT_FALSE(f.rules->should_sync_new_local_path(path(L"A")));  // a synced rule lies below
}

}  // namespace
}  // namespace sarvel::core::detail
