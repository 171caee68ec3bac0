// (a) A copy of 10,000 synced cloud items to the clipboard, read by a
// consumer in a second process (the Explorer stand-in beside this program),
// against the same service-layer lookups with the two blocks built by plain
// code and put there with SetClipboardData; beside it the plain blocks in a
// bare data object through the OLE clipboard, which shows the transport's
// share; and what the data object holds against the bytes of the blocks.
// (b) A drop-zone repaint (the whole picture into a fresh DIB and one
// layered update) against the least any repaint costs: a fresh 32-bit DIB,
// one GDI+ draw of the background and one layered update.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shlobj.h>

#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_zone_wnd.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/tests/service_stub.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"

namespace {

double MicrosecondsPerRun(int runs, const std::function<void()>& run) {
  run();  // warm up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) run();
  const auto spent = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(spent).count() / runs;
}

constexpr int SyncedNodes = 10000;
// The plain copy's cloud paths go under a registered name: the clipboard
// does not carry blocks of the private range (0x0200 among them) set with
// SetClipboardData to another process.
constexpr wchar_t PlainCloudPathsName[] = L"Sarvel bench cloud paths";

// Every item synced: its local copy is found in a table, as the service
// layer answers from its state.
class SyncedEverywhere : public Uploader::ISyncManager {
public:
  std::unordered_map<std::string, std::wstring> local;

  void AddOverlayListener(Uploader::ISyncOverlayListener*) override {}
  void RemoveOverlayListener(Uploader::ISyncOverlayListener*) override {}
  bool SaveToComputer(const std::string&) override { return false; }
  bool KeepOnlineOnly(const std::string&) override { return false; }
  Uploader::SelectionSyncState GetSelectionState(const std::vector<std::string>& paths, bool) override {
    Uploader::SelectionSyncState state;
    for (const auto& p : paths) {
      if (local.count(p))
        state.anySynced = true;
      else
        state.allUnsyncedWithLocalCopy = false;
    }
    return state;
  }
  std::shared_ptr<Uploader::ILocker> LockSelectionState() override { return nullptr; }
  bool IsSelectionStateCached(bool) override { return false; }
  void InvertSync(const std::string&, bool) override {}
  void EnableSync() override {}
  void DisableSync() override {}
  bool IsSyncEnabled() override { return true; }
  std::wstring GetLocalPath(const std::string& cloud_path, bool) override {
    auto it = local.find(cloud_path);
    return it == local.end() ? std::wstring() : it->second;
  }
  int GetOverlayState(const std::string&) override { return 0; }
  int GetNodeOverlayState(const Uploader::CDiskNodeData&) override { return 0; }
  bool HasUnsyncedLocalCopy(const std::string&) override { return false; }
};

// The service interface as far as a copy reaches it.
class SyncOnly : public drag_drop_test::ServiceStub {
public:
  SyncOnly() { syncManager = &sync; }
  SyncedEverywhere sync;
};

// Dispatches this thread's messages (the consumer's calls into our data
// object arrive so) until the event is set.
bool WaitPumping(HANDLE event, DWORD limitMs) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    const DWORD spent = ::GetTickCount() - start;
    if (spent > limitMs) return false;
    const DWORD woke = ::MsgWaitForMultipleObjects(1, &event, FALSE, limitMs - spent, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return true;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

// Bytes in use in every heap of the process.
bool HeapBytesInUse(std::uint64_t& total) {
  HANDLE heaps[256];
  const DWORD count = ::GetProcessHeaps(256, heaps);
  if (count == 0 || count > 256) return false;
  total = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!::HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (::HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    ::HeapUnlock(heaps[i]);
  }
  return true;
}

bool PutGlobal(UINT format, const std::string& bytes) {
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!block) return false;
  std::memcpy(::GlobalLock(block), bytes.data(), bytes.size());
  ::GlobalUnlock(block);
  if (::SetClipboardData(format, block)) return true;
  ::GlobalFree(block);
  return false;
}

// The same lookups as a copy, the cloud-paths and CF_HDROP blocks built by
// plain code; the sizes of the two blocks come back.
size_t PlainBlocks(const std::vector<Uploader::CDiskNodeData>& nodes, Uploader::ISyncManager& sync,
                   std::string& cloud, std::string& drop) {
  std::vector<std::string> paths;
  std::wstring list;
  for (const auto& node : nodes) {
    const boost::optional<std::string> path = node.GetPath();
    if (!path) continue;
    list += sync.GetLocalPath(*path, false);
    list.push_back(L'\0');
    paths.push_back(*path);
  }
  list.push_back(L'\0');
  sync.GetSelectionState(paths, true);
  cloud.clear();
  for (const auto& p : paths) {
    const std::uint32_t n = static_cast<std::uint32_t>(p.size());
    cloud.append(reinterpret_cast<const char*>(&n), 4);
    cloud += p;
  }
  cloud.append(4, '\0');
  DROPFILES header = {};
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  drop.assign(reinterpret_cast<const char*>(&header), sizeof header);
  drop.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(wchar_t));
  return cloud.size() + drop.size();
}

