#pragma once
// Reading and writing the two "settings.xml" files: the common one in the
// settings folder, and one per user in the folder named by the user id.
#include "win/SarvelUploader/settings/settings_base.hpp"
#include "win/SarvelUploader/settings/settings_values.hpp"

#include <set>
#include <string>
#include <vector>

namespace Settings {

// Files larger than this, or nested deeper, are refused before parsing: the
// XML parser recurses once per level.
constexpr unsigned long long MaxSettingsFileSize = 8ull * 1024 * 1024;
constexpr int MaxSettingsDepth = 64;

class SettingsFile {
public:
  // `damaged` names the files that could not be read; each is moved aside as
  // "settings.xml.damaged" before it is first written.
  explicit SettingsFile(std::vector<SettingsBase*> sections, std::set<std::wstring>* damaged = nullptr);

  bool LoadCommon();
  bool LoadUser(const std::string& user_id);
  bool SaveCommon();
  bool SaveUser(const std::string& user_id);
  std::set<StorageKind> DirtyKinds() const;
  static const Tree* FindDefaultUser(const Tree& root);

  const std::wstring& Path() const { return path_; }
  static std::wstring UserFilePath(const std::string& user_id);
  // The failure logs of a save are left to the caller.
  void SetQuietSaves(bool quiet) { quiet_ = quiet; }
  const std::string& LastError() const { return error_; }

private:
  // Reads and parses a file within the limits; false with `error_` set.
  bool ReadDocument(const std::wstring& path, Tree& document, bool& damaged);
  bool WriteDocument(const std::wstring& path, const Tree& document);
  void LoadSection(SettingsBase& section, const Tree& node, std::string& first_error);
  void LogLoadFailure(const std::wstring& path, const std::string& error) const;
  void LogSaveFailure(const std::wstring& path) const;

  std::wstring path_;
  std::vector<SettingsBase*> sections_;
  std::set<std::wstring>* damaged_;
  bool quiet_ = false;
  std::string error_;
};

// Writes the bytes to a new file beside the target and puts it in the
// target's place, so that a failure leaves the old file whole.
bool ReplaceFileContents(const std::wstring& path, const std::string& bytes, std::string& error);
// The deepest element nesting of an XML text, counted without parsing.
int XmlNestingDepth(const std::string& text, int limit);

}  // namespace Settings
