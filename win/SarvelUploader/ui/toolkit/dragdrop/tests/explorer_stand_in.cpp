// Plays Explorer's side of the clipboard in a process of its own.
//   read RECORD [FOLDER]   reads the OLE clipboard as a paste does and writes
//                          what it found to RECORD (UTF-8 lines); with FOLDER
//                          it then makes the empty hidden file the group
//                          descriptor names there, as a paste of it would.
//   offer KIND READY ...   puts a foreign object on the clipboard, sets the
//                          event READY and serves the object until WM_QUIT:
//                          "files FOLDER N" (CF_HDROP of N new files, effect
//                          copy and link), "garbage" (a 0x0200 block of
//                          noise, effect move), "short-effect PATH" (a sound
//                          0x0200 block of PATH, a 2-byte effect).
//   serve GO DONE RECORD   reads the cloud paths and CF_HDROP each time GO is
//                          set, then sets DONE; on WM_QUIT writes per read
//                          "read PATHS FILES BYTES" and the microseconds of
//                          OleGetClipboard and of each of the two reads.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr CLIPFORMAT CloudPathsFormat = 0x0200;
// Ends the process if the test that started it never asks it to.
constexpr UINT GiveUpMs = 180000;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

std::string FormatName(CLIPFORMAT format) {
  if (format == CF_HDROP) return "CF_HDROP";
  wchar_t name[256] = {};
  if (::GetClipboardFormatNameW(format, name, 256) > 0) return Utf8(name);
  return Hex(format);
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == bytes.size();
}

// The bytes of one format, or false with the result in `hr`.
bool GetBytes(IDataObject* object, CLIPFORMAT format, LONG lindex, std::string& bytes, HRESULT& hr) {
  FORMATETC f = {format, nullptr, DVASPECT_CONTENT, lindex, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  hr = object->GetData(&f, &medium);
  if (FAILED(hr)) return false;
  bytes.clear();
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    const SIZE_T size = ::GlobalSize(medium.hGlobal);
    if (const void* p = ::GlobalLock(medium.hGlobal)) {
      bytes.assign(static_cast<const char*>(p), size);
      ::GlobalUnlock(medium.hGlobal);
    }
  }
  ::ReleaseStgMedium(&medium);
  return true;
}

std::vector<std::string> CloudPaths(const std::string& block) {
  std::vector<std::string> paths;
  size_t at = 0;
  while (block.size() - at >= 4) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(block[at + i])) << (8 * i);
    at += 4;
    if (length == 0 || length > block.size() - at) break;
    paths.push_back(block.substr(at, length));
    at += length;
  }
  return paths;
}

std::vector<std::wstring> DroppedFiles(const std::string& block) {
  std::vector<std::wstring> files;
  DROPFILES header;
  if (block.size() < sizeof header) return files;
  std::memcpy(&header, block.data(), sizeof header);
  if (header.pFiles < sizeof header || header.pFiles >= block.size()) return files;
  if (header.fWide) {
    // One pass: asking DragQueryFileW for each index walks the list from its start every time.
    std::wstring list((block.size() - header.pFiles) / sizeof(wchar_t), L'\0');
    std::memcpy(&list[0], block.data() + header.pFiles, list.size() * sizeof(wchar_t));
    size_t at = 0;
    while (at < list.size() && list[at] != L'\0') {
      const size_t end = list.find(L'\0', at);
      if (end == std::wstring::npos) break;
      files.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return files;
  }
  HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, block.size());
  if (!copy) return files;
  std::memcpy(::GlobalLock(copy), block.data(), block.size());
  HDROP drop = static_cast<HDROP>(copy);
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    path.resize(::DragQueryFileW(drop, i, &path[0], length + 1));
    files.push_back(path);
  }
  ::GlobalUnlock(copy);
  ::GlobalFree(copy);
  return files;
}

