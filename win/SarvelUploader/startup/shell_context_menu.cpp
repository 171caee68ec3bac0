#include "win/SarvelUploader/startup/shell_context_menu.hpp"

#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <cwchar>

namespace {

// Every top-level item of the command, not only the first: this system's
// shell puts "open" on two items ("Select" and "Open"), and one left behind
// shows the verb twice beside the program's own item.
void DeleteCommandItems(HMENU menu, UINT command) {
  for (int i = ::GetMenuItemCount(menu) - 1; i >= 0; --i) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_SUBMENU;
    if (::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) && !info.hSubMenu && info.wID == command)
      ::DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
  }
}

// The program's own shell-extension verbs, in the order their place is taken.
const wchar_t* const OwnExtensionVerbs[] = {L"Sarvel3PublicLink", L"Sarvel3StartSync", L"Sarvel3StopSync"};

constexpr UINT CopyCommand = 20338;
constexpr UINT RenameCommand = 21030;
constexpr UINT CutCommand = 20337;
constexpr int CopyText = 31367;
constexpr int RenameText = 31370;
constexpr int CutText = 31368;

// The command message of the views, besides WM_COMMAND.
constexpr UINT WM_VIEW_COMMAND = 0x8003;

// Variant 1 of the item commands: the copy-link item reads "Create link".
constexpr int NodeCommandsVariant = 1;

constexpr int ChosenCommandEvent = 20346;

struct VerbEvent {
  const wchar_t* verb;
  int event;
};
const VerbEvent VerbEvents[] = {
    {L"edit", 20347},      {L"print", 20348},           {L"rotate90", 20350},         {L"rotate270", 20349},
    {L"pintohome", 20351}, {L"PreviousVersions", 20352}, {L"PinToStartScreen", 20353}, {L"cut", 20354},
    {L"copy", 20355},      {L"link", 20356},             {L"delete", 20357},           {L"rename", 20358},
    {L"properties", 20359},
};

ShellContextMenuWindowServices& WindowServices() {
  static ShellContextMenuWindowServices services;
  return services;
}

bool IsShellCommand(UINT command) {
  return command >= ShellContextMenu::FirstShellCommand && command <= ShellContextMenu::LastShellCommand;
}

template <class Interface>
void Release(Interface*& pointer) {
  if (pointer) pointer->Release();
  pointer = nullptr;
}

