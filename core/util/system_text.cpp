/*
 * Answers which Windows generation is running and turns error codes into log text. The version is
 * queried once and kept, so later calls only read it. For system errors the text is sought in
 * English first, then in the user's language, and last from the error category; the log forms wrap
 * that result.
 */
#include "core/util/system_text.hpp"

#include <cstring>

namespace sarvel::core::detail {
namespace {

OSVERSIONINFOW query_windows_version() {
  OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  // Cleared again because a failed call may leave the structure partly filled. With a zero
  // platform id, both version tests below return false.
  if (!GetVersionExW(&info)) std::memset(&info, 0, sizeof info);
  return info;
}

// Read during static initialisation, before the program's entry runs.
const OSVERSIONINFOW& read_at_start = windows_version();

std::string english_system_message(DWORD value) {
  char* buffer = nullptr;
  // Inserts are ignored because no arguments are passed for placeholders such as %1. With
  // ALLOCATE_BUFFER the function allocates the text itself and stores its address in buffer, hence
  // the cast; LocalFree must release it.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  const DWORD length = FormatMessageA(flags, nullptr, value, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                      reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer) message.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  return message;
}

std::string user_language_system_message(DWORD value) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  const DWORD length = FormatMessageW(flags, nullptr, value, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer) {
    // The first call only measures the UTF-8 size, the second converts. As the length is passed
    // explicitly, no terminating null is counted or written.
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      message.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), &message[0], size, nullptr, nullptr);
    }
  }
  if (buffer) LocalFree(buffer);
  return message;
}

}  // namespace

// The function-local static makes the query run on first use, even if another source's static
// initialisation gets here first.
const OSVERSIONINFOW& windows_version() {
  static const OSVERSIONINFOW info = query_windows_version();
  return info;
}

bool is_windows_nt5() {
  const OSVERSIONINFOW& v = windows_version();
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 5;
}

bool is_windows_nt6_or_later() {
  const OSVERSIONINFOW& v = windows_version();
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion > 5;
}

std::string system_error_text(const boost::system::error_code& code) {
  const std::string value = std::to_string(code.value());
  if (code.category() == boost::system::system_category()) {
    const auto system_value = static_cast<DWORD>(code.value());
    std::string message = english_system_message(system_value);
    // The English text can be missing on systems without that language's messages.
    if (message.empty()) message = user_language_system_message(system_value);
    // Error 5 arrives as "Access is denied." plus a line break and ends up as "5, Access is
    // denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
      message.pop_back();
    if (!message.empty()) return value + ", " + message;
  }
  return value + ", " + code.message();
}

std::string error_log_text(const boost::system::error_code& code) {
  // The \a puts a single BEL control character into the text, not a backslash and a letter.
  return " error \a (\"" + system_error_text(code) + "\")";
}

// The log form already carries the value, so the two texts agree.
std::string error_text(const boost::system::error_code& code) { return error_log_text(code); }

}  // namespace sarvel::core::detail
