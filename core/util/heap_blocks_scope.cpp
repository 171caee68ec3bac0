#include "core/util/large_blocks.hpp"

#include <cstdint>

#include <windows.h>

namespace sarvel::core::detail {
namespace {

// A Windows TLS slot, not a thread_local: every allocation asks, and the
// runtime's thread_local goes through the threads library's key table, whose
// per-thread spin lock was once seen held for good, the allocating thread
// spinning on it with the core mutex in hand.
DWORD scope_slot() {
  static const DWORD slot = ::TlsAlloc();
  return slot;
}

std::intptr_t scopes_on_this_thread() {
  const DWORD slot = scope_slot();
  if (slot == TLS_OUT_OF_INDEXES) return 0;
  // TlsGetValue clears the last error, which callers of an allocation may still read.
  const DWORD error = ::GetLastError();
  const std::intptr_t scopes = reinterpret_cast<std::intptr_t>(::TlsGetValue(slot));
  ::SetLastError(error);
  return scopes;
}

void set_scopes_on_this_thread(std::intptr_t scopes) {
  const DWORD slot = scope_slot();
  if (slot == TLS_OUT_OF_INDEXES) return;
  const DWORD error = ::GetLastError();
  ::TlsSetValue(slot, reinterpret_cast<void*>(scopes));
  ::SetLastError(error);
}

}  // namespace

heap_blocks_scope::heap_blocks_scope() { set_scopes_on_this_thread(scopes_on_this_thread() + 1); }

heap_blocks_scope::~heap_blocks_scope() { set_scopes_on_this_thread(scopes_on_this_thread() - 1); }

bool thread_wants_heap_blocks() { return scopes_on_this_thread() != 0; }

}  // namespace sarvel::core::detail
