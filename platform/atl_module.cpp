#include "platform/atl_module.hpp"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ATL {

CAtlModule* _pAtlModule = nullptr;

namespace {

HINSTANCE g_instance = nullptr;

struct CreateData {
  void* object;
  DWORD thread;
  CreateData* next;
};

struct CreateDataList {
  CreateDataList() { ::InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  CreateData* head = nullptr;
};

CreateDataList& Pending() {
  static CreateDataList list;
  return list;
}

}  // namespace

CAtlModule::CAtlModule() { _pAtlModule = this; }

CAtlModule::~CAtlModule() {
  if (_pAtlModule == this) _pAtlModule = nullptr;
}

HRESULT CComModule::Init(_ATL_OBJMAP_ENTRY*, HINSTANCE hInstance, const GUID*) {
  m_hInst = hInstance;
  g_instance = hInstance;
  return S_OK;
}

void CComModule::Term() {
  if (g_instance == m_hInst) g_instance = nullptr;
  m_hInst = nullptr;
}

HINSTANCE CComModule::GetModuleInstance() const { return m_hInst ? m_hInst : AtlModuleInstance(); }

HINSTANCE AtlModuleInstance() {
  return g_instance ? g_instance : reinterpret_cast<HINSTANCE>(&__ImageBase);
}

void AtlAddCreateWndData(void* pObject) {
  auto* d = new CreateData{pObject, ::GetCurrentThreadId(), nullptr};
  CreateDataList& l = Pending();
  ::EnterCriticalSection(&l.lock);
  d->next = l.head;
  l.head = d;
  ::LeaveCriticalSection(&l.lock);
}

void* AtlExtractCreateWndData() {
  const DWORD me = ::GetCurrentThreadId();
  void* object = nullptr;
  CreateDataList& l = Pending();
  ::EnterCriticalSection(&l.lock);
  for (CreateData** p = &l.head; *p; p = &(*p)->next) {
    if ((*p)->thread == me) {
      CreateData* d = *p;
      *p = d->next;
      object = d->object;
      delete d;
      break;
    }
  }
  ::LeaveCriticalSection(&l.lock);
  return object;
}

bool AtlRemoveCreateWndData(void* pObject) {
  const DWORD me = ::GetCurrentThreadId();
  bool removed = false;
  CreateDataList& l = Pending();
  ::EnterCriticalSection(&l.lock);
  for (CreateData** p = &l.head; *p; p = &(*p)->next) {
    if ((*p)->thread == me && (*p)->object == pObject) {
      CreateData* d = *p;
      *p = d->next;
      delete d;
      removed = true;
      break;
    }
  }
  ::LeaveCriticalSection(&l.lock);
  return removed;
}

}  // namespace ATL
