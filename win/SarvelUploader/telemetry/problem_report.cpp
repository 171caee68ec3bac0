/*
 * Packs logs, crash dumps and state files into a zip and passes it on, over the control pipe or to
 * the desktop. One process builds a command line and starts a second; that one runs
 * CreateProblemReport, which makes the archive name, has the archive built and hands its path
 * over. Failure travels as an empty string: no name gives no archive, and no archive gives no
 * hand-over. Files of the dumps folder are deleted after at least one entry went in, so a failed
 * run leaves them for a later one.
 */
#include "win/SarvelUploader/telemetry/problem_report.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/startup/control_pipe_client.hpp"
#include "win/SarvelUploader/startup/crash_handler.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/util/app_exceptions.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/util/zip_archive.hpp"

#include <cwchar>
#include <memory>
#include <new>

#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

namespace {

using sarvel::core::detail::utf8_to_wide;

// The build number of the archive name: a constant of the build.
const int BuildNumber = 2489;
// Counts the terminating NUL; a longer name fails as a whole and is not cut.
const std::size_t NameBufferLength = 1024;

// An empty folder stays empty; a lone backslash would mean the root of the current drive.
std::wstring WithBackslash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

// The size test comes first because the subtraction is unsigned: for "a" and ".zip", 1 - 4 would
// wrap around.
bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote doubled and inner quotes escaped.
std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    // Backslashes are held back, since how many to write depends on the character after them.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash and a quote become 1 * 2 + 1 = 3 backslashes and the quote; before other
    // characters backslashes stay as they are.
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

// The name text goes into a file name: besides '.' and '@', whatever a file
// name cannot hold (a separator would move the archive out of its folder).
std::wstring NameTextForFile(const std::wstring& text) {
  // A fixed word keeps this field of the archive name from being empty.
  if (text.empty()) return L"auto";
  std::wstring name = text;
  for (wchar_t& c : name)
    if (c == L'.' || c == L'@' || c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c) != nullptr) c = L'-';
  return name;
}

// The id's first six hex digits. The id comes without its braces and
// dashes, so they are its first six characters.
std::wstring UiIdPart() {
  const std::wstring id = utf8_to_wide(ClientIds::GetUiSv2Id());
  return id.size() <= 6 ? id : id.substr(0, 6);
}

// The entry's name inside the archive: the archive's stem, then the path
// under the settings folder, or the bare name for a file outside it.
std::string EntryName(const std::wstring& stem, const std::wstring& base, const ReportFile& file) {
  const bool inside = file.path.size() > base.size() && file.path.compare(0, base.size(), base) == 0;
  return Util::WideToAnsi(stem + L"\\" + (inside ? file.path.substr(base.size()) : file.name));
}

// The file's bytes when it can be opened and read and is not empty. Files of
// 4 GiB and more cannot be an entry of this archive format and are left out.
bool ReadReportFile(const std::wstring& path, std::vector<char>& bytes) {
  Util::ScopedFileHandle file;
  // Full sharing lets logs be read while another process still writes them; a file its writer
  // opened without sharing fails here and is skipped.
  if (!file.OpenFileQuietly(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL))
    return false;
  LARGE_INTEGER size = {};
  // The upper limit also keeps the later casts to DWORD and to the 32-bit entry size exact.
  if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.QuadPart > 0xFFFFFFFFLL) return false;
  try {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    // A file too big for the free memory costs the report that one file, not the whole archive.
    return false;
  }
  DWORD read = 0;
  if (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return false;
  // A log that shrank meanwhile gives what it still holds, never padding.
  bytes.resize(read);
  // Zero bytes are possible here if the file was emptied after its size was taken.
  return read > 0;
}

// With a count of 0 the shell takes the id list as the item itself, opens its parent folder and
// selects it. The shell call needs COM initialised on the calling thread.
void ShowInExplorer(const std::wstring& path) {
  PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(path.c_str());
  if (!item) return;
  ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ::ILFree(item);
}

