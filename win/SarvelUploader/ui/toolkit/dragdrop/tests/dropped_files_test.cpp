// What a drop or paste asks of the service layer: uploads of dropped files
// with their flags, and cloud paths of foreign objects left alone. The
// service layer here is a recorder of the calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>

#include <boost/make_shared.hpp>

#include "core/engine/facade_transfer_summary.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_zone_wnd.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/tests/service_stub.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"

namespace {

// One request the code under test made of the task manager. Equality covers all five fields, so
// comparing two vectors checks the order, the number and the flags of the calls at once. The flags
// default to false, so an expected plain copy needs only kind, local and cloud.
struct Call {
  std::string kind;
  std::wstring local;
  std::string cloud;
  bool publish = false;
  bool deleteLocal = false;
  bool operator==(const Call& o) const {
    return kind == o.kind && local == o.local && cloud == o.cloud && publish == o.publish &&
           deleteLocal == o.deleteLocal;
  }
};

// Lets gtest print a mismatch. The wide local path cannot go to a narrow stream as text, so only
// its length is shown, which is also enough to spot a truncated path.
std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << c.kind << " " << c.local.size() << " units -> " << c.cloud << " p" << c.publish << " d"
             << c.deleteLocal;
}

// Records downloads, uploads, copies and moves in the order they arrive. The remaining overrides
// do nothing and return neutral values, so an empty calls vector proves only that none of those
// four was made.
class RecordingTasks : public Uploader::ITaskManager {
public:
  void AddTaskListener(Uploader::ITaskListener*) override {}
  void RemoveTaskListener(Uploader::ITaskListener*) override {}
  TaskMap& GetTasks() override { return tasks_; }
  Summary GetTransferSummary() override { return summary; }
  // The destination folder is kept in the local field and the last argument is dropped.
  std::uint32_t Download(const std::string& cloudPath, const std::wstring& folder, const std::wstring&) override {
    calls.push_back({"download", folder, cloudPath});
    return 1;
  }
  std::uint32_t DownloadAndOpen(const std::string&, const Handler&, bool) override { return 0; }
  void Upload(const std::wstring& local, const std::string& cloud, bool publish, bool deleteLocal) override {
    calls.push_back({"upload", local, cloud, publish, deleteLocal});
  }
  void UploadScreenshot(const std::wstring&, const std::string&, bool, bool) override {}
  void UploadChosenFiles(const std::string&, HWND) override {}
  void CopyItems(const std::vector<std::string>& paths, const std::string&) override {
    // One record per path, without the target folder. A call with an empty list therefore leaves
    // no trace.
    for (const auto& p : paths) calls.push_back({"copy", L"", p});
  }
  void MoveItems(const std::vector<std::string>& paths, const std::string&) override {
    for (const auto& p : paths) calls.push_back({"move", L"", p});
  }
  void RenameItem(const std::string&, const std::string&) override {}
  bool CanRenameNode(const Uploader::DiskNodePtr&) override { return false; }
  bool DeleteItems(const std::vector<std::string>&, int&) override { return false; }
  bool DeleteItem(const std::string&, int&) override { return false; }
  bool CanDeleteNode(const Uploader::DiskNodePtr&) override { return false; }
  Uploader::DiskNodePtr AddNewFolderNode(const Uploader::DiskNodePtr&) override { return {}; }
  void CreateFolder(const Uploader::DiskNodePtr&, const std::string&) override {}
  bool ReservedQuery1() override { return false; }
  bool ReservedQuery2() override { return false; }
  void StopAllTasks() override {}
  void StartAllTasks() override {}
  void StartTask(const TaskPtr&) override {}
  void Reserved1(std::int32_t) override {}
  void StopTask(const TaskPtr&) override {}
  void DeleteTask(const TaskPtr&) override {}
  void DeleteFinishedTasks() override {}
  void DeleteAllTasks() override {}
  void Reserved2(std::int32_t) override {}
  void Reserved3(std::int32_t) override {}
  void Reserved4(std::int32_t) override {}
  void HideDownloadProgress(std::uint32_t) override {}
  void ShowDownloadProgress(std::uint32_t) override {}
  void SetOpenHandler(std::uint32_t, const Handler&) override {}

  std::vector<Call> calls;
  Summary summary;

private:
  TaskMap tasks_;
};

// Only the task manager is reached.
class TasksOnly : public drag_drop_test::ServiceStub {
public:
  TasksOnly() { taskManager = &tasks; }
  RecordingTasks tasks;
};

