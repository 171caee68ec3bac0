#pragma once
// The program's own windows as a driver in another process finds them: the
// login dialog by its title, its fields by their control ids, the main window
// as the program's window that holds the tree of the cloud.
#include <windows.h>

#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/ui/dialogs/login_dialog.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_driver.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <commctrl.h>
#include <prsht.h>
#include <shlobj.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace sarvel::test::end_to_end {

namespace drv = sarvel::test::driver;

inline constexpr const wchar_t* LoginTitle = L"Configure Sarvel";
inline constexpr const wchar_t* PreferencesTitle = L"Sarvel settings";
// A property sheet's "Apply" button.
inline constexpr int SheetApplyId = 0x3021;

// The program's settings folder in this prefix: its logs, settings.xml and the users' folders.
inline boost::filesystem::path SettingsFolder() {
  wchar_t folder[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder);
  return boost::filesystem::path(folder) / L"Quorin" / L"Sarvel.2";
}

// Every log the program keeps in its settings folder, the users' too.
inline std::string AllLogs() {
  namespace fs = boost::filesystem;
  std::string text;
  boost::system::error_code ignored;
  for (fs::recursive_directory_iterator it(SettingsFolder(), ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (it->path().extension() != ".log") continue;
    fs::ifstream in(it->path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

inline bool LogsHold(const std::string& part) { return AllLogs().find(part) != std::string::npos; }

// The value of `tag` in the program's settings files ("<Tag>value</Tag>"):
// a value one of them holds, else empty when one holds "<Tag/>"; none when no file has it.
inline std::optional<std::string> StoredSetting(const std::string& tag) {
  namespace fs = boost::filesystem;
  std::optional<std::string> found;
  boost::system::error_code ignored;
  for (fs::recursive_directory_iterator it(SettingsFolder(), ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (it->path().filename() != "settings.xml") continue;
    fs::ifstream in(it->path(), std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (xml.find("<" + tag + "/>") != std::string::npos) found = std::string();
    const std::string open = "<" + tag + ">";
    const auto from = xml.find(open);
    const auto to = xml.find("</" + tag + ">");
    if (from != std::string::npos && to != std::string::npos && to >= from + open.size()) {
      found = xml.substr(from + open.size(), to - from - open.size());
      if (!found->empty()) return found;
    }
  }
  return found;
}

// Removes the sync folder an earlier run of the program used, as its settings
// name it; only a folder below this prefix's user profile.
inline void RemoveEarlierSyncFolder() {
  const std::optional<std::string> stored = StoredSetting("SyncFolder");
  wchar_t profile[MAX_PATH] = {};
  if (!stored || stored->empty() || FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, profile))) return;
  std::wstring folder(static_cast<std::size_t>(
                          ::MultiByteToWideChar(CP_UTF8, 0, stored->data(), static_cast<int>(stored->size()), nullptr, 0)),
                      L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, stored->data(), static_cast<int>(stored->size()), &folder[0],
                        static_cast<int>(folder.size()));
  std::wstring home = profile;
  if (home.empty()) return;
  if (home.back() != L'\\') home += L'\\';
  const auto lower = [](std::wstring text) {
    if (!text.empty()) ::CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
  };
  if (folder.size() <= home.size() || lower(folder.substr(0, home.size())) != lower(home) ||
      folder.find(L"..") != std::wstring::npos)
    return;
  boost::system::error_code ignored;
  boost::filesystem::remove_all(boost::filesystem::path(folder), ignored);
}

// Types the login and the password into the dialog's page and presses "Log in".
inline bool SignIn(HWND dialog, const std::wstring& login, const std::wstring& password) {
  const HWND user = drv::descendant(dialog, L"", LoginPageAuth::UserNameId);
  const HWND secret = drv::descendant(dialog, L"", LoginPageAuth::PasswordId);
  const HWND button = drv::descendant(dialog, L"", LoginPageAuth::LoginId);
  if (!user || !secret || !button) return false;
  drv::set_edit_text(user, login);
  drv::set_edit_text(secret, password);
  // The button is enabled once both fields hold text.
  sarvel::test::wait_until([&] { return ::IsWindowEnabled(button) != FALSE; }, std::chrono::seconds(30));
  ::SendMessageW(button, BM_CLICK, 0, 0);
  return true;
}

// Brings the sheet's tab captioned `caption` to the front, as a click on it does.
inline bool SelectSheetTab(HWND sheet, const std::wstring& caption) {
  const HWND tab = drv::descendant(sheet, WC_TABCONTROLW);
  if (!tab) return false;
  const std::vector<std::wstring> captions = drv::tab_texts(tab);
  for (std::size_t i = 0; i < captions.size(); ++i)
    if (captions[i] == caption) return ::SendMessageW(sheet, PSM_SETCURSEL, i, 0) != FALSE;
  return false;
}

// The visible control of `window` with this id and text; null when none.
inline HWND VisibleControl(HWND window, int id, const std::wstring& text) {
  for (HWND control : drv::descendants(window, L"", id))
    if (::IsWindowVisible(control) && sarvel::test::ui::window_text(control) == text) return control;
  return nullptr;
}

// The program's visible window holding a tree view: the main window; null when none.
inline HWND MainWindow(DWORD program) {
  for (HWND window : drv::top_windows(program))
    for (HWND tree : drv::tree_views(window))
      if (::IsWindowVisible(tree)) return window;
  return nullptr;
}

// The visible list views of a window.
inline std::vector<HWND> VisibleLists(HWND window) {
  std::vector<HWND> lists;
  for (HWND list : drv::list_views(window))
    if (::IsWindowVisible(list)) lists.push_back(list);
  return lists;
}

// The visible list view that shows an item named `name`; null when none.
inline HWND ListShowing(HWND window, const std::wstring& name) {
  for (HWND list : VisibleLists(window))
    for (const std::wstring& text : drv::list_view_texts(list))
      if (text == name) return list;
  return nullptr;
}

// Waits for the main window with at least one listed item. The program opens
// it after the first sign-in; where it stays in the tray, the driver asks the
// running instance to show it as a second start of the program would. A
// timing caller looks more often: the wait is part of what it measures.
inline HWND WaitMainWindowWithCloud(DWORD program, std::chrono::milliseconds patience,
                                    std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  bool asked = false;
  const auto asked_after = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    if (const HWND main = MainWindow(program)) {
      for (HWND list : VisibleLists(main))
        if (::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0) return main;
    } else if (!asked && std::chrono::steady_clock::now() > asked_after) {
      if (const HWND frame = ::FindWindowW(WindowNames::MainFrameClassName, nullptr))
        asked = ::PostMessageW(frame, WindowNames::ShowMainWindow, 0, 0) != FALSE;
    }
    ::Sleep(static_cast<DWORD>(poll.count()));
  }
  return nullptr;
}

// A part (LVIR_*) of a list row, in the list's client area, read through the program's memory.
inline bool RowRect(HWND list, int row, int part, RECT& rect) {
  drv::remote_buffer buffer(drv::process_of(list), sizeof(RECT));
  rect = RECT{part, 0, 0, 0};
  if (!buffer.valid() || !buffer.write(0, &rect, sizeof rect)) return false;
  if (!::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(buffer.address())))
    return false;
  return buffer.read(0, &rect, sizeof rect);
}

// The point of a list row, in the list's client area.
inline bool RowCentre(HWND list, int row, POINT& centre) {
  RECT rect{};
  if (!RowRect(list, row, LVIR_LABEL, rect)) return false;
  centre = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  return true;
}

// The text part of a tree item, in the tree's client area, read through the program's memory.
inline bool TreeItemRect(HWND tree, HTREEITEM item, RECT& rect) {
  drv::remote_buffer buffer(drv::process_of(tree), sizeof(RECT));
  rect = RECT{};
  *reinterpret_cast<HTREEITEM*>(&rect) = item;
  if (!buffer.valid() || !buffer.write(0, &rect, sizeof rect)) return false;
  if (!::SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(buffer.address()))) return false;
  return buffer.read(0, &rect, sizeof rect);
}

// A first start's settings.xml: nothing but the manual proxy, the emulator's tunnel.
inline std::string ProxySettingsXml(unsigned port) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorinUploaderSettings>\n"
         "  <Proxy><Config>2</Config><Server>127.0.0.1</Server><Port>" +
         std::to_string(port) + "</Port></Proxy>\n</QuorinUploaderSettings>\n";
}

