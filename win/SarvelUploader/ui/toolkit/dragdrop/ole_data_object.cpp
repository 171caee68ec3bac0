#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"

#include <algorithm>
#include <cstring>
#include <map>

namespace Ole {

namespace {

bool Matches(const FORMATETC& stored, const FORMATETC& wanted) {
  // Aspect and target device do not take part: consumers ask with their own.
  return stored.cfFormat == wanted.cfFormat && (stored.tymed & wanted.tymed) != 0 && stored.lindex == wanted.lindex;
}

}  // namespace

FORMATETC GlobalFormat(CLIPFORMAT format, LONG lindex) {
  FORMATETC f = {format, nullptr, DVASPECT_CONTENT, lindex, TYMED_HGLOBAL};
  return f;
}

DataObjectImpl::~DataObjectImpl() {
  for (Entry& e : entries_) ::ReleaseStgMedium(&e.medium);
  entries_.clear();
  refusedFormats_.clear();
  delete delegate_;
  delegate_ = nullptr;
}

ATL::CComPtr<IDataObject> DataObjectImpl::Create(DataObjectImpl** impl) {
  ATL::CComObject<DataObjectImpl>* object = nullptr;
  if (impl) *impl = nullptr;
  if (FAILED(ATL::CComObject<DataObjectImpl>::CreateInstance(&object))) return ATL::CComPtr<IDataObject>();
  if (impl) *impl = object;
  return ATL::CComPtr<IDataObject>(object);
}

void DataObjectImpl::SetDelegate(Delegate* delegate) {
  if (delegate == delegate_) return;
  delete delegate_;
  delegate_ = delegate;
}

std::vector<DataObjectImpl::Entry>::iterator DataObjectImpl::Find(const FORMATETC& format) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return Matches(e.format, format); });
}

STDMETHODIMP DataObjectImpl::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!format) return DV_E_FORMATETC;
  auto it = Find(*format);
  if (it == entries_.end()) return DV_E_FORMATETC;
  HRESULT hr = DuplicateMedium(it->medium, it->format.cfFormat, medium);
  if (FAILED(hr)) return hr;
  if (delegate_) delegate_->OnGetData(this, format, medium);
  return S_OK;
}

STDMETHODIMP DataObjectImpl::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

STDMETHODIMP DataObjectImpl::QueryGetData(FORMATETC* format) {
  if (!format) return DV_E_FORMATETC;
  return Find(*format) != entries_.end() ? S_OK : S_FALSE;
}

STDMETHODIMP DataObjectImpl::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (!in || !out) return DV_E_FORMATETC;
  *out = *in;
  out->ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

STDMETHODIMP DataObjectImpl::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || refusedFormats_.count(format->cfFormat)) return DV_E_FORMATETC;
  Entry entry = {*format, {}};
  entry.format.ptd = nullptr;  // a device record is not kept: it would belong to the caller
  if (medium) {
    if (release) {
      entry.medium = *medium;
    } else {
      HRESULT hr = DuplicateMedium(*medium, format->cfFormat, &entry.medium);
      if (FAILED(hr)) return hr;
    }
  }
  auto it = Find(*format);
  if (it != entries_.end()) {
    ::ReleaseStgMedium(&it->medium);
    entries_.erase(it);
  }
  if (medium) entries_.push_back(entry);
  return S_OK;
}

STDMETHODIMP DataObjectImpl::EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) {
  if (direction != DATADIR_GET) return E_NOTIMPL;
  std::vector<FORMATETC> formats;
  formats.reserve(entries_.size());
  for (const Entry& e : entries_) formats.push_back(e.format);
  return ::SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.empty() ? nullptr : formats.data(),
                                 enumerator);
}

STDMETHODIMP DataObjectImpl::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
STDMETHODIMP DataObjectImpl::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
STDMETHODIMP DataObjectImpl::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

ATL::CComPtr<IDropSource> DropSourceImpl::Create() {
  ATL::CComObject<DropSourceImpl>* object = nullptr;
  if (FAILED(ATL::CComObject<DropSourceImpl>::CreateInstance(&object))) return ATL::CComPtr<IDropSource>();
  return ATL::CComPtr<IDropSource>(object);
}

STDMETHODIMP DropSourceImpl::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  if (escapePressed == TRUE) return DRAGDROP_S_CANCEL;
  if (!(keyState & MK_LBUTTON)) return DRAGDROP_S_DROP;
  return S_OK;
}

STDMETHODIMP DropSourceImpl::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

