#pragma once
// The problem report: the logs, crash dumps and a few state files packed into
// one zip named after the time, the account and the build, built by a second
// process of the program ("-createreport") and either handed to the running
// instance for upload or moved to the desktop and shown.
#include <cstdint>
#include <string>
#include <vector>

struct ReportFile {
  std::wstring path;  // the search folder with its backslash, then the name
  std::wstring name;  // as the listing gave it
  bool delete_after_archiving = false;
};

// Starts the reporter process and returns at once; login and uid are passed
// only when both are non-empty.
void LaunchProblemReporter(const std::wstring& login, const std::wstring& uid, bool upload, bool crash);
// The reporter's command line (the executable quoted, then the options).
std::wstring MakeProblemReporterCommandLine(const std::wstring& login, const std::wstring& uid, bool upload,
                                            bool crash);

// The body of the "-createreport" run; the process ends after it.
void CreateProblemReport(const std::wstring& name_text, bool upload, bool crash);

// "%d-%02d-%02d_%02d-%02d_Win_%s%s_%d_%s.zip"; empty on failure.
std::wstring MakeReportArchiveName(bool crash, const std::wstring& name_text);
// The full path of the written archive; empty when no archive holding a file was written.
std::wstring BuildReportArchive(const std::wstring& archive_name);
// Appends the folder's report files; raises the dump number for dumps of the dumps folder.
void CollectReportFiles(const std::wstring& folder, bool is_dumps_folder, std::int64_t& dump_number,
                        std::vector<ReportFile>& files);
// Replaces the first "_crash_" by the text.
void InsertCrashNumber(std::wstring& archive_name, const std::wstring& replacement);
