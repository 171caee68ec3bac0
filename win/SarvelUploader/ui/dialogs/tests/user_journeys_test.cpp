// The program as a person uses it: SarvelUploader.exe runs as its own process
// in this prefix against the emulator, as `make run` starts it, and is driven
// only by real input (SendInput mouse moves, clicks, double clicks and keys)
// at the places its windows report. After each step the test reads back what
// the person sees and leaves a picture in the build folder.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/demo_account.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/ui/dialogs/advanced_page.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_driver.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_windows.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <commctrl.h>
#include <shlobj.h>

namespace {

namespace fs = boost::filesystem;
namespace drv = sarvel::test::driver;
namespace e2e = sarvel::test::end_to_end;
namespace ui = sarvel::test::ui;
using namespace std::chrono_literals;

// The program's first start in a fresh prefix on a loaded machine.
const auto Patience = 90s;

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::string Joined(const std::vector<std::wstring>& texts) {
  std::string out;
  for (const std::wstring& text : texts) out += "\"" + Narrow(text) + "\" ";
  return out;
}

void Picture(HWND window, const std::string& state) {
  EXPECT_FALSE(ui::save_screenshot(window, "app_user_journeys", state).empty()) << "no picture of " << state;
}

// Bytes that no transport shrinks much.
std::string LargeContent(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x2545F491u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

// The centre of a window's client area, or of a part of it, on the screen.
POINT ScreenPoint(HWND window, POINT client) {
  ::ClientToScreen(window, &client);
  return client;
}

POINT CentreOf(HWND window) {
  RECT rect{};
  ::GetClientRect(window, &rect);
  return ScreenPoint(window, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
}

// The program's window in front, as a click on its caption brings it.
bool BringToFront(HWND window) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  ui::click_screen(POINT{frame.left + (frame.right - frame.left) / 3, frame.top + ::GetSystemMetrics(SM_CYCAPTION) / 2});
  return sarvel::test::wait_until([&] { return ::GetForegroundWindow() == window; }, 5s, 50ms);
}

// The visible list view of the main window and the texts of its first column.
HWND ShownList(HWND main) {
  const std::vector<HWND> lists = e2e::VisibleLists(main);
  return lists.empty() ? nullptr : lists.front();
}

// Waits until the shown list of the main window holds all of `names`.
HWND WaitNames(HWND main, const std::set<std::wstring>& names) {
  return drv::wait_window(
      [&]() -> HWND {
        const HWND list = ShownList(main);
        if (!list) return nullptr;
        const std::vector<std::wstring> texts = drv::list_view_texts(list);
        for (const std::wstring& name : names)
          if (std::find(texts.begin(), texts.end(), name) == texts.end()) return nullptr;
        return list;
      },
      Patience);
}

int RowOf(HWND list, const std::wstring& name) {
  const std::vector<std::wstring> texts = drv::list_view_texts(list);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == name) return static_cast<int>(i);
  return -1;
}

// An edit's text as the user reads it: WM_GETTEXT, which the system carries
// across processes (GetWindowText answers only a caption there).
std::wstring EditText(HWND edit) {
  wchar_t text[256] = L"";
  ::SendMessageW(edit, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return text;
}

HWND VisibleTree(HWND main) {
  for (HWND tree : drv::tree_views(main))
    if (::IsWindowVisible(tree)) return tree;
  return nullptr;
}

std::wstring SelectedTreeText(HWND tree) {
  const auto item = reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  return item ? drv::tree_item_text(tree, item) : std::wstring();
}

// A click on a tree item, which the tree then has selected. The pointer is
// brought over the item first: a press that the tree sees together with a
// move from the pointer's last place (a drag just before) starts a drag, as
// a user's press that moves would, and selects nothing.
void ClickTreeItem(HWND tree, HTREEITEM handle) {
  RECT item{};
  ASSERT_TRUE(e2e::TreeItemRect(tree, handle, item));
  const POINT at = ScreenPoint(tree, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
  INPUT move = ui::mouse_input(at, 0);
  ::SendInput(1, &move, sizeof(INPUT));
  ui::click_screen(at);
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) == handle; },
      10s, 20ms))
      << "the click on \"" << Narrow(drv::tree_item_text(tree, handle)) << "\" left \"" << Narrow(SelectedTreeText(tree))
      << "\" selected; the foreground window is " << ::GetForegroundWindow() << ", the tree's root window "
      << ::GetAncestor(tree, GA_ROOT);
}

// A click on a row's name; true once the list has that row alone selected.
// A row selected alone already is not clicked: a click on it arms the list's
// own label edit, which opens on its own a moment later.
bool ClickRow(HWND list, const std::wstring& name) {
  const auto alone = [&] {
    const int selected = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    return selected >= 0 && selected == RowOf(list, name) && ::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 1;
  };
  if (alone()) return true;
  POINT row{};
  if (!e2e::RowCentre(list, RowOf(list, name), row)) return false;
  ui::click_screen(ScreenPoint(list, row));
  return sarvel::test::wait_until(alone, 10s, 20ms);
}

// True once the edit selects exactly the first `length` characters: the view
// narrows the list's whole-text selection to the name a moment after the
// edit opens, before anything is typed.
bool SelectsTheName(HWND edit, int length) {
  return sarvel::test::wait_until(
      [&] { return ::SendMessageW(edit, EM_GETSEL, 0, 0) == MAKELONG(0, length); }, 5s, 20ms);
}

// The list's label edit once it is open and has the keyboard focus, as typing needs.
HWND WaitLabelEdit(HWND list) {
  HWND edit = nullptr;
  sarvel::test::wait_until([&] {
    edit = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0));
    GUITHREADINFO info{sizeof(info)};
    return edit && ::GetGUIThreadInfo(::GetWindowThreadProcessId(list, nullptr), &info) && info.hwndFocus == edit;
  }, 10s, 20ms);
  return edit;
}

void RightClick(POINT screen) {
  INPUT in[2] = {ui::mouse_input(screen, MOUSEEVENTF_RIGHTDOWN), ui::mouse_input(screen, MOUSEEVENTF_RIGHTUP)};
  ::SendInput(2, in, sizeof(INPUT));
}

// The main window's menu bar: the tool bar that answers the command bar's question for its menu.
HWND CommandBar(HWND main) {
  static const UINT question = ::RegisterWindowMessageW(L"Sarvel.CommandBar.GetMenu");
  for (HWND bar : drv::descendants(main, TOOLBARCLASSNAMEW))
    if (::IsWindowVisible(bar) && ::SendMessageW(bar, question, 0, 0) != 0) return bar;
  return nullptr;
}

// The screen centre of a tool bar's button, read through the program's memory.
POINT ToolbarButtonCentre(HWND toolbar, int index) {
  drv::remote_buffer buffer(drv::process_of(toolbar), sizeof(RECT));
  RECT rect{};
  if (buffer.valid() && ::SendMessageW(toolbar, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(buffer.address())))
    buffer.read(0, &rect, sizeof rect);
  return ScreenPoint(toolbar, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
}

// A click on the sheet's tab of this caption; true once it is the shown one.
bool ClickTab(HWND sheet, const std::wstring& caption) {
  const HWND tab = drv::descendant(sheet, WC_TABCONTROLW);
  if (!tab) return false;
  const std::vector<std::wstring> captions = drv::tab_texts(tab);
  const auto found = std::find(captions.begin(), captions.end(), caption);
  if (found == captions.end()) return false;
  const int index = static_cast<int>(found - captions.begin());
  drv::remote_buffer buffer(drv::process_of(tab), sizeof(RECT));
  RECT rect{};
  if (!buffer.valid() || !::SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(buffer.address())) ||
      !buffer.read(0, &rect, sizeof rect))
    return false;
  ui::click_screen(ScreenPoint(tab, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}));
  return sarvel::test::wait_until([&] { return ::SendMessageW(tab, TCM_GETCURSEL, 0, 0) == index; }, 10s, 20ms);
}