class DroppedFilesTest : public ::testing::Test {
protected:
  // OLE and GDI+ come up before anything that uses data objects or paints. The registry and the
  // event counter are filled last, and both then refer to members of this fixture.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::Ok, Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr));
    // A popup created without WS_VISIBLE, so it never shows. It serves as the registry's main
    // frame and as the parent of the ring test's zone.
    frame_ = ::CreateWindowExW(0, L"STATIC", L"frame", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    MainFrameRegistry::Set(frame_, &uploader_);
    UiEvents::SetCounter([this](int id) { events_.push_back(id); });
  }
  // Detaches the counter and the registry first, because they hold pointers into the fixture, then
  // undoes the rest in reverse order of SetUp. The registry may already be cleared by the test
  // itself.
  void TearDown() override {
    UiEvents::SetCounter(nullptr);
    MainFrameRegistry::Clear();
    ::DestroyWindow(frame_);
    Gdiplus::GdiplusShutdown(gdiplus_);
    ::OleUninitialize();
  }

  ULONG_PTR gdiplus_ = 0;
  HWND frame_ = nullptr;
  TasksOnly uploader_;
  std::vector<int> events_;
};

// A CF_HDROP block as Explorer or another program builds it.
ATL::CComPtr<IDataObject> FileDrop(const std::string& list, bool wide) {
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
  DROPFILES header = {};
  // pFiles is the offset of the name list from the start of the block, and here the list follows
  // the header directly.
  header.pFiles = sizeof header;
  // Tells the reader whether the list is UTF-16 or ANSI. The caller must pass bytes that match, as
  // nothing is converted here.
  header.fWide = wide;
  std::string block(reinterpret_cast<const char*>(&header), sizeof header);
  block += list;
  Ole::SetGlobalData(object, Ole::GlobalFormat(CF_HDROP), block.data(), block.size());
  return object;
}

// Builds the double-NUL-terminated list as raw bytes: each path with its own NUL, then one more.
// For C:\x that is 4 + 1 + 1 = 6 units, or 12 bytes; with no paths it is a single NUL of 2 bytes.
std::string WideList(const std::vector<std::wstring>& paths) {
  std::wstring list;
  for (const auto& p : paths) list += p + L'\0';
  list += L'\0';
  return std::string(reinterpret_cast<const char*>(list.data()), list.size() * 2);
}

TEST_F(DroppedFilesTest, UploadsEveryDroppedPathWholeWithTheEffectsFlags) {
  // Made with the long-path prefix: longer than any fixed buffer of 520 units.
  std::wstring longPath = L"\\\\?\\C:\\";
  while (longPath.size() < 590) longPath += L"segment\\";
  // The loop goes from 7 units in steps of 8 and stops at 591, so with these 8 the path has 599
  // units.
  longPath += L"long.txt";
  ASSERT_GT(longPath.size(), 520u);
  struct Case {
    const char* what;
    ATL::CComPtr<IDataObject> object;
    DWORD effect;
    std::string folder;
    // True means that the object offered a file list, even if that list led to no upload.
    bool result;
    std::vector<Call> calls;
  };
  // The rows fix how effect and folder map to an upload: link sets publish, move sets deleteLocal,
  // copy sets neither. An empty folder gives the bare name, "Shots" gains a slash and "a/" does
  // not get a second one. Literals with NULs inside carry an explicit length, such as 11
  // characters + 2 NULs = 13 for the ANSI list, or they would be cut at the first NUL.
  const Case cases[] = {
      {"copy into the root", FileDrop(WideList({L"C:\\a\\one.txt", L"D:\\two"}), true), DROPEFFECT_COPY, "", true,
       {{"upload", L"C:\\a\\one.txt", "one.txt"}, {"upload", L"D:\\two", "two"}}},
      {"link publishes", FileDrop(WideList({L"C:\\x.png"}), true), DROPEFFECT_LINK, "Shots", true,
       {{"upload", L"C:\\x.png", "Shots/x.png", true, false}}},
      {"move deletes after", FileDrop(WideList({L"C:\\x.png"}), true), DROPEFFECT_MOVE, "a/", true,
       {{"upload", L"C:\\x.png", "a/x.png", false, true}}},
      {"a long path whole", FileDrop(WideList({longPath}), true), DROPEFFECT_MOVE, "", true,
       {{"upload", longPath, "long.txt", false, true}}},
      {"no files", FileDrop(WideList({}), true), DROPEFFECT_COPY, "", true, {}},
      {"an empty name skipped", FileDrop(std::string("\0\0\0\0", 4), true), DROPEFFECT_COPY, "", true, {}},
      {"ANSI names", FileDrop(std::string("C:\\ansi.txt\0\0", 13), false), DROPEFFECT_COPY, "", true,
       {{"upload", L"C:\\ansi.txt", "ansi.txt"}}},
      {"no CF_HDROP", Ole::DataObjectImpl::Create(), DROPEFFECT_COPY, "", false, {}},
  };
  for (const Case& c : cases) {
    // The recorder is shared by the rows, so leftovers of one would fail the next.
    uploader_.tasks.calls.clear();
    EXPECT_EQ(c.result, DragDrop::UploadDroppedFiles(c.object, c.effect, c.folder)) << c.what;
    EXPECT_EQ(c.calls, uploader_.tasks.calls) << c.what;
  }
  // Without a registered frame there is no uploader to reach, so even a sound file list must be
  // refused.
  MainFrameRegistry::Clear();
  EXPECT_FALSE(DragDrop::UploadDroppedFiles(FileDrop(WideList({L"C:\\x"}), true), DROPEFFECT_COPY, ""));
}

