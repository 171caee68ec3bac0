#pragma once
// What the quick-access, folder-optimizer and update tests share: a started
// facade pointed at the emulator, the cloud tree over it on this GUI thread,
// and the holder's service interface as far as these services reach it.
#include "core/engine/tests/emulated_facade.hpp"
#include "core/logging/log_stream.hpp"
#include "core/state/common_db.hpp"
#include "core/state/disk_info.hpp"
#include "win/SarvelUploader/content/directory_content_requester.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/preview_storage.hpp"
#include "win/SarvelUploader/content/tests/tree_test_support.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace quick_test {

using sarvel::test::ui::pump_until;
using Core = sarvel::core::detail::core_application;

// The holder's interface: its core and its tree; the rest is not reached here.
class HolderParts : public Uploader::IUploader {
public:
  Uploader::IDiskContent* GetDiskContent() override { return tree; }
  Uploader::ITaskManager* GetTaskManager() override { return nullptr; }
  Uploader::ILocalApps* GetLocalApps() override { return nullptr; }
  Uploader::ISyncManager* GetSyncManager() override { return nullptr; }
  Uploader::IQuickAccessItemsManager* GetQuickAccessItemsManager() override { return nullptr; }
  using Uploader::IUploader::GetDiskContent;
  using Uploader::IUploader::GetTaskManager;
  using Uploader::IUploader::GetLocalApps;
  using Uploader::IUploader::GetSyncManager;
  using Uploader::IUploader::GetQuickAccessItemsManager;
  boost::shared_ptr<Core> GetCore() const override { return core; }
  void SetSyncRoot(const std::wstring&) override {}
  void SetDisplayInfo(const Uploader::CUploaderDisplayInfo&) override {}
  Uploader::CUploaderDisplayInfo GetDisplayInfo() const override { return Uploader::CUploaderDisplayInfo(); }
  void SetActiveMainWindow(const boost::weak_ptr<Uploader::IUploaderMainWindow>&) override {}
  boost::shared_ptr<Uploader::IUploaderMainWindow> GetActiveMainWindow() const override { return nullptr; }
  boost::shared_ptr<sarvel::core::detail::disk_info> GetDiskInfo() const override {
    return core ? core->disk_info() : nullptr;
  }
  std::map<std::string, std::string> GetRemoteConfigValues() const override { return {}; }
  void OpenMainWindow(const Uploader::MainWindowStartParams&) override {}
  void ShowCloudPath(const boost::optional<std::string>&, std::int32_t) override {}
  void EmptyTrash() override {}
  void GetPublicLink(const std::string&, bool) override {}
  void UploadLogs(const std::wstring&) override {}
  bool IsConnected() const override { return true; }
  bool IsCoreStarted() const override { return core != nullptr; }
  boost::optional<std::int64_t> GetFreeSpace() const override { return boost::none; }
  std::wstring GetFreeSpaceText(bool) const override { return std::wstring(); }
  void SetUnlimitedAutoupload(bool, const AutouploadCompletion&) override {}
  void SetGallerixDownload(bool, const std::wstring&, bool) override {}
  boost::shared_ptr<PreviewCache> GetPreviewList(int icon_size) override {
    ++preview_list_requests;
    last_preview_size = icon_size;
    return previews.GetPreviewCache(icon_size);
  }
  HBITMAP GetPreviewBitmap(const Uploader::CDiskNodeData&, int) override { return nullptr; }
  void UpdateWindowOverlayFolder(Uploader::IUploaderMainWindow*, const boost::optional<std::string>&,
                                 const boost::optional<std::string>&) override {}
  void SetWindowOverlayClient(Uploader::IUploaderMainWindow*, bool) override {}
  void AddOverlayPath(const std::string&) override {}
  void RemoveOverlayPath(const std::string&) override {}
  bool GetSyncedCloudPath(const std::wstring&, std::string*, bool*) override { return false; }

  boost::shared_ptr<Core> core;
  Uploader::IDiskContent* tree = nullptr;
  PreviewStorage previews;
  int preview_list_requests = 0;
  int last_preview_size = 0;
};

// A signed-in account on the emulator and the facade started for it; the
// cloud tree on this thread lists through that facade.
class StartedCore : public ::testing::Test {
protected:
  static constexpr const char* token = "quick-token-71c3";
  static constexpr const char* uid = "5101";

  void SetUp() override {
    sarvel::test::cloud_account account;
    account.login = "quinn";
    account.password = "pw";
    account.uid = uid;
    account.token = token;
    emulator.tree().add_account(account);
    emulator.tree().require_token(token);
    settings = folder.path() / L"settings";
    sync_root = folder.path() / L"sync";
    tmp = folder.path() / L"tmp";
    boost::filesystem::create_directories(sync_root);
    boost::filesystem::create_directories(tmp);
  }
  void TearDown() override {
    tree.reset();
    if (core) core->reset();
  }

  // Call after the cloud is filled.
  void StartFacade() {
    core = sarvel::core::detail::make_emulated_facade(emulator, settings);
    core->configure(sarvel::core::detail::emulated_start_values(token, uid, sync_root, settings, tmp));
    core->set_event_handler(handler);
    core->start(false, false);
    parts.core = core;
    tree.reset(new tree_test::RecordingTree(journal));
    tree->core = core;
    tree->info = core->disk_info();
    tree->ResetTree();
    tree->GetRequester()->SetSource(core->directory_contents_getter());
    parts.tree = tree.get();
    // The holder's disk-information receiver asks for it at start.
    auto loaded = std::make_shared<std::promise<void>>();
    core->disk_info()->refresh(
        [loaded](boost::shared_ptr<sarvel::core::detail::disk_info>) {
          try {
            loaded->set_value();
          } catch (const std::future_error&) {
          }
        },
        true);
    auto done = loaded->get_future();
    ASSERT_TRUE(pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           std::chrono::seconds(60)))
        << "no disk information";
  }

  // The common configuration after a DataSync cycle, as the update check reads it.
  bool ConfigurationLoaded(const std::string& mode) {
    const auto loaded = [&] {
      const auto db = core->common_db();
      return db && !db->configuration(mode).empty();
    };
    if (pump_until(loaded, std::chrono::seconds(5))) return true;
    if (const auto db = core->common_db()) db->refresh();
    return pump_until(loaded, std::chrono::seconds(60));
  }

  // Lists the folder through the core into the tree.
  bool List(const std::string& path) {
    tree->RequestFolderContent(path, false);
    return pump_until(
        [&] {
          const auto node = tree->FindNode(path);
          return node && node->data.isContentLoaded;
        },
        std::chrono::seconds(60));
  }

  tree_test::FrameWindow frame;
  sarvel::test::temp_folder folder;
  boost::filesystem::path settings;
  boost::filesystem::path sync_root;
  boost::filesystem::path tmp;
  sarvel::test::cloud_emulator emulator;
  boost::shared_ptr<sarvel::core::detail::quiet_event_handler> handler =
      boost::make_shared<sarvel::core::detail::quiet_event_handler>();
  boost::shared_ptr<Core> core;
  tree_test::Journal journal;
  std::unique_ptr<tree_test::RecordingTree> tree;
  HolderParts parts;
};

}  // namespace quick_test
