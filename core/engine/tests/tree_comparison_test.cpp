/*
 * Compares a hand-built REST tree with a small remote index and checks four outcomes of
 * compare_trees: the answer passed to its callback, the log text, the telemetry ids and the report
 * request. The fixture fills the index at revision "11", and the tests alter either the REST tree
 * or the revision passed in. The answer arrives before compare_trees returns, while a report
 * travels through the HTTP client to the emulator, so tests poll for it. Log text is consumed as
 * it is taken, which lets a test look at just the output of its latest step.
 */
#include "core/http/http_client.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/state/cloud_item.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"
#include "core/util/url_escape.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace sarvel::core::detail {

namespace {

const std::string sha_x = sha256_hash("x").to_hex();

// The children list is present but empty, so callers can insert through it at once. The comparison
// counts an absent list and an empty one alike as zero.
cloud_item_ptr rest_folder() {
  auto item = boost::make_shared<cloud_item>();
  item->type = cloud_directory;
  item->children.emplace();
  return item;
}

// The children list stays unset, which compare_subtree counts as zero children, so the walk ends
// at a file.
cloud_item_ptr rest_file(std::int64_t size, const std::string& sha256) {
  auto item = boost::make_shared<cloud_item>();
  item->type = cloud_file;
  item->size = size;
  item->sha256 = sha256;
  return item;
}

// The REST view that equals the index of the fixture.
cloud_item_ptr equal_tree() {
  // Names, sizes and hashes must match what the fixture constructor adds. Changing one side alone
  // makes the equal-tree test fail and gives the other tests a second difference.
  auto root = rest_folder();
  (*root->children)["a.txt"] = rest_file(3, sha_x);
  (*root->children)["d"] = rest_folder();
  (*(*root->children)["d"]->children)["b.txt"] = rest_file(5, sha256_hash("b").to_hex());
  return root;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Turns the query part of a request target into decoded pairs: "/p?a&b=1" gives a with an empty
// value and b with "1". A target without '?' gives an empty map, and a repeated key keeps its last
// value.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> pairs;
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return pairs;
  std::size_t start = question + 1;
  // The bound includes the end of the text, so a trailing '&' adds an entry with an empty key.
  // Comparing whole maps then shows the stray separator.
  while (start <= target.size()) {
    std::size_t end = target.find('&', start);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(start, end - start);
    // The pair is split at its first '=', so any later one stays in the value.
    const std::size_t equals = pair.find('=');
    // The stub sends an empty value as the bare key.
    if (equals == std::string::npos)
      pairs[url_unescape(pair)] = std::string();
    else
      pairs[url_unescape(pair.substr(0, equals))] = url_unescape(pair.substr(equals + 1));
    start = end + 1;
  }
  return pairs;
}

}  // namespace

