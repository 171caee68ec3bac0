// The special folders against the emulator's disk information and real
// folders: recognition, the renames to the server's names, the table on disk,
// the server's values checked before they touch the disk, and the space queues.
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include "core/digest/md5.hpp"
#include "core/http/http_client.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/sharing/special_folders.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/hash.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_text.hpp"

#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

struct seen_event {
  std::int32_t kind;
  std::string path;
  std::int32_t special_kind;
};

class special_folders_test : public indexed_engine_fixture {
protected:
  special_folders_test() : events(std::make_shared<std::vector<seen_event>>()) {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    sarvel::test::cloud_account account;
    account.login = "sam";
    account.uid = "5001";
    account.token = "tok-s";
    account.total_space = 1000000;
    emulator.tree().add_account(account);
    client = http_client::create(pool, {}, {});
    stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [] { return "tok-s"; });
    info = make_disk_info(stub, pool.get_io_service());
    fs::create_directories(core->data_path);
    core->setup_special_folders();
    core->set_disk_info(info);
    // Held by a shared list: events posted late land in it, not in a freed fixture.
    const auto list = events;
    core->event_sink = boost::make_shared<core_impl::event_sink_function>([list](const core_event_list& batch) {
      for (const core_event& e : batch) {
        const auto* special = dynamic_cast<const core_event::special_descriptor*>(e.descriptor.get());
        list->push_back({e.event, special ? special->path.text : std::string(), special ? special->special_kind : -1});
      }
    });
  }
  ~special_folders_test() override {
    info->stop();
    client->cancel_all();
    run();
  }

  bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      run();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // One answered check: the log of it, up to its "Quota OK" or failure line.
  // `expected`: the line this check waits for; by default either outcome.
  std::string check_quota(bool then_idle = false, const char* expected = nullptr) {
    take_log();
    core->request_quota_check(then_idle);
    std::string text;
    // An answer reaches the core twice, through the callback and the service's
    // listener; a failure only once. Waiting for both keeps the second from
    // landing in the next check.
    const auto done = [&](const std::string& line) {
      return sarvel::test::count_of(text, line) >= (line.rfind("Quota OK ", 0) == 0 ? 2u : 1u);
    };
    EXPECT_TRUE(wait_until([&] {
      text += take_log();
      if (expected) return done(expected);
      return done("Quota OK ") || done("Quota invalid response");
    })) << text;
    run();
    return text + take_log();
  }
  std::vector<std::wstring> root_names() const {
    std::vector<std::wstring> names;
    for (const auto& item : fs::directory_iterator(core->sync_folder)) names.push_back(item.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
  }
  const core_impl::local_special_url* table_entry(const std::string& url) const {
    const auto& by_url = core->special_folders->get<special_url_tag>();
    const auto found = by_url.find(url);
    return found == by_url.end() ? nullptr : &*found;
  }
  std::vector<std::string> listed_urls() const {
    std::vector<std::string> urls;
    for (const auto& f : core->system_folders->get<special_url_tag>()) urls.push_back(f.url);
    return urls;
  }
  file_id identity(const fs::path& full) const {
    boost::system::error_code error;
    return file_record(error, full, false).id;
  }

  thread_pool pool;
  sarvel::test::cloud_emulator emulator;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<disk_info> info;
  std::shared_ptr<std::vector<seen_event>> events;
};

