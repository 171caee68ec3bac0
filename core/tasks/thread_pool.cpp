#include "core/tasks/thread_pool.hpp"

#include "core/tasks/thread_pool_rules.hpp"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/once.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cpuid.h>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include <windows.h>

namespace sarvel::core::detail {

namespace {

// Process-wide and never destroyed: workers may still look themselves up
// while static objects are being torn down.
struct thread_registry {
  boost::mutex lock;
  std::map<boost::thread::id, boost::shared_ptr<thread_pool::implementation>> pools;
};

thread_registry& registry() {
  static thread_registry* const instance = new thread_registry;
  return *instance;
}

std::uint32_t system_processors() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::uint32_t cached_processors() {
  static boost::once_flag once = BOOST_ONCE_INIT;
  static std::uint32_t count = 0;
  boost::call_once(once, [] { count = system_processors(); });
  return count;
}

bool has_hyper_threading() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & (1u << 28)) != 0;
}

// A teardown waits this long for its workers before it leaves them to end
// on their own.
constexpr long join_limit_seconds = 10;

// Make the registry exist before any worker can race to create it.
const bool registry_ready = (registry(), true);

}  // namespace

class thread_pool::implementation : public boost::enable_shared_from_this<implementation> {
public:
  implementation() : work_(boost::asio::make_work_guard(io_service_)) {}

  // The last worker or the last owner lets go of the pool; by then every
  // worker has been joined or detached.
  ~implementation() {
    work_.reset();
    for (auto& entry : threads_) detach_or_join(*entry.second, true);
  }

  // Every handle shares one count; when it ends the pool winds down.
  static boost::shared_ptr<implementation> make_handle() {
    auto core = boost::make_shared<implementation>();
    implementation* raw = core.get();
    boost::shared_ptr<implementation> owner(raw, [core](implementation*) mutable {
      auto last = std::move(core);
      last->owners_gone();
    });
    raw->owner_ = owner;
    return owner;
  }

  // The pool whose worker the calling thread is, also while it winds down.
  static boost::shared_ptr<implementation> of_this_thread() {
    boost::mutex::scoped_lock lock(registry().lock);
    auto found = registry().pools.find(boost::this_thread::get_id());
    return found == registry().pools.end() ? boost::shared_ptr<implementation>() : found->second;
  }

  boost::asio::io_service& io_service() { return io_service_; }

  void add_thread() { start_worker(); }

  void work_started() {
    boost::mutex::scoped_lock lock(pool_lock_);
    ++pending_;
    if (pool_rules::grow_on_work(thread_count(), pending_, blocked_, cached_processors())) start_worker();
  }

  void work_finished() {
    boost::mutex::scoped_lock lock(pool_lock_);
    if (pending_ > 0) --pending_;
  }

  void enter_blocking() {
    boost::mutex::scoped_lock lock(pool_lock_);
    ++blocked_;
    if (pool_rules::grow_on_block(thread_count(), pending_, blocked_)) start_worker();
  }

  void leave_blocking() {
    boost::mutex::scoped_lock lock(pool_lock_);
    if (blocked_ > 0) --blocked_;
  }

  // The last handle of the pool is gone: nobody can post to it any more, so
  // the workers finish what is queued and in flight and then end. A worker
  // of this pool cannot wait for itself nor for its siblings (one of them
  // may be waiting for what this handler holds), so there they are left to
  // end on their own; elsewhere they are joined, for a bounded time, so that
  // an owner's teardown returns with its threads gone.
  void owners_gone() {
    std::map<boost::thread::id, boost::shared_ptr<boost::thread>> workers;
    {
      boost::mutex::scoped_lock lock(registry().lock);
      ending_ = true;
      work_.reset();
      workers.swap(threads_);
      thread_total_.store(0, std::memory_order_release);
    }
    const bool on_own_worker = workers.count(boost::this_thread::get_id()) != 0;
    for (auto& entry : workers) detach_or_join(*entry.second, !on_own_worker);
  }

private:
  static void detach_or_join(boost::thread& thread, bool may_join) {
    if (!thread.joinable()) return;
    if (may_join && thread.get_id() != boost::this_thread::get_id() &&
        thread.timed_join(boost::posix_time::seconds(join_limit_seconds)))
      return;
    thread.detach();
  }

