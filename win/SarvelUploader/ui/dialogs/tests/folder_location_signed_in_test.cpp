// "Set folder location" with a signed-in user: the real main frame, service
// layer and core facade against the emulator. A new sync folder chosen in the
// browser moves synchronisation there.
#include "win/SarvelUploader/ui/dialogs/folders_settings_dialog.hpp"
#include "win/SarvelUploader/ui/dialogs/general_page.hpp"
#include "win/SarvelUploader/ui/dialogs/preferences_dialog.hpp"

#include "core/logging/log_stream.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/settings/sync_folder.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/modal_driver.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/signed_in_frame_fixture.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

namespace ui = sarvel::test::ui;
namespace fs = boost::filesystem;
using namespace std::chrono_literals;

Settings::SettingsManager& FolderStore() { return Settings::SettingsManager::Instance(); }

class FolderLocationSignedIn : public dialogs_test::SignedInFrameTest {
protected:
  FolderLocationSignedIn() : SignedInFrameTest("tok-folders") {}
};

TEST_F(FolderLocationSignedIn, a_new_sync_folder_moves_the_core_there) {
  const std::wstring moved = (temp.path() / L"Moved").wstring();
  // The folder must exist before the browser opens, because the test picks it there as an existing
  // tree entry.
  fs::create_directories(moved);

  FolderStore().ShowSettingsDialog(Settings::PreferencesPage::General);
  ui::pump_pending();
  const HWND sheet = FolderStore().SettingsDialog() ? FolderStore().SettingsDialog()->Window() : nullptr;
  ASSERT_TRUE(sheet);
  // The sheet hands out the window of the page now in front, so the button lookup below relies on
  // the General page being the one shown.
  const HWND page = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_TRUE(ui::is_enabled(::GetDlgItem(page, CGeneralPage::FoldersId)));

  HWND folders = nullptr;
  // These flags outlive a single driver call and keep each step from running twice: the browser is
  // asked for, then the folder is chosen in it, then the folders dialog is closed.
  bool asked = false, chosen = false, closed = false;
  // The signed-in frame may show windows of its own on top: the dialogs are found by what they hold.
  dialogs_test::ModalDriver driver([&](HWND) {
    HWND browser = nullptr;
    for (const HWND dialog : dialogs_test::ThreadDialogs()) {
      if (ui::window_text(dialog) == L"Set folder location") folders = dialog;
      // The browser is looked up afresh on each call and known by its tree view, so null means it
      // is not open yet or has already gone.
      if (ui::find_window(dialog, L"SysTreeView32", nullptr)) browser = dialog;
    }
    if (!folders) return false;
    if (!browser) {
      if (chosen && !closed) {
        // OK is pressed only once the edit field shows the new path; until then this returns false
        // and a later call checks again.
        closed = ui::window_text(::GetDlgItem(folders, CFoldersSettingsDialog::SyncFolderId)) == moved;
        if (closed) dialogs_test::Click(folders, IDOK);
        return closed;
      }
      // Posted, not sent: a sent click would not return while the browser it opens runs modally,
      // and this callback would be stuck inside it.
      if (!asked) ::PostMessageW(::GetDlgItem(folders, CFoldersSettingsDialog::ChangeSyncFolderId), BM_CLICK, 0, 0);
      asked = true;
      return false;
    }
    // The browser can still be found for a moment after its OK click, and must not be driven a
    // second time.
    if (chosen) return false;
    if (!dialogs_test::SelectInFolderBrowser(browser, moved)) return false;
    // With the box ticked the result could be a subfolder, and the comparison with the exact path
    // would fail.
    if (const HWND box = ui::find_window(browser, L"Button", L"Create Sarvel subfolder"))
      ::SendMessageW(box, BM_SETCHECK, BST_UNCHECKED, 0);
    chosen = true;
    dialogs_test::Click(browser, IDOK);
    return false;
  });
  ::SendMessageW(::GetDlgItem(page, CGeneralPage::FoldersId), BM_CLICK, 0, 0);
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(closed);

  // The service layer moved the core there: stored, marked as the user's, logged.
  EXPECT_EQ(moved, FolderStore().User.SyncFolder.Get());
  std::string owner;
  EXPECT_TRUE(SyncFolder::ReadMarkerFile(moved + L"\\.sync\\~uid2", owner));
  EXPECT_EQ(signed_in_test::Uid, owner);
  // Buffered lines have to reach the disk before the log files are read back.
  if (const auto log = Logging::GetGuiLog()) log->flush();
  const std::string log =
      sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"gui.log") +
      sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / signed_in_test::Uid / L"gui.log");
  const std::string utf8 = sarvel::core::detail::wide_to_utf8(moved);
  const std::size_t changed = log.find("FoldersSettingsDialog Sync folder changed: \"" + utf8 + "\"");
  EXPECT_NE(std::string::npos, changed) << log;
  // The search starts at the dialog's line: if that is at offset 120, a match at 80 does not
  // count. If that line is absent, the start is npos and this check fails too.
  EXPECT_NE(std::string::npos, log.find("Sync root path changed to " + utf8, changed)) << "after the dialog's line";
}

}  // namespace
