// The problem report of this very program: its command line read back by a
// second start of the test program, and archives built from real files in
// the prefix's settings and dumps folders, read back with minizip.
#include "win/SarvelUploader/telemetry/problem_report.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/startup/control_pipe_client.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/crash_handler.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/util/zip_archive.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <ioapi.h>
#include <unzip.h>

#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <shellapi.h>
#include <winioctl.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;

// Carries the path of the record file to the child, which inherits the environment of the test
// process.
const wchar_t* const RecordVariable = L"SARVEL_REPORTER_RECORD";

// A start of this program with "-createreport" is the reporter the tests
// launch: it writes the arguments it got, one a line, and ends.
struct ReporterRecorder {
  // Runs as the initializer of a global object, thus before main, so a child started as the
  // reporter ends without running any test.
  ReporterRecorder() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // A plain start without arguments goes on to the tests.
    if (!arguments || count < 2) return;
    // A start that the control-pipe client makes when no instance runs ends at once.
    if (std::wstring(arguments[1]) == L"-silent") ::ExitProcess(0);
    // Other first arguments, such as the test framework's own flags, go on to the tests as well.
    if (std::wstring(arguments[1]) != L"-createreport") return;
    wchar_t record[MAX_PATH] = {};
    // Without the variable nothing is recorded, yet the process still ends.
    if (::GetEnvironmentVariableW(RecordVariable, record, MAX_PATH) > 0) {
      // Binary mode keeps '\n' a single byte, as the test compares the text exactly. The stream
      // closes with this block; ExitProcess would not run its destructor.
      std::ofstream out(record, std::ios::binary);
      for (int i = 1; i < count; ++i) out << wide_to_utf8(arguments[i]) << '\n';
    }
    ::ExitProcess(0);
  }
} reporter_recorder;

// The defaults -1 and 1 differ from the values the tests expect, so a field that was never filled
// in shows up as a failure.
struct ZipEntry {
  std::string bytes;
  int method = -1;
  unsigned long dos_date = 1;
};

// Reads the whole archive into memory by entry name. A file that cannot be opened gives the same
// empty map as an archive without entries, so a test that needs the difference must check the file
// itself.
std::map<std::string, ZipEntry> ReadZip(const std::wstring& path) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  // minizip hands the path on untouched to this function, which is how a wide path gets through
  // its untyped parameter.
  functions.zopen64_file = &ZipArchive::OpenWideFile;
  std::map<std::string, ZipEntry> entries;
  unzFile zip = unzOpen2_64(path.c_str(), &functions);
  if (!zip) return entries;
  // The end of the list comes back as a code other than UNZ_OK and ends the loop.
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    char name[1024];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    ZipEntry entry;
    entry.method = static_cast<int>(info.compression_method);
    entry.dos_date = info.dosDate;
    entry.bytes.assign(static_cast<std::size_t>(info.uncompressed_size), '\0');
    unzOpenCurrentFile(zip);
    if (!entry.bytes.empty()) unzReadCurrentFile(zip, &entry.bytes[0], static_cast<unsigned>(entry.bytes.size()));
    unzCloseCurrentFile(zip);
    // An entry with a repeated name would replace the earlier one, so the size of the map counts
    // distinct names.
    entries[name] = entry;
  }
  unzClose(zip);
  return entries;
}

void Write(const fs::path& file, const std::string& bytes) {
  // Creates the missing folders first, so tests can name files in folders that do not exist yet.
  fs::create_directories(file.parent_path());
  std::ofstream out(file.wstring().c_str(), std::ios::binary);
  out << bytes;
}

