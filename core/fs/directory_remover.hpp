#pragma once
// Removes a local folder tree asynchronously on an I/O service, every entry
// after everything below it, asking a filter before each removal. Links and
// junctions are removed as entries; their targets are never entered.
#include "core/fs/directory_walker.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

class directory_remover_impl {
public:
  using done_handler = boost::function<void(const boost::system::error_code&)>;
  // Asked with success whether an entry may go; told again with the error when its removal failed.
  using filter_handler = boost::function<bool(const boost::system::error_code&, const boost::filesystem::path&)>;

  explicit directory_remover_impl(boost::asio::io_context& io);
  ~directory_remover_impl();

  // With keep_root the root itself stays, only what is below it may go.
  void async_remove(const boost::filesystem::path& root, done_handler done, filter_handler filter,
                    bool keep_root = false);
  void cancel();

  struct task {
    task(boost::asio::io_context& io, const boost::filesystem::path& root_path) : root(root_path), walker(io) {}
    boost::system::error_code first_error;
    boost::filesystem::path root;
    boost::filesystem::path last_entry;
    bool keep_root = false;
    util::detail::directory_walker_impl walker;
  };

private:
  static bool on_entry(const boost::weak_ptr<task>& weak_task, const done_handler& done, const filter_handler& filter,
                       const boost::filesystem::path& p, const boost::system::error_code& walk_error);

  boost::asio::io_context& io_;
  boost::shared_ptr<task> current_;
};

// Removes one entry without following it: a file or file link with DeleteFileW, a
// folder or folder link with RemoveDirectoryW. A missing entry is no error.
void remove_entry(const boost::filesystem::path& p, boost::system::error_code& error);

}  // namespace sarvel::core::detail
