// The folder view in a real window, signed in against the emulator through
// the real holder (the hidden main frame) and its content services: the
// listing as it arrives, the item texts and order, renaming, the new-folder
// placeholder, delete, copy link, the copy on the computer and the command
// states. A plain top-level window plays the main window and its splitter.
#include "win/SarvelUploader/ui/main_window/uploader_folder_view.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/host_command.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/disk_tree_settings.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/content/preview_list.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/main_window/selection_preserver.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <commctrl.h>
#include <shlobj.h>
#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>

namespace {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
namespace Command = MainWindowCommand;

constexpr std::chrono::seconds patience(30);

using signed_in_test::RemoveState;

// The frame's dialogs, with the name-with-slash message counted instead of shown.
class SlashRecorder : public Uploader::IOperationDialogs {
public:
  explicit SlashRecorder(Uploader::IOperationDialogs* inner) : inner_(inner) {}
  boost::shared_ptr<Uploader::IProgressDialog> MakeProgressDialog() override {
    return inner_ ? inner_->MakeProgressDialog() : nullptr;
  }
  void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
  void ShowItemExistsMessage(const std::wstring& name, bool) override { messages.push_back(name); }
  void ShowNameWithSlashError(bool is_folder) override { slashErrors.push_back(is_folder); }
  bool AskGoToLocalCopy(const std::wstring&) override { return false; }
  Uploader::ChosenFiles ChooseFilesToUpload(const std::wstring&, HWND) override { return {}; }

  std::vector<bool> slashErrors;
  std::vector<std::wstring> messages;

private:
  Uploader::IOperationDialogs* inner_;
};

// Plays the main window and its splitter: reflects the view's notifications,
// routes 0x8003 to 0x8005 down to it and keeps the selection preservers.
class CTestMainWindow : public ATL::CWindowImpl<CTestMainWindow, ATL::CWindow, ATL::CFrameWinTraits>,
                        public Uploader::IUploaderMainWindow,
                        public ISelectionPreserverHost {
public:
  DECLARE_WND_CLASS(L"SarvelTest.FolderViewHost")
  BEGIN_MSG_MAP(CTestMainWindow)
    MESSAGE_RANGE_HANDLER(0x8003, 0x8005, OnRouted)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  LRESULT OnRouted(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (message == 0x8003) routed.push_back(LOWORD(wParam));
    return view ? ::SendMessageW(view->m_hWnd, message, wParam, lParam) : 0;
  }

  HWND GetHwnd() const override { return m_hWnd; }
  void UpdateTitleAndIcon() override {}
  void BringToForeground() override {}
  bool IsQuickAccessSelected() const override { return false; }
  boost::shared_ptr<Node> GetSelectedTreeNode() const override { return nullptr; }
  bool NavigateTo(const std::string& path, bool, bool) override {
    navigated.push_back(path);
    return true;
  }
  bool NavigateToQuickAccessFolder(const std::string&, std::int32_t) override { return true; }
  bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>&) override { return true; }
  bool SelectQuickAccessNode() override { return true; }
  void RequestUIUpdate() override { ++uiUpdates; }

  HWND GetPreserverHostWindow() const override { return m_hWnd; }
  CUploaderFilesViewBase* GetShownFilesViewForPreserver() const override { return view; }
  std::weak_ptr<CSelectionPreserver>& LastSelectionPreserver() override { return last; }
  std::shared_ptr<CSelectionPreserver> TakePendingSelectionPreserver() override { return std::move(pending); }
  void ShowViewForSelection() override { ++viewShows; }

  CUploaderFolderView* view = nullptr;
  std::weak_ptr<CSelectionPreserver> last;
  std::shared_ptr<CSelectionPreserver> pending;
  std::vector<std::string> navigated;
  std::vector<UINT> routed;
  int uiUpdates = 0;
  int viewShows = 0;
};

class FolderViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    signed_in_test::AddAccount(emulator, "tok-folder");
    signed_in_test::UseEmulatedCore(emulator);
    auto& settings = Settings::SettingsManager::Instance();
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    settings.Advanced.SyncEnabled.Assign(false);
    settings.Advanced.HideExtensions.Assign(false);
    settings.Advanced.NotifyListeners();
    settings.General.DownloadsFolder.Assign((temp.path() / L"Downloads").wstring());
    fs::create_directories(temp.path() / L"Downloads");
    SetWebPageOpener([this](const std::wstring& address) { pages.push_back(address); });
    frame.reset(new CMainFrame);
  }
  void TearDown() override {
    if (view.m_hWnd) view.DestroyWindow();
    if (host.m_hWnd) host.DestroyWindow();
    if (dialogs) Uploader::SetOperationDialogs(frameDialogs);
    if (frame && frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    SetWebPageOpener(nullptr);
    signed_in_test::UseRealCore();
    RemoveState();
    if (ole) ::OleUninitialize();
  }

  void SignIn() {
    ASSERT_TRUE(frame->Create());
    frame->OnLoggedIn("tok-folder", "4001", "ann");
    ASSERT_TRUE(frame->GetCore());
    ASSERT_TRUE(ui::pump_until([&] { return frame->IsCoreStarted() && frame->IsConnected() && frame->GetDiskInfo(); },
                               patience));
    frameDialogs = Uploader::GetOperationDialogs();
    dialogs.reset(new SlashRecorder(frameDialogs));
    Uploader::SetOperationDialogs(dialogs.get());
  }
  // The view as the content pane makes it: created, columns, registered with the services.
  void MakeView() {
    RECT rc = {100, 100, 100 + 640, 100 + 420};
    host.Create(nullptr, rc, L"Folder", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
    view.SetSplitter(&host);
    ASSERT_TRUE(view.Create(host.m_hWnd, frame.get(), &host) != nullptr);
    host.view = &view;
    view.MoveWindow(0, 0, 620, 380);
    view.InsertColumns(620, SavedColumnWidths());
    ui::make_foreground(host.m_hWnd);
    frame->GetDiskContent()->AddFolderContentListener(&view);
    frame->GetSyncManager()->AddOverlayListener(&view);
  }
  Uploader::DiskNodePtr Node(const std::string& path) { return frame->GetDiskContent()->FindNode(path); }
  // Shows the folder once its node is known (its parent listed).
  bool Show(const std::string& path) {
    if (!ui::pump_until([&] { return Node(path) != nullptr; }, patience)) return false;
    view.SetFolder(Node(path));
    return true;
  }
  ::testing::AssertionResult WaitForNames(const std::vector<std::wstring>& names) {
    if (ui::pump_until([&] { return ui::list_view_column(view.m_hWnd, 0) == names; }, patience))
      return ::testing::AssertionSuccess();
    std::string shown;
    for (const std::wstring& name : ui::list_view_column(view.m_hWnd, 0))
      shown += "\"" + std::string(name.begin(), name.end()) + "\" ";
    return ::testing::AssertionFailure() << "shown: " << shown;
  }
  int IndexOf(const std::wstring& name) {
    const std::vector<std::wstring> names = ui::list_view_column(view.m_hWnd, 0);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  }
  void Select(std::initializer_list<const wchar_t*> names) {
    std::vector<int> items;
    for (const wchar_t* name : names) items.push_back(IndexOf(name));
    LVITEMW clear = {};
    clear.stateMask = LVIS_SELECTED;
    ::SendMessageW(view.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    for (int item : items) {
      LVITEMW state = {};
      state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(view.m_hWnd, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&state));
    }
  }
  // The answer of 0x8004 as the main window would get it: absent when nobody answered.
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
  static std::wstring ClipboardText() {
    std::wstring text;
    if (!::OpenClipboard(nullptr)) return text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
      if (const wchar_t* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
        text = chars;
        ::GlobalUnlock(data);
      }
    }
    ::CloseClipboard();
    return text;
  }
  // The folder listed again, as the service's change notice has it done in the program.
  void Relist(const std::string& path) { frame->GetDiskContent()->RequestFolderContent(path, false); }
  std::string Requests() const {
    std::string text;
    for (const auto& r : emulator.requests_seen()) text += r.method + " " + r.target + "\n";
    return text;
  }
  bool HeaderShown() const { return (view.GetWindowLongPtrW(GWL_STYLE) & LVS_NOCOLUMNHEADER) == 0; }
  void Shot(const std::string& state) {
    ::RedrawWindow(host.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    ui::pump_until([] { return false; }, std::chrono::milliseconds(300));
    ui::save_screenshot(host.m_hWnd, "FolderView", state);
  }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CMainFrame> frame;
  Uploader::IOperationDialogs* frameDialogs = nullptr;
  std::unique_ptr<SlashRecorder> dialogs;
  CTestMainWindow host;
  CUploaderFolderView view;
  std::vector<std::wstring> pages;
  // Set by the drop tests before the view registers its drop target.
  bool ole = false;
};

// A folder not listed yet shows no header and "Receiving file list..." until
// its listing arrives; then folders come first in natural order, with the
// columns' texts; an empty folder says so. Leaving a folder ends the scroll
// that the change started, so the invoker is not left busy.
TEST_F(FolderViewTest, ListingArrivesFoldersFirstInNaturalOrder) {
  auto& disk = emulator.tree();
  disk.make_folder("Docs");
  disk.make_folder("Docs/b 10");
  disk.make_folder("Docs/B 9");
  disk.put_file("Docs/a10.txt", std::string(1500, 'x'));
  disk.put_file("Docs/a9.txt", "nine");
  disk.put_file("Docs/Zed", "z");
  disk.put_file("Single/last.txt", "l");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(WaitForNames({L"Docs", L"Single"}));
  Shot("root");

  sarvel::test::fault hold;
  hold.kind = sarvel::test::fault::hold;
  hold.method = "GET";
  hold.query_path = "disk:/Docs";
  emulator.script_fault("/v1/disk/resources", hold);
  ASSERT_TRUE(Show("Docs"));
  ASSERT_TRUE(ui::pump_until([&] { return emulator.held_answers() == 1; }, patience));
  EXPECT_TRUE(view.IsAwaitingListing());
  EXPECT_FALSE(HeaderShown());
  EXPECT_EQ(0, ui::list_view_count(view.m_hWnd));
  EXPECT_EQ(Localization::GetString(31538), view.GetEmptyText());
  EXPECT_EQ(L"Receiving file list...", view.GetEmptyText());
  EXPECT_FALSE(GUIThreadInvoker::IsBusy()) << "the folder change's scroll was ended";
  Shot("receiving");
  emulator.release_held_answers();

  ASSERT_TRUE(WaitForNames({L"B 9", L"b 10", L"a9.txt", L"a10.txt", L"Zed"}));
  EXPECT_FALSE(view.IsAwaitingListing());
  EXPECT_TRUE(HeaderShown());
  EXPECT_GE(host.viewShows, 1);
  const std::vector<std::wstring> sizes = ui::list_view_column(view.m_hWnd, 1);
  const std::vector<std::wstring> types = ui::list_view_column(view.m_hWnd, 2);
  ASSERT_EQ(5u, sizes.size());
  // Texts of sub-items are drawn by the view; read them through the view itself.
  const auto text = [&](int item, int column) { return view.GetCellText(view.GetNodeAt(item), column); };
  EXPECT_EQ(L"", text(0, 1));
  EXPECT_EQ(L"File folder", text(0, 2));
  EXPECT_EQ(L"2 KB", text(3, 1)) << "1500 bytes round up to 2 KB";
  EXPECT_EQ(L"1 KB", text(2, 1));
  EXPECT_FALSE(text(4, 3).empty());
  Shot("details");

  // Hidden extensions change every shown name at once, without a reload.
  auto& advanced = Settings::SettingsManager::Instance().Advanced;
  advanced.HideExtensions.Assign(true);
  advanced.NotifyListeners();
  EXPECT_TRUE(WaitForNames({L"B 9", L"b 10", L"a9", L"a10", L"Zed"}));
  advanced.HideExtensions.Assign(false);
  advanced.NotifyListeners();
  EXPECT_TRUE(WaitForNames({L"B 9", L"b 10", L"a9.txt", L"a10.txt", L"Zed"}));

  // Descending by name puts files first, and the folder keeps that order for next time.
  Run(Command::SortDescending);
  EXPECT_TRUE(WaitForNames({L"Zed", L"a10.txt", L"a9.txt", L"b 10", L"B 9"}));
  EXPECT_FALSE(DiskTreeSettings::Instance().Find("Docs").standardSorting);

  // A listed folder's list, once without items, says so. (An empty answer of the
  // content services is dropped while the sync index is not loaded, so the list
  // itself is not emptied here: the text is read from the view.)
  ASSERT_TRUE(Show("Single"));
  ASSERT_TRUE(WaitForNames({L"last.txt"}));
  EXPECT_TRUE(HeaderShown());
  EXPECT_EQ(L"This folder is empty.", view.GetEmptyText());
  EXPECT_FALSE(GUIThreadInvoker::IsBusy());

  ASSERT_TRUE(Show("Docs"));
  EXPECT_TRUE(WaitForNames({L"Zed", L"a10.txt", L"a9.txt", L"b 10", L"B 9"})) << "the folder's own sort came back";
  const std::string log = GuiLog();
  EXPECT_NE(log.find(view.GetLogPrefix() + "Current folder \"Docs\""), std::string::npos) << log;
  EXPECT_EQ(0u, emulator.held_answers());
}

// F2's command edits the name in place; Enter renames on the emulator and the
// item stays selected; a name with "/" shows the message and sends nothing.
TEST_F(FolderViewTest, RenameInPlaceAndTheSlashRefusal) {
  auto& disk = emulator.tree();
  disk.put_file("Docs/old.txt", "content");
  disk.put_file("Docs/other.txt", "o");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Docs"));
  ASSERT_TRUE(WaitForNames({L"old.txt", L"other.txt"}));
  Select({L"old.txt"});
  EXPECT_EQ(boost::optional<bool>(true), State(Command::Rename));

  struct {
    const char* what;
    const wchar_t* typed;
    const char* onServer;  // the name the file then has on the emulator
    std::size_t slashErrors;
    bool refused;  // the emulator answers 409
  } const cases[] = {
      {"a name with a slash", L"a/b.txt", "Docs/old.txt", 1, false},
      {"an emptied name", L"", "Docs/old.txt", 1, false},
      {"a rename the server refuses", L"kept.txt", "Docs/old.txt", 1, true},
      {"a plain name", L"new name.txt", "Docs/new name.txt", 1, false},
  };
  for (const auto& c : cases) {
    Select({L"old.txt"});
    ASSERT_EQ(1, Run(Command::Rename)) << c.what;
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(view.m_hWnd, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_TRUE(edit) << c.what;
    EXPECT_EQ(L"old.txt", ui::window_text(edit)) << c.what;
    ui::pump_pending();
    DWORD from = 1, to = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(0u, from) << "the stem is selected: " << c.what;
    EXPECT_EQ(3u, to) << "the extension is kept: " << c.what;
    if (std::string(c.what) == "a plain name") Shot("rename-edit");
    if (c.refused) {
      sarvel::test::fault refusal;
      refusal.kind = sarvel::test::fault::status;
      refusal.status_code = 409;
      refusal.method = "POST";
      refusal.path_prefix = "/v1/disk/resources/move";
      refusal.body = "{\"error\":\"DiskResourceAlreadyExistsError\",\"description\":\"Resource already exists\"}";
      emulator.script_next_fault(refusal);
    }
    ::SetWindowTextW(edit, c.typed);
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(ui::pump_until([&] { return !::IsWindow(edit); }, patience)) << c.what;
    if (c.refused) {
      ASSERT_TRUE(ui::pump_until([&] { return emulator.unfired_faults().empty(); }, patience)) << Requests();
      EXPECT_TRUE(WaitForNames({L"old.txt", L"other.txt"})) << "the item keeps its old name";
      EXPECT_FALSE(disk.find("Docs/kept.txt"));
    }
    EXPECT_EQ(-1, view.GetEditItem()) << c.what;
    ASSERT_TRUE(ui::pump_until([&] { return disk.find(c.onServer).has_value(); }, patience)) << c.what;
    EXPECT_EQ(c.slashErrors, dialogs->slashErrors.size()) << c.what;
  }
  EXPECT_TRUE(WaitForNames({L"new name.txt", L"other.txt"}));
  EXPECT_FALSE(disk.find("Docs/old.txt"));
  EXPECT_FALSE(disk.find("Docs/a"));
  EXPECT_EQ(std::vector<int>{0}, ui::list_view_selection(view.m_hWnd)) << "the renamed item stays selected";
  const std::string log = GuiLog();
  EXPECT_NE(log.find("Rename \"Docs/old.txt\" to \"new name.txt\""), std::string::npos) << log;
}

// Rename selects the name without its extension, with extensions shown and
// hidden, so that a name typed on the keyboard keeps the extension; the list
// first selects the whole text itself.
TEST_F(FolderViewTest, RenameByKeysKeepsTheExtension) {
  auto& disk = emulator.tree();
  disk.put_file("Docs/Notes.txt", "n");
  disk.put_file("Docs/Plan.doc", "p");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Docs"));
  ASSERT_TRUE(WaitForNames({L"Notes.txt", L"Plan.doc"}));

  struct {
    bool hideExtensions;
    const wchar_t* shown;  // the item's text before the rename
    const wchar_t* typed;
    const char* onServer;
    const wchar_t* shownAfter;
  } const cases[] = {
      {false, L"Notes.txt", L"Memo", "Docs/Memo.txt", L"Memo.txt"},
      {true, L"Plan", L"Draft", "Docs/Draft.doc", L"Draft"},
  };
  for (const auto& c : cases) {
    auto& settings = Settings::SettingsManager::Instance();
    settings.Advanced.HideExtensions.Assign(c.hideExtensions);
    settings.Advanced.NotifyListeners();
    ASSERT_TRUE(ui::pump_until([&] { return IndexOf(c.shown) >= 0; }, patience)) << c.onServer;
    Select({c.shown});
    ASSERT_TRUE(ui::make_foreground(host.m_hWnd));
    ASSERT_EQ(1, Run(Command::Rename)) << c.onServer;
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(view.m_hWnd, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_TRUE(edit) << c.onServer;
    ASSERT_TRUE(ui::pump_until([&] { return ::GetFocus() == edit; }, patience)) << c.onServer;
    ui::type_text(c.typed);
    const std::wstring typed = c.typed;
    ASSERT_TRUE(ui::pump_until([&] { return ui::window_text(edit).find(typed) == 0; }, patience))
        << c.onServer << ": the edit holds " << std::string(ui::window_text(edit).begin(), ui::window_text(edit).end());
    ui::key_chord({VK_RETURN});
    ASSERT_TRUE(ui::pump_until([&] { return !::IsWindow(edit); }, patience)) << c.onServer;
    ASSERT_TRUE(ui::pump_until([&] { return disk.find(c.onServer).has_value(); }, patience))
        << c.onServer << " is not on the server:\n" << Requests();
    ASSERT_TRUE(ui::pump_until([&] { return IndexOf(c.shownAfter) >= 0; }, patience)) << c.onServer;
  }
  EXPECT_FALSE(disk.find("Docs/Memo"));
  EXPECT_FALSE(disk.find("Docs/Draft"));
}

// Create folder puts the placeholder "New folder" into its name edit; Enter
// creates the typed name, Esc the placeholder's own name, and a typed name
// with "/" is refused with the message and the folder comes under its own name.
TEST_F(FolderViewTest, NewFolderPlaceholder) {
  auto& disk = emulator.tree();
  disk.make_folder("Work");
  disk.put_file("Work/keep.txt", "k");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Work"));
  ASSERT_TRUE(WaitForNames({L"keep.txt"}));
  EXPECT_EQ(boost::optional<bool>(true), State(Command::CreateFolder));

  struct {
    const char* what;
    const wchar_t* typed;  // null: Esc
    const char* created;
    std::size_t slashErrors;
  } const cases[] = {
      {"typed name", L"Reports", "Work/Reports", 0},
      {"Esc", nullptr, "Work/New folder", 0},
      {"a name with a slash", L"x/y", "Work/New folder (2)", 1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(1, Run(Command::CreateFolder)) << c.what;
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(view.m_hWnd, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_TRUE(edit) << c.what;
    const std::wstring placeholder = ui::window_text(edit);
    EXPECT_EQ(0u, placeholder.find(L"New folder")) << c.what;
    if (!c.typed) Shot("placeholder");
    if (c.typed) {
      ::SetWindowTextW(edit, c.typed);
      ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    } else {
      ::SendMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    }
    ASSERT_TRUE(ui::pump_until([&] { return disk.find(c.created).has_value(); }, patience)) << c.what;
    EXPECT_EQ(c.slashErrors, dialogs->slashErrors.size()) << c.what;
  }
  EXPECT_FALSE(disk.find("Work/x"));
  EXPECT_TRUE(ui::pump_until(
      [&] {
        return ui::list_view_column(view.m_hWnd, 0) ==
               std::vector<std::wstring>{L"New folder", L"New folder (2)", L"Reports", L"keep.txt"};
      },
      patience))
      << "placeholders are replaced by the folders, sorted";
}

// Delete sends all selected items to the Trash at once; Copy link publishes
// the item; a copy on the computer arrives byte for byte, and a server name
// that would leave the downloads folder is refused.
TEST_F(FolderViewTest, DeleteCopyLinkAndCopyOnComputer) {
  auto& disk = emulator.tree();
  disk.put_file("Box/one.txt", "1");
  disk.put_file("Box/two.txt", "22");
  disk.make_folder("Box/three");
  disk.put_file("Box/report.bin", std::string(70000, 'r'));
  disk.put_file("Box/C:x", "drive-relative");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Box"));
  ASSERT_TRUE(WaitForNames({L"three", L"C:x", L"one.txt", L"report.bin", L"two.txt"}));
  Shot("box");

  // The command states of a selection of three.
  Select({L"one.txt", L"two.txt", L"three"});
  struct {
    UINT id;
    boost::optional<bool> want;
  } const states[] = {
      {Command::Delete, true},       {Command::CopyLink, false},     {Command::Open, true},
      {Command::Rename, true},       {Command::OpenInNewWindow, false}, {Command::Copy, true},
      {Command::SelectAll, true},    {Command::CreateCopyOnComputer, true}, {Command::Back, boost::none},
  };
  for (const auto& s : states) EXPECT_EQ(s.want, State(s.id)) << s.id;

  ASSERT_EQ(1, Run(Command::Delete));
  ASSERT_TRUE(ui::pump_until([&] { return !disk.find("Box/one.txt") && !disk.find("Box/two.txt") && !disk.find("Box/three"); },
                             patience)) << Requests() << GuiLog();
  Relist("Box");
  EXPECT_TRUE(WaitForNames({L"C:x", L"report.bin"}));
  EXPECT_NE(GuiLog().find(view.GetLogPrefix() + "Delete 3 item(s)"), std::string::npos);

  Select({L"report.bin"});
  EXPECT_EQ(boost::optional<bool>(true), State(Command::CopyLink));
  ASSERT_EQ(1, Run(Command::CopyLink));
  ASSERT_TRUE(ui::pump_until(
      [&] { return disk.find("Box/report.bin") && !disk.find("Box/report.bin")->public_url.empty(); }, patience));
  const std::string url = disk.find("Box/report.bin")->public_url;
  EXPECT_TRUE(ui::pump_until([&] { return ClipboardText() == std::wstring(url.begin(), url.end()); }, patience))
      << url;

  ASSERT_EQ(1, Run(Command::CreateCopyOnComputer));
  const fs::path copy = temp.path() / L"Downloads" / L"report.bin";
  ASSERT_TRUE(ui::pump_until([&] { return fs::exists(copy) && fs::file_size(copy) == 70000; }, patience));
  EXPECT_EQ(std::string(70000, 'r'), sarvel::test::temp_folder::read_file(copy));

  Select({L"C:x"});
  ASSERT_EQ(1, Run(Command::CreateCopyOnComputer));
  EXPECT_NE(GuiLog().find("Create copy on computer refused for the name \"C:x\""), std::string::npos) << GuiLog();
  std::size_t entries = 0;
  for (fs::directory_iterator it(temp.path() / L"Downloads"), end; it != end; ++it) ++entries;
  EXPECT_EQ(1u, entries) << "only the report";
  EXPECT_FALSE(fs::exists(temp.path() / L"report.bin"));
}

// What the menu shown by a right click held: read, checked and pictured from
// a timer inside the menu's loop, then closed with Esc.
struct ShownMenu {
  std::string state;
  bool seen = false;
  std::vector<std::wstring> texts;
  std::string misfits;
  std::string pictures;
};
ShownMenu* shown_menu = nullptr;

void CALLBACK ReadShownMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  ShownMenu* probe = shown_menu;
  const HWND window = ::FindWindowW(L"#32768", nullptr);
  if (!probe || probe->seen || !window || !::IsWindowVisible(window)) return;
  ::KillTimer(nullptr, timer);
  probe->seen = true;
  const HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = L"";
    ::GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
    probe->texts.push_back(text);
  }
  probe->misfits = ui::menu_text_misfits(menu, nullptr);
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    MENUITEMINFOW item = {sizeof(item), MIIM_BITMAP | MIIM_FTYPE};
    if (!::GetMenuItemInfoW(menu, i, TRUE, &item) || !item.hbmpItem || (item.fType & MFT_SEPARATOR)) continue;
    BITMAP picture = {};
    if (item.hbmpItem != HBMMENU_CALLBACK) ::GetObjectW(item.hbmpItem, sizeof(picture), &picture);
    if (picture.bmBitsPixel != 32) probe->pictures += "item " + std::to_string(i) + " picture not 32-bit\n";
  }
  ui::save_screenshot(window, "FolderView", probe->state);
  ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
}

// The context menus of a file and of a folder as a right click on them opens
// them: every text fits its item, and the pictures are 32-bit (with alpha).
TEST_F(FolderViewTest, ContextMenusOfAFileAndAFolderFitTheirTexts) {
  auto& disk = emulator.tree();
  disk.put_file("Box/report.bin", std::string(7000, 'r'));
  disk.make_folder("Box/three");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Box"));
  ASSERT_TRUE(WaitForNames({L"three", L"report.bin"}));
  for (const wchar_t* name : {L"report.bin", L"three"}) {
    SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
    ShownMenu probe;
    probe.state = std::wcscmp(name, L"three") == 0 ? "folder-menu" : "file-menu";
    shown_menu = &probe;
    const int item = IndexOf(name);
    ASSERT_GE(item, 0);
    RECT rect = {LVIR_LABEL};
    ::SendMessageW(view.m_hWnd, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(&rect));
    ui::make_foreground(host.m_hWnd);
    view.SetFocus();
    ui::click_at(view.m_hWnd, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
    ui::pump_pending();
    POINT screen = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ::ClientToScreen(view.m_hWnd, &screen);
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, ReadShownMenu);
    ::SendMessageW(view.m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(view.m_hWnd), MAKELPARAM(screen.x, screen.y));
    EXPECT_TRUE(ui::pump_until([&] { return probe.seen; }, patience));
    ::KillTimer(nullptr, timer);
    shown_menu = nullptr;
    EXPECT_FALSE(probe.texts.empty());
    EXPECT_EQ("", probe.misfits);
    EXPECT_EQ("", probe.pictures);
  }
}

// A WM_COMMAND the view does not take goes to the outermost window as 0x8003;
// Ctrl+wheel turns into the zoom commands there and never scrolls the list.
TEST_F(FolderViewTest, UnhandledCommandsAndCtrlWheelGoToTheRootWindow) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  host.routed.clear();
  ::SendMessageW(view.m_hWnd, WM_COMMAND, Command::Back, 0);
  ::SendMessageW(view.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, WHEEL_DELTA), MAKELPARAM(200, 200));
  ::SendMessageW(view.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, -WHEEL_DELTA), MAKELPARAM(200, 200));
  EXPECT_EQ((std::vector<UINT>{Command::Back, Command::ZoomIn, Command::ZoomOut}), host.routed);
  EXPECT_EQ(0, Run(Command::Back)) << "the view itself leaves it unanswered";
}


