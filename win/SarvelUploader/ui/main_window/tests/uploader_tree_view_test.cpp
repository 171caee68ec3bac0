// The navigation tree in a real window, signed in against the emulator
// through the real holder (the hidden main frame): its top level, the folder
// tree as the content services list it, the Tasks item from the task
// manager's batches, selection, label editing and the commands with their
// state answers. A plain top-level window plays the main window.
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/task2.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/modal_driver.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"
#include "core/util/quick_access_item.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/quick_access_item_lists.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/ui/main_window/selection_preserver.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_content_pane.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_folder_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_splitter_window.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_drop_target.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <commctrl.h>

namespace {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
namespace Command = MainWindowCommand;
using sarvel::core::detail::task2;

// The limit given to the long waits on the emulator, the core and the GUI queue. Each such wait
// also passes a condition, so the figure bounds a failing run and does not set the pace of a
// passing one.
constexpr std::chrono::seconds patience(30);

using signed_in_test::RemoveState;

// Plays the main window: reflects the tree's notifications and routes 0x8003 to 0x8005 to it.
class CTestMainWindow : public ATL::CWindowImpl<CTestMainWindow, ATL::CWindow, ATL::CFrameWinTraits>,
                        public Uploader::IUploaderMainWindow {
public:
  // The map below takes the routed range first and hands it to OnRouted. REFLECT_NOTIFICATIONS
  // then sends the tree's WM_NOTIFY back to the tree itself, the way a child control's notices
  // reach its own ATL class; without it the selection, expansion and label-edit notices would stop
  // at this window.
  DECLARE_WND_CLASS(L"SarvelTest.TreeHost")
  BEGIN_MSG_MAP(CTestMainWindow)
    MESSAGE_RANGE_HANDLER(0x8003, 0x8005, OnRouted)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  LRESULT OnRouted(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    // The handle stays null until MakeTree has finished creating the tree, so a routed message
    // that comes earlier is answered with 0. State() reads 0 as "nobody answered".
    return tree ? ::SendMessageW(tree, message, wParam, lParam) : 0;
  }

  HWND GetHwnd() const override { return m_hWnd; }
  void UpdateTitleAndIcon() override { ++titleUpdates; }
  void BringToForeground() override {}
  // The queries and navigation calls give fixed answers, because the tests drive the tree directly
  // and watch what it reports through the Show methods below.
  bool IsQuickAccessSelected() const override { return false; }
  boost::shared_ptr<Node> GetSelectedTreeNode() const override { return nullptr; }
  bool NavigateTo(const std::string&, bool, bool) override { return true; }
  bool NavigateToQuickAccessFolder(const std::string&, std::int32_t) override { return false; }
  bool SelectTasksNode(const boost::shared_ptr<task2>&) override { return false; }
  bool SelectQuickAccessNode() override { return false; }
  // The history steps the tree's selection records.
  void ShowFolder(const boost::shared_ptr<Node>& folder) override {
    // One line is recorded per step: the folder "Docs" gives "folder:Docs" and the disk root,
    // whose description is empty, gives "folder:". Tests compare the whole vector, so a step
    // reported twice fails as well as a missing one.
    shown.push_back("folder:" + DescribeNode(folder));
    UpdateTitleAndIcon();
  }
  void ShowQuickAccessFolder(const boost::shared_ptr<Node>& folder, std::int32_t kind) override {
    // The kind number goes into the text so that one cloud folder shown from two lists can be told
    // apart: "favorite3:A" when it is pinned, "favorite4:A" when it is recent.
    shown.push_back("favorite" + std::to_string(kind) + ":" + DescribeNode(folder));
    UpdateTitleAndIcon();
  }
  void ShowTasks() override { shown.push_back("tasks"); }
  void ShowQuickAccess() override { shown.push_back("favorites"); }
  void ShowTrash() override { shown.push_back("trash"); }
  Uploader::CUploaderDisplayInfoHolder* GetDisplayInfoHolder() override { return &display; }

  Uploader::CUploaderDisplayInfoHolder display;
  // A plain handle that owns nothing. MakeTree sets it once the tree's window exists; the window
  // itself belongs to the fixture's tree member.
  HWND tree = nullptr;
  // Counts direct calls from the tree and also the ones made inside ShowFolder and
  // ShowQuickAccessFolder. A test that checks it therefore reads the value first and compares with
  // that value plus one.
  int titleUpdates = 0;
  std::vector<std::string> shown;
};

// Tests call SignIn and then MakeTree, since the tree reads account data such as the trash size
// while it is made. Two variations exist: MakeTree(nullptr) for a tree without services, and
// frame->Create() alone for a frame that is not signed in. Members are destroyed in reverse order
// of declaration, so the emulator and the temporary folder outlive the frame, and the host and
// tree go before it.
class TreeViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    // What an earlier test stored is cleared before any setting is assigned, otherwise the removal
    // would take the new values too. The account is put into the emulator before the core is
    // pointed at it, so the token is known when SignIn uses it.
    RemoveState();
    signed_in_test::AddAccount(emulator, "tok-tree");
    signed_in_test::UseEmulatedCore(emulator);
    auto& settings = Settings::SettingsManager::Instance();
    // The sync folder and the downloads folder both lie under the temporary folder, so nothing
    // reaches the real profile. With syncing switched off no folder counts as synchronised, which
    // the menu test relies on when it expects "Keep online only" to be grayed.
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    settings.Advanced.SyncEnabled.Assign(false);
    settings.General.DownloadsFolder.Assign((temp.path() / L"Downloads").wstring());
    // The exits replace what would leave the process: the browser, a new main window and Explorer.
    // Each one appends to a vector of the fixture through the captured pointer, so they have to be
    // taken out again in TearDown before the fixture goes.
    TreeViewExits exits;
    exits.openWebPage = [this](const std::wstring& url) { pages.push_back(url); };
    exits.openMainWindow = [this](const Uploader::MainWindowStartParams& params) { windows.push_back(params); };
    // Answers true, as if the folder had been opened, so the tree follows its success path after
    // the call.
    exits.openFolder = [this](const std::wstring& path) {
      explorer.push_back(path);
      return true;
    };
    exits.showInExplorer = [this](const std::wstring& folder, const std::wstring& item) {
      explorer.push_back(folder + L"|" + item);
    };
    SetTreeViewExitsForTests(exits);
    // Constructed but not yet created as a window. SignIn or the test itself calls Create(), and
    // for a test that does neither TearDown checks for a window before it destroys one.
    frame.reset(new CMainFrame);
  }
  void TearDown() override {
    // The order goes from user to provider. The tree goes first, while its parent and the services
    // behind it still exist; then the host and the frame. After that the exits are reset, the real
    // core is put back and the stored state removed, when no window is left that could write it
    // again.
    if (tree.m_hWnd) tree.DestroyWindow();
    if (host.m_hWnd) host.DestroyWindow();
    if (frame && frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    SetTreeViewExitsForTests(TreeViewExits());
    signed_in_test::UseRealCore();
    RemoveState();
  }

  // Signed in; the tree made once the account's disk information is known.
  void SignIn() {
    // The token has to be the one SetUp gave to the emulator. The user id "4001" comes back later
    // as the folder name in GuiLog() and as the uid in the trash page's address, and "ann" as its
    // login.
    ASSERT_TRUE(frame->Create());
    frame->OnLoggedIn("tok-tree", "4001", "ann");
    ASSERT_TRUE(frame->GetCore());
    // Three conditions are awaited together because they come true separately. A non-null
    // GetDiskInfo() does not yet promise that the sizes in it have arrived, so a test that needs
    // the trash size waits for that on its own. The ASSERT macros here leave just this helper,
    // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(ui::pump_until([&] { return frame->IsCoreStarted() && frame->IsConnected() && frame->GetDiskInfo(); },
                               patience));
  }
  // Accepts a null uploader for the case without services. The host is created first because the
  // tree needs it twice, as its parent window and as its IUploaderMainWindow.
  void MakeTree(Uploader::IUploader* uploader) {
    RECT rc = {100, 100, 100 + 320, 100 + 480};
    host.Create(nullptr, rc, L"Tree", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
    ASSERT_TRUE(tree.Create(host.m_hWnd, uploader, &host) != nullptr);
    host.tree = tree.m_hWnd;
    // A fixed size inside the host's 320 by 480 frame, large enough for the items the tests click,
    // drop onto and photograph.
    tree.MoveWindow(0, 0, 300, 440);
  }
  bool WaitForChildren(HTREEITEM item, std::size_t count) {
    // The test is "at least", so a further child that arrives between two polls does not make the
    // wait miss its moment. Exact contents are compared afterwards through Texts(). The count
    // comes from the control itself, not from the service's tree.
    return ui::pump_until([&] { return ui::tree_children(tree.m_hWnd, item).size() >= count; }, patience);
  }
  std::vector<std::wstring> Texts(HTREEITEM parent) { return ui::tree_texts(tree.m_hWnd, parent); }
  // Looks at direct children and compares the whole text, case included; the first match wins and
  // no match gives null. Items are replaced when a folder is renamed or moved, so tests call this
  // again instead of keeping an old handle.
  HTREEITEM Child(HTREEITEM parent, const std::wstring& text) {
    for (HTREEITEM item : ui::tree_children(tree.m_hWnd, parent))
      if (ui::tree_text(tree.m_hWnd, item) == text) return item;
    return nullptr;
  }
  // The answer of 0x8004 through the test main window: absent when nobody answered.
  boost::optional<bool> State(UINT id) {
    // A fresh record for each question, so no answer is left over from the one before. The message
    // goes to the host and reaches the tree through OnRouted. A reply other than 1 becomes none,
    // which differs from an answered "disabled", and comparing with optional(false) therefore
    // fails when nobody answered.
    CommandUIState state;
    if (::SendMessageW(host.m_hWnd, RoutedMessage::CommandState, id, reinterpret_cast<LPARAM>(&state)) != 1)
      return boost::none;
    return state.enabled;
  }
  std::string GuiLog() const {
    // The log lies in a folder named after the user id, so there is something to read once SignIn
    // has used "4001". Besides being checked, its text is printed with many failed waits to show
    // how far the tree got.
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"gui.log");
  }
  void Shot(const std::string& state) {
    ::RedrawWindow(host.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    // The condition is never true, so this runs the message loop for the full 300 ms and lets
    // pending paints and timers be handled before the picture is taken.
    ui::pump_until([] { return false; }, std::chrono::milliseconds(300));
    ui::save_screenshot(host.m_hWnd, "TreeView", state);
  }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CMainFrame> frame;
  CTestMainWindow host;
  CUploaderTreeView tree;
  std::vector<std::wstring> pages;
  std::vector<Uploader::MainWindowStartParams> windows;
  // Both Explorer exits write here: a plain path comes from openFolder, while "folder|item" comes
  // from showInExplorer.
  std::vector<std::wstring> explorer;
};