// A first start's settings: none but the emulator's CONNECT tunnel as the
// program's manual proxy (the program takes no system proxy, and the build's
// service host names resolve nowhere else here).
inline void WriteFirstStartSettings(unsigned proxy_port) {
  boost::system::error_code ignored;
  boost::filesystem::remove_all(SettingsFolder(), ignored);
  boost::filesystem::create_directories(SettingsFolder());
  boost::filesystem::ofstream(SettingsFolder() / "settings.xml", std::ios::binary) << ProxySettingsXml(proxy_port);
}

// The program of the build, three folders above the test program.
inline std::wstring ProgramBesideTests() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (boost::filesystem::path(self).parent_path().parent_path().parent_path() / L"SarvelUploader.exe").wstring();
}

// A second start of the program while its window is minimised: the second
// process ends with 1, and the running one brings its window back in front.
// Empty when so, else what went wrong.
inline std::string SecondStartBringsForward(HWND main, const std::wstring& program_path,
                                            std::chrono::milliseconds patience) {
  ::ShowWindow(main, SW_MINIMIZE);
  if (!sarvel::test::wait_until([&] { return ::IsIconic(main) != FALSE; }, std::chrono::seconds(10),
                                std::chrono::milliseconds(20)))
    return "the window did not minimise";
  drv::program_process second(program_path);
  if (!second.handle()) return "the second start could not be made";
  if (::WaitForSingleObject(second.handle(), 60000) != WAIT_OBJECT_0) return "the second start did not end";
  DWORD code = 0;
  if (!::GetExitCodeProcess(second.handle(), &code) || code != 1)
    return "the second start ended with " + std::to_string(code);
  if (!sarvel::test::wait_until([&] { return !::IsIconic(main) && ::GetForegroundWindow() == main; }, patience,
                                std::chrono::milliseconds(50)))
    return "the main window was not brought back in front";
  return std::string();
}

}  // namespace sarvel::test::end_to_end