// The folder part of a path in native form: separators as backslashes, the
// root of a drive keeping its backslash.
std::wstring NativeForm(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring ParentOf(const std::wstring& path) {
  const std::wstring::size_type slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::wstring();
  if (slash == 2 && path.size() > 1 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
  const std::wstring::size_type slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Folders compare as Windows names do: without regard to letter case.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

void SetShellContextMenuWindowServices(const ShellContextMenuWindowServices& services) { WindowServices() = services; }

HRESULT CreateItemsContextMenu(HWND owner, const std::vector<std::wstring>& paths, IContextMenu** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (paths.empty()) return E_INVALIDARG;

  IShellFolder* desktop = nullptr;
  HRESULT result = ::SHGetDesktopFolder(&desktop);
  if (FAILED(result)) return result;

  const std::wstring folder = ParentOf(NativeForm(paths.front()));
  PIDLIST_RELATIVE folder_id = nullptr;
  IShellFolder* parent = nullptr;
  std::vector<PITEMID_CHILD> items;
  result = desktop->ParseDisplayName(owner, nullptr, const_cast<LPWSTR>(folder.c_str()), nullptr, &folder_id, nullptr);
  if (SUCCEEDED(result)) result = desktop->BindToObject(folder_id, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&parent));

  for (std::size_t i = 0; SUCCEEDED(result) && i < paths.size(); ++i) {
    const std::wstring path = NativeForm(paths[i]);
    if (!SameFolder(ParentOf(path), folder)) {
      result = E_INVALIDARG;
      break;
    }
    std::wstring name = NameOf(path);
    PIDLIST_RELATIVE item = nullptr;
    result = parent->ParseDisplayName(owner, nullptr, &name[0], nullptr, &item, nullptr);
    if (SUCCEEDED(result)) items.push_back(reinterpret_cast<PITEMID_CHILD>(item));
  }
  if (SUCCEEDED(result))
    result = parent->GetUIObjectOf(owner, static_cast<UINT>(items.size()), const_cast<PCUITEMID_CHILD_ARRAY>(items.data()),
                                   IID_IContextMenu, nullptr, reinterpret_cast<void**>(out));

  for (PITEMID_CHILD item : items) ::CoTaskMemFree(item);
  if (folder_id) ::CoTaskMemFree(folder_id);
  Release(parent);
  Release(desktop);
  if (FAILED(result)) Release(*out);
  return result;
}

ShellContextMenu::ShellContextMenu(ATL::CDynamicChain* chain) : chain_(chain) {
  if (chain_ && chain_->SetChainEntry(ChainId, this)) chain_id_ = ChainId;
}

ShellContextMenu::~ShellContextMenu() {
  if (chain_ && chain_id_) chain_->RemoveChainEntry(chain_id_);
  verbs_.clear();
  Release(context_menu3_);
  Release(context_menu2_);
  Release(context_menu_);
  if (menu_) ::DestroyMenu(menu_);
}

bool ShellContextMenu::Build(HWND owner, Uploader::IUploader* uploader, const std::vector<Uploader::CDiskNodeData>& nodes,
                             bool restricted) {
  if (nodes.empty()) return false;
  Uploader::ISyncManager* sync = uploader ? uploader->GetSyncManager() : nullptr;
  if (!sync) return false;

  std::vector<std::wstring> paths;
  for (const Uploader::CDiskNodeData& node : nodes) {
    const boost::optional<std::string> cloud_path = node.GetPath();
    if (!cloud_path) {
      Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + node.name + "\"");
      continue;
    }
    std::wstring local_path = sync->GetLocalPath(*cloud_path, false);
    // One item without a local copy: Explorer's menu would not cover the selection.
    if (local_path.empty()) return false;
    paths.push_back(std::move(local_path));
  }

  Release(context_menu_);
  if (FAILED(CreateItemsContextMenu(owner, paths, &context_menu_)) || !context_menu_) return false;

  const bool shift = ::GetKeyState(VK_SHIFT) < 0;
  owner_ = owner;
  if (menu_) ::DestroyMenu(menu_);
  menu_ = ::CreatePopupMenu();
  if (!menu_) return false;

  UINT flags = restricted ? CMF_NORMAL : CMF_CANRENAME;
  if (shift) flags |= CMF_EXTENDEDVERBS;
  if (FAILED(context_menu_->QueryContextMenu(menu_, 0, FirstShellCommand, LastShellCommand, flags))) return false;

  CollectVerbs();
  AdjustVerbs(nodes, restricted);
  return true;
}

void ShellContextMenu::CollectVerbs() {
  verbs_.clear();
  const int count = ::GetMenuItemCount(menu_);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID;
    if (!::GetMenuItemInfoW(menu_, i, TRUE, &info) || !IsShellCommand(info.wID)) continue;

    wchar_t wide[260] = {};
    if (FAILED(context_menu_->GetCommandString(info.wID - FirstShellCommand, GCS_VERBW, nullptr,
                                               reinterpret_cast<LPSTR>(wide), 260)))
      continue;
    // An extension that fills the whole buffer leaves no terminator of its own.
    wide[259] = L'\0';
    std::wstring verb = wide;
    if (verb.empty()) {
      // Older extensions answer the ANSI form only.
      char narrow[260] = {};
      if (SUCCEEDED(context_menu_->GetCommandString(info.wID - FirstShellCommand, GCS_VERBA, nullptr, narrow, 260))) {
        narrow[259] = '\0';
        for (const char* c = narrow; *c; ++c) verb.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
      }
    }
    if (!verb.empty()) verbs_[verb] = info.wID;
  }
}

void ShellContextMenu::AdjustVerbs(const std::vector<Uploader::CDiskNodeData>& nodes, bool restricted) {
  const ShellContextMenuWindowServices& services = WindowServices();
  std::vector<UINT> own;
  for (const wchar_t* verb : OwnExtensionVerbs) {
    const auto it = verbs_.find(verb);
    if (it != verbs_.end()) own.push_back(it->second);
  }

  if (own.empty()) {
    const UINT before = services.firstCommandAfterSeparator ? services.firstCommandAfterSeparator(menu_) : 0;
    if (services.appendNodeCommands) services.appendNodeCommands(menu_, before, nodes, NodeCommandsVariant, true);
  } else {
    if (services.appendNodeCommands) services.appendNodeCommands(menu_, own.front(), nodes, NodeCommandsVariant, false);
    // Their verbs stay known, so a stale lookup still names them.
    for (UINT command : own) DeleteCommandItems(menu_, command);
  }

  ReplaceVerb(L"copy", CopyCommand, CopyText);
  if (!restricted) {
    ReplaceVerb(L"rename", RenameCommand, RenameText);
    ReplaceVerb(L"cut", CutCommand, CutText);
  } else {
    RemoveVerb(L"rename");
    RemoveVerb(L"delete");
    RemoveVerb(L"cut");
  }
}

bool ShellContextMenu::ReplaceVerb(const std::wstring& verb, UINT command, int text_id) {
  const auto it = verbs_.find(verb);
  if (it == verbs_.end()) return false;
  const std::wstring text = Localization::GetString(text_id);
  ::InsertMenuW(menu_, it->second, MF_BYCOMMAND | MF_STRING, command, text.c_str());
  DeleteCommandItems(menu_, it->second);
  it->second = command;
  return true;
}

