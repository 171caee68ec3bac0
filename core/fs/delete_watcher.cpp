#include "core/fs/delete_watcher.hpp"
#include "core/fs/nt_types.hpp"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <atomic>
#include <chrono>
#include <vector>

namespace sarvel::core::detail {
namespace {

using nt::io_status_block;

constexpr ULONG file_standard_information = 5;
constexpr ULONG standard_information_length = 24;
constexpr std::size_t delete_pending_offset = 20;

std::atomic<HMODULE> ntdll_module{nullptr};
std::atomic<void*> query_information{nullptr};

}  // namespace

nt::query_information_file_fn nt::query_information_file() {
  if (void* known = query_information.load()) return reinterpret_cast<query_information_file_fn>(known);
  HMODULE module = LoadLibraryW(L"ntdll.dll");
  if (!module) return nullptr;
  HMODULE expected_module = nullptr;
  if (!ntdll_module.compare_exchange_strong(expected_module, module)) {
    // Another thread got there first; its reference is the one kept.
    FreeLibrary(module);
    module = expected_module;
  }
  void* found = reinterpret_cast<void*>(GetProcAddress(module, "NtQueryInformationFile"));
  if (!found) return nullptr;
  void* expected = nullptr;
  if (!query_information.compare_exchange_strong(expected, found)) found = expected;
  return reinterpret_cast<query_information_file_fn>(found);
}

namespace {

bool has_index(const std::unordered_set<file_id, file_id_hash>& ids, std::uint64_t index) {
  for (const file_id& id : ids)
    if (id.index() == index) return true;
  return false;
}

}  // namespace

bool is_delete_pending(HANDLE handle) {
  const auto query = nt::query_information_file();
  if (!query) return false;
  alignas(8) unsigned char buffer[standard_information_length] = {};
  io_status_block status_block{};
  // The status is not looked at: a failed call leaves the zeroed buffer, which reads as not pending.
  query(handle, &status_block, buffer, standard_information_length, file_standard_information);
  return buffer[delete_pending_offset] != 0;
}

win_delete_watcher& file_delete_watcher() {
  static win_delete_watcher watcher;
  return watcher;
}

win_delete_watcher::win_delete_watcher() = default;

win_delete_watcher::~win_delete_watcher() {
  boost::lock_guard<boost::mutex> guard(lock_);
  if (thread_) {
    thread_->clear();
    thread_.reset();
  }
}

void win_delete_watcher::add(const file_id& id) {
  boost::lock_guard<boost::mutex> guard(lock_);
  ids_.insert(id);
}

void win_delete_watcher::remove(const file_id& id) {
  boost::lock_guard<boost::mutex> guard(lock_);
  ids_.erase(id);
}

bool win_delete_watcher::watch(HANDLE handle, callback on_delete_pending, const boost::filesystem::path& opened) {
  boost::lock_guard<boost::mutex> guard(lock_);
  if (ids_.empty()) return false;
  // Most files opened are no watched source, which their index alone tells.
  // For the others the volume's serial is wanted too: a full record by handle
  // asks it anew, which Wine does through another process, while a record by
  // the name the file was opened by takes its folder's kept serial.
  std::uint64_t index = 0;
  const bool indexed = file_index_of(handle, index);
  if (indexed && !has_index(ids_, index)) return false;
  boost::optional<file_id> id;
  if (indexed && !opened.empty()) {
    boost::system::error_code error;
    const file_record by_name(error, opened, false);
    if (!error && by_name.id.index() == index) id = by_name.id;
  }
  if (!id) id = file_record(handle).id;
  if (ids_.find(*id) == ids_.end()) return false;
  if (!thread_ || !thread_->add(handle, on_delete_pending)) {
    thread_ = boost::make_shared<watch_thread>();
    thread_->add(handle, on_delete_pending);
  }
  return true;
}

void win_delete_watcher::unwatch(HANDLE handle) {
  boost::lock_guard<boost::mutex> guard(lock_);
  if (thread_ && !thread_->remove(handle)) thread_.reset();
}

boost::shared_ptr<win_delete_watcher::watch_thread> win_delete_watcher::current_thread() const {
  boost::lock_guard<boost::mutex> guard(lock_);
  return thread_;
}

win_delete_watcher::watch_thread::~watch_thread() {
  std::unique_ptr<boost::thread> thread;
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    table_.clear();
    thread = std::move(thread_);
  }
  if (!thread) return;
  if (thread->get_id() == boost::this_thread::get_id())
    thread->detach();
  else
    thread->join();
}

bool win_delete_watcher::watch_thread::add(HANDLE handle, callback on_delete_pending) {
  boost::lock_guard<boost::mutex> guard(lock_);
  if (thread_ && table_.empty()) return false;
  if (!thread_) {
    // The thread keeps the object alive until its last pass.
    const boost::shared_ptr<watch_thread> self = shared_from_this();
    thread_.reset(new boost::thread([self] { self->run(); }));
  }
  table_.emplace(handle, std::move(on_delete_pending));
  return true;
}

bool win_delete_watcher::watch_thread::remove(HANDLE handle) {
  boost::lock_guard<boost::mutex> guard(lock_);
  table_.erase(handle);
  return !table_.empty();
}

void win_delete_watcher::watch_thread::clear() {
  boost::lock_guard<boost::mutex> guard(lock_);
  table_.clear();
}

bool win_delete_watcher::watch_thread::running() const {
  boost::lock_guard<boost::mutex> guard(lock_);
  return thread_ && !finished_;
}

void win_delete_watcher::watch_thread::run() {
  bool keep_going = true;
  while (keep_going) {
    std::vector<callback> due;
    {
      boost::lock_guard<boost::mutex> guard(lock_);
      for (auto it = table_.begin(); it != table_.end();) {
        if (is_delete_pending(it->first)) {
          due.push_back(std::move(it->second));
          it = table_.erase(it);
        } else {
          ++it;
        }
      }
      if (table_.empty()) {
        keep_going = false;
        finished_ = true;
      }
    }
    for (auto& call : due) call();
    boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
  }
}

}  // namespace sarvel::core::detail