bool PlainPut(HWND owner, const std::vector<Uploader::CDiskNodeData>& nodes, Uploader::ISyncManager& sync) {
  std::string cloud, drop;
  PlainBlocks(nodes, sync, cloud, drop);
  // The consumer may still be closing the clipboard.
  bool open = false;
  for (int attempt = 0; attempt < 1000 && !(open = ::OpenClipboard(owner)); ++attempt) ::Sleep(1);
  if (!open) return false;
  ::EmptyClipboard();
  const bool put = PutGlobal(::RegisterClipboardFormatW(PlainCloudPathsName), cloud) && PutGlobal(CF_HDROP, drop);
  ::CloseClipboard();
  return put;
}

// The plain blocks in a bare data object, through the OLE clipboard: what
// the OLE transport alone costs.
bool BareOlePut(const std::vector<Uploader::CDiskNodeData>& nodes, Uploader::ISyncManager& sync) {
  std::string cloud, drop;
  PlainBlocks(nodes, sync, cloud, drop);
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
  return object &&
         SUCCEEDED(Ole::SetGlobalData(object, Ole::GlobalFormat(DragDrop::CloudPathsFormat), cloud.data(),
                                      cloud.size())) &&
         SUCCEEDED(Ole::SetGlobalData(object, Ole::GlobalFormat(CF_HDROP), drop.data(), drop.size())) &&
         SUCCEEDED(::OleSetClipboard(object));
}

