#pragma once
// Stands for the display-information store of the content services until
// they are built: where new main windows are placed, kept in display.conf.
#include <string>

#include <windows.h>

namespace Uploader {

struct CUploaderDisplayInfo {
  // A default placement on the primary monitor.
  CUploaderDisplayInfo();

  bool maximized = false;
  RECT rect = {};
  // The quick-access section and its folders and files groups are expanded.
  bool quick_access_expanded = true;
  bool quick_access_folders_expanded = true;
  bool quick_access_files_expanded = true;
};

class CUploaderDisplayInfoHolder {
public:
  virtual ~CUploaderDisplayInfoHolder() = default;

  virtual void Set(const CUploaderDisplayInfo& info) { info_ = info; }
  virtual const CUploaderDisplayInfo* Get() const { return &info_; }

  // Reads display.conf of the per-user folder; a missing or unreadable file keeps the record.
  void Load(const std::wstring& user_folder);
  void Save(const std::wstring& file_path) const;
  static std::wstring FilePath(const std::wstring& user_folder);

private:
  CUploaderDisplayInfo info_;
};

}  // namespace Uploader
