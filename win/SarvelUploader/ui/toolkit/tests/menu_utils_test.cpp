#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"

#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <commctrl.h>

namespace {

// One letter per item: 'S' separator, 'P' submenu, else the item's text.
std::wstring Shape(HMENU menu) {
  std::wstring shape;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    if (::GetSubMenu(menu, i)) {
      shape += L"P(" + Shape(::GetSubMenu(menu, i)) + L")";
    } else if (Util::IsMenuSeparator(menu, i)) {
      shape += L"S";
    } else {
      shape += Util::GetMenuItemText(menu, i).data();
    }
  }
  return shape;
}

// Builds from the same letters; items get the ids 1, 2, ... in order.
HMENU Build(const std::wstring& shape, UINT& next_id, std::size_t& at) {
  HMENU menu = ::CreatePopupMenu();
  while (at < shape.size() && shape[at] != L')') {
    const wchar_t c = shape[at++];
    if (c == L'S') {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (c == L'P') {
      ++at;  // '('
      HMENU sub = Build(shape, next_id, at);
      ++at;  // ')'
      ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"P");
    } else {
      const wchar_t text[2] = {c, 0};
      ::AppendMenuW(menu, MF_STRING, next_id++, text);
    }
  }
  return menu;
}

HMENU Build(const std::wstring& shape) {
  UINT id = 1;
  std::size_t at = 0;
  return Build(shape, id, at);
}

