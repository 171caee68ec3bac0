#pragma once
// Keeps the preview cache folder small: a walk every ten minutes adds up its
// files and, above 100,000,000 bytes, offers the largest ones to the preview
// manager, which deletes those not asked for lately.
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

// One level of a local folder, as the core lists local folders. The engine
// implements it; the managers may not reach the engine's listing.
class preview_folder_lister {
public:
  struct entry {
    bool directory = false;
    std::uint64_t size = 0;
  };
  typedef std::vector<std::pair<boost::filesystem::path, entry>> listing;  // entry names, in no order
  typedef boost::function<void(const boost::system::error_code&, const boost::shared_ptr<const listing>&)>
      completion;

  virtual ~preview_folder_lister() = default;
  // Returns at once; the completion is posted once.
  virtual void list(const boost::filesystem::path& folder, completion done) = 0;
};

class preview_cleaner : public boost::enable_shared_from_this<preview_cleaner> {
public:
  // (cache file) -> true when it was deleted
  typedef boost::function<bool(const boost::filesystem::path&)> delete_function;

  static constexpr std::uint64_t size_limit = 100000000;
  static constexpr std::uint64_t size_goal = 80000000;
  static constexpr std::size_t files_per_pass = 20;

  preview_cleaner(boost::asio::io_service& io, const boost::shared_ptr<preview_folder_lister>& lister,
                  const boost::filesystem::path& root, delete_function remove,
                  std::chrono::milliseconds walk_period = std::chrono::minutes(10));
  ~preview_cleaner();
  preview_cleaner(const preview_cleaner&) = delete;
  preview_cleaner& operator=(const preview_cleaner&) = delete;

  void start();
  void stop();

  // One walk.
  struct listing_context {
    std::list<boost::filesystem::path> folders;
    std::multimap<std::uint64_t, boost::filesystem::path, std::greater<std::uint64_t>> files;
    std::uint64_t total = 0;
  };

private:
  typedef boost::shared_ptr<listing_context> context_ptr;

  void schedule();
  void on_timer(const boost::system::error_code& error, const boost::shared_ptr<boost::asio::deadline_timer>& timer);
  void list_next(const context_ptr& context);
  void on_listed(const boost::system::error_code& error,
                 const boost::shared_ptr<const preview_folder_lister::listing>& entries, const context_ptr& context,
                 const boost::filesystem::path& folder);
  void delete_pass(const context_ptr& context);

  boost::asio::io_service& io_;
  boost::shared_ptr<preview_folder_lister> lister_;
  boost::filesystem::path root_;
  boost::shared_ptr<boost::asio::deadline_timer> timer_;
  delete_function remove_;
  std::chrono::milliseconds walk_period_;
  context_ptr walk_;  // the walk in progress; a stopped one is dropped
  bool stopped_ = false;
  boost::recursive_mutex mutex_;
};

}  // namespace sarvel::core::detail
