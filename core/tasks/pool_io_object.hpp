#pragma once
// An I/O object bound to a core thread pool: counts N units of pending work
// on the pool for its whole life, so the pool's rule for adding workers sees
// every live request.
#include <utility>
#include "core/tasks/thread_pool.hpp"

namespace sarvel::core::detail {

template <class T, int N>
class pool_io_object {
public:
  explicit pool_io_object(thread_pool& pool) : scope_(pool, N), object_(pool.get_io_service()) {}
  template <class Arg>
  pool_io_object(thread_pool& pool, Arg&& arg) : scope_(pool, N), object_(pool.get_io_service(), std::forward<Arg>(arg)) {}
  pool_io_object(const pool_io_object&) = delete;
  pool_io_object& operator=(const pool_io_object&) = delete;

  T& get() { return object_; }
  T* operator->() { return &object_; }
  T& operator*() { return object_; }

private:
  thread_pool::work_scope scope_;
  T object_;
};

}  // namespace sarvel::core::detail
