// Control wrappers on real controls: list and tree views filled with Cyrillic
// texts through the wrappers and read back as the controls hold them, menus,
// bitmaps, and an in-memory dialog with a hyperlink, themed buttons and typed
// text, kept as a screenshot.
#include <gtest/gtest.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/atl_dialog.hpp"
#include "platform/wtl_controls.hpp"
#include "platform/wtl_drawing.hpp"
#include "platform/wtl_gdi.hpp"
#include "platform/wtl_hyperlink.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"

namespace controls_test {

namespace ui = sarvel::test::ui;
using Texts = std::vector<std::wstring>;

// The list and tree view classes must be registered before a wrapper can create its control, so
// each test that uses them calls this first. Repeated calls do no harm.
void InitControls() {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&icc);
}

// A hidden top-level window for controls that need a parent only.
class CParent : public ATL::CWindowImpl<CParent, ATL::CWindow, ATL::CWinTraits<WS_POPUP | WS_CLIPCHILDREN, 0>> {
public:
  DECLARE_EMPTY_MSG_MAP()
  CParent() {
    // The window exists as soon as the object does, so a test can pass it to a control's Create
    // straight away.
    RECT rc = {0, 0, 400, 300};
    Create(nullptr, rc, L"parent");
  }
  ~CParent() override {
    // Destroying the window here, while the object is still whole, also destroys the child
    // controls. The tests declare the parent before the control wrapper, so the wrapper goes first
    // and the parent's window last. Without a window there is nothing to do.
    if (m_hWnd) DestroyWindow();
  }
};

std::wstring ItemText(const WTL::CListViewCtrl& list, int item, int subitem) {
  // Room for 63 characters and the terminator; the longest name in the rows has 21, so nothing is
  // cut.
  wchar_t buf[64];
  list.GetItemText(item, subitem, buf, 64);
  return buf;
}

// A negative result puts the first argument ahead, so the larger item data comes first: 10, 20, 30
// sorts to 30, 20, 10 and turns the three rows upside down. Equal data gives 0.
int CALLBACK ByDataDescending(LPARAM a, LPARAM b, LPARAM) { return a > b ? -1 : a < b ? 1 : 0; }

