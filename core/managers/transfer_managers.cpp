#include "core/managers/transfer_managers.hpp"

#include "core/tasks/task2.hpp"

#include <boost/asio/error.hpp>

namespace sarvel::core::detail {

void held_transfers::hold(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
                          const transfer_completion& completion) {
  if (!task) return;
  std::lock_guard<std::mutex> lock(mutex_);
  held_[task->id] = held_transfer{task, progress, completion};
}

void held_transfers::cancel(std::uint32_t task_id) { finish(task_id, boost::asio::error::operation_aborted); }

bool held_transfers::finish(std::uint32_t task_id, const boost::system::error_code& error) {
  transfer_completion completion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = held_.find(task_id);
    if (found == held_.end()) return false;
    completion = found->second.completion;
    held_.erase(found);
  }
  if (completion) completion(error);
  return true;
}

std::size_t held_transfers::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

}  // namespace sarvel::core::detail