// One live preserver per splitter: a reload inside another makes none; the
// selection comes back by identity when the last reference goes; nothing
// recorded leaves the selection alone; keep-visible scrolls a single item only.
TEST_F(FolderViewTest, SelectionPreserverRestoresOnceAtTheEnd) {
  auto& disk = emulator.tree();
  for (int i = 0; i < 40; ++i) disk.put_file("Many/f" + std::to_string(i) + ".txt", "x");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Many"));
  ASSERT_TRUE(ui::pump_until([&] { return ui::list_view_count(view.m_hWnd) == 40; }, patience));
  const auto top = [&] { return static_cast<int>(::SendMessageW(view.m_hWnd, LVM_GETTOPINDEX, 0, 0)); };

  struct {
    const char* what;
    std::vector<const wchar_t*> selected;
    bool record;
    bool keepVisible;
    std::vector<int> wantSelected;
    bool wantScrolled;
  } const cases[] = {
      {"two items come back", {L"f1.txt", L"f39.txt"}, true, true, {1, 39}, false},
      {"one item comes back into view", {L"f39.txt"}, true, true, {39}, true},
      {"nothing recorded", {L"f2.txt"}, false, false, {2}, false},
  };
  for (const auto& c : cases) {
    ::SendMessageW(view.m_hWnd, LVM_ENSUREVISIBLE, 0, FALSE);
    ASSERT_EQ(0, top()) << c.what;
    std::vector<int> items;
    for (const wchar_t* name : c.selected) items.push_back(IndexOf(name));
    Util::SetListViewSelection(view.m_hWnd, items);
    {
      std::shared_ptr<CSelectionPreserver> outer = CSelectionPreserver::Create(&host);
      ASSERT_TRUE(outer) << c.what;
      EXPECT_FALSE(CSelectionPreserver::Create(&host)) << "an outer reload keeps it: " << c.what;
      if (c.record) {
        outer->RememberItems(view.GetSelectedNodes());
        outer->RememberNodes(view.GetSelectedNodes());
      }
      outer->SetKeepVisible(c.keepVisible);
      if (c.record) Util::ClearListViewSelection(view.m_hWnd);
      ::SendMessageW(view.m_hWnd, LVM_ENSUREVISIBLE, 0, FALSE);
    }
    EXPECT_EQ(c.wantSelected, ui::list_view_selection(view.m_hWnd)) << c.what;
    EXPECT_EQ(c.wantScrolled, top() > 0) << c.what;
    EXPECT_TRUE(CSelectionPreserver::Create(&host)) << "free again: " << c.what;
  }
}


