// Window objects on real windows: class registration, superclasses and
// subclasses, the end of a window and its thunk.
#include <gtest/gtest.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/atl_window.hpp"
#include "tools/test_support/ui_test_support.hpp"

namespace window_impl_test {

using ATL::CWindow;
using ATL::CWindowImpl;

// The window most tests create. It answers one private message and records how its end was
// reported, so a test can read the fields after the window is gone.
class CPlainWindow : public CWindowImpl<CPlainWindow, CWindow, ATL::CWinTraits<WS_OVERLAPPEDWINDOW, 0>> {
public:
  // The ping doubles wParam, so 21 gives 42. Default processing answers 0 to the same message,
  // which lets a test tell whether the object or the default procedure replied.
  BEGIN_MSG_MAP(CPlainWindow)
    MESSAGE_HANDLER(WM_USER + 1, OnPing)
  END_MSG_MAP()

  LRESULT OnPing(UINT, WPARAM wParam, LPARAM, BOOL&) { return static_cast<LRESULT>(wParam) * 2; }

  // Copies m_hWnd as well as the argument, because the tests check that the member is already
  // cleared when this call arrives while the argument still names the window.
  void OnFinalMessage(HWND hWnd) override {
    finalHandle = hWnd;
    handleAtFinal = m_hWnd;
    ++finalCount;
  }
  HWND finalHandle = nullptr;
  // Starts as a non-null dummy: a null found here later can only come from OnFinalMessage, not
  // from the initial value.
  HWND handleAtFinal = reinterpret_cast<HWND>(1);
  // A count and not a flag, so that a second call for the same window would show.
  int finalCount = 0;
};

// Supplies its own class info in place of the generated one: a fixed class name, a button-face
// background and the hand cursor.
class CHandCursorWindow : public CWindowImpl<CHandCursorWindow> {
public:
  static ATL::CWndClassInfo& GetWndClassInfo() {
    // Static because the function returns a reference to it, which has to stay valid after the
    // call and be the same for all objects of this class.
    static ATL::CWndClassInfo wc = {
        {sizeof(WNDCLASSEXW), CS_DBLCLKS, StartWindowProc, 0, 0, nullptr, nullptr, nullptr,
         reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), nullptr, L"Sarvel.Test.HandCursor", nullptr},
        nullptr, nullptr, IDC_HAND, TRUE, 0, L""};
    return wc;
  }
  DECLARE_EMPTY_MSG_MAP()
};

