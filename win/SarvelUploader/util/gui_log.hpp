#pragma once
// The application's log "gui.log": one stream for the process, opened in the
// settings folder with a block of start-up lines that identifies the build,
// the command line, the system, the process and the folder.
#include <boost/shared_ptr.hpp>

#include <string>

namespace sarvel::core::logging {
class log_stream;
}

namespace Util {
struct SystemVersion;
}

namespace Logging {

// Replaces the open log (writers holding the old one finish into it), makes
// the folder (no parents) and writes the start-up lines.
void OpenGuiLog(const std::wstring& settings_folder);
void CloseGuiLog();
// Empty while no log is open; writers check before writing.
boost::shared_ptr<sarvel::core::logging::log_stream> GetGuiLog();
// For threads without a log of their own: the line is written on the GUI thread.
void PostGuiLogLine(const std::wstring& text);
// One line when the log is open, else nothing.
void WriteGuiLogLine(const std::string& text);
// Outside text (names, server messages) for a log line: control characters as
// \xNN escapes, so that it cannot forge lines.
std::string EscapeControlCharacters(const std::string& text);
// "Windows 6.1.7601(x86) - Windows 7 Service Pack 1".
std::string GetGuiOsText();
// The command line with the value of "-settoken" written as "***".
std::wstring MaskCommandLine(const std::wstring& command_line);

}  // namespace Logging

namespace Util {

// The marketing name of the version, else its numbers; then a blank and the
// service-pack text.
std::string GetWindowsProductName(const SystemVersion& version);

}  // namespace Util