// The index of the visible tool bar button of `main` that reads `text`, and its tool bar; -1 when none.
int ToolbarButton(HWND main, const std::wstring& text, HWND& toolbar) {
  for (HWND bar : drv::descendants(main, TOOLBARCLASSNAMEW)) {
    if (!::IsWindowVisible(bar)) continue;
    const int count = static_cast<int>(::SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
    drv::remote_buffer buffer(drv::process_of(bar), sizeof(TBBUTTON) + 256 * sizeof(wchar_t));
    if (!buffer.valid()) continue;
    for (int i = 0; i < count; ++i) {
      TBBUTTON button{};
      if (!::SendMessageW(bar, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(buffer.address())) ||
          !buffer.read(0, &button, sizeof button))
        continue;
      wchar_t label[256] = L"";
      const auto at = reinterpret_cast<LPARAM>(static_cast<char*>(buffer.address()) + sizeof(TBBUTTON));
      const LRESULT length = ::SendMessageW(bar, TB_GETBUTTONTEXTW, button.idCommand, at);
      if (length <= 0 || length >= 255 || !buffer.read(sizeof(TBBUTTON), label, (length + 1) * sizeof(wchar_t))) continue;
      if (text == label) {
        toolbar = bar;
        return i;
      }
    }
  }
  return -1;
}

// A click on the tool bar button that reads `text`; false when none is shown or it is disabled.
bool ClickToolbarButton(HWND main, const std::wstring& text) {
  HWND bar = nullptr;
  const int index = ToolbarButton(main, text, bar);
  if (index < 0) return false;
  drv::remote_buffer buffer(drv::process_of(bar), sizeof(TBBUTTON));
  TBBUTTON button{};
  if (!buffer.valid() || !::SendMessageW(bar, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(buffer.address())) ||
      !buffer.read(0, &button, sizeof button) || !(button.fsState & TBSTATE_ENABLED))
    return false;
  ui::click_screen(ToolbarButtonCentre(bar, index));
  return true;
}

// The tree's "Tasks" node (its text carries the count: "Tasks (1)"); null while there is none.
HTREEITEM TasksNode(HWND tree) {
  for (HTREEITEM root : drv::tree_children(tree, nullptr))
    if (drv::tree_item_text(tree, root).rfind(L"Tasks", 0) == 0) return root;
  return nullptr;
}

// The two lists of the transfers page, the upper first; empty while it is not shown.
std::vector<HWND> TaskLists(HWND main) {
  std::vector<HWND> lists = e2e::VisibleLists(main);
  if (lists.size() != 2) return {};
  RECT a{}, b{};
  ::GetWindowRect(lists[0], &a);
  ::GetWindowRect(lists[1], &b);
  if (b.top < a.top) std::swap(lists[0], lists[1]);
  return lists;
}

// A cell of a transfer list as the list gives it to a reader.
std::wstring TaskCell(HWND list, int row, int column) {
  drv::remote_buffer buffer(drv::process_of(list), sizeof(LVITEMW) + 256 * sizeof(wchar_t));
  if (!buffer.valid()) return std::wstring();
  LVITEMW item{};
  item.iSubItem = column;
  item.cchTextMax = 256;
  item.pszText = reinterpret_cast<LPWSTR>(static_cast<char*>(buffer.address()) + sizeof(LVITEMW));
  if (!buffer.write(0, &item, sizeof item)) return std::wstring();
  const LRESULT length = ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(buffer.address()));
  wchar_t text[256] = L"";
  if (length <= 0 || length >= 255 || !buffer.read(sizeof(LVITEMW), text, (length + 1) * sizeof(wchar_t)))
    return std::wstring();
  return text;
}

// The rows of a transfer list: "name | progress | status" each.
std::vector<std::wstring> TaskRows(HWND list) {
  std::vector<std::wstring> rows;
  const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) rows.push_back(TaskCell(list, i, 1) + L" | " + TaskCell(list, i, 3) + L" | " + TaskCell(list, i, 4));
  return rows;
}

// The cells of a transfer list whose text the list cuts with "…", one line
// each ("" when every one is whole): the text's width in the list's own font
// (LVM_GETSTRINGWIDTHW, measured by the program) against the cell less the
// margins the list draws its texts within (a small icon's width on the left,
// 2 pixels on the right).
std::string CutCells(HWND list) {
  std::string lines;
  const int rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  const HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  drv::remote_buffer buffer(drv::process_of(list), 256 * sizeof(wchar_t));
  if (!buffer.valid()) return "no buffer in the program";
  for (int row = 0; row < rows; ++row)
    for (const int column : {1, 2, 4}) {
      if (column >= columns) continue;
      const std::wstring text = TaskCell(list, row, column);
      if (text.empty() || !buffer.write(0, text.c_str(), (text.size() + 1) * sizeof(wchar_t))) continue;
      const int width = static_cast<int>(
          ::SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(buffer.address())));
      int room = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0)) -
                 ::GetSystemMetrics(SM_CXSMICON) - 2;
      // The name follows its transfer's icon and half a small icon's gap.
      if (column == 1) room -= ::GetSystemMetrics(SM_CXSMICON) * 3 / 2;
      if (width <= room) continue;
      char line[256];
      std::snprintf(line, sizeof line, "row %d column %d \"%s\" is %d px in %d; ", row, column,
                    Narrow(text).c_str(), width, room);
      lines += line;
    }
  return lines;
}

// The main window's status bar.
HWND StatusBar(HWND main) { return drv::descendant(main, STATUSCLASSNAMEW); }

// The status bar as the screen shows it: the share of its pixels in its most
// common colour, that colour, and the share of pixels of the highlight colour.
struct BarLook {
  COLORREF face = 0;
  double face_share = 0;
  double highlight_share = 0;
  // Pixels dark as text in the bar's left half, where its line is drawn.
  int text_pixels = 0;
};

BarLook LookOf(HWND bar) {
  BarLook look;
  RECT r{};
  ::GetWindowRect(bar, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return look;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  const HBITMAP dib = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) {
    const HGDIOBJ old = ::SelectObject(memory, dib);
    ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::SelectObject(memory, old);
    std::map<COLORREF, int> counts;
    const auto* pixel = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < w * h; ++i) ++counts[RGB((pixel[i] >> 16) & 0xFF, (pixel[i] >> 8) & 0xFF, pixel[i] & 0xFF)];
    int best = 0;
    for (const auto& entry : counts)
      if (entry.second > best) best = entry.second, look.face = entry.first;
    look.face_share = static_cast<double>(best) / (w * h);
    const auto highlight = counts.find(::GetSysColor(COLOR_HIGHLIGHT));
    look.highlight_share = highlight == counts.end() ? 0.0 : static_cast<double>(highlight->second) / (w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x) {
        const std::uint32_t p = pixel[y * w + x];
        if (((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) ++look.text_pixels;
      }
  }
  if (dib) ::DeleteObject(dib);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return look;
}

// Pixels as dark as text in a rectangle of the screen.
int DarkPixels(const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return 0;
  const HDC screen = ::GetDC(nullptr);
  int dark = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const COLORREF c = ::GetPixel(screen, x, y);
      if (GetRValue(c) < 0x60 && GetGValue(c) < 0x60 && GetBValue(c) < 0x60) ++dark;
    }
  ::ReleaseDC(nullptr, screen);
  return dark;
}