TEST_F(special_folders_test, the_downloads_folder_is_recognised_renamed_stored_and_followed) {
  core->test_clock_scale = 0.01;
  fs::create_directories(core->sync_folder / L"downloads");
  fs::create_directories(core->sync_folder / L"sub" / L"Downloads");
  const file_id folder_id = identity(core->sync_folder / L"downloads");
  check_quota();
  EXPECT_EQ((std::vector<std::string>{"Downloads", "Photostream", "Screenshots"}), listed_urls());

  // The folder is seen under its local name and takes the server's.
  events->clear();
  take_log();
  core->apply_special_folder(L"downloads");
  run();
  // Windows gives "Downloads"; Wine 8 reports the case-only rename done and
  // leaves the name as it was (see the Wine test below).
  EXPECT_EQ((std::vector<std::wstring>{L"downloads", L"sub"}), root_names());
  EXPECT_NE(take_log().find("SPEC Customizing 1 / \"Downloads\" / safe\n"), std::string::npos);
  ASSERT_EQ(1u, events->size());
  EXPECT_EQ(22, (*events)[0].kind);
  EXPECT_EQ("Downloads", (*events)[0].path);
  EXPECT_EQ(1, (*events)[0].special_kind);
  // Seen again under the new name, it is the table's folder.
  core->apply_special_folder(L"Downloads");
  const auto* entry = table_entry("Downloads");
  ASSERT_TRUE(entry);
  EXPECT_EQ(1, entry->kind);
  EXPECT_TRUE(entry->safe);
  EXPECT_TRUE(entry->inode == folder_id);
  EXPECT_TRUE(core->is_special_folder(L"Downloads"));
  // The photo-stream folder is known before it exists locally.
  EXPECT_TRUE(core->in_photostream_folder(L"Photostream/a.jpg"));
  EXPECT_FALSE(core->in_photostream_folder(L"Downloads/a.jpg"));

  // A nested folder of the name is never special.
  events->clear();
  core->apply_special_folder(L"sub/Downloads");
  run();
  EXPECT_FALSE(core->is_special_folder(L"sub/Downloads"));
  EXPECT_TRUE(events->empty());

  // The gathered write lands through the clock scale, and a restart reads it.
  ASSERT_TRUE(wait_until([&] { return fs::exists(core->data_path / L"~special") && core->async_set.empty(); }));
  core->special_folders->clear();
  core->special_list_root.clear();
  bool read = false;
  core->read_special(core->sync_folder, [&] { read = true; });
  ASSERT_TRUE(wait_until([&] { return read; }));
  entry = table_entry("Downloads");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->customized);
  EXPECT_TRUE(entry->inode == folder_id);

  // The server renames the folder; a file at the new name moves aside first.
  // A link asked for inside it, still waiting for the cloud index, follows the folder.
  core->remote_index_received = false;
  fs::ofstream(core->sync_folder / L"downloads" / L"a.txt", std::ios::binary) << "a";
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->request_share(boost::make_shared<boost::function<void(const event_list&)>>([](const event_list&) {}),
                        L"Downloads\\a.txt");
  }
  run();
  ASSERT_TRUE(core->share_task_by_key(core_impl::share_task_key(L"Downloads\\a.txt")));
  ASSERT_EQ(sarvel::test::change_result::ok, emulator.tree().rename_system_folder("downloads", "Loads"));
  fs::ofstream(core->sync_folder / L"Loads", std::ios::binary) << "in the way";
  check_quota();
  EXPECT_FALSE(core->share_task_by_key(core_impl::share_task_key(L"Downloads\\a.txt")));
  EXPECT_TRUE(core->share_task_by_key(core_impl::share_task_key(L"Loads\\a.txt")));
  EXPECT_EQ((std::vector<std::wstring>{L"Loads", L"Loads (2)", L"sub"}), root_names());
  EXPECT_TRUE(fs::is_directory(core->sync_folder / L"Loads"));
  EXPECT_EQ("in the way", sarvel::test::temp_folder::read_file(core->sync_folder / L"Loads (2)"));
  EXPECT_FALSE(table_entry("Downloads"));
  entry = table_entry("Loads");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->inode == folder_id);
  EXPECT_TRUE(entry->customized);

  // Moved below the root by the user, it loses its look.
  events->clear();
  fs::rename(core->sync_folder / L"Loads", core->sync_folder / L"sub" / L"Loads");
  take_log();
  core->apply_special_folder(L"sub/Loads");
  run();
  EXPECT_NE(take_log().find("SPEC Resetting 1 / \"sub/Loads\"\n"), std::string::npos);
  ASSERT_EQ(1u, events->size());
  EXPECT_EQ(23, (*events)[0].kind);
  EXPECT_FALSE(table_entry("Loads"));
}

