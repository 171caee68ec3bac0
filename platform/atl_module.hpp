#pragma once
// The process's module: its instance, its lock count and the hand-over of a
// window object to the first message of the window it creates.
#include <windows.h>

namespace ATL {

struct _ATL_OBJMAP_ENTRY;

class CAtlModule {
public:
  CAtlModule();
  virtual ~CAtlModule();
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  virtual LONG Lock() { return ::InterlockedIncrement(&m_nLockCnt); }
  virtual LONG Unlock() { return ::InterlockedDecrement(&m_nLockCnt); }
  LONG GetLockCount() const { return m_nLockCnt; }

protected:
  volatile LONG m_nLockCnt = 0;
};

// The module object of the process (the last one constructed), or null.
extern CAtlModule* _pAtlModule;

class CComModule : public CAtlModule {
public:
  HRESULT Init(_ATL_OBJMAP_ENTRY* pObjMap, HINSTANCE hInstance, const GUID* pLibID = nullptr);
  void Term();
  HINSTANCE GetModuleInstance() const;
  HINSTANCE GetResourceInstance() const { return GetModuleInstance(); }

protected:
  HINSTANCE m_hInst = nullptr;
};

// The instance windows and dialogs are made with: the module's, else this
// program's own image.
HINSTANCE AtlModuleInstance();

// A window object waits here, per thread, until its window's first message.
void AtlAddCreateWndData(void* pObject);
void* AtlExtractCreateWndData();
// Takes back this thread's entry of the object when no window took it; an
// entry of another creation on the thread stays. False when there was none.
bool AtlRemoveCreateWndData(void* pObject);

}  // namespace ATL
