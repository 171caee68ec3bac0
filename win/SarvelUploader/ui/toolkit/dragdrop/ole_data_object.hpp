#pragma once
// The application's in-memory data object and drop source, and the helpers
// that put well-known formats into any data object or read them out. All of
// it runs on the GUI thread, the program's one OLE apartment.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "platform/atl_com.hpp"

namespace Ole {

class DataObjectImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IDataObject {
public:
  // Adds formats of its own and hears of every fetch. Owned by the object.
  class Delegate {
  public:
    virtual ~Delegate() = default;
    virtual void Attach(IDataObject* object) = 0;
    virtual void OnGetData(IDataObject* object, const FORMATETC* format, const STGMEDIUM* medium) = 0;
    // Kept for the slot order; never called by the data object.
    virtual void Reserved(IDataObject*, const FORMATETC*, BOOL) {}
  };

  BEGIN_COM_MAP(DataObjectImpl)
    COM_INTERFACE_ENTRY(IDataObject)
  END_COM_MAP()

  DataObjectImpl() = default;
  virtual ~DataObjectImpl();
  DataObjectImpl(const DataObjectImpl&) = delete;
  DataObjectImpl& operator=(const DataObjectImpl&) = delete;

  // A new object with its first reference taken; null when it cannot be made.
  static ATL::CComPtr<IDataObject> Create(DataObjectImpl** impl = nullptr);

  void AddRefusedFormat(CLIPFORMAT format) { refusedFormats_.insert(format); }
  // Takes the delegate over and deletes the previous one.
  void SetDelegate(Delegate* delegate);
  Delegate* GetDelegate() const { return delegate_; }

  STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHOD(GetDataHere)(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHOD(QueryGetData)(FORMATETC* format) override;
  STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* in, FORMATETC* out) override;
  STDMETHOD(SetData)(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  STDMETHOD(EnumFormatEtc)(DWORD direction, IEnumFORMATETC** enumerator) override;
  STDMETHOD(DAdvise)(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  STDMETHOD(DUnadvise)(DWORD connection) override;
  STDMETHOD(EnumDAdvise)(IEnumSTATDATA** enumerator) override;

private:
  struct Entry {
    FORMATETC format;
    STGMEDIUM medium;
  };
  std::vector<Entry>::iterator Find(const FORMATETC& format);

  std::vector<Entry> entries_;
  std::set<CLIPFORMAT> refusedFormats_;
  Delegate* delegate_ = nullptr;
};

class DropSourceImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IDropSource {
public:
  BEGIN_COM_MAP(DropSourceImpl)
    COM_INTERFACE_ENTRY(IDropSource)
  END_COM_MAP()

  virtual ~DropSourceImpl() = default;
  static ATL::CComPtr<IDropSource> Create();

  STDMETHOD(QueryContinueDrag)(BOOL escapePressed, DWORD keyState) override;
  STDMETHOD(GiveFeedback)(DWORD effect) override;
};

// The destination gets a handle or interface of its own.
HRESULT DuplicateMedium(const STGMEDIUM& source, CLIPFORMAT format, STGMEDIUM* destination);

// Registered once per name and remembered; 0 for a null name.
CLIPFORMAT GetClipboardFormat(const wchar_t* name);
HRESULT SetGlobalData(IDataObject* object, FORMATETC format, const void* bytes, SIZE_T count);
// 0 when absent or shorter than four bytes.
DWORD GetPreferredDropEffect(IDataObject* object);
bool SetDropDescription(IDataObject* object, int imageType, const wchar_t* message, const wchar_t* insert);
bool SetFileDrop(IDataObject* object, const std::vector<std::wstring>& paths);
bool HasFileDrop(IDataObject* object);

// {format, no target device, DVASPECT_CONTENT, lindex, TYMED_HGLOBAL}.
FORMATETC GlobalFormat(CLIPFORMAT format, LONG lindex = -1);

}  // namespace Ole
