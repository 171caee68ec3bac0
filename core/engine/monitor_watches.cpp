// The core's watches of synced roots: one directory watcher per watched
// folder, shared by every sync path that folder serves.
#include "core/engine/core_impl.hpp"

#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/monitor/basic_dir_monitor.hpp"
#include "core/tasks/pool_io_object.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

namespace sarvel::core::detail {

namespace {

// The watcher's completion, on a worker of the pool. It holds the core only
// weakly: a pending request must not keep a core alive whose watches nobody
// ends, and a core that is gone has nothing left to watch for.
struct monitor_completion {
  boost::weak_ptr<core_impl> core;
  boost::weak_ptr<core_dir_monitor> monitor;
  boost::filesystem::path directory;

  void operator()(const boost::system::error_code& error, const std::deque<dir_monitor_event>& batch) const {
    const boost::shared_ptr<core_impl> self = core.lock();
    if (!self) return;
    // Asked again at once, before the batch waits its turn on the strand: in
    // a burst the handlers of earlier batches are still queued there, and
    // meanwhile the system's buffer would overflow.
    if (!error) {
      if (const boost::shared_ptr<core_dir_monitor> watcher = monitor.lock())
        self->start_monitor_request(watcher, directory);
    }
    self->io.post(
        self->strand.wrap(boost::bind(&core_impl::on_monitor_event, self, error, batch, monitor, directory)));
  }
};

boost::filesystem::path watched_directory_of(const boost::filesystem::path& local) {
  std::wstring text = normalize_win_path(long_path_name_of(local).native());
  if (!text.empty() && (text.back() == L'\\' || text.back() == L'/') && root_length(text) != text.size())
    text.pop_back();
  return boost::filesystem::path(text);
}

}  // namespace

void core_impl::monitor_add(const boost::filesystem::path& local, const boost::filesystem::path& sync_path) {
  boost::filesystem::path directory = watched_directory_of(local);
  boost::filesystem::path name;
  bool recursive = true;

  boost::system::error_code error;
  const file_record item(error, long_path_name_of(local), false);
  if (error) {
    log << "MONITOR add for " << quote(sync_path) << " in " << quote(directory) << " warning \a (\""
        << system_error_text(error) << "\")"
        << " , type=" << std::to_string(item.kind()) << std::endl;
  } else if (item.kind() != kind_directory && item.kind() != kind_none) {
    // One item through its parent, without the parent's subtree.
    name = directory.filename();
    directory = directory.parent_path();
    recursive = false;
  }

  boost::shared_ptr<core_dir_monitor> monitor;
  const auto known = dir_monitors.find(directory);
  if (known != dir_monitors.end()) monitor = known->second.lock();
  // A tree asked of a folder watched for single items needs a watcher of its own.
  if (monitor && recursive && !monitor->get().recursive()) monitor.reset();
  if (!monitor) {
    monitor = boost::make_shared<core_dir_monitor>(worker_pool, recursive);
    dir_monitors[directory] = monitor;
    start_monitor_request(monitor, directory);
  }

  log << "MONITOR listening for " << quote(sync_path) << " in " << quote(directory)
      << (recursive ? " recursively" : " ") << std::endl;
  watched_roots.add(sync_path, name.empty() ? directory : directory / name, monitor, !name.empty());
}

void core_impl::start_monitor_request(const boost::shared_ptr<core_dir_monitor>& monitor,
                                      const boost::filesystem::path& directory) {
  const boost::weak_ptr<core_dir_monitor> weak = monitor;
  try {
    monitor->get().async_monitor(directory, monitor_completion{shared_from_this(), weak, directory});
  } catch (const boost::system::system_error&) {
    // The handle could not join the completion port: the watch failed.
    io.post(strand.wrap(boost::bind(&core_impl::on_monitor_failure, shared_from_this(), weak, directory)));
  }
}

void core_impl::clear_watches() {
  watched_roots.clear();
  dir_monitors.clear();
  pending_rename_new.clear();
  pending_rename_old.clear();
  pending_rename_new_directory.clear();
  pending_rename_old_directory.clear();
  for (auto& retry : monitor_retries)
    if (retry.second.wait) retry.second.wait->cancel();
  monitor_retries.clear();
}

}  // namespace sarvel::core::detail