TEST(Controls, ListViewFillsAndReadsBackCyrillicRows) {
  InitControls();
  CParent parent;
  WTL::CListViewCtrl list;
  RECT rc = {0, 0, 380, 200};
  // Report view is needed for the columns and subitem texts below.
  ASSERT_NE(list.Create(parent, rc, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 1001U), nullptr);
  EXPECT_EQ(ui::class_name(list), L"SysListView32");
  // Check boxes must be switched on before the rows are filled, since SetCheckState works on the
  // state image that this style provides.
  list.SetExtendedListViewStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  EXPECT_EQ(list.GetExtendedListViewStyle() & (LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT),
            static_cast<DWORD>(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT));
  EXPECT_EQ(list.InsertColumn(0, L"Имя", LVCFMT_LEFT, 160), 0);
  EXPECT_EQ(list.InsertColumn(1, L"Размер", LVCFMT_RIGHT, 90), 1);
  EXPECT_EQ(list.GetColumnWidth(0), 160);

  struct Row {
    const wchar_t* name;
    const wchar_t* size;
    bool checked;
    bool selected;
  } rows[] = {
      {L"Документы", L"12 КБ", false, true},
      {L"Фотографии с дачи", L"3,4 МБ", true, false},
      {L"Отчёт за квартал.docx", L"845 байт", false, true},
  };
  for (int i = 0; i < 3; ++i) {
    // The index must come back as i, because the calls after it address the row by that number; a
    // failed insert therefore stops the test.
    ASSERT_EQ(list.InsertItem(i, rows[i].name), i);
    EXPECT_TRUE(list.SetItemText(i, 1, rows[i].size));
    // The data are 10, 20 and 30, distinct and in row order, so that sorting by them later has one
    // possible outcome.
    EXPECT_TRUE(list.SetItemData(i, static_cast<DWORD_PTR>(10 * (i + 1))));
    EXPECT_TRUE(list.SetCheckState(i, rows[i].checked));
    if (rows[i].selected) list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
  }

  EXPECT_EQ(ui::list_view_count(list), 3);
  EXPECT_EQ(ui::list_view_column(list, 0), (Texts{L"Документы", L"Фотографии с дачи", L"Отчёт за квартал.docx"}));
  EXPECT_EQ(ui::list_view_column(list, 1), (Texts{L"12 КБ", L"3,4 МБ", L"845 байт"}));
  EXPECT_EQ(ui::list_view_selection(list), (std::vector<int>{0, 2}));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ui::list_view_checked(list, i), rows[i].checked);
    EXPECT_EQ(list.GetCheckState(i) != FALSE, rows[i].checked);
    EXPECT_EQ(ItemText(list, i, 0), rows[i].name);
  }
  EXPECT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(list.GetSelectedCount(), 2u);
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  // The search begins after the given item: from 0 it passes the unselected row 1 and finds row 2.
  EXPECT_EQ(list.GetNextItem(0, LVNI_SELECTED), 2);
  EXPECT_EQ(list.GetItemData(1), 20u);

  // A short buffer gets the start of the text, always ended.
  wchar_t shortBuf[5];
  // The returned count leaves out the terminator: five places give four letters and the closing
  // null.
  EXPECT_EQ(list.GetItemText(1, 0, shortBuf, 5), 4);
  EXPECT_STREQ(shortBuf, L"Фото");

  // One selected item replaces the others; sorting goes by the items' data.
  EXPECT_TRUE(list.SelectItem(1));
  EXPECT_EQ(ui::list_view_selection(list), (std::vector<int>{1}));
  EXPECT_TRUE(list.SortItems(ByDataDescending, 0));
  EXPECT_EQ(ui::list_view_column(list, 0), (Texts{L"Отчёт за квартал.docx", L"Фотографии с дачи", L"Документы"}));
  LVFINDINFOW find = {};
  find.flags = LVFI_STRING;
  find.psz = L"Документы";
  // The row that was inserted first is now last, so finding it at 2 confirms the new order through
  // a second route.
  EXPECT_EQ(list.FindItem(&find), 2);

  EXPECT_TRUE(list.DeleteItem(0));
  EXPECT_EQ(ui::list_view_count(list), 2);
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(ui::list_view_count(list), 0);
}

