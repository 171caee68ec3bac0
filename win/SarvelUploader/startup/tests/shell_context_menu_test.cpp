// Explorer's menu of local files inside the program, as a user meets it: a
// list view of the test owns the menu, the shell builds it for real files of
// a folder whose file types carry static verbs in the prefix's classes, the
// menu is read and driven by keys while it is open, and the choice ends as
// the owner's command or as the shell's verb run. Telemetry counts go through
// the real front end in a hidden frame to the emulator's click counter.
#include "win/SarvelUploader/startup/shell_context_menu.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "platform/wtl_controls.hpp"
#include "platform/wtl_frame.hpp"
#include "tools/cloud_emulator/click_counter_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/startup/list_view_utils.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/node_commands.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <commctrl.h>

#include <iostream>
#include <map>
#include <memory>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using sarvel::test::ui::pump_until;

// The ids of the program's own items lie above 16000, the last id that the routing test below
// treats as the shell's. An id alone therefore tells whose item it is, and a new command id has to
// stay above that bound to reach the owner.
constexpr UINT CopyCommand = 20338;
constexpr UINT CutCommand = 20337;
constexpr UINT RenameCommand = 21030;
constexpr UINT CopyLinkCommand = 21028;
constexpr UINT ShowInExplorerCommand = 21037;
constexpr UINT SaveToComputerCommand = 21035;
constexpr UINT KeepOnlineOnlyCommand = 21036;

// The verbs the test looks for in the shell's answer.
const wchar_t* const KnownVerbs[] = {L"open",   L"edit",       L"sarvelextended", L"Sarvel3StartSync", L"cut",
                                     L"copy",   L"delete",     L"rename",         L"properties",       L"link",
                                     L"print",  L"explore",    L"Sarvel3PublicLink"};

// The core's local counterparts as the sync manager answers them; any other
// path has no local copy.
class LocalCopies : public Uploader::ISyncManager {
public:
  // Maps a cloud path to the full path of its local file. MakeLocal fills it for files, and a test
  // that needs a folder adds the entry itself.
  std::map<std::string, std::wstring> local;

  void AddOverlayListener(Uploader::ISyncOverlayListener*) override {}
  void RemoveOverlayListener(Uploader::ISyncOverlayListener*) override {}
  bool SaveToComputer(const std::string&) override { return false; }
  bool KeepOnlineOnly(const std::string&) override { return false; }
  Uploader::SelectionSyncState GetSelectionState(const std::vector<std::string>&, bool) override {
    return Uploader::SelectionSyncState();
  }
  std::shared_ptr<Uploader::ILocker> LockSelectionState() override { return nullptr; }
  bool IsSelectionStateCached(bool) override { return false; }
  void InvertSync(const std::string&, bool) override {}
  void EnableSync() override {}
  void DisableSync() override {}
  bool IsSyncEnabled() override { return true; }
  // The lookup takes the exact cloud path and answers a missing one with an empty string. This is
  // how "online.sarvelmenu", which gets a node but no entry in the map, counts as an item without
  // a local copy.
  std::wstring GetLocalPath(const std::string& cloud_path, bool) override {
    const auto it = local.find(cloud_path);
    return it == local.end() ? std::wstring() : it->second;
  }
  int GetOverlayState(const std::string&) override { return 0; }
  int GetNodeOverlayState(const Uploader::CDiskNodeData&) override { return 0; }
  bool HasUnsyncedLocalCopy(const std::string&) override { return false; }
};

// The hidden frame with the real holder and telemetry front end; the local
// copies are the test's.
class CMenuTestFrame : public WTL::CFrameWindowImpl<CMenuTestFrame>, public UploaderHolder {
public:
  // Telemetry and the thread invoker see each message before the frame's own handlers and end the
  // processing when they handle it. The bare "if" works because the macro opens a function body in
  // which uMsg, wParam and lResult are in scope.
  BEGIN_MSG_MAP(CMenuTestFrame)
    CHAIN_MSG_MAP(TelemetryManager)
    if (GUIThreadInvoker::HandleFrameMessage(uMsg, wParam, lResult)) return TRUE;
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CMenuTestFrame>)
  END_MSG_MAP()

  HWND CreateHidden() { return Create(nullptr, nullptr, L"", WS_OVERLAPPEDWINDOW); }

  // Hands out the test's own map holder, which lives as long as the frame. Declaring this override
  // hides any other base overload of the name, so the using-declaration after it has to stay.
  Uploader::ISyncManager* GetSyncManager() override { return &copies; }
  using UploaderHolder::GetSyncManager;
  void OnRivuleNotification(const std::string&) override {}
  void OnShareEvent(const boost::shared_ptr<Uploader::CSharedEventInfo>&) override {}

  LocalCopies copies;

protected:
  HWND GetFrameWindow() const override { return m_hWnd; }
  void SetAppStatus(int) override {}
  void RemoveAppStatus(int) override {}
  int GetTopAppStatus() const override { return 0; }
  void ShowLinkPublished(const std::wstring&, bool) override {}
  void ShowLinkFailed(const std::wstring&, bool, const sarvel::core::detail::rest_api_result&) override {}
  void RunMigrationWizard(HWND) override {}
  void StartTaskBalloons() override {}
  void StopTaskBalloons() override {}
  MainWindowPtr MakeMainWindow(const MainWindowStartParams&) override { return MainWindowPtr(); }
  bool ShowNewsInWindow(Uploader::IUploaderMainWindow&, const boost::shared_ptr<NewsItem>&) override { return false; }
  void SyncWindowOverlayRegistration(Uploader::IUploaderMainWindow&) override {}
  void NotifyNotesProxyChanged() override {}
  std::wstring FormatSize(std::int64_t, bool) const override { return std::wstring(); }

