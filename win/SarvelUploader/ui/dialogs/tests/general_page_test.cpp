// The General tab: what it shows of the settings and the login, what Apply
// writes, "Log out", "Set up notifications..." and the folder locations.
#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/sync_folder.hpp"
#include "win/SarvelUploader/ui/dialogs/folders_settings_dialog.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/preferences_fixture.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>

#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

#include <functional>

namespace {

using preferences_test::FrameRecorder;
using preferences_test::PreferencesFixture;
using preferences_test::Store;
using Page = Settings::PreferencesPage;
namespace ui = sarvel::test::ui;
namespace fs = boost::filesystem;

// Steps through the nested modal windows one after another; each step gets
// the newest dialog and answers true when its work is done.
class ModalSteps {
public:
  // The driver's callback captures this and reads steps_ and next_, so both are declared before
  // driver_ and are ready when it is built. The loop lets one call finish several steps on the
  // same dialog: the first step of RunDialog records the dialog and answers true, and the step
  // after it goes to work on that dialog at once. A step that answers false stays current and is
  // asked again on the next call.
  explicit ModalSteps(std::vector<std::function<bool(HWND)>> steps)
      : steps_(std::move(steps)), driver_([this](HWND dialog) {
          while (next_ < steps_.size() && steps_[next_](dialog)) ++next_;
          return next_ == steps_.size();
        }) {}
  // Read after the modal call has returned. The index also shows a step that was left waiting, for
  // instance because its dialog did not come up.
  bool Done() const { return driver_.Done() && next_ == steps_.size(); }

private:
  std::vector<std::function<bool(HWND)>> steps_;
  // Index of the step that is waiting. It only grows, so a finished step is not called a second
  // time.
  std::size_t next_ = 0;
  dialogs_test::ModalDriver driver_;
};

// Tells the shell's folder browser from the program's own dialogs by the tree view inside it. A
// null handle is no match.
bool IsBrowser(HWND dialog) { return dialog && ui::find_window(dialog, L"SysTreeView32", nullptr) != nullptr; }
// The whole caption must match, and the callers pass English texts, so the steps need the program
// to run in English.
bool HasCaption(HWND dialog, const wchar_t* caption) { return dialog && ui::window_text(dialog) == caption; }

class GeneralPage : public PreferencesFixture {
protected:
  // Keeps the sheet and the page for the helpers below, which read these members; a test has to
  // open the sheet before it uses them. The result is null when either window is missing, which
  // the tests assert on.
  HWND OpenGeneral() {
    sheet = Open(Page::General);
    page = sheet ? CurrentPage(sheet) : nullptr;
    return page;
  }
  HWND Item(int id) const { return ::GetDlgItem(page, id); }
  // Apply is a button of the sheet, not of the page, so it cannot be found through Item.
  bool ApplyEnabled() const { return ui::is_enabled(::GetDlgItem(sheet, preferences_test::ApplyButtonId)); }
  // The click is sent, not posted: it returns after the page has handled it. Where the handler
  // runs a modal dialog, the call lasts as long as that dialog, so the ModalSteps must exist
  // before the click.
  void Click(int id) { ::SendMessageW(Item(id), BM_CLICK, 0, 0); }
  // Text of the selected item, or an empty string when nothing is selected, since CB_GETCURSEL
  // then answers -1. CB_GETLBTEXT takes no buffer size, so an item has to fit 63 characters and
  // the terminator.
  std::wstring ComboText() const {
    const HWND combo = Item(CGeneralPage::SectionComboId);
    const int selected = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
    wchar_t text[64] = {};
    if (selected >= 0) ::SendMessageW(combo, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(text));
    return text;
  }

