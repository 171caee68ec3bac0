/*
 * Drives the real chooser dialog through LocalAppsService and checks both what it shows and what
 * it leaves in the settings. ChooseHandler blocks the test thread while the dialog is open, so a
 * second thread finds the window, reads it, copies its pixels and then acts on it with window
 * messages. Both threads fill one ChooserRun, which is read after the join. The fixture puts
 * overridden registry keys under the service, and the stored bindings belong to a process-wide
 * singleton, so they are cleared around each test. Pictures go to disk only after EndRegistry.
 */
#include "win/SarvelUploader/content/app_chooser_dialog.hpp"

#include "tools/test_support/registry_override.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/handler_icons.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

namespace {

// A null `name` writes the key's default value. The size passed on is in bytes with the
// terminator: "Sarvel.Keys" has 11 characters, so (11 + 1) * 2 = 24.
void SetClass(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  // A fatal assertion in a helper leaves only the helper: the calling test runs on, though it is
  // marked as failed.
  ASSERT_EQ(ERROR_SUCCESS,
            ::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}

// What the driving thread read of the open dialog.
struct Seen {
  std::wstring caption;
  // Here and in ok_button, `right` and `bottom` hold the width and height, not the far edges.
  RECT list = {};       // dialog units
  RECT ok_button = {};  // dialog units
  LRESULT view = -1;
  int rows = 0;
  int selected = -1;
  bool ok_enabled = false;
  // Parallel to `groups`: entry i of both belongs to row i.
  std::vector<std::wstring> names;
  std::vector<int> groups;
};

// Undoes the dialog manager's scaling, so that positions can be compared with the template
// whatever the font or DPI.
RECT InDialogUnits(HWND dialog, int id) {
  RECT control = {};
  ::GetWindowRect(::GetDlgItem(dialog, id), &control);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&control), 2);
  // 4 x 8 dialog units map to exactly one base unit in pixels. With a base of 6 x 13, a left edge
  // of 7 units lies at pixel 11, and MulDiv(11, 4, 6) rounds 7.33 back to 7.
  RECT unit = {0, 0, 4, 8};
  ::MapDialogRect(dialog, &unit);
  return RECT{MulDiv(control.left, 4, unit.right), MulDiv(control.top, 8, unit.bottom),
              MulDiv(control.right - control.left, 4, unit.right), MulDiv(control.bottom - control.top, 8, unit.bottom)};
}

// Called on the driving thread; each sent message waits until the dialog's own thread has answered
// it, so that thread must be pumping messages.
Seen Read(HWND dialog) {
  Seen seen;
  wchar_t text[256] = {};
  ::GetWindowTextW(dialog, text, 256);
  seen.caption = text;
  seen.list = InDialogUnits(dialog, AppChooserDialog::ListViewId);
  seen.ok_button = InDialogUnits(dialog, IDOK);
  HWND list = ::GetDlgItem(dialog, AppChooserDialog::ListViewId);
  seen.view = ::SendMessageW(list, LVM_GETVIEW, 0, 0);
  seen.rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  // The search begins after the given row, so -1 takes in row 0; the answer is -1 when no row is
  // selected.
  seen.selected = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  seen.ok_enabled = ::IsWindowEnabled(::GetDlgItem(dialog, IDOK)) != FALSE;
  for (int i = 0; i < seen.rows; ++i) {
    wchar_t name[256] = {};
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_GROUPID;
    item.iItem = i;
    item.pszText = name;
    item.cchTextMax = 256;
    // Text and group through one call of this thread: a pointer into our memory is fine in-process.
    ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    seen.names.push_back(name);
    seen.groups.push_back(item.iGroupId);
  }
  return seen;
}

// Polls, because the other thread creates the window at some later moment. Null after 60 seconds.
// "#32770" is the system's class for dialog boxes.
HWND FindDialog(const std::wstring& caption) {
  HWND found = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    found = ::FindWindowW(L"#32770", caption.c_str());
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return found;
}

// Opens the chooser through the service on this thread while another thread
// reads it, saves its picture and does what `act` says.
struct ChooserRun {
  // The driving thread writes `seen`, `picture` and `shot`, the opening thread `handler`; without
  // a dialog the first three keep their defaults.
  Seen seen;
  // Kept in memory: the codecs are not registered in the test's own class keys.
  std::shared_ptr<void> picture;
  // File name without extension; SavePicture widens it character by character, so it has to be
  // ASCII.
  std::string shot;
  Uploader::ILocalApps::Handler handler;
};

