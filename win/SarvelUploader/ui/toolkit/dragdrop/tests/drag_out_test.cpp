// The drag-out's picture and the marker search on a real drive.
#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_marker.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/tests/explorer_stand_in.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_drop_target.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

namespace {

class DragOutTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::Ok, Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr));
  }
  void TearDown() override {
    Gdiplus::GdiplusShutdown(gdiplus_);
    ::OleUninitialize();
  }
  ULONG_PTR gdiplus_ = 0;
};

DWORD Pixel(const DIBSECTION& dib, int x, int y) {
  return static_cast<const DWORD*>(dib.dsBm.bmBits)[y * dib.dsBm.bmWidth + x];
}

std::wstring ScreenshotPath(const wchar_t* name) {
  wchar_t exe[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  folder.resize(folder.find_last_of(L'\\') + 1);
  folder += L"screenshots";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\drag_image";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\" + name;
}

TEST_F(DragOutTest, DragImageIsAWhiteSquareWithTheCount) {
  struct Case {
    const wchar_t* name;
    size_t items;
    bool circle;
  };
  const Case cases[] = {{L"one-item.png", 1, false}, {L"three-items.png", 3, true}, {L"no-item.png", 0, true}};
  for (const Case& c : cases) {
    std::vector<Uploader::CDiskNodeData> nodes(c.items, Uploader::CDiskNodeData("n"));
    HBITMAP image = DragDrop::CreateDragImage(nodes);
    ASSERT_TRUE(image);
    DIBSECTION dib = {};
    ASSERT_TRUE(::GetObjectW(image, sizeof dib, &dib));
    EXPECT_EQ(82, dib.dsBm.bmWidth);
    EXPECT_EQ(82, dib.dsBm.bmHeight);
    EXPECT_EQ(32, dib.dsBm.bmBitsPixel);
    EXPECT_EQ(0xFFCCCCCCu, Pixel(dib, 0, 0)) << c.items;
    EXPECT_EQ(0xFFCCCCCCu, Pixel(dib, 81, 40)) << c.items;
    EXPECT_EQ(0xFFFFFFFFu, Pixel(dib, 10, 10)) << c.items;
    // Inside the circle, off the digit's strokes.
    EXPECT_EQ(c.circle ? 0xFF1A71B4u : 0xFFFFFFFFu, Pixel(dib, 31 + 2, 41)) << c.items;
    {
      Gdiplus::Bitmap picture(82, 82, 82 * 4, PixelFormat32bppARGB, static_cast<BYTE*>(dib.dsBm.bmBits));
      const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
      EXPECT_EQ(Gdiplus::Ok, picture.Save(ScreenshotPath(c.name).c_str(), &png, nullptr));
    }
    ::DeleteObject(image);
  }
}

// The marker search on C:\, the one place where the system here reports new
// names of the whole drive.
TEST_F(DragOutTest, MarkerFoundOnlyAsAnEmptyFile) {
  const std::wstring marker = DragDrop::DropMarkerName;
  struct Found {
    std::wstring folder;
    int calls = 0;
  };
  // A file of the marker's name: found, deleted, the callback gets its folder.
  {
    auto monitor = boost::make_shared<DragDrop::DropMarker::FilesMonitor>();
    ASSERT_TRUE(monitor->AddFolder(L"C:\\"));
    const std::wstring path = L"C:\\" + marker;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ::CloseHandle(file);
    Found found;
    DragDrop::DropMarker::MonitorCompletionHandler(
        monitor, ATL::CComPtr<IDataObject>(Ole::DataObjectImpl::Create()),
        [&found](IDataObject*, const std::wstring& where) {
          found.folder = where;
          ++found.calls;
          return true;
        });
    EXPECT_EQ(1, found.calls);
    EXPECT_EQ(L"C:\\", found.folder);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.c_str()));
  }
  // A folder of that name with a file inside: left alone, nothing called.
  {
    auto monitor = boost::make_shared<DragDrop::DropMarker::FilesMonitor>();
    ASSERT_TRUE(monitor->AddFolder(L"C:\\"));
    const std::wstring dir = L"C:\\" + marker;
    ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring inside = dir + L"\\keep.txt";
    HANDLE file = ::CreateFileW(inside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ::WriteFile(file, "data", 4, &written, nullptr);
    ::CloseHandle(file);
    Found found;
    DragDrop::DropMarker::MonitorCompletionHandler(
        monitor, ATL::CComPtr<IDataObject>(Ole::DataObjectImpl::Create()),
        [&found](IDataObject*, const std::wstring&) {
          ++found.calls;
          return true;
        });
    EXPECT_EQ(0, found.calls);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(inside.c_str()));
    ::DeleteFileW(inside.c_str());
    ::RemoveDirectoryW(dir.c_str());
  }
  // Nothing made: the wait ends by itself with nothing found.
  {
    auto monitor = boost::make_shared<DragDrop::DropMarker::FilesMonitor>();
    ASSERT_TRUE(monitor->AddFolder(L"C:\\"));
    EXPECT_EQ(L"", monitor->WaitForMarker());
  }
}