std::wstring StandInPath() {
  wchar_t exe[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + L"ExplorerStandIn.exe";
}

void ClipboardCopy(HWND owner) {
  if (!owner) {
    std::printf("clipboard copy: no window could be made (no display?)\n");
    return;
  }
  // A folder of synced items below the root.
  auto root = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData(""));
  root->data.owner = root;
  auto folder = root->AddChild(Uploader::CDiskNodeData("Camera uploads"));
  folder->data.owner = folder;
  SyncOnly uploader;
  std::vector<Uploader::CDiskNodeData> nodes;
  for (int i = 0; i < SyncedNodes; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo %05d.jpg", i);
    Uploader::CDiskNodeData data(name);
    data.isDirectory = false;
    data.isSynchronized = true;
    auto node = folder->AddChild(data);
    node->data.owner = node;
    nodes.push_back(node->data);
    std::wstring local = L"C:\\Users\\bench\\Sarvel\\Camera uploads\\";
    for (const char* c = name; *c; ++c) local.push_back(static_cast<wchar_t>(*c));
    uploader.sync.local["Camera uploads/" + std::string(name)] = local;
  }
  MainFrameRegistry::Set(owner, &uploader);

  const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
  const std::wstring goName = L"SarvelBenchGo-" + tag, doneName = L"SarvelBenchDone-" + tag;
  HANDLE go = ::CreateEventW(nullptr, FALSE, FALSE, goName.c_str());
  HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, doneName.c_str());
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring record = std::wstring(temp) + L"sarvel-bench-dragdrop-" + tag + L".txt";
  std::wstring line = L"\"" + StandInPath() + L"\" serve " + goName + L" " + doneName + L" \"" + record + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) ||
      !WaitPumping(done, 60000)) {
    std::printf("clipboard copy: the consumer ExplorerStandIn.exe did not start\n");
    MainFrameRegistry::Clear();
    return;
  }
  bool failed = false;
  // Per round: which arm (0 the product's, 1 the plain one, 2 the bare
  // OLE object) and how long its put took.
  std::vector<int> arms;
  double putUs[3] = {0, 0, 0};
  auto round = [&](int arm, const std::function<bool()>& put) {
    const auto start = std::chrono::steady_clock::now();
    if (!put()) failed = true;
    putUs[arm] += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    arms.push_back(arm);
    ::SetEvent(go);
    if (!WaitPumping(done, 120000)) failed = true;
  };
  auto product = [&] { return CloudClipboard::Copy(nodes); };
  auto plain = [&] { return PlainPut(owner, nodes, uploader.sync); };
  auto bare = [&] { return BareOlePut(nodes, uploader.sync); };
  const std::function<bool()> puts[3] = {product, plain, bare};
  // Side by side, so that the load of the machine weighs on all alike.
  const int runs = 10;
  for (int arm = 0; arm < 3; ++arm) round(arm, puts[arm]);
  const size_t warmUp = arms.size();
  putUs[0] = putUs[1] = putUs[2] = 0;
  double totalUs[3] = {0, 0, 0};
  for (int i = 0; i < runs; ++i) {
    for (int step = 0; step < 3; ++step) {
      const int arm = (step + i) % 3;
      const auto start = std::chrono::steady_clock::now();
      round(arm, puts[arm]);
      totalUs[arm] += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
  }
  const double productUs = totalUs[0] / runs, plainUs = totalUs[1] / runs, bareUs = totalUs[2] / runs;
  ::OleSetClipboard(nullptr);
  ::PostThreadMessageW(process.dwThreadId, WM_QUIT, 0, 0);
  WaitPumping(process.hProcess, 60000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(go);
  ::CloseHandle(done);

  // Every read must have found all items in both blocks; the consumer's
  // share of a round, split into its steps, per arm (warm-up rounds left out).
  int reads = 0, whole = 0;
  double openUs[3] = {0, 0, 0}, cloudUs[3] = {0, 0, 0}, dropUs[3] = {0, 0, 0};
  {
    std::string text;
    HANDLE file = ::CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char chunk[4096];
      DWORD got = 0;
      while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) text.append(chunk, got);
      ::CloseHandle(file);
    }
    std::istringstream in(text);
    std::string word;
    size_t paths = 0, files = 0, bytes = 0;
    double open = 0, cloudRead = 0, dropRead = 0;
    while (in >> word >> paths >> files >> bytes >> open >> cloudRead >> dropRead) {
      if (paths == SyncedNodes && files == SyncedNodes) ++whole;
      if (static_cast<size_t>(reads) >= warmUp && static_cast<size_t>(reads) < arms.size()) {
        const int arm = arms[reads];
        openUs[arm] += open / runs;
        cloudUs[arm] += cloudRead / runs;
        dropUs[arm] += dropRead / runs;
      }
      ++reads;
    }
  }
  ::DeleteFileW(record.c_str());

  // What the object keeps while it lives, against the two plain blocks.
  std::string cloud, drop;
  const size_t blocks = PlainBlocks(nodes, uploader.sync, cloud, drop);
  std::uint64_t before = 0, after = 0;
  double held = 0, inProcessUs = 0;
  {
    DragDrop::DataObjectParams params(nodes);
    params.preferredEffect = DROPEFFECT_COPY;
    params.withDropMarker = true;
    const bool measured = HeapBytesInUse(before);
    IDataObject* object = DragDrop::CreateDataObject(params);
    if (measured && object && HeapBytesInUse(after)) held = static_cast<double>(after - before);
    if (object) {
      // The object's own share of a read: both blocks handed out in this process.
      inProcessUs = MicrosecondsPerRun(runs, [&] {
        for (CLIPFORMAT format : {DragDrop::CloudPathsFormat, static_cast<CLIPFORMAT>(CF_HDROP)}) {
          FORMATETC f = Ole::GlobalFormat(format);
          STGMEDIUM medium = {};
          if (SUCCEEDED(object->GetData(&f, &medium))) ::ReleaseStgMedium(&medium);
        }
      });
      object->Release();
    }
  }
  MainFrameRegistry::Clear();

  std::printf("clipboard copy of %d synced items read by a second process: %.0f us; plain lookups, blocks and "
              "SetClipboardData read the same way: %.0f us; ratio %.2f (goal at most 1.5, %s)%s\n",
              SyncedNodes, productUs, plainUs, productUs / plainUs, productUs / plainUs <= 1.5 ? "met" : "MISSED",
              failed || whole != reads || static_cast<size_t>(reads) != arms.size() ? " [READS INCOMPLETE]" : "");
  // Any data object on the OLE clipboard is read through this transport:
  // its ratio to the plain blocks bounds what a copy can reach.
  std::printf("  the plain blocks in a bare data object through OleSetClipboard: %.0f us; copy against it %.2f; "
              "it against SetClipboardData %.2f\n",
              bareUs, productUs / bareUs, bareUs / plainUs);
  for (int arm = 0; arm < 3; ++arm)
    std::printf("  %s: put %.0f us; consumer: OleGetClipboard %.0f us, cloud paths %.0f us, CF_HDROP %.0f us\n",
                arm == 0 ? "copy " : arm == 1 ? "plain" : "bare ", putUs[arm] / runs, openUs[arm], cloudUs[arm],
                dropUs[arm]);
  std::printf("  the data object's GetData of both blocks in this process: %.0f us\n", inProcessUs);
  std::printf("  %d reads, %d with all %d paths and files; data object holds %.0f bytes for blocks of %zu "
              "(cloud paths %zu, CF_HDROP %zu): ratio %.3f (goal at most 1.1)\n",
              reads, whole, SyncedNodes, held, blocks, cloud.size(), drop.size(), held / blocks);
}

}  // namespace

