#pragma once
// A signed-in program for the dialogs' tests: the real main frame, service
// layer and core facade against the emulator, the preferences made as the
// program makes them.
#include "win/SarvelUploader/ui/dialogs/preferences_dialog.hpp"

#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"

#include <gtest/gtest.h>

#include <ole2.h>

#include <chrono>
#include <memory>
#include <string>

namespace dialogs_test {

class SignedInFrameTest : public ::testing::Test {
protected:
  explicit SignedInFrameTest(const char* token) : token_(token) {}

  static Settings::SettingsManager& Store() { return Settings::SettingsManager::Instance(); }
  static constexpr std::chrono::seconds Patience{60};

  // The cloud's items before the frame starts.
  virtual void PrepareCloud() {}
  // What the frame signs in with; the frame exists, its core is not started.
  virtual std::string LoginToken() { return token_; }

  void SetUp() override {
    ::OleInitialize(nullptr);
    signed_in_test::RemoveState();
    for (Settings::SettingsBase* section : Store().GetSections()) section->Reset();
    Store().LastAuth.Clear();
    Store().Save();
    AppStatusRegistry::Instance().Remove(1);
    signed_in_test::AddAccount(emulator, token_);
    PrepareCloud();
    signed_in_test::UseEmulatedCore(emulator);
    Store().User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    Settings::SetPreferencesDialogFactory(&MakePreferencesDialog);
    frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(frame->Create());
    const std::string token = LoginToken();
    ASSERT_EQ(token_, token);
    frame->OnLoggedIn(token, signed_in_test::Uid, signed_in_test::Login);
    ASSERT_TRUE(sarvel::test::ui::pump_until([&] { return frame->IsCoreStarted(); }, Patience));
  }
  void TearDown() override {
    Store().CloseSettingsDialog();
    Settings::SetPreferencesDialogFactory(nullptr);
    if (frame) {
      frame->closeAllWindows();
      sarvel::test::ui::pump_until([&] { return frame->GetMainWindows().empty(); }, Patience);
      if (frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
      frame.reset();
    }
    signed_in_test::UseRealCore();
    signed_in_test::RemoveState();
    ::OleUninitialize();
  }

  const char* const token_;
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CMainFrame> frame;
};

}  // namespace dialogs_test
