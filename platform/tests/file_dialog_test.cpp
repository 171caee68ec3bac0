// The system's open dialog with our object as its hook, driven as a user
// would: the dialog's notifications reach the object's handlers, and a large
// multiple selection reaches the caller whole.
#include <gtest/gtest.h>

#include <commctrl.h>
#include <cderr.h>
#include <dlgs.h>

#include <set>
#include <string>
#include <vector>

#include "platform/wtl_crack.hpp"
#include "platform/wtl_filedialog.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"

namespace file_dialog_test {

namespace ui = sarvel::test::ui;

constexpr UINT kDrive = WM_APP + 1;
// A driving step that found the dialog not ready yet comes back on this timer.
constexpr UINT_PTR kRetryTimer = 1;
// A test whose driving got stuck cancels the dialog, so that it fails instead of hanging.
constexpr UINT_PTR kGiveUpTimer = 2;
constexpr UINT kGiveUpMs = 30000;

// The edit of the file-name box, where a user types (Wine's box is a
// "ComboBoxEx32" with its edit two levels down).
HWND file_name_box(HWND dialog) {
  HWND box = ::GetDlgItem(dialog, cmb13);
  if (box) {
    HWND edit = ui::find_window(box, L"Edit", nullptr);
    return edit ? edit : box;
  }
  return ::GetDlgItem(dialog, edt1);
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(::towlower(c));
  return s;
}

class COpenDialog : public WTL::CFileDialogImpl<COpenDialog> {
public:
  COpenDialog() : CFileDialogImpl(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST) {}

  BEGIN_MSG_MAP_EX(COpenDialog)
    MESSAGE_HANDLER_EX(kDrive, OnDrive)
    MSG_WM_TIMER(OnTimer)
    CHAIN_MSG_MAP(WTL::CFileDialogImpl<COpenDialog>)
  END_MSG_MAP()

  void OnInitDone(LPOFNOTIFYW pon) {
    events.push_back("init");
    recordSeen = pon->lpOFN;
    SetTimer(kGiveUpTimer, kGiveUpMs);
    PostMessage(kDrive);
  }
  void OnFolderChange(LPOFNOTIFYW) { events.push_back("folder"); }
  void OnSelChange(LPOFNOTIFYW) { events.push_back("selection"); }
  void OnTypeChange(LPOFNOTIFYW) { events.push_back("type"); }
  BOOL OnFileOK(LPOFNOTIFYW) {
    events.push_back("ok");
    wchar_t path[MAX_PATH] = {};
    GetFilePath(path, MAX_PATH);
    pathAtOk = path;
    if (refuseFirstOk) {
      refuseFirstOk = false;
      PostMessage(kDrive);
      return FALSE;
    }
    return TRUE;
  }

  // First the user types the name, then presses OK (again after a refusal).
  LRESULT OnDrive(UINT, WPARAM, LPARAM) {
    HWND dialog = GetFileDialogWindow();
    if (++drives == 1) {
      ui::make_foreground(dialog);
      HWND box = file_name_box(dialog);
      ::SetFocus(box);
      ui::type_text(typed);
      ui::pump_pending();
      boxText = ui::window_text(box);
      ::UpdateWindow(dialog);
      screenshot = ui::save_screenshot(dialog, "FileDialog", "name_typed");
    }
    ui::click_centre(::GetDlgItem(dialog, IDOK));
    return 0;
  }
  void OnTimer(UINT_PTR id) {
    if (id != kGiveUpTimer) return;
    KillTimer(id);
    gaveUp = true;
    ::PostMessageW(GetFileDialogWindow(), WM_COMMAND, IDCANCEL, 0);
  }