// Two objects of one C++ class must share one window class, yet keep separate window procedures. A
// second class with explicit info then shows that its name and cursor are used as given.
TEST(WindowImpl, RegistersItsClassOnceWithAGeneratedName) {
  CPlainWindow a, b;
  ASSERT_NE(a.Create(nullptr, ATL::_U_RECT(nullptr), L"a"), nullptr);
  ASSERT_NE(b.Create(nullptr, ATL::_U_RECT(nullptr), L"b"), nullptr);
  const std::wstring name = sarvel::test::ui::class_name(a);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // generated name is left open.
  EXPECT_EQ(name.rfind(L"ATL:", 0), 0u) << "generated class name: " << name;
  EXPECT_EQ(sarvel::test::ui::class_name(b), name);
  // The atom identifies the registration itself, so equal atoms prove more than equal names do.
  EXPECT_EQ(::GetClassLongPtrW(a, GCW_ATOM), ::GetClassLongPtrW(b, GCW_ATOM));
  EXPECT_EQ(static_cast<UINT>(::GetClassLongPtrW(a, GCL_STYLE)), static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
  // A system colour stands in for a brush as its index plus one; COLOR_WINDOW is 5, so the stored
  // value is 6.
  EXPECT_EQ(::GetClassLongPtrW(a, GCLP_HBRBACKGROUND), COLOR_WINDOW + 1);
  // LoadCursorW with a null instance returns the shared system cursor, so the handles themselves
  // can be compared.
  EXPECT_EQ(reinterpret_cast<HCURSOR>(::GetClassLongPtrW(a, GCLP_HCURSOR)), ::LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(a.GetStyle() & WS_OVERLAPPEDWINDOW, static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  // Each window reaches its own object through its own thunk.
  EXPECT_EQ(a.SendMessage(WM_USER + 1, 21), 42);
  // The class is shared but the procedure is set per window, hence two different addresses.
  EXPECT_NE(::GetWindowLongPtrW(a, GWLP_WNDPROC), ::GetWindowLongPtrW(b, GWLP_WNDPROC));
  a.DestroyWindow();
  b.DestroyWindow();

  CHandCursorWindow hand;
  ASSERT_NE(hand.Create(nullptr, ATL::_U_RECT(nullptr), L"hand", WS_POPUP), nullptr);
  EXPECT_EQ(sarvel::test::ui::class_name(hand), L"Sarvel.Test.HandCursor");
  EXPECT_EQ(reinterpret_cast<HCURSOR>(::GetClassLongPtrW(hand, GCLP_HCURSOR)), ::LoadCursorW(nullptr, IDC_HAND));
  hand.DestroyWindow();
}

// Follows one object through two windows and counts the thunk slots on the way, so that a slot
// kept too long or given back too early shows.
TEST(WindowImpl, FinalMessageComesAfterTheWindowWithTheHandleCleared) {
  // Measured and not assumed to be zero, since other tests in the same process may still hold
  // slots.
  const LONG slotsBefore = ATL::AtlThunkSlotsInUse();
  {
    CPlainWindow w;
    HWND h = w.Create(nullptr, ATL::_U_RECT(nullptr), L"final");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ATL::AtlThunkSlotsInUse(), slotsBefore + 1);
    ::DestroyWindow(h);
    EXPECT_EQ(w.finalCount, 1);
    EXPECT_EQ(w.finalHandle, h);
    EXPECT_EQ(w.handleAtFinal, nullptr);
    EXPECT_EQ(w.m_hWnd, nullptr);
    // The object may make a new window after the first one ended.
    ASSERT_NE(w.Create(nullptr, ATL::_U_RECT(nullptr), L"again"), nullptr);
    // Still one above the start and not two: the first window's slot was given back before the
    // second window took one.
    EXPECT_EQ(ATL::AtlThunkSlotsInUse(), slotsBefore + 1);
    w.DestroyWindow();
  }
  // Read after the block so that the object's destructor has run too.
  EXPECT_EQ(ATL::AtlThunkSlotsInUse(), slotsBefore);
}

// A window in creation has to be matched with the object that asked for it. When creation fails,
// that pending match must go, or the next window created could be tied to the wrong object.
TEST(WindowImpl, AFailedCreateLeavesNoObjectWaiting) {
  CPlainWindow bad;
  // A child without a parent cannot be made.
  EXPECT_EQ(bad.Create(nullptr, ATL::_U_RECT(nullptr), L"bad", WS_CHILD), nullptr);
  EXPECT_EQ(bad.m_hWnd, nullptr);
  CPlainWindow good;
  ASSERT_NE(good.Create(nullptr, ATL::_U_RECT(nullptr), L"good"), nullptr);
  EXPECT_EQ(good.SendMessage(WM_USER + 1, 5), 10);
  // Checked again after the second creation, because that is the moment when a leftover entry for
  // the first object would be picked up.
  EXPECT_EQ(bad.m_hWnd, nullptr);
  good.DestroyWindow();
}

// Both objects end before their windows do: one window was made by Create, the other was a plain
// static that got subclassed. The first must fall back to default processing, the second to its
// former procedure.
TEST(WindowImpl, AWindowOutlivingItsObjectStaysUsable) {
  HWND parent = ::CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
  HWND label = ::CreateWindowExW(0, L"STATIC", L"label", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, parent, nullptr,
                                 nullptr, nullptr);
  // Taken before the subclassing, as the value to compare with once the hook object is gone.
  const LONG_PTR original = ::GetWindowLongPtrW(label, GWLP_WNDPROC);
  // Declared outside the block because the handle is used after the object that created it has
  // ended.
  HWND own = nullptr;
  {
    CPlainWindow created;
    own = created.Create(nullptr, ATL::_U_RECT(nullptr), L"own");
    ASSERT_NE(own, nullptr);
    CPlainWindow hooked;
    ASSERT_TRUE(hooked.SubclassWindow(label));
  }
  EXPECT_EQ(::GetWindowLongPtrW(label, GWLP_WNDPROC), original);
  EXPECT_EQ(sarvel::test::ui::window_text(label), L"label");
  // No object answers any more: default processing does.
  EXPECT_EQ(::SendMessageW(own, WM_USER + 1, 21, 0), 0);
  // The title is still readable, so the window works on without its object.
  EXPECT_EQ(sarvel::test::ui::window_text(own), L"own");
  EXPECT_TRUE(::DestroyWindow(own));
  ::DestroyWindow(parent);
}

// The frame code calls these slots by position: message map, destructor,
// window procedure, final message.
TEST(WindowImpl, VirtualSlotsKeepTheirOrder) {
  CPlainWindow w;
  ASSERT_NE(w.Create(nullptr, ATL::_U_RECT(nullptr), L"slots"), nullptr);
  // The conversion to the base yields the address of the CMessageMap part, whose first word is the
  // pointer to the virtual table read below.
  ATL::CMessageMap* map = &w;
  void** table = *reinterpret_cast<void***>(map);
  // Member functions of mingw's i686 code take this in ECX.
#if defined(__i386__)
#define SLOT_CALL __attribute__((thiscall))
#else
#define SLOT_CALL
#endif
  using MapFn = BOOL(SLOT_CALL*)(ATL::CMessageMap*, HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD);
  using ProcFn = WNDPROC(SLOT_CALL*)(ATL::CMessageMap*);
  using FinalFn = void(SLOT_CALL*)(ATL::CMessageMap*, HWND);
  // Itanium layout: [0] map, [1] [2] the two destructors, [3] procedure, [4] final message.
  LRESULT r = 0;
  // Calls through the raw slot, not by name, so a virtual function added or moved in front of it
  // would make this fail. With wParam 4 the handler gives 8.
  EXPECT_TRUE(reinterpret_cast<MapFn>(table[0])(map, w, WM_USER + 1, 4, 0, r, 0));
  EXPECT_EQ(r, 8);
  EXPECT_EQ(reinterpret_cast<ProcFn>(table[3])(map), w.GetWindowProc());
  // The handle is made up; that works because this override merely stores it and does not touch a
  // window.
  reinterpret_cast<FinalFn>(table[4])(map, reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(w.finalHandle, reinterpret_cast<HWND>(0x1234));
  w.DestroyWindow();
}

// ---- superclasses ----

std::vector<UINT>* g_seen = nullptr;

// T is the final class and is passed on to CWindowImpl, so the class info declared in the final
// class is the one used, while the message map here serves all three superclasses.
template <class T>
class CSeeingSuper : public CWindowImpl<T> {
public:
  BEGIN_MSG_MAP(CSeeingSuper)
    MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
  END_MSG_MAP()
  LRESULT OnSetText(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // Recording happens only while a test has set the pointer.
    if (g_seen) g_seen->push_back(WM_SETTEXT);
    bHandled = FALSE;  // the original class keeps the text
    return 0;
  }
};

class CButtonSuper : public CSeeingSuper<CButtonSuper> {
public:
  DECLARE_WND_SUPERCLASS(L"Sarvel.Test.Button", L"BUTTON")
};
class CListSuper : public CSeeingSuper<CListSuper> {
public:
  DECLARE_WND_SUPERCLASS(L"Sarvel.Test.List", WC_LISTVIEWW)
};
// A null name asks for a generated one; the test below expects the same prefix as for a plain
// window.
class CTreeSuper : public CSeeingSuper<CTreeSuper> {
public:
  DECLARE_WND_SUPERCLASS(nullptr, WC_TREEVIEWW)
};

// Each superclass must see messages first and still behave like the control it is built on. That
// is why the test uses real features of each control: the check mark, list rows and tree nodes.
TEST(WindowImpl, SuperclassesKeepTheOriginalProcedure) {
  // The list and tree classes have to be registered before a superclass can be derived from them.
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES};
  ::InitCommonControlsEx(&icc);
  HWND parent = ::CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                  nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  std::vector<UINT> seen;
  g_seen = &seen;
  RECT rc = {0, 0, 200, 100};

  CButtonSuper button;
  ASSERT_NE(button.Create(parent, rc, L"", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX), nullptr);
  EXPECT_EQ(sarvel::test::ui::class_name(button), L"Sarvel.Test.Button");
  // The default procedure here would mean that the control's own behaviour was lost.
  EXPECT_NE(button.m_pfnSuperWindowProc, ::DefWindowProcW);
  button.SetWindowText(L"check");
  EXPECT_EQ(sarvel::test::ui::window_text(button), L"check");
  button.SendMessage(BM_SETCHECK, BST_CHECKED);
  EXPECT_TRUE(sarvel::test::ui::is_checked(button)) << "the button's own procedure keeps the check";

  CListSuper list;
  ASSERT_NE(list.Create(parent, rc, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT), nullptr);
  LVCOLUMNW col = {LVCF_WIDTH, 0, 100};
  ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  LVITEMW item = {LVIF_TEXT};
  // The structure's text pointer is not const because it also serves for reading; an insertion
  // does not write through it.
  item.pszText = const_cast<wchar_t*>(L"row");
  EXPECT_EQ(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), 0);
  EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);

  CTreeSuper tree;
  ASSERT_NE(tree.Create(parent, rc, L"", WS_CHILD | WS_VISIBLE), nullptr);
  EXPECT_EQ(sarvel::test::ui::class_name(tree).rfind(L"ATL:", 0), 0u);
  TVINSERTSTRUCTW ins = {};
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT;
  ins.item.pszText = const_cast<wchar_t*>(L"node");
  EXPECT_NE(::SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)), 0);
  EXPECT_EQ(::SendMessageW(tree, TVM_GETCOUNT, 0, 0), 1);

  // A lower bound, since the SetWindowText above accounts for one entry and a control may send
  // itself more.
  EXPECT_GE(seen.size(), 1u);
  ::DestroyWindow(parent);
  // The children ended with their parent, without a call on the objects, and still each handle
  // must be cleared.
  EXPECT_EQ(button.m_hWnd, nullptr);
  EXPECT_EQ(list.m_hWnd, nullptr);
  EXPECT_EQ(tree.m_hWnd, nullptr);
  // The vector is local to this test, so the global pointer must not outlive it.
  g_seen = nullptr;
}

