// COM objects: counts from creation, interface maps, module locks, and the
// smart pointers over them.
#include <gtest/gtest.h>
#include <objidl.h>

#include "platform/atl_com.hpp"

namespace com_object_test {

// Two interfaces of the system, so that their IIDs come with the headers.
template <class ThreadModel>
class CTwoFaced : public ATL::CComObjectRootEx<ThreadModel>, public IPersist, public IOleWindow {
public:
  // COM_INTERFACE_ENTRY order matters: the first entry, IPersist, also answers for IID_IUnknown,
  // and CheckObject's table expects that very pointer.
  BEGIN_COM_MAP(CTwoFaced)
    COM_INTERFACE_ENTRY(IPersist)
    COM_INTERFACE_ENTRY(IOleWindow)
  END_COM_MAP()
  virtual ~CTwoFaced() = default;
  STDMETHOD(GetClassID)(CLSID* c) override {
    *c = CLSID_NULL;
    return S_OK;
  }
  STDMETHOD(GetWindow)(HWND* h) override {
    *h = nullptr;
    return S_OK;
  }
  STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }
};

template <class ThreadModel>
void CheckObject() {
  ATL::CComModule module;
  ASSERT_EQ(module.GetLockCount(), 0);
  ATL::CComObject<CTwoFaced<ThreadModel>>* obj = nullptr;
  ASSERT_EQ(ATL::CComObject<CTwoFaced<ThreadModel>>::CreateInstance(&obj), S_OK);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->m_dwRef, 0) << "a new object starts at count 0";
  EXPECT_EQ(module.GetLockCount(), 1) << "a living object locks the module";
  // CreateInstance hands over no reference, so this one must come before the queries below:
  // otherwise the first query and Release would go 0, 1, 0 and destroy the object.
  EXPECT_EQ(obj->AddRef(), 1u);

  struct Case {
    const IID* iid;
    HRESULT hr;
    void* expected;
  } cases[] = {
      {&IID_IUnknown, S_OK, static_cast<IPersist*>(obj)},
      {&IID_IPersist, S_OK, static_cast<IPersist*>(obj)},
      {&IID_IOleWindow, S_OK, static_cast<IOleWindow*>(obj)},
      {&IID_IStream, E_NOINTERFACE, nullptr},
  };
  for (const Case& c : cases) {
    // A non-null start value shows that a refused query writes null itself; for IStream the 1 must
    // be gone.
    void* got = reinterpret_cast<void*>(1);
    EXPECT_EQ(obj->QueryInterface(*c.iid, &got), c.hr);
    EXPECT_EQ(got, c.expected);
    // Each successful query added a reference; giving it back keeps the count at 1 for the next
    // row.
    if (got) static_cast<IUnknown*>(got)->Release();
  }
  EXPECT_EQ(obj->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  {
    // The cast goes through IPersist because the object has two IUnknown bases and a direct cast
    // would be ambiguous. The query takes the count from 1 to 2.
    ATL::CComQIPtr<IOleWindow> window(static_cast<IUnknown*>(static_cast<IPersist*>(obj)));
    ASSERT_TRUE(window.p != nullptr);
    EXPECT_EQ(obj->m_dwRef, 2);
    ATL::CComPtr<IOleWindow> copy = window;
    EXPECT_EQ(obj->m_dwRef, 3);
    ATL::CComQIPtr<IStream> none(static_cast<IUnknown*>(static_cast<IPersist*>(obj)));
    EXPECT_TRUE(!none);
  }
  // The pointers of the block gave back their two references, 3 to 1, and the failed IStream query
  // held none.
  EXPECT_EQ(obj->m_dwRef, 1);
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(module.GetLockCount(), 0) << "its end unlocks the module";
}

TEST(ComObject, SingleThreadedCountsInterfacesAndModuleLocks) { CheckObject<ATL::CComSingleThreadModel>(); }
TEST(ComObject, MultiThreadedCountsInterfacesAndModuleLocks) { CheckObject<ATL::CComMultiThreadModel>(); }

DWORD WINAPI AddAndRelease(LPVOID p) {
  // The void pointer must be cast back to the type it was passed as, IPersist; another base would
  // sit at another address.
  auto* o = static_cast<IPersist*>(p);
  for (int i = 0; i < 100000; ++i) {
    o->AddRef();
    o->Release();
  }
  return 0;
}

TEST(ComObject, InterlockedCountsHoldAcrossThreads) {
  ATL::CComModule module;
  ATL::CComObject<CTwoFaced<ATL::CComMultiThreadModel>>* obj = nullptr;
  ASSERT_EQ(ATL::CComObject<CTwoFaced<ATL::CComMultiThreadModel>>::CreateInstance(&obj), S_OK);
  // This reference keeps the count between 1 and 5 while four threads add at most one each, so no
  // Release in a thread can end the object.
  obj->AddRef();
  HANDLE threads[4];
  for (HANDLE& t : threads) {
    t = ::CreateThread(nullptr, 0, AddAndRelease, static_cast<IPersist*>(obj), 0, nullptr);
    ASSERT_NE(t, nullptr);
  }
  EXPECT_EQ(::WaitForMultipleObjects(4, threads, TRUE, 30000), WAIT_OBJECT_0);
  for (HANDLE t : threads) ::CloseHandle(t);
  // After 400000 balanced pairs a single lost update would leave a count other than 1.
  EXPECT_EQ(obj->m_dwRef, 1);
  EXPECT_TRUE(obj->m_critsec.IsInitialised()) << "set up with the object, though never taken";
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(module.GetLockCount(), 0);
}

// A model whose lock cannot be set up: the creation fails with it.
class CFailingLockModel : public ATL::CComMultiThreadModel {
public:
  class CriticalSection {
  public:
    // The next test expects this same error back from CreateInstance.
    HRESULT Init() { return E_OUTOFMEMORY; }
  };
};

TEST(ComObject, CreationFailsWhenTheLockCannotBeSetUp) {
  using Failing = ATL::CComObject<CTwoFaced<CFailingLockModel>>;
  ATL::CComModule module;
  // Starts non-null, so the null check below proves that the failed creation cleared it.
  Failing* obj = reinterpret_cast<Failing*>(1);
  EXPECT_EQ(Failing::CreateInstance(&obj), E_OUTOFMEMORY);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(module.GetLockCount(), 0);
}

TEST(ComObject, BstrCopiesAndEmpties) {
  ATL::CComBSTR a(L"text");
  ATL::CComBSTR b = a;
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_EQ(b.Length(), 4u);
  EXPECT_STREQ(b.m_str, L"text");
  // Detach passes ownership to raw: b will no longer free the string, so the test must.
  BSTR raw = b.Detach();
  EXPECT_EQ(b.m_str, nullptr);
  ::SysFreeString(raw);
  a.Empty();
  EXPECT_EQ(a.Length(), 0u);
}

}  // namespace com_object_test