private:
  // The order matters: the invoker and the main holder are in place before the core is made, and
  // telemetry starts last because it takes the core that MakeCore has produced. Clearing handled
  // passes WM_CREATE on to the base frame's map.
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    invoker_.reset(new GUIThreadInvoker(m_hWnd));
    SetMainHolder(this);
    MakeCore();
    TelemetryManager::Start(m_hWnd, GetCore());
    handled = FALSE;
    return 0;
  }
  // Undoes what OnCreate registered while the window handle is still valid. The main holder is a
  // global registration, so leaving it set would keep a pointer to a frame that the fixture is
  // about to delete.
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    invoker_.reset();
    SetMainHolder(nullptr);
    handled = FALSE;
    return 0;
  }

  // Exists from WM_CREATE to WM_DESTROY, because it is bound to the frame's window handle.
  std::unique_ptr<GUIThreadInvoker> invoker_;
};

// A copy of one menu entry, so a menu's contents can still be checked after the menu has been
// closed and destroyed.
struct MenuItem {
  UINT id = 0;
  std::wstring text;
  bool separator = false;
  bool submenu = false;
};

// Reads the top level only; a submenu is noted but not entered. The entries keep the menu's order,
// so when every item could be read, an index in the result is also the position in the menu, and
// OnTimer uses it that way.
std::vector<MenuItem> ReadMenu(HMENU menu) {
  std::vector<MenuItem> items;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[260] = {};
    // The structure is built anew for each item because GetMenuItemInfoW overwrites cch with the
    // length of the text it found. Reusing it would cut the next item's text to the length of the
    // previous one.
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 260;
    if (!::GetMenuItemInfoW(menu, i, TRUE, &info)) continue;
    MenuItem item;
    item.id = info.wID;
    item.text = text;
    item.separator = (info.fType & MFT_SEPARATOR) != 0;
    item.submenu = info.hSubMenu != nullptr;
    items.push_back(item);
  }
  return items;
}

// Returns the index of the first item with this id, or -1. Separators are passed over so that an
// id stored on one cannot match: in a menu of 21028, a separator and 20338, the result for 20338
// is 2.
int PositionOf(const std::vector<MenuItem>& items, UINT id) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!items[i].separator && items[i].id == id) return static_cast<int>(i);
  return -1;
}

// Gives one line for each entry, such as "20338 Copy", with " >" after an item that opens a
// submenu. The text serves failure messages and the printed log.
std::wstring Describe(const std::vector<MenuItem>& items) {
  std::wstring text;
  for (const MenuItem& item : items)
    text += item.separator ? L"----\n" : std::to_wstring(item.id) + L" " + item.text + (item.submenu ? L" >" : L"") + L"\n";
  return text;
}

// What the owner does while the menu is open: read it once, photograph it,
// then walk down by key until the wanted item is highlighted and press Enter.
struct MenuScript {
  UINT choose = 0;  // 0 closes the menu with Escape
  // Name of the screenshot taken at the first step; an empty name takes none.
  std::string shot;
  // Called once, from the first step's timer tick, while the menu's modal loop is running. Code
  // that must see the open menu belongs here, since Track does not return before the menu has
  // closed.
  std::function<void()> while_open;

  // Set at the first idle message so that later ones neither read the menu again nor restart the
  // step timer. It also proves to the test that the menu really opened.
  bool opened = false;
  // The popup's own window, as WM_ENTERIDLE reports it. The keys are posted to this window and not
  // to the owner.
  HWND menu_window = nullptr;
  std::vector<MenuItem> items;
  // Holds just the verbs of KnownVerbs that the open menu knows, each with its current command id.
  // A verb's absence is therefore tested with count. "copy" appears here with 20338, because the
  // program's command took over that verb.
  std::map<std::wstring, int> verbs;
  int steps = 0;
};

// The menu's owner, a superclassed list view that also plays the user. Track blocks in the menu's
// modal loop, so the acting is done by messages arriving within it: the first WM_ENTERIDLE records
// the menu and starts a timer, and each timer tick posts at most one key stroke. The dynamic chain
// is where a living ShellContextMenu gets to see the owner's messages.
class COwnerList : public ATL::CWindowImpl<COwnerList, WTL::CListViewCtrl>, public ATL::CDynamicChain {
public:
  DECLARE_WND_SUPERCLASS(L"Sarvel.Test.MenuOwnerList", WC_LISTVIEWW)

  static constexpr UINT_PTR StepTimer = 77;
  // A menu that never gets to its idle state must not hold the run for good.
  static constexpr UINT_PTR GuardTimer = 78;

  // The handlers reach the menu and the script through the two members, so these are set before
  // the modal loop starts and cleared after it. The result is the chosen flag; Track itself is
  // expected to return false whether an item was chosen or the menu was cancelled.
  bool Track(ShellContextMenu& shown, MenuScript& with, POINT point) {
    menu = &shown;
    script = &with;
    SetTimer(GuardTimer, 120000);
    bool chosen = false;
    EXPECT_FALSE(shown.Track(point, &chosen));
    KillTimer(GuardTimer);
    script = nullptr;
    menu = nullptr;
    return chosen;
  }

  // The order decides who gets a message. The script's handlers come first, then the living menu
  // object, and the owner's WM_COMMAND handler last, so it records only the commands that the menu
  // object lets through. With the handler ahead of the chain, shell ids would be recorded as the
  // owner's too.
  BEGIN_MSG_MAP(COwnerList)
    MESSAGE_HANDLER(WM_ENTERIDLE, OnEnterIdle)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    CHAIN_MSG_MAP_DYNAMIC(ShellContextMenu::ChainId)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  END_MSG_MAP()

  ShellContextMenu* menu = nullptr;
  MenuScript* script = nullptr;
  // The command ids that reached the owner, in order of arrival. Tests clear it before the action
  // they check.
  std::vector<UINT> commands;

private:
  // Acts only on the idle state of a menu, as dialogs send the same message with another source.
  // The message stays unhandled so that the menu object behind this handler can see it as well.
  // The steps run on a timer because the menu's modal loop keeps dispatching WM_TIMER to this
  // window.
  LRESULT OnEnterIdle(UINT, WPARAM source, LPARAM window, BOOL& handled) {
    handled = FALSE;
    if (source != MSGF_MENU || !script || script->opened || !menu) return 0;
    script->opened = true;
    script->menu_window = reinterpret_cast<HWND>(window);
    script->items = ReadMenu(menu->GetMenu());
    for (const wchar_t* verb : KnownVerbs)
      if (menu->FindVerb(verb) >= 0) script->verbs[verb] = menu->FindVerb(verb);
    SetTimer(StepTimer, 50);
    return 0;
  }