// Works in the real settings, dumps and temporary folders of the environment, so the tests must
// not run side by side on one profile. Clearing before and after keeps files of an aborted run out
// of the next archive.
class ProblemReportTest : public ::testing::Test {
protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  static void Clear() {
    // With an error code a missing folder ends the loop and does not throw.
    boost::system::error_code ignored;
    // Empties the settings folder but keeps it. The dumps folder lies inside it, as the expected
    // entry names show, and goes too.
    for (fs::directory_iterator it(settings(), ignored), end; !ignored && it != end; it.increment(ignored))
      fs::remove_all(it->path(), ignored);
    // The temporary folder is shared with others, so just the zip files directly in it are
    // removed.
    for (fs::directory_iterator it(temp(), ignored), end; !ignored && it != end; it.increment(ignored))
      if (it->path().extension() == L".zip") fs::remove(it->path(), ignored);
  }
  static fs::path settings() { return fs::path(Settings::GetSettingsFolder()); }
  static fs::path dumps() { return fs::path(GetDumpsFolder()); }
  static fs::path temp() { return fs::path(Util::GetTempFolder()); }
  // Uses the same conversion as EntryName, so expected and stored names agree in the ANSI code
  // page.
  static std::string Stem(const std::wstring& path) {
    return Util::WideToAnsi(fs::path(path).stem().wstring());
  }
};

TEST_F(ProblemReportTest, the_reporter_gets_the_options_and_the_name_as_one_argument) {
  sarvel::test::temp_folder folder;
  const fs::path record = folder / L"reporter.txt";
  ::SetEnvironmentVariableW(RecordVariable, record.wstring().c_str());
  // The last case ends in x\\"y\_8\: the two backslashes before the quote are written as five and
  // the trailing one as two, and the child must read back the original text. In the case before
  // it, the login contains an option that must not become an argument of its own.
  struct Case {
    std::wstring login, uid;
    bool upload, crash;
    std::string arguments;
  } cases[] = {
      {L"ann@example.test", L"4001", true, true,
       "-createreport\n-reportUpload\n-reportBecauseOfCrash\n-reportLoginAndUid\nann@example.test_4001\n"},
      {L"ann", L"4001", false, false, "-createreport\n-reportLoginAndUid\nann_4001\n"},
      {L"", L"4001", true, false, "-createreport\n-reportUpload\n"},
      {L"ann", L"", false, true, "-createreport\n-reportBecauseOfCrash\n"},
      // Blanks, quotes and trailing backslashes stay inside the one value.
      {L"a b\" -reportUpload \\", L"7", false, false, "-createreport\n-reportLoginAndUid\na b\" -reportUpload \\_7\n"},
      {L"x\\\\\"y\\", L"8\\", false, false, "-createreport\n-reportLoginAndUid\nx\\\\\"y\\_8\\\n"},
  };
  for (const Case& c : cases) {
    // Removes the record of the case before, which could otherwise satisfy the wait at once.
    fs::remove(record);
    LaunchProblemReporter(c.login, c.uid, c.upload, c.crash);
    std::string got;
    // The file can be seen half written, so the wait asks for the final newline and the expected
    // number of lines. After a timeout the comparison below shows what did arrive.
    EXPECT_TRUE(sarvel::test::wait_until(
        [&] {
          got = sarvel::test::temp_folder::read_file(record);
          return !got.empty() && got.back() == '\n' && got.find("-createreport") == 0 &&
                 std::count(got.begin(), got.end(), '\n') == std::count(c.arguments.begin(), c.arguments.end(), '\n');
        },
        60s));
    EXPECT_EQ(c.arguments, got) << wide_to_utf8(c.login);
  }
  ::SetEnvironmentVariableW(RecordVariable, nullptr);
}

// The prefix's second UI id file holds a given id while it lives.
class GivenUiSv2Id {
public:
  explicit GivenUiSv2Id(const std::string& text)
      : file_(Util::GetKnownFolderPath(FOLDERID_RoamingAppData) + L"\\Quorin\\ui_sv2") {
    fs::create_directories(file_.parent_path());
    // Whether the file existed decides later between writing the old bytes back and removing it.
    had_ = fs::exists(file_);
    if (had_) saved_ = sarvel::test::temp_folder::read_file(file_);
    Put(text);
  }
  // Runs also when an ASSERT leaves the test early, so the id does not leak into later tests.
  ~GivenUiSv2Id() {
    if (had_) {
      Put(saved_);
    } else {
      ::SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
      boost::system::error_code ignored;
      fs::remove(file_, ignored);
    }
  }

private:
  // The attributes are reset first, since a read-only or hidden file refuses to be overwritten
  // this way.
  void Put(const std::string& bytes) const {
    ::SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    Write(file_, bytes);
  }
  fs::path file_;
  bool had_ = false;
  std::string saved_;
};

