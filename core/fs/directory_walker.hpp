#pragma once
// Enumerates a local folder on an I/O service in slices of about 100 ms, so
// that other handlers on the same thread run in between.
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <list>
#include <vector>

namespace sarvel::core::detail {
class file_record;
}

namespace sarvel::util::detail {

class directory_walker_impl {
public:
  // Called with each entry name, then once with an empty path at the end.
  using walk_handler = boost::function<void(const boost::filesystem::path&, const boost::system::error_code&)>;
  // Called with each path relative to the root (depth first, pre-order); true
  // enters a folder. A last call with an empty path ends the walk.
  using tree_handler = boost::function<bool(const boost::filesystem::path&, const boost::system::error_code&)>;

  // Called with each entry name and its record where the enumeration itself
  // describes the entry (null for reparse points, which need a read by path),
  // then once with an empty path at the end.
  using record_handler = boost::function<void(const boost::filesystem::path&, const core::detail::file_record*,
                                              const boost::system::error_code&)>;

  explicit directory_walker_impl(boost::asio::io_context& io);

  void async_walk(const boost::filesystem::path& root, walk_handler handler);
  void async_walk_tree(const boost::filesystem::path& root, tree_handler handler);
  // One level, each record taken from the enumeration's own data.
  void async_walk_records(const boost::filesystem::path& root, record_handler handler);

  // Ends the walk: its handler gets the last call (empty path) at its next
  // step. The walker object must stay alive until then.
  void stop() {
    iterators_.reset();
    records_.reset();
  }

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
  // An open folder and the batch of entries last read from it.
  struct record_batch {
    void* folder = nullptr;  // the open handle
    boost::filesystem::path path;
    std::uint32_t volume_serial = 0;
    std::vector<unsigned char> buffer;
    std::size_t offset = 0;
    bool filled = false;
    bool restart = true;
    bool done = false;
    record_batch() = default;
    record_batch(const record_batch&) = delete;
    record_batch& operator=(const record_batch&) = delete;
    ~record_batch();
  };

  static void step(directory_walker_impl* self, boost::weak_ptr<iterator_list> list, walk_handler handler,
                   boost::asio::io_context* io);
  static void tree_step(directory_walker_impl* self, boost::weak_ptr<iterator_list> list, tree_handler handler,
                        boost::asio::io_context* io);
  static void records_step(directory_walker_impl* self, boost::weak_ptr<record_batch> batch, record_handler handler,
                           boost::asio::io_context* io);
  // Moves to the next entry, reading a batch when needed; false at the end or
  // on an error (kept in error_).
  bool next_record(record_batch& batch);
  static bool is_open_ancestor(const iterator_list& list, const boost::filesystem::path& folder);
  // Advances the innermost level; false when the folder could not be read on,
  // which ends the whole walk with that error.
  bool advance(iterator_list& list);

  boost::asio::io_context& io_;
  boost::shared_ptr<iterator_list> iterators_;
  boost::shared_ptr<record_batch> records_;
  boost::system::error_code error_;
};

}  // namespace sarvel::util::detail