  // Each tick looks at the highlight left by the previous tick's key and then posts the next one.
  // Timers that are not the test's are left unhandled for the list view control, which has timers
  // of its own, and a step tick without a script is passed on likewise.
  LRESULT OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled) {
    if (id == GuardTimer) {
      KillTimer(GuardTimer);
      ::EndMenu();
      return 0;
    }
    if (id != StepTimer || !script) {
      handled = FALSE;
      return 0;
    }
    // No Down key has been posted yet, so the screenshot and the callback meet the menu as it
    // opened, with nothing highlighted by the script.
    if (script->steps == 0) {
      if (!script->shot.empty()) sarvel::test::ui::save_screenshot(script->menu_window, "shell_context_menu", script->shot);
      if (script->while_open) script->while_open();
    }
    const HMENU popup = menu->GetMenu();
    // Stays -1 when nothing is to be chosen and also when the wanted id is not in the menu. Both
    // close the menu with Escape, so a missing item shows up as chosen being false and not as a
    // hang.
    const int target = script->choose ? PositionOf(script->items, script->choose) : -1;
    // A Down key raises steps by two, once in the comparison and once after posting. With 10 items
    // the limit is 30, so 15 keys are posted and the 16th tick, which compares 31, presses Escape.
    // That is one and a half rounds of the menu, enough to pass each item once.
    if (target >= 0 && (::GetMenuState(popup, target, MF_BYPOSITION) & MF_HILITE)) {
      Press(VK_RETURN);
    } else if (target < 0 || ++script->steps > 3 * static_cast<int>(script->items.size())) {
      Press(VK_ESCAPE);
    } else {
      ::PostMessageW(script->menu_window, WM_KEYDOWN, VK_DOWN, 1);
      ::PostMessageW(script->menu_window, WM_KEYUP, VK_DOWN, 0xC0000001);
      ++script->steps;
    }
    return 0;
  }

  // Stops the step timer first, because Enter or Escape ends the walk and no further key should
  // follow. The key-up value is the one Windows uses for a released key: repeat count 1 with the
  // previous-state and transition bits set.
  void Press(WPARAM key) {
    KillTimer(StepTimer);
    ::PostMessageW(script->menu_window, WM_KEYDOWN, key, 1);
    ::PostMessageW(script->menu_window, WM_KEYUP, key, 0xC0000001);
  }

  LRESULT OnCommand(UINT, WPARAM wparam, LPARAM, BOOL&) {
    commands.push_back(LOWORD(wparam));
    return 0;
  }
};

// Writes below the current user's classes, which Windows merges into the view of all file types,
// so no administrator rights are needed. A null name sets the key's default value. The byte count
// includes the terminating zero: the 19 characters of "SarvelMenuTest.File" are stored as 40
// bytes. A failed ASSERT leaves only this function, and registration goes on with the next value.
void WriteClassValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  const std::wstring path = L"Software\\Classes\\" + key;
  HKEY handle = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                                             nullptr));
  ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(handle);
}

// The shell runs "open" and "edit" as a copy of the file beside it; the extended verb
// and the extension's verb do nothing visible.
void RegisterTestFileTypes() {
  const std::wstring marker = L"cmd.exe /c copy /y \"%1\" \"%1.edited\"";
  // The extension's default value names the class that holds the verbs; each verb is a key under
  // "shell" whose "command" subkey has the command line.
  WriteClassValue(L".sarvelmenu", nullptr, L"SarvelMenuTest.File");
  WriteClassValue(L"SarvelMenuTest.File\\shell\\open\\command", nullptr, marker);
  WriteClassValue(L"SarvelMenuTest.File\\shell\\edit\\command", nullptr, marker);
  // The presence of the "Extended" value is what counts, not its text. It makes Explorer offer the
  // verb only when Shift is held.
  WriteClassValue(L"SarvelMenuTest.File\\shell\\sarvelextended", L"Extended", L"");
  WriteClassValue(L"SarvelMenuTest.File\\shell\\sarvelextended\\command", nullptr, L"cmd.exe /c exit");
  // A second file type, because its extra verb changes where the program's commands are placed.
  // Giving that verb to the first type would take away the case of a file without it.
  WriteClassValue(L".sarvelsync", nullptr, L"SarvelMenuTest.Synced");
  WriteClassValue(L"SarvelMenuTest.Synced\\shell\\edit\\command", nullptr, marker);
  WriteClassValue(L"SarvelMenuTest.Synced\\shell\\Sarvel3StartSync\\command", nullptr, L"cmd.exe /c exit");
}

// Deletes each key with everything below it. The results are ignored, so it can also run after a
// registration that got only part of the way.
void RemoveTestFileTypes() {
  for (const wchar_t* key : {L".sarvelmenu", L"SarvelMenuTest.File", L".sarvelsync", L"SarvelMenuTest.Synced"})
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Classes\\") + key).c_str());
}

using signed_in_test::RemoveState;

