#pragma once
// The status item of a sync stopped on an error: its tray menu entry and
// command, its status text, a balloon shown once per problem, and the actions
// behind them (show the item, the page for more cloud space, the disk-full
// dialog that starts the system's disk clean-up or turns the free-space
// check off).
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <set>
#include <string>
#include <utility>

#include <windows.h>

class CBalloonInfo;

namespace QrTaskDialog {
class Dialog;
}

// The last component of the path, cut to 20 characters and "..." when longer.
std::wstring ShortenForDisplay(const std::wstring& path);

// The balloons already shown, by (error, path); emptied when the core becomes idle.
class ShownSyncErrors {
public:
  using Key = std::pair<boost::system::error_code, std::wstring>;

  static ShownSyncErrors& Instance();

  bool Contains(const Key& key) const { return keys_.count(key) != 0; }
  void Insert(const Key& key) { keys_.insert(key); }
  void Clear() { keys_.clear(); }
  std::size_t Size() const { return keys_.size(); }

private:
  struct Less {
    bool operator()(const Key& a, const Key& b) const;
  };
  std::set<Key, Less> keys_;
};

class SyncError : public IApplicationStateHandler, public boost::enable_shared_from_this<SyncError> {
public:
  static constexpr int MenuCommand = 20021;
  // The free space below which the core stops syncing, in MB.
  static constexpr int DiskFullLimitMb = 200;
  // The disk-full dialog's buttons.
  static constexpr int CloseButton = 8, FreeUpSpaceButton = 4, DisableCheckButton = 5;

  static boost::shared_ptr<SyncError> Create(const boost::system::error_code& error, const std::wstring& path);
  SyncError(const boost::system::error_code& error, const std::wstring& path) : error_(error), path_(path) {}
  ~SyncError();

  bool AppendMenuItems(HMENU menu) override;
  bool OnMenuCommand(std::int32_t id) override;
  std::wstring GetStatusText() override;
  boost::shared_ptr<CBalloonInfo> GetBalloon() override;

  static std::wstring GetMaxFileSizeText();
  static void ShowErrorItem(const std::wstring& path);
  static void OpenMoreSpacePage();
  static void ShowDiskFullDialog(const boost::weak_ptr<SyncError>& self);
  static void OnDiskFullDialogClosed(const boost::weak_ptr<SyncError>& self);

  // The disk clean-up program of the system folder, never one found elsewhere by search order.
  static std::wstring DiskCleanupPath();

  const boost::system::error_code& GetError() const { return error_; }
  const std::wstring& GetPath() const { return path_; }
  const boost::shared_ptr<QrTaskDialog::Dialog>& GetDiskFullDialog() const { return disk_full_dialog_; }

private:
  boost::system::error_code error_;
  std::wstring path_;
  boost::shared_ptr<QrTaskDialog::Dialog> disk_full_dialog_;
};
