#pragma once
// The facade fixture with what the sync folder's and the switch's tests add:
// steps under a watchdog, folders per case, the service's remote
// configuration and the whole cloud synced as the service layer sets it up.
#include "core/engine/tests/facade_fixture.hpp"
#include "core/engine/tests/facade_at_origin.hpp"

#include "core/state/common_db.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

// Ends the test program with a message when a step does not return in time: a wait that can
// never end (a lock taken in the wrong order) fails the run instead of hanging it.
class step_watchdog {
public:
  step_watchdog(const std::string& step, std::chrono::seconds limit)
      : thread_([this, step, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
          std::fprintf(stderr, "FAILED: %s did not return within %lld seconds\n", step.c_str(),
                       static_cast<long long>(limit.count()));
          std::fflush(stderr);
          std::_Exit(3);
        }) {}
  ~step_watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  step_watchdog(const step_watchdog&) = delete;
  step_watchdog& operator=(const step_watchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

class facade_sync_fixture : public facade_fixture {
protected:
  // Runs the step under a watchdog of a minute.
  template <class Step>
  static void guarded(const std::string& name, Step&& step) {
    step_watchdog watchdog(name, std::chrono::seconds(60));
    step();
  }

  // The sync folder, the settings and the temporary folder of one case, apart from the others'.
  void use_case_folders(const std::wstring& name) {
    root = folder.path() / name / L"root";
    settings = folder.path() / name / L"settings";
    tmp = folder.path() / name / L"tmp";
    boost::filesystem::create_directories(root);
    boost::filesystem::create_directories(tmp);
  }

  // As the service layer does before it starts the core: the state files of an earlier layout
  // move, and the whole cloud is synced.
  void sync_the_whole_cloud(core_application& facade) {
    ASSERT_TRUE(migrate_emulated_state_files(facade.shared_from_this(), root));
  }

  // The configuration record the service keeps for the client in DataSync, read again by the
  // facade's common database.
  bool set_remote_config(core_application& facade,
                         const std::vector<std::pair<std::string, sarvel::test::datasync_value>>& fields) {
    const std::string db = sarvel::test::datasync_model::public_id();
    emulator.datasync().delete_record(db, "config_v3", "windows");
    sarvel::test::datasync_fields record;
    for (const auto& f : fields) record.push_back(f);
    emulator.datasync().insert_record(db, {"config_v3", "windows", record});
    const auto cycles = boost::make_shared<std::atomic<int>>(0);
    facade.database->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
    facade.database->refresh();
    return wait_until([&] { return *cycles > 0; });
  }
};

}  // namespace sarvel::core::detail
