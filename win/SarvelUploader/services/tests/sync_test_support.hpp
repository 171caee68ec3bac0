#pragma once
// The sync services' tests: the real holder inside the hidden main frame,
// with the real facade against the emulator, the sync windows registered,
// and a driver that answers a dialog from another thread as a user would.
#include "core/engine/tests/emulated_facade.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/services/sync_errors.hpp"
#include "win/SarvelUploader/services/sync_user_interface.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/sync_user_interface.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace sync_test {

namespace fs = boost::filesystem;

inline void RemoveState() {
  boost::system::error_code ignored;
  const fs::path folder = Settings::GetSettingsFolder();
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    fs::remove_all(it->path(), ignored);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
}

inline void ClearStatus() {
  for (int kind = 1; kind <= 9; ++kind) AppStatusRegistry::Instance().Remove(kind);
  ShownSyncErrors::Instance().Clear();
}

// The status kinds present, for failure messages.
inline std::string StatusKinds() {
  std::string kinds;
  for (int kind = 1; kind <= 9; ++kind)
    if (AppStatusRegistry::Instance().Contains(kind)) kinds += std::to_string(kind) + " ";
  return kinds;
}

// The texts of a dialog's controls, by id.
inline std::wstring ControlText(HWND dialog, int id) {
  return sarvel::test::ui::window_text(sarvel::test::ui::find_child_by_id(dialog, id));
}

// Waits on its own thread for a top-level dialog with the caption, then runs
// the answer on it (the GUI thread is inside the dialog's loop meanwhile).
class DialogDriver {
public:
  DialogDriver(std::wstring caption, std::function<void(HWND)> answer)
      : caption_(std::move(caption)), answer_(std::move(answer)), thread_([this] { Run(); }) {}
  ~DialogDriver() {
    if (thread_.joinable()) thread_.join();
  }
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

  bool Found() const { return found_; }
  // Answered, or given up.
  bool Done() const { return done_; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

private:
  void Run() {
    HWND dialog = nullptr;
    sarvel::test::wait_until(
        [&] {
          // Top-level windows of every thread: the dialog belongs to the GUI
          // thread. A task dialog shows the text as its main instruction (control 100).
          dialog = nullptr;
          for (HWND candidate = nullptr; (candidate = ::FindWindowExW(nullptr, candidate, L"#32770", nullptr));) {
            if (!::IsWindowVisible(candidate)) continue;
            if (sarvel::test::ui::window_text(candidate) == caption_ ||
                sarvel::test::ui::window_text(::GetDlgItem(candidate, 100)) == caption_) {
              dialog = candidate;
              break;
            }
          }
          return dialog != nullptr;
        },
        std::chrono::seconds(120));
    if (dialog) {
      found_ = true;
      answer_(dialog);
    }
    done_ = true;
  }

  std::wstring caption_;
  std::function<void(HWND)> answer_;
  std::atomic<bool> found_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class SyncTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    ClearStatus();
    sarvel::test::cloud_account account;
    account.login = "ann";
    account.password = "pw";
    account.uid = "4001";
    account.token = "tok-sync";
    account.unlimited_upload = true;
    Prepare(account);
    emulator.tree().add_account(account);
    // A fresh account's cloud stays online only unless the case syncs it.
    UploaderHolder::SetFirstStartSyncsAll(false);
    UploaderHolder::SetCoreFactory([this](const fs::path& folder, bool) {
      return sarvel::core::detail::make_emulated_facade(emulator, folder);
    });
    sync_folder = temp.path() / L"Sync Ann";
    fs::create_directories(sync_folder);
    Settings::SettingsManager::Instance().User.SyncFolder.Assign(sync_folder.wstring());
    Settings::SettingsManager::Instance().Advanced.SyncEnabled.Assign(true);
    Uploader::SetSyncUserInterface(&windows);
  }
  void TearDown() override {
    Uploader::SetSyncUserInterface(nullptr);
    UploaderHolder::SetFirstStartSyncsAll(true);
    UploaderHolder::SetCoreFactory([](const fs::path& folder, bool test_mode) {
      return sarvel::core::detail::core_application::create(folder, test_mode);
    });
    ClearStatus();
    RemoveState();
  }
  // The account and the cloud before the emulator takes them.
  virtual void Prepare(sarvel::test::cloud_account& account) {}

  void Login(CMainFrame& frame) {
    ASSERT_TRUE(frame.Create());
    frame.OnLoggedIn("tok-sync", "4001", "ann");
    ASSERT_TRUE(frame.IsCoreStarted());
  }
  std::string UserFile(const wchar_t* name) const {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / name);
  }
  std::string GuiLog() const { return UserFile(L"gui.log"); }
  std::string CoreLog() const { return UserFile(L"core2.log"); }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  fs::path sync_folder;
  CSyncUserInterface windows;
};

}  // namespace sync_test