// New folders are taken in the order of their parent's children, whatever
// order the notice lists them in; a node no longer among the children comes
// last, and an empty entry or a repeated one is dropped.
TEST(TreeViewOrder, AddedNodesFollowTheParentsChildren) {
  // No window and no sign-in are needed, because InParentOrder is a static function over nodes.
  // The children are added as "a 9", "a 10", "b", which is natural order; by bytes "a 10" would
  // come first, since '1' is less than '9'.
  const Uploader::DiskNodePtr root = CreateRootNode();
  Uploader::DiskNodeList children;
  for (const char* name : {"a 9", "a 10", "b"}) {
    children.push_back(root->AddChild(Uploader::CDiskNodeData(std::string(name))));
    children.back()->data.owner = children.back();
  }
  // Made by itself and never added under the root, so it stands for a folder that has left between
  // the notice and its handling.
  const Uploader::DiskNodePtr gone = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData(std::string("gone")));
  const Uploader::DiskNodePtr& a9 = children[0];
  const Uploader::DiskNodePtr& a10 = children[1];
  const Uploader::DiskNodePtr& b = children[2];
  // Take "one gone": the notice lists gone, b, a10. The root's children are walked as a9, a10, b,
  // which picks a10 and b, and gone is put after them. In "empty and repeated" the null entry and
  // the second a10 vanish, leaving a9, a10.
  const struct {
    const char* what;
    Uploader::DiskNodeList added;
    Uploader::DiskNodeList wanted;
  } cases[] = {
      {"byte order", {a10, a9, b}, {a9, a10, b}},
      {"a part", {b, a9}, {a9, b}},
      {"one gone", {gone, b, a10}, {a10, b, gone}},
      {"empty and repeated", {a10, nullptr, a10, a9}, {a9, a10}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.wanted, CUploaderTreeView::InParentOrder(root, c.added)) << c.what;
  EXPECT_EQ((Uploader::DiskNodeList{b, a9}), CUploaderTreeView::InParentOrder(nullptr, {b, a9}))
      << "without a parent the notice's order stays";
}

TEST_F(TreeViewTest, TheTopLevelAndTheFolderTreeFollowTheService) {
  // The names cover several checks at once: "Alpha 10" and "Alpha 9" are made in the wrong order
  // to show the sorting, "f.txt" must not appear in a tree of folders, "Docs/B" gives a second
  // level, and the deleted 100 bytes make the trash non-empty.
  emulator.tree().make_folder("Docs");
  emulator.tree().make_folder("Docs/B");
  emulator.tree().make_folder("Alpha 10");
  emulator.tree().make_folder("Alpha 9");
  emulator.tree().put_file("f.txt", "file");
  emulator.tree().put_file("junk.txt", std::string(100, 'j'));
  emulator.tree().trash("junk.txt");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // The tree reads the trash size when it is made: the account's answer must be in.
  ASSERT_TRUE(ui::pump_until([&] {
    // The information is fetched again on each poll. The size is tested for presence before it is
    // read, because it is absent until the account's answer has come.
    const auto info = frame->GetDiskInfo();
    return info && info->trash_size() && *info->trash_size() > 0;
  }, patience));
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));

  // The mask keeps the low 16 bits, where a control's own styles live. The general window styles
  // such as WS_CHILD and WS_VISIBLE are in the high word and are not compared.
  EXPECT_EQ(0x902Du, static_cast<DWORD>(tree.GetStyle()) & 0xFFFFu);
  EXPECT_EQ(0u, tree.GetExStyle() & WS_EX_CLIENTEDGE);
  EXPECT_EQ(static_cast<int>(CUploaderTreeView::ControlId), ::GetDlgCtrlID(tree.m_hWnd));
  // The row is the 16-pixel icon scaled to the screen, plus 4 pixels that are not scaled: 20 at 96
  // dpi, and 24 + 4 = 28 at 144 dpi.
  EXPECT_EQ(::MulDiv(16, ui::expected_dpi(), 96) + 4, tree.GetItemHeight());
  char prefix[64];
  // The prefix carries the window handle in lowercase hexadecimal, so each tree marks its own log
  // lines. Later checks search for the prefix together with the message and so cannot match a line
  // from another tree.
  std::snprintf(prefix, sizeof prefix, "TreeView(%llx) ", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(tree.m_hWnd)));
  EXPECT_EQ(prefix, tree.GetLogPrefix());

  // No transfers: no Tasks item.
  EXPECT_EQ((std::vector<std::wstring>{Localization::GetString(31284), Localization::GetString(31282),
                                       Localization::GetString(31283)}),
            Texts(nullptr));
  // Started at -1, which is no valid image index, so a call that fills in nothing cannot pass for
  // a match.
  int image = -1;
  int selected_image = -1;
  tree.GetItemImage(tree.GetTrashItem(), image, selected_image);
  EXPECT_EQ(GetNodeListIndexOf(255), image) << "the account's trash holds 100 bytes";
  tree.GetItemImage(tree.GetQuickAccessItem(), image, selected_image);
  EXPECT_EQ(GetNodeListIndexOf(260), image);

  // The root opens by itself once its listing arrives; folders only, in natural order.
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 3));
  EXPECT_EQ((std::vector<std::wstring>{L"Alpha 9", L"Alpha 10", L"Docs"}), Texts(tree.GetDiskRootItem()));
  EXPECT_TRUE(ui::tree_expanded(tree.m_hWnd, tree.GetDiskRootItem()));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  ASSERT_TRUE(docs);
  // The unary plus turns the enumerator into its number, which is the form GetItemKind and
  // FindItem work with.
  EXPECT_EQ(+TreeItemKind::DiskFolder, tree.GetItemKind(docs));
  EXPECT_EQ(+TreeItemKind::DiskRoot, tree.GetItemKind(tree.GetDiskRootItem()));
  // The root item has a kind of its own, yet a search for its node under the folder kind still
  // finds it. Code that looks up a folder's item by node therefore needs no special case for the
  // root.
  EXPECT_EQ(tree.GetDiskRootItem(), tree.FindItem(+TreeItemKind::DiskFolder, tree.GetItemNode(tree.GetDiskRootItem())));

  // The root's expansion asks for its folders' listings; the subfolder arrives below its folder.
  ASSERT_TRUE(WaitForChildren(docs, 1)) << GuiLog();
  EXPECT_EQ((std::vector<std::wstring>{L"B"}), Texts(docs));
  // The disk root's path is empty, so its log line has nothing between the quotes. The folder's
  // line further on names "Docs".
  EXPECT_NE(std::string::npos, GuiLog().find(tree.GetLogPrefix() + "Expanded \"\""));
  tree.Expand(docs, TVE_EXPAND);
  EXPECT_NE(std::string::npos, GuiLog().find(tree.GetLogPrefix() + "Expanded \"Docs\""));

  // A folder made in the cloud takes its place among the siblings.
  emulator.tree().make_folder("Beta");
  // Asks for the root's listing again, the root being the empty path. The emulator's tree was
  // changed directly, and this request is what makes the client see the new folder.
  frame->RequestFolderContent("", false);
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 4));
  EXPECT_EQ((std::vector<std::wstring>{L"Alpha 9", L"Alpha 10", L"Beta", L"Docs"}), Texts(tree.GetDiskRootItem()));
  tree.SelectItem(docs);
  Shot("expanded_folders_trash_full");

  // A folder removed in the cloud goes with the records of its whole subtree, and so does the context item.
  tree.SelectItem(Child(tree.GetDiskRootItem(), L"Beta"));
  // The selection is put on a folder that stays, and the context item on one two levels down. The
  // removal then has to clear the context item because its ancestor went, not because it was
  // selected or removed directly.
  tree.SetContextItem(Child(docs, L"B"));
  const std::size_t records = tree.GetItemMapSize();
  ASSERT_TRUE(emulator.tree().remove("Docs"));
  frame->RequestFolderContent("", false);
  ASSERT_TRUE(ui::pump_until([&] { return Texts(tree.GetDiskRootItem()).size() == 3; }, patience));
  EXPECT_EQ((std::vector<std::wstring>{L"Alpha 9", L"Alpha 10", L"Beta"}), Texts(tree.GetDiskRootItem()));
  // "Docs" and "Docs/B" each had a record, so two fewer remain. A record left for the lower folder
  // would map a deleted item to a node.
  EXPECT_EQ(records - 2, tree.GetItemMapSize());
  EXPECT_EQ(nullptr, tree.GetContextItem());
}

TEST_F(TreeViewTest, SelectionShowsTheEntryAndNeverStaysOnTrash) {
  emulator.tree().make_folder("Docs");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 1));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  ASSERT_TRUE(docs);

  // The disk root comes last on purpose: the checks after the loop expect the selection to return
  // to the root, the last item selected before Trash is tried.
  struct Case {
    HTREEITEM item;
    const char* shown;
  };
  const Case cases[] = {{tree.GetQuickAccessItem(), "favorites"},
                        {docs, "folder:Docs"},
                        {tree.GetDiskRootItem(), "folder:"}};
  for (const Case& c : cases) {
    host.shown.clear();
    tree.SelectItem(c.item);
    // Exactly one step per selection is expected. The context item has to follow as well, since
    // the commands act on the context item and not on the selection.
    EXPECT_EQ(std::vector<std::string>{c.shown}, host.shown);
    EXPECT_EQ(c.item, tree.GetContextItem());
  }
  // The same selection handled again tells nobody.
  host.shown.clear();
  // Called directly because the control sends no notice when the selected item is selected again.
  // Without this guard, handling the same selection twice would add a second step to the history.
  tree.OnSelectionChanged();
  EXPECT_TRUE(host.shown.empty());

  // The keyboard reaches Trash (the last item): the selection comes straight back.
  ui::make_foreground(host.m_hWnd);
  tree.SetFocus();
  // Sent, not posted, so the key has been fully handled when the call returns and the next line
  // can check the selection without a wait. The programmatic selection below has to end the same
  // way.
  tree.SendMessage(WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(tree.GetDiskRootItem(), tree.GetSelectedItem());
  tree.SelectItem(tree.GetTrashItem());
  EXPECT_EQ(tree.GetDiskRootItem(), tree.GetSelectedItem());

  // A click on Trash opens the trash web page with the user added.
  RECT rc = {};
  // TRUE asks for the rectangle of the text alone. Its centre lies on the label, whereas the
  // centre of the whole row could fall on the empty part to the right of it.
  tree.GetItemRect(tree.GetTrashItem(), &rc, TRUE);
  ui::click_at(tree.m_hWnd, POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
  ASSERT_TRUE(ui::pump_until([&] { return !pages.empty(); }, patience)) << GuiLog();
  // Both values are those passed to OnLoggedIn in SignIn, which shows that the address is
  // completed for the signed-in user.
  EXPECT_NE(std::wstring::npos, pages.front().find(L"uid=4001"));
  EXPECT_NE(std::wstring::npos, pages.front().find(L"login=ann"));
  EXPECT_NE(std::string::npos, GuiLog().find(tree.GetLogPrefix() + "Trash clicked"));
  EXPECT_EQ(tree.GetDiskRootItem(), tree.GetSelectedItem());
}

TEST_F(TreeViewTest, TheTasksItemComesWithTheFirstTransferAndGoesWithTheLast) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  EXPECT_FALSE(tree.GetTasksItem());
  // A task made by hand and given to the core listener, so the tree's reaction is tested without a
  // real transfer running. The same object is used for both events below, as the second has to
  // refer to the transfer the first announced.
  auto task = boost::make_shared<task2>(2, 7);
  task->state = 2;
  task->cloud_path = "/Docs";
  const auto listener = frame->GetCoreListener();
  ASSERT_TRUE(listener);
  // The event is first left with the listener and then the frame is told to look. The item appears
  // some time later, so the test runs the message loop until it does. Event 0 brings the item here
  // and event 3 takes it away again further on.
  listener->on_task_event(0, task, true);
  frame->OnTaskEvent();
  ASSERT_TRUE(ui::pump_until([&] { return tree.GetTasksItem() != nullptr; }, patience));
  const std::vector<std::wstring> top = Texts(nullptr);
  ASSERT_EQ(4u, top.size());
  // Position 0 means the item's text begins with the localized label; whatever follows the label
  // is not checked.
  EXPECT_EQ(0u, top[0].find(Localization::GetString(31281))) << "Tasks first";
  EXPECT_EQ(+TreeItemKind::Tasks, tree.GetItemKind(tree.GetTasksItem()));
  int image = -1;
  int selected_image = -1;
  tree.GetItemImage(tree.GetTasksItem(), image, selected_image);
  EXPECT_EQ(GetNodeListIndexOf(250), image);
  Shot("tasks_item");

  // Open in new window on Tasks asks for a window on the transfers.
  tree.SetContextItem(tree.GetTasksItem());
  EXPECT_EQ(boost::optional<bool>(true), State(Command::OpenInNewWindow));
  // Sent straight to the tree as WM_COMMAND, where 0 is the reply of a handled message. The routed
  // form used elsewhere replies 1, so the proof that the command ran is the recorded window
  // request.
  EXPECT_EQ(0, tree.SendMessage(WM_COMMAND, Command::OpenInNewWindow, 0));
  ASSERT_EQ(1u, windows.size());
  EXPECT_EQ(Uploader::MainWindowStartParams::Transfers, windows[0].kind);
  EXPECT_EQ("", windows[0].cloud_path);

  listener->on_task_event(3, task, true);
  frame->OnTaskEvent();
  ASSERT_TRUE(ui::pump_until([&] { return tree.GetTasksItem() == nullptr; }, patience));
  EXPECT_EQ(3u, Texts(nullptr).size());
  EXPECT_EQ(nullptr, tree.GetContextItem()) << "the context item went with its item";
}

