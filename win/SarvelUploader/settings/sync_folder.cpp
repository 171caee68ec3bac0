#include "win/SarvelUploader/settings/sync_folder.hpp"

#include "core/util/text.hpp"

#include <windows.h>

namespace SyncFolder {

namespace {

const char* const ReleasedId = "0000000";
constexpr std::size_t MaxLoginComponent = 100;

std::wstring MarkerPath(const std::wstring& folder, const wchar_t* name) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + L".sync\\" + name;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool ReadMarkerFile(const std::wstring& path, std::string& text) {
  text.clear();
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A user id is at most 20 digits; the first line is all that counts.
  char buffer[64];
  DWORD read = 0;
  const bool ok = ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) != FALSE;
  ::CloseHandle(file);
  if (!ok) return false;
  std::string line(buffer, read);
  const auto end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  else if (read == sizeof(buffer)) return false;
  if (line.empty()) return false;
  for (const char c : line)
    if (c < '0' || c > '9') return false;
  text = line;
  return true;
}

OwnerCheck CheckOwnerMarker(const std::wstring& folder, const std::string& user_id, bool ignore_released) {
  std::string text;
  if (ReadMarkerFile(MarkerPath(folder, L"~uid2"), text) && !(ignore_released && text == ReleasedId))
    return {text != user_id, text};
  if (ReadMarkerFile(MarkerPath(folder, L"~uid"), text)) return {text != user_id, text};
  return {};
}

void WriteOwnerMarker(const std::wstring& folder, const std::string& user_id) {
  const HANDLE file = ::CreateFileW(MarkerPath(folder, L"~uid2").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, user_id.data(), static_cast<DWORD>(user_id.size()), &written, nullptr);
  ::CloseHandle(file);
}

bool HasLegacyOwnerMarker(const std::wstring& folder) {
  if (!Exists(MarkerPath(folder, L"~uid"))) return false;
  std::string text;
  if (!ReadMarkerFile(MarkerPath(folder, L"~uid2"), text)) return true;
  return text != ReleasedId;
}

std::wstring SafeFolderComponent(const std::wstring& login) {
  std::wstring name;
  for (const wchar_t c : login) {
    const bool reserved = c < 0x20 || c == 0x7F || std::wstring(L"\\/:*?\"<>|").find(c) != std::wstring::npos;
    name += reserved ? L'_' : c;
  }
  if (name.size() > MaxLoginComponent) name.resize(MaxLoginComponent);
  // Windows drops trailing dots and blanks, which would name another folder.
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  if (name.empty() || name == L"." || name == L"..") name = L"_";
  return name;
}

std::wstring FindFreeFolderName(const std::wstring& parent, const std::string& user_id, const std::string& login) {
  if (login.empty()) return std::wstring();
  const std::wstring component = SafeFolderComponent(sarvel::core::detail::utf8_to_wide(login));
  std::wstring base = parent;
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  for (unsigned n = 0;; ++n) {
    std::wstring name = L"Sarvel";
    if (n >= 1) name += L"-" + component;
    if (n >= 2) name += L" " + std::to_wstring(n);
    const std::wstring candidate = base + name;
    if (!Exists(candidate)) return candidate;
    if (!CheckOwnerMarker(candidate, user_id, false).other_owner) return candidate;
  }
}

}  // namespace SyncFolder
