/*
 * The outer class only forwards to a shared implementation, which timer handlers can keep alive
 * after the outer object is gone. Delays and the requests inside them are both kept in maps
 * ordered element by element, and the searches for a folder's contents depend on that order.
 */
#pragma once
// Holds local folder listings back for a while after a deletion was reported
// in the folder; the listings asked for meanwhile are released together.
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <map>

namespace sarvel::core::detail {

// Element by element, each element compared as exact text.
struct listing_delay_path_less {
  // Keeps a folder and its contents in one unbroken run: a, a/b, a-b. Compared as plain text, a-b
  // would come between a and a/b, and a walk from lower_bound would stop too early.
  bool operator()(const boost::filesystem::path& a, const boost::filesystem::path& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const boost::filesystem::path& x, const boost::filesystem::path& y) {
                                          return x.native() < y.native();
                                        });
  }
};

class listing_delay {
public:
  // Receives the full path of the folder to list and whether to include its subfolders.
  typedef boost::function<void(const boost::filesystem::path&, bool)> handler;

  struct deferred_request {
    handler call;
    bool recursive = false;
  };
  // The requests are keyed by their path relative to the delayed folder, with an empty path for
  // the folder itself. The entry holds the lasting reference to its timer, so erasing the entry
  // also cancels the wait.
  struct pending_entry {
    boost::shared_ptr<boost::asio::deadline_timer> timer;
    std::map<boost::filesystem::path, deferred_request, listing_delay_path_less> requests;
  };

  class implementation : public boost::enable_shared_from_this<implementation> {
  public:
    explicit implementation(boost::asio::io_service& io) : io_(&io) {}
    void schedule(const boost::filesystem::path& path, const boost::posix_time::time_duration& delay);
    bool request(const boost::filesystem::path& path, handler call, bool recursive);
    void release(const boost::filesystem::path& path);
    void clear();
    std::size_t pending_count() const;

  private:
    // Called with lock_ held, on an entry that is already in pending_; an earlier timer of the
    // entry is replaced.
    void start_timer(const boost::filesystem::path& key, pending_entry& entry,
                     const boost::posix_time::time_duration& delay);
    static void on_timer(const boost::shared_ptr<implementation>& self, const boost::filesystem::path& key,
                         const boost::weak_ptr<boost::asio::deadline_timer>& timer);

    // Not owned: the io service must outlive this object, including the time that pending handlers
    // keep it alive.
    boost::asio::io_service* io_;
    mutable boost::mutex lock_;
    // Keyed by the delayed folder. No key lies at or under another, which schedule() maintains and
    // release() relies on.
    std::map<boost::filesystem::path, pending_entry, listing_delay_path_less> pending_;
  };

  explicit listing_delay(boost::asio::io_service& io);
  ~listing_delay();
  listing_delay(const listing_delay&) = delete;
  listing_delay& operator=(const listing_delay&) = delete;

  void schedule(const boost::filesystem::path& path, const boost::posix_time::time_duration& delay) {
    impl_->schedule(path, delay);
  }
  bool request(const boost::filesystem::path& path, handler call, bool recursive) {
    return impl_->request(path, std::move(call), recursive);
  }
  void release(const boost::filesystem::path& path) { impl_->release(path); }
  std::size_t pending_count() const { return impl_->pending_count(); }

private:
  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
