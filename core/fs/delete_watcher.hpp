#pragma once
// Lets go of files that another program deletes while we hold them open: a
// background thread closes watched read-only handles as soon as their file's
// deletion is pending, so that the deletion completes.
#include "core/fs/file_identity.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>
#include <windows.h>
#include <map>
#include <memory>
#include <unordered_set>

namespace sarvel::core::detail {

// True when the file behind the handle is marked for deletion; false when that cannot be asked.
bool is_delete_pending(HANDLE handle);

class win_delete_watcher {
public:
  using callback = boost::function<void()>;

  win_delete_watcher();
  ~win_delete_watcher();
  win_delete_watcher(const win_delete_watcher&) = delete;
  win_delete_watcher& operator=(const win_delete_watcher&) = delete;

  void add(const file_id& id);
  void remove(const file_id& id);
  // True when the handle is now watched; false when its identity is not registered.
  // `opened`, when given, is the name the handle was opened by.
  bool watch(HANDLE handle, callback on_delete_pending, const boost::filesystem::path& opened = {});
  void unwatch(HANDLE handle);

  class watch_thread : public boost::enable_shared_from_this<watch_thread> {
  public:
    watch_thread() = default;
    ~watch_thread();
    watch_thread(const watch_thread&) = delete;
    watch_thread& operator=(const watch_thread&) = delete;

    // False once the thread has started and the table is empty (it is finishing).
    bool add(HANDLE handle, callback on_delete_pending);
    // Whether entries remain.
    bool remove(HANDLE handle);
    void clear();
    // Whether the thread body is still running (for tests and diagnostics).
    bool running() const;

  private:
    void run();

    mutable boost::mutex lock_;
    std::map<HANDLE, callback> table_;
    std::unique_ptr<boost::thread> thread_;
    bool finished_ = false;
  };

  // The object that holds the watched handles now; may be null.
  boost::shared_ptr<watch_thread> current_thread() const;

private:
  mutable boost::mutex lock_;
  boost::shared_ptr<watch_thread> thread_;
  std::unordered_set<file_id, file_id_hash> ids_;
};

// The one delete watcher of the process; the file service offers it every
// read-only file it opens.
win_delete_watcher& file_delete_watcher();

}  // namespace sarvel::core::detail