TEST(Controls, TreeViewItemsWalkAndReadBackCyrillicTexts) {
  InitControls();
  CParent parent;
  WTL::CTreeViewCtrlEx tree;
  RECT rc = {0, 0, 300, 250};
  ASSERT_NE(tree.Create(parent, rc, nullptr, WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                        0, 1002U),
            nullptr);
  EXPECT_EQ(ui::class_name(tree), L"SysTreeView32");

  // TVI_LAST appends at the root, which fixes the order of the two top items checked below.
  WTL::CTreeItem cloud = tree.InsertItem(L"Облако", TVI_ROOT, TVI_LAST);
  WTL::CTreeItem quick = tree.InsertItem(L"Быстрый доступ", TVI_ROOT, TVI_LAST);
  ASSERT_FALSE(cloud.IsNull());
  WTL::CTreeItem docs = cloud.AddTail(L"Документы");
  WTL::CTreeItem photos = cloud.AddTail(L"Фото");
  WTL::CTreeItem summer = photos.AddTail(L"Лето 2026");
  // Added last but placed first, so the children read back in an order other than that of their
  // creation.
  cloud.AddHead(L"Входящие");
  EXPECT_TRUE(photos.SetData(77));
  // An item without children does not expand, so this has to follow the AddTail and AddHead calls.
  EXPECT_TRUE(cloud.Expand());
  EXPECT_TRUE(photos.Select());

  EXPECT_EQ(ui::tree_texts(tree), (Texts{L"Облако", L"Быстрый доступ"}));
  EXPECT_EQ(ui::tree_texts(tree, cloud), (Texts{L"Входящие", L"Документы", L"Фото"}));
  EXPECT_EQ(ui::tree_find(tree, {L"Облако", L"Фото", L"Лето 2026"}), summer.m_hTreeItem);
  // The first step of the path exists and the last does not; a partial match must still give null.
  EXPECT_EQ(ui::tree_find(tree, {L"Облако", L"Музыка"}), nullptr);
  EXPECT_TRUE(ui::tree_expanded(tree, cloud));
  EXPECT_FALSE(ui::tree_expanded(tree, quick));
  EXPECT_EQ(ui::tree_selection(tree), photos.m_hTreeItem);
  EXPECT_EQ(ui::tree_text(tree, ui::tree_selection(tree)), L"Фото");

  // Walks through the item objects give the same items.
  EXPECT_EQ(tree.GetRootItem(), cloud);
  EXPECT_EQ(tree.GetRootItem().GetNextSibling(), quick);
  // The first child is the one AddHead put in front, so its next sibling is docs.
  EXPECT_EQ(cloud.GetChild().GetNextSibling(), docs);
  EXPECT_EQ(summer.GetParent().GetParent(), cloud);
  EXPECT_EQ(tree.GetSelectedItem(), photos);
  EXPECT_TRUE(photos.HasChildren());
  EXPECT_FALSE(docs.HasChildren());
  EXPECT_EQ(photos.GetData(), 77u);
  // The returned state may carry other bits, hence the mask before comparing.
  EXPECT_NE(cloud.GetState(TVIS_EXPANDED) & TVIS_EXPANDED, 0u);
  wchar_t text[32];
  ASSERT_TRUE(summer.GetText(text, 32));
  EXPECT_STREQ(text, L"Лето 2026");
  // Items at every level are counted: two at the root, three under cloud and one under photos.
  EXPECT_EQ(tree.GetCount(), 6u);

  EXPECT_TRUE(docs.SetText(L"Мои документы"));
  EXPECT_EQ(ui::tree_texts(tree, cloud), (Texts{L"Входящие", L"Мои документы", L"Фото"}));
  EXPECT_TRUE(cloud.Expand(TVE_COLLAPSE));
  EXPECT_FALSE(ui::tree_expanded(tree, cloud));
  // The handle in summer is dead after this, so the check that follows searches by path instead of
  // asking the item.
  EXPECT_TRUE(summer.Delete());
  EXPECT_EQ(ui::tree_find(tree, {L"Облако", L"Фото", L"Лето 2026"}), nullptr);
  EXPECT_TRUE(tree.DeleteAllItems());
  EXPECT_TRUE(ui::tree_texts(tree).empty());
}

TEST(Controls, MenusOwnedOrBorrowedAndTrackedOnAMonitor) {
  // A raw copy of the handle outlives the wrapper, so that IsMenu can be asked after the wrapper's
  // end.
  HMENU kept = nullptr;
  {
    WTL::CMenu menu;
    ASSERT_TRUE(menu.CreatePopupMenu());
    EXPECT_TRUE(menu.AppendMenu(MF_STRING, 10, L"Открыть"));
    EXPECT_TRUE(menu.AppendMenu(MF_SEPARATOR));
    EXPECT_TRUE(menu.AppendMenu(MF_STRING | MF_CHECKED, 11, L"Синхронизировать"));
    // A borrowing handle, because AppendMenu below makes the submenu part of the menu, which
    // destroys it along with itself. An owning CMenu here would destroy it a second time.
    WTL::CMenuHandle sub(::CreatePopupMenu());
    sub.AppendMenu(MF_STRING, 12, L"Вложенный");
    EXPECT_TRUE(menu.AppendMenu(MF_STRING, sub, L"Ещё"));
    EXPECT_EQ(menu.GetMenuItemCount(), 4);
    wchar_t text[32];
    EXPECT_GT(menu.GetMenuString(10, text, 32, MF_BYCOMMAND), 0);
    EXPECT_STREQ(text, L"Открыть");
    EXPECT_NE(menu.GetMenuState(11, MF_BYCOMMAND) & MF_CHECKED, 0u);
    menu.EnableMenuItem(10, MF_BYCOMMAND | MF_GRAYED);
    EXPECT_NE(menu.GetMenuState(10, MF_BYCOMMAND) & MF_GRAYED, 0u);
    // Positions count the separator too: 0 is the first command, 1 the separator, 2 the checked
    // command and 3 the submenu.
    EXPECT_EQ(menu.GetSubMenu(3), sub.m_hMenu);
    EXPECT_EQ(menu.GetMenuItemID(2), 11u);
    kept = menu.m_hMenu;
  }
  EXPECT_FALSE(::IsMenu(kept)) << "a managed menu is destroyed with its object";

  HMENU detached = nullptr;
  {
    WTL::CMenu menu;
    menu.CreatePopupMenu();
    // The wrapper is empty after this, and the test has to destroy the menu itself at the end.
    detached = menu.Detach();
  }
  EXPECT_TRUE(::IsMenu(detached)) << "a detached menu stays";
  {
    WTL::CMenuHandle borrowed(detached);
  }
  EXPECT_TRUE(::IsMenu(detached)) << "a borrowed menu stays";
  ::DestroyMenu(detached);

  // Popup menus keep their x on a monitor; y is never changed.
  MONITORINFO mi = {sizeof(mi)};
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi));
  // The expected values use the work area, while the points outside are built from the full
  // monitor; the two rectangles differ where a taskbar stands at the left or right edge.
  const RECT work = mi.rcWork;
  const RECT screen = mi.rcMonitor;
  // Two rows also lie above or below the monitor, to show that y does not disturb the result: x
  // 120 stays 120 though y is 4000 below the bottom edge.
  struct Case {
    const char* name;
    int x, y, expected;
  } cases[] = {
      {"on the monitor", 100, 100, 100},
      {"left of it", screen.left - 500, 100, work.left},
      {"right of it", screen.right + 300, 100, work.right},
      {"below it, x inside", 120, screen.bottom + 4000, 120},
      {"left and above", screen.left - 50, screen.top - 50, work.left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WTL::ClampXToMonitor(c.x, c.y), c.expected);
  }
}