TEST_F(ProblemReportTest, the_archive_name_carries_time_account_build_and_id) {
  // The first six hex digits of the id, as the braced id file holds them.
  const GivenUiSv2Id given("{ABCDEF12-3456-7890-ABCD-EF1234567890}");
  // Makes sure the given file is the one in use before the names are judged; braces and dashes are
  // gone from the id.
  ASSERT_EQ("ABCDEF1234567890ABCDEF1234567890", ClientIds::GetUiSv2Id());
  const std::string id_part = "ABCDEF";
  struct Case {
    bool crash;
    std::wstring name;
    std::string expected;  // after "<date>_<time>_Win_"
  } cases[] = {
      {false, L"ann.lee@example.test_4001", "ann-lee-example-test_4001_2489_"},
      {true, L"ann_4001", "crash_ann_4001_2489_"},
      {false, L"", "auto_2489_"},
      // Nothing of the name may leave the folder or fail the file's creation.
      {false, L"..\\..\\x/y:z*?\"<>|\t_1", "------x-y-z-------_1_2489_"},
  };
  for (const Case& c : cases) {
    const std::wstring name = MakeReportArchiveName(c.crash, c.name);
    // The time is checked by shape alone, as the clock runs on; the group takes all between "Win_"
    // and the extension.
    const std::regex shape("\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}_Win_(.*)\\.zip");
    std::smatch match;
    const std::string text = wide_to_utf8(name);
    ASSERT_TRUE(std::regex_match(text, match, shape)) << text;
    EXPECT_EQ(c.expected + id_part, match[1].str());
  }
  std::wstring crash_name = L"2026-12-19_10-00_Win_crash_ann_2489_ABCDEF.zip";
  // Just the mark after "Win" changes; the 2489 further on, the reporter's own build, stays beside
  // the dump's 2490.
  InsertCrashNumber(crash_name, L"_crash2490_");
  EXPECT_EQ(L"2026-12-19_10-00_Win_crash2490_ann_2489_ABCDEF.zip", crash_name);
  std::wstring plain = L"2026-12-19_10-00_Win_ann_2489_ABCDEF.zip";
  // A name without the mark must come back unchanged.
  InsertCrashNumber(plain, L"_crash2490_");
  EXPECT_EQ(L"2026-12-19_10-00_Win_ann_2489_ABCDEF.zip", plain);
}

