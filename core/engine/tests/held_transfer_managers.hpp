#pragma once
// Download and upload managers that hold what they are given until the test
// completes, fails or cancels it; the facade tests install them before start.
#include "core/managers/transfer_managers.hpp"

#include <atomic>

namespace sarvel::core::detail {

class held_download_manager : public download_manager {
public:
  void download(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
                const transfer_completion& completion) override {
    requests.hold(task, progress, completion);
  }
  void cancel(std::uint32_t task_id) override {
    if (!cancels_stay_under_way) requests.cancel(task_id);
  }

  held_transfers requests;
  // Set: a cancelled download stays held, its stop under way until the test ends it.
  std::atomic<bool> cancels_stay_under_way{false};
};

class held_upload_manager : public upload_manager {
public:
  void upload_file(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
                   const transfer_completion& completion) override {
    requests.hold(task, progress, completion);
  }
  void cancel(std::uint32_t task_id) override { requests.cancel(task_id); }

  held_transfers requests;
};

}  // namespace sarvel::core::detail
