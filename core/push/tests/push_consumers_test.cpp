// The consumers' pure steps: which cloud paths name a place in the sync
// folder, how changes of one push are recorded, and what each report
// becomes as a notice.
#include "core/push/push_consumers.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

namespace ev = sarvel::websock::event;

// A key gives a path only under the exact prefix /disk/, and a trailing slash is dropped:
// /disk/Team/ gives Team. The rows with an empty, "." or ".." segment, a backslash or a colon
// refuse the whole key instead of repairing it. Empty stands both for a refused key and for the
// sync root, so a caller cannot tell them apart.
TEST(push_consumers, relative_cloud_path) {
  const struct {
    std::string key;
    std::string relative;
  } cases[] = {
      {"/disk/a.txt", "a.txt"},
      {"/disk/Team/sub/b.txt", "Team/sub/b.txt"},
      {"/disk/Team/", "Team"},
      {"/disk/", ""},
      {"/disk", ""},
      {"/gallerix/a.jpg", ""},
      {"disk/a", ""},
      {"/Disk/a", ""},
      {"/disk/../outside.txt", ""},
      {"/disk/a/../../b", ""},
      {"/disk/./a", ""},
      {"/disk/a//b", ""},
      {"/disk/a\\..\\b", ""},
      {"/disk/C:/Windows/x", ""},
      {"/disk/a/b:stream", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.relative, relative_cloud_path(c.key)) << c.key;
}

// Changes are grouped by fid, and the mask gathers one bit per change kind, 1 << kind: created
// gives 1, deleted 2, changed 4. The call returns true when a creation joins a deletion of the
// same fid, which is how a move arrives.
TEST(push_consumers, record_change) {
  const auto change = [](ev::change_kind kind, const std::string& key, const std::string& fid, ev::resource_kind type) {
    ev::file_folder_event e;
    e.change = kind;
    e.key = key;
    e.fid = fid;
    e.resource_type = type;
    return e;
  };
  std::map<std::string, change_record> changes;
  EXPECT_FALSE(record_change(changes, change(ev::created, "/disk/n", "1", ev::dir)));
  EXPECT_FALSE(record_change(changes, change(ev::deleted, "/disk/old", "2", ev::file)));
  EXPECT_TRUE(record_change(changes, change(ev::created, "/disk/new", "2", ev::other))) << "a move";
  EXPECT_FALSE(record_change(changes, change(ev::changed, "/disk/c", "1", ev::other)));
  // 1 for created plus 4 for changed; the records of another fid in between leave this one alone.
  EXPECT_EQ(5, changes["1"].mask);
  EXPECT_TRUE(changes["1"].is_dir) << "an unknown type keeps what was known";
  EXPECT_EQ("/disk/c", changes["1"].new_key);
  // 1 plus 2, created and deleted: the old key comes from the deletion and the new key from the
  // creation, so the record holds both ends of the move.
  EXPECT_EQ(3, changes["2"].mask);
  EXPECT_EQ("/disk/old", changes["2"].old_key);
  EXPECT_EQ("/disk/new", changes["2"].new_key);
  EXPECT_FALSE(changes["2"].is_dir);
}

TEST(push_consumers, notices) {
  const struct {
    const char* name;
    share_event_type type;
    std::string folder;
    // The last part of the item's parent becomes the notice's folder: Team/docs/a.txt gives folder
    // docs, url Team/docs and name a.txt. An item without a parent falls back to the shared
    // folder's name and to its own path as the url.
    std::string item;
    std::uint8_t kind;
    std::string key;
    // Set for moves only; the notice shows the new place, and the old path appears in none of its
    // fields.
    std::string previous;
    // A count of 3 stands for merged changes: the type becomes 15 and the action 3 on the shared
    // folder's path, in place of the item's own, while the name stays that of the given item.
    std::int32_t count;
    // folder|type|user|action|action path|url|name
    std::string notice;
  } cases[] = {
      {"invite", share_event_type::invite_full, "Team", "", 0, "", "", 1, "Team|0|bob|1|||"},
      {"invite read-only", share_event_type::invite_read_only, "Team", "", 0, "", "", 1, "Team|1|bob|1|||"},
      {"access lost", share_event_type::access_lost, "Shared/Team/", "", 0, "", "", 1, "Team|2|bob|0|||"},
      {"full access", share_event_type::access_full, "Shared/Team", "", 0, "", "", 1,
       "Team|3|bob|3|Shared/Team||"},
      {"read-only access", share_event_type::access_read_only, "Team", "", 0, "", "", 1, "Team|4|bob|3|Team||"},
      {"new file", share_event_type::item_created, "Team", "Team/docs/a.txt", 0, "Team/docs/a.txt", "", 1,
       "docs|5|bob|2|Team/docs/a.txt|Team/docs|a.txt"},
      {"new folder", share_event_type::item_created, "Team", "Team/docs/sub", 1, "Team/docs/sub", "", 1,
       "docs|10|bob|2|Team/docs/sub|Team/docs|sub"},
      {"changed file", share_event_type::item_changed, "Team", "Team/a.txt", 0, "Team/a.txt", "", 1,
       "Team|6|bob|2|Team/a.txt|Team|a.txt"},
      {"moved file", share_event_type::item_moved, "Team", "Team/b/a.txt", 0, "Team/b/a.txt", "Team/a.txt", 1,
       "b|7|bob|2|Team/b/a.txt|Team/b|a.txt"},
      {"renamed folder", share_event_type::item_moved, "Team", "Team/new", 1, "Team/new", "Team/old", 1,
       "Team|14|bob|2|Team/new|Team|new"},
      {"deleted file", share_event_type::item_deleted, "Team", "Team/d/a.txt", 0, "Team/d/a.txt", "", 1,
       "d|8|bob|3|Team/d|Team/d|a.txt"},
      {"item at the root", share_event_type::item_created, "Team", "a.txt", 0, "a.txt", "", 1,
       "Team|5|bob|2|a.txt|a.txt|a.txt"},
      {"many changes", share_event_type::item_changed, "Shared/Team", "Shared/Team/a.txt", 0, "Shared/Team/a.txt", "",
       3, "Team|15|bob|3|Shared/Team|Shared/Team|a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    share_event_msg m;
    m.folder = boost::filesystem::path(c.folder);
    m.folder_text = c.folder;
    m.type = c.type;
    m.user = "bob";
    m.item = detail::path(c.item, c.kind);
    m.key = c.key;
    m.previous_path = boost::filesystem::path(c.previous);
    const auto n = make_notification(m, c.count);
    // Generic form has forward slashes, so the expected text is the same on Windows.
    const std::string text = n.folder.generic_string() + "|" + std::to_string(static_cast<int>(n.notification_type)) +
                             "|" + n.user + "|" + std::to_string(n.action_type) + "|" +
                             n.action_path.generic_string() + "|" + n.action_url + "|" + n.name.generic_string();
    EXPECT_EQ(c.notice, text);
  }
}

}  // namespace
}  // namespace sarvel::core::detail
