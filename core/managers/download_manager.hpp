/*
 * Declares the interface for starting and cancelling downloads and the class that carries them
 * out. Public calls only queue work on a strand; the private methods are the steps, each handing
 * the same context to the next. Between steps the object is kept alive by the handlers bound to
 * it, and a recursive mutex guards the record of what can be cancelled.
 */
#pragma once
// Brings cloud files and folders the user asks for to the local disk, outside
// the sync engine: metadata, local folder or file, verified by SHA-256 and
// moved into place under a free name.
#include "core/managers/transfer_managers.hpp"
#include "core/util/client_info.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/asio/io_service_strand.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace sarvel::core::detail {

class digest;
class downloader;
class rest_api_result;
class rest_api_stub;
class request_canceller;

class download_manager {
public:
  virtual ~download_manager() = default;
  // Returns before any work is done; the outcome arrives through the completion.
  virtual void download(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
                        const transfer_completion& completion) = 0;
  // Asks for a stop and does not call the completion itself; that is left to the step that was
  // interrupted. An unknown id has no entry to cancel.
  virtual void cancel(std::uint32_t task_id) = 0;
};

// Must be owned by a boost::shared_ptr, since both public calls use shared_from_this.
class download_manager_impl : public download_manager, public boost::enable_shared_from_this<download_manager_impl> {
public:
  // `rest_origin` empty: the build's API host.
  download_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                        const ClientInfo& info, const std::string& rest_origin = {});
  ~download_manager_impl() override;

  void download(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_tracker>& progress,
                const transfer_completion& completion) override;
  void cancel(std::uint32_t task_id) override;


  // After this many numbered names the move into place gives up.
  static constexpr int numbered_name_limit = 10000;

private:
  struct download_context;
  typedef boost::shared_ptr<download_context> context_ptr;

  void request_file_info(const context_ptr& context);
  void on_file_info(const rest_api_result& result, const boost::property_tree::ptree& answer,
                    const context_ptr& context);
  // This and the next two methods return false only after the context has been failed, so the
  // caller must stop without reporting again.
  bool create_unique_local_directories(const context_ptr& context);
  bool create_local_directories(const boost::filesystem::path& path, const context_ptr& context,
                                const std::string& method);
  bool partial_download_size(const context_ptr& context, const std::string& method,
                             boost::optional<std::int64_t>& size);
  void request_file_download(const context_ptr& context);
  void start_digest(const context_ptr& context, const boost::filesystem::path& file, bool downloaded);
  void on_progress(std::uint64_t count, std::int64_t resume_offset, const context_ptr& context);
  void on_file_downloaded(int result, const rest_api_result& rest, const boost::system::error_code& error,
                          const context_ptr& context);
  // Also called directly, without a queue, when the digest was taken during the transfer.
  void on_hash_calculated(const boost::system::error_code& error, const boost::shared_ptr<digest>& value,
                          const context_ptr& context, bool downloaded);
  void move_into_place(const context_ptr& context);
  void finish(const context_ptr& context, const boost::system::error_code& code);
  void fail(const context_ptr& context, const std::string& method, const boost::system::error_code& code);
  void fail_with_result(const context_ptr& context, const std::string& method, const rest_api_result& result,
                        const boost::system::error_code& code);
  void notify_progress(const context_ptr& context);

  // The running metadata request or hashing by task id, at most one per task. Guarded by lock_.
  std::map<std::uint32_t, boost::shared_ptr<request_canceller>> in_flight_;
  // Recursive because one step calls the next with the lock held, and some of those lock again.
  boost::recursive_mutex lock_;
  // Held by reference, so it has to outlive the manager.
  boost::asio::io_service& io_;
  // Runs a cancel after the start queued before it, and keeps progress reports apart.
  boost::asio::io_service::strand strand_;
  boost::shared_ptr<http_client> client_;
  boost::shared_ptr<rest_api_stub> stub_;
  boost::shared_ptr<downloader> downloader_;
  std::string token_;
};

}  // namespace sarvel::core::detail