// Records what a drag brings to the window it is registered for.
struct RecordingDropDelegate : Ole::DropTargetImpl::Delegate {
  bool CanAccept(IDataObject*) override { return true; }
  DWORD GetEffect(DWORD, POINTL, DWORD allowed) override {
    entered = true;
    return allowed & DROPEFFECT_COPY;
  }
  void OnDragLeave() override {}
  bool OnDrop(IDataObject* object, DWORD effect) override {
    droppedEffect = effect;
    FORMATETC descriptor = Ole::GlobalFormat(Ole::GetClipboardFormat(CFSTR_FILEDESCRIPTORW));
    withDescriptor = object->QueryGetData(&descriptor) == S_OK;
    dropped = true;
    return true;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> dropped{false};
  bool withDescriptor = false;
  DWORD droppedEffect = 0;
};

// Items dragged out with the button held and the mouse moved by real input
// reach the drop target under the pointer and are dropped there as copies.
// Wine's shell has no drop source of its own and refuses a null one with
// E_INVALIDARG; the toolkit's drop source then runs the drag.
TEST_F(DragOutTest, DragReachesTheTargetUnderThePointer) {
  sarvel::test::temp_folder folder;
  Logging::OpenGuiLog(folder.path().wstring());
  // Windows of their own: a static control is transparent to the pointer, so a drag would never find it.
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = &::DefWindowProcW;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = L"SarvelDragOutTestWindow";
  ::RegisterClassW(&window_class);
  HWND source = ::CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"view", WS_POPUP | WS_VISIBLE, 40, 40,
                                  200, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  HWND target = ::CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"Explorer", WS_POPUP | WS_VISIBLE, 400,
                                  40, 200, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  ASSERT_TRUE(source && target);
  RecordingDropDelegate delegate;
  ATL::CComPtr<IDropTarget> dropTarget(Ole::DropTargetImpl::Create(target, &delegate));
  ASSERT_TRUE(dropTarget);
  ASSERT_EQ(S_OK, ::RegisterDragDrop(target, dropTarget));

  using sarvel::test::ui::mouse_input;
  const POINT from = {140, 140}, to = {500, 140};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits, pumping this thread's messages, until the condition holds or the deadline passes.
  const auto pump_until = [&](const std::function<bool()>& done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return done();
  };
  ASSERT_TRUE(pump_until([&] { return ::WindowFromPoint(from) == source && ::WindowFromPoint(to) == target; }))
      << "both windows are on the screen";
  INPUT press[2] = {mouse_input(from, 0), mouse_input(from, MOUSEEVENTF_LEFTDOWN)};
  ::SendInput(2, press, sizeof(INPUT));
  // The drag reads the button from this thread's own input state.
  ASSERT_TRUE(pump_until([] { return (::GetKeyState(VK_LBUTTON) & 0x8000) != 0; })) << "the button is down";

  // The user's hand while the drag loop runs on this thread: towards the
  // target until it sees the drag, then the button up.
  std::mutex lock;
  std::condition_variable seen;
  bool stop = false;
  std::thread hand([&] {
    std::unique_lock<std::mutex> guard(lock);
    for (int step = 1; !delegate.entered && !stop && std::chrono::steady_clock::now() < deadline; ++step) {
      const int at = std::min(step, 8);
      POINT p = {from.x + (to.x - from.x) * at / 8, from.y + (to.y - from.y) * at / 8 + (step % 2)};
      INPUT move = mouse_input(p, 0);
      ::SendInput(1, &move, sizeof(INPUT));
      seen.wait_for(guard, std::chrono::milliseconds(50), [&] { return delegate.entered.load() || stop; });
    }
    INPUT up = mouse_input(to, MOUSEEVENTF_LEFTUP);
    ::SendInput(1, &up, sizeof(INPUT));
  });
  std::vector<Uploader::CDiskNodeData> nodes(2, Uploader::CDiskNodeData("n"));
  DragDrop::StartDrag(source, nodes);
  {
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  seen.notify_all();
  hand.join();
  ::RevokeDragDrop(target);
  ::DestroyWindow(target);
  ::DestroyWindow(source);
  Logging::CloseGuiLog();
  boost::filesystem::ifstream in(folder.path() / L"gui.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(std::string::npos, text.str().find("DnD: SHDoDragDrop failed")) << text.str();
  EXPECT_TRUE(delegate.entered) << "the drag reached the target";
  EXPECT_TRUE(delegate.dropped) << "and was dropped there";
  EXPECT_TRUE(delegate.withDescriptor) << "with the items' descriptions";
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), delegate.droppedEffect);
}

// Stands for the main frame: its window hands the invoker's messages over,
// so that the marker search runs after the OLE call as in the program.
struct InvokerWindow {
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) return result;
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  InvokerWindow() {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = &Procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"SarvelDragOutTestFrame";
    ::RegisterClassW(&window_class);
    window = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               window_class.hInstance, nullptr);
  }
  ~InvokerWindow() { ::DestroyWindow(window); }
  HWND window = nullptr;
};

