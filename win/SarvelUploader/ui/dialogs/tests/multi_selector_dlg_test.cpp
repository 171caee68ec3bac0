// The open dialog with its OK taken over, driven as a user would: items
// selected in the dialog's own file list come back as full paths in the
// list's order, and nothing outside the folder shown ever does.
#include "win/SarvelUploader/ui/dialogs/multi_selector_dlg.hpp"

#include "win/SarvelUploader/ui/dialogs/tests/modal_driver.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <dlgs.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <set>

namespace {

namespace ui = sarvel::test::ui;
using dialogs_test::ModalDriver;

static_assert(sizeof(void*) != 4 || sizeof(OPENFILENAMEW) == 88, "the 32-bit record the system takes is 88 bytes");
#ifdef _WIN64
static_assert(sizeof(OPENFILENAMEW) == 152, "the 64-bit record");
#endif

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(::towlower(c));
  return s;
}

HWND FileList(HWND dialog) { return ui::find_window(dialog, WC_LISTVIEWW, nullptr); }

struct Picking {
  std::vector<std::wstring> select;  // list texts to select; empty with all = true selects every item
  bool all = false;
  std::size_t wait_for = 0;          // items the list must show first
  std::wstring rename_first;         // a text put on the first selected item before OK
  bool expect_open_after_ok = false;  // OK is swallowed: the test cancels
  std::wstring shot;
};

struct Outcome {
  bool confirmed = false;
  std::vector<std::wstring> paths;
  std::vector<std::wstring> listed_order;  // selected texts in list order, as picked
  std::wstring folder_seen;
  bool stayed_open = false;
};

// Wine's dialog fills its name box again from the whole selection at each
// item's change, which grows with the square of the items (about 45 s for a
// thousand). While a whole list is selected the view does not hear the changes;
// it hears the last one, from which it fills the box once, as it does at the
// end of the same selection made item by item.
class HeldSelectionChanges {
public:
  explicit HeldSelectionChanges(HWND list) : view_(::GetParent(list)) {
    Previous() = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(view_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HeldSelectionChanges::Procedure)));
  }
  ~HeldSelectionChanges() { ::SetWindowLongPtrW(view_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Previous())); }
  HeldSelectionChanges(const HeldSelectionChanges&) = delete;
  HeldSelectionChanges& operator=(const HeldSelectionChanges&) = delete;

private:
  static WNDPROC& Previous() {
    static WNDPROC previous = nullptr;
    return previous;
  }
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lparam)->code == LVN_ITEMCHANGED) return 0;
    return ::CallWindowProcW(Previous(), window, message, wparam, lparam);
  }

  HWND view_;
};

Outcome Pick(const std::wstring& folder, const Picking& p) {
  Outcome out;
  CMultiSelectorDlg dialog(nullptr, L"Upload to Sarvel");
  dialog.m_ofn.lpstrInitialDir = folder.c_str();
  ModalDriver driver([&](HWND window) {
    if (!window || ui::window_text(window) != L"Upload to Sarvel") return false;
    const HWND list = FileList(window);
    if (!list || static_cast<std::size_t>(ui::list_view_count(list)) < p.wait_for) return false;
    const std::vector<std::wstring> texts = ui::list_view_column(list);
    // Whatever the dialog selected by itself is cleared first.
    LVITEMW none = {};
    none.stateMask = LVIS_SELECTED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    bool renamed = p.rename_first.empty();
    std::unique_ptr<HeldSelectionChanges> held;
    if (p.all && !texts.empty()) held.reset(new HeldSelectionChanges(list));
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
      if (!p.all && std::find(p.select.begin(), p.select.end(), texts[i]) == p.select.end()) continue;
      if (held && i + 1 == static_cast<int>(texts.size())) held.reset();
      ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&state));
      out.listed_order.push_back(texts[i]);
      if (!renamed) {
        LVITEMW text = {};
        text.pszText = const_cast<wchar_t*>(p.rename_first.c_str());
        ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text));
        renamed = true;
      }
    }
    wchar_t shown[MAX_PATH] = {};
    ::SendMessageW(window, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(shown));
    out.folder_seen = shown;
    ui::pump_pending();
    if (!p.shot.empty()) ui::save_screenshot(window, "multi_selector", std::string(p.shot.begin(), p.shot.end()));
    ::SendMessageW(::GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
    if (p.expect_open_after_ok) {
      ui::pump_pending();
      out.stayed_open = ::IsWindowVisible(window) != FALSE;
      ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
    return true;
  });
  out.confirmed = dialog.Run(out.paths);
  EXPECT_TRUE(driver.Done());
  return out;
}

