#include "win/SarvelUploader/util/shell_operations.hpp"

#include "platform/atl_com.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <set>
#include <streambuf>

namespace {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
using std::chrono::milliseconds;

const wchar_t kBrowserClass[] = L"ExplorerWClass";

std::set<HWND> BrowserWindows() {
  std::set<HWND> found;
  HWND window = nullptr;
  while ((window = ::FindWindowExW(nullptr, window, kBrowserClass, nullptr)) != nullptr) {
    found.insert(window);
  }
  return found;
}

// Closes the file-browser windows a test makes the shell open, so that none
// outlives the test, and tells how many there were.
class BrowserWindowsOpened {
public:
  BrowserWindowsOpened() : m_before(BrowserWindows()) {}
  ~BrowserWindowsOpened() { CloseAll(); }

  std::set<HWND> New() const {
    std::set<HWND> added;
    for (HWND window : BrowserWindows()) {
      if (!m_before.count(window)) {
        added.insert(window);
      }
    }
    return added;
  }
  bool WaitFor(std::size_t count, milliseconds limit = milliseconds(15000)) const {
    return ui::pump_until([&] { return New().size() >= count; }, limit);
  }
  void CloseAll() const {
    for (HWND window : New()) {
      ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    ui::pump_until([&] { return New().empty(); }, milliseconds(10000));
  }

private:
  std::set<HWND> m_before;
};

// The browser runs in another process: give it time to fill and paint its
// window before the picture is taken.
void SaveBrowserShot(HWND window, const std::string& state) {
  ui::pump_until([&] { return ::IsWindowVisible(window) && ::GetWindow(window, GW_CHILD) != nullptr; });
  ui::pump_until([] { return false; }, milliseconds(1500));
  ui::save_screenshot(window, "shell_operations", state);
}

class ComApartment {
public:
  ComApartment() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { ::CoUninitialize(); }
};

std::string ReadBytes(const fs::path& file) { return sarvel::test::temp_folder::read_file(file); }

// The UTF-16 little-endian bytes of a text.
std::string Utf16(const std::wstring& text) {
  std::string bytes;
  for (wchar_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

DWORD Attributes(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

// The host's form of a path of the prefix (Wine only).
std::string HostPath(const fs::path& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) {
    return std::string();
  }
  char* host = convert(path.c_str());
  std::string text = host ? host : "";
  ::HeapFree(::GetProcessHeap(), 0, host);
  return text;
}

TEST(shell_operations, explorer_jobs) {
  sarvel::test::temp_folder folder;
  const fs::path file = folder.write_file(L"report.txt", "text");
  BrowserWindowsOpened browsers;

  // A path that does not exist queues nothing and never calls back.
  std::atomic<int> calls{0};
  const auto count = [&](HRESULT) { ++calls; };
  EXPECT_FALSE(Util::ShowItemInFolderAsync((folder / L"missing.txt").wstring(), count));
  EXPECT_FALSE(Util::OpenFolderAsync((folder / L"missing").wstring(), count));
  EXPECT_FALSE(Util::QueueIfPathExists(L"", count));

  // A path the file system takes but the shell cannot parse: the callback
  // gets the parse error.
  std::wstring slashed = folder.path().wstring();
  for (wchar_t& c : slashed) {
    if (c == L'\\') c = L'/';
  }
  std::atomic<bool> parsed{false};
  std::atomic<long> parseResult{S_OK};
  ASSERT_TRUE(Util::OpenFolderAsync(slashed, [&](HRESULT result) {
    parseResult = result;
    parsed = true;
  }));
  ASSERT_TRUE(ui::pump_until([&] { return parsed.load(); }));
  EXPECT_TRUE(FAILED(parseResult.load())) << std::hex << parseResult.load();
  EXPECT_EQ(0, calls.load());

  // The file selected in its folder; the shell answers on the worker thread.
  std::atomic<bool> shown{false};
  std::atomic<long> shownResult{E_FAIL};
  ASSERT_TRUE(Util::QueueIfPathExists(file.wstring(), [&](HRESULT result) {
    shownResult = result;
    shown = true;
  }));
  ASSERT_TRUE(ui::pump_until([&] { return shown.load(); }, milliseconds(15000)));
  if (sarvel::test::running_under_wine()) {
    // Wine takes no selected items: S_FALSE, and no window opens.
    EXPECT_EQ(S_FALSE, shownResult.load());
    EXPECT_FALSE(browsers.WaitFor(1, milliseconds(3000)));
  } else {
    EXPECT_EQ(S_OK, shownResult.load());
    EXPECT_TRUE(browsers.WaitFor(1));
  }
  browsers.CloseAll();

  // The folder itself opens in a new window.
  std::atomic<bool> opened{false};
  std::atomic<long> openedResult{E_FAIL};
  ASSERT_TRUE(Util::QueueIfPathExists(
      folder.path().wstring(),
      [&](HRESULT result) {
        openedResult = result;
        opened = true;
      },
      true));
  ASSERT_TRUE(ui::pump_until([&] { return opened.load(); }, milliseconds(15000)));
  // Wine opens the window and answers S_OK or, at times, S_FALSE.
  if (sarvel::test::running_under_wine()) {
    EXPECT_TRUE(openedResult.load() == S_OK || openedResult.load() == S_FALSE) << openedResult.load();
  } else {
    EXPECT_EQ(S_OK, openedResult.load());
  }
  ASSERT_TRUE(browsers.WaitFor(1));
  // Wine shows the parent folder with this one selected.
  SaveBrowserShot(*browsers.New().begin(), "folder_selected_in_parent");
}

TEST(shell_operations, show_in_explorer) {
  ComApartment com;
  sarvel::test::temp_folder folder;
  folder.write_file(L"photo.jpg", "jpeg");
  BrowserWindowsOpened browsers;

  // Wine's shell windows collection answers E_NOTIMPL, so no open window is
  // ever found and an empty item always starts a new file browser.
  Util::ShowInExplorer(folder.path().wstring(), L"");
  ASSERT_TRUE(browsers.WaitFor(1));
  SaveBrowserShot(*browsers.New().begin(), "explorer_started_on_folder");
  EXPECT_EQ(nullptr, Util::FindExplorerWindow(folder.path().wstring()));
  browsers.CloseAll();

  // With an item: the folder with the item selected.
  Util::ShowInExplorer(folder.path().wstring(), L"photo.jpg");
  EXPECT_TRUE(browsers.WaitFor(1));
  browsers.CloseAll();

  // A double quote cannot be in a folder's name; one would let the text add
  // switches to Explorer's command line, so nothing starts.
  Util::ShowInExplorer(folder.path().wstring() + L"\" /root,C:\\", L"");
  EXPECT_FALSE(browsers.WaitFor(1, milliseconds(3000)));
}

TEST(shell_operations, open_with_the_default_program) {
  sarvel::test::temp_folder folder;
  const fs::path file = folder.write_file(L"data.sarvelnoassoc", "x");
  ui::ModalWatchdog watchdog;
  // Wine shows a modal "Error" box for a file no program takes, and the call
  // fails only once that box is closed.
  EXPECT_FALSE(Util::ShellOpen(file.wstring()));
  if (sarvel::test::running_under_wine()) {
    EXPECT_GE(watchdog.closed(), 1);
  }
}

TEST(shell_operations, delete_to_recycle_bin) {
  sarvel::test::temp_folder folder;
  const fs::path file = folder.write_file(L"old\\draft.txt", "draft");
  const fs::path trash = folder / L"trash";
  if (sarvel::test::running_under_wine()) {
    // Wine moves deleted files into the host's trash: keep it in the test's folder.
    // It must exist before the first delete: Wine makes only its "Trash" folders.
    fs::create_directories(trash);
    const std::string host = HostPath(trash);
    ASSERT_FALSE(host.empty());
    ASSERT_TRUE(::SetEnvironmentVariableA("XDG_DATA_HOME", host.c_str()));
  }
  Util::DeleteToRecycleBin(file.wstring());
  EXPECT_FALSE(fs::exists(file));
  Util::DeleteToRecycleBin((folder / L"old").wstring());
  EXPECT_FALSE(fs::exists(folder / L"old"));
  if (sarvel::test::running_under_wine()) {
    EXPECT_EQ("draft", ReadBytes(trash / L"Trash" / L"files" / L"draft.txt"));
    EXPECT_TRUE(fs::is_directory(trash / L"Trash" / L"files" / L"old"));
  }
  // Nothing to delete: no dialog, no effect.
  {
    ui::ModalWatchdog watchdog;
    Util::DeleteToRecycleBin((folder / L"missing.txt").wstring());
    EXPECT_EQ(0, watchdog.closed());
  }
  if (!sarvel::test::running_under_wine()) return;
  // A trash that cannot take the item (its "files" folder is a file now), as
  // for an item too big for the recycle bin: the deletion runs from
  // background work, so no question is asked and the item goes for good.
  const fs::path unbinnable = folder.write_file(L"unbinnable.txt", "gone");
  fs::remove_all(trash / L"Trash" / L"files");
  folder.write_file(L"trash\\Trash\\files", "in the way");
  ui::ModalWatchdog watchdog;
  Util::DeleteToRecycleBin(unbinnable.wstring());
  EXPECT_EQ(0, watchdog.closed()) << "a question was asked";
  EXPECT_FALSE(fs::exists(unbinnable));
}

TEST(shell_operations, moves) {
  sarvel::test::temp_folder folder;
  const WORD quiet = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_SILENT | FOF_NOERRORUI;
  const fs::path a = folder.write_file(L"src\\a.txt", "a");
  const fs::path b = folder.write_file(L"src\\b.txt", "b");
  const fs::path c = folder.write_file(L"src\\c.txt", "c");

  // One destination: a folder that receives the file.
  fs::create_directories(folder / L"one");
  EXPECT_EQ(0, Util::MoveWithShell(nullptr, {a.wstring()}, {(folder / L"one").wstring()}, quiet));
  EXPECT_EQ("a", ReadBytes(folder / L"one" / L"a.txt"));
  EXPECT_FALSE(fs::exists(a));

  // Several destinations: one per source, each renamed on the way.
  fs::create_directories(folder / L"two");
  fs::create_directories(folder / L"three");
  EXPECT_EQ(0, Util::MoveItems(nullptr, quiet, {b.wstring(), c.wstring()},
                               {(folder / L"two\\b2.txt").wstring(), (folder / L"three\\c3.txt").wstring()}));
  EXPECT_EQ("b", ReadBytes(folder / L"two" / L"b2.txt"));
  EXPECT_EQ("c", ReadBytes(folder / L"three" / L"c3.txt"));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(c));

  const fs::path d = folder.write_file(L"src\\d.txt", "d");
  const fs::path e = folder.write_file(L"src\\e.txt", "e");
  const int intoNewFolders = Util::MoveWithShell(
      nullptr, {d.wstring(), e.wstring()}, {(folder / L"new1\\d.txt").wstring(), (folder / L"new2\\e.txt").wstring()},
      quiet);
  const int missingSource =
      Util::MoveWithShell(nullptr, {(folder / L"src\\gone.txt").wstring()}, {(folder / L"one").wstring()}, quiet);
  if (sarvel::test::running_under_wine()) {
    // Wine does not make missing destination folders for several
    // destinations (ERROR_CANCELLED, nothing moved), and reports success
    // for a source that does not exist.
    EXPECT_EQ(ERROR_CANCELLED, intoNewFolders);
    EXPECT_TRUE(fs::exists(d));
    EXPECT_EQ(0, missingSource);
  } else {
    EXPECT_EQ(0, intoNewFolders);
    EXPECT_EQ("d", ReadBytes(folder / L"new1" / L"d.txt"));
    EXPECT_NE(0, missingSource);
  }
}

TEST(shell_operations, file_type_names) {
  EXPECT_EQ(L"", Util::GetFileTypeName(L""));
  const std::wstring plain = Util::GetFileTypeName(L"txt");
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(plain, Util::GetFileTypeName(L".txt"));
  EXPECT_EQ(plain, Util::GetFileTypeInfo(L"txt"));
  // An extension no program registers still gets a name from the shell.
  const std::wstring unknown = Util::GetFileTypeName(L"sarvelnoassoc");
  EXPECT_FALSE(unknown.empty());
  EXPECT_EQ(unknown, Util::GetFileTypeName(L".sarvelnoassoc"));
  EXPECT_NE(plain, unknown);
}

TEST(shell_operations, shortcuts) {
  ComApartment com;
  sarvel::test::temp_folder folder;
  EXPECT_EQ(L"", Util::MakeShortcutPath(L"", L"Sarvel.lnk"));
  EXPECT_EQ((folder / L"Sarvel.lnk").wstring(), Util::MakeShortcutPath(folder.path().wstring(), L"Sarvel.lnk"));
  Util::CreateShortcut(L"", L"Sarvel.lnk", L"C:\\windows\\notepad.exe", L"", L"");
  EXPECT_FALSE(fs::exists(L"Sarvel.lnk"));

  const std::wstring target = L"C:\\windows\\notepad.exe";
  const std::wstring icon = Util::MakeIconLocation(200, false);
  Util::CreateShortcut(folder.path().wstring(), L"Sarvel.lnk", target, L"-silent", icon);
  const fs::path link = folder / L"Sarvel.lnk";
  ASSERT_TRUE(fs::exists(link));

  ATL::CComPtr<IShellLinkW> read;
  ASSERT_EQ(S_OK, ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&read)));
  ATL::CComQIPtr<IPersistFile> file(read.p);
  ASSERT_TRUE(file);
  ASSERT_EQ(S_OK, file->Load(link.c_str(), STGM_READ));
  wchar_t text[1024] = {};
  ASSERT_EQ(S_OK, read->GetPath(text, 1024, nullptr, 0));
  EXPECT_EQ(0, ::_wcsicmp(target.c_str(), text)) << text;
  read->GetArguments(text, 1024);
  EXPECT_EQ(L"-silent", std::wstring(text));
  read->GetDescription(text, 1024);
  EXPECT_EQ(L"Sarvel.lnk", std::wstring(text));
  int index = -1;
  read->GetIconLocation(text, 1024, &index);
  EXPECT_EQ(icon, std::wstring(text));
  EXPECT_EQ(0, index);
}

TEST(shell_operations, resource_references) {
  const std::wstring exe = Util::GetModulePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(L"@" + exe + L",-40001", Util::MakeIconLocation(40001, true));
  EXPECT_EQ(L"\"" + exe + L"\",-200", Util::MakeIconLocation(200, false));
  // The test prefix's interface language is English.
  EXPECT_EQ(40001, Util::GetLocalizedFolderNameId());
}

// desktop.ini as the current systems and as Windows XP get it.
std::wstring ExpectedIni(bool vista) {
  const std::wstring exe = Util::GetModulePath();
  std::wstring text = L"\xFEFF[.ShellClassInfo]\r\nLocalizedResourceName=@" + exe + L",-40001\r\n";
  if (vista) {
    text += L"InfoTip=@" + exe + L",-40001\r\nIconResource=\"" + exe + L"\",-200\r\n";
  } else {
    text += L"IconFile=" + exe + L"\r\nIconIndex=0\r\n";
  }
  return text;
}

class VersionOverride {
public:
  VersionOverride(DWORD major, DWORD minor) {
    m_version.major = major;
    m_version.minor = minor;
    m_version.platform = VER_PLATFORM_WIN32_NT;
    Util::OverrideSystemVersion(&m_version);
  }
  ~VersionOverride() { Util::ResetSystemVersion(); }

private:
  Util::SystemVersion m_version;
};

TEST(shell_operations, folder_look) {
  ComApartment com;
  sarvel::test::temp_folder folder;
  const fs::path ini = folder / L"desktop.ini";

  ASSERT_TRUE(FolderLook(folder.path().wstring()).Write());
  const std::string bytes = ReadBytes(ini);
  EXPECT_EQ(Utf16(ExpectedIni(true)), bytes);
  EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2));
  {
    VersionOverride xp(5, 1);
    ASSERT_TRUE(FolderLook(folder.path().wstring()).Write());
    EXPECT_EQ(Utf16(ExpectedIni(false)), ReadBytes(ini));
  }

  // The look on: desktop.ini hidden and system, the folder a system folder.
  // Storing the icon makes Wine rewrite "IconResource=" as the bare
  // executable path; the other lines stay as written.
  Util::SetFolderAppearance(folder.path().wstring(), true);
  const DWORD iniAttributes = Attributes(ini);
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, iniAttributes);
  EXPECT_TRUE(iniAttributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(iniAttributes & FILE_ATTRIBUTE_SYSTEM);
  EXPECT_TRUE(Attributes(folder.path()) & FILE_ATTRIBUTE_SYSTEM);
  const std::string stored = ReadBytes(ini);
  const std::wstring exe = Util::GetModulePath();
  if (sarvel::test::running_under_wine()) {
    std::wstring rewritten = ExpectedIni(true);
    const std::wstring written = L"IconResource=\"" + exe + L"\",-200\r\n";
    rewritten.replace(rewritten.find(written), written.size(), L"IconResource=" + exe + L"\r\n");
    EXPECT_EQ(Utf16(rewritten), stored);
  } else {
    // Windows stores the icon in its own form; the texts stay as written.
    EXPECT_NE(std::string::npos, stored.find(Utf16(L"LocalizedResourceName=@" + exe + L",-40001\r\n")));
    EXPECT_NE(std::string::npos, stored.find(Utf16(L"InfoTip=@" + exe + L",-40001\r\n")));
  }

  // The look off deletes desktop.ini even when it is read-only, hidden and system.
  ASSERT_TRUE(::SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                    FILE_ATTRIBUTE_SYSTEM));
  Util::SetFolderAppearance(folder.path().wstring(), false);
  EXPECT_FALSE(fs::exists(ini));
  // The folder's own system attribute is left as it is.
  EXPECT_TRUE(Attributes(folder.path()) & FILE_ATTRIBUTE_SYSTEM);
  ::SetFileAttributesW(folder.path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A file that opened but fails when written to or flushed, as on a full disk.
class FailingFile : public std::streambuf {
public:
  explicit FailingFile(bool failWrite) : m_failWrite(failWrite) {}

protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return m_failWrite ? 0 : count; }
  int_type overflow(int_type c) override { return m_failWrite ? traits_type::eof() : traits_type::not_eof(c); }
  int sync() override { return -1; }

private:
  bool m_failWrite;
};

