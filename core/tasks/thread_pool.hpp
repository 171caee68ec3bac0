#pragma once
// A growable pool of worker threads around one I/O service. Owners declare
// units of work; workers are added on demand (up to the processor count, or
// past it when every worker is blocked). The pool lives as long as a handle
// to it does: when the last one goes, the workers finish what is queued and
// in flight and end, and are joined unless the last handle went on one of
// them.
#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace sarvel::core::detail {

class thread_pool {
public:
  class implementation;

  // Counts units of work for as long as it lives. Holds the handle by
  // reference: the handle must outlive the scope.
  class work_scope {
  public:
    work_scope(thread_pool& pool, std::int32_t count);
    ~work_scope();
    work_scope(const work_scope&) = delete;
    work_scope& operator=(const work_scope&) = delete;

  private:
    thread_pool& pool_;
    std::int32_t count_;
  };

  // Wraps a synchronous wait on a pool worker so that the pool can start
  // another worker meanwhile; does nothing on other threads.
  class blocking_scope {
  public:
    blocking_scope();
    ~blocking_scope();
    blocking_scope(const blocking_scope&) = delete;
    blocking_scope& operator=(const blocking_scope&) = delete;

  private:
    boost::shared_ptr<implementation> pool_;
  };

  // A new pool with no workers and no declared work.
  thread_pool();

  boost::asio::io_service& get_io_service();

  // Starts one worker unconditionally; meant for owners that want workers at
  // once, before any work is declared.
  void add_thread();
  void work_started();
  void work_finished();

  // The pool whose worker the calling thread is; an empty handle elsewhere.
  static thread_pool current();
  // Processor count for work budgets: halved when the processor reports
  // hyper-threading, at least 1.
  static std::uint32_t hardware_threads();

  // The pools of this process that have workers, and their workers: a pool
  // may grow under load, while a pool or thread that outlives its owner is a leak.
  struct census_counts {
    std::uint32_t pools = 0;
    std::uint32_t workers = 0;
  };
  static census_counts census();

  explicit operator bool() const { return static_cast<bool>(impl_); }
  bool operator==(const thread_pool& other) const { return impl_ == other.impl_; }
  bool operator!=(const thread_pool& other) const { return impl_ != other.impl_; }

private:
  explicit thread_pool(boost::shared_ptr<implementation> impl);

  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
