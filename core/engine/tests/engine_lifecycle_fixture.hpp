#pragma once
// A real engine with its own threads over a sync folder in a temporary
// folder; HOMEDRIVE and HOMEPATH point into that folder before the engine is
// built, so that no marker of the machine decides the test mode.
#include "core/engine/core_impl.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"
#include "tools/test_support/log_text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace sarvel::core::detail {

using sarvel::test::count_of;

class engine_lifecycle_fixture : public ::testing::Test {
protected:
  engine_lifecycle_fixture() {
    boost::filesystem::create_directories(folder.path() / L"home");
    ::SetEnvironmentVariableW(L"HOMEDRIVE", L"");
    ::SetEnvironmentVariableW(L"HOMEPATH", (folder.path() / L"home").wstring().c_str());
    root = folder.path() / L"root";
    boost::filesystem::create_directories(root);
  }
  ~engine_lifecycle_fixture() override {
    for (auto& engine : engines) engine->shutdown();
  }

  // A new engine with the install id and version; shut down at the end of the test.
  boost::shared_ptr<core_impl> make_engine(const std::string& install = "abcd1234",
                                           const std::string& version = "1.2.3") {
    auto engine = boost::make_shared<core_impl>();
    engine->install_id = install;
    engine->version_text = version;
    engine->data_path = core_impl::data_path_of_install_id(install);
    engines.push_back(engine);
    return engine;
  }

  // The core log of the sync folder as written so far, without CRs.
  static std::string read_log(const boost::filesystem::path& sync_root) {
    std::string text = sarvel::test::temp_folder::read_file(sync_root / L".sync" / L"sync_core.log");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }
  // Lines reach the file within half a second of being written; waits for the text.
  static bool wait_for_log(const boost::filesystem::path& sync_root, const std::string& text,
                           std::chrono::seconds limit = std::chrono::seconds(20)) {
    return wait_until([&] { return read_log(sync_root).find(text) != std::string::npos; }, limit);
  }
  // How often a text stands in another.
  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return sarvel::test::wait_until(done, limit);
  }
  // Runs a step under the engine lock.
  static void locked(const boost::shared_ptr<core_impl>& engine, const std::function<void()>& step) {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    step();
  }

  sarvel::test::temp_folder folder;
  boost::filesystem::path root;
  std::vector<boost::shared_ptr<core_impl>> engines;
};

}  // namespace sarvel::core::detail