class OpenerOverride {
public:
  explicit OpenerOverride(FolderLook::Opener opener) { FolderLook::SetOpenerForTests(std::move(opener)); }
  ~OpenerOverride() { FolderLook::SetOpenerForTests(nullptr); }
};

TEST(shell_operations, folder_look_not_written) {
  ComApartment com;
  sarvel::test::temp_folder folder;
  const fs::path ini = folder.write_file(L"desktop.ini", "earlier");
  const struct {
    const char* what;
    bool opens;
    bool failWrite;
  } cases[] = {{"cannot open", false, false}, {"write fails", true, true}, {"flush fails", true, false}};
  for (const auto& c : cases) {
    OpenerOverride opener([&](const std::wstring&) -> std::unique_ptr<std::streambuf> {
      if (!c.opens) return nullptr;
      return std::unique_ptr<std::streambuf>(new FailingFile(c.failWrite));
    });
    EXPECT_FALSE(FolderLook(folder.path().wstring()).Write()) << c.what;

    ASSERT_TRUE(::SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    Util::SetFolderAppearance(folder.path().wstring(), true);
    // The old file's attributes are cleared and none are set again; no
    // folder icon is stored into it.
    const DWORD attributes = Attributes(ini);
    EXPECT_FALSE(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) << c.what << " " << attributes;
    EXPECT_EQ("earlier", ReadBytes(ini)) << c.what;
  }
  ::SetFileAttributesW(folder.path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