TEST_F(ProblemReportTest, the_archive_holds_the_logs_dumps_and_state_files) {
  Write(settings() / L"gui.log", "gui lines\n");
  Write(settings() / L"core2.log", std::string(200000, 'c'));
  Write(settings() / L"push.log.gz", "gz");
  Write(settings() / L"~state2", "state");
  Write(settings() / L"desc.txt", "desc");
  Write(settings() / L"gui.log.1", "rotated: not collected");
  // Names are compared with case (the prefix's file system is not).
  Write(settings() / L"upper.LOG", "capitals: not collected");
  Write(settings() / L"settings.xml", "not collected");
  Write(settings() / L"empty.log", "");
  // A directory passes the name filter and is left out when it cannot be opened as a file.
  fs::create_directories(settings() / L"x.log");
  Write(settings() / L"4001" / L"gui.log", "user lines");
  Write(settings() / L"4001" / L"~uid", "4001");
  // The search goes one level below the settings folder, not two.
  Write(settings() / L"4001" / L"deeper" / L"a.log", "not searched");
  Write(settings() / L"preview_cache" / L"p.log", "left out");
  Write(settings() / L"sv2_tmp" / L"t.log", "left out");
  Write(settings() / L"\x0416\x0443\x0440\x043d\x0430\x043b" / L"j.log", "journal");
  // Two numbered dumps and one without a number: the highest, 2490, must reach the archive's name.
  Write(dumps() / L"svl-2489-100.dmp", "MDMP one");
  Write(dumps() / L"svl-2490-200.dmp", "MDMP two");
  Write(dumps() / L"nonumber.dmp", "MDMP three");
  Write(dumps() / L"SarvelInstaller.log", "installer");
  Write(dumps() / L"report.log", "report");
  Write(dumps() / L"other.log", "other");
  Write(dumps() / L"zero.log", "");

  const std::wstring path = BuildReportArchive(L"2026-12-19_10-00_Win_crash_ann_4001_2489_ABCDEF.zip");
  ASSERT_EQ((temp() / L"2026-12-19_10-00_Win_crash2490_ann_4001_2489_ABCDEF.zip").wstring(), path);
  const std::string stem = Stem(path);
  const std::map<std::string, std::string> expected = {
      {stem + "\\gui.log", "gui lines\n"},
      {stem + "\\core2.log", std::string(200000, 'c')},
      {stem + "\\push.log.gz", "gz"},
      {stem + "\\~state2", "state"},
      {stem + "\\desc.txt", "desc"},
      {stem + "\\4001\\gui.log", "user lines"},
      {stem + "\\4001\\~uid", "4001"},
      {stem + "\\" + Util::WideToAnsi(L"\x0416\x0443\x0440\x043d\x0430\x043b") + "\\j.log", "journal"},
      {stem + "\\dumps\\svl-2489-100.dmp", "MDMP one"},
      {stem + "\\dumps\\svl-2490-200.dmp", "MDMP two"},
      {stem + "\\dumps\\nonumber.dmp", "MDMP three"},
      {stem + "\\dumps\\SarvelInstaller.log", "installer"},
      {stem + "\\dumps\\report.log", "report"},
      {stem + "\\dumps\\other.log", "other"},
  };
  // Names are gathered into sets so that a missing or extra entry fails as a short list of names.
  std::set<std::string> names, expected_names;
  const auto entries = ReadZip(path);
  for (const auto& [name, entry] : entries) {
    names.insert(name);
    EXPECT_EQ(Z_DEFLATED, entry.method) << name;
    // The zero date shows that entries carry no file time; ZipEntry starts at 1, so the 0 was
    // really read.
    EXPECT_EQ(0u, entry.dos_date) << name;
    // EXPECT_TRUE over a comparison avoids printing 200000 bytes on failure. The count test guards
    // at(), which throws for an unexpected name.
    if (expected.count(name)) EXPECT_TRUE(expected.at(name) == entry.bytes) << name;
  }
  for (const auto& entry : expected) expected_names.insert(entry.first);
  EXPECT_EQ(expected_names, names);

  // The dumps folder's files go, archived or not, but the two kept logs.
  EXPECT_FALSE(fs::exists(dumps() / L"svl-2490-200.dmp"));
  EXPECT_FALSE(fs::exists(dumps() / L"nonumber.dmp"));
  EXPECT_FALSE(fs::exists(dumps() / L"other.log"));
  // This file was empty and never went in, yet it is deleted with the others.
  EXPECT_FALSE(fs::exists(dumps() / L"zero.log"));
  EXPECT_TRUE(fs::exists(dumps() / L"SarvelInstaller.log"));
  EXPECT_TRUE(fs::exists(dumps() / L"report.log"));
  // Outside the dumps folder nothing is deleted.
  EXPECT_TRUE(fs::exists(settings() / L"gui.log"));
}

