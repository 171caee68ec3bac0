#pragma once
// Window-procedure thunks: a few bytes of machine code per window that put the
// object in place of the window handle and jump to the class's procedure, so
// that a message reaches its object without a lookup.
#include <windows.h>

namespace ATL {

// Bytes of executable memory each thunk takes (one slot of a shared page).
constexpr SIZE_T kThunkSlotSize = 32;

class CWndProcThunk {
public:
  CWndProcThunk() = default;
  CWndProcThunk(const CWndProcThunk&) = delete;
  CWndProcThunk& operator=(const CWndProcThunk&) = delete;
  ~CWndProcThunk();

  // Takes a slot when it has none; false when no executable memory is left.
  BOOL Init(WNDPROC proc, void* pThis);
  // The same code serves a dialog procedure: only the first argument is replaced.
  BOOL InitDialog(DLGPROC proc, void* pThis) { return Init(reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(proc)), pThis); }
  WNDPROC GetWNDPROC() const { return reinterpret_cast<WNDPROC>(m_code); }
  DLGPROC GetDLGPROC() const { return reinterpret_cast<DLGPROC>(m_code); }
  // Gives the slot back; the object's destructor does it too.
  void Free();

private:
  void* m_code = nullptr;
};

// Slots in use, for the leak checks of the tests.
LONG AtlThunkSlotsInUse();
// For tests: the next count requests for a new slot fail, as they do when no
// executable memory is left.
void AtlThunkRefuseNext(LONG count);

}  // namespace ATL