HRESULT DuplicateMedium(const STGMEDIUM& source, CLIPFORMAT format, STGMEDIUM* destination) {
  STGMEDIUM d = {};
  d.tymed = source.tymed;
  switch (source.tymed) {
    case TYMED_HGLOBAL:
    case TYMED_GDI:
    case TYMED_MFPICT:
    case TYMED_ENHMF:
      d.hGlobal = static_cast<HGLOBAL>(::OleDuplicateData(source.hGlobal, format, 0));
      // An empty block has nothing to copy, and the copy function refuses it.
      if (!d.hGlobal && source.tymed == TYMED_HGLOBAL && source.hGlobal && ::GlobalSize(source.hGlobal) == 0)
        d.hGlobal = ::GlobalAlloc(GMEM_MOVEABLE, 0);
      if (!d.hGlobal && source.hGlobal) return E_OUTOFMEMORY;
      break;
    case TYMED_FILE:
      if (source.lpszFileName) {
        size_t bytes = (std::wcslen(source.lpszFileName) + 1) * sizeof(wchar_t);
        d.lpszFileName = static_cast<LPOLESTR>(::CoTaskMemAlloc(bytes));
        if (!d.lpszFileName) return E_OUTOFMEMORY;
        std::memcpy(d.lpszFileName, source.lpszFileName, bytes);
      }
      break;
    case TYMED_ISTREAM:
      d.pstm = source.pstm;
      if (d.pstm) d.pstm->AddRef();
      break;
    case TYMED_ISTORAGE:
      d.pstg = source.pstg;
      if (d.pstg) d.pstg->AddRef();
      break;
    default:
      break;
  }
  d.pUnkForRelease = source.pUnkForRelease;
  if (d.pUnkForRelease) d.pUnkForRelease->AddRef();
  *destination = d;
  return S_OK;
}

CLIPFORMAT GetClipboardFormat(const wchar_t* name) {
  if (!name) return 0;
  static std::map<std::wstring, CLIPFORMAT> formats;
  auto it = formats.find(name);
  if (it != formats.end()) return it->second;
  CLIPFORMAT id = static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(name));
  formats[name] = id;
  return id;
}

HRESULT SetGlobalData(IDataObject* object, FORMATETC format, const void* bytes, SIZE_T count) {
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, count);
  if (!block) return E_OUTOFMEMORY;
  if (count) {
    void* p = ::GlobalLock(block);
    if (!p) {
      ::GlobalFree(block);
      return E_OUTOFMEMORY;
    }
    std::memcpy(p, bytes, count);
    ::GlobalUnlock(block);
  }
  STGMEDIUM medium = {};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = block;
  HRESULT hr = object->SetData(&format, &medium, TRUE);
  if (FAILED(hr)) ::ReleaseStgMedium(&medium);
  return hr;
}

DWORD GetPreferredDropEffect(IDataObject* object) {
  FORMATETC format = GlobalFormat(GetClipboardFormat(L"Preferred DropEffect"));
  STGMEDIUM medium = {};
  if (FAILED(object->GetData(&format, &medium))) return 0;
  DWORD effect = 0;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    // A foreign block may be shorter than the value.
    if (::GlobalSize(medium.hGlobal) >= sizeof(DWORD)) {
      if (const void* p = ::GlobalLock(medium.hGlobal)) {
        std::memcpy(&effect, p, sizeof effect);
        ::GlobalUnlock(medium.hGlobal);
      }
    }
  }
  ::ReleaseStgMedium(&medium);
  return effect;
}

bool SetDropDescription(IDataObject* object, int imageType, const wchar_t* message, const wchar_t* insert) {
  DROPDESCRIPTION description;
  std::memset(&description, 0, sizeof description);
  description.type = static_cast<DROPIMAGETYPE>(imageType);
  const size_t limit = MAX_PATH - 1;
  if (message) std::wcsncpy(description.szMessage, message, std::min(limit, std::wcslen(message)));
  if (insert) std::wcsncpy(description.szInsert, insert, std::min(limit, std::wcslen(insert)));
  return SUCCEEDED(SetGlobalData(object, GlobalFormat(GetClipboardFormat(L"DropDescription")), &description,
                                 sizeof description));
}

bool SetFileDrop(IDataObject* object, const std::vector<std::wstring>& paths) {
  DROPFILES header = {};
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  std::wstring list;
  for (const std::wstring& p : paths) {
    list += p;
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  std::string block(reinterpret_cast<const char*>(&header), sizeof header);
  block.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(wchar_t));
  return SUCCEEDED(SetGlobalData(object, GlobalFormat(CF_HDROP), block.data(), block.size()));
}

bool HasFileDrop(IDataObject* object) {
  FORMATETC format = GlobalFormat(CF_HDROP);
  return object->QueryGetData(&format) == S_OK;
}

}  // namespace Ole