// The preview requests around the visible items: the visible range, a
// prefetch range twice as wide on each side, and the cache sized to match.
TEST(FilesViewThumbnails, RequestsCoverTheVisibleItemsAndTheirNeighbours) {
  struct {
    int first, last, count;
    int prefetchFirst, prefetchLast, capacity;
  } const cases[] = {
      {100, 119, 1000, 60, 159, 100},
      {0, 1, 1000, 0, 5, 15},
      {990, 999, 1000, 970, 999, 50},
      {-1, -1, 0, -1, -1, 0},
  };
  for (const auto& c : cases) {
    const ThumbnailRequestPlan plan = PlanThumbnailRequests(c.first, c.last, c.count);
    EXPECT_EQ(c.first, plan.first) << c.first;
    EXPECT_EQ(c.last, plan.last) << c.first;
    EXPECT_EQ(c.prefetchFirst, plan.prefetchFirst) << c.first;
    EXPECT_EQ(c.prefetchLast, plan.prefetchLast) << c.first;
    EXPECT_EQ(c.capacity, plan.cacheCapacity) << c.first;
  }
}

// The view modes switch the list's style; the background menu and the menu
// request of the main window carry the Part's items.
TEST_F(FolderViewTest, ViewModesAndTheBackgroundMenu) {
  auto& disk = emulator.tree();
  disk.make_folder("Pics/Album");
  disk.put_file("Pics/a.png", "not really a picture");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Pics"));
  ASSERT_TRUE(WaitForNames({L"Album", L"a.png"}));

  const auto type = [&] { return view.GetWindowLongPtrW(GWL_STYLE) & LVS_TYPEMASK; };
  struct {
    int mode;
    bool changed;
    LONG_PTR style;
    const char* shot;
  } const modes[] = {
      {ViewModeDetails, false, LVS_REPORT, nullptr}, {ViewModeMedium, true, LVS_ICON, "icons-11"},
      {ViewModeLarge, true, LVS_ICON, "icons-12"},   {ViewModeExtraLarge, true, LVS_ICON, "icons-13"},
      {7, false, LVS_ICON, nullptr},                 {ViewModeDetails, true, LVS_REPORT, nullptr},
  };
  for (const auto& m : modes) {
    EXPECT_EQ(m.changed, view.SetViewMode(m.mode)) << m.mode;
    EXPECT_EQ(m.style, type()) << m.mode;
    // The labels of the icon modes are the same names, given by the view.
    EXPECT_EQ((std::vector<std::wstring>{L"Album", L"a.png"}), ui::list_view_column(view.m_hWnd, 0)) << m.mode;
    if (m.shot) Shot(m.shot);
  }
  EXPECT_EQ(ViewModeDetails, view.GetViewMode());

  // The list keeps no copy of a name: the text is the node's whenever it is
  // asked for, with or without the extension.
  const int file = IndexOf(L"a.png");
  const Uploader::DiskNodePtr node = view.GetNodeAt(file);
  ASSERT_TRUE(node);
  node->data.SetDisplayNames(L"b.pdf");
  EXPECT_EQ(L"b.pdf", ui::list_view_text(view.m_hWnd, file));
  auto& advanced = Settings::SettingsManager::Instance().Advanced;
  advanced.HideExtensions.Assign(true);
  advanced.NotifyListeners();
  EXPECT_EQ(L"b", ui::list_view_text(view.m_hWnd, file));
  // Nor of any other cell: an owner-data list stores nothing; every cell
  // read is the text the row draws.
  EXPECT_NE(0, view.GetWindowLongPtrW(GWL_STYLE) & LVS_OWNERDATA);
  EXPECT_EQ(L"1 KB", ui::list_view_text(view.m_hWnd, file, 1));
  EXPECT_EQ(view.GetCellText(node, 1), ui::list_view_text(view.m_hWnd, file, 1));
  advanced.HideExtensions.Assign(false);
  advanced.NotifyListeners();
  node->data.SetDisplayNames(L"a.png");
  EXPECT_EQ(L"a.png", ui::list_view_text(view.m_hWnd, file));

  // Nothing selected: the background menu.
  Util::ClearListViewSelection(view.m_hWnd);
  ContextMenuRequest request;
  request.sender = host.m_hWnd;
  request.code = ContextMenuRequest::ShownViewMenu;
  std::uint32_t answer = 0;
  ::SendMessageW(host.m_hWnd, RoutedMessage::Request, reinterpret_cast<WPARAM>(&request),
                 reinterpret_cast<LPARAM>(&answer));
  EXPECT_EQ(1u, answer);
  HMENU menu = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(request.data1));
  ASSERT_TRUE(::IsMenu(menu));
  std::vector<UINT> ids;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) ids.push_back(::GetMenuItemID(menu, i));
  EXPECT_EQ((std::vector<UINT>{Command::ViewTable, Command::ViewMediumIcons, Command::ViewLargeIcons,
                               Command::ViewExtraLargeIcons, 0, Command::UploadToFolder, Command::Refresh, 0,
                               Command::Paste, Command::CopyLink, Command::CreateFolder}),
            ids);
  ::DestroyMenu(menu);

  // A selection in the focused view: the selection menu.
  view.SetFocus();
  Select({L"a.png"});
  answer = 0;
  request.data1 = 0;
  ::SendMessageW(host.m_hWnd, RoutedMessage::Request, reinterpret_cast<WPARAM>(&request),
                 reinterpret_cast<LPARAM>(&answer));
  menu = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(request.data1));
  ASSERT_TRUE(::IsMenu(menu));
  ids.clear();
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) ids.push_back(::GetMenuItemID(menu, i));
  EXPECT_EQ(Command::Open, ids.front());
  for (const UINT id : {Command::CreateCopyOnComputer, Command::Delete, Command::Rename})
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), id)) << id;
  ::DestroyMenu(menu);
}


// Each icon mode spaces its items for its own icon size: the cells hold the
// icon and its label, and neighbouring items never overlap.
TEST_F(FolderViewTest, IconModesSpaceTheirItemsForTheirIcons) {
  auto& disk = emulator.tree();
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) disk.put_file(std::string("Icons/") + name, "x");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Icons"));
  ASSERT_TRUE(WaitForNames({L"a.txt", L"b.txt", L"c.txt", L"d.txt"}));
  view.MoveWindow(0, 0, 1200, 700);
  const struct {
    int mode;
    int icon;  // pixels
    const char* shot;
  } modes[] = {{ViewModeMedium, 48, "spacing-11"}, {ViewModeLarge, 96, "spacing-12"}, {ViewModeExtraLarge, 256, "spacing-13"}};
  for (const auto& m : modes) {
    ASSERT_TRUE(view.SetViewMode(m.mode)) << m.mode;
    ui::pump_pending();
    const DWORD spacing = static_cast<DWORD>(::SendMessageW(view.m_hWnd, LVM_GETITEMSPACING, FALSE, 0));
    EXPECT_GT(static_cast<int>(LOWORD(spacing)), m.icon) << "the cell width of mode " << m.mode;
    EXPECT_GT(static_cast<int>(HIWORD(spacing)), m.icon) << "the cell height of mode " << m.mode;
    RECT first = {}, second = {}, overlap = {};
    ASSERT_TRUE(view.GetItemRect(0, &first, LVIR_BOUNDS));
    ASSERT_TRUE(view.GetItemRect(1, &second, LVIR_BOUNDS));
    EXPECT_FALSE(::IntersectRect(&overlap, &first, &second))
        << "mode " << m.mode << ": item 0 " << first.left << "," << first.top << "-" << first.right << ","
        << first.bottom << " meets item 1 " << second.left << "," << second.top << "-" << second.right << ","
        << second.bottom;
    Shot(m.shot);
  }
  ASSERT_TRUE(view.SetViewMode(ViewModeDetails));
}

// A picture whose file is in the sync folder shows that picture, fitted into
// the large and the extra-large icons, not a small stand-in: the item's image
// list entry holds the picture's own colour across its middle.
TEST_F(FolderViewTest, PicturesInTheSyncFolderShowTheirOwnPreviews) {
  const std::uint32_t sea = 0xFF2878B4;  // 0xAARRGGBB
  std::string png;
  {
    ui::gdiplus_session gdiplus;
    static const CLSID encoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    const fs::path made = temp.path() / L"made.png";
    Gdiplus::Bitmap bitmap(300, 200, PixelFormat24bppRGB);
    Gdiplus::Graphics(&bitmap).Clear(Gdiplus::Color(sea));
    ASSERT_EQ(Gdiplus::Ok, bitmap.Save(made.wstring().c_str(), &encoder, nullptr));
    std::ifstream in(made.string(), std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(png.empty());
  }
  auto& disk = emulator.tree();
  disk.put_file("Pics/photo.png", png);
  disk.put_file("Pics/readme.txt", "text");
  // This user syncs the whole cloud: the picture comes down into the sync folder.
  Settings::SettingsManager::Instance().Advanced.SyncEnabled.Assign(true);
  UploaderHolder::SetFirstStartSyncsAll(true);
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  const fs::path local = temp.path() / L"Sync Ann" / L"Pics" / L"photo.png";
  ASSERT_TRUE(ui::pump_until(
      [&] {
        boost::system::error_code error;
        return fs::file_size(local, error) == png.size() && !error &&
               !frame->GetSyncManager()->GetLocalPath("Pics/photo.png", false).empty();
      },
      std::chrono::seconds(60)))
      << "the picture never reached the sync folder";
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Pics"));
  ASSERT_TRUE(WaitForNames({L"photo.png", L"readme.txt"}));
  view.MoveWindow(0, 0, 1200, 700);
  const int item = IndexOf(L"photo.png");
  const Uploader::DiskNodePtr node = view.GetNodeAt(item);
  ASSERT_TRUE(node);
  const struct {
    int mode;
    int box;  // the inner size of the mode's icons at 96 DPI
    const char* shot;
  } modes[] = {{ViewModeLarge, 96, "previews-12"}, {ViewModeExtraLarge, 256, "previews-13"}};
  for (const auto& m : modes) {
    ASSERT_TRUE(view.SetViewMode(m.mode)) << m.mode;
    const boost::shared_ptr<PreviewCache> images = view.GetViewImageList();
    ASSERT_TRUE(images);
    const boost::shared_ptr<PreviewList> list = images->GetList();
    const std::string key = MakePreviewKey(node->data);
    // The item's image as the list control asks the view for it.
    const auto shown = [&] {
      LVITEMW asked = {};
      asked.mask = LVIF_IMAGE;
      asked.iItem = item;
      ::SendMessageW(view.m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&asked));
      return asked.iImage;
    };
    ASSERT_TRUE(ui::pump_until([&] { return list->FindPreview(key) != -1 && shown() == list->FindPreview(key); },
                               patience))
        << "mode " << m.mode << ": no preview reached the item";
    HICON icon = ::ImageList_GetIcon(list->GetImageList(), shown(), ILD_NORMAL);
    ASSERT_TRUE(icon);
    ICONINFO parts = {};
    ASSERT_TRUE(::GetIconInfo(icon, &parts));
    BITMAP bm = {};
    ::GetObjectW(parts.hbmColor, sizeof(bm), &bm);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight);
    HDC screen = ::GetDC(nullptr);
    ::GetDIBits(screen, parts.hbmColor, 0, bm.bmHeight, pixels.data(), &info, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(parts.hbmColor);
    ::DeleteObject(parts.hbmMask);
    ::DestroyIcon(icon);
    ASSERT_EQ(m.box + 6, bm.bmWidth);
    // The 3:2 picture fills the box's width: its colour from near the left
    // edge to near the right one, on the middle row; a 16-pixel stand-in
    // would leave all but the middle 16 pixels empty.
    const int middle = static_cast<int>(bm.bmHeight) / 2;
    for (const int x : {3 + m.box / 8, static_cast<int>(bm.bmWidth) / 2, 3 + m.box - m.box / 8}) {
      const std::uint32_t pixel = pixels[static_cast<std::size_t>(middle) * bm.bmWidth + x] | 0xFF000000u;
      EXPECT_EQ(sea, pixel) << "mode " << m.mode << " at " << x << "," << middle << ": " << std::hex << pixel;
    }
    Shot(m.shot);
  }
  ASSERT_TRUE(view.SetViewMode(ViewModeDetails));
}