// An owning wrapper never comes from a handle unasked: a temporary would delete it.
static_assert(!std::is_convertible<HBITMAP, WTL::CBitmap>::value, "owning bitmaps are made explicitly");
// Implicit conversion is fine for a borrowing wrapper, as the end of a temporary leaves the handle
// alone.
static_assert(std::is_convertible<HBITMAP, WTL::CBitmapHandle>::value, "borrowed bitmaps convert");
static_assert(!std::is_convertible<HMENU, WTL::CMenu>::value, "owning menus are made explicitly");
static_assert(std::is_convertible<HMENU, WTL::CMenuHandle>::value, "borrowed menus convert");
static_assert(!std::is_convertible<HDC, WTL::CDC>::value, "owning DCs are made explicitly");
static_assert(std::is_convertible<HDC, WTL::CDCHandle>::value, "borrowed DCs convert");

TEST(Controls, BitmapsAreDeletedWithTheirOwnerUnlessDetached) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = 16;
  // A negative height asks for rows stored from the top down; GetSize must still report 8, not -8.
  bi.bmiHeader.biHeight = -8;
  bi.bmiHeader.biPlanes = 1;
  // At 32 bits per pixel no colour table is needed, so a plain BITMAPINFO is large enough.
  bi.bmiHeader.biBitCount = 32;
  // This memory belongs to the bitmap and goes away with it; the test never reads through the
  // pointer.
  void* bits = nullptr;

  HBITMAP owned = nullptr;
  {
    auto holder = std::make_shared<WTL::CBitmapT<1>>();
    EXPECT_TRUE(holder->IsNull());
    owned = holder->CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits);
    ASSERT_NE(owned, nullptr);
    SIZE size = {};
    ASSERT_TRUE(holder->GetSize(size));
    EXPECT_EQ(size.cx, 16);
    EXPECT_EQ(size.cy, 8);
  }
  // GetObjectType answers 0 for a handle that no longer names a GDI object.
  EXPECT_EQ(::GetObjectType(owned), 0u) << "the managed holder deleted its bitmap";

  HBITMAP taken = nullptr;
  {
    WTL::CBitmap holder;
    holder.CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits);
    // From here the bitmap has no owner until the last holder of this test takes it over.
    taken = holder.Detach();
    EXPECT_TRUE(holder.IsNull());
  }
  EXPECT_EQ(::GetObjectType(taken), static_cast<DWORD>(OBJ_BITMAP)) << "a detached bitmap belongs to its taker";
  {
    WTL::CBitmapHandle borrowed(taken);
  }
  EXPECT_EQ(::GetObjectType(taken), static_cast<DWORD>(OBJ_BITMAP));

  // Replacing the bitmap of a managed holder deletes the old one.
  WTL::CBitmap holder(taken);
  // The holder owns `taken` by now, so making a new bitmap must delete it first or it would leak.
  // The new one is deleted with the holder.
  holder.CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits);
  EXPECT_EQ(::GetObjectType(taken), 0u);
  EXPECT_NE(holder.m_hBitmap, nullptr);
}