TEST(MenuUtils, CleanUpMenu) {
  const struct {
    const wchar_t* before;
    const wchar_t* after;
  } cases[] = {
      // Separator, item, two separators, item, separator.
      {L"aSSbS", L"aSbS"},
      {L"SaSSbS", L"aSbS"},
      {L"SSa", L"a"},  // the run shrinks to one, then the leading one goes
      {L"aSSS", L"aS"},  // a separator in the last position stays
      {L"aP()b", L"ab"},
      {L"aP(SS)b", L"ab"},  // a submenu of separators ends empty and goes
      {L"aP(xSSy)", L"aP(xSy)"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    HMENU menu = Build(c.before);
    Util::CleanUpMenu(menu);
    EXPECT_EQ(c.after, Shape(menu)) << c.before;
    ::DestroyMenu(menu);
  }
  // A handle that is no menu is left alone.
  Util::CleanUpMenu(reinterpret_cast<HMENU>(static_cast<INT_PTR>(0x1234)));
}

TEST(MenuUtils, RemoveCommandsThenCleanUp) {
  HMENU menu = Build(L"aSP(bc)Sd");
  // Ids: a 1, b 2, c 3, d 4.
  EXPECT_EQ(std::set<UINT>({1, 2, 3, 4}), Util::CollectMenuCommands(menu));
  Util::RemoveMenuCommands(menu, {2, 3});
  EXPECT_EQ(L"aSP()Sd", Shape(menu));
  Util::CleanUpMenu(menu);
  EXPECT_EQ(L"aSd", Shape(menu)) << "the emptied submenu and the doubled separator went";
  ::DestroyMenu(menu);
}

TEST(MenuUtils, CopyKeepsOrderAndTextsNotStates) {
  HMENU source = Build(L"aSP(bc)d");
  ::CheckMenuItem(source, 1, MF_BYCOMMAND | MF_CHECKED);
  ::EnableMenuItem(source, 4, MF_BYCOMMAND | MF_GRAYED);
  HMENU target = Build(L"z");
  Util::CopyMenu(target, source);
  EXPECT_EQ(L"aSP(bc)dz", Shape(target)) << "in front of the target's own items";
  EXPECT_EQ(0u, ::GetMenuState(target, 1, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(0u, ::GetMenuState(target, 4, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED | MF_DISABLED));
  EXPECT_EQ(3, Util::FindMenuCommand(target, 4));
  ::DestroyMenu(source);
  ::DestroyMenu(target);
}

TEST(MenuUtils, FindAndFirstCommandAfterSeparator) {
  const struct {
    const wchar_t* shape;
    UINT first;
  } cases[] = {
      {L"abc", 0},         // no separator
      {L"aSb", 2},
      {L"aSSb", 2},        // after any separator, not only the first
      {L"aSP(x)Sc", 3},    // a submenu after the first separator does not count
      {L"aS", 0},
      {L"", 0},
  };
  for (const auto& c : cases) {
    HMENU menu = Build(c.shape);
    EXPECT_EQ(c.first, Util::FirstCommandAfterSeparator(menu)) << c.shape;
    ::DestroyMenu(menu);
  }
  HMENU menu = Build(L"aSb");
  EXPECT_EQ(2, Util::FindMenuCommand(menu, 2));
  EXPECT_EQ(-1, Util::FindMenuCommand(menu, 77));
  EXPECT_TRUE(Util::AppendMenuRadioItem(menu, 9, L"r"));
  EXPECT_TRUE(Util::InsertMenuSeparator(menu, 0, true));
  EXPECT_EQ(L"SaSbr", Shape(menu));
  EXPECT_TRUE(Util::AppendMenuString(menu, 10, 30001));
  EXPECT_EQ(std::wstring(L"Sarvel"), Util::GetMenuItemText(menu, 5).data());
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE;
  ::GetMenuItemInfoW(menu, 4, TRUE, &info);
  EXPECT_TRUE(info.fType & MFT_RADIOCHECK);
  ::DestroyMenu(menu);
  // Not a menu: only the NUL.
  const std::vector<wchar_t> none = Util::GetMenuItemText(reinterpret_cast<HMENU>(static_cast<INT_PTR>(0x1234)), 0);
  EXPECT_EQ(1u, none.size());
  EXPECT_EQ(L'\0', none[0]);
#ifndef _WIN64
  // The sizes the product's 32-bit build hands the system.
  static_assert(sizeof(MENUITEMINFOW) == 48, "menu item information of the 32-bit build");
  static_assert(sizeof(LVGROUP) == 96, "list-view group of the 32-bit build");
#endif
}

class ListWindow {
public:
  explicit ListWindow(DWORD style, int items) {
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&init);
    list = ::CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | WS_VISIBLE | style, 50, 50, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 200;
    ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    if (style & LVS_OWNERDATA) {
      ::SendMessageW(list, LVM_SETITEMCOUNT, items, 0);
    } else {
      for (int i = 0; i < items; ++i) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<wchar_t*>(L"row");
        ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      }
    }
  }
  ~ListWindow() { ::DestroyWindow(list); }
  HWND list;
};

TEST(ListViewUtils, Selection) {
  ListWindow window(LVS_REPORT, 6);
  const struct {
    std::vector<int> set;
    std::vector<int> after_invert;
  } cases[] = {
      {{1, 3}, {0, 2, 4, 5}},
      {{}, {0, 1, 2, 3, 4, 5}},  // an empty list unselects everything
      {{5, 0, 5}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    Util::SetListViewSelection(window.list, c.set);
    std::vector<int> sorted(c.set.begin(), c.set.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(sorted, Util::GetSelectedListViewItems(window.list));
    Util::InvertListViewSelection(window.list);
    EXPECT_EQ(c.after_invert, Util::GetSelectedListViewItems(window.list));
  }
  Util::SelectListViewItem(window.list, 2);
  EXPECT_EQ(std::vector<int>({2}), Util::GetSelectedListViewItems(window.list));
  LVITEMW focus = {};
  focus.state = focus.stateMask = LVIS_FOCUSED;
  ::SendMessageW(window.list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&focus));
  Util::ClearListViewSelection(window.list);
  EXPECT_TRUE(Util::GetSelectedListViewItems(window.list).empty());
  EXPECT_EQ(-1, ::SendMessageW(window.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  ListWindow empty(LVS_REPORT, 0);
  EXPECT_TRUE(Util::GetSelectedListViewItems(empty.list).empty());
  int first = 7, last = 7;
  Util::GetVisibleListViewItems(empty.list, first, last);
  EXPECT_EQ(-1, first);
  EXPECT_EQ(-1, last);
}

TEST(ListViewUtils, VisibleRowsOfAHundredThousand) {
  ListWindow window(LVS_REPORT | LVS_OWNERDATA, 100000);
  RECT row = {};
  row.left = LVIR_BOUNDS;
  ::SendMessageW(window.list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  const int height = row.bottom - row.top;
  ASSERT_GT(height, 0);
  const struct {
    int ensure;
    bool at_end;
  } cases[] = {{0, false}, {50000, false}, {99999, true}};
  for (const auto& c : cases) {
    ::SendMessageW(window.list, LVM_ENSUREVISIBLE, c.ensure, FALSE);
    const int top = static_cast<int>(::SendMessageW(window.list, LVM_GETTOPINDEX, 0, 0));
    const int per_page = static_cast<int>(::SendMessageW(window.list, LVM_GETCOUNTPERPAGE, 0, 0));
    int first = -1, last = -1;
    Util::GetVisibleListViewItems(window.list, first, last);
    // A plain scan around the top row: every row whose rectangle meets the
    // client area (the header's band included, as the client rectangle has it).
    RECT client = {};
    ::GetClientRect(window.list, &client);
    int scan_first = -1, scan_last = -1;
    for (int i = std::max(0, top - 5); i <= std::min(99999, top + per_page + 5); ++i) {
      RECT r = {};
      r.left = LVIR_ICON;
      ::SendMessageW(window.list, LVM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
      if (r.bottom >= client.top && r.top <= client.bottom) {
        if (scan_first < 0) scan_first = i;
        scan_last = i;
      }
    }
    EXPECT_EQ(scan_first, first) << c.ensure;
    EXPECT_EQ(scan_last, last) << c.ensure;
    EXPECT_LE(first, c.ensure);
    EXPECT_GE(last, c.ensure);
    EXPECT_GE(last - first + 1, per_page) << c.ensure;
    if (c.at_end) EXPECT_EQ(99999, last);
    if (c.ensure == 0) EXPECT_EQ(0, first);
  }
}

// What the list view was handed: Wine 8 keeps no groups (LVM_GETGROUPINFO
// finds none), so the message itself is read.
struct SentGroup {
  WPARAM index = 0;
  LVGROUP group = {};
  std::wstring header;
} sent_group;
WNDPROC group_list_proc = nullptr;

LRESULT CALLBACK GroupRecorder(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == LVM_INSERTGROUP) {
    sent_group.index = wparam;
    sent_group.group = *reinterpret_cast<const LVGROUP*>(lparam);
    sent_group.header = sent_group.group.pszHeader ? sent_group.group.pszHeader : L"";
  }
  return ::CallWindowProcW(group_list_proc, window, message, wparam, lparam);
}

TEST(ListViewUtils, AppendGroup) {
  ListWindow window(LVS_REPORT, 0);
  ::SendMessageW(window.list, LVM_ENABLEGROUPVIEW, TRUE, 0);
  group_list_proc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window.list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GroupRecorder)));
  Util::AppendListViewGroup(window.list, 42, L"Header");
  ::SetWindowLongPtrW(window.list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(group_list_proc));
  EXPECT_EQ(static_cast<WPARAM>(-1), sent_group.index) << "at the end";
  EXPECT_EQ(sizeof(LVGROUP), sent_group.group.cbSize);
  EXPECT_EQ(0x15u, sent_group.group.mask);
  EXPECT_EQ(static_cast<UINT>(LVGS_COLLAPSIBLE), sent_group.group.state);
  EXPECT_EQ(0u, sent_group.group.stateMask);
  EXPECT_EQ(42, sent_group.group.iGroupId);
  EXPECT_EQ(L"Header", sent_group.header);
}

// Test stand-ins for the looked-up gesture calls: the info the next call gives.
GESTUREINFO next_info = {};
int closed = 0;

BOOL WINAPI FakeGetGestureInfo(HGESTUREINFO, PGESTUREINFO info) {
  if (info->cbSize != sizeof(GESTUREINFO)) return FALSE;
  *info = next_info;
  return TRUE;
}

BOOL WINAPI FakeCloseGestureInfoHandle(HGESTUREINFO) {
  ++closed;
  return TRUE;
}

std::vector<std::pair<WPARAM, LPARAM>> zooms;
WNDPROC list_proc = nullptr;

LRESULT CALLBACK ZoomRecorder(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  static const UINT zoom = ::RegisterWindowMessageW(L"Sarvel2.TouchZooming.Message.788E128F-29E4-47F8-93CF-052DDEA30BE8");
  if (message == zoom) zooms.emplace_back(wparam, lparam);
  return ::CallWindowProcW(list_proc, window, message, wparam, lparam);
}

TEST(ListViewGestureHandler, ZoomAndPanWithCarriedPixels) {
  auto& functions = Util::ListViewGestureHandler::GestureFunctions();
  const auto saved = functions;
  functions.get = FakeGetGestureInfo;
  functions.close = FakeCloseGestureInfoHandle;

  ListWindow window(LVS_REPORT, 200);
  list_proc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window.list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ZoomRecorder)));
  Util::ListViewGestureHandler handler(window.list);
  const HGESTUREINFO handle = reinterpret_cast<HGESTUREINFO>(static_cast<INT_PTR>(1));

  // Zoom: the start distance, then the registered message with start and current.
  next_info = {};
  next_info.cbSize = sizeof(GESTUREINFO);
  next_info.dwID = GID_ZOOM;
  next_info.dwFlags = GF_BEGIN;
  next_info.ullArguments = 0x10000 | 100;  // only the low 16 bits are the distance
  EXPECT_TRUE(handler.OnGesture(GID_ZOOM, handle));
  next_info.dwFlags = 0;
  next_info.ullArguments = 140;
  EXPECT_TRUE(handler.OnGesture(GID_ZOOM, handle));
  EXPECT_EQ((std::vector<std::pair<WPARAM, LPARAM>>{{100, 140}}), zooms);
  next_info.dwFlags = GF_END;
  EXPECT_TRUE(handler.OnGesture(GID_ZOOM, handle));
  EXPECT_EQ(1u, zooms.size());
  EXPECT_EQ(3, closed);

  // Pan in rows: the movement that is no whole row is carried on. Rows are
  // made 30 pixels high by a small-image list, so that one row and 7 pixels
  // round to one row at any DPI.
  HIMAGELIST images = ::ImageList_Create(4, 30, ILC_COLOR32, 1, 1);
  ::SendMessageW(window.list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
  RECT row = {};
  row.left = LVIR_BOUNDS;
  ::SendMessageW(window.list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  const int height = row.bottom - row.top;
  ASSERT_GE(height, 30);
  next_info.dwID = GID_PAN;
  next_info.dwFlags = GF_BEGIN;
  next_info.ptsLocation = {50, 400};
  EXPECT_TRUE(handler.OnGesture(GID_PAN, handle));
  EXPECT_EQ(0, ::SendMessageW(window.list, LVM_GETTOPINDEX, 0, 0));
  // A step of one row and 7 pixels scrolls one row.
  next_info.dwFlags = 0;
  next_info.ptsLocation = {50, static_cast<SHORT>(400 - height - 7)};
  EXPECT_TRUE(handler.OnGesture(GID_PAN, handle));
  EXPECT_EQ(1, ::SendMessageW(window.list, LVM_GETTOPINDEX, 0, 0));
  // A further step of height - 7 completes the second row with the carried 7.
  next_info.ptsLocation = {50, static_cast<SHORT>(400 - 2 * height)};
  EXPECT_TRUE(handler.OnGesture(GID_PAN, handle));
  EXPECT_EQ(2, ::SendMessageW(window.list, LVM_GETTOPINDEX, 0, 0));
  // The end of the gesture and unknown ids go to the default processing.
  EXPECT_FALSE(handler.OnGesture(GID_END, handle));
  EXPECT_FALSE(handler.OnGesture(GID_ROTATE, handle));

  // Without the system's calls nothing is consumed.
  functions = Util::ListViewGestureHandler::Functions();
  EXPECT_FALSE(handler.OnGesture(GID_PAN, handle));
  functions = saved;
  ::SetWindowLongPtrW(window.list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(list_proc));
  ::SendMessageW(window.list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
  ::ImageList_Destroy(images);
}

}  // namespace
