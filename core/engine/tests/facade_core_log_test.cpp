// The facade's core log start line, its temporary folder and the lookup of
// the remote configuration record, on real folders against the emulator.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/fs/path_rules.hpp"
#include "core/state/common_db.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <future>
#include <regex>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

class facade_core_log_test : public facade_fixture {
protected:
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.c_str()) << "x";
  }
};

TEST_F(facade_core_log_test, start_lines) {
  auto facade = make_facade();
  const std::string folders_tail = ", settings_folder: " + wide_to_utf8(settings.wstring()) + ", tmp_folder: ";
  const struct {
    const char* name;
    const char* vsn;
    const char* uid;
    const char* account_token;
    bool with_tmp;
    std::string line;
  } cases[] = {
      {"no account", "", "", "", true,
       "Starting, uid: , token: 0" + folders_tail + wide_to_utf8(tmp.wstring()) + ", sync_folder: "},
      {"an account", "3.0.8.2489", "4711", token, true,
       "Starting (3.0.8.2489), uid: 4711, token: 1" + folders_tail + wide_to_utf8(tmp.wstring()) + ", sync_folder: "},
      {"no third folder", "3.0.8.2489", "4711", token, false,
       "Starting (3.0.8.2489), uid: 4711, token: 1" + folders_tail + ", sync_folder: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientInfo info = start_values();
    info.vsn = c.vsn;
    info.uid = c.uid;
    info.token = c.account_token;
    if (!c.with_tmp) info.tmp_folder.clear();
    const std::size_t before = core_log().size();
    facade->configure(info);
    const std::string added = core_log().substr(before);
    // The sync folder's name is not ASCII: it is written in UTF-8.
    EXPECT_NE(std::string::npos, added.find(c.line + wide_to_utf8(root.wstring()) + "\n")) << added;
    if (before != 0) expect_in_order(added, {"core_application::close_log\n", "Starting"});
  }
  facade->reset();
  EXPECT_EQ(std::string::npos, core_log().find(token)) << "the token is never logged";
}

TEST_F(facade_core_log_test, temporary_paths) {
  auto facade = make_facade();
  facade->configure(start_values());
  const std::regex uuid32("[0-9a-f]{32}");
  const fs::path made = facade->make_temp_path();
  EXPECT_EQ(tmp / L"sv2_tmp", made.parent_path());
  EXPECT_TRUE(std::regex_match(made.filename().string(), uuid32)) << made.string();
  EXPECT_FALSE(fs::exists(made)) << "the folder is not made here";
  EXPECT_NE(made, facade->make_temp_path());

  const fs::path sv2 = tmp / L"sv2_tmp";
  const struct {
    const char* name;
    fs::path file;    // made before the call, with its folders
    fs::path folder;  // made before the call
    fs::path path;    // given to the call
    bool result;
    fs::path checked;
    bool removed;
  } cases[] = {
      {"a file of the folder", sv2 / L"file.txt", {}, sv2 / L"file.txt", true, sv2 / L"file.txt", true},
      {"an empty folder of the folder", {}, sv2 / L"empty", sv2 / L"empty", true, sv2 / L"empty", true},
      {"a folder with a file", sv2 / L"full" / L"kept.txt", {}, sv2 / L"full", false, sv2 / L"full", false},
      {"a file in a subfolder", sv2 / L"sub" / L"inner.txt", {}, sv2 / L"sub" / L"inner.txt", true,
       sv2 / L"sub" / L"inner.txt", false},
      {"a file outside", tmp / L"outside.txt", {}, tmp / L"outside.txt", true, tmp / L"outside.txt", false},
      {"dots that lead out", tmp / L"out2.txt", {}, sv2 / L"." / L".." / L"out2.txt", true, tmp / L"out2.txt", false},
      // Were the parent taken before the dots, this would name the base folder.
      {"dots that name the base", {}, {}, sv2 / L"." / L"..", true, tmp, false},
      {"dots that stay inside", sv2 / L"file2.txt", {}, sv2 / L"sub" / L".." / L"file2.txt", true, sv2 / L"file2.txt",
       true},
      {"the folder spelled in other case", sv2 / L"case.txt", {}, tmp / L"SV2_TMP" / L"case.txt", true,
       sv2 / L"case.txt", true},
      {"a relative path", sv2 / L"rel.txt", {}, fs::path(L"sv2_tmp") / L"rel.txt", true, sv2 / L"rel.txt", false},
      {"the folder itself", {}, {}, sv2, true, sv2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(sv2);
    if (!c.file.empty()) touch(c.file);
    if (!c.folder.empty()) fs::create_directories(c.folder);
    EXPECT_EQ(c.result, facade->remove_temp_file(c.path));
    EXPECT_EQ(c.removed, !fs::exists(c.checked));
  }

  // The short form of a long-named third folder. Wine, like Windows where
  // short names are made, gives every long name a short one; but Wine's
  // GetLongPathNameW hands a "\\?\" path back unchanged where Windows expands
  // it, so under Wine a short spelling stays unexpanded and is refused (the
  // safe side), while Windows removes the file.
  const fs::path long_base = folder.path() / L"third folder with a long name";
  ClientInfo info = start_values();
  info.tmp_folder = long_base.wstring();
  facade->configure(info);
  const fs::path long_file = long_base / L"sv2_tmp" / L"a file with a long name.txt";
  touch(long_file);
  wchar_t buffer[MAX_PATH];
  const DWORD units = ::GetShortPathNameW(long_file.c_str(), buffer, MAX_PATH);
  ASSERT_GT(units, 0u);
  const fs::path short_file(std::wstring(buffer, units));
  EXPECT_NE(long_file, short_file) << "Wine makes short names";
  const std::wstring prefixed = L"\\\\?\\" + short_file.wstring();
  const bool expands = long_path_name_of(prefixed).wstring() != prefixed;
  EXPECT_TRUE(facade->remove_temp_file(short_file));
  EXPECT_EQ(expands, !fs::exists(long_file)) << (expands ? "expanded" : "not expanded");
  fs::remove(long_file);

  // With the third folder empty both the new path and the removal use the
  // settings folder.
  info.tmp_folder.clear();
  facade->configure(info);
  const fs::path in_settings = facade->make_temp_path();
  EXPECT_EQ(settings / L"sv2_tmp", in_settings.parent_path());
  fs::create_directories(in_settings);
  EXPECT_TRUE(facade->remove_temp_file(in_settings));
  EXPECT_FALSE(fs::exists(in_settings));
  touch(sv2 / L"elsewhere.txt");
  EXPECT_TRUE(facade->remove_temp_file(sv2 / L"elsewhere.txt"));
  EXPECT_TRUE(fs::exists(sv2 / L"elsewhere.txt")) << "the third folder's copy is not the temporary folder now";
  facade->reset();
}

TEST_F(facade_core_log_test, task_temporary_downloads) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto download_in = [&](const fs::path& where) {
    auto task = boost::make_shared<task2>(2, facade->next_task_id());
    task->path = where / L"report.pdf";
    fs::create_directories(where);
    std::ofstream(task->temp_download_path().c_str()) << "partial";
    return task;
  };

  // Nothing else in the folder: the temporary download and its folder go.
  auto task = download_in(facade->make_temp_path());
  EXPECT_TRUE(facade->remove_task_temp(task));
  EXPECT_FALSE(fs::exists(task->temp_download_path()));
  EXPECT_FALSE(fs::exists(task->path.parent_path()));

  // The downloaded file stays, and with it the folder.
  task = download_in(facade->make_temp_path());
  std::ofstream(task->path.c_str()) << "whole";
  EXPECT_TRUE(facade->remove_task_temp(task));
  EXPECT_FALSE(fs::exists(task->temp_download_path()));
  EXPECT_TRUE(fs::exists(task->path));

  // A temporary download held by another program: nothing is removed.
  task = download_in(facade->make_temp_path());
  const HANDLE held = ::CreateFileW(task->temp_download_path().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_FALSE(facade->remove_task_temp(task));
  ::CloseHandle(held);
  EXPECT_TRUE(fs::exists(task->temp_download_path()));
  EXPECT_TRUE(fs::exists(task->path.parent_path()));
  facade->reset();
}

TEST_F(facade_core_log_test, configuration_for_a_key) {
  const std::string db = sarvel::test::datasync_model::public_id();
  for (const auto& collection : {std::make_pair("config_v3", "common"), std::make_pair("config_v3_test", "test"),
                                 std::make_pair("config_v3_cfg", "prefixed"), std::make_pair("config_v3_other", "other")})
    emulator.datasync().insert_record(
        db, {collection.first, "windows", {{"Source", sarvel::test::datasync_value::string(collection.second)}}});
  auto facade = make_facade();
  facade->configure(start_values());
  const auto cycles = boost::make_shared<std::atomic<int>>(0);
  facade->database->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
  facade->database->refresh();
  ASSERT_TRUE(wait_until([&] { return *cycles > 0; }, std::chrono::seconds(60)));
  const auto refresh_disk_info = [&] {
    std::promise<void> answered;
    facade->disk_information->refresh_config([&answered](boost::shared_ptr<disk_info>) { answered.set_value(); },
                                             true);
    return answered.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  };
  // Until the disk information has been read the account has no prefix.
  ASSERT_FALSE(facade->disk_information->config_db_prefix());

  const struct {
    const char* name;
    const char* prefix;  // the account's "config_db_prefix"; null: none
    const char* key;
    const char* source;  // empty: no record
  } cases[] = {
      {"the common record", nullptr, "", "common"},
      {"test without a prefix", nullptr, "test", "test"},
      {"another key", nullptr, "other", "other"},
      {"test with the account's prefix", "cfg", "test", "prefixed"},
      {"the prefix is only for test", "cfg", "", "common"},
      {"nor for another key", "cfg", "other", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prefix && !facade->disk_information->config_db_prefix()) {
      emulator.tree().set_client_config("config_db_prefix", std::string("\"") + c.prefix + "\"");
      ASSERT_TRUE(refresh_disk_info());
      ASSERT_EQ(c.prefix, facade->disk_information->config_db_prefix().value_or(""));
    }
    EXPECT_EQ(c.source, facade->config_for_key(c.key).get("Source", std::string()));
  }

  // Without a common database the record is empty.
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    const auto database = facade->database;
    facade->database.reset();
    EXPECT_TRUE(facade->config_for_key("").empty());
    EXPECT_TRUE(facade->config_for_key("test").empty());
    facade->database = database;
  }
  facade->reset();
}

// The facade's own road for the zipped logs: its HTTP client, its core log,
// the file gone afterwards.
TEST_F(facade_core_log_test, the_logs_go_to_the_log_store_and_the_file_is_removed) {
  auto facade = make_facade();
  facade->configure(start_values());
  facade->log_store_address = emulator.https_origin() + "/store_log";
  const fs::path zip = tmp / L"logs 1.zip";
  std::ofstream(zip.c_str(), std::ios::binary) << "PK\x03\x04 the logs";
  facade->upload_logs(zip);
  ASSERT_TRUE(wait_until([&] { return core_log().find("UPLOAD_LOGS") != std::string::npos; })) << core_log();
  EXPECT_NE(std::string::npos, core_log().find("UPLOAD_LOGSOK, \"\"" + wide_to_utf8(zip.wstring()) + "\"\"\n"))
      << core_log();
  EXPECT_FALSE(fs::exists(zip));
  const auto stored = emulator.stored_logs();
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("logs 1.zip", stored[0].file_name);
  EXPECT_EQ("PK\x03\x04 the logs", stored[0].bytes);

  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