// When the desktop is unknown or the move fails, the archive stays where it was built and is shown
// there, so the user still finds it.
void MoveToDesktopAndShow(const std::wstring& archive_path, const std::wstring& archive_name) {
  const std::wstring desktop = Util::GetKnownFolderPath(FOLDERID_Desktop, CSIDL_DESKTOP);
  if (desktop.empty()) return ShowInExplorer(archive_path);
  const std::wstring target = WithBackslash(desktop) + archive_name;
  // Both lists end with two NULs.
  const std::wstring from = archive_path + L'\0';
  // The appended NUL and the one c_str() supplies make the pair.
  const std::wstring to = target + L'\0';
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_MOVE;
  operation.pFrom = from.c_str();
  operation.pTo = to.c_str();
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  // The call can return 0 although the operation was aborted, so the flag is tested as well.
  const bool moved = ::SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted;
  ShowInExplorer(moved ? target : archive_path);
}

}  // namespace

std::wstring MakeProblemReporterCommandLine(const std::wstring& login, const std::wstring& uid, bool upload,
                                            bool crash) {
  // The path needs no escaping inside its quotes, as a Windows file name holds neither a quote
  // nor, for a file, a trailing backslash.
  std::wstring command_line = L"\"" + Util::GetModulePath() + L"\" -createreport";
  if (upload) command_line += L" -reportUpload";
  if (crash) command_line += L" -reportBecauseOfCrash";
  // The value is quoted so that blanks or quotes in a login cannot split it into further options.
  if (!login.empty() && !uid.empty()) command_line += L" -reportLoginAndUid " + QuoteArgument(login + L"_" + uid);
  return command_line;
}