TEST_F(ProblemReportTest, dump_numbers_and_the_crash_mark) {
  // In the first case 2489 beats 12 by value. In the third the dump has a number, but a name
  // without the crash mark has no place for it.
  struct Case {
    std::vector<std::wstring> dumps;
    bool crash;
    std::wstring expected;
  } cases[] = {
      {{L"svl-2489-1.dmp", L"svl-12-2.dmp"}, true, L"N_Win_crash2489_a_2489_X.zip"},
      {{}, true, L"N_Win_crash_a_2489_X.zip"},
      {{L"svl-2489-1.dmp"}, false, L"N_Win_a_2489_X.zip"},
      // Fewer than two dashes, or no number between them: no number.
      {{L"svl-2489.dmp", L"a-b-c.dmp", L"a--5.dmp"}, true, L"N_Win_crash_a_2489_X.zip"},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test and not per case, so files of the case before are removed here.
    Clear();
    Write(settings() / L"gui.log", "g");
    // A dump outside the dumps folder neither numbers the report nor goes.
    Write(settings() / L"svl-9999-1.dmp", "outside");
    for (const auto& name : c.dumps) Write(dumps() / name, "MDMP");
    const std::wstring name = c.crash ? L"N_Win_crash_a_2489_X.zip" : L"N_Win_a_2489_X.zip";
    const std::wstring path = BuildReportArchive(name);
    EXPECT_EQ((temp() / c.expected).wstring(), path);
    EXPECT_TRUE(fs::exists(settings() / L"svl-9999-1.dmp"));
    // Dumps go even when no number could be read from their names.
    for (const auto& dump : c.dumps) EXPECT_FALSE(fs::exists(dumps() / dump)) << wide_to_utf8(dump);
  }
}

TEST_F(ProblemReportTest, unreadable_files_are_left_out_and_nothing_found_writes_nothing) {
  // Nothing to collect: no archive at all.
  EXPECT_EQ(L"", BuildReportArchive(L"none.zip"));
  // With nothing listed the function returns before it creates the zip.
  EXPECT_FALSE(fs::exists(temp() / L"none.zip"));

  // Only files that cannot go in: an empty one, a directory named like a
  // log, a file locked by its writer and one of 4 GiB (sparse: no disk used).
  Write(settings() / L"empty.log", "");
  fs::create_directories(settings() / L"dir.log");
  Write(settings() / L"locked.log", "locked");
  // Share mode 0 refuses any other open while this handle lives, so the report cannot read the
  // file.
  const HANDLE locked = ::CreateFileW((settings() / L"locked.log").wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, locked);
  const std::wstring huge = (settings() / L"huge.log").wstring();
  {
    const HANDLE file = ::CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD returned = 0;
    ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER size;
    // The size is 4294967312 bytes, above the limit of 4294967295. Its low 32 bits are just 16, so
    // a size cut to 32 bits would pass as a tiny file and fail this test.
    size.QuadPart = 0x100000000LL + 16;
    ASSERT_TRUE(::SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(file));
    ::CloseHandle(file);
  }
  // An empty dump is listed and marked for deletion but cannot become an entry.
  Write(dumps() / L"svl-2489-1.dmp", "");
  EXPECT_EQ(L"", BuildReportArchive(L"left_out.zip"));
  // The archive without entries stays; the dumps stay too, as nothing went in.
  EXPECT_TRUE(fs::exists(temp() / L"left_out.zip"));
  // ReadZip is also empty for a file it cannot open, hence the separate check that the file
  // exists.
  EXPECT_TRUE(ReadZip((temp() / L"left_out.zip").wstring()).empty());
  EXPECT_TRUE(fs::exists(dumps() / L"svl-2489-1.dmp"));

  // With one readable file beside them, only that one goes in.
  Write(settings() / L"gui.log", "readable");
  const std::wstring path = BuildReportArchive(L"one.zip");
  ::CloseHandle(locked);
  ASSERT_EQ((temp() / L"one.zip").wstring(), path);
  const auto entries = ReadZip(path);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("readable", entries.at("one\\gui.log").bytes);
  // One entry is enough: now the empty dump is deleted, though it did not go in itself.
  EXPECT_FALSE(fs::exists(dumps() / L"svl-2489-1.dmp"));
  fs::remove(huge);
}