  std::wstring typed;
  bool refuseFirstOk = true;
  int drives = 0;
  bool gaveUp = false;
  std::vector<std::string> events;
  LPOPENFILENAMEW recordSeen = nullptr;
  std::wstring boxText, pathAtOk, screenshot;
};

TEST(FileDialog, OpenDialogTakesATypedNameAndAsksItsHook) {
  sarvel::test::temp_folder folder;
  const std::wstring name = L"picked name.txt";
  folder.write_file(name, "x");
  folder.write_file(L"other.txt", "y");
  const std::wstring dir = folder.path().wstring();

  COpenDialog dlg;
  dlg.typed = name;
  dlg.m_ofn.lpstrInitialDir = dir.c_str();
  ASSERT_EQ(dlg.DoModal(nullptr), IDOK) << "error " << ::CommDlgExtendedError();
  EXPECT_FALSE(dlg.gaveUp);
  EXPECT_EQ(dlg.boxText, name);
  EXPECT_FALSE(dlg.screenshot.empty());
  EXPECT_EQ(lower(dlg.m_szFileName), lower(dir + L"\\" + name));
  EXPECT_EQ(lower(dlg.pathAtOk), lower(dir + L"\\" + name));
  EXPECT_EQ(std::wstring(dlg.m_szFileTitle), name);
  EXPECT_EQ(std::wstring(dlg.m_szFileName + dlg.m_ofn.nFileOffset), name);
  // The notifications carry the caller's own record, which is what lets a
  // hook change it (the multi-select buffer does).
  EXPECT_EQ(dlg.recordSeen, &dlg.m_ofn);
  // A refused OK keeps the dialog: OK came twice, the second time accepted.
  const std::vector<std::string> expected = {"init", "folder", "ok", "ok"};
  std::vector<std::string> seen;
  for (const std::string& e : dlg.events)
    if (e != "selection" && e != "type") seen.push_back(e);
  EXPECT_EQ(seen, expected);
  if (sarvel::test::running_under_wine()) {
    // Wine tells of a selection once the first folder is shown, none for typing.
    const std::vector<std::string> wine = {"init", "folder", "selection", "ok", "ok"};
    EXPECT_EQ(dlg.events, wine);
  }
  EXPECT_EQ(dlg.drives, 2);
  EXPECT_EQ(dlg.m_hWnd, nullptr) << "the hook window is gone with the dialog";
}

TEST(FileDialog, WithoutAThunkNoDialogOpens) {
  COpenDialog dlg;
  ATL::AtlThunkRefuseNext(1);
  ::SetLastError(0);
  EXPECT_EQ(dlg.DoModal(nullptr), -1);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  ATL::AtlThunkRefuseNext(0);
  EXPECT_TRUE(dlg.events.empty());
}

class CMultiDialog : public WTL::CMultiFileDialogImpl<CMultiDialog> {
public:
  BEGIN_MSG_MAP_EX(CMultiDialog)
    MESSAGE_HANDLER_EX(kDrive, OnDrive)
    MSG_WM_TIMER(OnTimer)
    CHAIN_MSG_MAP(WTL::CMultiFileDialogImpl<CMultiDialog>)
  END_MSG_MAP()

  void OnInitDone(LPOFNOTIFYW) {
    SetTimer(kGiveUpTimer, kGiveUpMs);
    PostMessage(kDrive);
  }
  void OnSelChange(LPOFNOTIFYW pon) {
    ++selectionChanges;
    if (grow) CMultiFileDialogImpl::OnSelChange(pon);
  }

  // Selects every file in the list once the list shows them all, then
  // presses OK once the file-name box names them all.
  LRESULT OnDrive(UINT, WPARAM, LPARAM) {
    HWND dialog = GetFileDialogWindow();
    HWND list = ui::find_window(dialog, L"SysListView32", nullptr);
    if (!selected) {
      if (!list || ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) < files) return Retry();
      LVITEMW item = {};
      item.stateMask = LVIS_SELECTED;
      item.state = LVIS_SELECTED;
      ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
      selected = true;
    }
    if (::SendMessageW(dialog, CDM_GETSPEC, 0, 0) < boxLength) return Retry();
    boxInBuffer = m_ofn.lpstrFile;
    ::UpdateWindow(dialog);
    screenshot = ui::save_screenshot(dialog, "FileDialog", "many_selected");
    ui::click_centre(::GetDlgItem(dialog, IDOK));
    return 0;
  }
  LRESULT Retry() {
    SetTimer(kRetryTimer, 50);
    return 0;
  }
  void OnTimer(UINT_PTR id) {
    KillTimer(id);
    if (id == kRetryTimer) {
      PostMessage(kDrive);
      return;
    }
    gaveUp = true;
    ::PostMessageW(GetFileDialogWindow(), WM_COMMAND, IDCANCEL, 0);
  }

  bool grow = true;
  int files = 0;
  int boxLength = 0;
  bool selected = false;
  bool gaveUp = false;
  int selectionChanges = 0;
  std::wstring boxInBuffer, screenshot;
};