// A painted row's icon is what the image list draws for the item, overlay
// included, on the row's background: the paint draws each icon once and
// blends that picture for every row.
TEST_F(FolderViewTest, RowIconsAreTheImageListsOwn) {
  auto& disk = emulator.tree();
  disk.make_folder("Mixed/Sub");
  disk.put_file("Mixed/a.txt", "a");
  disk.put_file("Mixed/b.txt", "b");
  disk.put_file("Mixed/c.zip", "c");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Mixed"));
  ASSERT_TRUE(WaitForNames({L"Sub", L"a.txt", L"b.txt", L"c.zip"}));
  Util::ClearListViewSelection(view.m_hWnd);
  LVITEMW overlay = {};
  overlay.stateMask = LVIS_OVERLAYMASK;
  overlay.state = INDEXTOOVERLAYMASK(1);
  ::SendMessageW(view.m_hWnd, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&overlay));
  const boost::shared_ptr<PreviewCache> images = view.GetViewImageList();
  ASSERT_TRUE(images);
  HIMAGELIST list = images->GetList()->GetImageList();
  int width = 0, height = 0;
  ASSERT_TRUE(ImageList_GetIconSize(list, &width, &height));

  RECT client = {};
  view.GetClientRect(&client);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP printed = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(printed && bits);
  HDC dc = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, printed);
  ::SendMessageW(view.m_hWnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  ::GdiFlush();
  const auto pixel = [&](int x, int y) { return static_cast<const std::uint32_t*>(bits)[y * client.right + x] & 0xFFFFFF; };

  HWND header = reinterpret_cast<HWND>(::SendMessageW(view.m_hWnd, LVM_GETHEADER, 0, 0));
  RECT name = {};
  ASSERT_TRUE(::SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&name)));
  const int small = ::GetSystemMetrics(SM_CXSMICON);
  for (int item = 0; item < 4; ++item) {
    RECT row = {};
    row.left = LVIR_BOUNDS;
    ASSERT_TRUE(::SendMessageW(view.m_hWnd, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(&row)));
    const int x = std::max(static_cast<int>(name.left), static_cast<int>(row.left) + small / 2) + small;
    const int y = row.top + (row.bottom - row.top - height) / 2;
    ASSERT_LE(row.bottom, client.bottom);
    // The image list's own drawing on the background left of the icon.
    const COLORREF background = pixel(x - 1, y);
    std::vector<std::uint32_t> wanted(static_cast<std::size_t>(width * height));
    BITMAPINFO one = info;
    one.bmiHeader.biWidth = width;
    one.bmiHeader.biHeight = -height;
    void* reference_bits = nullptr;
    HBITMAP reference = ::CreateDIBSection(nullptr, &one, DIB_RGB_COLORS, &reference_bits, nullptr, 0);
    ASSERT_TRUE(reference && reference_bits);
    HDC reference_dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ reference_old = ::SelectObject(reference_dc, reference);
    for (auto& p : wanted) p = background;
    std::memcpy(reference_bits, wanted.data(), wanted.size() * 4);
    const UINT bits_of_item =
        static_cast<UINT>(::SendMessageW(view.m_hWnd, LVM_GETITEMSTATE, item, LVIS_OVERLAYMASK));
    ImageList_Draw(list, images->GetImageIndex(view.GetNodeAt(item)->data), reference_dc, 0, 0,
                   ILD_TRANSPARENT | bits_of_item);
    ::GdiFlush();
    int differing = 0, drawn = 0;
    // The row clips its icon where the icon is taller than the row.
    for (int j = std::max(0, static_cast<int>(row.top) - y); j < height && y + j < row.bottom; ++j)
      for (int i = 0; i < width; ++i) {
        const std::uint32_t want = static_cast<const std::uint32_t*>(reference_bits)[j * width + i] & 0xFFFFFF;
        const std::uint32_t got = pixel(x + i, y + j);
        if (want != (background & 0xFFFFFF)) ++drawn;
        for (int shift = 0; shift < 24; shift += 8)
          if (std::abs(static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF)) > 2) {
            ++differing;
            break;
          }
      }
    EXPECT_GT(drawn, 0) << "item " << item << " has an icon";
    EXPECT_EQ(0, differing) << "item " << item;
    ::SelectObject(reference_dc, reference_old);
    ::DeleteDC(reference_dc);
    ::DeleteObject(reference);
  }
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::DeleteObject(printed);
}

// A node that has left the tree while it is still listed is never acted on:
// each command writes the deleted-node line and sends nothing.
TEST_F(FolderViewTest, DetachedNodeIsNeverActedOn) {
  auto& disk = emulator.tree();
  disk.put_file("Gone/x.txt", "x");
  disk.make_folder("Gone/sub");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(Show("Gone"));
  ASSERT_TRUE(WaitForNames({L"sub", L"x.txt"}));

  // A double click on the folder opens it in this window.
  RECT bounds = {};
  bounds.left = LVIR_BOUNDS;
  ::SendMessageW(view.m_hWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
  NMITEMACTIVATE click = {};
  click.hdr.hwndFrom = view.m_hWnd;
  click.hdr.idFrom = CUploaderFolderView::ControlId;
  click.hdr.code = NM_DBLCLK;
  click.iItem = 0;
  ::SendMessageW(host.m_hWnd, WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(std::vector<std::string>{"Gone/sub"}, host.navigated);

  Select({L"x.txt"});
  const Uploader::DiskNodePtr node = Node("Gone/x.txt");
  ASSERT_TRUE(node);
  node->parent.lock()->RemoveChild(node.get());
  for (const UINT id : {Command::CopyLink, Command::CreateCopyOnComputer, Command::Delete, Command::Open}) Run(id);
  const std::string log = GuiLog();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("An attempt to get an url for the deleted node \"x.txt\"", at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_GE(lines, 4u) << log;
  ASSERT_TRUE(disk.find("Gone/x.txt"));
  EXPECT_TRUE(disk.find("Gone/x.txt")->public_url.empty());
  EXPECT_TRUE(fs::is_empty(temp.path() / L"Downloads"));
}


// A change that adds two or more items to a filled list is sorted once, later
// (timer 3007); one item, and the first fill, are sorted at once.
TEST_F(FolderViewTest, BurstsOfNewItemsAreSortedOnceLater) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  // A folder of a tree of the test's own: no listing of the service changes it.
  const Uploader::DiskNodePtr root = CreateRootNode();
  const Uploader::DiskNodePtr folder = root->AddChild(Uploader::CDiskNodeData(std::string("Burst")));
  folder->data.owner = folder;
  folder->data.isContentLoaded = true;
  // Children added the way the tree adds them, then the tree's notice.
  const auto add = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      Uploader::CDiskNodeData data{std::string(name)};
      data.isDirectory = false;
      const Uploader::DiskNodePtr child = folder->AddChild(data);
      child->data.owner = child;
    }
    view.OnFolderContentChanged(true);
  };
  add({"m.txt"});
  view.SetFolder(folder);
  ASSERT_TRUE(WaitForNames({L"m.txt"}));
  EXPECT_FALSE(view.IsSortPending()) << "the first fill is sorted at once";

  add({"a.txt"});
  EXPECT_FALSE(view.IsSortPending());
  EXPECT_TRUE(WaitForNames({L"a.txt", L"m.txt"}));

  add({"z.txt", "b.txt"});
  EXPECT_TRUE(view.IsSortPending());
  EXPECT_EQ((std::vector<std::wstring>{L"a.txt", L"m.txt", L"z.txt", L"b.txt"}), ui::list_view_column(view.m_hWnd, 0))
      << "appended, not sorted yet";
  add({"c.txt", "d.txt"});
  EXPECT_TRUE(view.IsSortPending());
  ASSERT_TRUE(ui::pump_until([&] { return !view.IsSortPending(); }, patience));
  EXPECT_EQ((std::vector<std::wstring>{L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"m.txt", L"z.txt"}),
            ui::list_view_column(view.m_hWnd, 0));
}

