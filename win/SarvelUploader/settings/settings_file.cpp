#include "win/SarvelUploader/settings/settings_file.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_sections.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/property_tree/xml_parser.hpp>

#include <windows.h>

#include <sstream>

namespace Settings {

namespace {

using sarvel::core::detail::wide_to_utf8;

std::string Win32Error(const char* what, DWORD code) { return std::string(what) + " (error " + std::to_string(code) + ")"; }

}  // namespace

int XmlNestingDepth(const std::string& text, int limit) {
  int depth = 0;
  int deepest = 0;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      const auto end = text.find("-->", i + 4);
      i = end == std::string::npos ? size : end + 3;
      continue;
    }
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      const auto end = text.find("]]>", i + 9);
      i = end == std::string::npos ? size : end + 3;
      continue;
    }
    const char next = i + 1 < size ? text[i + 1] : '\0';
    const bool closing = next == '/';
    const bool markup = next == '?' || next == '!';
    // Up to the tag's end, stepping over quoted attribute values.
    std::size_t j = i + 1;
    char quote = 0;
    while (j < size && (quote || text[j] != '>')) {
      if (quote) {
        if (text[j] == quote) quote = 0;
      } else if (text[j] == '"' || text[j] == '\'') {
        quote = text[j];
      }
      ++j;
    }
    const bool empty_element = j < size && j > i + 1 && text[j - 1] == '/';
    if (closing) {
      if (depth > 0) --depth;
    } else if (!markup && !empty_element) {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (!markup && depth + 1 > deepest) {
      deepest = depth + 1;
    }
    i = j + 1;
  }
  return deepest;
}

bool ReplaceFileContents(const std::wstring& path, const std::string& bytes, std::string& error) {
  const std::wstring temp = path + L".new";
  const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = Win32Error("cannot create the file", ::GetLastError());
    return false;
  }
  bool written = true;
  std::size_t offset = 0;
  while (written && offset < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 1u << 20));
    DWORD done = 0;
    written = ::WriteFile(file, bytes.data() + offset, chunk, &done, nullptr) && done == chunk;
    offset += done;
  }
  if (!written) error = Win32Error("cannot write the file", ::GetLastError());
  if (written && !::FlushFileBuffers(file)) {
    written = false;
    error = Win32Error("cannot flush the file", ::GetLastError());
  }
  ::CloseHandle(file);
  if (written && !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = false;
    error = Win32Error("cannot replace the file", ::GetLastError());
  }
  if (!written) ::DeleteFileW(temp.c_str());
  return written;
}

SettingsFile::SettingsFile(std::vector<SettingsBase*> sections, std::set<std::wstring>* damaged)
    : path_(GetSettingsFolder() + L"\\settings.xml"), sections_(std::move(sections)), damaged_(damaged) {}

std::wstring SettingsFile::UserFilePath(const std::string& user_id) {
  return GetSettingsFolder() + L"\\" + sarvel::core::detail::utf8_to_wide(user_id) + L"\\settings.xml";
}

std::set<StorageKind> SettingsFile::DirtyKinds() const {
  std::set<StorageKind> kinds;
  for (const SettingsBase* section : sections_)
    if (section->IsDirty()) kinds.insert(section->Kind());
  return kinds;
}

const Tree* SettingsFile::FindDefaultUser(const Tree& root) {
  for (const auto& child : root) {
    if (child.first != "User") continue;
    if (child.second.get<std::string>(AttributePath("UID"), "InvalidUID") == "Default") return &child.second;
  }
  return nullptr;
}

void SettingsFile::LogLoadFailure(const std::wstring& path, const std::string& error) const {
  Logging::WriteGuiLogLine("Failed to load " + wide_to_utf8(path) + ". Error: " + error);
}

void SettingsFile::LogSaveFailure(const std::wstring& path) const {
  if (!quiet_) Logging::WriteGuiLogLine("Failed to save " + wide_to_utf8(path) + ". Error: " + error_);
}

bool SettingsFile::ReadDocument(const std::wstring& path, Tree& document, bool& damaged) {
  damaged = false;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = Win32Error("cannot open the file", ::GetLastError());
    return false;
  }
  std::string text;
  LARGE_INTEGER size{};
  bool read = ::GetFileSizeEx(file, &size) != FALSE;
  if (!read) {
    error_ = Win32Error("cannot read the file", ::GetLastError());
  } else if (static_cast<unsigned long long>(size.QuadPart) > MaxSettingsFileSize) {
    read = false;
    damaged = true;
    error_ = "the file is larger than 8 MiB";
  } else {
    text.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD done = 0;
    read = text.empty() || (::ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &done, nullptr) &&
                            done == text.size());
    if (!read) error_ = Win32Error("cannot read the file", ::GetLastError());
  }
  ::CloseHandle(file);
  if (!read) return false;
  if (XmlNestingDepth(text, MaxSettingsDepth) > MaxSettingsDepth) {
    damaged = true;
    error_ = "elements are nested deeper than 64 levels";
    return false;
  }
  try {
    std::istringstream stream(text);
    boost::property_tree::read_xml(stream, document);
  } catch (const std::exception& e) {
    damaged = true;
    error_ = e.what();
    return false;
  }
  return true;
}