// The shown window's pixels (Wine's PrintWindow draws nothing).
std::shared_ptr<void> Capture(HWND window) {
  RECT rc = {};
  ::GetWindowRect(window, &rc);
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  // Made from the screen's DC: a new memory DC holds a monochrome bitmap, and one compatible with
  // it would lose the colours.
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, rc.right - rc.left, rc.bottom - rc.top);
  HGDIOBJ old = ::SelectObject(mem, bitmap);
  // The window DC covers the caption and borders too, with its origin at the window's corner,
  // which matches the size taken from GetWindowRect.
  HDC shown = ::GetWindowDC(window);
  ::BitBlt(mem, 0, 0, rc.right - rc.left, rc.bottom - rc.top, shown, 0, 0, SRCCOPY);
  ::ReleaseDC(window, shown);
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  // The deleter owns the HBITMAP, so copies of a ChooserRun share one bitmap and the last copy
  // deletes it.
  return std::shared_ptr<void>(bitmap, [](void* b) { ::DeleteObject(static_cast<HBITMAP>(b)); });
}

// Written once the test's registry is gone again.
bool SavePicture(const ChooserRun& run) {
  if (!run.picture) return false;
  // CreateDirectoryW makes one level at a time, hence two calls; their results are ignored because
  // the folders may exist already.
  const wchar_t* folder = L"screenshots\\app_chooser";
  ::CreateDirectoryW(L"screenshots", nullptr);
  ::CreateDirectoryW(folder, nullptr);
  const std::wstring file = std::wstring(folder) + L"\\" + std::wstring(run.shot.begin(), run.shot.end()) + L".png";
  static const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  Gdiplus::Bitmap image(static_cast<HBITMAP>(run.picture.get()), nullptr);
  return image.Save(file.c_str(), &png, nullptr) == Gdiplus::Ok;
}

// `act` must end the dialog, since ChooseHandler returns only then. It runs on the driving thread,
// so whatever it shares with the test is atomic or read after Choose returns.
ChooserRun Choose(LocalAppsService& apps, const std::wstring& extension, const std::string& shot,
           const std::function<void(HWND)>& act) {
  ChooserRun run;
  std::thread driver([&] {
    HWND dialog = FindDialog(L"Open with...");
    if (!dialog) return;
    // The modal loop shows the dialog once its initialisation is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!::IsWindowVisible(dialog) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::SendMessageW(dialog, WM_NULL, 0, 0);
    // The WM_NULL sent just before returns once the dialog's thread has handled it. Reading and
    // capturing come before `act`, which may close the window.
    run.seen = Read(dialog);
    run.picture = Capture(dialog);
    run.shot = shot;
    act(dialog);
  });
  run.handler = apps.ChooseHandler(extension);
  // The thread refers to `run` and `act`, so it has to end before either goes.
  driver.join();
  return run;
}

