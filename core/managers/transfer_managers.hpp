#pragma once
// The REST download and upload managers as the facade builds them, and the
// holding of requests that tests complete or fail.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <mutex>

namespace sarvel::core::detail {

class http_client;
class progress_tracker;
class public_url_manager;
class task2;

// How a manager ends a transfer: no error is success.
typedef boost::function<void(const boost::system::error_code&)> transfer_completion;

// One request a manager holds.
struct held_transfer {
  boost::shared_ptr<task2> task;
  boost::shared_ptr<progress_tracker> progress;
  transfer_completion completion;
};

class held_transfers {
public:
  void hold(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
            const transfer_completion& completion);
  // A cancelled request ends with operation_aborted, as a transfer stopped midway does.
  void cancel(std::uint32_t task_id);
  // Ends the held request of the task with the error (none: success); false when none is held.
  bool finish(std::uint32_t task_id, const boost::system::error_code& error);
  std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, held_transfer> held_;
};

}  // namespace sarvel::core::detail

// The managers live in their own headers; the facade reaches both through this one.
#include "core/managers/download_manager.hpp"
#include "core/managers/upload_manager.hpp"
