#pragma once
// What the tests that sign in against the emulator share: a settings folder
// and registry key as a fresh install has them, the test user's account, and
// the holder's core made against the emulator, the real factory put back
// afterwards.
#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/settings/settings.hpp"

#include <boost/filesystem/operations.hpp>

#include <functional>
#include <string>

#include <windows.h>

namespace signed_in_test {

// The user the tests sign in as.
constexpr const char* Login = "ann";
constexpr const char* Password = "pw";
constexpr const char* Uid = "4001";

inline void RemoveState() {
  namespace fs = boost::filesystem;
  boost::system::error_code ignored;
  const fs::path folder = Settings::GetSettingsFolder();
  for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    fs::remove_all(it->path(), ignored);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
}

inline void AddAccount(sarvel::test::cloud_emulator& emulator, const std::string& token) {
  sarvel::test::cloud_account account;
  account.login = Login;
  account.password = Password;
  account.uid = Uid;
  account.token = token;
  emulator.tree().add_account(account);
}

using FacadeTuning = std::function<void(sarvel::core::detail::core_application&)>;

// Every core the holder starts talks to the emulator; `tune` adjusts each one.
// A fresh account's cloud stays online only, as the window tests expect.
inline void UseEmulatedCore(sarvel::test::cloud_emulator& emulator, FacadeTuning tune = nullptr) {
  UploaderHolder::SetFirstStartSyncsAll(false);
  UploaderHolder::SetCoreFactory([&emulator, tune](const boost::filesystem::path& folder, bool) {
    auto facade = sarvel::core::detail::make_emulated_facade(emulator, folder);
    if (tune) tune(*facade);
    return facade;
  });
}

// The status of an accepted cloud operation is asked for every 200 ms, not every five minutes.
inline void PollOperationsQuickly(sarvel::core::detail::core_application& facade) {
  facade.operations_timing.list_spacing = std::chrono::milliseconds(50);
  facade.operations_timing.poll_period = std::chrono::milliseconds(200);
}

// Click counters reach the emulator's click host through its tunnel.
inline void RouteTelemetryThroughEmulator(sarvel::core::detail::core_application& facade,
                                          sarvel::test::cloud_emulator& emulator) {
  facade.telemetry_manager()->set_proxy("connect", "127.0.0.1", emulator.proxy_port(), boost::none, boost::none);
}

inline void UseRealCore() {
  UploaderHolder::SetFirstStartSyncsAll(true);
  UploaderHolder::SetCoreFactory([](const boost::filesystem::path& folder, bool test_mode) {
    return sarvel::core::detail::core_application::create(folder, test_mode);
  });
}

}  // namespace signed_in_test