void SettingsFile::LoadSection(SettingsBase& section, const Tree& node, std::string& first_error) {
  // One section's bad value costs only that section's keys.
  LoadErrorScope scope;
  try {
    section.Load(node);
  } catch (const std::exception& e) {
    scope.Report(e.what());
  }
  section.SetDirty(false);
  if (scope.Failed() && first_error.empty()) first_error = scope.Error();
}

bool SettingsFile::LoadCommon() {
  Tree document;
  bool damaged = false;
  if (!ReadDocument(path_, document, damaged)) {
    if (damaged && damaged_) damaged_->insert(path_);
    LogLoadFailure(path_, error_);
    return false;
  }
  // The root by reference: a copy of a large file's tree costs as much as its parsing.
  const Tree& root = ChildOrEmpty(document, "QuorinUploaderSettings");
  const Tree* user = FindDefaultUser(root);
  std::string first_error;
  for (SettingsBase* section : sections_) {
    if (section->Kind() == StorageKind::Root) LoadSection(*section, root, first_error);
    if (section->Kind() == StorageKind::DefaultUser && user) LoadSection(*section, *user, first_error);
  }
  if (first_error.empty()) return true;
  error_ = first_error;
  LogLoadFailure(path_, error_);
  return false;
}

bool SettingsFile::LoadUser(const std::string& user_id) {
  if (!IsValidUserId(user_id)) return false;
  const std::wstring path = UserFilePath(user_id);
  Tree document;
  bool damaged = false;
  if (!ReadDocument(path, document, damaged)) {
    if (damaged && damaged_) damaged_->insert(path);
    LogLoadFailure(path, error_);
    return false;
  }
  const Tree& root = ChildOrEmpty(document, "Settings");
  std::string first_error;
  for (SettingsBase* section : sections_)
    if (section->Kind() == StorageKind::PerUser) LoadSection(*section, root, first_error);
  if (first_error.empty()) return true;
  error_ = first_error;
  LogLoadFailure(path, error_);
  return false;
}

bool SettingsFile::WriteDocument(const std::wstring& path, const Tree& document) {
  std::ostringstream stream;
  try {
    boost::property_tree::write_xml(stream, document,
                                    boost::property_tree::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  } catch (const std::exception& e) {
    error_ = e.what();
    return false;
  }
  if (damaged_ && damaged_->count(path)) {
    // The unread file is kept for the user before it is replaced.
    const std::wstring aside = path + L".damaged";
    if (!::MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) &&
        ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      error_ = Win32Error("cannot keep the damaged file", ::GetLastError());
      return false;
    }
    damaged_->erase(path);
  }
  return ReplaceFileContents(path, stream.str(), error_);
}

bool SettingsFile::SaveCommon() {
  // Built in place: copying a large tree costs as much as writing it.
  Tree document;
  Tree& root = document.add_child("QuorinUploaderSettings", Tree());
  Tree& user = root.add_child("User", Tree());
  user.put(AttributePath("UID"), "Default");
  for (SettingsBase* section : sections_) {
    if (section->Kind() == StorageKind::Root) section->Save(root);
    if (section->Kind() == StorageKind::DefaultUser) section->Save(user);
  }
  if (!WriteDocument(path_, document)) {
    LogSaveFailure(path_);
    return false;
  }
  // Clean only once the file holds them: a failed write is tried again.
  for (SettingsBase* section : sections_)
    if (section->Kind() != StorageKind::PerUser) section->SetDirty(false);
  return true;
}

bool SettingsFile::SaveUser(const std::string& user_id) {
  if (!IsValidUserId(user_id)) return false;
  const std::wstring path = UserFilePath(user_id);
  Tree document;
  Tree& root = document.add_child("Settings", Tree());
  for (SettingsBase* section : sections_)
    if (section->Kind() == StorageKind::PerUser) section->Save(root);
  if (!WriteDocument(path, document)) {
    LogSaveFailure(path);
    return false;
  }
  for (SettingsBase* section : sections_)
    if (section->Kind() == StorageKind::PerUser) section->SetDirty(false);
  return true;
}

}  // namespace Settings
