#pragma once
// The shell folder browser's initial folder and the folders the user may not
// pick. The dialog's construction and running come with the dialogs.
#include <boost/filesystem/path.hpp>

#include <set>
#include <string>

class FolderPickerDialog {
public:
  // A well-known folder (CSIDL_*); nothing changes when it cannot be resolved.
  void SetInitialFolder(int csidl);
  // True when the path is an excluded folder or lies inside one. Elements
  // compare without regard to case, as the file system does.
  bool IsExcluded(const boost::filesystem::path& path) const;

  const wchar_t* initialFolder = nullptr;
  bool expandInitialFolder = false;
  std::wstring initialFolderText;
  std::set<boost::filesystem::path> excludedFolders;
};
