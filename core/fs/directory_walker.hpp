#pragma once
// Enumerates a local folder on an I/O service in slices of about 100 ms, so
// that other handlers on the same thread run in between.
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>
#include <list>

namespace sarvel::util::detail {

class directory_walker_impl {
public:
  // Called with each entry name, then once with an empty path at the end.
  using walk_handler = boost::function<void(const boost::filesystem::path&, const boost::system::error_code&)>;
  // Called with each path relative to the root (depth first, pre-order); true
  // enters a folder. A last call with an empty path ends the walk.
  using tree_handler = boost::function<bool(const boost::filesystem::path&, const boost::system::error_code&)>;

  explicit directory_walker_impl(boost::asio::io_context& io);

  void async_walk(const boost::filesystem::path& root, walk_handler handler);
  void async_walk_tree(const boost::filesystem::path& root, tree_handler handler);

  // Ends the walk: its handler gets the last call (empty path) at its next
  // step. The walker object must stay alive until then.
  void stop() { iterators_.reset(); }

  // The error that ended the walk early (also handed to the last call);
  // clear when every entry was reached.
  const boost::system::error_code& error() const { return error_; }

  // Tests stand in for device errors met while reading a folder that opened.
  using increment_fault = boost::system::error_code (*)(const boost::filesystem::path& folder);
  static void set_increment_fault_for_tests(increment_fault fault);

private:
  // One open folder level; the identity lets a tree walk refuse to re-enter a
  // folder that is already open above it (a link to an ancestor).
  struct level {
    boost::filesystem::directory_iterator it;
    boost::filesystem::path folder;
  };
  using iterator_list = std::list<level>;

  static void step(directory_walker_impl* self, boost::weak_ptr<iterator_list> list, walk_handler handler,
                   boost::asio::io_context* io);
  static void tree_step(directory_walker_impl* self, boost::weak_ptr<iterator_list> list, tree_handler handler,
                        boost::asio::io_context* io);
  static bool is_open_ancestor(const iterator_list& list, const boost::filesystem::path& folder);
  // Advances the innermost level; false when the folder could not be read on,
  // which ends the whole walk with that error.
  bool advance(iterator_list& list);

  boost::asio::io_context& io_;
  boost::shared_ptr<iterator_list> iterators_;
  boost::system::error_code error_;
};

}  // namespace sarvel::util::detail