// The screen rectangle of a tab control's first tab; empty when it has none.
RECT FirstTabRect(HWND tab) {
  RECT rect{};
  drv::remote_buffer buffer(drv::process_of(tab), sizeof(RECT));
  if (!buffer.valid() || !::SendMessageW(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(buffer.address())) ||
      !buffer.read(0, &rect, sizeof rect))
    return RECT{};
  ::MapWindowPoints(tab, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Light, as a bar's face is in this theme: no channel below three quarters.
bool IsLight(COLORREF colour) {
  return GetRValue(colour) >= 0xC0 && GetGValue(colour) >= 0xC0 && GetBValue(colour) >= 0xC0;
}

std::string Describe(const BarLook& look) {
  char text[96];
  std::snprintf(text, sizeof text, "face %06lx on %.0f%%, highlight %.0f%%, %d text pixels",
                static_cast<unsigned long>(look.face), look.face_share * 100, look.highlight_share * 100, look.text_pixels);
  return text;
}

// What a tool bar shows: the union of its buttons on the screen (its window
// may be wider, or have an empty margin above its row).
RECT ToolbarButtonsRect(HWND toolbar) {
  RECT all{};
  const int count = static_cast<int>(::SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0));
  drv::remote_buffer buffer(drv::process_of(toolbar), sizeof(RECT));
  for (int i = 0; i < count && buffer.valid(); ++i) {
    RECT rect{};
    if (!::SendMessageW(toolbar, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(buffer.address())) ||
        !buffer.read(0, &rect, sizeof rect) || ::IsRectEmpty(&rect))
      continue;
    ::MapWindowPoints(toolbar, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    ::UnionRect(&all, &all, &rect);
  }
  return all;
}

// The shown controls of a window that reach outside the client area of the
// window they lie in, one line each ("" when every one lies inside): what a
// layout made for another DPI leaves cut. A tool bar is measured by its
// buttons; a size grip, which sits on its parent's corner, is left out.
std::string OutsideTheirParents(HWND window) {
  std::string lines;
  for (HWND child : drv::descendants(window, L"")) {
    if (!::IsWindowVisible(child)) continue;
    const HWND parent = ::GetParent(child);
    if (!parent || !::IsWindowVisible(parent)) continue;
    if (ui::class_name(child) == L"ScrollBar" && (::GetWindowLongPtrW(child, GWL_STYLE) & SBS_SIZEGRIP)) continue;
    RECT own{}, room{};
    ::GetWindowRect(child, &own);
    if (ui::class_name(child) == TOOLBARCLASSNAMEW) own = ToolbarButtonsRect(child);
    ::GetClientRect(parent, &room);
    ::MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&room), 2);
    if (::IsRectEmpty(&own)) continue;
    if (own.left >= room.left && own.top >= room.top && own.right <= room.right && own.bottom <= room.bottom) continue;
    char line[256];
    std::snprintf(line, sizeof line, "%s id %d \"%s\" (%ld,%ld)-(%ld,%ld) outside %s (%ld,%ld)-(%ld,%ld); ",
                  Narrow(ui::class_name(child)).c_str(), ::GetDlgCtrlID(child), Narrow(ui::window_text(child)).c_str(),
                  own.left, own.top, own.right, own.bottom, Narrow(ui::class_name(parent)).c_str(), room.left, room.top,
                  room.right, room.bottom);
    lines += line;
  }
  return lines;
}

// The tallest button of the window's visible tool bars: the main tool bar's
// glyphs are 32 pixels at 96 DPI, so a window drawn at the screen's DPI has
// buttons of at least 32 scaled.
int TallestToolbarButton(HWND window) {
  int tallest = 0;
  for (HWND bar : drv::descendants(window, TOOLBARCLASSNAMEW)) {
    if (!::IsWindowVisible(bar) || ::SendMessageW(bar, TB_BUTTONCOUNT, 0, 0) == 0) continue;
    tallest = std::max<int>(tallest, HIWORD(::SendMessageW(bar, TB_GETBUTTONSIZE, 0, 0)));
  }
  return tallest;
}

class UserJourneys : public ::testing::Test {
protected:
  void SetUp() override {
    // A first start: no sync folder of an earlier run, whose renamed files
    // would meet the fresh cloud as new local files.
    e2e::RemoveEarlierSyncFolder();
    account_ = sarvel::test::add_demo_account(emulator_);
    // A file large enough that its transfer is seen running.
    emulator_.tree().put_file("Music/Concert.wav", LargeContent(4 << 20));
    e2e::WriteFirstStartSettings(emulator_.proxy_port());
    program_path_ = e2e::ProgramBesideTests();
    ASSERT_TRUE(fs::exists(program_path_)) << Narrow(program_path_);
  }
  void TearDown() override { program_.stop(0); }

  sarvel::test::cloud_emulator emulator_;
  sarvel::test::cloud_account account_;
  std::wstring program_path_;
  drv::program_process program_;
};