TEST_F(TreeViewTest, TheCommandStatesFollowTheContextItem) {
  emulator.tree().make_folder("Docs");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 1));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  HTREEITEM root = tree.GetDiskRootItem();
  HTREEITEM quick = tree.GetQuickAccessItem();
  ASSERT_TRUE(docs);

  // One row sets the context item, asks about one command and names the answer. The same command
  // appears on several items, because the answer depends on the item and not on the command alone.
  struct Case {
    HTREEITEM item;
    UINT id;
    bool enabled;
  };
  // Some rows are easy to misread. The root accepts Delete although it refuses Cut and Copy. Trash
  // answers enabled for the pin and Explorer commands, which do not depend on having a usable
  // folder. The last row has no context item at all, and there even Expand is refused.
  const Case cases[] = {
      {root, Command::Cut, false},  // the root has no parent
      {root, Command::Copy, false},
      {root, Command::Delete, true},
      {root, Command::CreateFolder, true},
      {root, Command::Rename, false},
      {root, Command::OpenInNewWindow, true},
      {root, Command::UploadToFolder, true},
      {docs, Command::Cut, true},
      {docs, Command::Copy, true},
      {docs, Command::Delete, true},
      {docs, Command::Rename, true},
      {docs, Command::CopyLink, true},
      {docs, Command::CreateCopyOnComputer, true},
      {docs, Command::Expand, true},
      {quick, Command::Expand, true},
      {quick, Command::OpenInNewWindow, true},
      {quick, Command::UploadToFolder, true},
      {quick, Command::Cut, false},
      {quick, Command::Delete, false},
      {quick, Command::CreateCopyOnComputer, false},
      {tree.GetTrashItem(), Command::OpenInNewWindow, false},
      {tree.GetTrashItem(), Command::PinToQuickAccess, true},
      {tree.GetTrashItem(), Command::ShowInExplorer, true},
      {nullptr, Command::Expand, false},
  };
  for (const Case& c : cases) {
    tree.SetContextItem(c.item);
    EXPECT_EQ(boost::optional<bool>(c.enabled), State(c.id))
        << "command " << c.id << " on " << sarvel::core::detail::wide_to_utf8(ui::tree_text(tree.m_hWnd, c.item));
  }
  // The online-only pair: checked for 21038, unchecked for 21039, only with a node.
  tree.SetContextItem(root);
  // The State() helper returns just the enabled part, so the record is sent by hand here to read
  // the check mark too. The second command gets a record of its own; reusing the first would leave
  // its check mark in place and prove nothing.
  CommandUIState state;
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::CommandState, Command::NewItemsOnlineOnlyChecked,
                              reinterpret_cast<LPARAM>(&state)));
  EXPECT_EQ(boost::optional<bool>(true), state.enabled);
  EXPECT_TRUE(state.checked);
  CommandUIState other;
  ::SendMessageW(host.m_hWnd, RoutedMessage::CommandState, Command::NewItemsOnlineOnlyUnchecked,
                 reinterpret_cast<LPARAM>(&other));
  EXPECT_FALSE(other.checked);

  // A foreign id and a null record are left alone; an unavailable command is not handled.
  EXPECT_EQ(boost::none, State(20340));
  EXPECT_EQ(0, ::SendMessageW(tree.m_hWnd, RoutedMessage::CommandState, Command::Cut, 0));
  tree.SetContextItem(root);
  // The command itself checks availability again: Cut on the disk root replies 0 even when it is
  // sent without asking for its state first.
  EXPECT_EQ(0, ::SendMessageW(tree.m_hWnd, RoutedMessage::Command, Command::Cut, 0));

  // While a label edit is open, nothing that needs the context node is available.
  tree.SetFocus();
  // The focus is set beforehand because a tree control starts a label edit only while it has the
  // focus.
  ASSERT_TRUE(tree.EditLabel(docs));
  tree.SetContextItem(docs);
  EXPECT_EQ(boost::optional<bool>(false), State(Command::Delete));
  EXPECT_EQ(boost::optional<bool>(false), State(Command::CreateCopyOnComputer));
  EXPECT_EQ(boost::optional<bool>(true), State(Command::PinToQuickAccess));
  // TRUE cancels the edit, so the open box does not turn into a rename of "Docs" when the window
  // is destroyed.
  tree.SendMessage(TVM_ENDEDITLABELNOW, TRUE, 0);
}

TEST_F(TreeViewTest, WithoutServicesOnlyPinUnpinAndExplorerAnswerEnabled) {
  // No sign-in takes place. The tree gets a null service pointer and still has to build its three
  // top-level items, with nothing below the disk root.
  ASSERT_NO_FATAL_FAILURE(MakeTree(nullptr));
  EXPECT_EQ(3u, Texts(nullptr).size());
  EXPECT_EQ(0u, ui::tree_children(tree.m_hWnd, tree.GetDiskRootItem()).size());
  EXPECT_EQ(0x10000u, tree.GetSelectedSyncState());
  // These are commands that need services to do anything. Quick access refuses Open in new window
  // and Upload here, though with services both are enabled for the same item.
  for (const auto& entry : {std::make_pair(tree.GetQuickAccessItem(), Command::OpenInNewWindow),
                            std::make_pair(tree.GetQuickAccessItem(), Command::UploadToFolder),
                            std::make_pair(tree.GetDiskRootItem(), Command::Delete),
                            std::make_pair(tree.GetDiskRootItem(), Command::Paste),
                            std::make_pair(tree.GetDiskRootItem(), Command::ConfigureAccess)}) {
    tree.SetContextItem(entry.first);
    EXPECT_EQ(boost::optional<bool>(false), State(entry.second)) << entry.second;
  }
  // The context item is still the disk root left by the loop above. These three answer enabled and
  // reply 1 as handled; the empty Explorer record below shows that nothing was carried out.
  for (UINT id : {Command::PinToQuickAccess, Command::UnpinFromQuickAccess, Command::ShowInExplorer}) {
    EXPECT_EQ(boost::optional<bool>(true), State(id)) << id;
    EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, id, 0)) << "runs and does nothing: " << id;
  }
  EXPECT_TRUE(explorer.empty());
}

// Callback for EnumChildWindows: adds the text of each child to the string whose address is in the
// second parameter. Returning TRUE continues the enumeration, so the result holds the button and
// message texts, each followed by "|".
BOOL CALLBACK AppendChildText(HWND child, LPARAM texts) {
  *reinterpret_cast<std::wstring*>(texts) += ui::window_text(child) + L"|";
  return TRUE;
}

// The frame's own message for a name with "/" runs its modal loop while the edit
// ends; each one shown is read and closed.
TEST_F(TreeViewTest, ANameWithASlashIsRefusedWithOneMessage) {
  emulator.tree().make_folder("Alpha");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 1));
  ui::make_foreground(host.m_hWnd);
  COperationDialogs program_dialogs;
  // The current object is kept and put back after the edit, because program_dialogs lives on this
  // function's stack and the global pointer must not go on pointing to it.
  Uploader::IOperationDialogs* const before = Uploader::GetOperationDialogs();
  Uploader::SetOperationDialogs(&program_dialogs);

  HTREEITEM alpha = Child(tree.GetDiskRootItem(), L"Alpha");
  ASSERT_TRUE(alpha);
  tree.SetFocus();
  HWND edit = tree.EditLabel(alpha);
  ASSERT_TRUE(edit);
  ::SetWindowTextW(edit, L"A/B");
  // Handles of messages met on an earlier tick. A dialog is recorded when it is first seen and
  // closed on a later tick, which leaves time for the posted end of the edit to be handled while
  // the message is still up.
  std::set<HWND> seen;
  std::vector<std::wstring> messages;
  {
    // The frame's sign-in dialog may be up too: only the messages are read and closed.
    // A message taking the focus from the edit box ends the edit on Windows (Wine's
    // control does not), so the test ends it once more while the first message is up
    // and closes each message a tick after it was first seen.
    dialogs_test::ModalDriver driver([&](HWND) {
      for (HWND dialog : dialogs_test::ThreadDialogs()) {
        std::wstring texts;
        ::EnumChildWindows(dialog, &AppendChildText, reinterpret_cast<LPARAM>(&texts));
        // The sign-in dialog or any other dialog on this thread is passed over. Counting or
        // closing it would spoil the number of messages checked below.
        if (texts.find(L"cannot contain") == std::wstring::npos) continue;
        if (seen.insert(dialog).second) {
          messages.push_back(texts);
          // FALSE accepts the text instead of cancelling it, so this is a second full end of the
          // same edit. It is posted for the first message alone; doing it for each one could bring
          // up message after message.
          if (messages.size() == 1) tree.PostMessage(TVM_ENDEDITLABELNOW, FALSE, 0);
          continue;
        }
        dialogs_test::Click(dialog, 1);
      }
      return false;
    });
    // The message and any second end of the edit come inside this call.
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  }
  Uploader::SetOperationDialogs(before);
  EXPECT_FALSE(tree.GetEditControl());
  // The tree has to treat the second end of the edit as nothing new. Two entries would mean the
  // refused name was handled twice.
  ASSERT_EQ(1u, messages.size()) << "one message for one refused name";
  EXPECT_NE(std::wstring::npos, messages.front().find(L"Folder name cannot contain \"/\"")) << messages.front();
  const std::string line = tree.GetLogPrefix() + "Rename \"Alpha\" to \"A/B\"";
  const std::string log = GuiLog();
  // The second search begins just past the end of the first hit, so any further result is a second
  // log entry. The message count and the log are checked apart, as an edit could be handled twice
  // with one message shown.
  const std::size_t first = log.find(line);
  EXPECT_NE(std::string::npos, first) << log;
  EXPECT_EQ(std::string::npos, log.find(line, first + line.size())) << "the edit ended twice:\n" << log;
  // A refused name has to leave both sides alone: the folder in the cloud and the label in the
  // tree.
  EXPECT_TRUE(emulator.tree().find("Alpha").has_value());
  EXPECT_EQ(L"Alpha", ui::tree_text(tree.m_hWnd, alpha));
}