// ---- subclassing ----

class CStaticHook : public CWindowImpl<CStaticHook> {
public:
  BEGIN_MSG_MAP(CStaticHook)
    MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
    MESSAGE_HANDLER(WM_GETTEXTLENGTH, OnLength)
  END_MSG_MAP()
  LRESULT OnSetText(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    // Seen before the static stores it: the text is still the old one.
    order.push_back(L"ours:" + sarvel::test::ui::window_text(m_hWnd) + L"->" + reinterpret_cast<LPCWSTR>(lParam));
    bHandled = FALSE;
    return 0;
  }
  // Handled here and not passed on, so the static does not answer. 99 differs from the real
  // lengths, which shows who replied.
  LRESULT OnLength(UINT, WPARAM, LPARAM, BOOL&) { return 99; }
  std::vector<std::wstring> order;
};

TEST(WindowImpl, SubclassedStaticSeesMessagesFirstAndGetsItsProcedureBack) {
  HWND parent = ::CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                  nullptr, nullptr);
  HWND label = ::CreateWindowExW(0, L"STATIC", L"old", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, 0, 100, 20, parent,
                                 nullptr, nullptr, nullptr);
  ASSERT_NE(label, nullptr);
  const LONG_PTR original = ::GetWindowLongPtrW(label, GWLP_WNDPROC);

  CStaticHook hook;
  ASSERT_TRUE(hook.SubclassWindow(label));
  // The refused second call must leave the first subclassing in place, as the following checks
  // rely on it.
  EXPECT_FALSE(hook.SubclassWindow(label)) << "one window per object";
  EXPECT_NE(::GetWindowLongPtrW(label, GWLP_WNDPROC), original);
  ::SetWindowTextW(label, L"new");
  ASSERT_EQ(hook.order.size(), 1u);
  EXPECT_EQ(hook.order[0], L"ours:old->new");
  EXPECT_EQ(::SendMessageW(label, WM_GETTEXTLENGTH, 0, 0), 99);

  EXPECT_EQ(hook.UnsubclassWindow(), label);
  EXPECT_EQ(::GetWindowLongPtrW(label, GWLP_WNDPROC), original);
  EXPECT_EQ(hook.m_hWnd, nullptr);
  // The static answers again: the length of "new" is 3, not 99.
  EXPECT_EQ(::SendMessageW(label, WM_GETTEXTLENGTH, 0, 0), 3);

  // Subclassed again, the window's end releases the object.
  ASSERT_TRUE(hook.SubclassWindow(label));
  ::DestroyWindow(parent);
  EXPECT_EQ(hook.m_hWnd, nullptr);
}