// Sign-in from the login dialog, browsing by double click and by the tree,
// the status bar's view buttons, rename by F2 and by the file's menu with the
// extensions hidden and shown, the preferences, a new folder, deletes, the
// context menus, copy link, keep online only and save to computer, the image
// viewer, a second start and Exit.
TEST_F(UserJourneys, SignInBrowseRenameAndExit) {
  ASSERT_TRUE(program_.start(program_path_));
  const std::wstring login(account_.login.begin(), account_.login.end());
  const std::wstring password(account_.password.begin(), account_.password.end());

  // 1. The login dialog: a click into each field, the account typed, a click on "Log in".
  const HWND dialog = drv::wait_window([&] { return drv::top_window(program_.id(), L"", e2e::LoginTitle); }, Patience);
  ASSERT_TRUE(dialog) << "no \"Configure Sarvel\" window";
  const HWND user = drv::descendant(dialog, L"", LoginPageAuth::UserNameId);
  const HWND secret = drv::descendant(dialog, L"", LoginPageAuth::PasswordId);
  const HWND button = drv::descendant(dialog, L"", LoginPageAuth::LoginId);
  ASSERT_TRUE(user && secret && button);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ::IsWindowVisible(user) != FALSE; }, Patience, 50ms));
  BringToFront(dialog);
  Picture(dialog, "1-login");
  EXPECT_EQ("", OutsideTheirParents(dialog)) << "the login dialog at " << ui::expected_dpi() << " DPI";
  ui::click_screen(CentreOf(user));
  ASSERT_TRUE(sarvel::test::wait_until([&] {
    GUITHREADINFO info{sizeof(info)};
    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus == user;
  }, 10s, 50ms)) << "the click did not put the keyboard focus into the username";
  ui::type_text(login);
  ui::click_screen(CentreOf(secret));
  ui::type_text(password);
  EXPECT_TRUE(sarvel::test::wait_until([&] { return EditText(user) == login; }, 10s, 50ms))
      << "the username reads \"" << Narrow(EditText(user)) << "\"";
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ::IsWindowEnabled(button) != FALSE; }, 10s, 50ms))
      << "\"Log in\" stays disabled with both fields typed";
  Picture(dialog, "1-login-typed");
  ui::click_screen(CentreOf(button));
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return e2e::LogsHold("Login: " + account_.login + " oauth successfully complete"); }, Patience, 200ms))
      << "the click on \"Log in\" signed nobody in";

  // 2. The main window with the cloud's root.
  const HWND main = e2e::WaitMainWindowWithCloud(program_.id(), Patience);
  ASSERT_TRUE(main) << "the main window did not show the cloud";
  HWND list = WaitNames(main, {L"Documents", L"Pictures"});
  ASSERT_TRUE(list) << "the root's folders are not listed";
  Picture(main, "2-signed-in");
  EXPECT_EQ("", OutsideTheirParents(main)) << "the main window at " << ui::expected_dpi() << " DPI";
  // Drawn at the screen's DPI, not at 96 and left so.
  EXPECT_GE(TallestToolbarButton(main), ::MulDiv(32, ui::expected_dpi(), 96));
  fs::path sync_folder;
  ASSERT_TRUE(sarvel::test::wait_until([&] {
    sync_folder = e2e::StoredSetting("SyncFolder").value_or(std::string());
    return !sync_folder.empty() && fs::exists(sync_folder / "Documents" / "Notes.txt");
  }, Patience, 100ms)) << "the first sync brought no \"Documents/Notes.txt\"";

  // 3. A double click on "Documents" in the list opens it; the tree follows.
  POINT row{};
  ASSERT_TRUE(e2e::RowCentre(list, RowOf(list, L"Documents"), row));
  ui::click_screen(ScreenPoint(list, row), 2);
  list = WaitNames(main, {L"Work"});
  ASSERT_TRUE(list) << "the double click did not open \"Documents\": " << Joined(drv::list_view_texts(ShownList(main)));
  const HWND tree = VisibleTree(main);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(sarvel::test::wait_until([&] { return SelectedTreeText(tree) == L"Documents"; }, 10s, 50ms))
      << "the tree shows \"" << Narrow(SelectedTreeText(tree)) << "\" selected";
  EXPECT_EQ(L"Documents", ui::window_text(main));
  Picture(main, "3-documents-by-double-click");

  // 4. A click on "Pictures" in the tree shows its files.
  // The disk's own "Pictures", not the quick-access one.
  HTREEITEM disk = nullptr;
  for (HTREEITEM root : drv::tree_children(tree, nullptr))
    if (drv::tree_item_text(tree, root) == L"Sarvel") disk = root;
  ASSERT_TRUE(disk) << "the tree has no \"Sarvel\"";
  const HTREEITEM pictures = drv::tree_find(tree, L"Pictures", disk);
  ASSERT_TRUE(pictures) << "the tree has no \"Pictures\"";
  RECT item{};
  ASSERT_TRUE(e2e::TreeItemRect(tree, pictures, item));
  ui::click_screen(ScreenPoint(tree, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}));
  EXPECT_TRUE(sarvel::test::wait_until([&] { return SelectedTreeText(tree) == L"Pictures"; }, 10s, 50ms))
      << "the click on the tree selected \"" << Narrow(SelectedTreeText(tree)) << "\"";
  EXPECT_TRUE(sarvel::test::wait_until([&] { return ui::window_text(main) == L"Pictures"; }, 10s, 50ms));
  list = ShownList(main);
  ASSERT_TRUE(list);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0; }, Patience, 100ms));
  Picture(main, "4-pictures-by-tree");

  // 5. The status bar's view buttons: large icons, then the table again.
  const HWND status = drv::descendant(main, STATUSCLASSNAMEW);
  const HWND views = status ? drv::descendant(status, TOOLBARCLASSNAMEW) : nullptr;
  ASSERT_TRUE(views && ::IsWindowVisible(views)) << "no view buttons in the status bar";
  const auto click_view_button = [&](int index) {
    drv::remote_buffer buffer(drv::process_of(views), sizeof(RECT));
    RECT rect{};
    ASSERT_TRUE(buffer.valid());
    ASSERT_TRUE(::SendMessageW(views, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(buffer.address())));
    ASSERT_TRUE(buffer.read(0, &rect, sizeof rect));
    ui::click_screen(ScreenPoint(views, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}));
  };
  click_view_button(1);
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return ::SendMessageW(list, LVM_GETVIEW, 0, 0) == LV_VIEW_ICON; }, 10s, 50ms))
      << "view " << ::SendMessageW(list, LVM_GETVIEW, 0, 0);
  Picture(main, "5-large-icons");
  click_view_button(0);
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return ::SendMessageW(list, LVM_GETVIEW, 0, 0) == LV_VIEW_DETAILS; }, 10s, 50ms))
      << "view " << ::SendMessageW(list, LVM_GETVIEW, 0, 0);
  Picture(main, "5-table");

  // 6. Back in "Documents" by the tree: "Notes" selected with a click, F2,
  // "Memo" typed over the selected name and Enter.
  const HTREEITEM documents = drv::tree_find(tree, L"Documents", disk);
  ASSERT_TRUE(documents);
  ClickTreeItem(tree, documents);
  list = WaitNames(main, {L"Notes", L"Work"});
  ASSERT_TRUE(list);
  ASSERT_TRUE(ClickRow(list, L"Notes"));
  ui::key_chord({VK_F2});
  HWND edit = WaitLabelEdit(list);
  ASSERT_TRUE(edit) << "F2 opened no edit";
  EXPECT_EQ(L"Notes.txt", EditText(edit));
  EXPECT_TRUE(SelectsTheName(edit, 5)) << "the edit selects " << ::SendMessageW(edit, EM_GETSEL, 0, 0)
                                        << ", not the name alone";
  ui::type_text(L"Memo");
  EXPECT_TRUE(sarvel::test::wait_until([&] { return EditText(edit) == L"Memo.txt"; }, 10s, 20ms))
      << "the edit reads \"" << Narrow(EditText(edit)) << "\"";
  Picture(main, "6-rename-by-f2-typed");
  ui::key_chord({VK_RETURN});
  list = WaitNames(main, {L"Memo"});
  ASSERT_TRUE(list) << Joined(drv::list_view_texts(ShownList(main)));
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    return emulator_.tree().find("Documents/Memo.txt") && !emulator_.tree().find("Documents/Notes.txt");
  }, Patience, 100ms)) << "the cloud holds no \"Documents/Memo.txt\"";
  Picture(main, "6-renamed-by-f2");

  // 7. The file's context menu by a right click on "Memo".
  ASSERT_TRUE(e2e::RowCentre(list, RowOf(list, L"Memo"), row));
  RightClick(ScreenPoint(list, row));
  const HWND popup = drv::wait_window([&] { return drv::top_window(program_.id(), L"#32768", L""); }, 10s);
  ASSERT_TRUE(popup) << "no menu";
  Picture(popup, "7-file-menu");
  // Its last items are "Rename" and "Properties": Up twice and Enter, as by the keyboard.
  ui::key_chord({VK_UP});
  ui::key_chord({VK_UP});
  ui::key_chord({VK_RETURN});
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindowVisible(popup); }, 10s, 20ms)) << "the menu stays open";
  edit = WaitLabelEdit(list);
  ASSERT_TRUE(edit) << "the menu's \"Rename\" opened no edit";
  EXPECT_EQ(L"Memo.txt", EditText(edit));
  EXPECT_TRUE(SelectsTheName(edit, 4)) << "the edit selects " << ::SendMessageW(edit, EM_GETSEL, 0, 0)
                                        << ", not the name alone";
  ui::type_text(L"Shopping");
  ui::key_chord({VK_RETURN});
  list = WaitNames(main, {L"Shopping"});
  ASSERT_TRUE(list) << Joined(drv::list_view_texts(ShownList(main)));
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    return emulator_.tree().find("Documents/Shopping.txt") && !emulator_.tree().find("Documents/Memo.txt");
  }, Patience, 100ms)) << "the cloud holds no \"Documents/Shopping.txt\"";
  Picture(main, "7-renamed-by-menu");

  // 8. The preferences from the menu bar's "File", "Settings": the Advanced
  // tab's "Show file name extensions" ticked with a click, then OK.
  const HWND bar = CommandBar(main);
  ASSERT_TRUE(bar) << "no menu bar";
  ui::click_screen(ToolbarButtonCentre(bar, 0));
  const HWND file_menu = drv::wait_window([&] { return drv::top_window(program_.id(), L"#32768", L""); }, 10s);
  ASSERT_TRUE(file_menu) << "a click on \"File\" opened no menu";
  Picture(file_menu, "8-file-menu");
  // "Settings" is the third item from the bottom, above "Close window" and "Exit".
  for (int k = 0; k < 3; ++k) ui::key_chord({VK_UP});
  ui::key_chord({VK_RETURN});
  const HWND sheet = drv::wait_window([&] { return drv::top_window(program_.id(), L"", e2e::PreferencesTitle); }, Patience);
  ASSERT_TRUE(sheet) << "\"Settings\" opened no \"" << Narrow(e2e::PreferencesTitle) << "\"";
  // Pictured once the tab strip is drawn (its first caption on the screen):
  // at 144 DPI the sheet is idle well before it has painted.
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    const HWND tab = drv::descendant(sheet, WC_TABCONTROLW);
    return tab && DarkPixels(FirstTabRect(tab)) > 10;
  }, 10s, 50ms)) << "the settings show no tab strip";
  Picture(sheet, "8-preferences");
  ASSERT_TRUE(ClickTab(sheet, L"Advanced"));
  const HWND show_extensions = drv::wait_window(
      [&] { return e2e::VisibleControl(sheet, CAdvancedPage::ShowExtensionsId, L"Show file name extensions"); }, 10s);
  ASSERT_TRUE(show_extensions) << "the Advanced tab shows no \"Show file name extensions\"";
  EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(show_extensions, BM_GETCHECK, 0, 0));
  ui::click_screen(CentreOf(show_extensions));
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return ::SendMessageW(show_extensions, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 10s, 20ms));
  Picture(sheet, "8-preferences-advanced");
  EXPECT_EQ("", OutsideTheirParents(sheet)) << "the preferences at " << ui::expected_dpi() << " DPI";
  const HWND ok = drv::descendant(sheet, L"Button", IDOK);
  ASSERT_TRUE(ok);
  ui::click_screen(CentreOf(ok));
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindow(sheet) || !::IsWindowVisible(sheet); }, 10s, 20ms));
  list = WaitNames(main, {L"Shopping.txt", L"Trip plan.txt", L"Work"});
  ASSERT_TRUE(list) << "the names stay without their extensions: " << Joined(drv::list_view_texts(ShownList(main)));
  Picture(main, "8-extensions-shown");

  // 9. F2 with the extensions shown: again only the name is selected.
  ASSERT_TRUE(ClickRow(list, L"Shopping.txt"));
  ui::key_chord({VK_F2});
  edit = WaitLabelEdit(list);
  ASSERT_TRUE(edit) << "F2 opened no edit";
  EXPECT_EQ(L"Shopping.txt", EditText(edit));
  EXPECT_TRUE(SelectsTheName(edit, 8)) << "the edit selects " << ::SendMessageW(edit, EM_GETSEL, 0, 0)
                                        << ", not the name alone";
  ui::type_text(L"Plan");
  ui::key_chord({VK_RETURN});
  list = WaitNames(main, {L"Plan.txt"});
  ASSERT_TRUE(list) << Joined(drv::list_view_texts(ShownList(main)));
  EXPECT_TRUE(sarvel::test::wait_until([&] { return emulator_.tree().find("Documents/Plan.txt").has_value(); },
                                       Patience, 100ms));
  EXPECT_TRUE(sarvel::test::wait_until([&] { return fs::exists(sync_folder / "Documents" / "Plan.txt"); }, Patience, 100ms))
      << "the file on disk is not renamed";
  Picture(main, "9-renamed-extensions-shown");

  // 10. A new folder by Ctrl+Shift+N, named as it opens.
  ASSERT_TRUE(sarvel::test::wait_until([&] { return !::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0); }, 10s, 20ms))
      << "the rename's edit stays open";
  ui::key_chord({VK_CONTROL, VK_SHIFT, 'N'});
  edit = WaitLabelEdit(list);
  ASSERT_TRUE(edit) << "Ctrl+Shift+N opened no edit";
  EXPECT_EQ(L"New folder", EditText(edit));
  ui::type_text(L"Trip 2026");
  ui::key_chord({VK_RETURN});
  list = WaitNames(main, {L"Trip 2026"});
  ASSERT_TRUE(list) << Joined(drv::list_view_texts(ShownList(main)));
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    const auto found = emulator_.tree().find("Documents/Trip 2026");
    return found.has_value();
  }, Patience, 100ms)) << "the cloud has no \"Documents/Trip 2026\"";
  Picture(main, "10-new-folder");

  // 11. Delete on the new folder at once: gone from the list, the disk and the
  // cloud, and no copy of it comes back with the next listing.
  ASSERT_TRUE(ClickRow(list, L"Trip 2026"));
  ui::key_chord({VK_DELETE});
  EXPECT_TRUE(sarvel::test::wait_until([&] { return RowOf(list, L"Trip 2026") < 0; }, Patience, 50ms))
      << "the deleted new folder stays listed";
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    return !emulator_.tree().find("Documents/Trip 2026") && !fs::exists(sync_folder / "Documents" / "Trip 2026");
  }, Patience, 100ms)) << "the deleted folder stays on disk or in the cloud";
  Picture(main, "11-new-folder-deleted");

  // Delete on "Plan.txt": gone from the list, the disk and the cloud.
  ASSERT_TRUE(ClickRow(list, L"Plan.txt"));
  ui::key_chord({VK_DELETE});
  EXPECT_TRUE(sarvel::test::wait_until([&] { return RowOf(list, L"Plan.txt") < 0; }, Patience, 50ms))
      << "the deleted file stays listed";
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    return !emulator_.tree().find("Documents/Plan.txt") && !fs::exists(sync_folder / "Documents" / "Plan.txt");
  }, Patience, 100ms)) << "the deleted file stays on disk or in the cloud";
  EXPECT_EQ(-1, RowOf(list, L"Trip 2026 (2)")) << Joined(drv::list_view_texts(list));
  EXPECT_FALSE(emulator_.tree().find("Documents/Trip 2026 (2)"));
  Picture(main, "11-deleted");

  // The folder's context menu by a right click on "Work", closed with Esc.
  ASSERT_TRUE(e2e::RowCentre(list, RowOf(list, L"Work"), row));
  RightClick(ScreenPoint(list, row));
  const HWND folder_menu = drv::wait_window([&] { return drv::top_window(program_.id(), L"#32768", L""); }, 10s);
  ASSERT_TRUE(folder_menu) << "a right click on \"Work\" opened no menu";
  Picture(folder_menu, "11-folder-menu");
  ui::key_chord({VK_ESCAPE});
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindowVisible(folder_menu); }, 10s, 20ms))
      << "Esc left the menu open";

  // Copy link on "Trip plan.txt" by the tool bar: the clipboard holds the
  // address the cloud gives the file.
  ASSERT_TRUE(ClickRow(list, L"Trip plan.txt"));
  ASSERT_TRUE(ui::put_clipboard_text(L"nothing yet"));
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ClickToolbarButton(main, L"Copy link"); }, 10s, 50ms))
      << "no enabled \"Copy link\" on the tool bar";
  std::string link;
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    const auto shared = emulator_.tree().find("Documents/Trip plan.txt");
    link = shared ? shared->public_url : std::string();
    return !link.empty() && ui::clipboard_text() == std::wstring(link.begin(), link.end());
  }, Patience, 100ms)) << "clipboard: " << Narrow(ui::clipboard_text()) << ", public address " << link;
  Picture(main, "11-copy-link");

  // "Keep online only" on "Welcome.txt": its copy leaves the disk, the cloud keeps it.
  ASSERT_TRUE(ClickRow(list, L"Welcome.txt"));
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ClickToolbarButton(main, L"Keep online only"); }, 10s, 50ms))
      << "no enabled \"Keep online only\" on the tool bar";
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !fs::exists(sync_folder / "Documents" / "Welcome.txt"); },
                                       Patience, 100ms)) << "the file stays on disk";
  EXPECT_TRUE(emulator_.tree().find("Documents/Welcome.txt"));
  EXPECT_NE(-1, RowOf(list, L"Welcome.txt")) << "the file left the list";
  Picture(main, "11-kept-online-only");
  // "Save to computer" brings it back.
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ClickToolbarButton(main, L"Save to computer"); }, 10s, 50ms))
      << "no enabled \"Save to computer\" on the tool bar";
  EXPECT_TRUE(sarvel::test::wait_until([&] { return fs::exists(sync_folder / "Documents" / "Welcome.txt"); },
                                       Patience, 100ms)) << "the file did not come back to the disk";
  Picture(main, "11-saved-to-computer");

  // The image viewer: a double click on "Sunrise.png" in "Pictures" opens it,
  // Esc closes it.
  ClickTreeItem(tree, pictures);
  list = WaitNames(main, {L"Sunrise.png", L"Sea.png"});
  ASSERT_TRUE(list) << Joined(drv::list_view_texts(ShownList(main)));
  ASSERT_TRUE(e2e::RowCentre(list, RowOf(list, L"Sunrise.png"), row));
  ui::click_screen(ScreenPoint(list, row), 2);
  HWND viewer = drv::wait_window(
      [&] { return drv::top_window(program_.id(), L"Sarvel2.ImageViewer.Window", L"Sunrise.png"); }, Patience);
  ASSERT_TRUE(viewer) << "the double click opened no viewer";
  ::WaitForInputIdle(program_.handle(), 10000);
  Picture(viewer, "12-viewer");
  // Esc is none of the viewer's keys (arrows, Page Up and Down, Delete and
  // Space are): the window stays.
  ui::key_chord({VK_ESCAPE});
  ::WaitForInputIdle(program_.handle(), 10000);
  EXPECT_TRUE(::IsWindow(viewer) && ::IsWindowVisible(viewer));
  // It opens maximised over everything: a double click on its caption restores it.
  RECT viewer_frame{}, list_frame{};
  ::GetWindowRect(viewer, &viewer_frame);
  const POINT caption{(viewer_frame.left + viewer_frame.right) / 2, viewer_frame.top + 8};
  ASSERT_EQ(HTCAPTION, ::SendMessageW(viewer, WM_NCHITTEST, 0, MAKELPARAM(caption.x, caption.y)));
  ui::click_screen(caption, 2);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return !::IsZoomed(viewer); }, 10s, 20ms))
      << "a double click on the caption left the viewer maximised";
  Picture(viewer, "12-viewer-restored");
  // Its close button, found where the window answers HTCLOSE.
  const auto close_button = [](HWND window) {
    RECT frame{};
    ::GetWindowRect(window, &frame);
    POINT close{};
    for (int x = frame.right - 1; x > frame.right - 80 && !close.x; --x)
      for (int y = frame.top + 1; y < frame.top + 40 && !close.x; ++y)
        if (::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) close = POINT{x - 3, y + 3};
    return close;
  };
  const POINT close = close_button(viewer);
  ASSERT_TRUE(close.x) << "the viewer has no close button";
  ui::click_screen(close);
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindow(viewer); }, 10s, 20ms))
      << "a click on its close button left the viewer open";
  EXPECT_TRUE(::IsWindowVisible(main)) << "the main window went with the viewer";
  // Opened again (where it was closed), a click outside it, on the main
  // window's list, brings the main window forward and leaves the viewer open.
  ui::click_screen(ScreenPoint(list, row), 2);
  viewer = drv::wait_window(
      [&] { return drv::top_window(program_.id(), L"Sarvel2.ImageViewer.Window", L"Sunrise.png"); }, Patience);
  ASSERT_TRUE(viewer) << "the second double click opened no viewer";
  ::WaitForInputIdle(program_.handle(), 10000);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ::GetForegroundWindow() == viewer; }, 10s, 20ms))
      << "the viewer opened again behind the main window";
  ::GetWindowRect(viewer, &viewer_frame);
  ::GetWindowRect(list, &list_frame);
  POINT outside{list_frame.right - 20, list_frame.bottom - 20};
  if (::PtInRect(&viewer_frame, outside)) outside = POINT{list_frame.left + 20, list_frame.bottom - 20};
  ASSERT_FALSE(::PtInRect(&viewer_frame, outside)) << "the viewer covers the list";
  ui::click_screen(outside);
  EXPECT_TRUE(sarvel::test::wait_until([&] { return ::GetForegroundWindow() == main; }, 10s, 20ms))
      << "the click outside did not bring the main window forward";
  EXPECT_TRUE(::IsWindowVisible(viewer));
  // Closed by its close button again. Where the main window now covers it
  // (at 144 DPI the main window fills this small screen), the main window is
  // first dragged down by its caption until the button shows, and back after.
  const POINT close_again = close_button(viewer);
  ASSERT_TRUE(close_again.x) << "the viewer has no close button";
  const auto shows_close = [&] { return ::GetAncestor(::WindowFromPoint(close_again), GA_ROOT) == viewer; };
  RECT main_frame{};
  ::GetWindowRect(main, &main_frame);
  const int shift = shows_close() ? 0 : close_again.y + 16 - main_frame.top;
  const POINT grip{main_frame.left + (main_frame.right - main_frame.left) / 3,
                   main_frame.top + ::GetSystemMetrics(SM_CYCAPTION) / 2};
  const auto main_top = [&] {
    RECT now{};
    ::GetWindowRect(main, &now);
    return now.top;
  };
  if (shift > 0) {
    ui::drag(::GetDesktopWindow(), grip, POINT{grip.x, grip.y + shift});
    ASSERT_TRUE(sarvel::test::wait_until([&] { return main_top() == main_frame.top + shift && shows_close(); }, 10s, 20ms))
        << "the drag moved the main window to " << main_top() << ", not " << main_frame.top + shift;
  }
  ui::click_screen(close_again);
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindow(viewer); }, 10s, 20ms))
      << "a click on its close button left the viewer open";
  // Back to where it was, within a pixel or two: the move loop may stop
  // short of the screen's edge, so the caption is dragged again from where it
  // then lies, by way of a point well below: a few pixels' move alone is
  // under the drag threshold and moves nothing.
  const auto away = [&] { return std::abs(main_top() - static_cast<int>(main_frame.top)); };
  for (int attempt = 0; shift > 0 && attempt < 3 && away() > 2; ++attempt) {
    const int from = main_top();
    const int below = std::max(from - static_cast<int>(main_frame.top), 0) + 40;
    ui::drag(::GetDesktopWindow(),
             {POINT{grip.x, grip.y + from - main_frame.top}, POINT{grip.x, grip.y + below}, grip});
    sarvel::test::wait_until([&] { return away() <= 2; }, 10s, 20ms);
  }
  ASSERT_LE(away(), 2) << "the drag back left the main window at " << main_top() << ", not " << main_frame.top;

  // Transfers watched on the transfers page. "Music" kept online only: its
  // items then have no local copy, so they get the program's own menus, and
  // an upload into it is a transfer of its own instead of a copy into the
  // sync folder.
  const HWND status_bar = StatusBar(main);
  ASSERT_TRUE(status_bar) << "no status bar";
  const BarLook idle_look = LookOf(status_bar);
  EXPECT_TRUE(IsLight(idle_look.face) && idle_look.face_share > 0.5) << Describe(idle_look);
  wchar_t* downloads_root = nullptr;
  ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &downloads_root)));
  const fs::path copies = fs::path(downloads_root) / L"Sarvel.Files";
  ::CoTaskMemFree(downloads_root);
  fs::remove(copies / "Concert.wav");
  // "Music" is offered to be kept online only once it is on the computer: its
  // 4 MiB come down with the first sync, later than the small files.
  ASSERT_TRUE(sarvel::test::wait_until([&] {
    boost::system::error_code error;
    return fs::file_size(sync_folder / "Music" / "Concert.wav", error) == (4u << 20) && !error;
  }, Patience, 100ms)) << "\"Music/Concert.wav\" never came down whole";
  ClickTreeItem(tree, disk);
  list = WaitNames(main, {L"Music"});
  ASSERT_TRUE(list) << Joined(drv::list_view_texts(ShownList(main)))
                    << (ui::save_screen_png(L"app_user_journeys-root-failed.png") ? "" : "");
  ASSERT_TRUE(ClickRow(list, L"Music"));
  if (!sarvel::test::wait_until([&] { return ClickToolbarButton(main, L"Keep online only"); }, Patience, 50ms)) {
    Picture(main, "12-music-selected-failed");
    FAIL() << "no enabled \"Keep online only\" on the tool bar with \"Music\" selected";
  }
  ASSERT_TRUE(sarvel::test::wait_until([&] { return !fs::exists(sync_folder / "Music"); }, Patience, 100ms))
      << "\"Music\" stays on disk";
  const HTREEITEM music = drv::tree_find(tree, L"Music", disk);
  ASSERT_TRUE(music);
  ClickTreeItem(tree, music);
  list = WaitNames(main, {L"Concert.wav"});
  ASSERT_TRUE(list) << Joined(drv::list_view_texts(ShownList(main)));

  // A download: "Create copy on computer" from the file's menu; its answer
  // stalls after the first MiB until the test has looked.
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall;
  stall.bytes = 1 << 20;
  stall.duration = std::chrono::milliseconds(120000);
  stall.method = "GET";
  stall.path_prefix = "/download-links/";
  emulator_.script_next_fault(stall);
  ASSERT_TRUE(e2e::RowCentre(list, RowOf(list, L"Concert.wav"), row));
  RightClick(ScreenPoint(list, row));
  const HWND own_menu = drv::wait_window([&] { return drv::top_window(program_.id(), L"#32768", L""); }, 10s);
  ASSERT_TRUE(own_menu) << "a right click on \"Concert.wav\" opened no menu";
  ::WaitForInputIdle(program_.handle(), 10000);
  Picture(own_menu, "12-online-only-file-menu");
  // "Open", "Open with", "Create copy on computer": Down three times and Enter.
  for (int k = 0; k < 3; ++k) ui::key_chord({VK_DOWN});
  ui::key_chord({VK_RETURN});
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindowVisible(own_menu); }, 10s, 20ms)) << "the menu stays open";
  ASSERT_TRUE(sarvel::test::wait_until([&] { return emulator_.answer_stalls_begun() == 1; }, Patience, 50ms))
      << "the copy's download never began";
  HTREEITEM tasks_node = nullptr;
  ASSERT_TRUE(sarvel::test::wait_until([&] { return (tasks_node = TasksNode(tree)) != nullptr; }, 10s, 50ms))
      << "the tree shows no \"Tasks\" while a download runs";
  ClickTreeItem(tree, tasks_node);
  std::vector<HWND> task_lists;
  ASSERT_TRUE(sarvel::test::wait_until([&] { return (task_lists = TaskLists(main)).size() == 2; }, 10s, 50ms))
      << "the click on \"Tasks\" showed no transfers page"
      << (ui::save_screen_png(L"app_user_journeys-tasks-failed.png") ? "" : "");
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    const std::vector<std::wstring> rows = TaskRows(task_lists[0]);
    return rows.size() == 1 && rows[0].rfind(L"Concert.wav | ", 0) == 0;
  }, 10s, 50ms)) << "the upper list shows " << Joined(TaskRows(task_lists[0]));
  BarLook running_look;
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    running_look = LookOf(status_bar);
    return IsLight(running_look.face) && running_look.face_share > 0.5 && running_look.highlight_share > 0;
  }, 10s, 50ms)) << "the status bar while the download runs: " << Describe(running_look);
  Picture(main, "12-download-running");
  emulator_.end_answer_stalls();
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    boost::system::error_code error;
    return fs::file_size(copies / "Concert.wav", error) == (4u << 20) && !error;
  }, Patience, 100ms)) << "no copy of \"Music/Concert.wav\" in " << copies.string();
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    const std::vector<std::wstring> rows = TaskRows(task_lists[0]);
    return rows.size() == 1 && rows[0].find(L"100 %") != std::wstring::npos &&
           rows[0].find(L"Complete") != std::wstring::npos;
  }, Patience, 100ms)) << "the upper list shows " << Joined(TaskRows(task_lists[0]));
  BarLook done_look;
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    done_look = LookOf(status_bar);
    return IsLight(done_look.face) && done_look.face_share > 0.5 && done_look.highlight_share == 0;
  }, 10s, 50ms)) << "the status bar after the download: " << Describe(done_look);
  Picture(main, "12-download-finished");

  // The tool bar's "Upload" with a typed path: a file beside the sync folder
  // reaches the shown folder; its body stalls until the transfers page has
  // been looked at.
  ClickTreeItem(tree, music);
  ASSERT_TRUE(WaitNames(main, {L"Concert.wav"}));
  const fs::path upload = sync_folder.parent_path() / "journey upload.txt";
  fs::ofstream(upload, std::ios::binary) << LargeContent(3 << 20);
  sarvel::test::fault body_stall;
  body_stall.kind = sarvel::test::fault::stall_request_body;
  body_stall.bytes = 1 << 20;
  body_stall.duration = std::chrono::milliseconds(120000);
  body_stall.method = "PUT";
  body_stall.path_prefix = "/upload-target/";
  emulator_.script_next_fault(body_stall);
  // The tool bar lays its buttons out again for the folder just shown: the
  // button is clicked once the program is idle, and again while no dialog
  // comes (a click on the window a dialog has disabled does nothing).
  HWND chooser = nullptr;
  for (int attempt = 0; attempt < 3 && !chooser; ++attempt) {
    ::WaitForInputIdle(program_.handle(), 10000);
    ASSERT_TRUE(sarvel::test::wait_until([&] { return ClickToolbarButton(main, L"Upload"); }, 10s, 50ms))
        << "no enabled \"Upload\" on the tool bar";
    chooser = drv::wait_window([&] { return drv::top_window(program_.id(), L"#32770", L""); }, 20s);
  }
  ASSERT_TRUE(chooser) << "\"Upload\" opened no dialog"
                       << (ui::save_screen_png(L"app_user_journeys-upload-failed.png") ? "" : "");
  // Typed once the dialog shows the folder's files and is idle.
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !e2e::VisibleLists(chooser).empty(); }, Patience, 50ms));
  ::WaitForInputIdle(program_.handle(), 10000);
  Picture(chooser, "12-upload-dialog");
  EXPECT_EQ("", OutsideTheirParents(chooser)) << "the upload dialog at " << ui::expected_dpi() << " DPI";
  ui::type_text(upload.wstring());
  ui::key_chord({VK_RETURN});
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindow(chooser) || !::IsWindowVisible(chooser); }, 10s, 20ms))
      << "Enter left the dialog open";
  ASSERT_TRUE(sarvel::test::wait_until([&] { return emulator_.request_body_stalls() == 1; }, Patience, 50ms))
      << "the upload's body never began";
  ASSERT_TRUE(sarvel::test::wait_until([&] { return (tasks_node = TasksNode(tree)) != nullptr; }, 10s, 50ms));
  ClickTreeItem(tree, tasks_node);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return (task_lists = TaskLists(main)).size() == 2; }, 10s, 50ms))
      << "the click on \"Tasks\" showed no transfers page";
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    for (const std::wstring& row : TaskRows(task_lists[0]))
      if (row.rfind(L"journey upload.txt | ", 0) == 0) return true;
    return false;
  }, 10s, 50ms)) << "the upper list shows " << Joined(TaskRows(task_lists[0]));
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    running_look = LookOf(status_bar);
    return IsLight(running_look.face) && running_look.face_share > 0.5 && running_look.highlight_share > 0;
  }, 10s, 50ms)) << "the status bar while the upload runs: " << Describe(running_look);
  Picture(main, "12-upload-running");
  EXPECT_EQ("", OutsideTheirParents(main)) << "the transfers page at " << ui::expected_dpi() << " DPI";
  emulator_.end_request_body_stalls();
  EXPECT_TRUE(sarvel::test::wait_until([&] { return emulator_.tree().find("Music/journey upload.txt").has_value(); },
                                       Patience, 100ms)) << "the typed file never reached \"Music\"";
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    for (const std::wstring& row : TaskRows(task_lists[0]))
      if (row == L"journey upload.txt | 100 % | Complete") return true;
    return false;
  }, Patience, 100ms)) << "the upper list shows " << Joined(TaskRows(task_lists[0]));
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    done_look = LookOf(status_bar);
    return IsLight(done_look.face) && done_look.face_share > 0.5 && done_look.highlight_share == 0;
  }, 10s, 50ms)) << "the status bar after the upload: " << Describe(done_look);
  Picture(main, "12-upload-finished");
  // In the window of the first start every cell reads whole, at either DPI.
  EXPECT_EQ("", CutCells(task_lists[0])) << "the transfers page at " << ui::expected_dpi() << " DPI";
  ClickTreeItem(tree, music);
  list = WaitNames(main, {L"journey upload.txt"});
  EXPECT_TRUE(list) << Joined(drv::list_view_texts(ShownList(main)));
  // Back in a folder the bar reads its line again ("Elements selected: ..."
  // or the free space), on its plain face.
  EXPECT_TRUE(sarvel::test::wait_until([&] {
    done_look = LookOf(status_bar);
    return IsLight(done_look.face) && done_look.highlight_share == 0 && done_look.text_pixels > 20;
  }, 10s, 50ms)) << "the status bar in \"Music\" after the transfers: " << Describe(done_look);
  Picture(main, "12-uploaded");

  // The tree's context menu by a right click on "Music", closed with Esc.
  ASSERT_TRUE(e2e::TreeItemRect(tree, music, item));
  RightClick(ScreenPoint(tree, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}));
  const HWND tree_menu = drv::wait_window([&] { return drv::top_window(program_.id(), L"#32768", L""); }, 10s);
  ASSERT_TRUE(tree_menu) << "a right click on \"Music\" in the tree opened no menu";
  Picture(tree_menu, "12-tree-menu");
  ui::key_chord({VK_ESCAPE});
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindowVisible(tree_menu); }, 10s, 20ms))
      << "Esc left the menu open";

  // 12. A second start of the program while the window is minimised: the
  // running one brings its window forward, the second ends with 1.
  EXPECT_EQ("", e2e::SecondStartBringsForward(main, program_path_, Patience));
  Picture(main, "12-second-start");

  // 13. Exit. The tray's icon lies in a window Wine does not show on this
  // display, so its menu cannot be opened by a click; the nearest real
  // input is the menu bar's "File", "Exit" (the last item), which asks the
  // frame to close as the tray's "Exit" does. Timed from the key to the
  // process's end, with the code the process ends with.
  // The window came forward on the program's own message: a click before the
  // program is done with it can meet the menu closing again.
  ::WaitForInputIdle(program_.handle(), 10000);
  const POINT file_button = ToolbarButtonCentre(bar, 0);
  ui::click_screen(file_button);
  ASSERT_TRUE(drv::wait_window([&] { return drv::top_window(program_.id(), L"#32768", L""); }, 10s))
      << "a click on \"File\" at " << file_button.x << "," << file_button.y << " opened no menu; there lies "
      << ::WindowFromPoint(file_button) << " (bar " << bar << "), in front " << ::GetForegroundWindow() << " (main "
      << main << ")" << (ui::save_screen_png(L"app_user_journeys-exit-failed.png") ? "" : "");
  ui::key_chord({VK_UP});
  const auto asked = std::chrono::steady_clock::now();
  ui::key_chord({VK_RETURN});
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(program_.handle(), 60000)) << "Exit left the program running";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  std::printf("Exit to the process ended: %lld ms\n", static_cast<long long>(took.count()));
  // The program's own bound for an Exit: the window, the tray icon and the
  // core gone within 3 s (it once took 4 to 7 s with nothing running).
  EXPECT_LE(took.count(), 3000) << "Exit took " << took.count() << " ms";
  DWORD code = STILL_ACTIVE;
  ASSERT_TRUE(::GetExitCodeProcess(program_.handle(), &code));
  EXPECT_EQ(0u, code) << "an asked-for Exit is an orderly end";
}

}  // namespace