TEST(multi_selector, selected_files_and_folders_come_back_in_list_order) {
  sarvel::test::temp_folder folder;
  folder.write_file(L"a.txt", "a");
  folder.write_file(L"b.txt", "b");
  folder.write_file(L"unpicked.txt", "c");
  ASSERT_TRUE(::CreateDirectoryW((folder.path() / L"sub").wstring().c_str(), nullptr));
  const std::wstring dir = folder.path().wstring();
  // The longest name a folder can hold: its list text does not fit the first
  // 256-character read. The whole path is longer than MAX_PATH.
  const std::wstring long_name = std::wstring(251, L'n') + L".txt";
  const HANDLE file = ::CreateFileW((L"\\\\?\\" + dir + L"\\" + long_name).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  ::CloseHandle(file);

  const std::vector<std::wstring> picked = {L"a.txt", L"b.txt", L"sub", long_name};
  Picking p;
  p.select = picked;
  p.wait_for = picked.size() + 1;
  p.shot = L"files_and_folder";
  const Outcome out = Pick(dir, p);
  ASSERT_TRUE(out.confirmed);
  // CDM_GETFOLDERPATH of Wine's dialog names the folder shown.
  EXPECT_EQ(Lower(dir), Lower(out.folder_seen));
  std::vector<std::wstring> expected;
  for (const std::wstring& text : out.listed_order) expected.push_back(Lower(dir + L"\\" + text));
  std::vector<std::wstring> got;
  for (const std::wstring& path : out.paths) got.push_back(Lower(path));
  EXPECT_EQ(expected, got);
  EXPECT_EQ(picked.size(), out.paths.size());
}

TEST(multi_selector, more_than_a_thousand_items_all_come_back) {
  sarvel::test::temp_folder folder;
  const int count = 1100;
  for (int i = 0; i < count; ++i) folder.write_file(L"item" + std::to_wstring(i) + L".dat", "");
  const std::wstring dir = folder.path().wstring();
  Picking p;
  p.all = true;
  p.wait_for = count;
  p.shot = L"many";
  const Outcome out = Pick(dir, p);
  ASSERT_TRUE(out.confirmed);
  ASSERT_EQ(static_cast<std::size_t>(count), out.paths.size());
  std::set<std::wstring> unique;
  for (const std::wstring& path : out.paths) {
    EXPECT_EQ(Lower(dir + L"\\"), Lower(path.substr(0, dir.size() + 1))) << "inside the folder shown";
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.c_str())) << "names a real item";
    unique.insert(Lower(path));
  }
  EXPECT_EQ(static_cast<std::size_t>(count), unique.size());
}

TEST(multi_selector, ok_without_a_usable_selection_keeps_the_dialog) {
  sarvel::test::temp_folder folder;
  folder.write_file(L"only.txt", "x");
  const std::wstring dir = folder.path().wstring();
  const struct {
    const char* name;
    std::vector<std::wstring> select;
    std::wstring rename;
  } cases[] = {
      {"nothing_selected", {}, L""},
      // A list text that names another folder is not joined with the one shown.
      {"text_leaving_the_folder", {L"only.txt"}, L"..\\outside.txt"},
      {"absolute_text", {L"only.txt"}, L"C:\\windows\\win.ini"},
  };
  for (const auto& c : cases) {
    Picking p;
    p.select = c.select;
    p.wait_for = 1;
    p.rename_first = c.rename;
    p.expect_open_after_ok = true;
    const Outcome out = Pick(dir, p);
    EXPECT_TRUE(out.stayed_open) << c.name;
    EXPECT_FALSE(out.confirmed) << c.name;
    EXPECT_TRUE(out.paths.empty()) << c.name;
  }
}