TEST_F(TreeViewTest, LabelEditsReachTheEmulator) {
  // The steps build on each other. "Docs" receives the new folder and stays as a sibling; "Alpha"
  // is edited in vain, then becomes "Gamma" and is deleted at the end. Moving a step changes what
  // the later comparisons find.
  emulator.tree().make_folder("Docs");
  emulator.tree().make_folder("Alpha");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 2));
  ui::make_foreground(host.m_hWnd);

  // Create folder, then Escape: the folder is still made, named "New folder".
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  ASSERT_TRUE(docs);
  tree.SetContextItem(docs);
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::CreateFolder, 0));
  // The edit box exists as soon as the command returns, opened on the new item with the localized
  // default name. Escape therefore gives up the typing, not the folder.
  HWND edit = tree.GetEditControl();
  ASSERT_TRUE(edit) << GuiLog();
  EXPECT_EQ(Localization::GetString(31572), ui::window_text(edit));
  Shot("new_folder_label_edit");
  ::SendMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(ui::pump_until([&] { return emulator.tree().find("Docs/New folder").has_value(); }, patience)) << GuiLog();
  EXPECT_NE(std::string::npos, GuiLog().find(tree.GetLogPrefix() + "Create folder in \"Docs\""));

  // F2 on a folder, a new name and Enter: the folder is renamed in the cloud.
  HTREEITEM alpha = Child(tree.GetDiskRootItem(), L"Alpha");
  ASSERT_TRUE(alpha);
  // F2 edits the selected item, unlike the routed Rename command below, which works on the context
  // item. The focus must be in the tree for either way.
  tree.SelectItem(alpha);
  tree.SetFocus();
  tree.SendMessage(WM_KEYDOWN, VK_F2, 0);
  edit = tree.GetEditControl();
  if (sarvel::test::running_under_wine()) {
    // Wine's tree control starts no label edit on F2; the message the control answers F2 with is sent instead.
    EXPECT_FALSE(edit);
    edit = tree.EditLabel(alpha);
  }
  ASSERT_TRUE(edit);
  ::SetWindowTextW(edit, L"");
  // An empty text changes nothing.
  ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(tree.GetEditControl());
  // The label changes when the service reports the renamed folder. If the control took the typed
  // text at once, a rename that is refused or fails would leave a wrong name on screen.
  EXPECT_EQ(L"Alpha", ui::tree_text(tree.m_hWnd, alpha)) << "the tree never takes the typed label itself";
  tree.SetContextItem(alpha);
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::Rename, 0));
  edit = tree.GetEditControl();
  ASSERT_TRUE(edit);
  ::SetWindowTextW(edit, L"Gamma");
  ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(ui::pump_until([&] { return emulator.tree().find("Gamma").has_value(); }, patience)) << GuiLog();
  EXPECT_FALSE(emulator.tree().find("Alpha").has_value());
  EXPECT_NE(std::string::npos, GuiLog().find(tree.GetLogPrefix() + "Rename \"Alpha\" to \"Gamma\""));
  // The cloud has the new name before the client's tree does, so finding "Gamma" on the emulator
  // is not enough. This second wait is for the tree item.
  ASSERT_TRUE(ui::pump_until([&] { return Child(tree.GetDiskRootItem(), L"Gamma") != nullptr; }, patience));
  // The new name orders after "Docs": the item moved there, stays selected and the window shows it again.
  EXPECT_EQ((std::vector<std::wstring>{L"Docs", L"Gamma"}), Texts(tree.GetDiskRootItem()));
  // The item is looked up again because the rename moved it from before "Docs" to after it. The
  // selection has to follow the folder to its new item, and the window is told once more with the
  // new path.
  EXPECT_EQ(Child(tree.GetDiskRootItem(), L"Gamma"), tree.GetSelectedItem());
  ASSERT_FALSE(host.shown.empty());
  EXPECT_EQ("folder:Gamma", host.shown.back());

  // Delete sends the folder to the emulator's trash.
  HTREEITEM gamma = Child(tree.GetDiskRootItem(), L"Gamma");
  tree.SetContextItem(gamma);
  // Sent as WM_COMMAND to the tree, where 0 means handled. The reply comes before the deletion is
  // finished, so the effect is awaited on the emulator.
  EXPECT_EQ(0, tree.SendMessage(WM_COMMAND, Command::Delete, 0));
  ASSERT_TRUE(ui::pump_until([&] { return !emulator.tree().find("Gamma").has_value(); }, patience)) << GuiLog();
}

TEST_F(TreeViewTest, CommandsOnFoldersLeaveByTheirRoads) {
  emulator.tree().make_folder("Docs");
  emulator.tree().make_folder("Docs/Sub");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 1));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  ASSERT_TRUE(docs);
  ASSERT_TRUE(WaitForChildren(docs, 1));

  struct Case {
    HTREEITEM item;
    std::int32_t kind;
    const char* path;
  };
  // Quick access and the disk root both give an empty path, so the kind is what tells the new
  // window where to start. Both fields are compared for that reason.
  const Case cases[] = {{tree.GetQuickAccessItem(), Uploader::MainWindowStartParams::QuickAccess, ""},
                        {docs, Uploader::MainWindowStartParams::DiskFolder, "Docs"},
                        {tree.GetDiskRootItem(), Uploader::MainWindowStartParams::DiskFolder, ""}};
  for (const Case& c : cases) {
    windows.clear();
    tree.SetContextItem(c.item);
    EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::OpenInNewWindow, 0));
    ASSERT_EQ(1u, windows.size());
    EXPECT_EQ(c.kind, windows[0].kind);
    EXPECT_EQ(c.path, windows[0].cloud_path);
  }

  // The access page: the paths percent-encoded into the localized address.
  tree.SetContextItem(docs);
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::ConfigureAccess, 0));
  ASSERT_EQ(1u, pages.size());
  // A "%{" still in the address would be a placeholder that was never filled in.
  EXPECT_EQ(std::wstring::npos, pages[0].find(L"%{")) << sarvel::core::detail::wide_to_utf8(pages[0]);

  // Expand and Collapse from the commands.
  tree.SetContextItem(docs);
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::Expand, 0));
  EXPECT_TRUE(ui::tree_expanded(tree.m_hWnd, docs));
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::Collapse, 0));
  EXPECT_FALSE(ui::tree_expanded(tree.m_hWnd, docs));

  // Create copy on computer downloads the folder into the downloads folder.
  emulator.tree().put_file("Docs/a.txt", "alpha");
  tree.SetContextItem(docs);
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::CreateCopyOnComputer, 0));
  const fs::path copy = temp.path() / L"Downloads" / L"Docs" / L"a.txt";
  EXPECT_TRUE(ui::pump_until([&] { return fs::exists(copy); }, patience)) << GuiLog();
}

TEST_F(TreeViewTest, PinnedFoldersShowUnderQuickAccessWithTheirBadge) {
  emulator.tree().make_folder("Docs");
  emulator.tree().make_folder("Photos");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 2));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  ASSERT_TRUE(docs);
  // Pinning acts on the context item, and the pinned entry turns up under Quick access later, so
  // the wait on the children is needed before it is looked up.
  tree.SetContextItem(docs);
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::PinToQuickAccess, 0));
  ASSERT_TRUE(WaitForChildren(tree.GetQuickAccessItem(), 1)) << GuiLog();
  HTREEITEM pinned = Child(tree.GetQuickAccessItem(), L"Docs");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(+TreeItemKind::PinnedFolder, tree.GetItemKind(pinned));
  // One cloud node now stands behind two tree items. A search by node has to say which kind it
  // wants, which is why FindItem takes both.
  EXPECT_EQ(tree.GetItemNode(docs), tree.GetItemNode(pinned)) << "the same cloud node as the folder's";

  // Below Quick access: Pin and Copy work, Cut and Delete do not.
  tree.SetContextItem(pinned);
  EXPECT_EQ(boost::optional<bool>(false), State(Command::Cut));
  EXPECT_EQ(boost::optional<bool>(false), State(Command::Delete));
  EXPECT_EQ(boost::optional<bool>(true), State(Command::Copy));
  EXPECT_EQ(boost::optional<bool>(true), State(Command::UnpinFromQuickAccess));
  // Given the folder's node, this picks the item under Quick access and not the one in the disk
  // tree. The recorded "favorite3" confirms that the window was told about the pinned entry and
  // not about a plain folder.
  EXPECT_TRUE(tree.SelectQuickAccessNode(tree.GetItemNode(docs)));
  EXPECT_EQ(pinned, tree.GetSelectedItem());
  EXPECT_EQ(std::string("favorite3:Docs"), host.shown.back());
  tree.SelectItem(Child(tree.GetDiskRootItem(), L"Photos"));
  Shot("quick_access_pinned_badge");

  // Set again because selecting "Photos" moved the context item there. Without this line the
  // command would be sent for the wrong folder.
  tree.SetContextItem(pinned);
  EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::UnpinFromQuickAccess, 0));
  ASSERT_TRUE(ui::pump_until([&] { return ui::tree_children(tree.m_hWnd, tree.GetQuickAccessItem()).empty(); },
                             patience));
}