  HWND sheet = nullptr;
  HWND page = nullptr;
};

TEST_F(GeneralPage, shows_the_settings_and_the_login) {
  const struct {
    const char* name;
    bool signed_in;
    bool auto_start, news, drop_zone;
    // The stored number, not the item's index: 2 shows "Sarvel" and 1 shows "Quick access". The
    // values 0 and 7 name no item of their own and are shown as "Quick access" too.
    std::uint32_t section;
    const wchar_t* combo;
  } cases[] = {
      {"signed_out_defaults", false, true, true, false, 0, L"Quick access"},
      {"signed_in_disk", true, false, false, true, 2, L"Sarvel"},
      {"signed_in_quick_access", true, true, false, false, 1, L"Quick access"},
      {"unknown_section", true, false, true, true, 7, L"Quick access"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name goes in as UTF-8 and is expected back as one wide character, so a wrong conversion
    // shows in the account text.
    if (c.signed_in) SignIn("4001", "ann\xC3\xA9");
    // The values are assigned before the sheet opens, because the page is checked right after
    // opening for what it took from the store.
    Store().General.AutoStart.Assign(c.auto_start);
    Store().User.NewsEnabled.Assign(c.news);
    Store().General.ShowDropZone.Assign(c.drop_zone);
    Store().General.DefaultSection.Assign(c.section);
    ASSERT_TRUE(OpenGeneral());
    EXPECT_EQ(c.signed_in ? L"ann\u00E9" : L"", ui::window_text(Item(CGeneralPage::AccountId)));
    EXPECT_EQ(c.signed_in, ui::is_enabled(Item(CGeneralPage::LogOutId)));
    EXPECT_EQ(c.signed_in, ui::is_enabled(Item(CGeneralPage::FoldersId)));
    EXPECT_EQ(c.auto_start, ui::is_checked(Item(CGeneralPage::AutoStartId)));
    EXPECT_EQ(c.news, ui::is_checked(Item(CGeneralPage::NewsId)));
    EXPECT_EQ(c.drop_zone, ui::is_checked(Item(CGeneralPage::DropZoneId)));
    EXPECT_EQ(std::wstring(c.combo), ComboText());
    // Two items in each round, although the sheet is opened four times in this test.
    EXPECT_EQ(2, ::SendMessageW(Item(CGeneralPage::SectionComboId), CB_GETCOUNT, 0, 0)) << "filled once";
    // Filling the controls sends notifications of its own; they must not count as the user's
    // changes.
    EXPECT_FALSE(ApplyEnabled());
    // Nothing above them in the z-order clips the account's controls away.
    for (const int id : {CGeneralPage::AccountId, CGeneralPage::LogOutId}) {
      // The clip box of a window's own DC is empty when siblings or the parent cover the whole
      // control, even though the control still counts as visible.
      const HDC dc = ::GetDC(Item(id));
      RECT visible = {};
      EXPECT_NE(NULLREGION, ::GetClipBox(dc, &visible)) << id;
      ::ReleaseDC(Item(id), dc);
    }
    if (c.signed_in) ui::save_screenshot(sheet, "preferences", std::string("general_") + c.name);
    EXPECT_EQ("", ui::text_misfits(sheet)) << c.name;
    // The sheet is closed before the sign-out, so the next round opens a new one that starts
    // without a user.
    Store().CloseSettingsDialog();
    SignOut();
  }
}

// The cases share the store, so each one ends by resetting the settings. The page is changed the
// way a user would do it, then the sheet is told to apply, and the store is compared with what the
// controls showed.
TEST_F(GeneralPage, apply_writes_what_the_page_shows) {
  const struct {
    const char* name;
    std::vector<int> clicks;
    // Zero-based item in the box. Item 1 is stored as section 2, and the preselected item as
    // section 1.
    int combo_item;  // -1: untouched
    bool auto_start, news, drop_zone;
    std::uint32_t section;
    // Events expected from the clicks alone, before Apply. The three boxes give two events, and
    // the choice in the combo box gives none.
    std::vector<int> events;
  } cases[] = {
      {"untouched", {}, -1, true, true, false, 1, {}},
      {"boxes", {1000, 1001, 1002}, -1, false, false, true, 1, {20092, 20094}},
      {"disk_section", {}, 1, true, true, false, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set to false first, so that the true read after Apply can come only from the page's writing.
    Store().General.ForbidQuickAccessWarning.Assign(false);
    ASSERT_TRUE(OpenGeneral());
    // Drops what opening the sheet has recorded.
    events.clear();
    for (int id : c.clicks) Click(id);
    // CB_SETCURSEL changes the selection without notifying the parent, so the test sends
    // CBN_SELCHANGE itself; otherwise the page would not learn of the choice and Apply would stay
    // disabled.
    if (c.combo_item >= 0) {
      ::SendMessageW(Item(CGeneralPage::SectionComboId), CB_SETCURSEL, c.combo_item, 0);
      ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(CGeneralPage::SectionComboId, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Item(CGeneralPage::SectionComboId)));
    }
    EXPECT_EQ(!c.clicks.empty() || c.combo_item >= 0, ApplyEnabled());
    EXPECT_EQ(c.events, events);
    ::SendMessageW(sheet, PSM_APPLY, 0, 0);
    EXPECT_EQ(c.auto_start, Store().General.AutoStart.Get());
    EXPECT_EQ(c.news, Store().User.NewsEnabled.Get());
    EXPECT_EQ(c.drop_zone, Store().General.ShowDropZone.Get());
    EXPECT_EQ(c.section, Store().General.DefaultSection.Get());
    EXPECT_TRUE(Store().General.ForbidQuickAccessWarning.Get()) << "written whatever the page shows";
    Store().CloseSettingsDialog();
    // Takes back what Apply wrote in all sections and saves that, so the next case starts from the
    // defaults again.
    for (Settings::SettingsBase* section : Store().GetSections()) section->Reset();
    Store().Save();
  }
}

TEST_F(GeneralPage, the_drop_zone_hidden_elsewhere_unticks_the_box_only) {
  Store().General.ShowDropZone.Assign(true);
  Store().Save();
  ASSERT_TRUE(OpenGeneral());
  ASSERT_TRUE(ui::is_checked(Item(CGeneralPage::DropZoneId)));
  // The change comes through the store while the sheet is open, as from another window. The page
  // has to pick it up from the save without being reopened.
  Store().General.ShowDropZone.Assign(false);
  Store().Save();
  EXPECT_FALSE(ui::is_checked(Item(CGeneralPage::DropZoneId)));
  EXPECT_FALSE(ApplyEnabled()) << "not marked changed";
}

TEST_F(GeneralPage, log_out_asks_the_main_frame) {
  const struct {
    const char* name;
    bool frame;
  } cases[] = {{"with_frame", true}, {"without_frame", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    // A new recorder for each case, so that no command is carried over. Left unregistered, it
    // stands for a program without a main frame.
    FrameRecorder frame;
    if (c.frame) frame.Register();
    ASSERT_TRUE(OpenGeneral());
    events.clear();
    Click(CGeneralPage::LogOutId);
    // With a frame the wait ends at the first command. Without one the condition stays false and
    // the whole 200 ms pass, which gives a stray command time to arrive before the list is
    // expected to be empty.
    ui::pump_until([&] { return !frame.Commands().empty(); }, std::chrono::milliseconds(c.frame ? 30000 : 200));
    EXPECT_EQ(c.frame ? std::vector<WORD>{CGeneralPage::FrameLogOutCommand} : std::vector<WORD>{}, frame.Commands());
    // The click is counted whether or not there is a frame to ask.
    EXPECT_EQ(std::vector<int>{20096}, events);
    EXPECT_TRUE(::IsWindow(sheet)) << "the sheet stays open";
    // The frame's log-out clears the stored user: the page follows, the tab goes.
    SignOut();
    EXPECT_EQ(L"", ui::window_text(Item(CGeneralPage::AccountId)));
    EXPECT_FALSE(ui::is_enabled(Item(CGeneralPage::LogOutId)));
    EXPECT_EQ(5u, Tabs(sheet).size());
    Store().CloseSettingsDialog();
  }
}

TEST_F(GeneralPage, notification_settings_are_stored_at_apply) {
  const struct {
    const char* name;
    int box;  // 0: none toggled
    int press;
    bool changed;
  } cases[] = {
      {"toggled_ok", 1000, IDOK, true},
      {"toggled_cancel", 1000, IDCANCEL, false},
      {"untouched_ok", 0, IDOK, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the box ticked in the store, so toggling it means storing false.
    // Without this the first case's false would carry over into the next ones.
    Store().Notifications.Share.Assign(true);
    Store().Save();
    ASSERT_TRUE(OpenGeneral());
    events.clear();
    // Built before the click below, because that click does not return until the notification
    // dialog is closed.
    ModalSteps steps({[&](HWND dialog) {
      if (!HasCaption(dialog, L"Notification settings")) return false;
      if (c.box) dialogs_test::Click(dialog, c.box);
      dialogs_test::Click(dialog, c.press);
      return true;
    }});
    Click(CGeneralPage::NotificationsId);
    EXPECT_TRUE(steps.Done());
    EXPECT_TRUE(Counted(20216));
    // Only a toggle confirmed with OK marks the page changed: OK without a difference and Cancel
    // after a toggle both leave Apply disabled.
    EXPECT_EQ(c.changed, ApplyEnabled());
    EXPECT_TRUE(Store().Notifications.Share.Get()) << "nothing stored before Apply";
    ::SendMessageW(sheet, PSM_APPLY, 0, 0);
    // With "toggled_ok" Apply stores false. In the other two cases the true from the start has to
    // survive it.
    EXPECT_EQ(!c.changed, Store().Notifications.Share.Get());
    Store().CloseSettingsDialog();
  }
}

// "Set folder location": the General page opens it; the sync-folder browser
// and the downloads browser are driven as the user drives them.
class FolderLocation : public GeneralPage {
protected:
  void SetUp() override {
    // The new-style browser needs OLE on the thread, as the program has it.
    ::OleInitialize(nullptr);
    // The base class prepares the settings, so it comes before the sign-in and the assignments.
    // The sign-in is needed as well: signed out, the page keeps its folder button disabled.
    GeneralPage::SetUp();
    SignIn("4001", "ann");
    sync = (temp.path() / L"Sarvel").wstring();
    fs::create_directories(sync);
    fs::create_directories(temp.path() / L"Sarvel" / L"inner");
    fs::create_directories(temp.path() / L"target");
    fs::create_directories(temp.path() / L"taken");
    // The signed-in user is 4001, so a marker with 5005 makes this folder somebody else's.
    Mark(temp.path() / L"taken", "5005");
    downloads = (temp.path() / L"Downloads").wstring();
    fs::create_directories(downloads);
    Store().User.SyncFolder.Assign(sync);
    Store().General.DownloadsFolder.Assign(downloads);
    // Both folders are stored before the page is opened, so that the dialog starts from them.
    Store().Save();
    ASSERT_TRUE(OpenGeneral());
  }
  void TearDown() override {
    // The reverse of SetUp: OLE stays initialized until the base class has finished its own
    // clean-up.
    GeneralPage::TearDown();
    ::OleUninitialize();
  }

  // The browser's subfolder box, found by its text.
  static HWND SubfolderBox(HWND browser) { return ui::find_window(browser, L"Button", L"Create Sarvel subfolder"); }
  // Makes the folder look owned by the given user. The marker lives in the ".sync" subfolder,
  // which has to exist before it is written.
  static void Mark(const fs::path& folder, const std::string& uid) {
    fs::create_directories(folder / L".sync");
    SyncFolder::WriteOwnerMarker(folder.wstring(), uid);
  }

  // Opens the dialog from the page, runs the steps inside it and answers what 200 and 202 showed last.
  void RunDialog(std::vector<std::function<bool(HWND)>> inside, int close_with) {
    std::vector<std::function<bool(HWND)>> all;
    // Remembers the dialog's handle. The later steps compare against it to tell whether this
    // dialog or one opened over it is the newest.
    all.push_back([this](HWND dialog) {
      if (!HasCaption(dialog, L"Set folder location")) return false;
      folders = dialog;
      return true;
    });
    for (auto& step : inside) all.push_back(std::move(step));
    // Runs once the folder dialog is the newest again, so after the inner dialogs have closed. The
    // two texts are read before the click, because the click ends the dialog and its controls.
    all.push_back([this, close_with](HWND dialog) {
      if (dialog != folders) return false;
      shown_sync = ui::window_text(::GetDlgItem(folders, CFoldersSettingsDialog::SyncFolderId));
      shown_downloads = ui::window_text(::GetDlgItem(folders, CFoldersSettingsDialog::DownloadsFolderId));
      dialogs_test::Click(folders, close_with);
      return true;
    });
    ModalSteps steps(std::move(all));
    Click(CGeneralPage::FoldersId);
    EXPECT_TRUE(steps.Done());
  }
  // Runs the sync-folder browser: the box set, the folder selected, OK.
  std::function<bool(HWND)> ChangeSync(const std::wstring& path, bool subfolder) {
    // Path and flag are captured by value: the step runs long after the arguments of ChangeSync
    // are gone.
    return [this, path, subfolder](HWND dialog) {
      if (dialog == folders) {
        // Posted, because the button's handler runs the browser modally and a sent click would
        // keep this step from returning until the browser closes. The step can be asked several
        // times before the browser is up; asked_ keeps it from pressing the button again.
        if (!asked_) ::PostMessageW(::GetDlgItem(folders, CFoldersSettingsDialog::ChangeSyncFolderId), BM_CLICK, 0, 0);
        asked_ = true;
        return false;
      }
      // While the tree has not reached the wanted folder the step answers false and tries again on
      // the next call.
      if (!IsBrowser(dialog) || !dialogs_test::SelectInFolderBrowser(dialog, path)) return false;
      // Cleared for the next run, since one test may open the dialog several times with the same
      // fixture.
      asked_ = false;
      box_found = SubfolderBox(dialog) != nullptr;
      // Sets the state outright instead of clicking, so the result does not depend on how the
      // browser had preset the box.
      if (box_found) ::SendMessageW(SubfolderBox(dialog), BM_SETCHECK, subfolder ? BST_CHECKED : BST_UNCHECKED, 0);
      dialogs_test::Click(dialog, IDOK);
      return true;
    };
  }

  sarvel::test::temp_folder temp;
  std::wstring sync, downloads;
  HWND folders = nullptr;
  std::wstring shown_sync, shown_downloads;
  bool box_found = false;
  bool asked_ = false;
};

TEST_F(FolderLocation, a_new_sync_folder_is_taken_at_ok) {
  const std::wstring target = (temp.path() / L"target").wstring();
  const struct {
    const char* name;
    std::wstring chosen;
    bool subfolder;
    int close_with;
    // Read while the dialog is still open, so even the cancelled case shows the newly chosen
    // folder here.
    std::wstring shown;
    std::string logged;  // empty: no change line
  } cases[] = {
      {"folder_itself", target, false, IDOK, target, "FoldersSettingsDialog Sync folder changed: \"" +
                                                          sarvel::core::detail::wide_to_utf8(target) + "\""},
      {"product_subfolder", target, true, IDOK, target + L"\\Sarvel",
       "FoldersSettingsDialog Sync folder changed: \"" + sarvel::core::detail::wide_to_utf8(target) + "\\Sarvel\""},
      {"subfolder_of_another_user", temp.path().wstring(), true, IDOK, temp.path().wstring() + L"\\Sarvel-ann",
       "Sync folder changed: \"" + sarvel::core::detail::wide_to_utf8(temp.path().wstring()) + "\\Sarvel-ann\""},
      {"cancelled", target, false, IDCANCEL, target, ""},
  };
  Mark(sync, "5005");  // the current folder, as another user's, makes "Sarvel" taken
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows over the cases, so each one looks only at the part written since its start.
    const std::size_t log_start = Log().size();
    events.clear();
    // In the third case the parent folder is chosen with the subfolder box ticked. Its "Sarvel"
    // exists and is marked with 5005, so the name of the signed-in user is added and "Sarvel-ann"
    // is shown. In "target" there is no such folder, and plain "Sarvel" is taken.
    RunDialog({ChangeSync(c.chosen, c.subfolder)}, c.close_with);
    EXPECT_TRUE(Counted(20215));
    EXPECT_EQ(c.shown, shown_sync);
    const std::string log = Log().substr(log_start);
    EXPECT_NE(std::string::npos, log.find("FoldersSettingsDialog shown"));
    // Cancel leaves neither the change line nor the close line, although the dialog's opening is
    // logged in all cases.
    if (c.logged.empty()) {
      EXPECT_EQ(std::string::npos, log.find("Sync folder changed")) << log;
      EXPECT_EQ(std::string::npos, log.find("FoldersSettingsDialog close"));
    } else {
      EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
      EXPECT_NE(std::string::npos, log.find("FoldersSettingsDialog close"));
    }
    EXPECT_EQ(sync, Store().User.SyncFolder.Get()) << "without a main frame nothing is applied";
  }
}

TEST_F(FolderLocation, a_folder_of_another_user_is_refused) {
  const std::wstring taken = (temp.path() / L"taken").wstring();
  std::wstring instruction;
  const std::size_t log_start = Log().size();
  RunDialog({ChangeSync(taken, false),
             [&](HWND dialog) {
               // The refusal is recognised by what it is not: neither the folder dialog nor a
               // browser, so it must be the message shown after the browser's OK.
               if (!dialog || dialog == folders || IsBrowser(dialog)) return false;
               instruction = ui::window_text(::GetDlgItem(dialog, QrTaskDialog::Dialog::MainInstructionId));
               ui::save_screenshot(dialog, "preferences", "folder_of_another_user");
               EXPECT_EQ("", ui::text_misfits(dialog));
               dialogs_test::Click(dialog, 1);
               return true;
             }},
            IDOK);
  EXPECT_EQ(L"You cannot select this folder", instruction);
  EXPECT_EQ(sync, shown_sync) << "the pending folder is kept";
  const std::string log = Log().substr(log_start);
  // The uid in the line is the one read from the marker that SetUp wrote, and the path is the
  // refused folder.
  EXPECT_NE(std::string::npos, log.find("FoldersSettingsDialog ERROR: \x07 This folder belongs to another Sarvel user. "
                                        "uid=5005, \"" + sarvel::core::detail::wide_to_utf8(taken) + "\""))
      << log;
  EXPECT_EQ(std::string::npos, log.find("Sync folder changed")) << log;
}

TEST_F(FolderLocation, an_item_without_a_path_changes_nothing) {
  RunDialog({[&](HWND dialog) {
               if (dialog == folders) {
                 if (!asked_) ::PostMessageW(::GetDlgItem(folders, CFoldersSettingsDialog::ChangeSyncFolderId), BM_CLICK, 0, 0);
                 asked_ = true;
                 return false;
               }
               if (!IsBrowser(dialog)) return false;
               // "Computer" is a virtual folder without a file system path. BFFM_SETSELECTIONW
               // with FALSE takes an item list instead of a path string; the list was allocated by
               // the shell and is freed here once the sent message has returned.
               PIDLIST_ABSOLUTE computer = nullptr;
               ::SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer);
               ::SendMessageW(dialog, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(computer));
               ::CoTaskMemFree(computer);
               dialogs_test::Click(dialog, IDOK);
               // Where OK refuses the item, the user gives up.
               if (::IsWindow(dialog)) dialogs_test::Click(dialog, IDCANCEL);
               return true;
             }},
            IDOK);
  EXPECT_EQ(sync, shown_sync);
}

// The OK button's WM_ENABLE messages, as the browser's callback and the browser change it.
LRESULT CALLBACK RecordEnable(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  // Windows sends WM_ENABLE when the state of the button changes, so the list keeps even a short
  // disabling that is undone before the test could ask. The list behind data must outlive the
  // subclassing.
  if (message == WM_ENABLE) reinterpret_cast<std::vector<bool>*>(data)->push_back(wparam != FALSE);
  return ::DefSubclassProc(window, message, wparam, lparam);
}

TEST_F(FolderLocation, the_downloads_browser_refuses_the_sync_folder) {
  const struct {
    std::wstring path;
    bool ok_enabled;
  } cases[] = {
      {sync, false},
      {sync + L"\\inner", false},
      {temp.path().wstring(), true},
      {(temp.path() / L"target").wstring(), true},
  };
  // For each path, enabled holds the button's final state, and disabled_once tells whether it was
  // disabled at any moment of that selection. changes gathers the messages in between.
  std::vector<bool> enabled, disabled_once;
  std::vector<bool> changes;
  HWND ok = nullptr;
  const std::wstring target = (temp.path() / L"target").wstring();
  RunDialog({[&](HWND dialog) {
               if (dialog == folders) {
                 if (!asked_) ::PostMessageW(::GetDlgItem(folders, CFoldersSettingsDialog::ChangeDownloadsFolderId), BM_CLICK, 0, 0);
                 asked_ = true;
                 return false;
               }
               if (!IsBrowser(dialog)) return false;
               // The null handle marks the first call with the browser, so the button is
               // subclassed once and not again on the calls that follow.
               if (!ok) {
                 ok = ::GetDlgItem(dialog, IDOK);
                 ::SetWindowSubclass(ok, &RecordEnable, 1, reinterpret_cast<DWORD_PTR>(&changes));
               }
               // One path for each successful call: the number of results so far is the index of
               // the next path. A selection that has not succeeded yet adds nothing and is
               // repeated.
               if (enabled.size() < std::size(cases)) {
                 if (dialogs_test::SelectInFolderBrowser(dialog, cases[enabled.size()].path)) {
                   enabled.push_back(ui::is_enabled(ok));
                   disabled_once.push_back(std::find(changes.begin(), changes.end(), false) != changes.end());
                   // Emptied after each path, so that a disabling seen for one folder is not
                   // counted for the next.
                   changes.clear();
                 }
                 return false;
               }
               ::RemoveWindowSubclass(ok, &RecordEnable, 1);
               ui::save_screenshot(folders, "preferences", "set_folder_location");
               EXPECT_EQ("", ui::text_misfits(folders));
               ui::save_screenshot(dialog, "preferences", "downloads_browser");
               // The last selected path is "target", and that is what OK takes over.
               dialogs_test::Click(dialog, IDOK);
               return true;
             }},
            IDOK);
  std::vector<bool> refused, expected;
  for (const auto& c : cases) {
    refused.push_back(!c.ok_enabled);
    // On Windows the expected states are false, false, true, true; under Wine all four are true.
    // The refusal by the callback, compared just below, is the same on both.
    expected.push_back(sarvel::test::running_under_wine() || c.ok_enabled);
  }
  EXPECT_EQ(refused, disabled_once) << "OK disabled on the sync folder and inside it";
  // Wine checks the selection itself after the callback and enables OK again.
  EXPECT_EQ(expected, enabled);
  EXPECT_EQ(target, shown_downloads);
  // Unlike the sync folder, the downloads folder is in the settings once the dialog is closed with
  // OK, without a main frame or Apply.
  EXPECT_EQ(target, Store().General.DownloadsFolder.Get());
}

}  // namespace
