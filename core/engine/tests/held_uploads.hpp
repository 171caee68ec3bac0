#pragma once
// An upload manager that holds what it is given until the test completes,
// fails or cancels it; the facade tests install it before start.
#include "core/managers/transfer_managers.hpp"
#include "core/managers/upload_manager.hpp"

namespace sarvel::core::detail {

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
