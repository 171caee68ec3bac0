#pragma once
// Who this client is: the two per-user installation ids, the analytics device
// id, the test mode, the short OS description and per-session object names.
// (ClientInfo::Build, the identification text made of them, is defined here too.)
#include <string>

namespace ClientIds {

// The text without '{', '}' and '-' when exactly 32 characters remain, else empty.
std::string NormalizeId(const std::string& text);
// The "\Quorin\ui" id, or 32 'F'; the file is only read.
std::string GetUiId();
// The "\Quorin\ui_sv2" id, made and stored when missing, or 32 'E'.
std::string GetUiSv2Id();
// Kept in the registry once chosen: the ui id, else the ui_sv2 id, else 32 'D'.
std::string GetDeviceId();
inline std::string GetAnalyticsDeviceId() { return GetDeviceId(); }

}  // namespace ClientIds

namespace Util {

// The marker "Sarvel2.test_mode" in the home folder, looked for once.
bool IsTestMode();
// Where IsTestMode looks, from HOMEDRIVE and HOMEPATH as they are now.
std::wstring GetTestModeMarkerPath();
// "win 6.1.7601 Service Pack 1"; empty when the version is unknown.
std::string GetOsDescription();

}  // namespace Util

// The base name, followed by "SessionId-" and the session id when asked for.
std::wstring MakeInstanceName(const std::wstring& base, bool with_session);