TEST_F(TreeViewTest, TheContextSubmenuIsBuiltForTheSelectedItem) {
  emulator.tree().make_folder("Docs");
  emulator.tree().make_folder("Docs/Sub");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 1));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  ASSERT_TRUE(docs);
  ASSERT_TRUE(WaitForChildren(docs, 1));

  // The menu's ids in order, 0 for a separator; grayed ids negated.
  auto read = [](HMENU menu) {
    // Separators have id 0 and stay 0 after the sign is applied, so a grayed separator looks like
    // any other. The state is read by position, since separators share one id and could not be
    // told apart by it.
    std::vector<long> ids;
    for (int k = 0; k < ::GetMenuItemCount(menu); ++k) {
      const UINT id = ::GetMenuItemID(menu, k);
      const bool grayed = (::GetMenuState(menu, k, MF_BYPOSITION) & MF_GRAYED) != 0;
      ids.push_back(static_cast<long>(id) * (grayed ? -1 : 1));
    }
    return ids;
  };
  // Selects the item, sends the request through the host and returns the menu left in the record,
  // or null if the tree declined. The answer is both input and output: the value given says
  // whether someone has replied already, and the value after says whether the tree did. The caller
  // destroys the returned menu.
  auto request = [&](HTREEITEM selected, std::uint32_t code, std::uint32_t answer_before, std::uint32_t& answer) {
    tree.SelectItem(selected);
    ContextMenuRequest record;
    record.sender = host.m_hWnd;
    record.code = code;
    answer = answer_before;
    ::SendMessageW(host.m_hWnd, RoutedMessage::Request, reinterpret_cast<WPARAM>(&record), reinterpret_cast<LPARAM>(&answer));
    return reinterpret_cast<HMENU>(static_cast<UINT_PTR>(record.data1));
  };

  std::uint32_t answer = 0;
  HMENU menu = request(docs, CUploaderTreeView::ContextSubmenuCode, 0, answer);
  ASSERT_TRUE(menu);
  EXPECT_EQ(1u, answer);
  EXPECT_EQ(docs, tree.GetContextItem());
  const long Expand = static_cast<long>(Command::Expand);
  // The node menu of the folder, with the node commands above Cut; nothing is synchronised, so
  // "Keep online only" is grayed, and the clipboard is empty.
  const std::vector<long> folder = {Expand, 0, static_cast<long>(Command::OpenInNewWindow),
                                    static_cast<long>(Command::PinToQuickAccess), static_cast<long>(Command::UploadToFolder),
                                    static_cast<long>(Command::CreateCopyOnComputer), 0,
                                    static_cast<long>(Command::CopyLink), static_cast<long>(Command::ConfigureAccess),
                                    static_cast<long>(Command::SaveToComputer), -static_cast<long>(Command::KeepOnlineOnly), 0,
                                    static_cast<long>(Command::Cut), static_cast<long>(Command::Copy),
                                    -static_cast<long>(Command::Paste), 0, static_cast<long>(Command::Delete),
                                    static_cast<long>(Command::Rename), 0, static_cast<long>(Command::CreateFolder)};
  EXPECT_EQ(folder, read(menu));
  // TRUE asks for the position of the default item, so 0 here is the first entry and not an id. A
  // menu without a default would give -1.
  EXPECT_EQ(0u, ::GetMenuDefaultItem(menu, TRUE, 0)) << "Expand is the default";
  ::DestroyMenu(menu);

  // The root: no pin, no cut or copy, the online-only entry right after "Keep online only".
  menu = request(tree.GetDiskRootItem(), CUploaderTreeView::ContextSubmenuCode, 0, answer);
  ASSERT_TRUE(menu);
  const std::vector<long> root = read(menu);
  // Absent means not in the menu at all. The comparison uses the absolute value, because a grayed
  // entry has a negative number and would otherwise slip past.
  for (UINT absent : {Command::PinToQuickAccess, Command::Cut, Command::Copy})
    EXPECT_EQ(0, std::count_if(root.begin(), root.end(), [absent](long id) { return std::labs(id) == static_cast<long>(absent); }))
        << absent;
  const auto keep = std::find_if(root.begin(), root.end(),
                                 [](long id) { return std::labs(id) == static_cast<long>(Command::KeepOnlineOnly); });
  // Both ends are checked before the entry after "Keep online only" is read. The positive number
  // expected there also says that the entry is not grayed.
  ASSERT_TRUE(keep != root.end() && keep + 1 != root.end());
  EXPECT_EQ(static_cast<long>(Command::NewItemsOnlineOnlyChecked), *(keep + 1));
  EXPECT_EQ(static_cast<long>(Command::CreateFolder), root.back());
  ::DestroyMenu(menu);

  // Trash and Quick access have their own short menus.
  menu = request(tree.GetQuickAccessItem(), CUploaderTreeView::ContextSubmenuCode, 0, answer);
  ASSERT_TRUE(menu);
  EXPECT_EQ((std::vector<long>{static_cast<long>(Command::OpenInNewWindow)}), read(menu));
  ::DestroyMenu(menu);

  // Another request code, or a request already answered, is left alone.
  EXPECT_FALSE(request(docs, 29002, 0, answer));
  EXPECT_EQ(0u, answer);
  EXPECT_FALSE(request(docs, CUploaderTreeView::ContextSubmenuCode, 1, answer));
  EXPECT_EQ(0, ::SendMessageW(tree.m_hWnd, RoutedMessage::Request, 0, 0)) << "a null record";
}

// Save to computer and Keep online only are command states: the tree asks the
// sync choice without the local-copy check, the way the other command states
// do, so that while a state scope holds the answer they share it (with the
// check the answer is computed and cached apart, a disk look-up per query).
TEST_F(TreeViewTest, SyncChoiceStatesAreAskedAsCommandStates) {
  emulator.tree().make_folder("Docs");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 1));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  ASSERT_TRUE(docs);
  Uploader::ISyncManager* sync = frame->GetSyncManager();
  ASSERT_TRUE(sync);
  for (const UINT id : {Command::SaveToComputer, Command::KeepOnlineOnly}) {
    tree.SetContextItem(docs);
    // Held for one pass of the loop, so each command starts with an empty cache and cannot pass on
    // the answer computed for the one before. The context item is set first, as that is the
    // selection being asked about.
    const std::shared_ptr<Uploader::ILocker> scope = sync->LockSelectionState();
    EXPECT_TRUE(State(id)) << id << ": answered";
    EXPECT_TRUE(sync->IsSelectionStateCached(false)) << id << ": the command states' answer";
    EXPECT_FALSE(sync->IsSelectionStateCached(true)) << id << ": no menu's answer was asked";
  }
}

TEST_F(TreeViewTest, CopiesOfHostileFolderNamesLandInsideTheDownloadsFolder) {
  // Names a cloud folder may have but a Windows folder may not: a backslash separates path parts,
  // a colon is not allowed, CON is a device name, and a trailing dot is dropped by the system.
  // Joined to the downloads path unchanged, such names could end up elsewhere or fail.
  const char* const names[] = {"..\\x", "a:b", "CON", "dot."};
  for (const char* name : names) {
    emulator.tree().make_folder(name);
    emulator.tree().put_file(std::string(name) + "/in.txt", "inside");
  }
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  // The content service keeps no name with a backslash ("..\\x"): the other three arrive.
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 3));
  // Counted from the tree, so the number of copies expected later matches the number of commands
  // sent.
  const std::size_t shown = ui::tree_children(tree.m_hWnd, tree.GetDiskRootItem()).size();
  const fs::path downloads = temp.path() / L"Downloads";
  fs::create_directories(downloads);
  for (HTREEITEM item : ui::tree_children(tree.m_hWnd, tree.GetDiskRootItem())) {
    tree.SetContextItem(item);
    EXPECT_EQ(1, ::SendMessageW(host.m_hWnd, RoutedMessage::Command, Command::CreateCopyOnComputer, 0));
  }
  // Every copy ends as a folder of the downloads folder holding its file; nothing lands beside it.
  auto copies = [&] {
    // The folder is walked while downloads are still changing it, so a step may fail. The error
    // code form ends this count without an exception, and the next poll starts afresh. A partial
    // count is lower than the final one and just keeps the wait going.
    std::size_t files = 0;
    boost::system::error_code ignored;
    for (fs::recursive_directory_iterator it(downloads, ignored), end; !ignored && it != end; it.increment(ignored))
      if (fs::is_regular_file(it->path()) && it->path().filename() == L"in.txt") ++files;
    return files;
  };
  EXPECT_TRUE(ui::pump_until([&] { return copies() == shown; }, patience)) << copies() << "\n" << GuiLog();
  std::size_t top = 0;
  // Counts what lies directly in the temporary folder. A copy that climbed out of the downloads
  // folder would show up here as a third entry.
  for (fs::directory_iterator it(temp.path()), end; it != end; ++it) ++top;
  EXPECT_EQ(2u, top) << "only the sync folder's place and the downloads folder";
  for (fs::directory_iterator it(downloads), end; it != end; ++it) {
    const std::wstring name = it->path().filename().wstring();
    // Checks the names as they stand on disk after being adapted. "a:b" has to have lost its colon
    // and "dot." its final dot; that each folder arrived at all was settled by the count of files.
    EXPECT_EQ(std::wstring::npos, name.find_first_of(L"\\/:")) << it->path().string();
    EXPECT_NE(L'.', name.back()) << it->path().string();
  }
}

TEST_F(TreeViewTest, AChainTwoThousandFoldersDeepIsShownAndSelected) {
  // Not signed in: nothing is listed, so the chain stays as merged.
  ASSERT_TRUE(frame->Create());
  // The chain is merged into the service's tree before the view exists.
  std::string path = "d0";
  // Builds "d0/d1/.../d1999", which is 2000 folders, each the only child of the one before.
  for (int level = 1; level < 2000; ++level) path += "/d" + std::to_string(level);
  const Uploader::DiskNodePtr deepest = frame->EnsureFolderPath(path);
  ASSERT_TRUE(deepest);
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  // One record for each of the 2000 folders and for the three top-level items, so at least 2003.
  // There is no wait, because the tree takes over what the service already knows while it is
  // created.
  EXPECT_GE(tree.GetItemMapSize(), 2000u + 3u);
  // The item sits 2000 levels down, so this covers both finding it by its node and selecting it at
  // that depth. The text check then makes sure it is the last folder and not some ancestor.
  EXPECT_TRUE(tree.SelectNode(deepest));
  EXPECT_EQ(deepest, tree.GetSelectedNode());
  EXPECT_EQ(L"d1999", ui::tree_text(tree.m_hWnd, tree.GetSelectedItem()));
  // A node that left the tree is not found.
  const auto stray = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData("stray"));
  EXPECT_FALSE(tree.SelectNode(stray));
}

// The chain merged while the tree is shown: each new folder is looked up once up
// its chain, not once again from every level of it (minutes at this depth).
TEST_F(TreeViewTest, AChainTwoThousandFoldersDeepMergedUnderTheShownTreeComesInSeconds) {
  ASSERT_TRUE(frame->Create());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  std::string path = "d0";
  for (int level = 1; level < 2000; ++level) path += "/d" + std::to_string(level);
  // The clock covers the merge alone, including whatever the shown tree does in response to it. It
  // is a steady clock, so a change of the system time cannot alter the result.
  const auto started = std::chrono::steady_clock::now();
  const Uploader::DiskNodePtr deepest = frame->EnsureFolderPath(path);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(deepest);
  EXPECT_LT(took, 30000) << "merging the chain under the shown tree took " << took << " ms";
  EXPECT_GE(tree.GetItemMapSize(), 2000u + 3u);
  // No message loop runs between the merge and this search, so the items have to be in the tree by
  // the time EnsureFolderPath returns.
  const HTREEITEM item = tree.FindItem(+TreeItemKind::DiskFolder, deepest);
  ASSERT_TRUE(item);
  EXPECT_EQ(L"d1999", ui::tree_text(tree.m_hWnd, item));
  EXPECT_EQ(deepest, tree.GetItemNode(item));
}

// ---- items rebuilt in place, the selection's effects, the drop onto an item ------------------

using sarvel::core::detail::directory_contents_item;
using sarvel::core::detail::quick_access_item;

// Builds an entry the way the service would deliver it, identified by its path. The tests pass
// type 1 for folders and 0 for a file. The information object is attached because it is what
// carries the type.
Uploader::QuickAccessItemPtr QuickEntry(const std::string& path, int type) {
  auto info = boost::make_shared<directory_contents_item>();
  info->name = path;
  info->type = type;
  return boost::make_shared<quick_access_item>(path, 0, std::string(), quick_access_item::kind_by_path, info);
}

