#pragma once
// What the task manager tells the windows and services of the transfer tasks
// after each batch of the core's task events, on the GUI thread. A listener
// must not add or remove listeners from inside a call.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>

namespace sarvel::core::detail {
class task2;
}

namespace Uploader {

class ITaskListener {
public:
  using TaskMap = std::map<std::uint32_t, boost::shared_ptr<sarvel::core::detail::task2>>;

  virtual ~ITaskListener() = default;
  // Tasks the core added.
  virtual void OnTasksAdded(TaskMap& tasks) = 0;
  virtual void OnTasksUpdated(TaskMap& tasks) = 0;
  // Tasks the core removed.
  virtual void OnTasksRemoved(TaskMap& tasks) = 0;
  // Changed tasks and the last task value of the batch.
  virtual void OnTasksStateChanged(TaskMap& tasks, std::int32_t value) = 0;
};

}  // namespace Uploader
