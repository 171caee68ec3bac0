#pragma once
// The REST download and upload managers as the facade builds them. The
// download side is still a least shape: a request is held until the test
// completes or fails it, or until it is cancelled.
#include "core/managers/upload_manager.hpp"
#include "core/util/client_info.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>

namespace sarvel::core::detail {

class http_client;
class progress_tracker;
class public_url_manager;
class task2;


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

class download_manager_impl {
public:
  download_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                        const ClientInfo& info);
  void download(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
                const transfer_completion& completion);
  void cancel(std::uint32_t task_id);

  held_transfers requests;

private:
  boost::asio::io_service& io_;
  boost::shared_ptr<http_client> client_;
  ClientInfo info_;
};

}  // namespace sarvel::core::detail