// Values of "/v1/disk" that must not reach the disk: each leaves the folder
// out or keeps the stored figures, logs "Quota OK" and renames nothing.
TEST_F(special_folders_test, hostile_disk_information_renames_nothing) {
  fs::create_directories(core->sync_folder / L"a" / L"b");
  fs::create_directories(core->sync_folder / L"x");
  fs::create_directories(core->sync_folder / L"Downloads");
  emulator.tree().put_file("f.bin", std::string(100, 'f'));
  check_quota();
  ASSERT_EQ(100u, core->used_space);
  ASSERT_EQ(1000000u - 100u, core->free_space);
  const std::vector<std::wstring> names = root_names();
  const std::string long_name(300, 'n');
  const struct {
    const char* name;
    std::optional<std::string> value;  // "system_folders.downloads"; nullopt: left out
    const char* body;                   // the whole answer, when set
    const char* listed;                 // the downloads folder listed after the answer; "" none
  } cases[] = {
      {"plain", std::string("disk:/Downloads"), nullptr, "Downloads"},
      {"rooted", std::string("/disk/Downloads/"), nullptr, "Downloads"},
      {"empty", std::string(""), nullptr, ""},
      {"prefix only", std::string("disk:"), nullptr, ""},
      {"prefix and slash", std::string("disk:/"), nullptr, ""},
      {"no prefix", std::string("Downloads"), nullptr, ""},
      {"nested", std::string("disk:/a/b"), nullptr, ""},
      {"parent", std::string("disk:/.."), nullptr, ""},
      {"data folder", std::string("disk:/.sync"), nullptr, ""},
      {"data folder, upper case", std::string("disk:/.SYNC"), nullptr, ""},
      {"data folder, mixed case", std::string("disk:/.Sync"), nullptr, ""},
      {"escape out", std::string("disk:/../x"), nullptr, ""},
      {"escaped backslashes", std::string("disk:/a%5C..%5C..%5Cx"), nullptr, ""},
      {"device", std::string("disk:/CON"), nullptr, ""},
      {"escaped slash", std::string("disk:/a%2Fb"), nullptr, ""},
      {"escaped nul", std::string("disk:/x%00y"), nullptr, ""},
      {"too long", "disk:/" + long_name, nullptr, ""},
      {"missing", std::nullopt, nullptr, ""},
      {"no system folders", std::string("disk:/Downloads"), "{\"total_space\":1000000,\"used_space\":100}", ""},
      {"not numbers", std::string("disk:/Downloads"),
       "{\"total_space\":\"lots\",\"used_space\":[1],\"system_folders\":{\"downloads\":\"disk:/Downloads\"}}",
       "Downloads"},
      {"negative", std::string("disk:/Downloads"),
       "{\"total_space\":-5,\"used_space\":-7,\"trash_size\":-1,\"system_folders\":{}}", ""},
      {"no keys", std::string("disk:/Downloads"), "{}", ""},
      // No answer object: nothing changes, the failure is logged.
      {"not json", std::string("disk:/Downloads"), "<html>quota</html>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_faults();
    emulator.tree().set_system_folder_value("downloads", c.value);
    if (c.body) {
      sarvel::test::fault f;
      f.kind = sarvel::test::fault::replace_body;
      f.body = std::string(c.body);
      f.times = 0;
      f.method = "GET";
      emulator.script_fault("/v1/disk", f);
    }
    // A refresh of the case before may still answer into this one (a forced
    // refresh cancels it): each case waits for its own outcome.
    const bool answered = std::string(c.name) != "not json";
    const std::string text = check_quota(false, answered ? "Quota OK 100 / 999900 / " : "Quota invalid response\n");
    EXPECT_NE(std::string::npos, text.find(answered ? "Quota OK 100 / 999900 / " : "Quota invalid response\n")) << text;
    EXPECT_EQ(100u, core->used_space);
    EXPECT_EQ(999900u, core->free_space);
    std::vector<std::string> downloads;
    for (const auto& f : core->system_folders->get<system_kind_tag>())
      if (f.kind == 1) downloads.push_back(f.url);
    EXPECT_EQ(*c.listed ? std::vector<std::string>{c.listed} : std::vector<std::string>{}, downloads);
    EXPECT_EQ(names, root_names());
    EXPECT_TRUE(fs::is_directory(core->sync_folder / L"a" / L"b"));
  }
}

// Over quota the free space is 0: a wrapped difference would release every
// waiting upload at every answer.
TEST_F(special_folders_test, over_quota_nothing_is_free_and_no_waiter_is_released) {
  emulator.tree().put_file("f.bin", std::string(500, 'f'));
  check_quota();
  ASSERT_EQ(1000000u - 500u, core->free_space);
  core->quota_queue.file(L"w.bin", 10);
  const struct {
    const char* name;
    std::uint64_t total;
    const char* line;
  } cases[] = {{"below used", 400, "Quota OK 500 / 0 / "}, {"equal to used", 500, "Quota OK 500 / 0 / "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.tree().set_total_space(c.total);
    const std::string text = check_quota();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(0u, core->free_space);
    EXPECT_EQ(1u, core->quota_queue.count(L"w.bin"));
  }
}

// A check the idle pass asks for ends in the idle pass, unless its answer
// handed waiting uploads back (they make the core busy again).
TEST_F(special_folders_test, a_check_for_the_idle_pass_ends_in_it_unless_uploads_were_released) {
  emulator.tree().put_file("f.bin", std::string(500, 'f'));
  check_quota();
  // The idle pass runs only once both trees are known; it ends busy in IDLE.
  core->trinity_index->local_tree_listed = true;
  core->cloud_tree_indexed = true;
  const std::string bytes = "waiting content";
  trinity_item item;
  trinity_item::local_item local;
  local.record = file_record(std::uint64_t(bytes.size()));
  local.digests = digests_ptr(content_digests{md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes)});
  item.local.assign(local);
  core->trinity_index->insert_path(fs::path(L"w.bin"), item);
  const struct {
    const char* name;
    bool then_idle;
    bool queued;
    const char* remove;  // a cloud file removed before the check: the free space grows
    int idle;
  } cases[] = {
      {"not asked", false, false, nullptr, 0},
      {"nothing to release", true, false, nullptr, 1},
      {"nothing fits", true, true, nullptr, 1},
      {"released", true, true, "f.bin", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core->internal_state = 3;
    core->quota_queue.clear();
    if (c.queued) core->quota_queue.file(L"w.bin", c.remove ? 400 : 2000000);
    if (c.remove) emulator.tree().remove(c.remove);
    check_quota(c.then_idle);
    // A released upload is queued work: whether the pass runs is then the scheduler's.
    if (!c.remove) EXPECT_EQ(c.idle == 1, core->internal_state == 1) << core->internal_state;
    // A released path leaves the queue; the idle pass clears the paths still waiting.
    EXPECT_EQ(0u, core->quota_queue.count(L"w.bin"));
  }
}

// An answer that comes while the engine still reads its state file is applied
// once the state is in: dropped, the figures stayed unknown and the engine never
// reached its idle pass.
TEST_F(special_folders_test, an_answer_before_the_state_is_loaded_counts_once_it_is) {
  emulator.tree().put_file("f.bin", std::string(500, 'f'));
  core->trinity_index->clear();
  core->quota_known = false;
  take_log();
  core->request_quota_check(false);
  ASSERT_TRUE(wait_until([&] { return core->held_disk_answer != nullptr; }));
  EXPECT_FALSE(core->quota_known);
  EXPECT_EQ(std::string::npos, take_log().find("Quota OK"));
  {
    trinity saved;
    saved.index_version = "7";
    std::vector<char> image;
    saved.write_image(image);
    const fs::path file = core->local_path(core->state_file_name(state_format_version));
    fs::create_directories(file.parent_path());
    fs::ofstream out(file, std::ios::binary);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->read_state(state_format_version);
  }
  std::string text;
  ASSERT_TRUE(wait_until([&] {
    text += take_log();
    return core->quota_known;
  })) << text;
  EXPECT_EQ(500u, core->used_space);
  EXPECT_EQ(1000000u - 500u, core->free_space);
  EXPECT_NE(std::string::npos, text.find("Quota OK 500 / 999500 / ")) << text;
  EXPECT_FALSE(core->held_disk_answer);
}

// The space-wait queue hands back the largest uploads below the free space
// first; entries of paths the index no longer needs cost nothing.
TEST_F(special_folders_test, waiting_uploads_are_released_largest_first) {
  constexpr std::uint64_t mb = 1000000;
  auto index_file = [&](const std::wstring& name) {
    const std::string bytes = "content of " + fs::path(name).string();
    trinity_item item;
    trinity_item::local_item local;
    local.record = file_record(std::uint64_t(bytes.size()));
    local.digests = digests_ptr(content_digests{md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes)});
    item.local.assign(local);
    core->trinity_index->insert_path(fs::path(name), item);
  };
  const struct {
    const char* name;
    std::vector<std::pair<const wchar_t*, std::uint64_t>> queued;
    std::vector<const wchar_t*> unindexed;
    std::uint64_t free;
    bool released;
    std::vector<const wchar_t*> left;
  } cases[] = {
      {"largest below first", {{L"a", 3 * mb}, {L"b", 5 * mb}, {L"c", 9 * mb}}, {}, 10 * mb, true, {L"a", L"b"}},
      {"exact fit", {{L"a", 10 * mb}}, {}, 10 * mb, true, {}},
      {"one byte over", {{L"a", 10 * mb + 1}}, {}, 10 * mb, false, {L"a"}},
      {"below before exact", {{L"a", 5 * mb}, {L"b", 10 * mb}}, {}, 10 * mb, true, {L"b"}},
      {"gone costs nothing", {{L"a", 3 * mb}, {L"gone", 9 * mb}}, {L"gone"}, 10 * mb, true, {}},
      {"refiled path", {{L"a", 20 * mb}, {L"a", 2 * mb}}, {}, 10 * mb, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_index();
    core->quota_queue.clear();
    std::set<std::wstring> skip(c.unindexed.begin(), c.unindexed.end());
    for (const auto& q : c.queued) {
      if (!skip.count(q.first) && entry(q.first) == core->trinity_index->store.end()) index_file(q.first);
      core->quota_queue.file(q.first, q.second);
    }
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    EXPECT_EQ(c.released, core->release_space_waiters(c.free));
    std::vector<fs::path> left;
    for (const auto& e : core->quota_queue) left.push_back(e.second);
    EXPECT_EQ(std::vector<fs::path>(c.left.begin(), c.left.end()), left);
  }
}

// The first complete listing looks at the top-level folders the index holds
// and drops the entries that only remembered a folder's identity.
TEST_F(special_folders_test, the_first_listing_recognises_top_level_folders_and_purges_the_rest) {
  fs::create_directories(core->sync_folder / L"Screenshots");
  fs::create_directories(core->sync_folder / L"deep" / L"Screenshots");
  check_quota();
  core->special_folders->clear();
  core->special_folders->insert(core_impl::local_special_url{3, std::string(), file_id{7, 8, 9}, true, false});
  for (const wchar_t* name : {L"Screenshots", L"deep", L"deep\\Screenshots"}) {
    trinity_item item;
    trinity_item::local_item local;
    boost::system::error_code error;
    local.record = file_record(error, core->sync_folder / name, false);
    item.local.assign(local);
    core->trinity_index->insert_path(fs::path(name), item);
  }
  events->clear();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->first_listing_special_hook();
  }
  run();
  const auto* entry = table_entry("Screenshots");
  ASSERT_TRUE(entry);
  EXPECT_EQ(3, entry->kind);
  EXPECT_TRUE(entry->inode == identity(core->sync_folder / L"Screenshots"));
  EXPECT_FALSE(table_entry(""));
  EXPECT_EQ(1u, core->special_folders->size());
  ASSERT_EQ(1u, events->size());
  EXPECT_EQ("Screenshots", (*events)[0].path);
}

// An upload into the photo-stream folder that found the folder gone makes it
// again first: one MKCOL for the folder, none for other paths.
TEST_F(special_folders_test, a_vanished_photo_stream_folder_is_made_again) {
  check_quota();
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  const struct {
    const wchar_t* path;
    bool photostream;
  } cases[] = {{L"Photostream/a.jpg", true}, {L"Photostream/b.jpg", true}, {L"Other/c.jpg", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.path).string());
    EXPECT_EQ(c.photostream, core->in_photostream_folder(c.path));
    core->recreate_special_folder(c.path);
  }
  std::vector<fs::path> made;
  for (const auto& t : core->tasks->get<task_by_key>())
    if (t->kind() == core_impl::mkcol_task::kind_tag()) made.push_back(t->path());
  EXPECT_EQ(std::vector<fs::path>{fs::path(L"Photostream")}, made);
}