// ---- An in-memory dialog with the common controls of version 6 ------------------

// Themed controls need version 6 of the common controls, which a program
// asks for in its manifest; a test program gets it from an activation
// context made from the same manifest text.
class CommonControls6 {
public:
  // Writes the manifest into the folder, makes a context from it and activates that. A failure at
  // either step does not throw; it leaves the cookie at 0, which active() reports.
  explicit CommonControls6(const sarvel::test::temp_folder& folder) {
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
        "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
        "version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
        "</dependentAssembly></dependency>\n</assembly>\n";
    const std::wstring path = folder.write_file(L"controls6.manifest", manifest).wstring();
    ACTCTXW ctx = {sizeof(ctx)};
    // The structure keeps a bare pointer, so path has to live until CreateActCtxW returns.
    ctx.lpSource = path.c_str();
    m_ctx = ::CreateActCtxW(&ctx);
    if (m_ctx != INVALID_HANDLE_VALUE && !::ActivateActCtx(m_ctx, &m_cookie)) m_cookie = 0;
  }
  ~CommonControls6() {
    // Deactivation comes before the release of the context. Activation belongs to the calling
    // thread and nests, so the object must end on the thread that made it, after any context
    // activated later.
    if (m_cookie) ::DeactivateActCtx(0, m_cookie);
    if (m_ctx != INVALID_HANDLE_VALUE) ::ReleaseActCtx(m_ctx);
  }
  bool active() const { return m_cookie != 0; }

private:
  // CreateActCtxW reports failure with INVALID_HANDLE_VALUE, not null, so the same value marks "no
  // context" here.
  HANDLE m_ctx = INVALID_HANDLE_VALUE;
  ULONG_PTR m_cookie = 0;
};

// The template and the GetDlgItem calls share these ids; they must stay apart from each other and
// from IDOK and IDCANCEL.
constexpr WORD kLink = 1001;
constexpr WORD kName = 1002;
constexpr WORD kRemember = 1003;

class CSignInDialog : public ATL::CIndirectDialogImpl<CSignInDialog>, public WTL::CWinDataExchange<CSignInDialog> {
public:
  // Fills m_Template, from which the base class makes the dialog. Positions are dialog units,
  // which scale with the font, and each RECT holds edges, not sizes: a right edge of 213 in a
  // width of 220 leaves the same margin of 7 as on the left. Controls are added in tab order.
  void DoInitTemplate() {
    RECT rc = {0, 0, 220, 110};
    m_Template.Create(L"Вход в Облако", rc, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, L"Segoe UI", 9,
                      FW_NORMAL);
    RECT link = {7, 7, 213, 17};
    // Starts as a plain static control; OnInitDialog turns it into the hyperlink, and the part
    // between the tags becomes the link.
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, kLink, link, WS_VISIBLE | WS_TABSTOP, 0,
                             L"Нет аккаунта? <a>Зарегистрируйтесь</a> за минуту");
    RECT label = {7, 24, 60, 34};
    // Nothing looks this label up, so unlike the others it has no named id.
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, 0xFFFF, label, WS_VISIBLE, 0, L"Имя:");
    RECT name = {62, 22, 213, 36};
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_EDIT, kName, name,
                             WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, L"");
    RECT remember = {7, 44, 150, 56};
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, kRemember, remember,
                             WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, L"Запомнить меня");
    RECT ok = {106, 88, 156, 102};
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, IDOK, ok, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0,
                             L"Войти");
    RECT cancel = {163, 88, 213, 102};
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, IDCANCEL, cancel, WS_VISIBLE | WS_TABSTOP, 0,
                             L"Отмена");
  }

  BEGIN_MSG_MAP(CSignInDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
  END_MSG_MAP()

  BEGIN_DDX_MAP(CSignInDialog)
  END_DDX_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    // Styles and colours are set before SubclassWindow, so that they are in place when the wrapper
    // takes over the control and reads its tagged text.
    m_link.SetHyperLinkExtendedStyle(HLINK_USETAGS | HLINK_UNDERLINEHOVER | HLINK_COMMANDBUTTON | HLINK_SINGLELINE);
    m_link.m_clrLink = m_link.m_clrVisited = RGB(21, 98, 239);
    m_link.SubclassWindow(GetDlgItem(kLink));
    // These two wrappers just hold the handle to send messages through it, whereas m_link also
    // receives its control's messages and so must live as long as the window.
    m_name = GetDlgItem(kName);
    m_remember = GetDlgItem(kRemember);
    // The result is kept in a field because the test can check it only once Create has returned.
    exchanged = DoDataExchange(DDX_LOAD) != FALSE;
    // TRUE leaves the first focus to the dialog manager.
    return TRUE;
  }

  WTL::CHyperLink m_link;
  WTL::CEdit m_name;
  WTL::CButton m_remember;
  // Starts false, so the test also fails if WM_INITDIALOG never reaches the handler.
  bool exchanged = false;
};

