#pragma once
// The per-account folder view settings of the windows: view mode and sort
// column of every folder the user arranged, and the quick-access view's mode,
// kept in "tree_settings.xml" in the account's folder. GUI thread only; the
// records change in memory and reach the file only when the account is left.
#include "win/SarvelUploader/content/disk_node_data.hpp"

#include <boost/optional/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <string>

namespace sarvel::core::detail {
class disk_info;
}

enum FolderViewMode {
  Table = 1,
  NormalIcons = 11,
  LargeIcons = 12,
  HugeIcons = 13,
};

struct FolderViewSettings {
  FolderViewSettings() = default;
  // The default record of a folder: the account's photo-stream and
  // screenshots folders in large icons by date, the downloads folder by date.
  explicit FolderViewSettings(const std::string& path);

  int viewMode = Table;
  int sortingColumnId = 0;
  bool standardSorting = true;
};

class DiskTreeSettings {
public:
  static DiskTreeSettings& Instance();

  // Writes the file of the account that is left, then reads that of `newId`;
  // the same id does nothing, the empty text leaves the store empty.
  void Load(const std::string& newId);
  void Save();
  std::wstring GetFilePath() const;

  FolderViewSettings Find(const std::string& path) const;
  // Stays valid until the next Load.
  FolderViewSettings& GetOrAdd(const std::string& path);
  // A folder most of whose children are pictures or videos opens in large icons.
  void DetectMediaFolder(const Uploader::DiskNodePtr& node);

  // The default record of a path for an account's disk information.
  static FolderViewSettings DefaultRecord(const std::string& path, const sarvel::core::detail::disk_info& info);
  static int ReadViewMode(const boost::property_tree::ptree& element);
  // `folder` is a disk information folder ("disk:/..."); absent counts as empty.
  static bool MatchesCloudFolder(const std::string& path, const boost::optional<std::string>& folder);

  const std::string& GetUserId() const { return userId; }
  const std::map<std::string, FolderViewSettings>& GetFolders() const { return folders; }

  int quickAccessViewMode = Table;

private:
  DiskTreeSettings() = default;
  void ReadFile();

  std::string userId;
  std::map<std::string, FolderViewSettings> folders;
};
