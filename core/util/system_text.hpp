#pragma once
// The Windows version read once at start-up, and error texts as log lines show them.
#include <boost/system/error_code.hpp>
#include <windows.h>
#include <string>

namespace sarvel::core::detail {

// Zeroed when the version query failed.
const OSVERSIONINFOW& windows_version();
bool is_windows_nt5();
bool is_windows_nt6_or_later();

// "<value>, <message>": the English system message without its trailing
// period and line break, else the category's message.
std::string system_error_text(const boost::system::error_code& code);
// " error \a (\"<system_error_text>\")", appended to log lines.
std::string error_log_text(const boost::system::error_code& code);
// " error \a (\"<value>, <message>\")": the form the state files' log lines
// append, always with the error's value.
std::string error_text(const boost::system::error_code& code);

}  // namespace sarvel::core::detail