// Each test gets real files in a temporary folder, a matching cloud tree, a hidden frame that maps
// one to the other, and a visible owner window. The tree has "Docs" and "Other", so a selection
// can stay in one folder or span two.
class ShellContextMenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The shell's context menu objects need an OLE-initialized single-threaded apartment, so this
    // comes first and its counterpart is the last step of TearDown.
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    RemoveState();
    RegisterTestFileTypes();
    RegisterShellContextMenuWindowServices();
    // Has to come before the frame is created, because the frame makes its core while handling
    // WM_CREATE. Telemetry is routed to the emulator there too, which lets Counted read the click
    // requests.
    signed_in_test::UseEmulatedCore(
        emulator, [this](sarvel::core::detail::core_application& facade) {
          signed_in_test::RouteTelemetryThroughEmulator(facade, emulator);
        });
    frame = std::make_unique<CMenuTestFrame>();
    ASSERT_TRUE(frame->CreateHidden());

    root = CreateRootNode();
    root->data.owner = root;
    docs = AddNode(root, "Docs", true);
    other = AddNode(root, "Other", true);
    for (const char* name : {"a.sarvelmenu", "b.sarvelmenu", "c.sarvelmenu", "x.sarvelsync"}) {
      files[name] = AddNode(docs, name, false);
      MakeLocal(files[name], L"Docs");
    }
    files["d.sarvelmenu"] = AddNode(other, "d.sarvelmenu", false);
    MakeLocal(files["d.sarvelmenu"], L"Other");
    // Gets no MakeLocal call, so it exists in the cloud tree alone and stands for an item that
    // Explorer has no file for.
    files["online.sarvelmenu"] = AddNode(docs, "online.sarvelmenu", false);

    RECT place = {100, 100, 500, 400};
    owner.Create(nullptr, place, L"Sarvel menu owner",
                 WS_OVERLAPPEDWINDOW | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS);
    ASSERT_TRUE(owner.IsWindow());
    owner.InsertColumn(0, L"Name", LVCFMT_LEFT, 200);
    // The rows only give the window some content. What a menu is built for comes from the nodes
    // passed to Build, not from a selection in this list.
    for (const char* name : {"a.sarvelmenu", "b.sarvelmenu", "c.sarvelmenu"})
      owner.InsertItem(owner.GetItemCount(), std::wstring(name, name + std::strlen(name)).c_str());
    sarvel::test::ui::make_foreground(owner);
  }

  // Runs even when an ASSERT ended SetUp early, hence the checks for the owner and the frame. The
  // windows go first, as destroying the frame unregisters it as main holder; only then is the real
  // core put back and the registry and state cleaned.
  void TearDown() override {
    if (owner.IsWindow()) owner.DestroyWindow();
    if (frame && frame->m_hWnd) frame->DestroyWindow();
    frame.reset();
    signed_in_test::UseRealCore();
    RemoveTestFileTypes();
    RemoveState();
    ::OleUninitialize();
  }

  // AddChild receives the data before the node exists, so the link from the data back to its node
  // can only be set afterwards.
  Uploader::DiskNodePtr AddNode(const Uploader::DiskNodePtr& parent, const std::string& name, bool directory) {
    Uploader::CDiskNodeData data(name);
    data.isDirectory = directory;
    Uploader::DiskNodePtr node = parent->AddChild(data);
    node->data.owner = node;
    return node;
  }

  // Writes the file as folder\name in the temporary folder and records it under the node's cloud
  // path. The node must still be in the tree, because a removed one has no path to dereference.
  // Names are widened character by character, which suits the ASCII names used here.
  void MakeLocal(const Uploader::DiskNodePtr& node, const std::wstring& folder) {
    const std::wstring name(node->data.name.begin(), node->data.name.end());
    const fs::path file = local.write_file(folder + L"\\" + name, "content of " + node->data.name);
    frame->copies.local[*node->data.GetPath()] = file.wstring();
  }

  // Returns copies of the node data in the order given, which matters where the first item
  // decides. An unknown name throws from at().
  std::vector<Uploader::CDiskNodeData> Nodes(std::initializer_list<const char*> names) {
    std::vector<Uploader::CDiskNodeData> nodes;
    for (const char* name : names) nodes.push_back(files.at(name)->data);
    return nodes;
  }

  fs::path LocalFile(const std::string& name) { return frame->copies.local.at(*files.at(name)->data.GetPath()); }

  POINT MenuPoint() {
    POINT point = {40, 40};
    owner.ClientToScreen(&point);
    return point;
  }

  // The counters of the next click request: what the choice counted.
  std::map<std::string, std::string> Counted() {
    // The number of requests is taken before sending, so an earlier request cannot be mistaken for
    // the new one. If none arrives within 60 seconds the expectation fails and the map stays
    // empty. Callers expect "1" case after case, so a request has to carry only what was counted
    // since the one before.
    const std::size_t before = emulator.clicks().requests().size();
    frame->GetCoreTelemetry()->send_now();
    EXPECT_TRUE(pump_until([&] { return emulator.clicks().requests().size() > before; }, 60s));
    std::map<std::string, std::string> counters;
    const auto requests = emulator.clicks().requests();
    if (requests.size() <= before) return counters;
    for (const auto& [name, value] : requests.back().counters) counters[name] = value;
    return counters;
  }

  // Members are destroyed in reverse order, so the emulator, declared first, outlives the frame
  // and the windows that use it.
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder local;
  std::unique_ptr<CMenuTestFrame> frame;
  Uploader::DiskNodePtr root, docs, other;
  std::map<std::string, Uploader::DiskNodePtr> files;
  COwnerList owner;
};

// Changes the key state table of the calling thread only; 0x80 is the bit for a key that is down.
// Nothing resets it automatically, so each call with true needs a later one with false.
void HoldShift(bool held) {
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_SHIFT] = held ? 0x80 : 0;
  keys[VK_LSHIFT] = held ? 0x80 : 0;
  ::SetKeyboardState(keys);
}