TEST_F(TreeViewTest, QuickAccessIsRebuiltInPlaceFromThePinnedAndRecentLists) {
  for (const char* name : {"A", "B 9", "B 10", "C"}) emulator.tree().make_folder(name);
  emulator.tree().put_file("x.txt", "x");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  Uploader::CUploaderDisplayInfo stored;
  // In spite of its name, this flag is the one that decides whether Quick access is shown open, as
  // the two checks of its expanded state show. It is stored before the tree is made, since the
  // tree takes the layout from the window's holder when it is created.
  stored.mainWindow.diskTreeExpanded = false;
  host.display.Set(stored);
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 4));
  // The concrete class is needed because the lists are fed directly here. The first argument
  // selects the list: true replaces the pinned entries, false the recent ones.
  auto* lists = dynamic_cast<QuickAccessItemLists*>(frame->GetQuickAccessItemsManager());
  ASSERT_TRUE(lists);
  HTREEITEM quick = tree.GetQuickAccessItem();
  auto kinds = [&] {
    std::vector<std::int32_t> found;
    for (HTREEITEM item : ui::tree_children(tree.m_hWnd, quick)) found.push_back(tree.GetItemKind(item));
    return found;
  };

  // Pinned entries first, in their order, then the recent folders; a file and an unknown folder are not shown
  // (the quick-access manager keeps only recent entries whose folder the cloud tree knows).
  lists->ApplyQuickAccessItems(true, {QuickEntry("C", 1), QuickEntry("B 10", 1)});
  ASSERT_TRUE(WaitForChildren(quick, 2)) << GuiLog();
  // Four recent entries go in and two come out: "x.txt" is a file and "Nowhere/Missing" is not in
  // the cloud tree, so "A" and "B 9" are added after the two pinned folders.
  lists->ApplyQuickAccessItems(false, {QuickEntry("A", 1), QuickEntry("x.txt", 0), QuickEntry("Nowhere/Missing", 1),
                                       QuickEntry("B 9", 1)});
  ASSERT_TRUE(WaitForChildren(quick, 4)) << GuiLog();
  EXPECT_EQ((std::vector<std::wstring>{L"C", L"B 10", L"A", L"B 9"}), Texts(quick));
  // Kind 3 is a pinned entry and 4 a recent one, the same numbers the host records in its
  // "favorite" lines.
  EXPECT_EQ((std::vector<std::int32_t>{3, 3, 4, 4}), kinds());
  EXPECT_FALSE(ui::tree_expanded(tree.m_hWnd, quick)) << "the stored layout has Quick access collapsed";
  EXPECT_EQ(tree.GetItemNode(Child(tree.GetDiskRootItem(), L"A")), tree.GetItemNode(Child(quick, L"A")));
  // The item handles are kept to compare later. Equal text would not show whether an item was left
  // alone or deleted and added again; an equal handle does.
  const std::vector<HTREEITEM> before = ui::tree_children(tree.m_hWnd, quick);

  // The recent "A" is selected and becomes pinned: its item goes, the pinned one takes the selection,
  // and the selection is handled once. The items that still match stay as they were.
  tree.SelectItem(Child(quick, L"A"));
  ASSERT_EQ(std::string("favorite4:A"), host.shown.back());
  host.shown.clear();
  lists->ApplyQuickAccessItems(false, {QuickEntry("B 9", 1)});
  ASSERT_TRUE(ui::pump_until([&] { return Texts(quick).size() == 3; }, patience));
  // Cleared a second time, because taking the selected entry away may have recorded steps of its
  // own. What is compared at the end is then just the effect of the new pinned list.
  host.shown.clear();
  lists->ApplyQuickAccessItems(true, {QuickEntry("C", 1), QuickEntry("B 10", 1), QuickEntry("A", 1)});
  ASSERT_TRUE(ui::pump_until([&] { return kinds() == std::vector<std::int32_t>{3, 3, 3}; }, patience)) << GuiLog();
  // The first two pinned entries did not change, so their handles have to be the old ones.
  // Rebuilding everything would lose the selection and the expansion along the way.
  EXPECT_EQ(before[0], ui::tree_children(tree.m_hWnd, quick)[0]);
  EXPECT_EQ(before[1], ui::tree_children(tree.m_hWnd, quick)[1]);
  HTREEITEM pinned_a = Child(quick, L"A");
  ASSERT_TRUE(pinned_a);
  EXPECT_EQ(pinned_a, tree.GetSelectedItem());
  EXPECT_EQ(pinned_a, tree.GetContextItem());
  EXPECT_EQ(std::vector<std::string>{"favorite3:A"}, host.shown);

  // A second window's tree opens Quick access as the stored layout says.
  stored.mainWindow.diskTreeExpanded = true;
  host.display.Set(stored);
  // A separate tree on the same host and services. The host still routes its messages to the first
  // one. The second window is destroyed by hand below, because an ATL window object must not go
  // out of scope while its window exists.
  CUploaderTreeView second;
  ASSERT_TRUE(second.Create(host.m_hWnd, frame.get(), &host));
  EXPECT_EQ(3u, ui::tree_children(second.m_hWnd, second.GetQuickAccessItem()).size());
  EXPECT_TRUE(ui::tree_expanded(second.m_hWnd, second.GetQuickAccessItem()));
  second.DestroyWindow();
  Shot("quick_access_rebuilt");
}

TEST_F(TreeViewTest, TheTrashIconFollowsTheAccountsTrashSize) {
  emulator.tree().put_file("junk.txt", std::string(100, 'j'));
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  // Returns the index of the Trash picture and checks that the selected picture is the same one,
  // so the icon does not change when the item is highlighted for a moment.
  auto trash_image = [&] {
    int image = -1;
    int selected = -1;
    tree.GetItemImage(tree.GetTrashItem(), image, selected);
    EXPECT_EQ(image, selected);
    return image;
  };
  EXPECT_EQ(GetNodeListIndexOf(254), trash_image()) << "an empty trash";

  emulator.tree().trash("junk.txt");
  // The deletion was made directly on the emulator, so the client has to be told to fetch the
  // account's figures again. The answer comes later, hence the wait for a size above 0.
  frame->GetDiskInfo()->refresh(sarvel::core::detail::disk_info_callback(), true);
  ASSERT_TRUE(ui::pump_until([&] {
    const auto info = frame->GetDiskInfo();
    return info && info->trash_size() && *info->trash_size() > 0;
  }, patience));
  // Read after the wait and just before the call, because messages handled during the wait could
  // add updates of their own.
  const int titles = host.titleUpdates;
  tree.RefreshTrashItem();
  EXPECT_EQ(GetNodeListIndexOf(255), trash_image());
  EXPECT_EQ(titles + 1, host.titleUpdates) << "the window's title and icon follow";
}

TEST_F(TreeViewTest, TheQuickAccessNoticeIsOfferedOnceToUsersOfQuickAccessReleases) {
  emulator.tree().make_folder("Docs");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  std::vector<std::pair<HWND, std::wstring>> notices;
  // Replaces the fixture's whole set of exits, not one of them; the page, window and folder exits
  // are empty during this test. TearDown puts the defaults back.
  TreeViewExits exits;
  exits.showQuickAccessWarning = [&notices](HWND owner, const std::wstring& caller) {
    notices.emplace_back(owner, caller);
  };
  SetTreeViewExitsForTests(exits);
  auto& general = Settings::SettingsManager::Instance().General;
  // Writes the previous version the installer would have left, or deletes the value when given 0.
  // The key is opened, or created if it is not there. An ASSERT inside a lambda leaves just the
  // lambda, so the calls are wrapped in ASSERT_NO_FATAL_FAILURE.
  auto set_previous = [](DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, AppRegistry::InstallerKey, 0, nullptr, 0,
                                                KEY_SET_VALUE, nullptr, &key, nullptr));
    if (value)
      ::RegSetValueExW(key, L"PrevVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    else
      ::RegDeleteValueW(key, L"PrevVersion");
    ::RegCloseKey(key);
  };
  // What is queued before a marker runs before it: the marker ends the wait for a notice that may never come.
  auto select_quick_access = [&] {
    // Going to the disk root first makes the next line a real change of selection. If Quick access
    // were selected already, the control would send no notice and the test would check nothing.
    tree.SelectItem(tree.GetDiskRootItem());
    tree.SelectItem(tree.GetQuickAccessItem());
    bool marker = false;
    ASSERT_TRUE(GUIThreadInvoker::Post([&marker] { marker = true; }, std::string()));
    ASSERT_TRUE(ui::pump_until([&] { return marker; }, patience));
  };

  struct Case {
    DWORD previous;  // 0: no value
    std::uint32_t section;
    bool forbidden;
    std::uint32_t section_after;
    std::size_t notices;
  };
  // The boundary lies between 1399 and 1400. From 1400 on, the setting is marked in each row, but
  // the notice depends on the stored section: with 0 or 3 it appears and the section becomes 1,
  // with 2 it stays away and the section is kept.
  const Case cases[] = {
      {0, 0, false, 0, 0},
      {1399, 0, false, 0, 0},
      {1400, 0, true, 1, 1},
      {1400, 2, true, 2, 0},
      {2100, 3, true, 1, 1},
  };
  for (const Case& c : cases) {
    // Both settings are put back before each row, since the row before may have marked the notice
    // as done and changed the section.
    general.ForbidQuickAccessWarning.Assign(false);
    general.DefaultSection.Assign(c.section);
    ASSERT_NO_FATAL_FAILURE(set_previous(c.previous));
    notices.clear();
    ASSERT_NO_FATAL_FAILURE(select_quick_access());
    EXPECT_EQ(c.forbidden, general.ForbidQuickAccessWarning.Get()) << c.previous << "/" << c.section;
    EXPECT_EQ(c.section_after, general.DefaultSection.Get()) << c.previous << "/" << c.section;
    ASSERT_EQ(c.notices, notices.size()) << c.previous << "/" << c.section;
    if (c.notices) {
      // The notice has to belong to the top-level window, here the host, and not to the tree's own
      // child window.
      EXPECT_EQ(host.m_hWnd, notices[0].first) << "owned by the tree's top-level window";
      EXPECT_EQ(sarvel::core::detail::utf8_to_wide(tree.GetLogPrefix()), notices[0].second);
    }
    // Once told, the user is not told again.
    notices.clear();
    ASSERT_NO_FATAL_FAILURE(select_quick_access());
    EXPECT_TRUE(notices.empty()) << c.previous << "/" << c.section;
  }
  // Takes the value out of the registry again, so later runs do not start as an upgrade.
  ASSERT_NO_FATAL_FAILURE(set_previous(0));
}

