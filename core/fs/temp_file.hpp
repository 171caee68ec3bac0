#pragma once
// A uniquely named temporary file in a caller's folder: created exclusively,
// written at offsets, then moved over its target or deleted.
#include "core/fs/file_service.hpp"
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>
#include <string>

namespace sarvel::core::detail {

// "~" + 26 base32 digits of MD5(now in microseconds, text) + ".tmp", in folder.
boost::filesystem::path tmp_file_name(const boost::filesystem::path& folder, const std::string& text);

class tmp_file {
public:
  using open_handler = boost::function<void(const boost::system::error_code&, const boost::filesystem::path&)>;
  using io_handler = win::win_iocp_file::io_handler;
  using commit_handler = boost::function<void(const boost::system::error_code&)>;

  struct task {
    explicit task(boost::asio::io_context& io) : file(io) {}
    boost::mutex mutex;
    iocp_file file;
    boost::filesystem::path path;  // empty until the file was created
  };

  explicit tmp_file(boost::asio::io_context& io);
  ~tmp_file();
  tmp_file(const tmp_file&) = delete;
  tmp_file& operator=(const tmp_file&) = delete;

  void async_open(const boost::filesystem::path& folder, open_handler handler);
  void async_write_at(const void* data, std::uint32_t size, std::uint64_t offset, io_handler handler);

  // Closes the file and moves it over target; the result is posted.
  template <class Handler>
  void commit(const boost::filesystem::path& target, Handler&& handler) {
    commit_file(target, commit_handler(std::forward<Handler>(handler)));
  }

  void cancel();
  // Deletes a created, uncommitted file.
  void close();

private:
  void commit_file(const boost::filesystem::path& target, const commit_handler& handler);
  static void on_created(const boost::system::error_code& error, const boost::filesystem::path& name,
                         const boost::weak_ptr<task>& weak_task, const open_handler& handler);

  boost::asio::io_context& io_;
  boost::mutex mutex_;
  boost::shared_ptr<task> task_;
};

}  // namespace sarvel::core::detail