TEST_F(ShellContextMenuTest, shows_explorers_menu_of_local_files_and_runs_the_choice) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> selection;
    bool restricted;
    bool shift;
    UINT choose;           // an application command, or 0 to choose the shell's verb
    const wchar_t* verb;   // the shell's verb chosen when choose is 0
    std::set<UINT> present;
    std::set<UINT> absent;
    const char* verb_event;  // counted besides 20346, or null
    std::string shot;
  } cases[] = {
      {"one file: Copy is the program's", {"a.sarvelmenu"}, false, false, CopyCommand, nullptr,
       {CopyCommand, CutCommand, RenameCommand, CopyLinkCommand, ShowInExplorerCommand, SaveToComputerCommand,
        KeepOnlineOnlyCommand},
       {},
       "20355",
       "normal"},
      {"two files restricted: the shell's properties show", {"a.sarvelmenu", "b.sarvelmenu"}, true, false, 0,
       L"properties",
       {CopyCommand, SaveToComputerCommand, KeepOnlineOnlyCommand},
       {CutCommand, RenameCommand, CopyLinkCommand, ShowInExplorerCommand},
       "20359",
       "restricted"},
      {"three files with Shift: Cut is the program's", {"a.sarvelmenu", "b.sarvelmenu", "c.sarvelmenu"}, false, true,
       CutCommand, nullptr,
       {CopyCommand, CutCommand, SaveToComputerCommand},
       {CopyLinkCommand, ShowInExplorerCommand},
       "20354",
       "extended"},
      {"a file whose type names the extension's verb", {"x.sarvelsync"}, false, false, SaveToComputerCommand, nullptr,
       {CopyLinkCommand, SaveToComputerCommand, KeepOnlineOnlyCommand},
       {},
       nullptr,
       ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case so that closed() counts only the dialogs of that case.
    auto watchdog = std::make_unique<sarvel::test::ui::ModalWatchdog>();
    MenuScript script;
    script.shot = c.shot;
    {
      ShellContextMenu menu(&owner);
      HoldShift(c.shift);
      // Shift is held for the build alone. The result is asserted after the release, so a failed
      // build cannot leave Shift down for the next test.
      const bool built = menu.Build(owner, frame.get(), Nodes(c.selection), c.restricted);
      HoldShift(false);
      ASSERT_TRUE(built);

      const std::vector<MenuItem> before = ReadMenu(menu.GetMenu());
      // A verb the menu lacks gives -1, which survives the conversion to UINT and back and stops
      // the test at the assertion. Zero has to be refused as well, since the script would take it
      // as the order to press Escape.
      script.choose = c.choose ? c.choose : static_cast<UINT>(menu.FindVerb(c.verb));
      ASSERT_GT(static_cast<int>(script.choose), 0) << Describe(before);

      owner.commands.clear();
      const bool chosen = owner.Track(menu, script, MenuPoint());
      EXPECT_TRUE(script.opened);
      EXPECT_TRUE(chosen) << Describe(script.items);
    }

    std::wstring seen = Describe(script.items);
    for (const auto& [verb, id] : script.verbs) seen += verb + L"=" + std::to_wstring(id) + L" ";
    std::wcout << L"menu of " << c.name << L":\n" << seen << std::endl;
    for (UINT id : c.present) EXPECT_GE(PositionOf(script.items, id), 0) << id << "\n" << seen;
    for (UINT id : c.absent) EXPECT_LT(PositionOf(script.items, id), 0) << id << "\n" << seen;
    // Static verbs of the file type: "edit" always, the extended one only
    // with Shift. Wine's item menu lists none of the registry's verbs.
    const bool static_verbs = !sarvel::test::running_under_wine();
    EXPECT_EQ(static_verbs, script.verbs.count(L"edit") == 1) << seen;
    EXPECT_EQ(static_verbs && c.shift, script.verbs.count(L"sarvelextended") == 1) << seen;
    // The program's own shell-extension verbs never show.
    for (const MenuItem& item : script.items) EXPECT_EQ(std::wstring::npos, item.text.find(L"Sarvel3")) << seen;
    if (c.restricted) {
      EXPECT_EQ(0u, script.verbs.count(L"delete")) << seen;
      EXPECT_EQ(0u, script.verbs.count(L"rename"));
      EXPECT_EQ(0u, script.verbs.count(L"cut"));
    }
    // Copy keeps its verb under the program's command; its text is the program's.
    EXPECT_EQ(static_cast<int>(CopyCommand), script.verbs.count(L"copy") ? script.verbs.at(L"copy") : -1) << seen;
    const int copy = PositionOf(script.items, CopyCommand);
    if (copy >= 0) EXPECT_EQ(L"Copy", script.items[copy].text);

    // A program command comes back to the owner as exactly one WM_COMMAND. A shell verb is run by
    // the menu object and must not reach the owner; its proof is the dialog that the watchdog
    // closes.
    if (c.choose) {
      EXPECT_EQ(std::vector<UINT>{c.choose}, owner.commands);
    } else {
      // The shell's properties sheet showed; the watchdog closed it.
      EXPECT_TRUE(owner.commands.empty());
      EXPECT_TRUE(pump_until([&] { return watchdog->closed() > 0; }, 60s));
    }
    // Choosing any item counts 20346 once, and some verbs count an event of their own besides. For
    // Copy in the first case the request holds "1" for 20346 and for 20355, and none of the other
    // five events. Saving to the computer counts 20346 alone.
    const auto counted = Counted();
    EXPECT_EQ("1", counted.count("20346") ? counted.at("20346") : "") << c.name;
    for (const char* event : {"20347", "20354", "20355", "20357", "20358", "20359"}) {
      const bool expected = c.verb_event && std::string(c.verb_event) == event;
      EXPECT_EQ(expected ? "1" : "", counted.count(event) ? counted.at(event) : "") << event;
    }
  }
}