// Posted, not sent: the browse button opens another modal dialog, and a sent click would hold this
// thread until that one closed, with nobody left to answer it.
void Click(HWND dialog, int id) { ::PostMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// Sent, so the box is set before a click posted afterwards arrives. BM_SETCHECK gives the dialog
// no BN_CLICKED.
void Check(HWND dialog) { ::SendMessageW(::GetDlgItem(dialog, AppChooserDialog::AlwaysId), BM_SETCHECK, BST_CHECKED, 0); }

// The list view notifies its dialog while it handles this message, so the OK button can be read as
// soon as the function returns.
void SelectFirstRow(HWND dialog) {
  LVITEMW state = {};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(::GetDlgItem(dialog, AppChooserDialog::ListViewId), LVM_SETITEMSTATE, 0,
                 reinterpret_cast<LPARAM>(&state));
}

// The first visible edit control below a window: the file name of a file dialog.
BOOL CALLBACK FindVisibleEdit(HWND window, LPARAM found) {
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, 16);
  // TRUE goes on to the next window, FALSE ends the enumeration. EnumChildWindows also visits
  // nested children, so an edit inside a combo box is found.
  if (_wcsicmp(name, L"Edit") != 0 || !::IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// Answers the system's file dialog, opened from the chooser on the GUI thread,
// with a program path as a user types it, and waits until the chooser lists it;
// `picture` gets the dialog as it was answered.
bool PickInFileDialog(HWND chooser, const std::wstring& program, std::shared_ptr<void>* picture) {
  HWND list = ::GetDlgItem(chooser, AppChooserDialog::ListViewId);
  // Counted before the click, as growth of the list is the sign that the program has arrived.
  const LRESULT rows = ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  Click(chooser, AppChooserDialog::BrowseId);
  HWND picker = nullptr;
  // One deadline serves all three waits: for the dialog, its edit control and the new row.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    picker = ::FindWindowW(L"#32770", L"Open");
    // Other programs may have a dialog titled "Open" as well; only one on the chooser's own GUI
    // thread counts.
    if (picker && ::IsWindowVisible(picker) && ::GetWindowThreadProcessId(picker, nullptr) ==
                                                   ::GetWindowThreadProcessId(chooser, nullptr))
      break;
    // Forgets a window that failed the test, so that running out of time does not leave it as the
    // answer.
    picker = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!picker) return false;
  HWND edit = nullptr;
  while (!edit && std::chrono::steady_clock::now() < deadline) {
    ::EnumChildWindows(picker, FindVisibleEdit, reinterpret_cast<LPARAM>(&edit));
    if (!edit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!edit) return false;
  ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(program.c_str()));
  ::RedrawWindow(picker, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  *picture = Capture(picker);
  Click(picker, IDOK);
  while (::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) <= rows && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Exactly one more row: a program listed twice fails as well.
  return ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == rows + 1;
}

using GdiplusSession = sarvel::test::ui::gdiplus_session;

// Members are built in the order declared: GDI+ first, then the registry overrides, then the
// service, which therefore lives wholly within them unless EndRegistry drops them sooner.
class ChooserTest : public ::testing::Test {
protected:
  // The program runs GDI+ for its whole life; the pictures of the driving thread need it too.
  GdiplusSession gdiplus;
  void SetUp() override {
    AppChooserDialog::Register(&CreateHandlerImageList);
    apps.Initialize(nullptr, nullptr);
    stored.clear();
  }
  void TearDown() override {
    stored.clear();
    LocalAppsService::SetChooser(LocalAppsService::Chooser());
  }
  // Comes after the last chooser run and before SavePicture, which needs the real class keys to
  // find the PNG encoder.
  void EndRegistry() {
    classes.reset();
    user.reset();
  }
  std::unique_ptr<sarvel::test::registry_override> classes{new sarvel::test::registry_override(HKEY_CLASSES_ROOT)};
  std::unique_ptr<sarvel::test::registry_override> user{new sarvel::test::registry_override(HKEY_CURRENT_USER)};
  LocalAppsService apps;
  std::map<std::wstring, Settings::FilesAssocsInfo::Binding>& stored =
      Settings::SettingsManager::Instance().FilesAssocs.bindings;
};

TEST_F(ChooserTest, a_registered_type_opens_with_its_default_row_and_keeps_an_always_choice) {
  SetClass(L"Sarvel.Notes\\shell\\open\\command", nullptr, L"\"C:\\windows\\system32\\notepad.exe\" \"%1\"");
  SetClass(L"Sarvel.Keys\\shell\\open\\command", nullptr, L"\"C:\\windows\\regedit.exe\" \"%1\"");
  // Under OpenWithProgids the value names are the program ids; the data stays empty.
  SetClass(L".txt\\OpenWithProgids", L"Sarvel.Notes", L"");
  SetClass(L".txt\\OpenWithProgids", L"Sarvel.Keys", L"");
  SetClass(L".txt", nullptr, L"Sarvel.Keys");
  const auto list = apps.GetHandlerApps(L".txt", false);
  ASSERT_EQ(2u, list->apps.size());
  // Capitals and no dot on purpose: the choice must still be stored under ".txt".
  const ChooserRun run = Choose(apps, L"TXT", "txt-default", [](HWND dialog) {
    Check(dialog);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(L"Open with...", run.seen.caption);
  EXPECT_EQ((RECT{7, 26, 317, 103}.left), run.seen.list.left);
  EXPECT_EQ(26, run.seen.list.top);
  EXPECT_EQ(317, run.seen.list.right) << "width";
  EXPECT_EQ(103, run.seen.list.bottom) << "height";
  EXPECT_EQ(221, run.seen.ok_button.left);
  EXPECT_EQ(158, run.seen.ok_button.top);
  ASSERT_TRUE(run.picture);
  // Wine's list view has no tile view and answers LVIF_GROUPID with no group: it stays in details.
  const bool wine = sarvel::test::running_under_wine();
  EXPECT_EQ(wine ? LV_VIEW_DETAILS : LV_VIEW_TILE, run.seen.view);
  ASSERT_EQ(2, run.seen.rows);
  EXPECT_EQ(list->default_index, run.seen.selected) << "the Windows default is chosen";
  EXPECT_TRUE(run.seen.ok_enabled);
  if (!wine)
    for (int group : run.seen.groups) EXPECT_EQ(AppChooserDialog::RecommendedGroup, group);
  const auto* chosen = dynamic_cast<HandlerApp*>(run.handler.get());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(L"Sarvel.Keys", chosen->GetId());
  // Counted first, because operator[] below would itself insert a missing entry.
  ASSERT_EQ(1u, stored.count(L".txt"));
  EXPECT_EQ(L"Sarvel.Keys", stored[L".txt"].Default);
  EXPECT_FALSE(stored[L".txt"].Custom);
  EXPECT_EQ(L"Sarvel.Keys", stored[L".txt"].SystemDefault);
  EndRegistry();
  EXPECT_TRUE(SavePicture(run));
}

TEST_F(ChooserTest, cancel_unregistered_types_and_the_viewer_alone) {
  // Nothing registered: no row chosen, OK off; Escape stores nothing.
  std::vector<ChooserRun> runs;
  // The same command that the Escape key gives a dialog.
  ChooserRun run = Choose(apps, L".nothing9", "unregistered",
                   [](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
  EXPECT_EQ(-1, run.seen.selected);
  EXPECT_FALSE(run.seen.ok_enabled);
  EXPECT_FALSE(run.handler);
  EXPECT_TRUE(stored.empty());
  runs.push_back(run);

  // An image type: the built-in viewer, not chosen beforehand; choosing it with the box drops the stored choice.
  stored[L".png"] = Settings::FilesAssocsInfo::Binding{L"Sarvel.Gone", false, L""};
  // Set on the driving thread while the dialog is open; `run.seen` cannot show it, being read
  // before the row is selected.
  std::atomic<bool> enabled_after_click{false};
  run = Choose(apps, L".png", "png-viewer-only", [&](HWND dialog) {
    SelectFirstRow(dialog);
    enabled_after_click = ::IsWindowEnabled(::GetDlgItem(dialog, IDOK)) != FALSE;
    Check(dialog);
    Click(dialog, IDOK);
  });
  ASSERT_EQ(1, run.seen.rows);
  EXPECT_EQ(L"Sarvel", run.seen.names[0]);
  EXPECT_EQ(-1, run.seen.selected);
  EXPECT_FALSE(run.seen.ok_enabled);
  EXPECT_TRUE(enabled_after_click) << "a chosen row enables OK";
  EXPECT_EQ(apps.GetImageViewerHandler(), run.handler);
  EXPECT_EQ(0u, stored.count(L".png")) << "the viewer is the type's own default again";
  runs.push_back(run);

  // OK without the box: the program is used once and nothing is stored.
  run = Choose(apps, L".png", "png-once", [](HWND dialog) {
    SelectFirstRow(dialog);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(apps.GetImageViewerHandler(), run.handler);
  EXPECT_TRUE(stored.empty());
  EndRegistry();
  for (const auto& r : runs) EXPECT_TRUE(SavePicture(r)) << r.shot;
}

TEST_F(ChooserTest, a_program_browsed_in_the_file_dialog_becomes_the_chosen_row) {
  // The system's own dialog: the typed path comes back, is listed and chosen, and OK uses it once.
  const std::wstring program = L"C:\\windows\\system32\\notepad.exe";
  std::atomic<bool> picked{false};
  // -2 is neither a row nor the list view's -1 for no selection, so a value never set stands out.
  std::atomic<int> selected{-2};
  ChooserRun file_dialog;
  file_dialog.shot = "file_dialog";
  const ChooserRun run = Choose(apps, L".nothing7", "browsed", [&](HWND dialog) {
    picked = PickInFileDialog(dialog, program, &file_dialog.picture);
    selected = static_cast<int>(::SendMessageW(::GetDlgItem(dialog, AppChooserDialog::ListViewId),
                                               LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    // When picking failed the chooser is still cancelled; otherwise ChooseHandler would never
    // return and the test would hang instead of failing.
    if (picked) Click(dialog, IDOK);
    else ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  // Read before the browsing began, so the added program is not in this count.
  EXPECT_EQ(0, run.seen.rows) << "nothing registered for the type";
  ASSERT_TRUE(picked) << "the file dialog gave the typed program back";
  EXPECT_EQ(0, selected.load()) << "the browsed program is selected";
  const auto* chosen = dynamic_cast<CustomHandlerApp*>(run.handler.get());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(0, _wcsicmp(program.c_str(), chosen->GetId().c_str())) << chosen->GetId();
  EXPECT_TRUE(stored.empty()) << "used once, not kept";
  EndRegistry();
  EXPECT_TRUE(SavePicture(file_dialog));
}

}  // namespace