void LaunchProblemReporter(const std::wstring& login, const std::wstring& uid, bool upload, bool crash) {
  std::wstring command_line = MakeProblemReporterCommandLine(login, uid, upload, crash);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, hence the local, writable string. Without an
  // application name the quoted first token is the program to start.
  if (!::CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

void CreateProblemReport(const std::wstring& name_text, bool upload, bool crash) {
  InitializeUiRuntime();
  // Without a given name the full UI id takes its place; its first six characters appear again at
  // the end of the archive name.
  const std::wstring name = name_text.empty() ? utf8_to_wide(ClientIds::GetUiSv2Id()) : name_text;
  const std::wstring archive_name = MakeReportArchiveName(crash, name);
  const std::wstring archive_path = BuildReportArchive(archive_name);
  if (!archive_path.empty()) {
    if (upload) {
      // Without a client nothing is sent and the archive stays in its folder.
      if (const auto client = ControlPipe::CreateClient()) client->RequestUploadLogs(archive_path);
    } else {
      const std::size_t slash = archive_path.find_last_of(L'\\');
      MoveToDesktopAndShow(archive_path, archive_path.substr(slash == std::wstring::npos ? 0 : slash + 1));
    }
  }
  // Reached with and without an archive, so the runtime started above is shut down in both cases.
  ShutdownUiRuntime();
}

std::wstring MakeReportArchiveName(bool crash, const std::wstring& name_text) {
  WORD major = 0, minor = 0, build = 0, revision = 0;
  const std::wstring module = Util::GetModuleFileName();
  // The version just has to be readable; the number put into the name is BuildNumber.
  if (module.empty() || !Util::GetFileVersion(module, major, minor, build, revision)) return std::wstring();
  SYSTEMTIME now = {};
  ::GetLocalTime(&now);
  std::wstring buffer(NameBufferLength, L'\0');
  // The crash text follows "Win_", which forms the "_crash_" that InsertCrashNumber looks for, as
  // in 2026-12-19_10-00_Win_crash_ann_4001_2489_ABCDEF.zip.
  const int length = std::swprintf(&buffer[0], buffer.size(), L"%d-%02d-%02d_%02d-%02d_Win_%ls%ls_%d_%ls.zip",
                                   now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, crash ? L"crash_" : L"",
                                   NameTextForFile(name_text).c_str(), BuildNumber, UiIdPart().c_str());
  // A negative length means the text did not fit or could not be formatted. BuildReportArchive
  // answers an empty name with an empty path.
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::wstring();
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

void CollectReportFiles(const std::wstring& folder, bool is_dumps_folder, std::int64_t& dump_number,
                        std::vector<ReportFile>& files) {
  if (folder.empty()) return;
  const std::wstring prefix = WithBackslash(folder);
  WIN32_FIND_DATAW found = {};
  const HANDLE listing = ::FindFirstFileW((prefix + L"*.*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return;
  // Directories are not filtered out: one named x.log is listed too and drops out later, when
  // ReadReportFile cannot open it. Subfolders are not entered.
  do {
    const std::wstring name = found.cFileName;
    bool selected = name == L"desc.txt" || name == L"~uid" || name == L"~state2";
    // The last dot decides: push.log.gz counts as .gz and is taken, gui.log.1 counts as .1 and is
    // not. Comparison is exact, with case.
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) {
      const std::wstring extension = name.substr(dot);
      if (extension == L".dmp" || extension == L".log" || extension == L".gz") selected = true;
      if (is_dumps_folder && extension == L".dmp") {
        const std::int64_t number = Util::ParseDumpBuildNumber(name);
        // Keeps the highest number: dumps of 2489 and 2490 give 2490, in whatever order they are
        // listed.
        if (number > dump_number) dump_number = number;
      }
    }
    if (!selected) continue;
    ReportFile file;
    file.path = prefix + name;
    file.name = name;
    // The two logs named here outlive the report; whatever else is selected in the dumps folder is
    // marked for deletion.
    file.delete_after_archiving = is_dumps_folder && name != L"SarvelInstaller.log" && name != L"report.log";
    files.push_back(file);
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
}

void InsertCrashNumber(std::wstring& archive_name, const std::wstring& replacement) {
  const std::size_t at = archive_name.find(L"_crash_");
  // 7 is the length of "_crash_". The replacement must bring its own underscores; a name without
  // the mark stays as it is.
  if (at != std::wstring::npos) archive_name.replace(at, 7, replacement);
}

std::wstring BuildReportArchive(const std::wstring& archive_name) {
  const std::wstring dumps = GetDumpsFolder();
  std::vector<ReportFile> files;
  // -1 stands for no numbered dump and leaves the crash mark without a number.
  std::int64_t dump_number = -1;
  for (const std::wstring& folder : Util::ListLogFolders(dumps))
    CollectReportFiles(folder, folder == dumps, dump_number, files);
  // Returns before the zip is created, so an empty search leaves no file behind.
  if (files.empty()) return std::wstring();

  std::wstring name = archive_name;
  if (dump_number != -1) InsertCrashNumber(name, L"_crash" + std::to_wstring(dump_number) + L"_");
  std::wstring folder = Util::GetTempFolder();
  if (folder.empty()) folder = dumps;
  if (folder.empty() || name.empty()) return std::wstring();
  const std::wstring path = WithBackslash(folder) + name;
  const std::wstring stem = EndsWith(name, L".zip") ? name.substr(0, name.size() - 4) : name;
  const std::wstring base = WithBackslash(Settings::GetSettingsFolder());

  bool holds_file = false;
  try {
    // Lives inside the try block, so this reference to the archive is released before the
    // deletions below start.
    auto archive = std::make_shared<ZipArchive>(path);
    for (const ReportFile& file : files) {
      std::vector<char> bytes;
      if (!ReadReportFile(file.path, bytes)) continue;
      archive->AddFile(EntryName(stem, base, file), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      holds_file = true;
    }
  } catch (const ZipArchiveException&) {
    // Leaves before the deletion loop, so the dumps survive a failed archive.
    return std::wstring();
  }
  if (!holds_file) return std::wstring();
  // Goes over the listed files, not the archived ones: an empty or unreadable dump is deleted too
  // once some other file went in.
  for (const ReportFile& file : files)
    if (file.delete_after_archiving) ::DeleteFileW(file.path.c_str());
  return path;
}
