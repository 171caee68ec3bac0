/*
 * Checks what an engine settles without a running sync: its test mode, the path helpers, the data
 * folder test and the opening of the core log. The fixture points HOMEDRIVE and HOMEPATH into the
 * temporary folder, so a marker in its "home" folder decides the mode when make_engine() builds
 * the engine. Only the first test starts an engine; the others set fields by hand and call single
 * members.
 */
#include "core/engine/tests/engine_lifecycle_fixture.hpp"

#include "core/logging/log_stream.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

namespace sarvel::core::detail {
namespace {

class engine_construction_test : public engine_lifecycle_fixture {};

TEST_F(engine_construction_test, the_test_mode_marker_sets_the_mode_and_its_text) {
  const boost::filesystem::path marker = folder.path() / L"home" / L"Sarvel.test_mode";
  const struct {
    const char* name;
    bool present;
    std::string content;
    bool held;  // opened by another program without sharing
    bool test_mode;
    std::string text;
  } rows[] = {
      {"absent", false, "", false, false, ""},
      {"empty", true, "", false, true, "test"},
      {"line end kept", true, "stage\r\n", false, true, "stage\r\n"},
      // Wine refuses the shared open of a file held without sharing, as Windows does.
      {"held", true, "stage", true, true, "test"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows share one marker path, so what the row before left must go first.
    boost::filesystem::remove(marker);
    if (r.present) folder.write_file(L"home\\Sarvel.test_mode", r.content);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (r.held) {
      held = ::CreateFileW(marker.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, held);
    }
    auto engine = make_engine();
    // The mode and its text are settled while the engine is built, so the handle has to stay open
    // across make_engine(). In the "held" row the content "stage" cannot be read; the marker still
    // counts and the text falls back to "test".
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    EXPECT_EQ(r.test_mode, engine->test_mode);
    EXPECT_EQ(r.text, engine->test_mode_text);
  }
  // The start line names the mode.
  const boost::filesystem::path sync_root = folder.path() / L"marked";
  boost::filesystem::create_directories(sync_root);
  // The last row's marker is still on disk, so this engine is in test mode too. The empty version
  // keeps a "(...)" part out of the line.
  auto engine = make_engine("abcd", "");
  engine->post_start_at(sync_root);
  EXPECT_TRUE(wait_for_log(sync_root, " Starting test_mode\n"));
  engine->request_stop();
}

TEST_F(engine_construction_test, the_data_path_and_the_relative_path_rules) {
  // At most four characters of the id name the folder: "0123456789" gives .sync\0123, "abc" is
  // used whole, and an empty id leaves .sync itself.
  const struct {
    std::string install;
    boost::filesystem::path data_path;
  } installs[] = {{"abc", L".sync\\abc"}, {"", L".sync"}, {"0123456789", L".sync\\0123"}};
  for (const auto& r : installs)
    EXPECT_EQ(r.data_path, core_impl::data_path_of_install_id(r.install)) << r.install;

  // An empty result means either that the base is no parent of the path or that both are equal, so
  // a caller cannot tell the two apart.
  const struct {
    boost::filesystem::path path;
    boost::filesystem::path base;
    bool ignore_case;
    boost::filesystem::path expected;
  } relatives[] = {
      {L"A\\b\\c", L"a\\B", true, L"c"},
      {L"A\\b\\c", L"a\\B", false, L""},
      {L"A\\b\\c", L"A\\b\\c\\d", false, L""},
      {L"A\\b\\c", L"A", false, L"b\\c"},
      {L"A\\b", L"A\\b", false, L""},
  };
  for (const auto& r : relatives)
    EXPECT_EQ(r.expected, core_impl::relative_path(r.path, r.base, r.ignore_case)) << r.path << " below " << r.base;
}

TEST_F(engine_construction_test, only_the_sync_folders_own_data_folder_is_the_data_folder) {
  auto engine = make_engine();
  engine->sync_folder = root;
  const boost::filesystem::path paths[] = {L".sync\\tmp\\x", L"a\\.sync\\x", L"a\\b", L".sync"};
  for (const auto& p : paths) EXPECT_FALSE(engine->is_in_data_folder(p)) << "no data folder yet: " << p;

  // The same engine is asked again, so the earlier refusals must not be remembered once the folder
  // exists.
  boost::filesystem::create_directories(root / L".sync" / L"tmp");
  boost::filesystem::create_directories(root / L"a" / L".sync");
  const struct {
    boost::filesystem::path path;
    bool inside;
  } rows[] = {
      {L".sync\\tmp\\x", true},
      {L".sync", true},
      {L"a\\.sync\\x", false},  // a folder of that name deeper in the tree
      {L"a\\b", false},
      {L".syncx\\y", false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.inside, engine->is_in_data_folder(r.path)) << r.path;
}

TEST_F(engine_construction_test, the_core_log_opens_once_and_only_where_it_has_a_place) {
  auto engine = make_engine();
  engine->open_core_log();
  EXPECT_FALSE(engine->log.is_open()) << "neither a log folder nor a sync folder";

  engine->log_folder = folder.path() / L"logs";
  boost::filesystem::create_directories(engine->log_folder);
  engine->open_core_log();
  ASSERT_TRUE(engine->log.is_open());
  engine->log << "first" << std::endl;
  // A new name must not move a log that is already open: "second" still lands in sync_core.log and
  // other.log is never created.
  engine->log_file_name = L"other.log";
  engine->open_core_log();
  engine->log << "second" << std::endl;
  EXPECT_TRUE(wait_until([&] {
    return sarvel::test::temp_folder::read_file(folder.path() / L"logs" / L"sync_core.log").find("second") !=
           std::string::npos;
  })) << "the first file stays the core log";
  EXPECT_FALSE(boost::filesystem::exists(folder.path() / L"logs" / L"other.log"));
}

}  // namespace
}  // namespace sarvel::core::detail