TEST_F(DroppedFilesTest, DropZoneCountsSingleEffectsAndUploadsUnderTheBareName) {
  // The zone's Create is not called, so handling a drop must not depend on its window.
  CDropZoneWnd zone;
  struct Case {
    DWORD effect;
    std::vector<int> events;
    bool publish;
    bool deleteLocal;
  };
  // An event is counted only when the effect is exactly one of the three. Copy with link counts
  // nothing, yet still uploads and publishes, since the link bit alone decides publish.
  const Case cases[] = {
      {DROPEFFECT_COPY, {20117}, false, false},
      {DROPEFFECT_MOVE, {20118}, false, true},
      {DROPEFFECT_LINK, {20119}, true, false},
      {DROPEFFECT_COPY | DROPEFFECT_LINK, {}, true, false},
  };
  for (const Case& c : cases) {
    events_.clear();
    uploader_.tasks.calls.clear();
    EXPECT_TRUE(zone.OnDrop(FileDrop(WideList({L"C:\\dir\\f.bin"}), true), c.effect));
    EXPECT_EQ(c.events, events_) << c.effect;
    EXPECT_EQ((std::vector<Call>{{"upload", L"C:\\dir\\f.bin", "f.bin", c.publish, c.deleteLocal}}),
              uploader_.tasks.calls)
        << c.effect;
  }
}

TEST_F(DroppedFilesTest, ForeignCloudPathsCopyAndMoveNothing) {
  struct Case {
    const char* what;
    std::string block;
  };
  // The garbage row is framed as a real entry: a little-endian length of 16 and then 16 bytes, 20
  // in total. The bytes FF FE cannot occur in UTF-8, and the length 3 keeps the part after the NUL
  // in the last row.
  const Case cases[] = {
      {"garbage", std::string("\x10\x00\x00\x00garbage-garbage-", 20)},
      {"not in the tree", DragDrop::BuildCloudPathsBlock({"Documents/none.txt"})},
      {"bad UTF-8", DragDrop::BuildCloudPathsBlock({"\xff\xfe"})},
      {"a NUL inside", DragDrop::BuildCloudPathsBlock({std::string("a\0b", 3)})},
  };
  for (const Case& c : cases) {
    ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
    Ole::SetGlobalData(object, Ole::GlobalFormat(DragDrop::CloudPathsFormat), c.block.data(), c.block.size());
    uploader_.tasks.calls.clear();
    // The result is true because the format is present, although nothing in it can be used. Move
    // and copy are both tried before the check, as they end in different task manager calls.
    EXPECT_TRUE(DragDrop::PasteCloudItems(object, DROPEFFECT_MOVE, "target")) << c.what;
    EXPECT_TRUE(DragDrop::PasteCloudItems(object, DROPEFFECT_COPY, "target")) << c.what;
    EXPECT_TRUE(uploader_.tasks.calls.empty()) << c.what;
  }
  // Without the cloud format the paste reports false, which tells "not ours" apart from "ours, but
  // nothing to do".
  ATL::CComPtr<IDataObject> empty = Ole::DataObjectImpl::Create();
  EXPECT_FALSE(DragDrop::PasteCloudItems(empty, 0, "target"));
}

