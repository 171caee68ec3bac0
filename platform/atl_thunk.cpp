#include "platform/atl_thunk.hpp"

#include <cstring>

namespace ATL {
namespace {

// Slots are carved out of executable pages shared by all windows; a freed
// slot goes on a free list, pages are kept for the process's life.
class ThunkPages {
public:
  ThunkPages() { ::InitializeCriticalSection(&m_lock); }

  void* Take() {
    ::EnterCriticalSection(&m_lock);
    if (m_refuse > 0) {
      --m_refuse;
      ::LeaveCriticalSection(&m_lock);
      return nullptr;
    }
    if (!m_free && !Grow()) {
      ::LeaveCriticalSection(&m_lock);
      return nullptr;
    }
    Slot* s = m_free;
    m_free = s->next;
    ++m_inUse;
    ::LeaveCriticalSection(&m_lock);
    return s;
  }

  void Give(void* p) {
    ::EnterCriticalSection(&m_lock);
    Slot* s = static_cast<Slot*>(p);
    s->next = m_free;
    m_free = s;
    --m_inUse;
    ::LeaveCriticalSection(&m_lock);
  }

  void Refuse(LONG count) {
    ::EnterCriticalSection(&m_lock);
    m_refuse = count;
    ::LeaveCriticalSection(&m_lock);
  }

  LONG InUse() {
    ::EnterCriticalSection(&m_lock);
    LONG n = m_inUse;
    ::LeaveCriticalSection(&m_lock);
    return n;
  }

private:
  struct Slot {
    Slot* next;
  };

  bool Grow() {
    constexpr SIZE_T kPage = 64 * 1024;  // the allocation granularity
    auto* base = static_cast<unsigned char*>(
        ::VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!base) return false;
    for (SIZE_T off = kPage; off >= kThunkSlotSize; off -= kThunkSlotSize) {
      Slot* s = reinterpret_cast<Slot*>(base + off - kThunkSlotSize);
      s->next = m_free;
      m_free = s;
    }
    return true;
  }

  CRITICAL_SECTION m_lock;
  Slot* m_free = nullptr;
  LONG m_inUse = 0;
  LONG m_refuse = 0;
};

ThunkPages& Pages() {
  static ThunkPages pages;
  return pages;
}

}  // namespace

CWndProcThunk::~CWndProcThunk() { Free(); }

void CWndProcThunk::Free() {
  if (m_code) {
    Pages().Give(m_code);
    m_code = nullptr;
  }
}

BOOL CWndProcThunk::Init(WNDPROC proc, void* pThis) {
  if (!m_code) m_code = Pages().Take();
  if (!m_code) return FALSE;
  unsigned char code[kThunkSlotSize];
  std::memset(code, 0xCC, sizeof(code));
#if defined(__x86_64__)
  // mov rcx, pThis ; mov rax, proc ; jmp rax
  code[0] = 0x48; code[1] = 0xB9;
  std::memcpy(code + 2, &pThis, 8);
  code[10] = 0x48; code[11] = 0xB8;
  void* target = reinterpret_cast<void*>(proc);
  std::memcpy(code + 12, &target, 8);
  code[20] = 0xFF; code[21] = 0xE0;
#elif defined(__i386__)
  // mov dword ptr [esp+4], pThis ; jmp proc
  code[0] = 0xC7; code[1] = 0x44; code[2] = 0x24; code[3] = 0x04;
  std::memcpy(code + 4, &pThis, 4);
  code[8] = 0xE9;
  LONG rel = static_cast<LONG>(reinterpret_cast<INT_PTR>(proc) - (reinterpret_cast<INT_PTR>(m_code) + 13));
  std::memcpy(code + 9, &rel, 4);
#else
#error "no thunk for this processor"
#endif
  std::memcpy(m_code, code, sizeof(code));
  ::FlushInstructionCache(::GetCurrentProcess(), m_code, sizeof(code));
  return TRUE;
}

LONG AtlThunkSlotsInUse() { return Pages().InUse(); }

void AtlThunkRefuseNext(LONG count) { Pages().Refuse(count); }

}  // namespace ATL