std::string ReadText(const boost::filesystem::path& file) {
  boost::filesystem::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stand-in pastes the object from our clipboard as Explorer does: it reads
// the descriptor, asks for the contents (which starts our search) and makes
// the hidden empty file in its folder. Wine reports names made in C:\ itself
// only, so a paste into a folder below it is not seen.
TEST_F(DragOutTest, MarkerMadeByAnotherProcessFindsTheFolder) {
  InvokerWindow frame;
  ASSERT_TRUE(frame.window);
  GUIThreadInvoker invoker(frame.window);
  sarvel::test::temp_folder logs;
  Logging::OpenGuiLog(logs.path().wstring());
  const std::wstring marker = DragDrop::DropMarkerName;
  const std::string markerUtf8(marker.begin(), marker.end());
  const std::wstring below = L"C:\\sarvel-drop-below";
  ::CreateDirectoryW(below.c_str(), nullptr);
  struct Case {
    const wchar_t* folder;
    bool found;
  };
  const Case cases[] = {{L"C:\\", true}, {L"C:\\sarvel-drop-below", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder, c.folder + std::wcslen(c.folder)));
    std::vector<std::wstring> folders;
    Ole::DataObjectImpl* impl = nullptr;
    ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create(&impl);
    ASSERT_TRUE(object);
    const std::string block = DragDrop::BuildCloudPathsBlock({"Docs/a.txt"});
    ASSERT_EQ(S_OK, Ole::SetGlobalData(object, Ole::GlobalFormat(DragDrop::CloudPathsFormat), block.data(),
                                       block.size()));
    auto* delegate = new DragDrop::DropMarker([&folders](IDataObject*, const std::wstring& folder) {
      folders.push_back(folder);
      return true;
    });
    delegate->Attach(object);
    impl->SetDelegate(delegate);
    const DWORD copy = DROPEFFECT_COPY;
    ASSERT_EQ(S_OK, Ole::SetGlobalData(object, Ole::GlobalFormat(Ole::GetClipboardFormat(L"Preferred DropEffect")),
                                       &copy, sizeof copy));

    // Other programs of this prefix use the clipboard too: when the stand-in
    // found theirs, it is asked again.
    const boost::filesystem::path record = logs.path() / L"record.txt";
    std::string seen;
    for (int attempt = 0; attempt < 3 && seen.compare(0, 21, "format 0x00000200 -1\n") != 0; ++attempt) {
      ASSERT_EQ(S_OK, ::OleSetClipboard(object));
      stand_in::Process explorer;
      ASSERT_TRUE(explorer.Start({L"read", record.wstring(), c.folder}));
      ASSERT_TRUE(explorer.Ended());
      EXPECT_EQ(0u, explorer.ExitCode());
      seen = ReadText(record);
    }
    std::wstring made = c.folder;
    if (made.back() != L'\\') made += L'\\';
    made += marker;
    // Wine serves our object to the other process with the formats in our
    // order, and the contents of item 0 reach our object.
    EXPECT_EQ("format 0x00000200 -1\n"
              "format FileGroupDescriptorW -1\n"
              "format FileContents 0\n"
              "format Preferred DropEffect -1\n"
              "cloud Docs/a.txt\n"
              "effect 4 1\n"
              "descriptor 596 " + markerUtf8 + " 0x00000044 0x00000002\n"
              "contents 0x00000000 0\n"
              "marker " + std::string(made.begin(), made.end()) + "\n"
              "contents of item 1 0x80040064\n",
              seen);

    const std::string line = "DropMarker::MonitorCompletionHandler, p=";
    ASSERT_TRUE(sarvel::test::ui::pump_until(
        [&] { return ReadText(logs.path() / L"gui.log").find(line) != std::string::npos; }, std::chrono::seconds(30)));
    const std::string log = ReadText(logs.path() / L"gui.log");
    if (c.found) {
      EXPECT_NE(std::string::npos, log.find(line + "C:\\" + markerUtf8 + ",  parent=C:\\")) << log;
      EXPECT_EQ(std::vector<std::wstring>{L"C:\\"}, folders);
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(made.c_str()));
    } else {
      // Wine: the search of the drive root misses names made in a folder below it.
      EXPECT_NE(std::string::npos, log.find(line + ",  parent=")) << log;
      EXPECT_TRUE(folders.empty());
      EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(made.c_str()));
    }
    ::SetFileAttributesW(made.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(made.c_str());
    ::OleSetClipboard(nullptr);
    Logging::CloseGuiLog();
    boost::filesystem::remove(logs.path() / L"gui.log");
    Logging::OpenGuiLog(logs.path().wstring());
  }
  Logging::CloseGuiLog();
  ::RemoveDirectoryW(below.c_str());
}

}  // namespace
