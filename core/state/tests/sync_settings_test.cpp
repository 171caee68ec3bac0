/*
 * Checks the rules in memory, without saving or reading a file: which state a url or path gets,
 * what each switch answers and how rules merge. A state comes from the nearest rule at or above
 * the key, combined with opposite rules below it, so a test builds a set of rules with the
 * switches and then queries it. Urls and paths are looked up separately, and a rule that knows one
 * of them does not answer for the other. The order of the switches matters, since each answer
 * depends on the rules already there.
 */
#include "core/state/sync_settings.hpp"

#include "core/http/tests/test_log.hpp"
#include "core/state/tests/state_test_support.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using boost::filesystem::path;
using test::md5_with_byte;

// A new object excludes the root, so tests of exclusions start here instead; without the synced
// root, switching a folder off would meet an excluded parent.
boost::shared_ptr<sync_settings> root_synced() {
  auto rules = boost::make_shared<sync_settings>();
  rules->turn_on_url("", path(), md5_hash());
  return rules;
}

TEST(sync_settings_rules, fresh_object_excludes_everything) {
  auto rules = boost::make_shared<sync_settings>();
  EXPECT_EQ(rules->url_state("Photos"), state_excluded);
  EXPECT_FALSE(rules->is_url_synced("Photos", false));
  EXPECT_TRUE(rules->is_url_excluded("Photos", false));
  EXPECT_EQ(rules->path_state(path(L"Photos")), state_excluded);
  EXPECT_TRUE(rules->root_is_excluded());
}

TEST(sync_settings_rules, nearest_rule_and_rules_below) {
  auto rules = root_synced();
  EXPECT_EQ(rules->turn_off_url("A/B", path(L"A\\B"), md5_hash()), (switch_result{switch_code::added_new, true}));
  rules->turn_on_url("C", path(L"C"), md5_hash());  // already synced by the root
  // The minus sign comes before the slash in byte order, so A-B sorts between A and A/B. The state
  // of A must still see the exclusion of A/B behind it.
  rules->turn_off_url("A-B", path(L"A-B"), md5_hash());
  rules->turn_off_url("X", path(), md5_hash());
  // X and X/Y are given without a path, so the path table below finds X synced by the root while
  // the url table finds it excluded.
  rules->turn_on_url("X/Y", path(), md5_hash());

  struct url_case {
    const char* url;
    sync_state state;
    bool excluded;
    // The exact variants count only a rule for the url itself: A/B/C is excluded through A/B, but
    // not exactly.
    bool excluded_exact;
    bool synced_exact;
    bool fully_excluded;
  } url_cases[] = {
      {"A", state_synced_excluded_below, false, false, false, false},
      {"A/B", state_excluded, true, true, false, true},
      {"A/B/C", state_excluded, true, false, false, true},
      {"A/BC", state_synced, false, false, false, false},
      {"A-B", state_excluded, true, true, false, true},
      {"X", state_excluded_synced_below, true, true, false, false},
      {"X/Y", state_synced, false, false, true, false},
      {"X/Z", state_excluded, true, false, false, true},
      // The empty url is the root: its state even when only exact rules count.
      {"", state_synced_excluded_below, false, false, true, false},
  };
  for (const auto& c : url_cases) {
    SCOPED_TRACE(c.url);
    // A/BC stays synced although its text begins with A/B, because a parent must end at a slash. X
    // is excluded but not fully, as X/Y below it is synced; X/Z has nothing synced below it and
    // counts as fully excluded.
    EXPECT_EQ(rules->url_state(c.url), c.state);
    EXPECT_EQ(rules->is_url_excluded(c.url, false), c.excluded);
    EXPECT_EQ(rules->is_url_synced(c.url, false), !c.excluded);
    EXPECT_EQ(rules->is_url_excluded(c.url, true), c.excluded_exact);
    EXPECT_EQ(rules->is_url_synced(c.url, true), c.synced_exact);
    EXPECT_EQ(rules->is_url_fully_excluded(c.url, false), c.fully_excluded);
  }

  struct path_case {
    const wchar_t* local_path;
    sync_state state;
    bool excluded;
  } path_cases[] = {
      {L"A", state_synced_excluded_below, false}, {L"A/B", state_excluded, true}, {L"A\\B\\C", state_excluded, true},
      {L"A\\BC", state_synced, false},            {L"A-B", state_excluded, true}, {L"X", state_synced, false},
  };
  for (const auto& c : path_cases) {
    SCOPED_TRACE(path(c.local_path).string());
    EXPECT_EQ(rules->path_state(path(c.local_path)), c.state);
    EXPECT_EQ(rules->is_path_excluded(path(c.local_path), false), c.excluded);
    // The same as the plain answer here, because no rule with a path is synced below an excluded
    // path.
    EXPECT_EQ(rules->is_path_fully_excluded(path(c.local_path), false), c.excluded);
  }
  EXPECT_FALSE(rules->is_path_excluded(path(L"A\\B\\C"), true));
}

