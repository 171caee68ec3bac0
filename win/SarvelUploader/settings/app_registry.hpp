#pragma once
// The application's values in the registry: the ones needed before the
// settings are loaded, shared with the installer and the shell extension, or
// that must outlive a crash.
#include <windows.h>

#include <boost/date_time/gregorian/greg_date.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace AppRegistry {

// The application's per-user key.
extern const wchar_t* const ApplicationKey;
// Its crash bookkeeping.
extern const wchar_t* const CrashKey;
// The older generation's keys, read by the shell extension.
extern const wchar_t* const OlderGenerationKey;
extern const wchar_t* const OlderInstallerKey;
extern const wchar_t* const InstallerKey;
extern const wchar_t* const RunKey;

// "AppTallyraDeviceId" as UTF-8; empty when missing.
std::string GetDeviceId();
// Writes nothing for a text that is not UTF-8; failures are swallowed.
void SetDeviceId(const std::string& id);

std::wstring GetRootFolder();
std::wstring GetSetupId();
std::wstring GetSetupDate();
std::wstring GetUpdateFilePath();

// Writes or deletes the Run value "Sarvel2"; a missing Run key is not made.
void SetAutoStart(bool enable);
// "SyncManPath", "DownloadsPath" (when given) and "FullVersion".
void WriteShellExtensionInfo(const std::wstring& downloads_path);

// Whether "LastCrashDate" is today's local date.
bool IsLastCrashToday();
// Records today as the crash day with a count of 1, unless it already is.
bool RegisterCrash();
// The one writer of the daily limit of crash reports.
void SetAllowedCrashSendingNumberPerDay(DWORD number);
// Today's local date; tests set another.
void SetTodayForTests(std::function<boost::gregorian::date()> today);

}  // namespace AppRegistry

namespace Util {

// False only when the machine's "EnableLUA" is a DWORD 0.
bool IsUacEnabled();
// The settings folder, the dumps folder and the other folders directly in the
// settings folder, for the problem report.
std::vector<std::wstring> ListLogFolders(const std::wstring& dumps_folder);
// The build number between the first two "-" of a dump's name; -1 when none.
std::int64_t ParseDumpBuildNumber(const std::wstring& name);

}  // namespace Util