std::wstring LookFile(const std::string& state) {
  wchar_t exe[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  // Keeps the trailing backslash. If there were none, npos + 1 wraps to 0 and the path becomes
  // relative to the current directory.
  folder.resize(folder.find_last_of(L'\\') + 1);
  folder += L"screenshots";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\drop_zone";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const int dpi = ::GetDeviceCaps(::GetDC(nullptr), LOGPIXELSX);
  // State names must be ASCII, since each char is widened on its own. The scale goes into the name
  // so that runs at different settings do not overwrite each other: ring-42.png at 96 dpi,
  // ring-42-144dpi.png at 144.
  return folder + L"\\" + std::wstring(state.begin(), state.end()) +
         (dpi == 96 ? L"" : L"-" + std::to_wstring(dpi) + L"dpi") + L".png";
}

// The ring at an angle from 12 o'clock, clockwise: its blue channel (the
// blue ring has much, the green one little).
int RingBlue(HBITMAP dib, double degrees) {
  DIBSECTION section = {};
  ::GetObjectW(dib, sizeof section, &section);
  const int w = section.dsBm.bmWidth;
  // The sampling radius is a fraction of the width, so it scales with the bitmap. It has to fall
  // inside the drawn ring, or the colour read says nothing about progress.
  const double r = 0.435 * w;
  const double a = degrees * 3.14159265358979 / 180.0;
  // Sine for x and minus cosine for y put 0 degrees at the top and turn clockwise, as y grows
  // downwards. With w = 100 the radius is 43.5, and 200 degrees gives x = 35, y = 90, just left of
  // the bottom.
  const int x = static_cast<int>(w / 2.0 + r * std::sin(a));
  const int y = static_cast<int>(w / 2.0 - r * std::cos(a));
  // Relies on a square, top-down bitmap of 32 bits per pixel: rows are then w pixels apart without
  // padding, and blue is the low byte.
  const DWORD pixel = static_cast<const DWORD*>(section.dsBm.bmBits)[y * w + x];
  return static_cast<int>(pixel & 0xFF);
}

TEST_F(DroppedFilesTest, RingFollowsTheTransfersWhileOnline) {
  CDropZoneWnd zone;
  Uploader::CUploaderDisplayInfoHolder display;
  zone.Create(frame_, 50, 50, &uploader_, &display);
  ASSERT_TRUE(zone.IsWindow());
  uploader_.freeSpace = L"9.5 GB";
  struct Case {
    const char* state;
    std::uint32_t active;
    std::uint64_t done;
    bool connected;
    bool green90;   // a quarter round
    bool green200;  // past the half
  };
  // The total is 100 bytes, so done is also the percentage. 42 percent ends at about 151 degrees,
  // which makes 90 green and leaves 200 blue. The last two rows have all bytes done but are
  // offline or have no active transfer, and must show no green.
  const Case cases[] = {
      {"ring-0", 1, 0, true, false, false},     {"ring-42", 1, 42, true, true, false},
      {"ring-100", 1, 100, true, true, true},   {"offline-signed-in", 1, 100, false, false, false},
      {"idle-free-space", 0, 100, true, false, false},
  };
  for (const Case& c : cases) {
    auto summary = boost::make_shared<sarvel::core::detail::transfer_summary>();
    summary->active = c.active;
    summary->done_bytes = c.done;
    summary->total_bytes = 100;
    // Stays false even at 100 of 100 bytes, so the rows differ only in active, done and connected.
    summary->all_completed = false;
    uploader_.tasks.summary = summary;
    uploader_.connected = c.connected;
    HBITMAP dib = zone.PaintToBitmap();
    ASSERT_TRUE(dib);
    // Little blue means the green ring covers that point, so below 128 counts as green.
    EXPECT_EQ(c.green90, RingBlue(dib, 90) < 128) << c.state;
    EXPECT_EQ(c.green200, RingBlue(dib, 200) < 128) << c.state;
    DIBSECTION section = {};
    ::GetObjectW(dib, sizeof section, &section);
    {
      // This constructor uses the bitmap's own memory instead of copying it, so the inner scope
      // must end before DeleteObject frees the pixels.
      Gdiplus::Bitmap picture(section.dsBm.bmWidth, section.dsBm.bmHeight, section.dsBm.bmWidth * 4,
                              PixelFormat32bppPARGB, static_cast<BYTE*>(section.dsBm.bmBits));
      const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
      // The picture is for looking at; the test checks only that it could be saved.
      EXPECT_EQ(Gdiplus::Ok, picture.Save(LookFile(c.state).c_str(), &png, nullptr));
    }
    ::DeleteObject(dib);
  }
}

}  // namespace
