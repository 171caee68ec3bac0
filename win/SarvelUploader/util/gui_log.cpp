#include "win/SarvelUploader/util/gui_log.hpp"

#include "core/logging/log_stream.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/app_version.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include <cstdio>
#include <cwctype>
#include <mutex>
#include <vector>

namespace Logging {

namespace {

using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;
using sarvel::core::logging::log_stream;

#if defined(_WIN64)
const char* const BuildArchitecture = " (x64)";
#else
const char* const BuildArchitecture = " (x86)";
#endif

// Writers on other threads copy the reference while the GUI thread replaces it.
std::mutex gui_log_mutex;
boost::shared_ptr<log_stream> gui_log;

bool IsWow64Once() {
  static const bool wow64 = Util::IsWow64();
  return wow64;
}

// One argument of a command line as the system's splitter reads it: where it
// lies in the text and what it says without its quotes.
struct Argument {
  std::size_t begin;
  std::size_t end;
  std::wstring text;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::vector<Argument> SplitArguments(const std::wstring& line) {
  std::vector<Argument> arguments;
  std::size_t at = 0;
  const std::size_t n = line.size();
  // The program's path: up to the closing quote, or the first blank.
  if (n > 0) {
    Argument program{0, 0, L""};
    if (line[0] == L'"') {
      const std::size_t close = line.find(L'"', 1);
      program.end = close == std::wstring::npos ? n : close + 1;
      program.text = line.substr(1, (close == std::wstring::npos ? n : close) - 1);
    } else {
      while (program.end < n && !IsBlank(line[program.end])) ++program.end;
      program.text = line.substr(0, program.end);
    }
    arguments.push_back(program);
    at = program.end;
  }
  for (;;) {
    while (at < n && IsBlank(line[at])) ++at;
    if (at >= n) break;
    Argument argument{at, at, L""};
    bool quoted = false;
    while (at < n && (quoted || !IsBlank(line[at]))) {
      std::size_t slashes = 0;
      while (at < n && line[at] == L'\\') {
        ++slashes;
        ++at;
      }
      if (at < n && line[at] == L'"') {
        argument.text.append(slashes / 2, L'\\');
        if (slashes % 2) {
          argument.text += L'"';
        } else if (quoted && at + 1 < n && line[at + 1] == L'"') {
          argument.text += L'"';
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.text.append(slashes, L'\\');
        if (at < n && (quoted || !IsBlank(line[at]))) argument.text += line[at++];
      }
    }
    argument.end = at;
    arguments.push_back(argument);
  }
  return arguments;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::string DecimalVersion(const Util::SystemVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

}  // namespace

std::wstring MaskCommandLine(const std::wstring& command_line) {
  const std::wstring option = L"-settoken";
  const std::vector<Argument> arguments = SplitArguments(command_line);
  // Spans to hide, in order; each is written as "***". The argument after the
  // option is hidden whatever it is, and is still looked at as an option
  // itself: a token must not show however the line was put together.
  std::vector<std::pair<std::size_t, std::size_t>> hidden;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::wstring text = Lower(arguments[i].text);
    if (text == option) {
      if (i + 1 < arguments.size()) hidden.emplace_back(arguments[i + 1].begin, arguments[i + 1].end);
    } else if (text.size() > option.size() && text.compare(0, option.size(), option) == 0 &&
               (text[option.size()] == L'=' || text[option.size()] == L':')) {
      // The value joined to the option: what follows the sign, a closing quote kept.
      const std::size_t from = command_line.find_first_of(L"=:", arguments[i].begin) + 1;
      std::size_t to = arguments[i].end;
      if (to > from && command_line[to - 1] == L'"') --to;
      hidden.emplace_back(from, to);
    }
  }
  std::wstring masked;
  std::size_t at = 0;
  for (const auto& span : hidden) {
    if (span.first < at) continue;  // inside a span already hidden
    masked.append(command_line, at, span.first - at);
    masked += L"***";
    at = span.second;
  }
  masked.append(command_line, at, std::wstring::npos);
  return masked;
}

void OpenGuiLog(const std::wstring& settings_folder) {
  const auto log = boost::make_shared<log_stream>(0xA00000u, 0u, 3);
  {
    std::lock_guard<std::mutex> lock(gui_log_mutex);
    gui_log = log;
  }
  ::CreateDirectoryW(settings_folder.c_str(), nullptr);
  log->open(boost::filesystem::path(settings_folder) / utf8_to_wide("gui.log"));
  *log << std::endl << std::endl;
  *log << "Version: " << ApplicationVersion << BuildArchitecture << std::endl;
  *log << "CommandLine: " << wide_to_utf8(MaskCommandLine(::GetCommandLineW())) << std::endl;
  *log << "OS: " << GetGuiOsText() << std::endl;
  *log << "Process id: " << ::GetCurrentProcessId() << std::endl;
  *log << "Settings folder: \"" << wide_to_utf8(settings_folder) << "\"" << std::endl;
  if (!Util::IsUacEnabled())
    *log << "UAC (LUA) is disabled => Disk's menu items can be disappeared in Explorer's context menu" << std::endl;
}

void CloseGuiLog() {
  boost::shared_ptr<log_stream> log;
  {
    std::lock_guard<std::mutex> lock(gui_log_mutex);
    log.swap(gui_log);
  }
  if (log) log->close();
}

boost::shared_ptr<log_stream> GetGuiLog() {
  std::lock_guard<std::mutex> lock(gui_log_mutex);
  return gui_log;
}

void PostGuiLogLine(const std::wstring& text) {
  const std::string line = wide_to_utf8(text);
  GUIThreadInvoker::Post([line] { WriteGuiLogLine(line); }, std::string());
}

void WriteGuiLogLine(const std::string& text) {
  if (const auto log = GetGuiLog()) *log << text << std::endl;
}

std::string EscapeControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string GetGuiOsText() {
  Util::SystemVersion v;
  if (!Util::GetSystemVersion(v)) return "Windows. ERROR: OS version can not be obtained.";
  return "Windows " + DecimalVersion(v) + (IsWow64Once() ? " (x64)" : "(x86)") + " - " +
         Util::GetWindowsProductName(v);
}

}  // namespace Logging

namespace Util {

std::string GetWindowsProductName(const SystemVersion& v) {
  const bool workstation = v.product_type == VER_NT_WORKSTATION;
  const char* name = nullptr;
  if (v.major == 5 && v.minor == 0) {
    name = "Windows 2000";
  } else if (v.major == 5 && v.minor == 1) {
    name = "Windows XP";
  } else if (v.major == 5 && v.minor == 2) {
    SYSTEM_INFO system;
    ::GetNativeSystemInfo(&system);
    if (::GetSystemMetrics(SM_SERVERR2) != 0) {
      name = "Windows Server 2003 R2";
    } else if (v.suite_mask & VER_SUITE_WH_SERVER) {
      name = "Windows Home Server";
    } else if (workstation && system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
      name = "Windows XP Professional x64 Edition";
    } else {
      name = "Windows Server 2003";
    }
  } else if (v.major == 6 && v.minor == 0) {
    name = workstation ? "Windows Vista" : "Windows Server 2008";
  } else if (v.major == 6 && v.minor == 1) {
    name = workstation ? "Windows 7" : "Windows Server 2008 R2";
  } else if (v.major == 6 && v.minor == 2) {
    name = workstation ? "Windows 8" : "Windows Server 2012";
  } else if (v.major == 6 && v.minor == 3) {
    name = workstation ? "Windows 8.1" : "Windows Server 2012 R2";
  } else if (v.major == 10 && v.minor == 0) {
    name = workstation ? "Windows 10" : "Windows Server 2016";
  }
  return (name ? std::string(name) : Logging::DecimalVersion(v)) + " " +
         sarvel::core::detail::wide_to_utf8(v.service_pack);
}

}  // namespace Util