// Without any of the extension's verbs the item commands open the menu's
// second group, closed by a separator; the extension's verb, where the shell
// offers it, is replaced in place. Wine's item menu lists no static verbs of
// the registry, so there the extension's verb never shows and its file gets
// the commands after the first separator as well.
// A verb the program replaces or removes leaves none of the shell's items
// behind, also where the shell carries the verb's command on two items (this
// system's shell does so for "open": "Select" and "Open").
TEST_F(ShellContextMenuTest, a_replaced_or_removed_verb_leaves_none_of_its_items) {
  // The folder is made and mapped by hand because MakeLocal writes files. It has to exist on disk,
  // as the shell builds its menu for real items only.
  const fs::path folder = local.path() / L"Docs" / L"Trip";
  fs::create_directories(folder);
  const Uploader::DiskNodePtr trip = AddNode(docs, "Trip", true);
  frame->copies.local[*trip->data.GetPath()] = folder.wstring();
  struct Case {
    const char* name;
    std::vector<Uploader::CDiskNodeData> selection;
    const wchar_t* verb;
    bool replace;
  } cases[] = {
      {"a file's open, replaced", Nodes({"a.sarvelmenu"}), L"open", true},
      {"a folder's open, replaced", {trip->data}, L"open", true},
      {"a folder's explore, removed", {trip->data}, L"explore", false},
      {"a file's delete, removed", Nodes({"a.sarvelmenu"}), L"delete", false},
  };
  constexpr UINT OpenCommand = 21025;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellContextMenu menu(&owner);
    ASSERT_TRUE(menu.Build(owner, frame.get(), c.selection, false));
    // The shell's own id has to be read before the change, because afterwards FindVerb answers
    // with the program's id or -1. It is needed at the end to look for leftover items.
    const int shells = menu.FindVerb(c.verb);
    ASSERT_GT(shells, 0) << "the shell offers no verb of the case";
    // Reads the menu again at each call, so the result reflects the change made just before.
    const auto count = [&](UINT id) {
      const std::vector<MenuItem> items = ReadMenu(menu.GetMenu());
      return std::count_if(items.begin(), items.end(), [&](const MenuItem& item) { return item.id == id; });
    };
    if (c.replace) {
      ASSERT_TRUE(menu.ReplaceVerb(c.verb, OpenCommand, 31617));
      EXPECT_EQ(1, count(OpenCommand));
      EXPECT_EQ(static_cast<int>(OpenCommand), menu.FindVerb(c.verb));
    } else {
      ASSERT_TRUE(menu.RemoveVerb(c.verb));
      EXPECT_EQ(-1, menu.FindVerb(c.verb));
    }
    EXPECT_EQ(0, count(static_cast<UINT>(shells))) << "an item of the shell's verb stayed";
    // No two items read alike, whatever their mnemonics.
    std::set<std::wstring> seen;
    // Ampersands are dropped before comparing, so "&Open" and "Open" count as the same text. This
    // finds a leftover of the shell's that kept its wording under a different id.
    for (const MenuItem& item : ReadMenu(menu.GetMenu())) {
      if (item.separator) continue;
      std::wstring plain;
      for (wchar_t ch : item.text)
        if (ch != L'&') plain += ch;
      EXPECT_TRUE(seen.insert(plain).second) << "twice: " << std::string(plain.begin(), plain.end());
    }
  }
}

TEST_F(ShellContextMenuTest, places_the_item_commands_by_the_extensions_verbs) {
  const bool wine = sarvel::test::running_under_wine();
  struct Case {
    const char* file;
    bool replaced;
  } cases[] = {{"a.sarvelmenu", false}, {"x.sarvelsync", !wine}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ShellContextMenu menu(&owner);
    ASSERT_TRUE(menu.Build(owner, frame.get(), Nodes({c.file}), false));
    const std::vector<MenuItem> items = ReadMenu(menu.GetMenu());
    const std::wstring seen = Describe(items);
    // The lower bound of 1 makes the item before the commands readable, and the next assertion
    // does the same for the three after the first.
    const int first = PositionOf(items, CopyLinkCommand);
    ASSERT_GE(first, 1) << seen;
    ASSERT_LT(first + 3, static_cast<int>(items.size())) << seen;
    EXPECT_EQ(L"Create link to Sarvel", items[first].text);
    EXPECT_EQ(std::vector<UINT>({CopyLinkCommand, ShowInExplorerCommand, SaveToComputerCommand, KeepOnlineOnlyCommand}),
              std::vector<UINT>({items[first].id, items[first + 1].id, items[first + 2].id, items[first + 3].id}))
        << seen;
    const int extension = menu.FindVerb(L"Sarvel3StartSync");
    if (c.replaced) {
      // The verb's entry stays known under its old id, its item is gone.
      EXPECT_GT(extension, 0);
      EXPECT_LT(PositionOf(items, static_cast<UINT>(extension)), 0) << seen;
    } else {
      EXPECT_EQ(-1, extension);
      EXPECT_TRUE(items[first - 1].separator) << seen;
      ASSERT_LT(first + 4, static_cast<int>(items.size()));
      EXPECT_TRUE(items[first + 4].separator) << seen;
    }
  }
}

TEST_F(ShellContextMenuTest, gives_no_menu_for_selections_explorer_cannot_cover) {
  const fs::path log_folder = local / L"log";
  fs::create_directories(log_folder);
  // The log is opened before the builds and closed before it is read, so the file holds the
  // messages of all five cases.
  Logging::OpenGuiLog(log_folder.wstring());
  // A node taken out of the tree has no cloud path.
  Uploader::DiskNodePtr gone = AddNode(docs, "gone.sarvelmenu", false);
  // The local pointer keeps the node alive after its removal, so its data can still be selected as
  // an item that has just been deleted elsewhere.
  docs->RemoveChild(gone.get());

  struct Case {
    const char* name;
    std::vector<Uploader::CDiskNodeData> nodes;
    bool built;
  } cases[] = {
      {"nothing selected", {}, false},
      {"one item without a local copy", Nodes({"a.sarvelmenu", "online.sarvelmenu"}), false},
      {"items of two folders", Nodes({"a.sarvelmenu", "d.sarvelmenu"}), false},
      {"only a deleted node", {gone->data}, false},
      {"a deleted node beside a local one", {gone->data, files["b.sarvelmenu"]->data}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellContextMenu menu(&owner);
    EXPECT_EQ(c.built, menu.Build(owner, frame.get(), c.nodes, false));
    // A failed build must leave no verbs to find, and a successful one has at least "copy". The
    // last case is built although one node is deleted: that node is left out and the remaining one
    // decides.
    EXPECT_EQ(c.built, menu.FindVerb(L"copy") > 0);
  }
  Logging::CloseGuiLog();
  const std::string log = sarvel::test::temp_folder::read_file(log_folder / L"gui.log");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("An attempt to get an url for the deleted node \"gone.sarvelmenu\"", at)) !=
                           std::string::npos;
       ++at)
    ++lines;
  // Once for each build with the deleted node, and once more where the menu is built: the program's own
  // commands start from the first item, the deleted one, and add nothing.
  EXPECT_EQ(3u, lines) << log;
}

