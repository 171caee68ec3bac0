#include "win/SarvelUploader/startup/shell_overlay_manager.hpp"

#include "core/fs/tests/async_support.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/state/sync_settings.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <shlobj.h>

namespace {

using sarvel::core::detail::md5_hash;
using sarvel::core::detail::overlay_cache;
using sarvel::core::detail::sync_settings;

// What the manager tells Explorer, in order: flags and path.
struct Notifications {
  Notifications() {
    ShellOverlayManager::SetNotifySink([this](LONG event, UINT flags, const std::wstring& path) {
      std::lock_guard<std::mutex> lock(mutex);
      sent.push_back({event, flags, path});
    });
  }
  ~Notifications() { ShellOverlayManager::SetNotifySink(nullptr); }
  struct Sent {
    LONG event;
    UINT flags;
    std::wstring path;
  };
  std::vector<Sent> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Sent> out;
    out.swap(sent);
    return out;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent.size();
  }
  std::mutex mutex;
  std::vector<Sent> sent;
};

// A real overlay cache over real selective-sync rules, on a core thread of its own.
struct Cache {
  Cache() : rules(boost::make_shared<sync_settings>()), cache(make_overlay_cache(io.io, rules)) {
    rules->set_delays(boost::posix_time::hours(1), boost::posix_time::hours(1));
    rules->turn_on_url("", boost::filesystem::path(), md5_hash());
    cache->enable();
  }
  sarvel::test::io_thread io;
  boost::shared_ptr<sync_settings> rules;
  boost::shared_ptr<overlay_cache> cache;
};

using Watched = std::map<std::string, std::map<std::string, bool>>;