// Items that a listing adds carry their node, their name and the sync state's
// overlay from the start.
// The list stores no rows (owner data): the view's rows follow their nodes.
// A sort and a content change keep the selection and the focus on the same
// nodes, and an overlay on its node's row; a node is found at its row after
// rows came and went, a removed one nowhere.
TEST_F(FolderViewTest, RowsFollowTheirNodesThroughSortsAndUpdates) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  auto* sync = frame->GetSyncManager();
  ASSERT_TRUE(sync);
  const Uploader::DiskNodePtr root = CreateRootNode();
  const Uploader::DiskNodePtr folder = root->AddChild(Uploader::CDiskNodeData(std::string("Rows")));
  folder->data.owner = folder;
  folder->data.isContentLoaded = true;
  const auto add = [&](const char* name, std::int64_t size) {
    Uploader::CDiskNodeData data{std::string(name)};
    data.isDirectory = size < 0;
    data.size = size < 0 ? 0 : size;
    const Uploader::DiskNodePtr child = folder->AddChild(data);
    child->data.owner = child;
    return child;
  };
  add("Sub", -1);
  const struct {
    const char* name;
    std::int64_t size;
  } files[] = {{"e.txt", 5000}, {"b.txt", 40000}, {"d.txt", 10000}, {"a.txt", 30000}, {"c.txt", 20000}};
  for (const auto& f : files) add(f.name, f.size);
  view.SetFolder(folder);
  ASSERT_TRUE(WaitForNames({L"Sub", L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"e.txt"}));
  const auto nodeOf = [&](const std::wstring& name) { return view.GetNodeAt(IndexOf(name)); };
  const auto nameAt = [&](int item) {
    const Uploader::DiskNodePtr node = view.GetNodeAt(item);
    return node ? node->data.displayName : std::wstring();
  };
  const auto selected = [&] {
    std::vector<std::wstring> names;
    for (const int item : ui::list_view_selection(view.m_hWnd)) names.push_back(nameAt(item));
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto focused = [&] {
    return nameAt(static_cast<int>(::SendMessageW(view.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
  };
  const auto overlayOf = [&](const std::wstring& name) {
    return static_cast<UINT>(::SendMessageW(view.m_hWnd, LVM_GETITEMSTATE, IndexOf(name), LVIS_OVERLAYMASK));
  };
  // Every row reads as its own node draws it, whatever moved.
  const auto rowsReadAsTheirNodes = [&] {
    for (int item = 0; item < ui::list_view_count(view.m_hWnd); ++item)
      for (int column = 0; column < 4; ++column)
        EXPECT_EQ(view.GetCellText(view.GetNodeAt(item), column), ui::list_view_text(view.m_hWnd, item, column))
            << item << "," << column;
  };
  const UINT published = OverlayStateBits(GetOverlayImageIndex(3, false));
  const UINT other = OverlayStateBits(GetOverlayImageIndex(1, false));
  ASSERT_NE(0u, published);
  ASSERT_NE(published, other);
  const UINT plain = overlayOf(L"a.txt");
  ASSERT_NE(published, plain);
  ASSERT_NE(other, plain);

  Select({L"b.txt", L"d.txt"});
  view.OnOverlayChanged(nodeOf(L"c.txt"), 3);
  EXPECT_EQ(published, overlayOf(L"c.txt"));
  view.SortByColumn(1);
  EXPECT_EQ((std::vector<std::wstring>{L"Sub", L"e.txt", L"d.txt", L"c.txt", L"a.txt", L"b.txt"}),
            ui::list_view_column(view.m_hWnd, 0));
  EXPECT_EQ((std::vector<std::wstring>{L"b.txt", L"d.txt"}), selected()) << "the selection stays on its nodes";
  EXPECT_EQ(L"d.txt", focused());
  EXPECT_EQ(published, overlayOf(L"c.txt")) << "the overlay moved with its node";
  EXPECT_EQ(plain, overlayOf(L"a.txt"));
  rowsReadAsTheirNodes();

  // One gone, one new: sorted at once, the selection kept.
  const Uploader::DiskNodePtr gone = nodeOf(L"a.txt");
  folder->RemoveChild(gone.get());
  add("f.txt", 1000);
  view.OnFolderContentChanged(true);
  EXPECT_TRUE(WaitForNames({L"Sub", L"f.txt", L"e.txt", L"d.txt", L"c.txt", L"b.txt"}));
  EXPECT_EQ((std::vector<std::wstring>{L"b.txt", L"d.txt"}), selected());
  EXPECT_EQ(L"d.txt", focused());
  for (int item = 0; item < ui::list_view_count(view.m_hWnd); ++item)
    EXPECT_EQ(item, view.FindItemOfNode(view.GetNodeAt(item))) << item;
  EXPECT_EQ(-1, view.FindItemOfNode(gone));
  EXPECT_EQ(-1, view.FindItemOfNode(nullptr));
  // An overlay change after the moves reaches its node's row, and only it.
  view.OnOverlayChanged(nodeOf(L"f.txt"), 1);
  EXPECT_EQ(other, overlayOf(L"f.txt"));
  EXPECT_EQ(plain, overlayOf(L"e.txt"));
  view.OnOverlayChanged(gone, 3);
  for (const wchar_t* name : {L"Sub", L"e.txt", L"d.txt", L"b.txt"}) EXPECT_NE(published, overlayOf(name)) << name;
  rowsReadAsTheirNodes();

  // A selected row removed takes only itself out of the selection.
  folder->RemoveChild(nodeOf(L"b.txt").get());
  view.OnFolderContentChanged(true);
  EXPECT_TRUE(WaitForNames({L"Sub", L"f.txt", L"e.txt", L"d.txt", L"c.txt"}));
  EXPECT_EQ((std::vector<std::wstring>{L"d.txt"}), selected());
  EXPECT_EQ(L"d.txt", focused());
  EXPECT_EQ(plain, overlayOf(L"f.txt")) << "a content change takes the overlays from the sync state again";
  view.OnOverlayChanged(nodeOf(L"f.txt"), 1);
  // Descending: files first, largest first.
  view.SetSortAscending(false);
  EXPECT_EQ((std::vector<std::wstring>{L"c.txt", L"d.txt", L"e.txt", L"f.txt", L"Sub"}),
            ui::list_view_column(view.m_hWnd, 0));
  EXPECT_EQ((std::vector<std::wstring>{L"d.txt"}), selected());
  EXPECT_EQ(L"d.txt", focused());
  EXPECT_EQ(other, overlayOf(L"f.txt"));
  rowsReadAsTheirNodes();
  Shot("rows-moved");
}

// Typing a name's first letters selects and focuses the next item with that
// beginning, whatever its case (the owner-data list asks the view for it).
TEST_F(FolderViewTest, TypingSelectsTheItemOfThatName) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  const Uploader::DiskNodePtr root = CreateRootNode();
  const Uploader::DiskNodePtr folder = root->AddChild(Uploader::CDiskNodeData(std::string("Typed")));
  folder->data.owner = folder;
  folder->data.isContentLoaded = true;
  for (const char* name : {"Charlie.txt", "Alpha.txt", "Bravo.txt", "Beta.txt"}) {
    Uploader::CDiskNodeData data{std::string(name)};
    data.isDirectory = false;
    const Uploader::DiskNodePtr child = folder->AddChild(data);
    child->data.owner = child;
  }
  view.SetFolder(folder);
  ASSERT_TRUE(WaitForNames({L"Alpha.txt", L"Beta.txt", L"Bravo.txt", L"Charlie.txt"}));
  view.SetFocus();
  const auto focused = [&] {
    return static_cast<int>(::SendMessageW(view.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  };
  ::SendMessageW(view.m_hWnd, WM_CHAR, L'b', 1);
  EXPECT_EQ(1, focused());
  EXPECT_EQ(std::vector<int>{1}, ui::list_view_selection(view.m_hWnd));
  ::SendMessageW(view.m_hWnd, WM_CHAR, L'r', 1);
  EXPECT_EQ(2, focused()) << "\"br\" is Bravo's beginning";
  EXPECT_EQ(std::vector<int>{2}, ui::list_view_selection(view.m_hWnd));
  EXPECT_EQ((Uploader::NodeSet{view.GetNodeAt(2)}), view.GetSelectedNodes());
}

TEST_F(FolderViewTest, NewItemsComeWithTheirNodeAndOverlay) {
  auto& disk = emulator.tree();
  disk.make_folder("Docs");
  disk.make_folder("Docs/Sub");
  disk.put_file("Docs/a.txt", "a");
  disk.put_file("Docs/b.txt", "b");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  auto* sync = dynamic_cast<SyncManager*>(frame->GetSyncManager());
  ASSERT_TRUE(sync);
  const struct {
    const char* path;
    int state;
  } cases[] = {{"Docs/Sub", 1}, {"Docs/a.txt", 3}, {"Docs/b.txt", 2}};
  const auto cache = frame->GetCore()->overlay_cache();
  ASSERT_TRUE(cache);
  cache->enable();
  for (const auto& c : cases) cache->set_state(c.path, c.state);
  cache->barrier();
  ASSERT_TRUE(ui::pump_until([&] { return sync->GetOverlayState("Docs/a.txt") == 3; }, patience));
  ASSERT_TRUE(Show("Docs"));
  ASSERT_TRUE(WaitForNames({L"Sub", L"a.txt", L"b.txt"}));
  for (const auto& c : cases) {
    const std::string name = c.path + 5;
    const int item = IndexOf(std::wstring(name.begin(), name.end()));
    ASSERT_LE(0, item) << c.path;
    const Uploader::DiskNodePtr node = view.GetNodeAt(item);
    ASSERT_TRUE(node) << c.path;
    EXPECT_EQ(Node(c.path), node) << c.path;
    // A folder's state is the cache's summary of its own and its children's.
    const UINT wanted = OverlayStateBits(GetOverlayImageIndex(sync->GetOverlayState(c.path), node->data.isPublished));
    EXPECT_NE(0u, wanted) << c.path;
    EXPECT_EQ(wanted, static_cast<UINT>(::SendMessageW(view.m_hWnd, LVM_GETITEMSTATE, item, LVIS_OVERLAYMASK)))
        << c.path;
  }
}

// Data objects as a drag brings them: cloud items of the program's own format,
// local files as CF_HDROP, or something else.
ATL::CComPtr<IDataObject> CloudItems(const std::vector<std::string>& paths) {
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
  const std::string block = DragDrop::BuildCloudPathsBlock(paths);
  Ole::SetGlobalData(object, Ole::GlobalFormat(DragDrop::CloudPathsFormat), block.data(), block.size());
  return object;
}
ATL::CComPtr<IDataObject> LocalFiles(const std::vector<std::wstring>& paths) {
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
  Ole::SetFileDrop(object, paths);
  return object;
}
ATL::CComPtr<IDataObject> RawBlock(CLIPFORMAT format, const std::string& bytes) {
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
  Ole::SetGlobalData(object, Ole::GlobalFormat(format), bytes.data(), bytes.size());
  return object;
}
std::string ReadBlock(IDataObject* object, CLIPFORMAT format) {
  FORMATETC wanted = Ole::GlobalFormat(format);
  STGMEDIUM medium = {};
  std::string bytes;
  if (FAILED(object->GetData(&wanted, &medium))) return bytes;
  if (const char* p = static_cast<const char*>(::GlobalLock(medium.hGlobal))) {
    bytes.assign(p, ::GlobalSize(medium.hGlobal));
    ::GlobalUnlock(medium.hGlobal);
  }
  ::ReleaseStgMedium(&medium);
  return bytes;
}

constexpr DWORD AllEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

// What a drag shows at one place: the effects OLE gets and what the drop
// target wrote for the shell's drag image.
struct DragSeen {
  DWORD enter = 0;
  DWORD over = 0;
  int image = 99;
  std::wstring message;
  std::wstring insert;
  std::wstring hilited;
  std::string disableDragText;
  // What the right-button drop menu may offer.
  DWORD menu = 0;
};

// Save to computer where the selection is not kept on the computer yet, Keep
// online only where it is: the reading of the tree and of the sync button.
TEST_F(FolderViewTest, SyncChoiceFollowsWhatIsKeptOnTheComputer) {
  emulator.tree().put_file("Docs/a.txt", "a");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NO_FATAL_FAILURE(MakeView());
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(ui::pump_until([&] { return IndexOf(L"Docs") >= 0; }, patience));
  Select({L"Docs"});
  EXPECT_EQ(boost::optional<bool>(true), State(Command::SaveToComputer)) << "online only";
  EXPECT_EQ(boost::optional<bool>(false), State(Command::KeepOnlineOnly)) << "online only";
  ASSERT_TRUE(frame->GetSyncManager()->SaveToComputer("Docs"));
  EXPECT_TRUE(ui::pump_until(
      [&] {
        return State(Command::KeepOnlineOnly) == boost::optional<bool>(true) &&
               State(Command::SaveToComputer) == boost::optional<bool>(false);
      },
      patience))
      << "kept on the computer";
}

class FolderViewDropTest : public FolderViewTest {
protected:
  void SetUp() override {
    FolderViewTest::SetUp();
    ole = SUCCEEDED(::OleInitialize(nullptr));
    ASSERT_TRUE(ole);
  }
  IDropTarget* Target() { return view.GetRegisteredTarget(); }
  POINT OnItem(const std::wstring& name) {
    RECT r = {};
    r.left = LVIR_LABEL;
    ::SendMessageW(view.m_hWnd, LVM_GETITEMRECT, IndexOf(name), reinterpret_cast<LPARAM>(&r));
    POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ClientToScreen(view.m_hWnd, &p);
    return p;
  }
  // Far below the few rows of these folders.
  POINT OnBackground() {
    POINT p = {300, 340};
    ::ClientToScreen(view.m_hWnd, &p);
    return p;
  }
  std::wstring Hilited() {
    const int item = static_cast<int>(
        ::SendMessageW(view.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_DROPHILITED));
    return item < 0 ? L"" : ui::list_view_text(view.m_hWnd, item);
  }
  DragSeen DragTo(IDataObject* object, DWORD keys, POINT at) {
    DragSeen seen;
    seen.enter = AllEffects;
    Target()->DragEnter(object, keys | MK_LBUTTON, {at.x, at.y}, &seen.enter);
    seen.over = AllEffects;
    Target()->DragOver(keys | MK_LBUTTON, {at.x, at.y}, &seen.over);
    seen.hilited = Hilited();
    const std::string block = ReadBlock(object, Ole::GetClipboardFormat(L"DropDescription"));
    if (block.size() >= sizeof(DROPDESCRIPTION)) {
      DROPDESCRIPTION d;
      std::memcpy(&d, block.data(), sizeof d);
      seen.image = d.type;
      seen.message = d.szMessage;
      seen.insert = d.szInsert;
    }
    seen.disableDragText = ReadBlock(object, Ole::GetClipboardFormat(L"DisableDragText"));
    seen.menu = view.GetAllowedEffects();
    Target()->DragLeave();
    return seen;
  }
  // The whole drag as OLE runs it; the effect Drop answers.
  DWORD DropAt(IDataObject* object, DWORD keys, POINT at) {
    DWORD effect = AllEffects;
    Target()->DragEnter(object, keys | MK_LBUTTON, {at.x, at.y}, &effect);
    effect = AllEffects;
    Target()->DragOver(keys | MK_LBUTTON, {at.x, at.y}, &effect);
    effect = AllEffects;
    Target()->Drop(object, keys, {at.x, at.y}, &effect);
    return effect;
  }
  void MakeFolders() {
    auto& disk = emulator.tree();
    disk.make_folder("Box/sub");
    disk.put_file("Box/a.txt", "a");
    disk.put_file("Other/x.txt", "x");
    disk.put_file("Other/y.txt", "yy");
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_NO_FATAL_FAILURE(MakeView());
    ASSERT_TRUE(Target()) << "the view registered its drop target";
    ASSERT_TRUE(Show(""));
    ASSERT_TRUE(Show("Other"));
    ASSERT_TRUE(WaitForNames({L"x.txt", L"y.txt"}));
    ASSERT_TRUE(Show("Box"));
    ASSERT_TRUE(WaitForNames({L"sub", L"a.txt"}));
  }
};

// The effect and the drag image's text per modifier key and place: cloud
// items move unless Ctrl is held, files copy unless Shift is held; a folder
// item is the target (and highlighted), elsewhere the shown folder is; a move
// onto the items' own folder, onto a dragged folder or into one of its own
// subfolders is refused. The description is read from the data object, where
// the shell's drag-image helper reads it.
TEST_F(FolderViewDropTest, EffectAndDescriptionPerKeyAndPlace) {
  ASSERT_NO_FATAL_FAILURE(MakeFolders());
  EXPECT_EQ(L"Copy to \"%1\"", Localization::GetString(30113));
  EXPECT_EQ(L"Move to \"%1\"", Localization::GetString(30114));
  const std::wstring copyTo = Localization::GetString(30113);
  const std::wstring moveTo = Localization::GetString(30114);
  enum Place { Background, Sub, FileItem };
  struct Case {
    const char* what;
    ATL::CComPtr<IDataObject> object;
    DWORD keys;
    Place place;
    DWORD effect;
    int image;
    std::wstring message;
    std::wstring insert;
    std::wstring hilited;
  };
  const std::vector<std::wstring> files = {(temp.path() / L"f.txt").wstring()};
  const Case cases[] = {
      {"cloud item, no key", CloudItems({"Other/x.txt"}), 0, Background, DROPEFFECT_MOVE, DROPIMAGE_MOVE, moveTo, L"Box", L""},
      {"cloud item, Ctrl", CloudItems({"Other/x.txt"}), MK_CONTROL, Background, DROPEFFECT_COPY, DROPIMAGE_COPY, copyTo, L"Box", L""},
      {"cloud item, Shift", CloudItems({"Other/x.txt"}), MK_SHIFT, Background, DROPEFFECT_MOVE, DROPIMAGE_MOVE, moveTo, L"Box", L""},
      {"cloud item onto a folder item", CloudItems({"Other/x.txt"}), 0, Sub, DROPEFFECT_MOVE, DROPIMAGE_MOVE, moveTo, L"sub", L"sub"},
      {"cloud item onto a file item", CloudItems({"Other/x.txt"}), 0, FileItem, DROPEFFECT_MOVE, DROPIMAGE_MOVE, moveTo, L"Box", L""},
      {"files, no key", LocalFiles(files), 0, Background, DROPEFFECT_COPY, DROPIMAGE_COPY, copyTo, L"Box", L""},
      {"files, Ctrl", LocalFiles(files), MK_CONTROL, Background, DROPEFFECT_COPY, DROPIMAGE_COPY, copyTo, L"Box", L""},
      {"files, Shift onto a folder item", LocalFiles(files), MK_SHIFT, Sub, DROPEFFECT_MOVE, DROPIMAGE_MOVE, moveTo, L"sub", L"sub"},
      {"move onto the items' own folder", CloudItems({"Box/a.txt"}), 0, Background, DROPEFFECT_NONE, DROPIMAGE_NONE, L"", L"", L""},
      {"copy onto the items' own folder", CloudItems({"Box/a.txt"}), MK_CONTROL, Background, DROPEFFECT_COPY, DROPIMAGE_COPY, copyTo, L"Box", L""},
      {"a folder onto itself", CloudItems({"Box/sub"}), 0, Sub, DROPEFFECT_NONE, DROPIMAGE_NONE, L"", L"", L""},
      {"a folder into its own subfolder", CloudItems({"Box"}), 0, Sub, DROPEFFECT_NONE, DROPIMAGE_NONE, L"", L"", L""},
      {"a folder onto itself shown", CloudItems({"Box"}), 0, Background, DROPEFFECT_NONE, DROPIMAGE_NONE, L"", L"", L""},
  };
  for (const Case& c : cases) {
    const POINT at = c.place == Sub ? OnItem(L"sub") : c.place == FileItem ? OnItem(L"a.txt") : OnBackground();
    const DragSeen seen = DragTo(c.object, c.keys, at);
    EXPECT_EQ(c.effect, seen.enter) << c.what;
    EXPECT_EQ(c.effect, seen.over) << c.what;
    EXPECT_EQ(c.image, seen.image) << c.what;
    EXPECT_EQ(c.message, seen.message) << c.what;
    EXPECT_EQ(c.insert, seen.insert) << c.what;
    EXPECT_EQ(c.hilited, seen.hilited) << c.what;
    EXPECT_EQ(std::string(4, '\0'), seen.disableDragText) << c.what << ": the description's text is shown";
    EXPECT_EQ(L"", Hilited()) << c.what << ": leaving the view removes the highlight";
    const bool cloud = DragDrop::HasCloudItems(c.object);
    EXPECT_EQ(cloud ? DWORD(DROPEFFECT_COPY | DROPEFFECT_MOVE) : AllEffects, seen.menu) << c.what;
  }
  // Wine makes the shell's drag-image helper the target forwards to, but its
  // picture is not read back: the description above is what it would show.
  if (sarvel::test::running_under_wine()) {
    ATL::CComPtr<IDropTargetHelper> helper;
    EXPECT_EQ(S_OK, helper.CoCreateInstance(CLSID_DragDropHelper));
  }
  const std::string log = GuiLog();
  EXPECT_EQ(std::string::npos, log.find("DnD Complete")) << "nothing was dropped";
}

// Drops through the registered target reach the emulator: local files are
// uploaded (Shift removes them once uploaded), cloud items are moved or, with
// Ctrl, copied into the folder; refused drops and data objects without either
// format do nothing.
TEST_F(FolderViewDropTest, DropsArriveOnTheEmulator) {
  ASSERT_NO_FATAL_FAILURE(MakeFolders());
  auto& disk = emulator.tree();
  // Wine recycles into the host's trash: keep it in the test's folder.
  ASSERT_TRUE(sarvel::test::keep_host_trash_in(temp.path() / L"trash"));
  const fs::path kept = temp.write_file(L"kept.txt", "kept bytes");
  const fs::path moved = temp.write_file(L"moved.txt", "moved bytes");

  EXPECT_EQ(DWORD(DROPEFFECT_COPY),
            DropAt(LocalFiles({kept.wstring(), (temp.path() / L"missing.txt").wstring()}), 0, OnBackground()));
  EXPECT_EQ(DWORD(DROPEFFECT_MOVE), DropAt(LocalFiles({moved.wstring()}), MK_SHIFT, OnItem(L"sub")));
  ASSERT_TRUE(ui::pump_until([&] { return disk.content("Box/kept.txt") && disk.content("Box/sub/moved.txt"); },
                             patience)) << Requests() << GuiLog();
  EXPECT_EQ("kept bytes", *disk.content("Box/kept.txt"));
  EXPECT_EQ("moved bytes", *disk.content("Box/sub/moved.txt"));
  // Shift asks the upload to remove the local file afterwards; the copy keeps it.
  const auto deletesLocal = [&](const fs::path& file) {
    for (const auto& entry : frame->GetTaskManager()->GetTasks())
      if (entry.second && entry.second->is_upload() && entry.second->path == file)
        return boost::optional<bool>(entry.second->delete_local_after_upload);
    return boost::optional<bool>();
  };
  EXPECT_EQ(boost::optional<bool>(true), deletesLocal(moved));
  EXPECT_EQ(boost::optional<bool>(false), deletesLocal(kept));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(disk.find("Box/missing.txt"));

  EXPECT_EQ(DWORD(DROPEFFECT_MOVE), DropAt(CloudItems({"Other/x.txt"}), 0, OnItem(L"sub")));
  EXPECT_EQ(DWORD(DROPEFFECT_COPY), DropAt(CloudItems({"Other/y.txt"}), MK_CONTROL, OnBackground()));
  ASSERT_TRUE(ui::pump_until([&] { return disk.find("Box/sub/x.txt") && !disk.find("Other/x.txt") && disk.find("Box/y.txt"); },
                             patience)) << Requests() << GuiLog();
  ASSERT_TRUE(disk.content("Box/y.txt"));
  EXPECT_EQ("yy", *disk.content("Box/y.txt"));
  EXPECT_TRUE(disk.find("Other/y.txt")) << "a copy leaves the original";
  const std::string log = GuiLog();
  for (const char* line : {"DnD Complete: external copy", "DnD Complete: external move", "DnD Complete: internal move",
                           "DnD Complete: internal copy"})
    EXPECT_NE(log.find(view.GetLogPrefix() + line), std::string::npos) << line << "\n" << log;

  // Refused or empty drags: no effect, nothing sent. A copy dropped after
  // them marks the end: every change request up to it is that copy's.
  const std::size_t requestsBefore = emulator.requests_seen().size();
  std::string pastEnd("\xff\x00\x00\x00" "Box/a.txt", 13);
  struct Refused {
    const char* what;
    ATL::CComPtr<IDataObject> object;
    DWORD keys;
    POINT at;
  };
  const Refused refused[] = {
      {"a move onto its own folder", CloudItems({"Box/a.txt"}), 0, OnBackground()},
      {"a folder into its own subfolder", CloudItems({"Box"}), 0, OnItem(L"sub")},
      {"a folder onto itself", CloudItems({"Box/sub"}), 0, OnItem(L"sub")},
      {"an empty list", CloudItems({}), 0, OnBackground()},
      {"a length past the block's end", RawBlock(DragDrop::CloudPathsFormat, pastEnd), MK_CONTROL, OnBackground()},
      {"a foreign format only", RawBlock(CF_TEXT, std::string("Box/a.txt\0", 10)), 0, OnBackground()},
      {"nothing at all", Ole::DataObjectImpl::Create(), 0, OnBackground()},
  };
  for (const Refused& r : refused) EXPECT_EQ(DWORD(DROPEFFECT_NONE), DropAt(r.object, r.keys, r.at)) << r.what;
  EXPECT_EQ(DWORD(DROPEFFECT_COPY), DropAt(CloudItems({"Other/y.txt"}), MK_CONTROL, OnItem(L"sub")));
  ASSERT_TRUE(ui::pump_until([&] { return disk.find("Box/sub/y.txt").has_value(); }, patience)) << Requests();
  const auto requests = emulator.requests_seen();
  for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
    // By the resource asked for: a late request about "moved.txt" is no move.
    const std::string target = requests[i].target.substr(0, requests[i].target.find('?'));
    const bool change = requests[i].method == "DELETE" || target.find("/move") != std::string::npos ||
                        target.find("/copy") != std::string::npos || target.find("/upload") != std::string::npos;
    if (!change) continue;
    EXPECT_NE(requests[i].target.find("y.txt"), std::string::npos) << requests[i].method << " " << requests[i].target;
  }
  EXPECT_TRUE(disk.find("Box/a.txt"));
  EXPECT_TRUE(disk.find("Box/sub"));
}


// The disk root (cloud path "") takes drops as any folder does: files are
// uploaded into it, cloud items moved or, with Ctrl, copied there. A folder
// item whose node has left the tree names no target: the drop is refused and
// nothing lands in the root in its stead.
TEST_F(FolderViewDropTest, TheDiskRootTakesDrops) {
  ASSERT_NO_FATAL_FAILURE(MakeFolders());
  auto& disk = emulator.tree();
  const fs::path top = temp.write_file(L"top.txt", "top bytes");
  ASSERT_TRUE(Show(""));
  ASSERT_TRUE(WaitForNames({L"Box", L"Other"}));
  const DragSeen seen = DragTo(CloudItems({"Other/x.txt"}), 0, OnBackground());
  EXPECT_EQ(DWORD(DROPEFFECT_MOVE), seen.over);
  EXPECT_EQ(Localization::GetString(30114), seen.message);

  struct {
    const char* what;
    ATL::CComPtr<IDataObject> object;
    DWORD keys;
    DWORD effect;
    const char* arrived;
    const char* source;  // the cloud original, null for a local file
    bool sourceStays;
  } const cases[] = {
      {"a local file", LocalFiles({top.wstring()}), 0, DROPEFFECT_COPY, "top.txt", nullptr, false},
      {"a cloud file moved", CloudItems({"Other/x.txt"}), 0, DROPEFFECT_MOVE, "x.txt", "Other/x.txt", false},
      {"a cloud file copied", CloudItems({"Other/y.txt"}), MK_CONTROL, DROPEFFECT_COPY, "y.txt", "Other/y.txt", true},
      {"a cloud folder moved", CloudItems({"Box/sub"}), 0, DROPEFFECT_MOVE, "sub", "Box/sub", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.effect, DropAt(c.object, c.keys, OnBackground())) << c.what;
    EXPECT_TRUE(ui::pump_until([&] { return disk.find(c.arrived).has_value(); }, patience))
        << c.what << "\n" << Requests() << GuiLog();
    if (c.source)
      EXPECT_TRUE(ui::pump_until([&] { return disk.find(c.source).has_value() == c.sourceStays; }, patience)) << c.what;
  }
  EXPECT_TRUE(ui::pump_until([&] { return disk.content("top.txt") && *disk.content("top.txt") == "top bytes"; }, patience))
      << Requests();
  ASSERT_TRUE(ui::pump_until([&] { return disk.content("y.txt") != nullptr; }, patience)) << Requests();
  EXPECT_EQ("yy", *disk.content("y.txt"));

  // "Other" leaves the cloud tree while it is still listed.
  Relist("");
  ASSERT_TRUE(WaitForNames({L"Box", L"Other", L"sub", L"top.txt", L"x.txt", L"y.txt"}));
  const Uploader::DiskNodePtr other = Node("Other");
  ASSERT_TRUE(other);
  other->parent.lock()->RemoveChild(other.get());
  const std::size_t requestsBefore = emulator.requests_seen().size();
  EXPECT_EQ(DWORD(DROPEFFECT_NONE), DropAt(CloudItems({"Box/a.txt"}), 0, OnItem(L"Other")));
  EXPECT_EQ(DWORD(DROPEFFECT_NONE), DropAt(LocalFiles({top.wstring()}), 0, OnItem(L"Other")));
  EXPECT_NE(GuiLog().find("An attempt to get an url for the deleted node \"Other\""), std::string::npos);
  // A copy dropped after them marks the end: every change request up to it is that copy's.
  EXPECT_EQ(DWORD(DROPEFFECT_COPY), DropAt(CloudItems({"y.txt"}), MK_CONTROL, OnItem(L"Box")));
  ASSERT_TRUE(ui::pump_until([&] { return disk.find("Box/y.txt").has_value(); }, patience)) << Requests();
  const auto requests = emulator.requests_seen();
  for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
    const std::string target = requests[i].target.substr(0, requests[i].target.find('?'));
    const bool change = requests[i].method == "DELETE" || target.find("/move") != std::string::npos ||
                        target.find("/copy") != std::string::npos || target.find("/upload") != std::string::npos;
    if (change)
      EXPECT_NE(requests[i].target.find("y.txt"), std::string::npos) << requests[i].method << " " << requests[i].target;
  }
  EXPECT_TRUE(disk.find("Box/a.txt"));
  EXPECT_FALSE(disk.find("a.txt"));
}

}  // namespace