TEST(Controls, InMemoryDialogWithHyperlinkThemedButtonsAndTypedText) {
  sarvel::test::temp_folder folder;
  // Must be active before the dialog is made, since a control gets its class version when it is
  // created. Declared after the folder, it is also released before the folder goes.
  CommonControls6 v6(folder);
  ASSERT_TRUE(v6.active());
  CSignInDialog dlg;
  // A modeless dialog: Create returns with WM_INITDIALOG already handled, so the fields set there
  // can be checked at once. The test destroys the window itself at the end.
  HWND h = dlg.Create(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(dlg.exchanged) << "the empty exchange map answers success";
  EXPECT_EQ(ui::window_text(dlg.m_link), L"Нет аккаунта? Зарегистрируйтесь за минуту") << "the tags are not shown";
  // Version 6 is in use: only it measures a button for its text.
  SIZE ideal = {};
  // The temporary wrapper does not own the button, so its end leaves the window in place.
  EXPECT_TRUE(WTL::CButton(::GetDlgItem(h, IDOK)).GetIdealSize(&ideal));
  EXPECT_GT(ideal.cx, 0);

  dlg.ShowWindow(SW_SHOW);
  // Typed input goes to the foreground window, and within it to the control with the focus, so
  // both are set before the typing.
  ASSERT_TRUE(ui::make_foreground(h));
  dlg.m_name.SetFocus();
  ui::type_text(L"Анна Петрова");
  // Keystrokes arrive as messages, so the test pumps until the whole text is there instead of
  // reading it at once.
  EXPECT_TRUE(ui::pump_until([&] { return ui::window_text(dlg.m_name) == L"Анна Петрова"; }));
  int start = -1, end = -1;
  dlg.m_name.GetSel(start, end);
  // Four letters, a space and seven letters make 12; start and end being equal means that nothing
  // is selected.
  EXPECT_EQ(start, 12);
  EXPECT_EQ(end, 12) << "the caret after the typed text";
  // The end position is exclusive: 0 to 4 covers the first name and leaves the space, so the five
  // new letters join the surname correctly.
  dlg.m_name.SetSel(0, 4);
  dlg.m_name.ReplaceSel(L"Мария");
  EXPECT_EQ(ui::window_text(dlg.m_name), L"Мария Петрова");

  dlg.m_remember.SetCheck(BST_CHECKED);
  EXPECT_TRUE(ui::is_checked(dlg.m_remember));
  EXPECT_EQ(dlg.m_remember.GetCheck(), BST_CHECKED);
  ::RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  // An empty result would mean that no screenshot was kept.
  EXPECT_FALSE(ui::save_screenshot(h, "Controls", "sign_in_dialog").empty());
  ::DestroyWindow(h);
}

}  // namespace controls_test
