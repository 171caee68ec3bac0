/*
 * Declares the interface for starting and cancelling an upload by its task, and the implementation
 * that runs it as a chain of handlers. The object must be owned by a boost::shared_ptr before the
 * first upload, because the step handlers bind shared_from_this() and so keep it alive while they
 * are pending. Uploads share requests_ and the log under mutex_; what belongs to one upload
 * travels in its upload_context.
 */
#pragma once
// The uploads the user starts outside the synchronised tree: digests, the
// REST uploader, a read-back of the cloud item and an optional public link.
#include "core/managers/transfer_managers.hpp"
#include "core/util/client_info.hpp"
#include "core/util/slim_mutex.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/asio/strand.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

class digest;
class http_client;
class progress_tracker;
class public_url_manager;
class request_canceller;
class rest_api_result;
class rest_api_stub;
class task2;
class uploader;

class upload_manager {
public:
  virtual ~upload_manager() = default;
  // The completion is posted once when the upload ends, never called inside this call.
  virtual void upload_file(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
                           const transfer_completion& completion) = 0;
  // Takes the id of the task that was given to upload_file.
  virtual void cancel(std::uint32_t task_id) = 0;
};

class upload_manager_impl : public upload_manager, public boost::enable_shared_from_this<upload_manager_impl> {
public:
  // `rest_origin` is the facade's REST API origin (empty: the build's).
  upload_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                      const ClientInfo& info, const boost::shared_ptr<public_url_manager>& links, std::ostream& log,
                      const std::string& rest_origin = {});
  ~upload_manager_impl() override;

  void upload_file(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
                   const transfer_completion& completion) override;
  void cancel(std::uint32_t task_id) override;

  struct upload_context;
  typedef boost::shared_ptr<upload_context> context_ptr;

private:
  // The on_ handlers lock mutex_ themselves, except on_upload_progress, which runs without it. The
  // other steps, fail and finish included, are called with the lock held and must not take it
  // again.
  void on_hash_calculated(const boost::system::error_code& error, const boost::shared_ptr<digest>& value,
                          const context_ptr& context);
  void request_file_upload(const context_ptr& context);
  void on_upload_progress(std::uint64_t bytes, std::int64_t remaining, std::int64_t offset,
                          const boost::shared_ptr<progress_tracker>& tracker);
  void on_file_uploaded(const boost::system::error_code& error, const context_ptr& context);
  void request_file_info(const context_ptr& context);
  void on_file_info(const rest_api_result& result, const boost::property_tree::ptree& reply,
                    const context_ptr& context);
  void publish(const context_ptr& context);
  void on_publish(const rest_api_result& result, const std::string& link, const context_ptr& context);
  void fail(const char* step, const context_ptr& context, const boost::system::error_code& error);
  void fail_with_result(const char* step, const context_ptr& context, const rest_api_result& result,
                        const boost::system::error_code& error);
  void finish(const context_ptr& context, const boost::system::error_code& error);
  void notify_progress(const boost::shared_ptr<progress_tracker>& tracker);
  void log_step(const char* step, const task2& task);

  // The canceller of the step in flight by task id. One entry per task is enough because the steps
  // of an upload follow one another; two uploads in flight under one id would overwrite each
  // other's entry.
  std::map<std::uint32_t, boost::shared_ptr<request_canceller>> requests_;
  // Held through every step: on the slim lock its waits cost no call into Wine's server.
  slim_mutex mutex_;
  boost::asio::io_service& io_;
  // Orders the progress reports only; the other handlers rely on mutex_.
  boost::asio::io_service::strand strand_;
  boost::shared_ptr<http_client> client_;
  boost::shared_ptr<rest_api_stub> stub_;
  boost::shared_ptr<uploader> uploader_;
  std::string token_;
  // May be null: uploads still work, but a task that asks for publishing fails.
  boost::shared_ptr<public_url_manager> links_;
  // Written with mutex_ held, so the lines of concurrent uploads do not mix.
  std::ostream& log_;
};

}  // namespace sarvel::core::detail