TEST_F(ProblemReportTest, an_archive_that_cannot_be_made_deletes_nothing) {
  Write(settings() / L"gui.log", "g");
  Write(dumps() / L"svl-2489-1.dmp", "MDMP");
  // A folder where the archive should go: the zip cannot be created.
  fs::create_directories(temp() / L"blocked.zip");
  // The failed creation must come back as an empty path and not as an exception.
  EXPECT_EQ(L"", BuildReportArchive(L"blocked.zip"));
  EXPECT_TRUE(fs::exists(dumps() / L"svl-2489-1.dmp"));
  fs::remove_all(temp() / L"blocked.zip");
}

// The running instance's side: a control-pipe server with an owner that records.
class UploadRecorder : public ControlPipe::IServerOwner {
public:
  void OnPipePublicLink(const std::wstring&) override {}
  // The one callback that matters to the test; the others merely complete the interface.
  void OnPipeUploadLogs(const std::wstring& path) override { paths.push_back(path); }
  void StoreScreenshot(const std::wstring&, bool, bool) override {}
  void OnPromoDialogResult(int) override {}
  void OnAreaPromoDialogResult(int) override {}
  void ShowAboutDialog(int) override {}
  void ShowCopiedBalloon() override {}
  void CountEvent(int) override {}
  std::vector<std::wstring> paths;  // GUI thread
};

class NoOverlays : public ControlPipe::IOverlayStateSource {
public:
  int GetOverlayState(const std::wstring&) override { return 0; }
};

LRESULT CALLBACK InvokerWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  // The invoker's messages arrive at this window and run the posted calls here, on the thread that
  // created it. Without this hand-over the calls would never run.
  if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) return result;
  return ::DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(ProblemReportTest, with_upload_the_running_instance_gets_the_archive_path) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = &InvokerWindowProcedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"Sarvel.ReportTestInstance";
  ::RegisterClassW(&window_class);
  // Never shown; it exists to receive the messages of the invoker and the server.
  const HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                        nullptr, window_class.hInstance, nullptr);
  ASSERT_TRUE(window);
  // The instance runs: no "-silent" start of another one.
  const HANDLE instance = ::CreateMutexW(nullptr, FALSE, ControlPipe::GetInstanceMutexName().c_str());
  {
    // The inner block makes the server, the owner and the invoker go, in that order, before the
    // window they use is destroyed.
    GUIThreadInvoker invoker(window);
    UploadRecorder owner;
    NoOverlays overlays;
    ControlPipe::Server server(window, &owner, &overlays, ControlPipe::Server::SyncSource());
    ASSERT_TRUE(server.Start());
    // Comes before the reporter starts, so its request meets an owner that is ready.
    server.SetOwnerReady();

    Write(settings() / L"gui.log", "uploaded");
    Write(dumps() / L"svl-2489-1.dmp", "MDMP");
    // The report waits for the pipe's answer while this thread serves the
    // posted job: run it on a worker.
    std::atomic<bool> done{false};
    std::thread reporter([&] {
      CreateProblemReport(L"", true, true);
      done = true;
    });
    // Pumping serves the job on this thread. Waiting for both conditions means the worker has
    // finished, so join() does not block a thread that no longer pumps.
    EXPECT_TRUE(sarvel::test::ui::pump_until([&] { return done && !owner.paths.empty(); }, 60s));
    reporter.join();
    ASSERT_EQ(1u, owner.paths.size());
    const fs::path archive = owner.paths[0];
    // Compares the folders themselves, as two spellings of one path can differ.
    EXPECT_TRUE(fs::equivalent(temp(), archive.parent_path())) << archive.string();
    // No name given: the UI id stands for it; a dump numbers the crash.
    const std::string name = wide_to_utf8(archive.filename().wstring());
    EXPECT_NE(std::string::npos, name.find("_Win_crash2489_" + ClientIds::GetUiSv2Id() + "_2489_")) << name;
    // The archive stays in the temporary folder for the instance to send.
    const auto entries = ReadZip(archive.wstring());
    // The log and the dump.
    EXPECT_EQ(2u, entries.size());
    EXPECT_FALSE(fs::exists(dumps() / L"svl-2489-1.dmp"));
  }
  ::CloseHandle(instance);
  ::DestroyWindow(window);
}