// Lines: "format NAME LINDEX" per offered format in the offered order, then
// "cloud PATH", "file PATH", "effect BYTES VALUE", "descriptor BYTES NAME
// FLAGS ATTRIBUTES", "contents RESULT BYTES", "marker PATH", "contents of
// item 1 RESULT".
int Read(const std::wstring& record, const std::wstring& folder) {
  std::string out;
  IDataObject* object = nullptr;
  HRESULT hr = ::OleGetClipboard(&object);
  if (FAILED(hr) || !object) {
    WriteFileBytes(record, "clipboard " + Hex(static_cast<unsigned long>(hr)) + "\n");
    return 3;
  }
  IEnumFORMATETC* formats = nullptr;
  if (SUCCEEDED(object->EnumFormatEtc(DATADIR_GET, &formats)) && formats) {
    FORMATETC f;
    ULONG fetched = 0;
    while (formats->Next(1, &f, &fetched) == S_OK && fetched == 1) {
      out += "format " + FormatName(f.cfFormat) + " " + std::to_string(f.lindex) + "\n";
      if (f.ptd) ::CoTaskMemFree(f.ptd);
    }
    formats->Release();
  }
  std::string bytes;
  if (GetBytes(object, CloudPathsFormat, -1, bytes, hr))
    for (const std::string& path : CloudPaths(bytes)) out += "cloud " + path + "\n";
  if (GetBytes(object, CF_HDROP, -1, bytes, hr))
    for (const std::wstring& path : DroppedFiles(bytes)) out += "file " + Utf8(path) + "\n";
  if (GetBytes(object, static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(L"Preferred DropEffect")), -1, bytes, hr)) {
    DWORD effect = 0;
    if (bytes.size() >= sizeof effect) std::memcpy(&effect, bytes.data(), sizeof effect);
    out += "effect " + std::to_string(bytes.size()) + " " + std::to_string(effect) + "\n";
  }
  std::wstring name;
  if (GetBytes(object, static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(L"FileGroupDescriptorW")), -1, bytes, hr) &&
      bytes.size() >= sizeof(FILEGROUPDESCRIPTORW)) {
    FILEGROUPDESCRIPTORW group;
    std::memcpy(&group, bytes.data(), sizeof group);
    const FILEDESCRIPTORW& file = group.fgd[0];
    name.assign(file.cFileName, ::wcsnlen(file.cFileName, MAX_PATH));
    out += "descriptor " + std::to_string(bytes.size()) + " " + Utf8(name) + " " + Hex(file.dwFlags) + " " +
           Hex(file.dwFileAttributes) + "\n";
    // Explorer asks for the first item's contents before it writes the file.
    GetBytes(object, static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(L"FileContents")), 0, bytes, hr);
    out += "contents " + Hex(static_cast<unsigned long>(hr)) + " " + std::to_string(SUCCEEDED(hr) ? bytes.size() : 0) +
           "\n";
    if (!folder.empty() && SUCCEEDED(hr) && !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos) {
      std::wstring path = folder;
      if (path.back() != L'\\') path += L'\\';
      path += name;
      HANDLE made = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (made != INVALID_HANDLE_VALUE) {
        ::CloseHandle(made);
        out += "marker " + Utf8(path) + "\n";
      } else {
        out += "marker failed " + std::to_string(::GetLastError()) + "\n";
      }
    }
    // Only after the marker: the source's GUI thread may be in its marker
    // search now, and this call waits for it.
    GetBytes(object, static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(L"FileContents")), 1, bytes, hr);
    out += "contents of item 1 " + Hex(static_cast<unsigned long>(hr)) + "\n";
  }
  object->Release();
  return WriteFileBytes(record, out) ? 0 : 4;
}

// A data object of fixed blocks, as another program would build one.
class ForeignObject : public IDataObject {
public:
  void Add(CLIPFORMAT format, const std::string& bytes) { entries_.push_back({format, bytes}); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = ::InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
    const Entry* entry = Find(format);
    if (!entry || !medium) return DV_E_FORMATETC;
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, entry->bytes.size());
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(::GlobalLock(block), entry->bytes.data(), entry->bytes.size());
    ::GlobalUnlock(block);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC* format) override { return Find(format) ? S_OK : DV_E_FORMATETC; }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<FORMATETC> formats;
    for (const Entry& e : entries_) formats.push_back({e.format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
    return ::SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.data(), enumerator);
  }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
  struct Entry {
    CLIPFORMAT format;
    std::string bytes;
  };
  virtual ~ForeignObject() = default;
  const Entry* Find(const FORMATETC* format) const {
    if (!format || !(format->tymed & TYMED_HGLOBAL) || format->lindex != -1) return nullptr;
    for (const Entry& e : entries_)
      if (e.format == format->cfFormat) return &e;
    return nullptr;
  }

  LONG references_ = 1;
  std::vector<Entry> entries_;
};

std::string EffectBlock(DWORD effect, size_t bytes) {
  return std::string(reinterpret_cast<const char*>(&effect), sizeof effect).substr(0, bytes);
}

std::string CloudPathsBlock(const std::string& path) {
  std::string block;
  const std::uint32_t n = static_cast<std::uint32_t>(path.size());
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return block + path + std::string(4, '\0');
}

// Runs the thread's messages (the clipboard's calls among them) until WM_QUIT.
void Pump() {
  ::SetTimer(nullptr, 0, GiveUpMs, nullptr);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && !message.hwnd) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