TEST_F(TreeViewTest, ASelectionInAMainWindowShowsItsFolderAndKeepsTheHistory) {
  emulator.tree().make_folder("Docs");
  emulator.tree().put_file("Docs/a.txt", "a");
  emulator.tree().put_file("Docs/b.txt", "b");
  emulator.tree().make_folder("Other");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // The number of windows is noted first, so the wait can recognise the new one, and the last
  // entry is then the window just opened.
  const std::size_t before = frame->GetMainWindows().size();
  frame->OpenMainWindow(Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::DiskFolder, 0, "Docs"));
  ASSERT_TRUE(ui::pump_until([&] { return frame->GetMainWindows().size() > before; }, patience));
  auto* window = dynamic_cast<CUploaderMainWindow*>(frame->GetMainWindows().back().get());
  ASSERT_TRUE(window);
  // The tree, the pane and the view belong to the window. These references are good until the
  // window is closed at the end of the test.
  CUploaderTreeView& side = *window->GetTree();
  CUploaderContentPane& pane = *window->GetContentPane();
  CUploaderFolderView& view = *pane.GetFolderView();
  auto shown_path = [&] {
    const auto folder = window->GetSelectedTreeNode();
    // A dash means no folder or a folder without a path, which keeps it apart from the disk root,
    // whose path is an empty string.
    return folder && folder->data.GetPath() ? *folder->data.GetPath() : std::string("-");
  };
  // Waits for the tree and the list together. The folder can be selected before its two files are
  // shown, and the later steps need both.
  ASSERT_TRUE(ui::pump_until([&] { return shown_path() == "Docs" && ui::list_view_count(view.m_hWnd) == 2; },
                             patience)) << GuiLog();
  const auto docs = side.GetSelectedNode();
  ASSERT_TRUE(docs);

  // Selecting another folder shows it and records a step; Back returns to the first one.
  HTREEITEM other = nullptr;
  // The condition stores the item it finds, so "other" is set when the wait ends. The item is
  // reached by its labels, from the disk root down.
  ASSERT_TRUE(ui::pump_until([&] { return (other = ui::tree_find(side.m_hWnd, {L"Sarvel", L"Other"})) != nullptr; },
                             patience));
  side.SelectItem(other);
  EXPECT_EQ("Other", shown_path());
  EXPECT_NE(std::string::npos, GuiLog().find(side.GetLogPrefix() + "Select \"Other\""));
  ASSERT_TRUE(window->CanGoBack());
  ::SendMessageW(window->m_hWnd, WM_COMMAND, MainWindowCommand::Back, 0);
  // Back selects "Docs" in the tree again without recording a new step; a new step would have
  // removed the way forward that is checked two lines below.
  EXPECT_EQ(docs, side.GetSelectedNode());
  EXPECT_EQ("Docs", shown_path());
  EXPECT_TRUE(window->CanGoForward());
  ASSERT_TRUE(ui::pump_until([&] { return ui::list_view_count(view.m_hWnd) == 2; }, patience));

  // The folder is replaced under the selection while "b.txt" is selected in the view.
  // The view may hide the extensions: the row is found by its first letter.
  const std::vector<std::wstring> rows = ui::list_view_column(view.m_hWnd);
  // With no match the difference equals the number of rows, which is 2 here, so the check that
  // follows also catches a missing "b.txt".
  const int b = static_cast<int>(std::find_if(rows.begin(), rows.end(), [](const std::wstring& text) {
                                   return !text.empty() && text[0] == L'b';
                                 }) - rows.begin());
  ASSERT_LT(b, 2);
  // Index -1 means all rows. Clearing them first leaves exactly one file selected, and the
  // preserver is expected to hold exactly one name.
  ListView_SetItemState(view.m_hWnd, -1, 0, LVIS_SELECTED);
  ListView_SetItemState(view.m_hWnd, b, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // A new node with the same name as the selected folder, as a fresh listing would deliver it. The
  // other one differs just in case, to show that "docs" does not count as the successor of "Docs".
  const auto successor = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData("Docs"));
  const auto lower = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData("docs"));
  struct Case {
    const char* name;
    Uploader::DiskNodeList removed;
    Uploader::DiskNodeList added;
    Uploader::DiskNodePtr expected;
  };
  // In the first row "Other" is removed while "Docs" is selected, so there is nothing to preserve.
  // In the second, the selected folder goes but no equal name is added. In the third, both names
  // are added and the exact match is taken, not the first in the list.
  const Case cases[] = {
      {"the selection stays", {frame->GetDiskContent()->FindNode("Other")}, {successor}, nullptr},
      {"no successor of the same name", {docs}, {lower}, nullptr},
      {"replaced", {docs}, {lower, successor}, successor},
  };
  for (const Case& c : cases) {
    const TreeSelectionRestore record = side.PreserveSelectionOnReplace(c.removed, c.added);
    EXPECT_EQ(c.expected, record.node) << c.name;
    EXPECT_EQ(c.expected != nullptr, record.preserver != nullptr) << c.name;
    if (record.preserver) {
      EXPECT_EQ(1u, record.preserver->GetNames().size()) << c.name;
      // The name is kept with its extension even if the view hides it. It has to identify the file
      // after a reload, when the row itself is a different one.
      EXPECT_EQ(1u, record.preserver->GetNames().count(L"b.txt")) << c.name;
    }
  }

  // Handed back: the tree selects the folder that took over (here the same node, as the cloud
  // tree knows no other), and the view's next reload selects "b.txt" again.
  TreeSelectionRestore record = side.PreserveSelectionOnReplace({docs}, {successor});
  ASSERT_TRUE(record.preserver);
  // The record is pointed at the real folder, because the successor made above is not part of the
  // cloud tree and so has no item that could be selected.
  record.node = docs;
  side.SelectItem(other);
  ASSERT_TRUE(ui::pump_until([&] { return shown_path() == "Other"; }, patience));
  side.RestorePreservedSelection(record);
  // Drops the test's own reference to the preserver. What selects "b.txt" later must therefore be
  // held by the window.
  record = TreeSelectionRestore();
  EXPECT_EQ(docs, side.GetSelectedNode());
  emulator.tree().put_file("Docs/c.txt", "c");
  // Adding "c.txt" changes the listing, so the view really rebuilds its rows. The count of 3 shows
  // the reload has happened, and after it the one selected row has to be "b.txt" again.
  frame->RequestFolderContent("Docs", true);
  ASSERT_TRUE(ui::pump_until([&] { return ui::list_view_count(view.m_hWnd) == 3; }, patience)) << GuiLog();
  ASSERT_TRUE(ui::pump_until([&] { return ui::list_view_selection(view.m_hWnd).size() == 1; }, patience));
  EXPECT_EQ(L'b', ui::list_view_text(view.m_hWnd, ui::list_view_selection(view.m_hWnd)[0]).at(0));

  // A selection made meanwhile drops what was left for the replaced folder.
  record = side.PreserveSelectionOnReplace({docs}, {successor});
  ASSERT_TRUE(record.preserver);
  // Without a node there is no folder to select, so just the names wait for the next reload.
  // Selecting "Other" then has to discard them; otherwise a file of the same name there would be
  // selected by mistake.
  record.node = nullptr;
  side.RestorePreservedSelection(record);
  record = TreeSelectionRestore();
  side.SelectItem(other);
  EXPECT_FALSE(window->GetSplitter()->TakePendingSelectionPreserver());
  ::SendMessageW(window->m_hWnd, WM_CLOSE, 0, 0);
  // Lets the close finish before the fixture is taken down, so the window does not outlive the
  // services it uses.
  ui::pump_until([&] { return frame->GetMainWindows().size() == before; }, patience);
}

TEST_F(TreeViewTest, CloudItemsDroppedOntoATreeItemMoveThereOnTheEmulator) {
  emulator.tree().make_folder("Docs");
  emulator.tree().make_folder("Docs/Inner");
  emulator.tree().make_folder("Dest");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 2));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  HTREEITEM dest = Child(tree.GetDiskRootItem(), L"Dest");
  ASSERT_TRUE(docs && dest);
  ASSERT_TRUE(WaitForChildren(docs, 1));
  tree.Expand(docs, TVE_EXPAND);
  HTREEITEM inner = Child(docs, L"Inner");
  ASSERT_TRUE(inner);
  ::OleInitialize(nullptr);

  // A copy of the folder's data, the form in which dragged items are put into the data object.
  const std::vector<Uploader::CDiskNodeData> dragged{tree.GetItemNode(docs)->data};
  DragDrop::DataObjectParams params(dragged);
  ATL::CComPtr<IDataObject> object(DragDrop::CreateDataObject(params));
  ASSERT_TRUE(object);
  // The target is called directly in the order OLE would use: DragEnter, DragOver for each move,
  // then Drop. The mouse and the modal drag loop are not needed for this.
  ATL::CComPtr<IDropTarget> target(Ole::DropTargetImpl::Create(tree.m_hWnd, &tree));
  ASSERT_TRUE(target);
  // Drop targets receive screen coordinates, so the centre of the item's label is converted from
  // the tree's client area.
  auto at = [&](HTREEITEM item) {
    RECT rc = {};
    tree.GetItemRect(item, &rc, TRUE);
    POINT point = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    tree.ClientToScreen(&point);
    return POINTL{point.x, point.y};
  };
  // On the way in this holds the effects the source allows, on the way out the one the target
  // chose. It has to be set again before each call, because the earlier answer would otherwise
  // limit the next.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(S_OK, target->DragEnter(object, MK_LBUTTON, at(dest), &effect));

  struct Case {
    HTREEITEM item;
    bool highlighted;
    DropKind kind;
  };
  // "Dest" comes last because the checks after the loop and the drop itself use the state left by
  // the last DragOver. The three refused rows are a folder onto itself, onto its own child, and
  // onto the parent it already lies in.
  const Case cases[] = {
      {tree.GetTrashItem(), true, DropKindTrash},
      {tree.GetQuickAccessItem(), true, DropKindPin},
      {docs, false, DropKindNone},   // the dragged folder itself
      {inner, false, DropKindNone},  // inside the dragged folder
      {tree.GetDiskRootItem(), false, DropKindNone},  // the folder that holds it already
      {dest, true, DropKindMove},
  };
  // Wine's tree keeps the drop highlight when told to highlight no item (TVM_SELECTITEM with
  // TVGN_DROPHILITE and null); Windows clears it.
  const bool wine = sarvel::test::running_under_wine();
  HTREEITEM previous = nullptr;
  for (const Case& c : cases) {
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    ASSERT_EQ(S_OK, target->DragOver(MK_LBUTTON, at(c.item), &effect));
    const std::wstring name = ui::tree_text(tree.m_hWnd, c.item);
    EXPECT_EQ(c.kind, tree.GetDropInfo().kind) << sarvel::core::detail::wide_to_utf8(name);
    EXPECT_EQ(c.kind == DropKindNone ? static_cast<DWORD>(DROPEFFECT_NONE) : UploaderViewDropTarget::EffectOfKind(c.kind),
              effect) << sarvel::core::detail::wide_to_utf8(name);
    HTREEITEM hilite = TreeView_GetDropHilight(tree.m_hWnd);
    // An accepting item is highlighted itself. For a refusing one Windows shows no highlight,
    // while under Wine the previous one stays: over "Docs" it is still on Quick access, the row
    // before.
    const HTREEITEM expected = c.highlighted ? c.item : wine ? previous : nullptr;
    EXPECT_EQ(expected, hilite) << sarvel::core::detail::wide_to_utf8(name);
    previous = hilite;
  }
  EXPECT_EQ("Dest", tree.GetDropInfo().targetPath);
  EXPECT_EQ(L"Dest", tree.GetDropInfo().targetName);
  Shot("drop_onto_folder");
  effect = DROPEFFECT_MOVE;
  ASSERT_EQ(S_OK, target->Drop(object, MK_LBUTTON, at(dest), &effect));
  EXPECT_EQ(wine ? dest : nullptr, TreeView_GetDropHilight(tree.m_hWnd));
  // The lower folder is awaited, which shows that the whole subtree went along and not just an
  // empty "Docs".
  ASSERT_TRUE(ui::pump_until([&] { return emulator.tree().find("Dest/Docs/Inner").has_value(); }, patience)) << GuiLog();
  EXPECT_FALSE(emulator.tree().find("Docs").has_value());
  EXPECT_NE(std::string::npos, GuiLog().find(tree.GetLogPrefix() + "DnD Complete: internal move"));

  // Back onto the disk root, whose cloud path is empty: a target like any folder.
  frame->GetDiskContent()->RequestFolderContent("Dest", false);
  // The node is needed to build the next drag, so the client's own tree must know the moved folder
  // first. The emulator having it is not enough, and the lines below read through the pointer.
  ASSERT_TRUE(ui::pump_until([&] { return static_cast<bool>(frame->GetDiskContent()->FindNode("Dest/Docs")); }, patience));
  const std::vector<Uploader::CDiskNodeData> back{frame->GetDiskContent()->FindNode("Dest/Docs")->data};
  DragDrop::DataObjectParams backParams(back);
  ATL::CComPtr<IDataObject> backObject(DragDrop::CreateDataObject(backParams));
  ASSERT_TRUE(backObject);
  const HTREEITEM root = tree.GetDiskRootItem();
  // Same sequence as before, with the disk root as the target. Its path is the empty string, so an
  // empty target path must not be taken for "no target"; the kind is what says whether a drop is
  // accepted.
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(S_OK, target->DragEnter(backObject, MK_LBUTTON, at(root), &effect));
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  ASSERT_EQ(S_OK, target->DragOver(MK_LBUTTON, at(root), &effect));
  EXPECT_EQ(DropKindMove, tree.GetDropInfo().kind);
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_MOVE), effect);
  EXPECT_EQ("", tree.GetDropInfo().targetPath);
  EXPECT_EQ(root, TreeView_GetDropHilight(tree.m_hWnd));
  effect = DROPEFFECT_MOVE;
  ASSERT_EQ(S_OK, target->Drop(backObject, MK_LBUTTON, at(root), &effect));
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_MOVE), effect);
  // The folder has to be back at the top with its contents, and gone from "Dest", so it was moved
  // and not copied.
  EXPECT_TRUE(ui::pump_until([&] { return emulator.tree().find("Docs/Inner").has_value(); }, patience)) << GuiLog();
  EXPECT_FALSE(emulator.tree().find("Dest/Docs").has_value());
}