// What the renames of the special folders meet under Wine 8 on the host's
// case-sensitive file system, next to what Windows does.
TEST_F(special_folders_test, wine_renames_and_identities_of_top_level_folders) {
  const fs::path root = core->sync_folder;
  fs::create_directories(root / L"pictures");
  fs::create_directories(root / L"Other");
  fs::create_directories(root / L"Taken");
  const file_id pictures = identity(root / L"pictures");
  // Two folders on Z: have two identities; a rename keeps a folder's.
  EXPECT_FALSE(pictures == file_id());
  EXPECT_FALSE(pictures == identity(root / L"Other"));

  // A case-only rename without replacing: Windows changes the letter case in
  // place. Wine 8 finds the target to be the source itself (it looks names up
  // without regard to case on the host) and answers success, changing nothing.
  boost::system::error_code error;
  EXPECT_TRUE(core->rename_local(root / L"pictures", root / L"Pictures", error, false)) << error.message();
  EXPECT_EQ((std::vector<std::wstring>{L"Other", L"Taken", L"pictures"}), root_names());
  EXPECT_TRUE(identity(root / L"Pictures") == pictures);

  // Onto an existing folder without replacing: refused on both, nothing moves.
  EXPECT_FALSE(core->rename_local(root / L"Other", root / L"Taken", error, false));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, error.value()) << error.message();
  EXPECT_TRUE(fs::is_directory(root / L"Other"));

  // A renamed folder is told to the shell: the call exists in Wine 8's shell32,
  // and nothing there observes it.
  const HMODULE shell = ::GetModuleHandleW(L"shell32.dll");
  ASSERT_TRUE(shell);
  EXPECT_TRUE(::GetProcAddress(shell, "SHChangeNotify"));
  const file_id other = identity(root / L"Other");
  EXPECT_TRUE(core->rename_local(root / L"Other", root / L"Moved", error, false)) << error.message();
  EXPECT_EQ((std::vector<std::wstring>{L"Moved", L"Taken", L"pictures"}), root_names());
  EXPECT_TRUE(identity(root / L"Moved") == other);
}

}  // namespace
}  // namespace sarvel::core::detail