int Offer(const std::vector<std::wstring>& args) {
  if (args.size() < 4) return 2;
  const std::wstring& kind = args[2];
  ForeignObject* object = new ForeignObject;
  const CLIPFORMAT effect = static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(L"Preferred DropEffect"));
  if (kind == L"files" && args.size() >= 6) {
    const int count = _wtoi(args[5].c_str());
    std::wstring list;
    for (int i = 0; i < count; ++i) {
      const std::wstring path = args[4] + L"\\stand-in " + std::to_wstring(i) + L".txt";
      if (!WriteFileBytes(path, "generated " + std::to_string(i))) {
        object->Release();
        return 5;
      }
      list += path + L'\0';
    }
    list += L'\0';
    DROPFILES header = {};
    header.pFiles = sizeof header;
    header.fWide = TRUE;
    std::string block(reinterpret_cast<const char*>(&header), sizeof header);
    block.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(wchar_t));
    object->Add(CF_HDROP, block);
    object->Add(effect, EffectBlock(DROPEFFECT_COPY | DROPEFFECT_LINK, 4));
  } else if (kind == L"garbage") {
    std::string noise;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 64; ++i) {
      seed = seed * 1103515245u + 12345u;
      noise.push_back(static_cast<char>(seed >> 16));
    }
    noise[3] = '\xFF';
    // A path of noise, then a length that runs past the end of the block.
    object->Add(CloudPathsFormat, std::string("\x0C\x00\x00\x00", 4) + noise.substr(0, 12) +
                                      std::string("\x30\x00\x00\x00", 4) + noise.substr(12, 20));
    object->Add(effect, EffectBlock(DROPEFFECT_MOVE, 4));
  } else if (kind == L"short-effect" && args.size() >= 5) {
    object->Add(CloudPathsFormat, CloudPathsBlock(Utf8(args[4])));
    object->Add(effect, EffectBlock(DROPEFFECT_MOVE, 2));
  } else {
    object->Release();
    return 2;
  }
  const HRESULT hr = ::OleSetClipboard(object);
  if (FAILED(hr)) {
    object->Release();
    return 6;
  }
  HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, args[3].c_str());
  if (ready) {
    ::SetEvent(ready);
    ::CloseHandle(ready);
  }
  Pump();
  if (::OleIsCurrentClipboard(object) == S_OK) ::OleSetClipboard(nullptr);
  object->Release();
  return 0;
}

int Serve(const std::vector<std::wstring>& args) {
  if (args.size() < 5) return 2;
  HANDLE go = ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, args[2].c_str());
  HANDLE done = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, args[3].c_str());
  if (!go || !done) return 3;
  std::string out;
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before the first post
  ::SetEvent(done);
  const DWORD started = ::GetTickCount();
  for (;;) {
    const DWORD woke = ::MsgWaitForMultipleObjects(1, &go, FALSE, 1000, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) {
      IDataObject* object = nullptr;
      size_t paths = 0, files = 0, bytes = 0;
      // Microseconds of OleGetClipboard and of the two reads.
      LARGE_INTEGER frequency, t0, t1, t2, t3;
      ::QueryPerformanceFrequency(&frequency);
      ::QueryPerformanceCounter(&t0);
      t1 = t2 = t3 = t0;
      if (SUCCEEDED(::OleGetClipboard(&object)) && object) {
        ::QueryPerformanceCounter(&t1);
        std::string block;
        HRESULT hr;
        // The benchmark's plain copy names the same block otherwise.
        if (GetBytes(object, CloudPathsFormat, -1, block, hr) ||
            GetBytes(object, static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(L"Sarvel bench cloud paths")), -1,
                     block, hr)) {
          paths = CloudPaths(block).size();
          bytes += block.size();
        }
        ::QueryPerformanceCounter(&t2);
        if (GetBytes(object, CF_HDROP, -1, block, hr)) {
          files = DroppedFiles(block).size();
          bytes += block.size();
        }
        ::QueryPerformanceCounter(&t3);
        object->Release();
      }
      auto us = [&](const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
        return std::to_string((b.QuadPart - a.QuadPart) * 1000000 / frequency.QuadPart);
      };
      out += "read " + std::to_string(paths) + " " + std::to_string(files) + " " + std::to_string(bytes) + " " +
             us(t0, t1) + " " + us(t1, t2) + " " + us(t2, t3) + "\n";
      ::SetEvent(done);
      continue;
    }
    bool quit = false;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) quit = true;
      ::DispatchMessageW(&message);
    }
    if (quit || ::GetTickCount() - started > GiveUpMs) break;
  }
  return WriteFileBytes(args[4], out) ? 0 : 4;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  ::LocalFree(argv);
  if (args.size() < 3 || FAILED(::OleInitialize(nullptr))) return 2;
  int rc = 2;
  if (args[1] == L"read")
    rc = Read(args[2], args.size() > 3 ? args[3] : std::wstring());
  else if (args[1] == L"offer")
    rc = Offer(args);
  else if (args[1] == L"serve")
    rc = Serve(args);
  ::OleUninitialize();
  return rc;
}