bool ShellContextMenu::RemoveVerb(const std::wstring& verb) {
  const auto it = verbs_.find(verb);
  if (it == verbs_.end()) return false;
  DeleteCommandItems(menu_, it->second);
  verbs_.erase(it);
  return true;
}

int ShellContextMenu::FindVerb(const std::wstring& verb) const {
  const auto it = verbs_.find(verb);
  return it == verbs_.end() ? -1 : static_cast<int>(it->second);
}

bool ShellContextMenu::Track(POINT point, bool* chosen) {
  if (chosen) *chosen = false;
  if (!menu_ || !context_menu_) return false;
  context_menu_->QueryInterface(IID_IContextMenu2, reinterpret_cast<void**>(&context_menu2_));
  context_menu_->QueryInterface(IID_IContextMenu3, reinterpret_cast<void**>(&context_menu3_));

  ::SetForegroundWindow(owner_);
  const ShellContextMenuWindowServices& services = WindowServices();
  const int x = services.clampXToNearestMonitor ? services.clampXToNearestMonitor(point) : point.x;
  const UINT command = static_cast<UINT>(::TrackPopupMenu(menu_, TPM_RETURNCMD, x, point.y, 0, owner_, nullptr));
  if (command > 0) {
    if (chosen) *chosen = true;
    InvokeCommand(command, point);
  }
  ReleaseTrackingInterfaces();
  return false;
}

void ShellContextMenu::ReleaseTrackingInterfaces() {
  Release(context_menu3_);
  Release(context_menu2_);
}

bool ShellContextMenu::InvokeCommand(UINT command, POINT point) {
  bool done = false;
  if (!IsShellCommand(command)) {
    ::SendMessageW(owner_, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    done = true;
  } else {
    // The 32-bit program hands the shell the 64-byte record its extensions expect.
    static_assert(sizeof(void*) != 4 || sizeof(CMINVOKECOMMANDINFOEX) == 64, "invoke record size");
    CMINVOKECOMMANDINFOEX info = {};
    info.cbSize = sizeof info;
    info.fMask = CMIC_MASK_UNICODE | CMIC_MASK_PTINVOKE;
    if (::GetKeyState(VK_CONTROL) < 0) info.fMask |= CMIC_MASK_CONTROL_DOWN;
    if (::GetKeyState(VK_SHIFT) < 0) info.fMask |= CMIC_MASK_SHIFT_DOWN;
    info.hwnd = owner_;
    info.lpVerb = MAKEINTRESOURCEA(command - FirstShellCommand);
    info.lpVerbW = MAKEINTRESOURCEW(command - FirstShellCommand);
    info.nShow = SW_SHOWNORMAL;
    info.ptInvoke = point;
    done = SUCCEEDED(context_menu_->InvokeCommand(reinterpret_cast<LPCMINVOKECOMMANDINFO>(&info)));
  }
  ReportCommand(command);
  return done;
}

void ShellContextMenu::ReportCommand(UINT command) {
  TelemetryManager::CountEvent(ChosenCommandEvent);
  const std::wstring verb = GetVerbOfCommand(command);
  if (verb.empty()) return;
  for (const VerbEvent& entry : VerbEvents) {
    if (verb == entry.verb) {
      TelemetryManager::CountEvent(entry.event);
      return;
    }
  }
}

std::wstring ShellContextMenu::GetVerbOfCommand(UINT command) const {
  for (const auto& [verb, id] : verbs_)
    if (id == command) return verb;
  return std::wstring();
}

BOOL ShellContextMenu::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                            DWORD dwMsgMapID) {
  if (dwMsgMapID != 0) return FALSE;
  // While the menu is open the shell draws and fills its own submenus.
  if (context_menu3_ && SUCCEEDED(context_menu3_->HandleMenuMsg2(uMsg, wParam, lParam, &lResult))) return TRUE;
  if (context_menu2_) {
    lResult = 0;
    if (SUCCEEDED(context_menu2_->HandleMenuMsg(uMsg, wParam, lParam))) return TRUE;
  }

  const UINT command = LOWORD(wParam);
  // The shell's verbs run from Track; a view must not run its own command of that id.
  if ((uMsg == WM_COMMAND || uMsg == WM_VIEW_COMMAND) && IsShellCommand(command)) {
    lResult = uMsg == WM_VIEW_COMMAND ? 1 : 0;
    return TRUE;
  }
  if (uMsg == WM_COMMAND_UI_STATE && IsShellCommand(command)) {
    CommandUIState* state = reinterpret_cast<CommandUIState*>(lParam);
    if (!state) return FALSE;
    state->enabled = true;
    lResult = 1;
    return TRUE;
  }
  return FALSE;
}