TEST(FileDialog, LargeMultipleSelectionGrowsTheBufferAndComesBackWhole) {
  sarvel::test::temp_folder folder;
  const std::wstring dir = folder.path().wstring();
  constexpr int kFiles = 30;
  std::set<std::wstring> expected;
  int boxLength = 1;
  for (int i = 0; i < kFiles; ++i) {
    wchar_t prefix[16];
    ::wsprintfW(prefix, L"%02d ", i);
    const std::wstring name = prefix + std::wstring(90, static_cast<wchar_t>(L'a' + i % 26)) + L".txt";
    folder.write_file(name, "x");
    expected.insert(lower(dir + L"\\" + name));
    boxLength += static_cast<int>(name.size()) + 3;
  }
  // Far more than the fixed buffer holds.
  ASSERT_GT(boxLength, 4 * MAX_PATH);

  struct Case {
    const char* name;
    bool grow;
  } cases[] = {{"grown on each selection change", true}, {"left at its fixed size", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMultiDialog dlg;
    dlg.grow = c.grow;
    dlg.files = kFiles;
    dlg.boxLength = boxLength - 1;
    dlg.m_ofn.lpstrInitialDir = dir.c_str();
    // The fixed-size case gets a buffer of the same size with a guarded tail,
    // to see what the system writes where it must not.
    constexpr wchar_t kGuard = L'#';
    std::vector<wchar_t> guarded(8 * 1024, kGuard);
    if (!c.grow) {
      guarded[0] = L'\0';
      dlg.m_ofn.lpstrFile = guarded.data();
    }
    const INT_PTR r = dlg.DoModal(nullptr);
    ASSERT_FALSE(dlg.gaveUp);
    EXPECT_GE(dlg.selectionChanges, 1);
    EXPECT_FALSE(dlg.screenshot.empty());
    if (c.grow) {
      ASSERT_EQ(r, IDOK) << "error " << ::CommDlgExtendedError();
      EXPECT_GE(dlg.m_ofn.nMaxFile, static_cast<DWORD>(boxLength));
      EXPECT_NE(dlg.m_ofn.lpstrFile, dlg.m_szFileName);
      // Before OK the buffer held the box's text: every name in quotes (Wine
      // leaves a space after the last one).
      ASSERT_FALSE(dlg.boxInBuffer.empty());
      EXPECT_EQ(dlg.boxInBuffer.front(), L'"');
      const size_t trailing = sarvel::test::running_under_wine() ? 1 : 0;
      EXPECT_EQ(dlg.boxInBuffer.size(), static_cast<size_t>(boxLength - 2) + trailing);
      std::set<std::wstring> got;
      for (const std::wstring& p : dlg.GetPathNames()) got.insert(lower(p));
      EXPECT_EQ(got, expected);
    } else if (!sarvel::test::running_under_wine()) {
      // The fixed buffer cannot take the answer: the system refuses it whole.
      EXPECT_EQ(r, IDCANCEL);
      EXPECT_EQ(::CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    } else {
      // Wine answers success and writes the whole answer on past the
      // buffer's end: read within nMaxFile it is cut.
      EXPECT_EQ(r, IDOK);
      EXPECT_EQ(dlg.m_ofn.nMaxFile, static_cast<DWORD>(_MAX_PATH));
      const size_t within = dlg.GetPathNames().size();
      EXPECT_GE(within, 1u);
      EXPECT_LT(within, static_cast<size_t>(kFiles));
      size_t written = guarded.size();
      while (written > 0 && guarded[written - 1] == kGuard) --written;
      EXPECT_GT(written, static_cast<size_t>(boxLength / 2));
      std::set<std::wstring> past;
      for (const std::wstring& p : WTL::SplitFileBuffer(guarded.data(), static_cast<DWORD>(written)))
        past.insert(lower(p));
      EXPECT_EQ(past, expected);
    }
  }
}

TEST(FileDialog, ResultBufferSplitsIntoFullPaths) {
  struct Case {
    const char* name;
    std::wstring buffer;  // nulls inside, as the system writes it
    std::vector<std::wstring> paths;
  } cases[] = {
      {"one file", std::wstring(L"C:\\data\\a.txt\0\0", 15), {L"C:\\data\\a.txt"}},
      {"folder and names", std::wstring(L"C:\\data\0a.txt\0b c.txt\0\0", 23), {L"C:\\data\\a.txt", L"C:\\data\\b c.txt"}},
      {"root folder", std::wstring(L"C:\\\0a.txt\0\0", 11), {L"C:\\a.txt"}},
      {"empty", std::wstring(L"\0\0", 2), {}},
      {"cut before the last null", std::wstring(L"C:\\data\0a.txt\0b.t", 17), {L"C:\\data\\a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WTL::SplitFileBuffer(c.buffer.data(), static_cast<DWORD>(c.buffer.size())), c.paths);
  }
}

}  // namespace file_dialog_test
