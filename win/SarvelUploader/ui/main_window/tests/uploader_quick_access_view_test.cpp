// The quick-access view in a real window, signed in against the emulator
// through the real holder (the hidden main frame) and its quick-access lists:
// the two groups filled from the pinned and the recent entries, pins followed
// live, entries whose nodes arrive later, the service's order kept, the
// overlays, its two own commands and the group states of the display
// information. A plain top-level window plays the main window.
#include "win/SarvelUploader/ui/main_window/uploader_quick_access_view.hpp"

#include "core/util/quick_access_item.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/quick_access_item_lists.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_content_pane.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_drop_target.hpp"

#include "core/state/overlay_cache.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <commctrl.h>

// Named, not anonymous: the program builds its test files as one unit.
namespace quick_access_view_test {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
namespace Command = MainWindowCommand;
using sarvel::core::detail::directory_contents_item;
using sarvel::core::detail::quick_access_item;

constexpr std::chrono::seconds patience(30);

// The frame's dialogs, with the file chooser answered by the test.
class ChooserRecorder : public Uploader::IOperationDialogs {
public:
  explicit ChooserRecorder(Uploader::IOperationDialogs* inner) : inner_(inner) {}
  boost::shared_ptr<Uploader::IProgressDialog> MakeProgressDialog() override {
    return inner_ ? inner_->MakeProgressDialog() : nullptr;
  }
  void ShowMessage(const std::wstring&) override {}
  void ShowItemExistsMessage(const std::wstring&, bool) override {}
  void ShowNameWithSlashError(bool) override {}
  bool AskGoToLocalCopy(const std::wstring&) override { return false; }
  Uploader::ChosenFiles ChooseFilesToUpload(const std::wstring&, HWND owner) override {
    owners.push_back(owner);
    return answer;
  }

  std::vector<HWND> owners;
  Uploader::ChosenFiles answer;

private:
  Uploader::IOperationDialogs* inner_;
};

// Plays the main window: reflects the view's notifications, routes 0x8003 to
// 0x8005 down to it, keeps a display information and records navigations.
class CQuickAccessHost : public ATL::CWindowImpl<CQuickAccessHost, ATL::CWindow, ATL::CFrameWinTraits>,
                         public Uploader::IUploaderMainWindow {
public:
  DECLARE_WND_CLASS(L"SarvelTest.QuickAccessViewHost")
  BEGIN_MSG_MAP(CQuickAccessHost)
    MESSAGE_RANGE_HANDLER(0x8003, 0x8005, OnRouted)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  LRESULT OnRouted(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    return view ? ::SendMessageW(view->m_hWnd, message, wParam, lParam) : 0;
  }

  HWND GetHwnd() const override { return m_hWnd; }
  void UpdateTitleAndIcon() override {}
  void BringToForeground() override {}
  bool IsQuickAccessSelected() const override { return true; }
  boost::shared_ptr<Node> GetSelectedTreeNode() const override { return nullptr; }
  bool NavigateTo(const std::string& path, bool select, bool) override {
    navigated.push_back(path + (select ? " (selected)" : ""));
    return true;
  }
  bool NavigateToQuickAccessFolder(const std::string&, std::int32_t) override { return true; }
  bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>&) override { return true; }
  bool SelectQuickAccessNode() override { return true; }
  Uploader::CUploaderDisplayInfoHolder* GetDisplayInfoHolder() override { return &display; }

  CUploaderQuickAccessView* view = nullptr;
  Uploader::CUploaderDisplayInfoHolder display;
  std::vector<std::string> navigated;
};

class QuickAccessViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    signed_in_test::RemoveState();
    signed_in_test::AddAccount(emulator, "tok-quick");
    signed_in_test::UseEmulatedCore(emulator);
    auto& settings = Settings::SettingsManager::Instance();
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    settings.Advanced.SyncEnabled.Assign(false);
    settings.Advanced.HideExtensions.Assign(false);
    settings.Advanced.NotifyListeners();
    frame.reset(new CMainFrame);
  }
  void TearDown() override {
    if (view && view->m_hWnd) view->DestroyWindow();
    view.reset();
    if (host.m_hWnd) host.DestroyWindow();
    if (dialogs) Uploader::SetOperationDialogs(frameDialogs);
    if (frame && frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    signed_in_test::UseRealCore();
    signed_in_test::RemoveState();
  }

  void SignIn() {
    ASSERT_TRUE(frame->Create());
    frame->OnLoggedIn("tok-quick", "4001", "ann");
    ASSERT_TRUE(frame->GetCore());
    ASSERT_TRUE(ui::pump_until([&] { return frame->IsCoreStarted() && frame->IsConnected() && frame->GetDiskInfo(); },
                               patience));
    frameDialogs = Uploader::GetOperationDialogs();
    dialogs.reset(new ChooserRecorder(frameDialogs));
    Uploader::SetOperationDialogs(dialogs.get());
  }
  // The view as the content pane makes it; it registers with the services itself.
  void MakeView() {
    RECT rc = {100, 100, 100 + 640, 100 + 420};
    host.Create(nullptr, rc, L"Quick access", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
    view.reset(new CUploaderQuickAccessView);
    host.view = view.get();
    ASSERT_TRUE(view->Create(host.m_hWnd, frame.get(), &host) != nullptr);
    view->MoveWindow(0, 0, 620, 380);
    view->InsertColumns(620, SavedColumnWidths());
    ui::make_foreground(host.m_hWnd);
  }
  Uploader::DiskNodePtr Node(const std::string& path) { return frame->GetDiskContent()->FindNode(path); }
  // Lists the folders in order and waits until each one's node and listing is there.
  ::testing::AssertionResult List(std::initializer_list<const char*> folders) {
    for (const char* folder : folders) {
      frame->GetDiskContent()->RequestFolderContent(folder, false);
      if (!ui::pump_until([&] { const auto node = Node(folder); return node && node->data.isContentLoaded; }, patience))
        return ::testing::AssertionFailure() << "no listing of \"" << folder << "\"";
    }
    return ::testing::AssertionSuccess();
  }
  QuickAccessItemLists& Lists() { return frame->GetQuickAccessLists(); }
  // Recent entries as the core delivers them (the core's own recent list is
  // fed by the sync index, which these tests do not run).
  void DeliverRecent(std::initializer_list<const char*> paths) {
    Uploader::QuickAccessItemList items;
    for (const char* path : paths) {
      const auto details = boost::make_shared<directory_contents_item>();
      details->name = PathName(path);
      details->type = 0;
      items.push_back(boost::make_shared<quick_access_item>(path, std::uint8_t(0), std::string(), 1, details));
    }
    Lists().ApplyQuickAccessItems(false, items);
  }
  static std::string PathName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  std::vector<std::wstring> Names() const { return ui::list_view_column(view->m_hWnd, 0); }
  ::testing::AssertionResult WaitForNames(const std::vector<std::wstring>& names) {
    if (ui::pump_until([&] { return Names() == names; }, patience)) return ::testing::AssertionSuccess();
    std::string shown;
    for (const std::wstring& name : Names()) shown += "\"" + std::string(name.begin(), name.end()) + "\" ";
    return ::testing::AssertionFailure() << "shown: " << shown;
  }
  LVITEMW Item(int index, UINT mask) const {
    LVITEMW item = {};
    item.mask = mask;
    item.iItem = index;
    item.iGroupId = -7;
    ::SendMessageW(view->m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item;
  }
  std::vector<int> Groups() const {
    std::vector<int> groups;
    for (int i = 0; i < ui::list_view_count(view->m_hWnd); ++i) groups.push_back(Item(i, LVIF_GROUPID).iGroupId);
    return groups;
  }
  std::vector<LPARAM> Data() const {
    std::vector<LPARAM> data;
    for (int i = 0; i < ui::list_view_count(view->m_hWnd); ++i) data.push_back(Item(i, LVIF_PARAM).lParam);
    return data;
  }
  // Empty when the list cannot tell.
  std::wstring GroupHeader(int group) const {
    wchar_t text[256] = {};
    LVGROUP record = {};
    record.cbSize = sizeof(record);
    record.mask = LVGF_HEADER;
    record.pszHeader = text;
    record.cchHeader = 256;
    if (::SendMessageW(view->m_hWnd, LVM_GETGROUPINFO, group, reinterpret_cast<LPARAM>(&record)) == -1) return {};
    return text;
  }
  void Select(const std::vector<int>& items) {
    LVITEMW clear = {};
    clear.stateMask = LVIS_SELECTED;
    ::SendMessageW(view->m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    for (int item : items) {
      LVITEMW state = {};
      state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(view->m_hWnd, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&state));
    }
  }
  boost::optional<bool> State(UINT id) {
    CommandUIState state;
    if (::SendMessageW(host.m_hWnd, RoutedMessage::CommandState, id, reinterpret_cast<LPARAM>(&state)) != 1)
      return boost::none;
    return state.enabled;
  }
  LRESULT Run(UINT id) { return ::SendMessageW(host.m_hWnd, RoutedMessage::Command, id, 0); }
  std::string GuiLog() const {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"gui.log");
  }
  void Shot(const std::string& state) {
    ::RedrawWindow(host.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    ui::pump_until([] { return false; }, std::chrono::milliseconds(300));
    ui::save_screenshot(host.m_hWnd, "QuickAccessView", state);
  }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CMainFrame> frame;
  Uploader::IOperationDialogs* frameDialogs = nullptr;
  std::unique_ptr<ChooserRecorder> dialogs;
  CQuickAccessHost host;
  std::unique_ptr<CUploaderQuickAccessView> view;
};

// A pinned folder and recent files are listed folders first, each in its
// group, in the service's order (a click on a column sorts nothing), with the
// counts in the group headers; the selection survives a refresh.
TEST_F(QuickAccessViewTest, GroupsFilledFromPinnedAndRecentEntries) {
  auto& disk = emulator.tree();
  disk.make_folder("Docs");
  disk.put_file("Docs/a.txt", "a");
  disk.put_file("notes.txt", "n");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  EXPECT_EQ(0, ui::list_view_count(view->m_hWnd));
  EXPECT_EQ(L"After you upload a few files, the most recent ones will be shown here.", view->GetEmptyText());
  Shot("empty");

  ASSERT_TRUE(List({"", "Docs"}));
  frame->GetQuickAccessItemsManager()->PinPath("Docs");
  ASSERT_TRUE(WaitForNames({L"Docs"}));
  DeliverRecent({"notes.txt", "Docs/a.txt"});
  ASSERT_TRUE(WaitForNames({L"Docs", L"notes.txt", L"a.txt"}));
  EXPECT_EQ((std::vector<LPARAM>{0, 1, 2}), Data()) << "item data is the index in the view's nodes";
  EXPECT_EQ(Node("notes.txt"), view->GetNodeOfItemData(1));
  EXPECT_EQ(nullptr, view->GetNodeOfItemData(3));
  EXPECT_EQ(nullptr, view->GetNodeOfItemData(-1));
  const std::vector<int> groups = Groups();
  // Wine's list keeps no groups: an item's group id is not even written back,
  // and a group's header cannot be read.
  const bool wine = sarvel::test::running_under_wine();
  const std::vector<int> wanted = wine ? std::vector<int>{-7, -7, -7} : std::vector<int>{1, 2, 2};
  EXPECT_EQ(wanted, groups);
  EXPECT_EQ(std::wstring(wine ? L"" : L"Frequent folders (1)"), GroupHeader(CUploaderQuickAccessView::FoldersGroup));
  EXPECT_EQ(std::wstring(wine ? L"" : L"Recent files (2)"), GroupHeader(CUploaderQuickAccessView::FilesGroup));
  Shot("both-groups");

  // The sort requests of the Sort menu and a header click leave the order alone.
  view->SortByColumn(0);
  view->SetSortAscending(false);
  NMLISTVIEW click = {};
  click.hdr.hwndFrom = view->m_hWnd;
  click.hdr.idFrom = CUploaderQuickAccessView::ControlId;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = 0;
  ::SendMessageW(host.m_hWnd, WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ((std::vector<std::wstring>{L"Docs", L"notes.txt", L"a.txt"}), Names());

  // A refresh rewrites the items in place and keeps the selected node selected.
  Select({2});
  view->Refresh(true);
  view->Refresh(true);
  EXPECT_EQ((std::vector<std::wstring>{L"Docs", L"notes.txt", L"a.txt"}), Names());
  EXPECT_EQ(std::vector<int>{2}, ui::list_view_selection(view->m_hWnd));
  EXPECT_TRUE(view->GetAwaitedPaths().empty());
}

// Pinning and unpinning through the service is followed at once; after the
// last folder goes the list is empty and says so.
TEST_F(QuickAccessViewTest, PinsAndUnpinsAreFollowedLive) {
  auto& disk = emulator.tree();
  disk.make_folder("Alpha");
  disk.make_folder("Beta");
  disk.make_folder("Gamma");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(List({""}));
  Uploader::IQuickAccessItemsManager* quick = frame->GetQuickAccessItemsManager();

  struct {
    const char* what;
    bool pin;
    const char* path;
    std::vector<std::wstring> shown;
  } const cases[] = {
      {"first pin", true, "Beta", {L"Beta"}},
      {"second pin", true, "Alpha", {L"Beta", L"Alpha"}},
      {"third pin", true, "Gamma", {L"Beta", L"Alpha", L"Gamma"}},
      {"unpin in the middle", false, "Alpha", {L"Beta", L"Gamma"}},
      {"unpin the first", false, "Beta", {L"Gamma"}},
      {"unpin the last", false, "Gamma", {}},
  };
  for (const auto& c : cases) {
    if (c.pin)
      quick->PinPath(c.path);
    else
      quick->UnpinPath(c.path);
    EXPECT_TRUE(WaitForNames(c.shown)) << c.what;
    EXPECT_EQ(c.shown.size(), view->GetNodes().size()) << c.what;
    if (std::string(c.what) == "third pin") Shot("pinned-folders");
  }
  EXPECT_EQ(0, ui::list_view_count(view->m_hWnd));
}

// A recent file whose folder was never listed is not shown until the
// folder's content has been fetched; then it comes without another change of
// the lists.
TEST_F(QuickAccessViewTest, AnEntryAppearsWhenItsNodeArrives) {
  auto& disk = emulator.tree();
  disk.make_folder("Far");
  disk.make_folder("Far/Inner");
  disk.put_file("Far/Inner/deep.txt", "d");
  disk.put_file("near.txt", "n");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(List({""}));
  ASSERT_FALSE(Node("Far/Inner/deep.txt"));
  DeliverRecent({"Far/Inner/deep.txt", "near.txt"});
  ASSERT_TRUE(WaitForNames({L"near.txt"}));
  // What the lists do after each delivery of the core: ask for the missing items' folders.
  Lists().RequestMissingItemFolders(false);
  EXPECT_TRUE(WaitForNames({L"deep.txt", L"near.txt"}));
  EXPECT_TRUE(view->GetAwaitedPaths().empty());
}

// A hand-fed second fill keeps the other group: fewer folders delete only the
// surplus folder items, fewer files every surplus item at the end, and a
// folder group that grows inserts before the files.
TEST_F(QuickAccessViewTest, FillingAGroupKeepsTheOther) {
  auto& disk = emulator.tree();
  for (const char* folder : {"F1", "F2", "F3"}) disk.make_folder(folder);
  for (const char* file : {"r1.txt", "r2.txt", "r3.txt"}) disk.put_file(file, "r");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(List({""}));
  const auto nodes = [&](std::initializer_list<const char*> paths) {
    std::vector<Uploader::DiskNodePtr> list;
    for (const char* path : paths) list.push_back(Node(path));
    return list;
  };
  view->FillGroup(true, 0, nodes({"F1"}));
  const int readBack = Item(0, LVIF_GROUPID).iGroupId;
  // Wine leaves the group id unread: each fill then inserts before the old
  // items instead of rewriting them, and the file group's clean-up still ends
  // with the same list.
  const bool groupsKept = !sarvel::test::running_under_wine();
  EXPECT_EQ(groupsKept ? CUploaderQuickAccessView::FoldersGroup : -7, readBack);

  struct {
    const char* what;
    std::vector<Uploader::DiskNodePtr> folders;
    std::vector<Uploader::DiskNodePtr> files;
    std::vector<std::wstring> shown;
  } const cases[] = {
      {"both groups", nodes({"F1", "F2"}), nodes({"r1.txt", "r2.txt", "r3.txt"}),
       {L"F1", L"F2", L"r1.txt", L"r2.txt", L"r3.txt"}},
      {"fewer folders", nodes({"F2"}), nodes({"r1.txt", "r2.txt", "r3.txt"}),
       {L"F2", L"r1.txt", L"r2.txt", L"r3.txt"}},
      {"more folders", nodes({"F1", "F2", "F3"}), nodes({"r1.txt", "r2.txt", "r3.txt"}),
       {L"F1", L"F2", L"F3", L"r1.txt", L"r2.txt", L"r3.txt"}},
      {"fewer files", nodes({"F1", "F2", "F3"}), nodes({"r3.txt"}), {L"F1", L"F2", L"F3", L"r3.txt"}},
      {"no folders", {}, nodes({"r2.txt"}), {L"r2.txt"}},
  };
  for (const auto& c : cases) {
    // Only the folder group, as a refresh fills it first: the file items stay.
    const int next = view->FillGroup(true, 0, c.folders);
    EXPECT_EQ(static_cast<int>(c.folders.size()), next) << c.what;
    if (groupsKept)
      for (int i = next; i < ui::list_view_count(view->m_hWnd); ++i)
        EXPECT_EQ(CUploaderQuickAccessView::FilesGroup, Item(i, LVIF_GROUPID).iGroupId) << c.what << " item " << i;
    EXPECT_EQ(next + static_cast<int>(c.files.size()), view->FillGroup(false, next, c.files)) << c.what;
    EXPECT_EQ(c.shown, Names()) << c.what;
  }
}

// Overlay changes of the sync service reach the listed item; a node the view
// does not list is left alone.
TEST_F(QuickAccessViewTest, OverlaysFollowTheSyncState) {
  auto& disk = emulator.tree();
  disk.make_folder("Docs");
  disk.make_folder("Other");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(List({""}));
  frame->GetQuickAccessItemsManager()->PinPath("Docs");
  ASSERT_TRUE(WaitForNames({L"Docs"}));
  auto* sync = dynamic_cast<SyncManager*>(frame->GetSyncManager());
  ASSERT_TRUE(sync);
  const auto overlay = [&] {
    return static_cast<UINT>(::SendMessageW(view->m_hWnd, LVM_GETITEMSTATE, 0, LVIS_OVERLAYMASK));
  };
  for (const int state : {1, 3, 5, 0}) {
    sync->onOverlayChanged(sarvel::core::detail::overlay_info{"Docs", state});
    const UINT wanted = OverlayStateBits(GetOverlayImageIndex(state, Node("Docs")->data.isPublished));
    EXPECT_TRUE(ui::pump_until([&] { return overlay() == wanted; }, patience)) << state << ": " << overlay();
  }
  sync->onOverlayChanged(sarvel::core::detail::overlay_info{"Docs", 3});
  sync->onOverlayChanged(sarvel::core::detail::overlay_info{"Other", 1});
  const UINT docs = OverlayStateBits(GetOverlayImageIndex(3, Node("Docs")->data.isPublished));
  EXPECT_TRUE(ui::pump_until([&] { return overlay() == docs; }, patience));
  ui::pump_pending();
  EXPECT_EQ(docs, overlay()) << "another node's change is not the listed item's";
}

// "Open file location" shows exactly one selected item in its folder;
// "Upload to folder..." uploads the chosen files into the disk root, with the
// main window as the chooser's owner. Both are always enabled.
TEST_F(QuickAccessViewTest, OpenFileLocationAndUploadToRoot) {
  auto& disk = emulator.tree();
  disk.make_folder("Docs");
  disk.put_file("Docs/a.txt", "a");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(List({"", "Docs"}));
  frame->GetQuickAccessItemsManager()->PinPath("Docs");
  ASSERT_TRUE(WaitForNames({L"Docs"}));
  DeliverRecent({"Docs/a.txt"});
  ASSERT_TRUE(WaitForNames({L"Docs", L"a.txt"}));

  EXPECT_EQ(boost::optional<bool>(true), State(Command::OpenFileLocation));
  EXPECT_EQ(boost::optional<bool>(true), State(Command::UploadToFolder));
  struct {
    std::vector<int> selected;
    std::vector<std::string> navigated;
  } const cases[] = {
      {{}, {}},
      {{0, 1}, {}},
      {{1}, {"Docs/a.txt (selected)"}},
      {{0}, {"Docs/a.txt (selected)", "Docs (selected)"}},
  };
  for (const auto& c : cases) {
    Select(c.selected);
    EXPECT_EQ(1, Run(Command::OpenFileLocation));
    EXPECT_EQ(c.navigated, host.navigated) << c.selected.size() << " selected";
  }

  const fs::path local = temp.write_file(L"photo.jpg", "jpeg bytes");
  dialogs->answer.confirmed = true;
  dialogs->answer.paths = {local.wstring()};
  EXPECT_EQ(1, Run(Command::UploadToFolder));
  ASSERT_EQ(1u, dialogs->owners.size());
  EXPECT_EQ(host.m_hWnd, dialogs->owners.front());
  EXPECT_TRUE(ui::pump_until([&] { return disk.find("photo.jpg").has_value(); }, patience)) << "uploaded into the root";
  const std::string log = GuiLog();
  EXPECT_NE(log.find(view->GetLogPrefix() + "Upload to folder \"\""), std::string::npos) << log;
}

// Cloud folders dragged onto the empty area are offered a pin unless every
// one is listed already; a file is offered nothing there, a listed folder
// item under the pointer takes the move; the dropped folder becomes pinned.
TEST_F(QuickAccessViewTest, FoldersDroppedOnTheEmptyAreaArePinned) {
  auto& disk = emulator.tree();
  disk.make_folder("Docs");
  disk.make_folder("Music");
  disk.put_file("notes.txt", "n");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(List({""}));
  frame->GetQuickAccessItemsManager()->PinPath("Docs");
  ASSERT_TRUE(WaitForNames({L"Docs"}));
  ::OleInitialize(nullptr);
  ATL::CComPtr<IDropTarget> target(Ole::DropTargetImpl::Create(view->m_hWnd, view.get()));
  ASSERT_TRUE(target);
  const auto screen = [&](POINT point) {
    view->ClientToScreen(&point);
    return POINTL{point.x, point.y};
  };
  RECT first = {};
  first.left = LVIR_BOUNDS;
  ASSERT_TRUE(::SendMessageW(view->m_hWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)));
  const POINT onDocs = {(first.left + first.right) / 2, (first.top + first.bottom) / 2};
  const POINT empty = {300, 330};

  struct {
    const char* what;
    std::vector<std::string> dragged;
    POINT at;
    DropKind kind;
    DWORD effect;
  } const cases[] = {
      {"a file", {"notes.txt"}, empty, DropKindNone, DROPEFFECT_NONE},
      {"a listed folder", {"Docs"}, empty, DropKindNone, DROPEFFECT_NONE},
      {"a folder onto a listed folder", {"Music"}, onDocs, DropKindMove, DROPEFFECT_MOVE},
      {"a folder not listed", {"Music"}, empty, DropKindPin, DROPEFFECT_LINK},
      {"a listed and a new folder", {"Docs", "Music"}, empty, DropKindPin, DROPEFFECT_LINK},
  };
  for (const auto& c : cases) {
    std::vector<Uploader::CDiskNodeData> nodes;
    for (const std::string& path : c.dragged) nodes.push_back(Node(path)->data);
    DragDrop::DataObjectParams params(nodes);
    ATL::CComPtr<IDataObject> object(DragDrop::CreateDataObject(params));
    ASSERT_TRUE(object) << c.what;
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    ASSERT_EQ(S_OK, target->DragEnter(object, MK_LBUTTON, screen(c.at), &effect)) << c.what;
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    ASSERT_EQ(S_OK, target->DragOver(MK_LBUTTON, screen(c.at), &effect)) << c.what;
    EXPECT_EQ(c.kind, view->GetDropInfo().kind) << c.what;
    EXPECT_EQ(c.effect, effect) << c.what;
    ASSERT_EQ(S_OK, target->DragLeave()) << c.what;
  }

  const std::vector<Uploader::CDiskNodeData> music{Node("Music")->data};
  DragDrop::DataObjectParams params(music);
  ATL::CComPtr<IDataObject> object(DragDrop::CreateDataObject(params));
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  ASSERT_EQ(S_OK, target->DragEnter(object, MK_LBUTTON, screen(empty), &effect));
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  ASSERT_EQ(S_OK, target->DragOver(MK_LBUTTON, screen(empty), &effect));
  ASSERT_EQ(static_cast<DWORD>(DROPEFFECT_LINK), effect);
  effect = DROPEFFECT_LINK;
  ASSERT_EQ(S_OK, target->Drop(object, MK_LBUTTON, screen(empty), &effect));
  EXPECT_TRUE(WaitForNames({L"Docs", L"Music"}));
  EXPECT_TRUE(frame->GetQuickAccessItemsManager()->IsPinned("Music"));
  EXPECT_TRUE(disk.find("Music").has_value()) << "a pin moves nothing";
  target.Release();
  ::OleUninitialize();
}

// The display information's expansion flags collapse the groups at creation.
TEST_F(QuickAccessViewTest, GroupStatesComeFromTheDisplayInformation) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  struct {
    bool folders;
    bool files;
  } const cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const auto& c : cases) {
    Uploader::CUploaderDisplayInfo info;
    info.mainWindow.quickAccessGroup1Expanded = c.folders;
    info.mainWindow.quickAccessGroup2Expanded = c.files;
    host.display.Set(info);
    ASSERT_NO_FATAL_FAILURE(MakeView());
    // Wine's list has no group states: nothing reads as collapsed there.
    const bool wine = sarvel::test::running_under_wine();
    EXPECT_EQ(!wine && !c.folders, view->IsGroupCollapsed(CUploaderQuickAccessView::FoldersGroup));
    EXPECT_EQ(!wine && !c.files, view->IsGroupCollapsed(CUploaderQuickAccessView::FilesGroup));
    view->DestroyWindow();
    host.DestroyWindow();
  }
}