// Last of the file: the run shuts the UI runtime of this process down.
// Window enumeration callbacks are called with the system's calling convention.
BOOL CALLBACK CollectWindow(HWND window, LPARAM set) {
  reinterpret_cast<std::set<HWND>*>(set)->insert(window);
  // TRUE keeps the enumeration going to the last window.
  return TRUE;
}

// Carries input and result through the single LPARAM of the callback.
struct WindowSearch {
  const std::set<HWND>* before;
  HWND found;
};

BOOL CALLBACK FindNewVisibleWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  // The search does not stop at a hit, so the last new visible window is the one kept.
  if (!search->before->count(window) && ::IsWindowVisible(window)) search->found = window;
  return TRUE;
}

TEST_F(ProblemReportTest, without_upload_the_archive_moves_to_the_desktop_and_is_shown) {
  // The prefix's desktop is the Unix home folder: the user's desktop goes to
  // a folder of the test's own for this run.
  sarvel::test::temp_folder own_desktop;
  const wchar_t* const shell_folders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::wstring earlier;
  // Remembers whether the value existed at all, since restoring an absent value means deleting it.
  const bool had_earlier = Util::ReadRegistryString(L"Desktop", earlier, shell_folders);
  Util::WriteRegistryString(L"Desktop", own_desktop.path().wstring(), shell_folders);
  struct Restore {
    const wchar_t* key;
    bool had;
    std::wstring value;
    // A destructor puts the value back even when an ASSERT returns early. The object is declared
    // after own_desktop and so is destroyed before it: the registry stops pointing at the folder
    // before the folder object goes.
    ~Restore() {
      if (had)
        Util::WriteRegistryString(L"Desktop", value, key);
      else
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Desktop");
    }
  } restore{shell_folders, had_earlier, earlier};
  const fs::path desktop = Util::GetKnownFolderPath(FOLDERID_Desktop, CSIDL_DESKTOP);
  // Stops the test if the redirection did not take effect, before a report could land on the
  // user's real desktop.
  ASSERT_TRUE(fs::equivalent(own_desktop.path(), desktop)) << desktop.string();
  boost::system::error_code ignored;
  Write(settings() / L"gui.log", "shown");
  // The windows open beforehand, so that the new one can be told apart.
  std::set<HWND> before;
  ::EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&before));

  CreateProblemReport(L"ann.lee_4001", false, false);

  std::vector<fs::path> moved;
  for (fs::directory_iterator it(desktop, ignored), end; !ignored && it != end; it.increment(ignored))
    if (it->path().extension() == L".zip") moved.push_back(it->path());
  // ASSERT, as the next lines read the first element.
  ASSERT_EQ(1u, moved.size());
  const std::string name = wide_to_utf8(moved[0].filename().wstring());
  EXPECT_NE(std::string::npos, name.find("_Win_ann-lee_4001_2489_")) << name;
  const auto entries = ReadZip(moved[0].wstring());
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("shown", entries.begin()->second.bytes);
  // The archive was moved, not copied.
  EXPECT_FALSE(fs::exists(temp() / moved[0].filename()));

  // Wine opens a new file browser window for the selection: look, then close it.
  HWND browser = nullptr;
  EXPECT_TRUE(sarvel::test::ui::pump_until(
      [&] {
        WindowSearch search{&before, nullptr};
        ::EnumWindows(&FindNewVisibleWindow, reinterpret_cast<LPARAM>(&search));
        browser = search.found;
        return browser != nullptr;
      },
      60s));
  if (browser) {
    // The condition is never true, so this simply pumps messages for two seconds and gives the
    // window time to draw before the screenshot.
    sarvel::test::ui::pump_until([] { return false; }, 2s);
    sarvel::test::ui::save_screenshot(browser, "problem_report", "desktop");
    ::PostMessageW(browser, WM_CLOSE, 0, 0);
  }
}

}  // namespace