// Adds to the indexed engine a REST stub that talks to the emulator, and helpers that run a
// comparison and collect the reports it causes.
class tree_comparison_test : public indexed_engine_fixture {
protected:
  tree_comparison_test() {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    // Must be the same text the stub's token function returns below, as the emulator is told to
    // require it.
    emulator.tree().require_token("token");
    client = http_client::create(pool, {}, {});
    core->rest_stub_value =
        boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [] { return std::string("token"); });
    add_file(L"a.txt", 3, sha256_hash("x"));
    add_folder(L"d");
    add_file(L"d\\b.txt", 5, sha256_hash("b"));
    // The index revision is text. compare_trees turns its number into decimal text, so 11 matches
    // and 12 does not.
    core->current_revision = "11";
    // State 1 is the one in which compare_trees goes on to compare; in other states it answers
    // (false, false).
    core->internal_state = 1;
  }
  // Fills the remote side alone, with the size and SHA-256 that compare_item reads. The MD5 stays
  // at its default because the comparison does not look at it.
  void add_file(const std::wstring& name, std::uint64_t size, const sha256_hash& sha) {
    content_digests digests;
    digests.sha256 = sha;
    trinity_item item;
    item.remote.assign(trinity_item::remote_item(md5_hash(), std::string(), item_kind_word::kind_file, 0, "11", size,
                                                 digests_ptr(digests)));
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
  // No size or digest is given: for a directory the comparison checks the kind and then the
  // children.
  void add_folder(const std::wstring& name) {
    trinity_item item;
    item.remote.assign(trinity_item::remote_item(md5_hash(), std::string(), item_kind_word::kind_directory, 0, "11"));
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
  // Returns the (compared, equal) pair. The callback writes to locals of this method by reference,
  // so it must run before compare_trees returns; the call count checks that it ran exactly once.
  std::pair<bool, bool> compare(const cloud_item_ptr& root, std::uint64_t revision) {
    int calls = 0;
    std::pair<bool, bool> answer;
    core->compare_trees(
        [&](bool compared, bool equal) {
          ++calls;
          answer = {compared, equal};
        },
        root, revision);
    EXPECT_EQ(1, calls);
    return answer;
  }
  // Picks the monitoring requests out of all traffic the emulator has seen since the test began.
  // The path is matched without its query, which the tests read from the target.
  std::vector<test::request_record> reports() {
    std::vector<test::request_record> found;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "GET" && r.path == "/v1/case/disk/clients/desktop/monitoring") found.push_back(r);
    return found;
  }
  // Polls because the report is sent asynchronously. It accepts more reports than asked for, so a
  // caller that needs an exact number must check the size afterwards. Gives false after 20
  // seconds.
  bool wait_for_reports(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (reports().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  thread_pool pool;
  test::cloud_emulator emulator;
  boost::shared_ptr<http_client> client;
};

TEST_F(tree_comparison_test, equal_trees_send_nothing) {
  EXPECT_EQ(std::make_pair(true, true), compare(equal_tree(), 11));
  EXPECT_TRUE(contains(take_log(), "Comparing trees, revision 11 OK"));
  // A successful comparison counts one event and sends no report.
  EXPECT_EQ(std::vector<std::uint32_t>{5122}, telemetry_sent());
  EXPECT_TRUE(reports().empty());
  // While not idle nothing is compared or logged.
  core->internal_state = 3;
  EXPECT_EQ(std::make_pair(false, false), compare(equal_tree(), 11));
  EXPECT_EQ("", take_log());
  // A missing tree gets the same answer as a busy engine; compare_trees tests for it before it
  // looks at the state.
  EXPECT_EQ(std::make_pair(false, false), compare(cloud_item_ptr(), 11));
}

// Each row changes one thing in a fresh equal tree, and gives the expected log line and query.
// Numbers in the log line stand index first, REST second: "3 / 4" means the index holds 3 bytes
// and REST says 4.
TEST_F(tree_comparison_test, each_difference_is_reported_once_with_its_query) {
  const struct {
    const char* name;
    std::function<void(cloud_item&)> diverge;
    std::string line;
    std::map<std::string, std::string> query;
  } cases[] = {
      {"size",
       [](cloud_item& root) { (*root.children)["a.txt"]->size = 4; },
       "Comparing trees failed: \"a.txt\" size mismatch - 3 / 4",
       {{"comparing_tree_fail_url", "a.txt"},
        {"comparing_tree_fail_reason", "size_mismatch"},
        {"comparing_tree_rest_size", "4"},
        {"comparing_tree_webdav_size", "3"}}},
      {"sha256",
       [](cloud_item& root) { (*root.children)["a.txt"]->sha256 = sha256_hash("y").to_hex(); },
       ("Comparing trees failed: \"a.txt\" sha256 mismatch - " + sha_x.substr(0, 8) + " / " +
        sha256_hash("y").to_hex().substr(0, 8)),
       {{"comparing_tree_fail_url", "a.txt"},
        {"comparing_tree_fail_reason", "sha256_mismatch"},
        {"comparing_tree_rest_sha256", sha256_hash("y").to_hex()},
        {"comparing_tree_webdav_sha256", sha_x}}},
      {"unparsable sha256",
       [](cloud_item& root) { (*root.children)["a.txt"]->sha256 = "not hex"; },
       "Comparing trees failed: \"a.txt\" invalid cloud item sha256 - not hex",
       {{"comparing_tree_fail_url", "a.txt"},
        {"comparing_tree_fail_reason", "invalid_sha256"},
        {"comparing_tree_rest_sha256", "not hex"}}},
      {"kind",
       [](cloud_item& root) { (*root.children)["a.txt"] = rest_folder(); },
       "Comparing trees failed: \"a.txt\" directory type mismatch",
       {{"comparing_tree_fail_url", "a.txt"}, {"comparing_tree_fail_reason", "directory_type_mismatch"}}},
      {"extra child",
       [](cloud_item& root) { (*root.children)["c.txt"] = rest_file(1, sha_x); },
       "Comparing trees failed: root children count 2 / 3",
       {{"comparing_tree_fail_url", ""},
        {"comparing_tree_fail_reason", "children_mismatch"},
        {"comparing_tree_rest_children", "3"},
        {"comparing_tree_webdav_children", "2"}}},
      {"missing child",
       [](cloud_item& root) { (*root.children)["d"]->children->clear(); },
       "Comparing trees failed: \"d\" children count 1 / 0",
       {{"comparing_tree_fail_url", "d"},
        {"comparing_tree_fail_reason", "children_mismatch"},
        {"comparing_tree_rest_children", "0"},
        {"comparing_tree_webdav_children", "1"}}},
      {"other name",
       [](cloud_item& root) {
         // The root still has two children after the rename, so the count check passes and the
         // lookup by name is what fails. The log names the child, while the reported URL is that
         // of the parent, empty for the root.
         auto& children = *root.children;
         children["z.txt"] = children["a.txt"];
         children.erase("a.txt");
       },
       "Comparing trees failed: \"z.txt\" not found in trinity",
       {{"comparing_tree_fail_url", ""}, {"comparing_tree_fail_reason", "not_found"}}},
  };
  // Reports add up over the rows because the emulator keeps them all, so row n expects n reports
  // in total.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto root = equal_tree();
    c.diverge(*root);
    // Drops the text left by the previous row, so a match below can come from this comparison
    // alone.
    take_log();
    EXPECT_EQ(std::make_pair(true, false), compare(root, 11)) << c.name;
    const std::string log_text = take_log();
    EXPECT_TRUE(contains(log_text, c.line + "\n")) << c.name << "\n" << log_text;
    EXPECT_TRUE(contains(log_text, "Comparing trees, revision 11 FAIL")) << c.name;
    ASSERT_TRUE(wait_for_reports(++sent)) << c.name;
    const auto seen = reports();
    // The wait is satisfied by at least this many, so this line is what catches a second report
    // for one difference.
    ASSERT_EQ(sent, seen.size()) << c.name;
    EXPECT_EQ("OAuth token", seen.back().header("Authorization")) << c.name;
    std::map<std::string, std::string> expected = c.query;
    // compare_trees adds the revision after the walk to whichever difference was found, so it is
    // not repeated in the rows.
    expected["comparing_tree_revision"] = "11";
    EXPECT_EQ(expected, query_of(seen.back().target)) << c.name << " " << seen.back().target;
  }
}

// The first mismatch is logged as a failure and counted; while its note stands, later ones are
// logged as ignored and not counted.
TEST_F(tree_comparison_test, other_revision_is_noted_once) {
  EXPECT_EQ(std::make_pair(false, false), compare(equal_tree(), 12));
  EXPECT_TRUE(contains(take_log(), "Comparing trees failed: different revisions 11 / 12"));
  EXPECT_EQ(std::vector<std::uint32_t>{5124}, telemetry_sent());
  // Revision 13 does not replace the noted 12. The calls below depend on that: clearing with 12
  // keeps the note, and clearing with 14 drops it.
  EXPECT_EQ(std::make_pair(false, false), compare(equal_tree(), 13));
  EXPECT_TRUE(contains(take_log(), "Comparing trees ignored on different revisions 11 / 13"));
  EXPECT_EQ(1u, telemetry_sent().size());
  // A revision other than the noted one clears the note.
  core->clear_revision_note(12);
  EXPECT_TRUE(core->tree_comparison_pending);
  core->clear_revision_note(14);
  EXPECT_FALSE(core->tree_comparison_pending);
  // With the note gone the next mismatch is counted again, and pending operations select event
  // 5125 instead of 5124.
  core->operations_pending = [] { return true; };
  compare(equal_tree(), 12);
  EXPECT_EQ(5125u, telemetry_sent().back());
  EXPECT_TRUE(reports().empty());
}

TEST_F(tree_comparison_test, a_refused_report_is_logged) {
  test::fault refusal;
  refusal.status_code = 500;
  refusal.body = "{\"error\":\"InternalError\",\"message\":\"broken\",\"description\":\"try later\"}";
  refusal.times = 0;
  emulator.script_fault("/v1/case/disk/clients/desktop/monitoring", refusal);
  auto root = equal_tree();
  (*root->children)["a.txt"]->size = 9;
  compare(root, 11);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string log_text;
  while (std::chrono::steady_clock::now() < until) {
    // Each take removes what it returns, so the pieces are joined. Otherwise the URL line, logged
    // before the request, could be lost by the time the refusal appears.
    log_text += take_log();
    if (contains(log_text, "Comparing tree report on_report")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(contains(log_text, "Comparing tree report on_report 500 - InternalError, broken, try later")) << log_text;
  // The reason is expected first although compare_item stores the URL first: the test relies on
  // the report being walked in key order, where "reason" sorts before "url".
  EXPECT_TRUE(contains(log_text, "Comparing tree report " + emulator.https_origin() +
                                     "/v1/case/disk/clients/desktop/monitoring?comparing_tree_fail_reason="))
      << log_text;
}

}  // namespace sarvel::core::detail
