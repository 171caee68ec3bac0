#pragma once
// Turns any name (for example one from the cloud) into one that a Windows
// volume accepts, and builds the numbered alternatives "stem (N).ext".
#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <string>

namespace sarvel::core::detail {

std::wstring make_valid_file_name(const std::wstring& name);
// make_valid_file_name, then cut to at most limit units (0: no limit).
std::wstring valid_file_name(const std::wstring& name, bool is_directory, std::size_t limit);
std::wstring truncate_file_name(const std::string& utf8_name, bool is_directory, std::size_t limit);

// The longest name a Windows folder holds, in UTF-16 units.
constexpr std::size_t longest_file_name = 255;

std::wstring numbered_name(const std::wstring& name, bool is_directory, std::size_t limit);
boost::filesystem::path make_numbered_path(const boost::filesystem::path& p, bool is_directory, std::size_t limit);

// Every component after the root made valid.
boost::filesystem::path sanitize_path_components(const boost::filesystem::path& p);
// A cloud text cut at separator into valid local names; never leaves the folder it is joined to.
boost::filesystem::path cloud_text_to_local_path(const std::wstring& text, wchar_t separator);

}  // namespace sarvel::core::detail