TEST(sync_settings_rules, switches_answer_their_codes) {
  struct step {
    const char* op;
    const char* url;
    const wchar_t* local_path;
    unsigned char id;
    // The changed flag can be true beside an "already" code: switching P off again leaves P itself
    // as it was but erases P/Q.
    switch_result expected;
    // The state of the root is not counted as a rule, so the first step answers added_new and
    // still leaves 0.
    std::size_t rules_after;
  };
  const step steps[] = {
      {"on url", "", L"", 0, {switch_code::added_new, true}, 0},
      {"on url", "", L"", 0, {switch_code::already_syncing, false}, 0},
      {"off url", "A", L"A", 0, {switch_code::added_new, true}, 1},
      {"off url", "A", L"A", 0, {switch_code::already_excluded, false}, 1},
      // The exclusion goes and A inherits syncing again: no rule left.
      {"on url", "A", L"A", 0, {switch_code::removed_existing, true}, 0},
      {"on url", "A/B", L"A\\B", 0, {switch_code::parent_is_syncing, false}, 0},
      {"off path", "", L"P", 0, {switch_code::added_new, true}, 1},
      // The path-only rule gets its url: one complete rule.
      {"off path", "P", L"P", 0, {switch_code::updated_existing, true}, 1},
      {"off path", "P/Q", L"P\\Q", 0, {switch_code::parent_is_excluded, false}, 1},
      {"on path", "P/Q", L"P\\Q", 0, {switch_code::added_new, true}, 2},
      // Switching P off again erases the rule below it.
      {"off path", "P", L"P", 0, {switch_code::already_excluded, true}, 1},
      {"off url", "U", L"", 0, {switch_code::added_new, true}, 2},
      {"off url", "U", L"U", 7, {switch_code::updated_existing, true}, 2},
      {"off url", "", L"", 0, {switch_code::removed_existing, true}, 0},
      {"off url", "", L"", 0, {switch_code::already_excluded, false}, 0},
  };
  test::test_log log;
  auto rules = boost::make_shared<sync_settings>();
  rules->set_log(log.stream());
  // One object runs through all steps, so moving or removing a row changes what the later rows
  // meet.
  for (const step& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + s.url);
    const std::string op = s.op;
    const path p(s.local_path);
    // The table's byte becomes the first byte of the id, which is why id 7 appears in the log as
    // 07000000.
    const md5_hash id = s.id ? md5_with_byte(s.id) : md5_hash();
    switch_result r;
    if (op == "on url") r = rules->turn_on_url(s.url, p, id);
    if (op == "off url") r = rules->turn_off_url(s.url, p, id);
    if (op == "on path") r = rules->turn_on_path(p, s.url, id);
    if (op == "off path") r = rules->turn_off_path(p, s.url, id);
    EXPECT_EQ(r.code, s.expected.code);
    EXPECT_EQ(r.changed, s.expected.changed);
    EXPECT_EQ(rules->rules_in_path_order().size(), s.rules_after);
  }
  const auto lines = log.lines_starting("SYNC_SETTINGS");
  // A selection of the expected lines, each looked up anywhere in the log; their order and any
  // extra lines do not matter.
  const std::vector<std::string> expected_some = {
      "SYNC_SETTINGS \"\" / \"\" / 00000000 added new / turn on url",
      "SYNC_SETTINGS \"A\" / \"A\" / 00000000 added new / turn off url",
      "SYNC_SETTINGS \"A\" / \"A\" / 00000000 removed existing / turn on url",
      "SYNC_SETTINGS \"P\" / \"P\" / 00000000 updated existing / turn off path",
      "SYNC_SETTINGS removed \"P/Q\" / \"P/Q\" / 00000000 (syncing) on erase children",
      "SYNC_SETTINGS \"P\" / \"P\" removed children settings",
      // The partial rule of U is replaced by the complete one.
      "SYNC_SETTINGS removed \"\" / \"U\" / 00000000 (excluded) on adding \"U\" / \"U\" / 07000000 (excluded)",
      "SYNC_SETTINGS \"U\" / \"U\" / 07000000 updated existing / turn off url",
      "SYNC_SETTINGS removed all settings on erase children",
  };
  for (const auto& line : expected_some)
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nlog:\n" << log.text();
}

TEST(sync_settings_rules, partial_rules_merge_into_one) {
  auto rules = root_synced();
  const md5_hash id = md5_with_byte(0xAB);
  rules->turn_off_url("F", path(), md5_hash());
  rules->turn_off_path(path(L"F"), "", md5_hash());
  // The two rules stay apart because one knows only the url and the other only the path, and equal
  // text alone does not join them.
  EXPECT_EQ(rules->rules_in_path_order().size(), 2u);
  // A switch that knows all three keys leaves one rule that knows them all.
  EXPECT_EQ(rules->turn_off_url("F", path(L"F"), id), (switch_result{switch_code::updated_existing, true}));
  const auto left = rules->rules_in_path_order();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].url, "F");
  EXPECT_EQ(left[0].local_path, path(L"F"));
  EXPECT_EQ(left[0].id, id);
  EXPECT_TRUE(left[0].excluded);
}

}  // namespace
}  // namespace sarvel::core::detail