TEST_F(ShellContextMenuTest, creates_the_shells_menu_only_for_items_of_one_folder) {
  const std::wstring a = LocalFile("a.sarvelmenu").wstring();
  const std::wstring b = LocalFile("b.sarvelmenu").wstring();
  const std::wstring d = LocalFile("d.sarvelmenu").wstring();
  struct Case {
    const char* name;
    std::vector<std::wstring> paths;
    bool with_out;
    HRESULT result;  // S_FALSE: any failure
  } cases[] = {
      {"no out interface", {a}, false, E_POINTER},
      {"no paths", {}, true, E_INVALIDARG},
      {"two folders", {a, d}, true, E_INVALIDARG},
      {"a file that is not there", {a, (local / L"Docs\\missing.sarvelmenu").wstring()}, true, S_FALSE},
      {"two files of one folder, forward slashes too", {a, fs::path(b).generic_wstring()}, true, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null dummy so that the later check shows the function itself clearing the
    // pointer when it fails. The dummy must not be released, and a failure that left it in place
    // would be caught by that expectation.
    IContextMenu* menu = reinterpret_cast<IContextMenu*>(1);
    const HRESULT result = CreateItemsContextMenu(owner, c.paths, c.with_out ? &menu : nullptr);
    if (c.result == S_FALSE) EXPECT_TRUE(FAILED(result)) << std::hex << result;
    else EXPECT_EQ(c.result, result) << std::hex << result;
    if (!c.with_out) continue;
    EXPECT_EQ(SUCCEEDED(result), menu != nullptr);
    if (menu) menu->Release();
  }
}

// Messages of the owner while the menu object lives: the shell's ids are the
// menu's, the program's stay the owner's; after it the owner's alone.
TEST_F(ShellContextMenuTest, routes_command_messages_and_answers_the_command_state) {
  // The ids 16000 and 16001 mark both sides of the border between the shell's range and the
  // program's. Queries and commands within the range are answered by the menu object, and a
  // program command passes through to the owner.
  struct Case {
    const char* name;
    UINT message;
    UINT id;
    bool with_record;
    LRESULT result;
    bool enabled;  // the record's answer; false: left absent
    bool reaches_owner;
  } cases[] = {
      {"state of a shell id", 0x8004, 5, true, 1, true, false},
      {"state of the last shell id", 0x8004, 16000, true, 1, true, false},
      {"state without a record", 0x8004, 5, false, 0, false, false},
      {"state of a program command", 0x8004, 16001, true, 0, false, false},
      {"view command of a shell id", 0x8003, 5, false, 1, false, false},
      {"command of a shell id", WM_COMMAND, 5, false, 0, false, false},
      {"command of the program", WM_COMMAND, CopyCommand, false, 0, false, true},
  };
  {
    ShellContextMenu menu(&owner);
    ASSERT_TRUE(menu.Build(owner, frame.get(), Nodes({"a.sarvelmenu"}), false));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      owner.commands.clear();
      CommandUIState state;
      const LRESULT result =
          owner.SendMessage(c.message, MAKEWPARAM(c.id, 0), c.with_record ? reinterpret_cast<LPARAM>(&state) : 0);
      EXPECT_EQ(c.result, result);
      // The first check compares the value and the second its presence. Together they tell an
      // explicit "disabled", which would fail the second one, from no answer at all.
      EXPECT_EQ(c.enabled, state.enabled.get_value_or(false));
      EXPECT_EQ(c.enabled, state.enabled.is_initialized());
      EXPECT_EQ(c.reaches_owner, !owner.commands.empty());
    }
    // Only the message map of id 0 answers.
    CommandUIState state;
    LRESULT result = 0;
    EXPECT_FALSE(menu.ProcessWindowMessage(owner, 0x8004, 5, reinterpret_cast<LPARAM>(&state), result, 1));
    EXPECT_FALSE(state.enabled);
  }
  // Unchained with the object: nobody answers, so the command counts as disabled.
  CommandUIState state;
  // The menu object went out of scope with the block above, and its hook on the owner went with
  // it. Id 5, swallowed before, now arrives at the owner as an ordinary command.
  EXPECT_EQ(0, owner.SendMessage(0x8004, 5, reinterpret_cast<LPARAM>(&state)));
  EXPECT_FALSE(state.enabled);
  owner.commands.clear();
  owner.SendMessage(WM_COMMAND, 5, 0);
  EXPECT_EQ(std::vector<UINT>{5}, owner.commands);
}

// The menu answers the state query also while it is open, with the shell's
// menu interfaces in front of it.
TEST_F(ShellContextMenuTest, answers_the_command_state_while_open) {
  ShellContextMenu menu(&owner);
  ASSERT_TRUE(menu.Build(owner, frame.get(), Nodes({"a.sarvelmenu"}), false));
  MenuScript script;
  // Starting at -1 keeps a query that was never sent apart from the answers 0 and 1.
  LRESULT shell_result = -1, program_result = -1;
  CommandUIState shell_state, program_state;
  // Runs inside Track, so the locals it captures by reference are still alive. The script chooses
  // nothing, and Escape then closes the menu without a command.
  script.while_open = [&] {
    shell_result = owner.SendMessage(0x8004, 3, reinterpret_cast<LPARAM>(&shell_state));
    program_result = owner.SendMessage(0x8004, CopyCommand, reinterpret_cast<LPARAM>(&program_state));
  };
  const bool chosen = owner.Track(menu, script, MenuPoint());
  ASSERT_TRUE(script.opened);
  EXPECT_FALSE(chosen);
  EXPECT_EQ(1, shell_result);
  EXPECT_TRUE(shell_state.enabled.get_value_or(false));
  EXPECT_EQ(0, program_result);
  EXPECT_FALSE(program_state.enabled);
  EXPECT_TRUE(owner.commands.empty());
}