// A double click on one file ends the dialog through its own processing:
// that file comes back alone.
TEST(multi_selector, double_click_on_one_file_returns_it) {
  sarvel::test::temp_folder folder;
  folder.write_file(L"one.txt", "1");
  folder.write_file(L"two.txt", "2");
  const std::wstring dir = folder.path().wstring();
  CMultiSelectorDlg dialog(nullptr, L"Upload to Sarvel");
  dialog.m_ofn.lpstrInitialDir = dir.c_str();
  ModalDriver driver([&](HWND window) {
    if (!window || ui::window_text(window) != L"Upload to Sarvel") return false;
    const HWND list = FileList(window);
    if (!list || ui::list_view_count(list) < 2) return false;
    const std::vector<std::wstring> texts = ui::list_view_column(list);
    const int item = static_cast<int>(std::find(texts.begin(), texts.end(), L"two.txt") - texts.begin());
    if (item >= static_cast<int>(texts.size())) return false;
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&state));
    ui::pump_pending();
    // What the list tells its parent on a double click.
    NMITEMACTIVATE click = {};
    click.hdr.hwndFrom = list;
    click.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(list));
    click.hdr.code = NM_DBLCLK;
    click.iItem = item;
    ::SendMessageW(::GetParent(list), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
    return true;
  });
  std::vector<std::wstring> paths;
  EXPECT_TRUE(dialog.Run(paths));
  EXPECT_TRUE(driver.Done());
  ASSERT_EQ(1u, paths.size());
  EXPECT_EQ(Lower(dir + L"\\two.txt"), Lower(paths.front()));
}

// The file-name box's own edit, in the combo box or alone.
HWND NameBox(HWND dialog) {
  for (const int id : {cmb13, edt1}) {
    HWND box = ::GetDlgItem(dialog, id);
    if (!box) continue;
    if (ui::class_name(box) == L"Edit") return box;
    if (ui::class_name(box) == WC_COMBOBOXEXW)
      if (HWND edit = reinterpret_cast<HWND>(::SendMessageW(box, CBEM_GETEDITCONTROL, 0, 0))) return edit;
    if (HWND edit = ::FindWindowExW(box, nullptr, L"Edit", nullptr)) return edit;
  }
  return nullptr;
}

std::vector<std::wstring> SortedLower(const std::vector<std::wstring>& paths) {
  std::vector<std::wstring> lower;
  for (const std::wstring& path : paths) lower.push_back(Lower(path));
  std::sort(lower.begin(), lower.end());
  return lower;
}

// With nothing selected in the list, a name or a path typed into the box and
// Open end the dialog with what was typed, as the dialog itself reads it.
TEST(multi_selector, typed_names_and_paths_without_a_selection_are_taken) {
  sarvel::test::temp_folder folder;
  folder.write_file(L"a.txt", "a");
  folder.write_file(L"b.txt", "b");
  sarvel::test::temp_folder elsewhere;
  elsewhere.write_file(L"typed.txt", "t");
  const std::wstring dir = folder.path().wstring();
  const struct {
    const char* name;
    std::wstring typed;
    std::vector<std::wstring> expected;
  } cases[] = {
      {"a name in the folder shown", L"b.txt", {dir + L"\\b.txt"}},
      {"a full path elsewhere", (elsewhere.path() / L"typed.txt").wstring(), {(elsewhere.path() / L"typed.txt").wstring()}},
      {"two names in quotes", L"\"a.txt\" \"b.txt\"", {dir + L"\\a.txt", dir + L"\\b.txt"}},
  };
  for (const auto& c : cases) {
    CMultiSelectorDlg dialog(nullptr, L"Upload to Sarvel");
    dialog.m_ofn.lpstrInitialDir = dir.c_str();
    HWND box = nullptr;
    ULONGLONG entered = 0;
    ModalDriver driver([&](HWND window) {
      if (!window || ui::window_text(window) != L"Upload to Sarvel") return false;
      if (!box) {
        const HWND list = FileList(window);
        if (!list || ui::list_view_count(list) < 2) return false;
        LVITEMW none = {};
        none.stateMask = LVIS_SELECTED;
        ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
        box = NameBox(window);
        if (!box) {
          ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
          return true;  // fails below: no paths
        }
        ::SetWindowTextW(box, L"");
        ui::make_foreground(window);
        ::SetFocus(box);
        ui::type_text(c.typed);
        return false;
      }
      if (!entered) {
        if (ui::window_text(box) != c.typed) return false;
        ui::save_screenshot(window, "multi_selector", std::string("typed_") + std::to_string(&c - cases));
        entered = ::GetTickCount64();
        // A real click on Open. Wine's file-name box takes Enter for itself and
        // presses no button, so the key is not what is driven here.
        ui::click_centre(::GetDlgItem(window, IDOK));
        return false;
      }
      // Still open well after Enter: the press was swallowed; the run fails below.
      if (::GetTickCount64() - entered < 10000) return false;
      ui::save_screenshot(window, "multi_selector", std::string("typed_still_open_") + std::to_string(&c - cases));
      ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
      return true;
    });
    std::vector<std::wstring> paths;
    EXPECT_TRUE(dialog.Run(paths)) << c.name;
    // The click ends the run before the step returns.
    EXPECT_TRUE(entered) << c.name << ": Open was pressed";
    EXPECT_TRUE(box) << c.name << ": the file-name box";
    EXPECT_EQ(SortedLower(c.expected), SortedLower(paths)) << c.name;
  }
}