  // The table only changes under the registry lock; its size is also kept
  // apart, so that declaring work does not take the process-wide lock that
  // every pool's every request took twice.
  std::uint32_t thread_count() const { return thread_total_.load(std::memory_order_acquire); }

  void start_worker() {
    boost::mutex::scoped_lock lock(registry().lock);
    if (ending_) return;
    auto thread = boost::make_shared<boost::thread>(&implementation::worker, shared_from_this());
    threads_.emplace(thread->get_id(), thread);
    thread_total_.store(static_cast<std::uint32_t>(threads_.size()), std::memory_order_release);
  }

  static void worker(boost::shared_ptr<implementation> self) {
    const auto id = boost::this_thread::get_id();
    {
      boost::mutex::scoped_lock lock(registry().lock);
      registry().pools.emplace(id, self);
    }
    std::srand(static_cast<unsigned>(std::clock()));
    // A handler that throws must not end the process nor this worker.
    for (;;) {
      try {
        self->io_service_.run();
        break;
      } catch (...) {
      }
    }
    boost::shared_ptr<boost::thread> own;
    boost::mutex::scoped_lock lock(registry().lock);
    registry().pools.erase(id);
    // The thread object holds this worker's function and with it the pool:
    // it must not stay in the pool's own table.
    auto found = self->threads_.find(id);
    if (found != self->threads_.end()) {
      own = found->second;
      self->threads_.erase(found);
      self->thread_total_.store(static_cast<std::uint32_t>(self->threads_.size()), std::memory_order_release);
      own->detach();
    }
  }

  boost::mutex pool_lock_;
  boost::asio::io_service io_service_;
  boost::asio::executor_work_guard<boost::asio::io_service::executor_type> work_;
  std::map<boost::thread::id, boost::shared_ptr<boost::thread>> threads_;
  std::atomic<std::uint32_t> thread_total_{0};
  std::uint32_t pending_ = 0;
  std::uint32_t blocked_ = 0;
  bool ending_ = false;
  // The count of handles; workers hold the pool itself, never a handle.
  boost::weak_ptr<implementation> owner_;

  friend class thread_pool;
};

thread_pool::thread_pool() : impl_(implementation::make_handle()) {}

thread_pool::thread_pool(boost::shared_ptr<implementation> impl) : impl_(std::move(impl)) {}

boost::asio::io_service& thread_pool::get_io_service() { return impl_->io_service(); }

void thread_pool::add_thread() { impl_->add_thread(); }

void thread_pool::work_started() { impl_->work_started(); }

void thread_pool::work_finished() { impl_->work_finished(); }

thread_pool thread_pool::current() {
  boost::mutex::scoped_lock lock(registry().lock);
  auto found = registry().pools.find(boost::this_thread::get_id());
  if (found == registry().pools.end()) return thread_pool(boost::shared_ptr<implementation>());
  // Empty once the pool's last handle is gone: its workers only wind down.
  return thread_pool(found->second->owner_.lock());
}

std::uint32_t thread_pool::hardware_threads() {
  return pool_rules::budget_threads(system_processors(), has_hyper_threading());
}

thread_pool::census_counts thread_pool::census() {
  boost::mutex::scoped_lock lock(registry().lock);
  census_counts counts;
  counts.workers = static_cast<std::uint32_t>(registry().pools.size());
  std::set<const implementation*> pools;
  for (const auto& entry : registry().pools) pools.insert(entry.second.get());
  counts.pools = static_cast<std::uint32_t>(pools.size());
  return counts;
}

thread_pool::work_scope::work_scope(thread_pool& pool, std::int32_t count) : pool_(pool), count_(count) {
  for (std::int32_t i = 0; i < count_; ++i) pool_.work_started();
}

thread_pool::work_scope::~work_scope() {
  for (std::int32_t i = 0; i < count_; ++i) pool_.work_finished();
}

// Holds the pool, not a handle: a worker blocked for long must not keep its
// pool from winding down.
thread_pool::blocking_scope::blocking_scope() : pool_(implementation::of_this_thread()) {
  if (pool_) pool_->enter_blocking();
}

thread_pool::blocking_scope::~blocking_scope() {
  if (pool_) pool_->leave_blocking();
}

}  // namespace sarvel::core::detail