// A small-icon-sized bitmap of one opaque colour, 32 bits with alpha.
HBITMAP SolidPicture(COLORREF colour) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = ::GetSystemMetrics(SM_CXSMICON);
  // A negative height makes the rows run from top to bottom. The fill below negates it once more
  // to get a positive number of pixels.
  info.bmiHeader.biHeight = -::GetSystemMetrics(SM_CYSMICON);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  // COLORREF keeps red in its lowest byte, whereas a 32-bit bitmap pixel has blue there, so the
  // parts are put together anew. RGB(200, 0, 0) becomes 0xFFC80000, with full alpha on top.
  const std::uint32_t pixel = 0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
  auto* p = static_cast<std::uint32_t*>(bits);
  std::fill(p, p + info.bmiHeader.biWidth * -info.bmiHeader.biHeight, pixel);
  // The caller owns the bitmap, unless it hands it to a menu item whose release is being tested.
  return bitmap;
}

// The pictures of a popup's items: hbmpItem bitmaps, or the item data of callback items.
std::vector<HGDIOBJ> MenuPictures(HMENU menu) {
  std::vector<HGDIOBJ> pictures;
  for (int k = 0; k < ::GetMenuItemCount(menu); ++k) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_BITMAP | MIIM_DATA;
    if (!::GetMenuItemInfoW(menu, k, TRUE, &info)) continue;
    // A callback item keeps its picture in the item data. Otherwise the field holds a bitmap
    // handle, and the values up to 11 are left out: 0 is no picture, and the small numbers are the
    // system's predefined menu bitmaps, which are not GDI objects to be checked.
    if (info.hbmpItem == HBMMENU_CALLBACK && info.dwItemData)
      pictures.push_back(reinterpret_cast<HGDIOBJ>(info.dwItemData));
    else if (reinterpret_cast<ULONG_PTR>(info.hbmpItem) > 11)
      pictures.push_back(info.hbmpItem);
  }
  return pictures;
}

// The tree's own menus carry item pictures: it draws them where the system
// asks the owner, deletes them with their items, and releases them when a
// popup closes; its context menu is tracked without notices, so it releases
// the pictures itself once the menu is gone (else each menu leaked them).
TEST_F(TreeViewTest, MenuPicturesAreDrawnAndReleased) {
  emulator.tree().make_folder("Docs");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeTree(frame.get()));
  ASSERT_TRUE(WaitForChildren(tree.GetDiskRootItem(), 1));
  HTREEITEM docs = Child(tree.GetDiskRootItem(), L"Docs");
  ASSERT_TRUE(docs);
  const int icon = ::GetSystemMetrics(SM_CYSMICON);

  // Measure: menu items (word parameter 0) only.
  for (const WPARAM control : {WPARAM(0), WPARAM(5)}) {
    MEASUREITEMSTRUCT measure = {};
    measure.CtlType = ODT_MENU;
    // A recognisable start value: it has to be still 1 after the message for a control, and the
    // icon height plus 4 after the one for a menu, such as 20 for a 16-pixel icon.
    measure.itemHeight = 1;
    const LRESULT answer = ::SendMessageW(tree.m_hWnd, WM_MEASUREITEM, control, reinterpret_cast<LPARAM>(&measure));
    EXPECT_EQ(control == 0 ? TRUE : FALSE, answer) << control;
    EXPECT_EQ(control == 0 ? static_cast<UINT>(icon + 4) : 1u, measure.itemHeight) << control;
  }
  // Draw: the picture centred in the item.
  {
    HBITMAP picture = SolidPicture(RGB(200, 0, 0));
    ASSERT_TRUE(picture);
    BITMAPINFO info = {};
    // A canvas 40 pixels wide and 24 high, rows from the top, so the pixel in row y and column x
    // is at y * 40 + x.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 40, -24, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP canvas = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(canvas);
    std::fill(static_cast<std::uint32_t*>(bits), static_cast<std::uint32_t*>(bits) + 40 * 24, 0x00FFFFFFu);
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, canvas);
    DRAWITEMSTRUCT draw = {};
    draw.CtlType = ODT_MENU;
    draw.hDC = dc;
    draw.rcItem = {0, 0, 40, 24};
    draw.itemData = reinterpret_cast<ULONG_PTR>(picture);
    EXPECT_EQ(TRUE, ::SendMessageW(tree.m_hWnd, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw)));
    ::GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    // The GdiFlush call above ends any drawing still batched before the memory is read. With a
    // 16-pixel icon the picture covers columns 12 to 27 and rows 4 to 19, so row 12, column 20 is
    // red and row 1, column 1 stays white. The mask drops the alpha byte.
    EXPECT_EQ(0xC80000u, pixels[12 * 40 + 20] & 0xFFFFFFu) << "the centre";
    EXPECT_EQ(0xFFFFFFu, pixels[1 * 40 + 1] & 0xFFFFFFu) << "the corner";
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(canvas);
    // Delete: the item's picture goes with it.
    DELETEITEMSTRUCT gone = {};
    gone.CtlType = ODT_MENU;
    gone.itemData = reinterpret_cast<ULONG_PTR>(picture);
    EXPECT_EQ(TRUE, ::SendMessageW(tree.m_hWnd, WM_DELETEITEM, 0, reinterpret_cast<LPARAM>(&gone)));
    // GetObjectType gives 0 for a handle that is no longer a GDI object, which is how this test
    // tells a deleted picture from a live one throughout.
    EXPECT_EQ(0u, ::GetObjectType(picture));
  }
  // A popup closing: its item pictures are released (the window menu's are not).
  for (const bool window_menu : {true, false}) {
    // The high word of the message's second parameter tells the window menu from an ordinary
    // popup. For the window menu both the bitmap and the item's reference to it must stay; for the
    // other both must go, so that the item keeps no handle to a deleted bitmap.
    HMENU popup = ::CreatePopupMenu();
    HBITMAP picture = SolidPicture(RGB(0, 0, 200));
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_ID | MIIM_STRING | MIIM_BITMAP;
    item.wID = Command::Delete;
    item.dwTypeData = const_cast<wchar_t*>(L"Delete");
    item.hbmpItem = picture;
    ASSERT_TRUE(::InsertMenuItemW(popup, 0, TRUE, &item));
    ::SendMessageW(tree.m_hWnd, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(popup),
                   MAKELPARAM(0, window_menu ? MF_SYSMENU : 0));
    EXPECT_EQ(window_menu ? static_cast<DWORD>(OBJ_BITMAP) : 0u, ::GetObjectType(picture)) << window_menu;
    EXPECT_EQ(window_menu ? 1u : 0u, MenuPictures(popup).size()) << window_menu;
    ::DestroyMenu(popup);
    ::DeleteObject(picture);
  }
  // A popup opening: its items take the states the tree answers for its context item.
  tree.SetContextItem(tree.GetDiskRootItem());
  // Takes the first of these commands the disk root refuses, as the tree itself answers. By the
  // table in the command state test Delete is enabled there and Rename is not, so the search ends
  // at Rename at the latest.
  UINT refused = 0;
  for (UINT id : {Command::Delete, Command::Rename, Command::CopyLink, Command::ConfigureAccess, Command::Paste})
    if (!refused && State(id) == boost::optional<bool>(false)) refused = id;
  ASSERT_NE(0u, refused) << "a command the disk root refuses";
  for (const bool window_menu : {true, false}) {
    // Each entry starts in the opposite state to the tree's answer: the refused one enabled, the
    // allowed one grayed. An ordinary popup has to flip both, and the window menu has to leave
    // both as they are.
    HMENU popup = ::CreatePopupMenu();
    ::AppendMenuW(popup, MF_STRING, refused, L"Refused");
    ::AppendMenuW(popup, MF_STRING | MF_GRAYED, Command::ShowInExplorer, L"Allowed");
    ::SendMessageW(tree.m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(0, window_menu ? 1 : 0));
    EXPECT_EQ(window_menu ? 0u : static_cast<UINT>(MF_GRAYED), ::GetMenuState(popup, refused, MF_BYCOMMAND) & MF_GRAYED)
        << window_menu;
    EXPECT_EQ(window_menu ? static_cast<UINT>(MF_GRAYED) : 0u,
              ::GetMenuState(popup, Command::ShowInExplorer, MF_BYCOMMAND) & MF_GRAYED)
        << window_menu;
    ::DestroyMenu(popup);
  }

  // The context menu itself, read while it is open and closed with Escape.
  tree.SelectItem(docs);
  // Filled by the reader thread and read here after it was joined, so the vector needs no lock.
  std::vector<HGDIOBJ> shown;
  std::atomic<bool> seen{false};
  // A second thread is needed because the WM_CONTEXTMENU call below does not return until the menu
  // is closed. The thread looks for the menu, notes its pictures and sends Escape. Its deadline
  // makes it end even when no menu appears.
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      // "#32768" is the system's window class for menus. Other menus may exist on the desktop or
      // be on their way out, so a window counts when it is visible and gives a valid menu handle.
      for (HWND w = ::FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w; w = ::FindWindowExW(nullptr, w, L"#32768", nullptr)) {
        HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(w, MN_GETHMENU, 0, 0));
        if (!::IsWindowVisible(w) || !menu || !::IsMenu(menu)) continue;
        // The pictures have to be read before Escape is posted, since they are released as soon as
        // the menu closes.
        shown = MenuPictures(menu);
        seen = true;
        ::PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ::SendMessageW(tree.m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree.m_hWnd), MAKELPARAM(-1, -1));
  // Joined before the first ASSERT, because a failed one returns at once and destroying a thread
  // that is still joinable ends the whole process.
  reader.join();
  ASSERT_TRUE(seen) << "the context menu opened";
  ASSERT_FALSE(shown.empty()) << "the folder's menu has pictures";
  // The handles were noted while the menu was open, and the message has returned since, so each
  // must have been deleted by now.
  for (HGDIOBJ picture : shown) EXPECT_EQ(0u, ::GetObjectType(picture)) << "released with the menu";
}

}  // namespace