TEST(ShellOverlayManager, StatesRegistrationsNotificationsAndTheSweep) {
  const sarvel::test::temp_folder folder;
  const boost::filesystem::path sync = folder.path() / L"Sarvel";
  boost::filesystem::create_directories(sync / L"a" / L"b");
  boost::filesystem::create_directories(sync / L".sync");
  auto& settings = Settings::SettingsManager::Instance();
  settings.User.SyncFolder.Assign(sync.wstring());
  Notifications notes;
  Cache c;
  c.cache->set_state("a/b/x.txt", 1);
  c.cache->set_state("a/b/z.txt", 3);
  c.cache->set_state("top.txt", 2);
  c.io.drain();

  ShellOverlayManager manager;
  EXPECT_EQ(0, manager.GetOverlayState((sync / L"top.txt").wstring()));  // before the start
  EXPECT_TRUE(manager.Watched().empty());
  manager.Start(c.cache);
  {
    const auto sent = notes.Take();
    ASSERT_EQ(1u, sent.size());  // the whole folder, once
    EXPECT_EQ(SHCNE_UPDATEITEM, sent[0].event);
    EXPECT_EQ(ShellOverlayManager::FolderFlags, sent[0].flags);
    EXPECT_EQ(sync.wstring(), sent[0].path);
  }

  // The shell extension's questions: the answer, and the folder registered for changes.
  std::wstring upper = sync.wstring();
  for (auto& ch : upper) ch = static_cast<wchar_t>(::towupper(ch));
  const struct {
    const char* what;
    std::wstring path;
    int state;
  } asked[] = {
      {"the sync folder itself", sync.wstring(), 0},
      {"desktop.ini", (sync / L"desktop.ini").wstring(), 0},
      {"inside the data folder", (sync / L".sync" / L"state").wstring(), 0},
      {"outside", (folder.path() / L"other.txt").wstring(), 0},
      {"synced", (sync / L"a" / L"b" / L"x.txt").wstring(), 2},
      {"an error", (sync / L"a" / L"b" / L"z.txt").wstring(), 3},
      {"syncing, at the top", (sync / L"top.txt").wstring(), 4},
  };
  for (const auto& q : asked) EXPECT_EQ(q.state, manager.GetOverlayState(q.path)) << q.what;
  // The sync folder in other letters is the same folder: the path is inside it.
  EXPECT_NE(0, manager.GetOverlayState(upper + L"\\A\\B\\X.TXT"));
  // The case variant named the same folder in other letters: a folder of its own in the map.
  EXPECT_EQ((Watched{{"", {{"top.txt", false}}},
                     {"A/B", {{"X.TXT", false}}},
                     {"a/b", {{"x.txt", false}, {"z.txt", false}}}}),
            manager.Watched());

  // A change of a watched item: one flushed notification for its local path.
  c.cache->set_state("a/b/x.txt", 2);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return notes.Count() >= 1; }, std::chrono::seconds(20)));
  {
    const auto sent = notes.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(ShellOverlayManager::ItemFlags, sent[0].flags);
    EXPECT_EQ((sync / L"a" / L"b" / L"x.txt").wstring(), sent[0].path);
  }
  EXPECT_TRUE(manager.Watched()["a/b"]["x.txt"]);
  // A folder Explorer never asked about tells nothing, even when the cache publishes it.
  c.cache->add_path_key("c", 99);
  c.cache->set_state("c/y.txt", 1);
  c.cache->set_state("top.txt", 1);  // watched: told
  ASSERT_TRUE(sarvel::test::wait_until([&] { return notes.Count() >= 1; }, std::chrono::seconds(20)));
  c.io.drain();
  {
    const auto sent = notes.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((sync / L"top.txt").wstring(), sent[0].path);
  }

  // The sweep forgets notified items not asked again within five seconds, and folders left empty.
  const auto now = ShellOverlayManager::Clock::now();
  manager.SweepWatchedFolders(now);
  EXPECT_EQ(3u, manager.Watched().size());  // nothing old enough yet
  manager.GetOverlayState((sync / L"top.txt").wstring());  // asked again: kept
  manager.SweepWatchedFolders(now + std::chrono::seconds(6));
  EXPECT_EQ((Watched{{"", {{"top.txt", false}}},
                     {"A/B", {{"X.TXT", false}}},
                     {"a/b", {{"z.txt", false}}}}),
            manager.Watched());

  // The user id re-applies the folder and tells the whole folder again; other changes nothing.
  manager.OnSettingsChanged(Settings::Change::LastUserIdChanged);
  manager.OnSettingsChanged(Settings::Change::ProxyChanged);
  ASSERT_EQ(1u, notes.Take().size());

  manager.Stop();
  {
    const auto sent = notes.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(ShellOverlayManager::FolderFlags, sent[0].flags);
    EXPECT_EQ(sync.wstring(), sent[0].path);
  }
  EXPECT_EQ(0, manager.GetOverlayState((sync / L"top.txt").wstring()));  // after the stop
  // The manager's registrations are gone: its folders no longer publish.
  c.cache->set_state("a/b/z.txt", 1);
  c.io.drain();
  EXPECT_EQ(0u, notes.Count());
  settings.User.SyncFolder.Assign(L"");
}

TEST(ShellOverlayManager, ExclusionsFollowTheDriveRoot) {
  Notifications notes;
  Cache c;
  c.cache->set_state("System Volume Information/x", 1);
  auto& settings = Settings::SettingsManager::Instance();
  settings.User.SyncFolder.Assign(L"");
  ShellOverlayManager manager;
  manager.Start(c.cache);
  EXPECT_EQ(0u, notes.Take().size());  // no folder: no notification
  EXPECT_EQ(0, manager.GetOverlayState(L"C:\\data\\x"));

  manager.SetSyncFolder(L"C:\\");
  EXPECT_EQ(0, manager.GetOverlayState(L"C:\\System Volume Information\\x"));
  manager.SetSyncFolder(L"C:\\data");
  EXPECT_EQ(2, manager.GetOverlayState(L"C:\\data\\System Volume Information\\x"));
  const auto sent = notes.Take();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(L"C:\\", sent[0].path);
  EXPECT_EQ(L"C:\\data", sent[1].path);
  manager.SetSyncFolder(L"");
  manager.Stop();
  EXPECT_EQ(0u, notes.Take().size());  // stopped without a folder: nothing told
}

}  // namespace