// The item commands by selection, and where they go.
TEST_F(ShellContextMenuTest, item_commands_follow_the_selection) {
  Uploader::DiskNodePtr gone = AddNode(docs, "gone", false);
  docs->RemoveChild(gone.get());
  // For a single file, variant 1 adds the Explorer command and uses another link text than variant
  // 0. Two files lose the link and Explorer commands, and the root has no link command. When
  // nothing is inserted, the requested separator is left out too.
  struct Case {
    const char* name;
    std::vector<Uploader::CDiskNodeData> nodes;
    int variant;
    bool separator;
    std::vector<UINT> inserted;  // 0 stands for a separator
    std::wstring first_text;
  } cases[] = {
      {"one file, variant 1", Nodes({"a.sarvelmenu"}), 1, true,
       {CopyLinkCommand, ShowInExplorerCommand, SaveToComputerCommand, KeepOnlineOnlyCommand, 0}, L"Create link to Sarvel"},
      {"one file, variant 0", Nodes({"a.sarvelmenu"}), 0, false,
       {CopyLinkCommand, SaveToComputerCommand, KeepOnlineOnlyCommand}, L"Copy link"},
      {"one folder", {docs->data}, 0, false, {CopyLinkCommand, 21040, SaveToComputerCommand, KeepOnlineOnlyCommand},
       L"Copy link"},
      {"the disk root", {root->data}, 0, false, {ShowInExplorerCommand, SaveToComputerCommand, KeepOnlineOnlyCommand},
       L"Show in Explorer"},
      {"two files", Nodes({"a.sarvelmenu", "b.sarvelmenu"}), 1, true, {SaveToComputerCommand, KeepOnlineOnlyCommand, 0},
       L"Save to computer"},
      {"nothing selected", {}, 1, true, {}, L""},
      {"a deleted node first", {gone->data, files["a.sarvelmenu"]->data}, 1, true, {}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 2 the commands go in front of "two", starting at index 1. The menu has no item 0, so
    // the second pass appends them from index 2. For a file in variant 0 this gives 1, 21028,
    // 21035, 21036, 2 and then 1, 2, 21028, 21035, 21036.
    for (UINT before : {2u, 0u}) {
      HMENU menu = ::CreatePopupMenu();
      ::AppendMenuW(menu, MF_STRING, 1, L"one");
      ::AppendMenuW(menu, MF_STRING, 2, L"two");
      AppendNodeCommands(menu, before, c.nodes, c.variant, c.separator);
      std::vector<MenuItem> items = ReadMenu(menu);
      ::DestroyMenu(menu);
      // Before the command when the menu has it, else at the end.
      const std::size_t at = before ? 1 : 2;
      ASSERT_EQ(c.inserted.size() + 2, items.size()) << Describe(items);
      std::vector<UINT> inserted;
      for (std::size_t i = at; i < at + c.inserted.size(); ++i) inserted.push_back(items[i].separator ? 0 : items[i].id);
      EXPECT_EQ(c.inserted, inserted) << Describe(items);
      if (!c.inserted.empty()) EXPECT_EQ(c.first_text, items[at].text);
      EXPECT_EQ(1u, items.front().id) << Describe(items);
      EXPECT_EQ(2u, before ? items.back().id : items[1].id) << Describe(items);
    }
  }
}

TEST(NodeCommands, the_menu_point_is_kept_on_a_monitor) {
  const POINT origin = {0, 0};
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info));
  // The right and bottom edges are exclusive, so the last column on the monitor is right - 1. On a
  // screen from 0 to 1920, x = 2420 becomes 1919 and x = -500 becomes 0, while points already
  // inside keep their x.
  const RECT screen = info.rcMonitor;
  struct Case {
    POINT point;
    int x;
  } cases[] = {
      {{screen.left + 10, screen.top + 10}, screen.left + 10},
      {{screen.right - 1, screen.top + 10}, screen.right - 1},
      {{screen.right + 500, screen.top + 10}, screen.right - 1},
      {{screen.left - 500, screen.top + 10}, screen.left},
      {{screen.right + 500, screen.bottom + 500}, screen.right - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.x, ClampXToNearestMonitor(c.point)) << c.point.x << "," << c.point.y;
}

TEST(ListViewUtils, column_widths_and_the_first_selection) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&controls);
  struct Case {
    const char* name;
    int columns;
    int items;
    int selected;  // -1: none
    std::vector<int> selection_after;
  } cases[] = {
      {"no columns, no items", 0, 0, -1, {}},
      {"three columns, nothing selected", 3, 4, -1, {0}},
      {"nineteen columns, a selection kept", 19, 3, 2, {2}},
      {"twenty columns", 20, 1, -1, {0}},
      {"twenty-five columns", 25, 2, -1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND list = ::CreateWindowExW(0, WC_LISTVIEWW, L"", WS_OVERLAPPEDWINDOW | LVS_REPORT, 0, 0, 600, 300, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    for (int i = 0; i < c.columns; ++i) {
      LVCOLUMNW column = {};
      column.mask = LVCF_WIDTH;
      // Each column gets its own width, so a value stored at the wrong index is noticed.
      column.cx = 30 + 10 * i;
      ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    for (int i = 0; i < c.items; ++i) {
      LVITEMW item = {};
      item.iItem = i;
      ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    if (c.selected >= 0) {
      LVITEMW item = {};
      item.stateMask = LVIS_SELECTED;
      item.state = LVIS_SELECTED;
      ::SendMessageW(list, LVM_SETITEMSTATE, c.selected, reinterpret_cast<LPARAM>(&item));
    }

    const std::array<int, 20> widths = ListViewGetColumnWidths(list);
    // Up to 19 columns the widths fill the array from the front and the rest stays 0: three
    // columns give 30, 40, 50 and seventeen zeros. From 20 columns on, all entries are expected to
    // be 0.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c.columns < 20 && i < c.columns ? 30 + 10 * i : 0, widths[i]) << i;

    // Selects the first item only when nothing is selected. An existing selection, such as item 2
    // in the third case, stays as it is, and an empty list stays without one.
    ListViewEnsureSelection(list);
    EXPECT_EQ(c.selection_after, sarvel::test::ui::list_view_selection(list));
    ::DestroyWindow(list);
  }
}

}  // namespace