// Without a folder of the caller the dialog opens in the folder of the last
// confirmed pick while it exists, else in the user's documents, never in the
// program's working folder.
TEST(multi_selector, opens_in_the_last_folder_or_the_documents) {
  wchar_t documents[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)));
  auto shown_at_start = [] {
    std::wstring shown;
    CMultiSelectorDlg dialog(nullptr, L"Upload to Sarvel");
    ModalDriver driver([&](HWND window) {
      if (!window || ui::window_text(window) != L"Upload to Sarvel" || !FileList(window)) return false;
      wchar_t path[MAX_PATH] = {};
      ::SendMessageW(window, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(path));
      shown = path;
      ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
      return true;
    });
    std::vector<std::wstring> paths;
    EXPECT_FALSE(dialog.Run(paths));
    EXPECT_TRUE(driver.Done());
    return Lower(shown);
  };
  std::wstring picked_in;
  {
    sarvel::test::temp_folder folder;
    folder.write_file(L"a.txt", "a");
    picked_in = folder.path().wstring();
    Picking p;
    p.select = {L"a.txt"};
    p.wait_for = 1;
    ASSERT_TRUE(Pick(picked_in, p).confirmed);
    EXPECT_EQ(Lower(picked_in), shown_at_start()) << "the last folder";
    // The dialog leaves the process in the folder it showed; it could not be removed.
    ::SetCurrentDirectoryW(documents);
  }
  ASSERT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(picked_in.c_str()));
  EXPECT_EQ(Lower(documents), shown_at_start()) << "the last folder is gone";
}

TEST(multi_selector, typed_names_complete_the_listed_ones) {
  const struct {
    std::vector<std::wstring> collected;
    std::wstring box;
    std::vector<std::wstring> expected;
  } cases[] = {
      // Known extensions hidden in the list: the box holds the full names.
      {{L"C:\\d\\a", L"C:\\d\\b"}, L"\"a.txt\" \"b.txt\"", {L"C:\\d\\a.txt", L"C:\\d\\b.txt"}},
      {{L"C:\\d\\a.txt"}, L"a.txt", {L"C:\\d\\a.txt"}},
      {{L"C:\\d\\x.tar", L"C:\\d\\sub"}, L"\"x.tar.gz\" \"sub\"", {L"C:\\d\\x.tar.gz", L"C:\\d\\sub"}},
      // Letter case counts; an unclosed quote is ignored.
      {{L"C:\\d\\A"}, L"\"a.txt\" \"A.txt", {L"C:\\d\\A"}},
      // A typed name never leads out of the folder.
      {{L"C:\\d\\evil"}, L"\"..\\evil.txt\"", {L"C:\\d\\evil"}},
      {{L"C:\\d\\evil"}, L"\"C:\\x\\evil.txt\"", {L"C:\\d\\evil"}},
      {{}, L"\"a.txt\"", {}},
      {{L"C:\\d\\a"}, L"", {L"C:\\d\\a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, CMultiSelectorDlg::ApplyTypedNames(c.collected, c.box)) << std::string(c.box.begin(), c.box.end());
}

}  // namespace