// For the owned case the owner spans 50 to 450 and 60 to 360, so its centre is 250, 210, and a
// popup of 100 by 80 belongs at 200, 170.
TEST(WindowImpl, CenterWindowOverTheOwnerElseInTheWorkArea) {
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 50, 60, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  struct Case {
    const char* name;
    HWND owner;
  } cases[] = {{"owned", owner}, {"unowned", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND popup = ::CreateWindowExW(0, L"STATIC", L"popup", WS_POPUP, 0, 0, 100, 80, c.owner, nullptr, nullptr, nullptr);
    ASSERT_NE(popup, nullptr);
    CWindow(popup).CenterWindow();
    RECT rc{}, around{};
    ::GetWindowRect(popup, &rc);
    if (c.owner) {
      ::GetWindowRect(owner, &around);
    } else {
      // The size field must be filled in, or GetMonitorInfoW fails.
      MONITORINFO mi = {sizeof(mi)};
      ::GetMonitorInfoW(::MonitorFromWindow(popup, MONITOR_DEFAULTTONEAREST), &mi);
      around = mi.rcWork;
    }
    // Centres are compared with a tolerance of one pixel because halving whole numbers rounds.
    EXPECT_NEAR((rc.left + rc.right) / 2, (around.left + around.right) / 2, 1);
    EXPECT_NEAR((rc.top + rc.bottom) / 2, (around.top + around.bottom) / 2, 1);
    ::DestroyWindow(popup);
  }
  ::DestroyWindow(owner);
}

}  // namespace window_impl_test