// The content pane makes the view (control id 1004) and shows it for Quick
// access in the asked mode, in place of the placeholder; the view is then the
// shown files view, and saving the layout writes its group states.
TEST_F(QuickAccessViewTest, TheContentPaneShowsTheViewForQuickAccess) {
  auto& disk = emulator.tree();
  disk.make_folder("Docs");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // A damaged record: a negative width takes the default, a huge one is cut back.
  Uploader::CUploaderDisplayInfo info;
  info.mainWindow.quickAccessColumns = Uploader::ColumnWidths{-5, 100000, 120, 90};
  host.display.Set(info);
  RECT rc = {100, 100, 100 + 640, 100 + 420};
  host.Create(nullptr, rc, L"Quick access", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
  CUploaderContentPane pane;
  ASSERT_TRUE(pane.Create(&host, frame.get(), &host));
  pane.MoveWindow(0, 0, 620, 380);
  CUploaderQuickAccessView* shown = pane.GetQuickAccessView();
  ASSERT_TRUE(shown && shown->m_hWnd);
  EXPECT_EQ(CUploaderContentPane::QuickAccessViewId, static_cast<UINT>(::GetDlgCtrlID(shown->m_hWnd)));
  EXPECT_TRUE(pane.IsPlaceholderShown());
  const auto width = [&](int column) {
    return static_cast<int>(::SendMessageW(shown->m_hWnd, LVM_GETCOLUMNWIDTH, column, 0));
  };
  EXPECT_GT(width(0), 0);
  EXPECT_EQ(4096, width(1));
  EXPECT_EQ(120, width(2));
  EXPECT_EQ(90, width(3));

  ASSERT_TRUE(List({""}));
  frame->GetQuickAccessItemsManager()->PinPath("Docs");
  ASSERT_TRUE(ui::pump_until([&] { return ui::list_view_column(shown->m_hWnd, 0) == std::vector<std::wstring>{L"Docs"}; },
                             patience));
  EXPECT_TRUE(pane.ShowQuickAccess(12));
  EXPECT_FALSE(pane.ShowQuickAccess(12)) << "shown already";
  EXPECT_TRUE(pane.IsQuickAccessViewShown());
  EXPECT_EQ(shown->m_hWnd, pane.GetShownView());
  EXPECT_EQ(static_cast<CUploaderFilesViewBase*>(shown), pane.GetShownFilesView());
  EXPECT_EQ(12, shown->GetViewMode());
  EXPECT_TRUE(shown->IsWindowVisible());
  EXPECT_FALSE(::IsWindowVisible(pane.GetPlaceholder()));

  Uploader::CUploaderMainWindowDisplayInfo saved;
  saved.quickAccessGroup1Expanded = false;
  saved.quickAccessGroup2Expanded = false;
  pane.SaveColumnWidths(saved);
  EXPECT_TRUE(saved.quickAccessGroup1Expanded);
  EXPECT_TRUE(saved.quickAccessGroup2Expanded);
  EXPECT_FALSE(saved.quickAccessColumns) << "columns are kept only from the table";
  EXPECT_TRUE(pane.SetViewModeOfShownView(1));
  pane.SaveColumnWidths(saved);
  EXPECT_TRUE(saved.quickAccessColumns);
  pane.DestroyWindow();
}

}  // namespace quick_access_view_test