int main() {
  ::OleInitialize(nullptr);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ClipboardCopy(owner);
  {
    CDropZoneWnd zone;
    zone.Create(owner, 100, 100, nullptr, nullptr);
    zone.ShowWindow(SW_SHOWNOACTIVATE);
    const SIZE size = zone.GetSize();
    const int runs = 300;
    const double repaint = MicrosecondsPerRun(runs, [&] { zone.UpdateRegion(false); });

    DpiScale scale;
    Gdi::BitmapPtr background = Gdi::LoadPngResourceScaled(900, 900, scale, PixelFormat32bppARGB);
    HWND plain = ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, L"STATIC", L"plain", WS_POPUP | WS_VISIBLE, 300,
                                   100, size.cx, size.cy, nullptr, nullptr, nullptr, nullptr);
    const double baseline = MicrosecondsPerRun(runs, [&] {
      HDC screen = ::GetDC(nullptr);
      HDC memory = ::CreateCompatibleDC(screen);
      HBITMAP dib = Gdi::CreateDib32(size);
      HGDIOBJ old = ::SelectObject(memory, dib);
      {
        Gdiplus::Graphics graphics(memory);
        if (background) graphics.DrawImage(background.get(), 0, 0, size.cx, size.cy);
      }
      POINT source = {0, 0};
      SIZE s = size;
      BLENDFUNCTION blend = {AC_SRC_OVER, 0, 127, AC_SRC_ALPHA};
      ::UpdateLayeredWindow(plain, screen, nullptr, &s, memory, &source, 0, &blend, ULW_ALPHA);
      ::SelectObject(memory, old);
      ::DeleteObject(dib);
      ::DeleteDC(memory);
      ::ReleaseDC(nullptr, screen);
    });
    std::printf("drop zone repaint at %ld x %ld: %.1f us (%.0f per second); plain DIB, draw and update: %.1f us; "
                "ratio %.2f (goal at most 3)\n",
                static_cast<long>(size.cx), static_cast<long>(size.cy), repaint, 1e6 / repaint, baseline,
                repaint / baseline);
    ::DestroyWindow(plain);
    zone.DestroyWindow();
  }
  ::DestroyWindow(owner);
  Gdiplus::GdiplusShutdown(token);
  ::OleUninitialize();
  return 0;
}
