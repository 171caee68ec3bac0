/*
 * Holds one account's view records in a map and moves them between that map and an XML file. The
 * file path is built from the current id, so Load has to save before it changes the id, then
 * clears the map and reads the new account's file. A path without a record gets a default worked
 * out from the running uploader's disk information: Find only returns it, while GetOrAdd stores
 * it, so the next Save writes it out.
 */
#include "win/SarvelUploader/content/disk_tree_settings.hpp"

#include "core/state/disk_info.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_file.hpp"
#include "win/SarvelUploader/settings/settings_sections.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <windows.h>

#include <sstream>

namespace {

using boost::property_tree::ptree;

const char FileName[] = "tree_settings.xml";

// The valid values are 1 and 11 to 13; ReadViewMode turns a number between or beyond them, such as
// 5, into Table.
bool IsKnownViewMode(int mode) { return mode == Table || (mode >= NormalIcons && mode <= HugeIcons); }

// Reads the whole file within the settings files' limits: the XML parser
// recurses once per element level, so a hostile file could exhaust the stack.
bool ReadLimitedFile(const std::wstring& path, std::string& text) {
  // Full sharing lets the open succeed while another process has the file open, even for writing
  // or deleting.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  bool read = ::GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) <= Settings::MaxSettingsFileSize;
  if (read) {
    text.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD done = 0;
    // An empty file counts as read without touching &text[0]; a read that returns fewer bytes than
    // the measured size fails.
    read = text.empty() ||
           (::ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size());
  }
  ::CloseHandle(file);
  return read && Settings::XmlNestingDepth(text, Settings::MaxSettingsDepth) <= Settings::MaxSettingsDepth;
}

// The file is written in text mode: its one line break is CR LF.
std::string ToTextMode(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // "a\nb" becomes "a\r\nb". Input must hold bare line feeds: an existing CR LF would gain a
    // second CR.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

FolderViewSettings::FolderViewSettings(const std::string& path) {
  // Each early return leaves the member initializers in force: Table, column 0, standard sorting.
  if (path.empty()) return;
  Uploader::IUploader* uploader = GetUploader();
  if (!uploader) return;
  const boost::shared_ptr<sarvel::core::detail::disk_info> info = uploader->GetDiskInfo();
  if (!info) return;
  *this = DiskTreeSettings::DefaultRecord(path, *info);
}

DiskTreeSettings& DiskTreeSettings::Instance() {
  static DiskTreeSettings settings;
  return settings;
}

FolderViewSettings DiskTreeSettings::DefaultRecord(const std::string& path,
                                                   const sarvel::core::detail::disk_info& info) {
  FolderViewSettings record;
  if (path.empty()) return record;
  // The order decides when one folder has two roles: a photo-stream folder that is also the
  // downloads folder gets large icons.
  if (MatchesCloudFolder(path, info.photostream_folder()) || MatchesCloudFolder(path, info.screenshots_folder())) {
    record.viewMode = LargeIcons;
    record.sortingColumnId = 3;
    record.standardSorting = false;
  } else if (MatchesCloudFolder(path, info.downloads_folder())) {
    record.sortingColumnId = 3;
    record.standardSorting = false;
  }
  return record;
}

bool DiskTreeSettings::MatchesCloudFolder(const std::string& path, const boost::optional<std::string>& folder) {
  // An absent folder compares as empty text, which DefaultRecord can't match because it returns
  // early on an empty path.
  std::string text = folder ? *folder : std::string();
  if (folder) PathUtils::StripDiskPrefix(text);
  return text == path;
}

std::wstring DiskTreeSettings::GetFilePath() const {
  // The id is the middle path component, so ReadFile and Save run their file work only with a
  // non-empty id.
  return Settings::GetSettingsFolder() + L"\\" + sarvel::core::detail::utf8_to_wide(userId) + L"\\" +
         sarvel::core::detail::utf8_to_wide(FileName);
}

FolderViewSettings DiskTreeSettings::Find(const std::string& path) const {
  const auto it = folders.find(path);
  return it != folders.end() ? it->second : FolderViewSettings(path);
}

FolderViewSettings& DiskTreeSettings::GetOrAdd(const std::string& path) {
  auto it = folders.find(path);
  // Map insertions don't move existing records, so references handed out earlier survive later
  // additions. A record added here also stops DetectMediaFolder from judging that path again.
  if (it == folders.end()) it = folders.emplace(path, FolderViewSettings(path)).first;
  return it->second;
}

int DiskTreeSettings::ReadViewMode(const ptree& element) {
  // A missing, unreadable or zero FilesViewMode falls back to the boolean IconViewMode. So 12
  // gives LargeIcons, 5 gives Table, and no mode with IconViewMode "true" gives NormalIcons.
  const int mode = element.get_optional<int>("<xmlattr>.FilesViewMode").value_or(0);
  if (mode == 0) return element.get_optional<bool>("<xmlattr>.IconViewMode").value_or(false) ? NormalIcons : Table;
  return IsKnownViewMode(mode) ? mode : Table;
}

void DiskTreeSettings::Load(const std::string& newId) {
  if (newId == userId) return;
  // Must run while userId still names the old account, or its records would land in the new
  // account's file.
  Save();
  // The id becomes a folder name: one that is not a plain number is no account.
  userId = Settings::IsValidUserId(newId) ? newId : std::string();
  folders.clear();
  if (userId.empty()) return;
  ReadFile();
}

void DiskTreeSettings::ReadFile() {
  try {
    std::string text;
    if (!ReadLimitedFile(GetFilePath(), text)) return;
    std::istringstream stream(text);
    ptree document;
    // Malformed XML throws here and ends in the handler below, before any record is changed.
    boost::property_tree::read_xml(stream, document);
    const auto root = document.get_child_optional("DiskTreeSettings");
    if (!root) return;
    // get_child throws when the element is missing, which skips the folder loop too; Save
    // therefore writes QuickAccess in every file.
    const ptree& quick = root->get_child("QuickAccess");  // none: nothing is loaded
    if (!quick.empty()) quickAccessViewMode = ReadViewMode(quick);
    for (const auto& child : *root) {
      if (child.first != "Folder") continue;
      const boost::optional<std::string> path = child.second.get_optional<std::string>("<xmlattr>.Path");
      if (!path) continue;
      FolderViewSettings record;
      record.viewMode = ReadViewMode(child.second);
      // Missing attributes take the same values as a fresh record, not the path's special default.
      record.sortingColumnId = child.second.get_optional<int>("<xmlattr>.SortingColumnId").value_or(0);
      record.standardSorting = child.second.get_optional<bool>("<xmlattr>.StandardSorting").value_or(true);
      // When a path occurs twice, the later element wins.
      folders[*path] = record;
    }
  } catch (const std::exception&) {
    // A broken file: what was read so far stays, nothing is reported.
  }
}

void DiskTreeSettings::Save() {
  if (userId.empty()) return;
  try {
    ptree settings;
    settings.put("QuickAccess.<xmlattr>.FilesViewMode", quickAccessViewMode);
    for (const auto& folder : folders) {
      // add_child appends a new element each time; put would overwrite the one "Folder" entry
      // again and again.
      ptree& element = settings.add_child("Folder", ptree());
      element.put("<xmlattr>.StandardSorting", folder.second.standardSorting);
      element.put("<xmlattr>.SortingColumnId", folder.second.sortingColumnId);
      element.put("<xmlattr>.FilesViewMode", folder.second.viewMode);
      element.put("<xmlattr>.Path", folder.first);
    }
    ptree document;
    document.add_child("DiskTreeSettings", settings);
    std::ostringstream stream;
    // Indent 0 keeps all elements on one line after the declaration.
    boost::property_tree::write_xml(stream, document,
                                    boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    // A new file put in the old one's place: a crash or a full disk mid-write
    // must not cost the account its stored layout.
    std::string error;
    Settings::ReplaceFileContents(GetFilePath(), ToTextMode(stream.str()), error);
  } catch (const std::exception&) {
    // Writing errors are swallowed; the records in memory stay.
  }
}

// Counts children until one side holds a strict majority. Of 5 children half is 2, so the third
// picture or video decides; of 4, two against two decides nothing and no record is made.
void DiskTreeSettings::DetectMediaFolder(const Uploader::DiskNodePtr& node) {
  if (!node) return;
  const boost::optional<std::string> path = node->data.GetPath();
  if (!path) {
    Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + node->data.name + "\"");
    return;
  }
  // An existing record, whether loaded or added in this session, wins over detection.
  if (folders.count(*path)) return;
  const std::size_t half = node->children.size() / 2;
  std::size_t media = 0;
  std::size_t other = 0;
  for (const Uploader::DiskNodePtr& child : node->children) {
    const std::string type = child->data.GetTypeName();
    if (type == "image" || type == "video") {
      if (++media > half) {
        // Only the mode is replaced, so a downloads folder full of pictures keeps its default sort
        // column.
        GetOrAdd(*path).viewMode = LargeIcons;
        return;
      }
    } else if (++other > half) {
      // With more than half of another type, the remaining children can't give media a majority.
      return;
    }
  }
}
