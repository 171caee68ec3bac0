#pragma once
// COM objects: reference counts of one or of many threads, interface maps,
// the object that keeps the module locked while it lives, and smart pointers.
#include <windows.h>
#include <ole2.h>

#include <new>

#include "platform/atl_module.hpp"

namespace ATL {

// What an object of one thread has in place of a lock.
class CComFakeCriticalSection {
public:
  HRESULT Init() { return S_OK; }
  void Lock() {}
  void Unlock() {}
};

// Initialised with the object; the objects of the UI never take it, but its
// set-up can fail, and the creation then fails with it.
class CComCriticalSection {
public:
  CComCriticalSection() = default;
  CComCriticalSection(const CComCriticalSection&) = delete;
  CComCriticalSection& operator=(const CComCriticalSection&) = delete;
  ~CComCriticalSection() {
    if (initialised_) ::DeleteCriticalSection(&section_);
  }
  HRESULT Init() {
    if (initialised_) return S_OK;
    if (!::InitializeCriticalSectionAndSpinCount(&section_, 0)) return HRESULT_FROM_WIN32(::GetLastError());
    initialised_ = true;
    return S_OK;
  }
  void Lock() { ::EnterCriticalSection(&section_); }
  void Unlock() { ::LeaveCriticalSection(&section_); }
  bool IsInitialised() const { return initialised_; }

private:
  CRITICAL_SECTION section_ = {};
  bool initialised_ = false;
};

class CComSingleThreadModel {
public:
  typedef CComFakeCriticalSection CriticalSection;
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(++*p); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--*p); }
};

class CComMultiThreadModel {
public:
  typedef CComCriticalSection CriticalSection;
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(::InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(::InterlockedDecrement(p)); }
};

// One entry of an interface map: the interface and where it sits in the object.
struct _ATL_INTMAP_ENTRY {
  const IID* piid;
  DWORD_PTR dw;
};

template <class ThreadModel>
class CComObjectRootEx {
public:
  LONG m_dwRef = 0;
  typename ThreadModel::CriticalSection m_critsec;

  // Before FinalConstruct: a failure here ends the creation.
  HRESULT _AtlInitialConstruct() { return m_critsec.Init(); }
  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  // IUnknown is the first listed interface; the others by their IID.
  static HRESULT InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!pEntries || !pEntries->piid) return E_NOINTERFACE;
    if (::InlineIsEqualGUID(iid, IID_IUnknown)) {
      *ppv = static_cast<BYTE*>(pThis) + pEntries->dw;
    } else {
      for (; pEntries->piid; ++pEntries) {
        if (::InlineIsEqualGUID(iid, *pEntries->piid)) {
          *ppv = static_cast<BYTE*>(pThis) + pEntries->dw;
          break;
        }
      }
    }
    if (!*ppv) return E_NOINTERFACE;
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
  }
};

typedef CComObjectRootEx<CComSingleThreadModel> CComObjectRoot;

#define _SARVEL_PACKING 8
#define BEGIN_COM_MAP(x)                                                                        \
 public:                                                                                        \
  typedef x _ComMapClass;                                                                       \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                               \
    return this->InternalQueryInterface(this, _GetEntries(), iid, ppvObject);                   \
  }                                                                                             \
  static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() {                                        \
    static const ::ATL::_ATL_INTMAP_ENTRY _entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, x)                                                          \
  {&(iid), static_cast<DWORD_PTR>(reinterpret_cast<char*>(static_cast<x*>(                        \
               reinterpret_cast<_ComMapClass*>(_SARVEL_PACKING))) - reinterpret_cast<char*>(_SARVEL_PACKING))},
#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(__uuidof(x), x)
#define END_COM_MAP()      \
  {nullptr, 0}};           \
  return _entries;         \
  }

// The object as created: counts references, locks the module while it lives.
template <class Base>
class CComObject : public Base {
public:
  CComObject(void* = nullptr) {
    if (_pAtlModule) _pAtlModule->Lock();
  }
  ~CComObject() override {
    this->m_dwRef = -(LONG_MAX / 2);  // a release inside FinalRelease must not delete again
    this->FinalRelease();
    if (_pAtlModule) _pAtlModule->Unlock();
  }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override { return this->_InternalQueryInterface(iid, ppvObject); }

  // A new object with count 0; E_OUTOFMEMORY when it cannot be allocated.
  static HRESULT CreateInstance(CComObject<Base>** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) CComObject<Base>();
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr = p->_AtlInitialConstruct();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    // Held during FinalConstruct so that a reference taken there cannot end it.
    p->InternalAddRef();
    hr = p->FinalConstruct();
    p->InternalRelease();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }
};

template <class T>
class CComPtr {
public:
  T* p = nullptr;
  CComPtr() = default;
  CComPtr(T* lp) : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p) {}
  ~CComPtr() {
    if (p) p->Release();
  }
  CComPtr& operator=(T* lp) {
    if (lp) lp->AddRef();
    if (p) p->Release();
    p = lp;
    return *this;
  }
  CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
  operator T*() const { return p; }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
  bool operator!() const { return p == nullptr; }
  void Release() {
    T* t = p;
    if (t) {
      p = nullptr;
      t->Release();
    }
  }
  void Attach(T* p2) {
    if (p) p->Release();
    p = p2;
  }
  T* Detach() {
    T* t = p;
    p = nullptr;
    return t;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const {
    return p ? p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp)) : E_POINTER;
  }
  HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer = nullptr, DWORD ctx = CLSCTX_ALL) {
    return ::CoCreateInstance(clsid, outer, ctx, __uuidof(T), reinterpret_cast<void**>(&p));
  }
};

// A pointer that asks what it is given for its interface.
template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
public:
  CComQIPtr() = default;
  CComQIPtr(T* lp) : CComPtr<T>(lp) {}
  CComQIPtr(IUnknown* lp) {
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr& operator=(IUnknown* lp) {
    T* q = nullptr;
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&q));
    this->Attach(q);
    return *this;
  }
};

class CComBSTR {
public:
  BSTR m_str = nullptr;
  CComBSTR() = default;
  CComBSTR(LPCOLESTR s) : m_str(s ? ::SysAllocString(s) : nullptr) {}
  CComBSTR(int nSize, LPCOLESTR s) : m_str(::SysAllocStringLen(s, static_cast<UINT>(nSize))) {}
  CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
  ~CComBSTR() { ::SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& o) {
    if (this != &o) {
      ::SysFreeString(m_str);
      m_str = o.Copy();
    }
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR s) {
    ::SysFreeString(m_str);
    m_str = s ? ::SysAllocString(s) : nullptr;
    return *this;
  }
  operator BSTR() const { return m_str; }
  BSTR* operator&() { return &m_str; }
  unsigned int Length() const { return ::SysStringLen(m_str); }
  BSTR Copy() const { return m_str ? ::SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ::SysStringByteLen(m_str)) : nullptr; }
  void Attach(BSTR s) {
    ::SysFreeString(m_str);
    m_str = s;
  }
  BSTR Detach() {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() {
    ::SysFreeString(m_str);
    m_str = nullptr;
  }
};

}  // namespace ATL
