// The sync error item: its texts for every error value (unknown ones too),
// one balloon per problem, and the disk-full dialog pressed button by button.
#include "win/SarvelUploader/services/sync_errors.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/tests/sync_test_support.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

#include <fstream>

namespace {

using namespace sync_test;
using sarvel::core::detail::make_core_error_code;
using sarvel::test::ui::save_screenshot;

std::wstring MenuText(SyncError& item) {
  HMENU menu = ::CreatePopupMenu();
  EXPECT_TRUE(item.AppendMenuItems(menu));
  wchar_t text[512] = {};
  ::GetMenuStringW(menu, SyncError::MenuCommand, text, 512, MF_BYCOMMAND);
  ::DestroyMenu(menu);
  return text;
}

TEST(sync_errors, names_are_shortened_to_twenty_characters) {
  const struct {
    const wchar_t* path;
    const wchar_t* shown;
  } cases[] = {
      {L"docs\\twenty-characters.tx", L"twenty-characters.tx"},
      {L"docs\\twenty-one-characters.t", L"twenty-one-character..."},
      {L"a.txt", L"a.txt"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, ShortenForDisplay(c.path)) << c.path;
}

TEST(sync_errors, each_error_value_has_its_texts_and_an_unknown_one_the_general_row) {
  const struct {
    int value;
    const wchar_t* status;
    const wchar_t* title;
    const wchar_t* text;
    std::uint32_t icon;
    int shown, clicked;
  } cases[] = {
      // Without a core the size limit is unknown and stays empty.
      {2, L"Unable to upload files larger than ", L"Sarvel",
       L"Unable to upload \"report.pdf\". This file is larger than  .\nClick here to view the file.", 1, 20368, 20367},
      {5, L"Error syncing \"report.pdf\"", L"Folder access error", L"Unable to make changes. \"docs\" is read-only.", 1,
       20370, 20369},
      {7, L"No space left on your computer", L"No space left on your computer",
       L"Free up space on your computer or stop syncing some of your Sarvel folders. Click here to learn more about how "
       L"to fix this problem.",
       1, 20374, 20373},
      {8, L"Storage allowance reached", L"Ran out of space on Sarvel ",
       L"You can increase your Sarvel space. Click here to find out more.", 3, 20372, 20371},
      {9, L"Error syncing \"report.pdf\". No space in shared folder.", L"Sarvel",
       L"Error syncing \"report.pdf\". No space in shared folder.", 3, 20388, 20387},
      // Values the core may add later, and nonsense: the general row.
      {0, L"Error syncing \"report.pdf\"", L"Sarvel", L"Unable to sync \"report.pdf\".\nClick here to view the file.", 1,
       20376, 20375},
      {3, L"Error syncing \"report.pdf\"", L"Sarvel", L"Unable to sync \"report.pdf\".\nClick here to view the file.", 1,
       20376, 20375},
      {42, L"Error syncing \"report.pdf\"", L"Sarvel", L"Unable to sync \"report.pdf\".\nClick here to view the file.",
       1, 20376, 20375},
      {-1, L"Error syncing \"report.pdf\"", L"Sarvel", L"Unable to sync \"report.pdf\".\nClick here to view the file.",
       1, 20376, 20375},
  };
  for (const auto& c : cases) {
    ShownSyncErrors::Instance().Clear();
    const auto item = SyncError::Create(make_core_error_code(c.value), L"docs\\report.pdf");
    EXPECT_EQ(c.status, item->GetStatusText()) << c.value;
    EXPECT_EQ(c.status, MenuText(*item)) << c.value;
    const auto balloon = item->GetBalloon();
    ASSERT_TRUE(balloon) << c.value;
    EXPECT_EQ(c.title, balloon->title) << c.value;
    EXPECT_EQ(c.text, balloon->text) << c.value;
    EXPECT_EQ(c.icon, balloon->infoFlags) << c.value;
    EXPECT_EQ(c.shown, balloon->shownEventId) << c.value;
    EXPECT_EQ(c.clicked, balloon->clickEventId) << c.value;
    EXPECT_TRUE(balloon->onClick) << c.value;
    EXPECT_FALSE(item->OnMenuCommand(SyncError::MenuCommand + 1)) << c.value;
  }
  ShownSyncErrors::Instance().Clear();
}

TEST(sync_errors, a_problem_shows_its_balloon_once_until_the_core_is_idle) {
  ShownSyncErrors::Instance().Clear();
  const struct {
    const char* step;
    int value;
    const wchar_t* path;
    bool clear_first;
    bool balloon;
  } steps[] = {
      {"disk full", 7, L"a.txt", false, true},
      {"disk full again, for another path", 7, L"b.txt", false, false},
      {"cloud full", 8, L"a.txt", false, true},
      {"cloud full, another path", 8, L"c.txt", false, false},
      {"too large", 2, L"a.txt", false, true},
      {"too large, another file", 2, L"b.txt", false, true},
      {"too large, the first file again", 2, L"a.txt", false, false},
      {"after idle the first problem again", 7, L"a.txt", true, true},
  };
  for (const auto& s : steps) {
    if (s.clear_first) ShownSyncErrors::Instance().Clear();
    EXPECT_EQ(s.balloon, static_cast<bool>(SyncError::Create(make_core_error_code(s.value), s.path)->GetBalloon()))
        << s.step;
  }
  // The same value of another category is another problem.
  EXPECT_TRUE(SyncError::Create(boost::system::error_code(7, boost::system::generic_category()), L"a.txt")
                  ->GetBalloon());
  ShownSyncErrors::Instance().Clear();
}

class DiskFullTest : public SyncTest {};

TEST_F(DiskFullTest, each_button_of_the_disk_full_dialog_does_its_part) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  const fs::path record = temp.path() / L"cleanmgr-record.txt";
  ::SetEnvironmentVariableW(L"SARVEL_RECORDED_COMMAND", record.wstring().c_str());
  wchar_t module[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  const fs::path program = fs::path(module).parent_path() / L"command_line_recorder.exe";
  const fs::path system_copy = SyncError::DiskCleanupPath();
  ASSERT_FALSE(system_copy.empty());
  boost::system::error_code ignored;
  fs::remove(system_copy, ignored);
  // A planted copy in the current folder must never run.
  const fs::path current = fs::current_path();
  const fs::path planted = current / L"cleanmgr.exe";
  fs::copy_file(program, planted, fs::copy_options::overwrite_existing);

  const std::wstring root_name = sync_folder.root_name().wstring();
  Settings::SettingsManager::Instance().User.MonitorLocalFreeSpace.Assign(true);
  const auto item = SyncError::Create(make_core_error_code(7), L"");
  const std::wstring caption = L"No space left on your computer";
  const struct {
    const char* state;
    int button;
    bool system_program;
    bool recorded;
    bool monitor_after;
  } presses[] = {
      {"close", SyncError::CloseButton, false, false, true},
      {"free_up_space_without_the_system_program", SyncError::FreeUpSpaceButton, false, false, true},
      {"free_up_space", SyncError::FreeUpSpaceButton, true, true, true},
      {"disable_checking", SyncError::DisableCheckButton, false, false, false},
      {"disable_checking_again", SyncError::DisableCheckButton, false, false, false},
      {"close_box", IDCANCEL, false, false, false},
  };
  for (const auto& p : presses) {
    fs::remove(record, ignored);
    if (p.system_program) fs::copy_file(program, system_copy, fs::copy_options::overwrite_existing);
    std::wstring content, close_text, free_text, disable_text;
    RECT disable_place = {}, close_place = {};
    DialogDriver driver(caption, [&](HWND dialog) {
      content = ControlText(dialog, QrTaskDialog::Dialog::ContentId);
      close_text = ControlText(dialog, SyncError::CloseButton);
      free_text = ControlText(dialog, SyncError::FreeUpSpaceButton);
      disable_text = ControlText(dialog, SyncError::DisableCheckButton);
      disable_place = sarvel::test::ui::rect_in_parent(sarvel::test::ui::find_child_by_id(dialog, SyncError::DisableCheckButton));
      close_place = sarvel::test::ui::rect_in_parent(sarvel::test::ui::find_child_by_id(dialog, SyncError::CloseButton));
      save_screenshot(dialog, "sync_errors", std::string("disk_full_") + p.state);
      if (p.button == IDCANCEL)
        ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      else
        sarvel::test::ui::send_command(dialog, p.button, BN_CLICKED);
    });
    EXPECT_TRUE(item->OnMenuCommand(SyncError::MenuCommand)) << p.state;
    driver.Join();
    ASSERT_TRUE(driver.Found()) << p.state;
    EXPECT_FALSE(item->GetDiskFullDialog()) << p.state << ": released when it closed";
    EXPECT_NE(std::wstring::npos, content.find(L"Syncing has been automatically stopped because on \"")) << p.state;
    EXPECT_NE(std::wstring::npos, content.find(L"where Sarvel is located, less than 200 MB remains.")) << content;
    EXPECT_NE(std::wstring::npos, content.find(root_name)) << content;
    EXPECT_EQ(L"Close", close_text);
    EXPECT_EQ(L"Free up space", free_text);
    EXPECT_EQ(L"Disable checking (not recommended)", disable_text);
    EXPECT_LT(disable_place.left, close_place.left) << "the left-edge button comes first";
    EXPECT_EQ(p.monitor_after, Settings::SettingsManager::Instance().User.MonitorLocalFreeSpace.Get()) << p.state;
    const bool recorded = sarvel::test::wait_until([&] { return fs::exists(record); }, std::chrono::seconds(p.recorded ? 60 : 3));
    EXPECT_EQ(p.recorded, recorded) << p.state;
    if (recorded) {
      EXPECT_TRUE(sarvel::test::wait_until(
          [&] { return sarvel::test::temp_folder::read_file(record).find('\n') != std::string::npos; },
          std::chrono::seconds(30)));
      EXPECT_EQ("cleanmgr.exe /d " + sarvel::core::detail::wide_to_utf8(root_name) + "\n",
                sarvel::test::temp_folder::read_file(record));
    }
    fs::remove(system_copy, ignored);
  }
  fs::remove(planted, ignored);
  ::DestroyWindow(frame.GetWindow());
}

}  // namespace
