#include "win/SarvelUploader/startup/local_file_handlers.hpp"

#include "tools/test_support/registry_override.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <windows.h>
#include <shlwapi.h>

namespace {

namespace fs = boost::filesystem;

// The registrations of a test live in keys of their own: the prefix's file types stay out.
struct Registrations {
  sarvel::test::registry_override classes{HKEY_CLASSES_ROOT};
  sarvel::test::registry_override user{HKEY_CURRENT_USER};

  static void Set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
                  DWORD type = REG_SZ) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ::RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
  }
  static void Key(HKEY root, const std::wstring& key) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ::RegCloseKey(k);
  }
  // A ProgID that opens its files with `program`.
  static void ProgId(const std::wstring& id, const std::wstring& program) {
    Set(HKEY_CLASSES_ROOT, id + L"\\shell\\open\\command", nullptr, L"\"" + program + L"\" \"%1\"");
  }
};

const std::wstring kUserExts = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";

std::wstring WindowsPath(const std::string& unix_path) {
  std::wstring out = L"Z:";
  for (char c : unix_path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return out;
}

// The recording stand-in of a program, in a folder whose name has a blank.
struct RecordingProgram {
  sarvel::test::temp_folder folder;
  fs::path program;
  fs::path record;
  RecordingProgram() {
    fs::create_directories(folder.path() / L"rec dir");
    program = folder.path() / L"rec dir" / L"recorder.exe";
    fs::copy_file(fs::path(WindowsPath(SARVEL_RECORDER_EXE)), program);
    record = folder.path() / L"record.txt";
    ::SetEnvironmentVariableW(L"SARVEL_RECORDED_COMMAND", record.wstring().c_str());
  }
  ~RecordingProgram() { ::SetEnvironmentVariableW(L"SARVEL_RECORDED_COMMAND", nullptr); }
  // The command lines recorded so far, once `count` are there.
  std::vector<std::string> Lines(std::size_t count) const {
    std::vector<std::string> lines;
    sarvel::test::wait_until(
        [&] {
          lines.clear();
          std::ifstream in(record.wstring().c_str());
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          return lines.size() >= count;
        },
        std::chrono::seconds(30));
    return lines;
  }
};

std::vector<std::wstring> IdsOf(const HandlerAppsList& list) {
  std::vector<std::wstring> ids;
  for (const auto& app : list.apps) ids.push_back(app->GetId());
  return ids;
}

std::string GuiLogText(const fs::path& folder) { return sarvel::test::temp_folder::read_file(folder / L"gui.log"); }

TEST(HandlerNames, EachSourceGroupedSortedAndFiltered) {
  Registrations r;
  ASSERT_TRUE(r.classes.active() && r.user.active());
  // ProgIDs from both roots, one of them in both.
  r.Set(HKEY_CLASSES_ROOT, L".sarv\\OpenWithProgids", L"Zeta.File", L"");
  r.Set(HKEY_CLASSES_ROOT, L".sarv\\OpenWithProgids", L"alpha.File", L"");
  r.Set(HKEY_CURRENT_USER, kUserExts + L".sarv\\OpenWithProgids", L"ALPHA.file", L"");
  r.Set(HKEY_CURRENT_USER, kUserExts + L".sarv\\OpenWithProgids", L"Mid.File", L"");
  // Applications: the class list's subkeys and the per-user list's string data; "MRUList" in
  // any case only orders them, a value of another type names nothing.
  r.Key(HKEY_CLASSES_ROOT, L".sarv\\OpenWithList\\viewer.exe");
  r.Set(HKEY_CURRENT_USER, kUserExts + L".sarv\\OpenWithList", L"a", L"Editor.exe");
  r.Set(HKEY_CURRENT_USER, kUserExts + L".sarv\\OpenWithList", L"b", L"painter.exe", REG_EXPAND_SZ);
  r.Set(HKEY_CURRENT_USER, kUserExts + L".sarv\\OpenWithList", L"mrulist", L"ba");
  r.Set(HKEY_CURRENT_USER, kUserExts + L".sarv\\OpenWithList", L"MRULIST", L"ab");
  {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, (kUserExts + L".sarv\\OpenWithList").c_str(), 0,
                                             KEY_ALL_ACCESS, &k));
    const DWORD number = 7;
    ::RegSetValueExW(k, L"c", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    ::RegCloseKey(k);
  }
  // Other applications: any type's list, and "Applications" by "SupportedTypes" or without "NoOpenWith".
  r.Key(HKEY_CLASSES_ROOT, L"*\\OpenWithList\\editor.exe");  // already recommended: listed there
  r.Key(HKEY_CLASSES_ROOT, L"*\\OpenWithList\\hexer.exe");
  r.Set(HKEY_CLASSES_ROOT, L"Applications\\caps.exe\\SupportedTypes", L".SARV", L"");
  r.Set(HKEY_CLASSES_ROOT, L"Applications\\other.exe\\SupportedTypes", L".txt", L"");
  r.Key(HKEY_CLASSES_ROOT, L"Applications\\open.exe");
  r.Set(HKEY_CLASSES_ROOT, L"Applications\\hidden.exe", L"NoOpenWith", L"");
  {
    HKEY k = nullptr;
    r.Key(HKEY_CLASSES_ROOT, L"Applications\\odd.exe");
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Applications\\odd.exe", 0, KEY_ALL_ACCESS, &k));
    const DWORD one = 1;  // "NoOpenWith" of another type excludes too
    ::RegSetValueExW(k, L"NoOpenWith", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    ::RegCloseKey(k);
  }

  const HandlerNames all = ReadHandlerNames(L".sarv", false);
  EXPECT_EQ(all.progids, (std::vector<std::wstring>{L"alpha.File", L"Mid.File", L"Zeta.File"}));
  EXPECT_EQ(all.applications, (std::vector<std::wstring>{L"Editor.exe", L"painter.exe", L"viewer.exe"}));
  EXPECT_EQ(all.others, (std::vector<std::wstring>{L"caps.exe", L"editor.exe", L"hexer.exe", L"open.exe"}));

  const HandlerNames recommended = ReadHandlerNames(L".sarv", true);
  EXPECT_EQ(recommended.progids, all.progids);
  EXPECT_EQ(recommended.applications, all.applications);
  EXPECT_TRUE(recommended.others.empty());

  const HandlerNames none = ReadHandlerNames(L".unknown", true);
  EXPECT_TRUE(none.progids.empty() && none.applications.empty() && none.others.empty());
}

TEST(HandlerAppsList, ProgIdsBecomeHandlersOncePerProgram) {
  Registrations r;
  RecordingProgram recorder;
  const std::wstring notepad = L"C:\\windows\\system32\\notepad.exe";
  r.ProgId(L"Sarvel.B", recorder.program.wstring());
  r.ProgId(L"sarvel.a", recorder.program.wstring());
  r.ProgId(L"Sarvel.C", notepad);
  r.Set(HKEY_CLASSES_ROOT, L".sarv\\OpenWithProgids", L"Sarvel.B", L"");
  r.Set(HKEY_CLASSES_ROOT, L".sarv\\OpenWithProgids", L"sarvel.a", L"");
  r.Set(HKEY_CURRENT_USER, kUserExts + L".sarv\\OpenWithProgids", L"Sarvel.C", L"");
  r.Set(HKEY_CLASSES_ROOT, L".sarv", nullptr, L"Sarvel.C");
  // The per-user list names an application; Wine's associations cannot be opened by an
  // executable's name (ASSOCF_INIT_BYEXENAME fails), so on Wine it gives no handler.
  r.Set(HKEY_CLASSES_ROOT, L"Applications\\recorder.exe\\shell\\open\\command", nullptr,
        L"\"" + recorder.program.wstring() + L"\" \"%1\"");
  r.Set(HKEY_CURRENT_USER, kUserExts + L".sarv\\OpenWithList", L"a", L"recorder.exe");

  const auto list = HandlerAppsList::Create(L".sarv", false);
  ASSERT_TRUE(list);
  // Two ProgIDs of one program: the one first in case-blind order stays.
  EXPECT_EQ(IdsOf(*list), (std::vector<std::wstring>{L"sarvel.a", L"Sarvel.C"}));
  for (const auto& app : list->apps) {
    EXPECT_TRUE(app->IsRecommended());
    EXPECT_FALSE(app->IsCustom());
    EXPECT_FALSE(app->GetName().empty());
  }
  const auto& first = static_cast<const ShellAssocHandler&>(*list->apps[0]);
  EXPECT_EQ(ShellAssocHandler::ProgId, first.kind);
  EXPECT_EQ(0, _wcsicmp(first.executable.c_str(), recorder.program.wstring().c_str())) << first.executable;
  EXPECT_EQ(first.executable, list->apps[0]->GetIconLocation().path);
  EXPECT_EQ(0, list->apps[0]->GetIconLocation().index);
  // The type's own program is the default.
  EXPECT_EQ(1, list->default_index);

  EXPECT_EQ(1, list->FindById(L"SARVEL.c"));
  EXPECT_EQ(-1, list->FindById(L"Sarvel.B"));
  EXPECT_FALSE(list->GetAt(2));
  EXPECT_EQ(list->apps[1], list->GetAt(1));

  const auto empty = HandlerAppsList::Create(L".nothing", false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->apps.empty());
  EXPECT_EQ(-1, empty->default_index);
  EXPECT_EQ(-1, empty->FindById(L""));
}

TEST(LocalFileHandlers, InvokeQuotesOnlyWhatHasBlanksAndLogsFailures) {
  Registrations r;
  RecordingProgram recorder;
  const sarvel::test::temp_folder logs;
  Logging::OpenGuiLog(logs.path().wstring());

  const auto custom = CustomHandlerApp::Create(recorder.program.wstring());
  ASSERT_TRUE(custom);
  EXPECT_TRUE(custom->IsCustom());
  EXPECT_FALSE(custom->IsRecommended());
  EXPECT_EQ(L"recorder.exe", custom->GetName());  // no version resource: the file name
  const std::wstring quoted_program = L"\"" + recorder.program.wstring() + L"\"";
  // Each started program records its line when it runs: the next one starts
  // once the line is there, so that two of them never race for the order.
  ASSERT_TRUE(custom->Invoke(L"C:\\some folder\\a b.txt"));
  ASSERT_EQ(1u, recorder.Lines(1).size());
  ASSERT_TRUE(custom->Invoke(L"C:\\plain\\ab.txt"));
  ASSERT_EQ(2u, recorder.Lines(2).size());
  r.ProgId(L"Sarvel.Rec", recorder.program.wstring());
  ShellAssocHandler by_progid(ShellAssocHandler::ProgId, L"Sarvel.Rec", recorder.program.wstring(), L"Rec", true);
  ASSERT_TRUE(by_progid.Invoke(L"C:\\plain\\cd.txt"));
  const auto lines = recorder.Lines(3);
  ASSERT_EQ(3u, lines.size());
  const auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
  EXPECT_EQ(narrow(quoted_program + L" \"C:\\some folder\\a b.txt\""), lines[0]);
  EXPECT_EQ(narrow(quoted_program + L" C:\\plain\\ab.txt"), lines[1]);
  EXPECT_NE(std::string::npos, lines[2].find("C:\\plain\\cd.txt")) << lines[2];

  // A program that is gone is still tried; its failure is logged with the system's error.
  const auto gone = CustomHandlerApp::Create((recorder.folder.path() / L"gone.exe").wstring());
  EXPECT_FALSE(gone->Invoke(L"C:\\plain\\ab.txt"));
  ShellAssocHandler unknown(ShellAssocHandler::ProgId, L"Sarvel.Unknown", L"", L"None", true);
  EXPECT_FALSE(unknown.Invoke(L"C:\\plain\\ab.txt"));
  Logging::CloseGuiLog();
  const std::string text = GuiLogText(logs.path());
  EXPECT_NE(std::string::npos, text.find("CustomHandlerApp: Invoke failed with \a error code 2")) << text;
  EXPECT_NE(std::string::npos, text.find("ShellAssocHandler: Invoke failed with \a error code ")) << text;

  EXPECT_FALSE(CustomHandlerApp::Create(L""));
  // A program with a version resource is named by its description.
  const auto described = CustomHandlerApp::Create(WindowsPath(SARVEL_PRODUCT_EXE));
  EXPECT_EQ(L"Sarvel", described->GetFileDescription());
  EXPECT_EQ(L"Sarvel", described->GetName());
}

TEST(LocalFileHandlers, IconLocationsOfShellHandlers) {
  Registrations r;
  // Without a program: the class's application icon, resolved, without an index. Wine does
  // not implement AssocQueryKeyW (E_NOTIMPL), so there the location stays empty.
  r.Set(HKEY_CLASSES_ROOT, L"Sarvel.Icon\\Application", L"ApplicationIcon", L"C:\\icons\\app.png");
  HKEY probe = nullptr;
  const bool class_keys = SUCCEEDED(::AssocQueryKeyW(ASSOCF_NONE, ASSOCKEY_CLASS, L"Sarvel.Icon", nullptr, &probe));
  if (probe) ::RegCloseKey(probe);
  ShellAssocHandler with_icon(ShellAssocHandler::ProgId, L"Sarvel.Icon", L"", L"Icon", true);
  EXPECT_EQ(class_keys ? L"C:\\icons\\app.png" : L"", with_icon.GetIconLocation().path);
  EXPECT_EQ(-1, with_icon.GetIconLocation().index);
  r.Key(HKEY_CLASSES_ROOT, L"Sarvel.NoIcon");
  ShellAssocHandler without(ShellAssocHandler::ProgId, L"Sarvel.NoIcon", L"", L"None", true);
  EXPECT_TRUE(without.GetIconLocation().path.empty());
  EXPECT_EQ(-1, without.GetIconLocation().index);
  ShellAssocHandler program(ShellAssocHandler::Application, L"x.exe", L"C:\\x.exe", L"X", false);
  EXPECT_EQ(L"C:\\x.exe", program.GetIconLocation().path);
  EXPECT_EQ(0, program.GetIconLocation().index);
}

}  // namespace
