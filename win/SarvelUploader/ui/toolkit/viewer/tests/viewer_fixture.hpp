/*
 * Takes a test from an emulated account to an open image collection whose preview requests and
 * events can be inspected. SetUp points the core at the emulator and constructs the frame; Start
 * then creates the window, signs in, waits until the listing is in the tree and wraps the core's
 * preview manager. Open needs that tree and that wrapper, so it comes after Start. Requests go
 * from the collection through RecordingPreviews to the real manager, answers come back through its
 * listeners, and RecordingViewer notes what the collection reports. TearDown releases these from
 * the collection down to the core.
 */
#pragma once
// The viewer's test bench: a hidden main frame with the real service layer
// and facade signed in against the emulator, a recording preview manager
// and a recording collection handler. Included by the viewer's test files
// of one program; everything stays in the including file's unnamed namespace.
#include "win/SarvelUploader/ui/toolkit/viewer/image_collection.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/managers/preview_manager.hpp"
#include "core/tasks/task2.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_text.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/tests/test_pictures.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using sarvel::core::detail::preview_info;
using sarvel::core::detail::preview_manager;
using sarvel::test::count_of;
using sarvel::test::ui::pump_until;

// The upper limit for each wait in Start.
constexpr std::chrono::seconds patience(60);

using signed_in_test::RemoveState;

using GdiplusSession = sarvel::test::ui::gdiplus_session;

// Forwards every request to the core's preview manager and keeps its
// arguments; the core's answers reach this object's listeners.
class RecordingPreviews : public preview_manager, public boost::enable_shared_from_this<RecordingPreviews> {
public:
  struct Call {
    std::string path, size, sha256;
    std::int32_t width, height;
    bool background;
  };
  // A factory is needed because the listener holds a weak pointer to the finished object, which
  // can't be had inside the constructor.
  static boost::shared_ptr<RecordingPreviews> Make(const boost::shared_ptr<preview_manager>& real,
                                                  boost::asio::io_service& io) {
    boost::shared_ptr<RecordingPreviews> previews(new RecordingPreviews(real, io));
    // A shared pointer here would let the real manager's listener keep this object alive, while
    // the listener is removed only in this object's destructor. Neither would ever end.
    const boost::weak_ptr<RecordingPreviews> weak = previews;
    previews->relay_ = real->add_listener([weak](const info_ptr& info) {
      // An answer that arrives while the object is going away finds the lock empty and is dropped.
      if (const auto self = weak.lock()) self->notify(info);
    });
    return previews;
  }
  ~RecordingPreviews() override { real_->remove_listener(relay_); }
  // Stopping the wrapper doesn't stop the manager behind it.
  void stop() override {}
  void set_network_enabled(bool enabled) override { real_->set_network_enabled(enabled); }
  bool set_cache_folder(const boost::filesystem::path& folder) override { return real_->set_cache_folder(folder); }
  info_ptr get_preview(const std::string& path, const std::string& size, const std::string& sha256,
                       std::int32_t width, std::int32_t height, bool background) override {
    {
      // The lock covers just the recording and is released before the call is forwarded, so a
      // listener that runs during that call can use Calls without a deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(Call{path, size, sha256, width, height, background});
    }
    return real_->get_preview(path, size, sha256, width, height, background);
  }
  void request_folder_previews(const std::string& folder, const std::string& size, std::int32_t width,
                               std::int32_t height) override {
    // Folder requests are passed on without being recorded, so Calls shows get_preview alone.
    real_->request_folder_previews(folder, size, width, height);
  }
  // Returns a copy, so a test can walk through it while further calls are being recorded.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

private:
  RecordingPreviews(const boost::shared_ptr<preview_manager>& real, boost::asio::io_service& io)
      : preview_manager(io), real_(real) {}
  boost::shared_ptr<preview_manager> real_;
  std::uint64_t relay_ = 0;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// What the viewer would be told, in order.
class RecordingViewer : public ImageCollection::EventHandler {
public:
  struct Event {
    std::string kind;
    bool picture = false;  // a bitmap came with it
    bool close = false;
    LONG width = 0;
  };
  // Notes whether there was a bitmap and how wide it was, not the handle, so the event stays valid
  // whatever becomes of the bitmap.
  static Event Picture(const char* kind, WTL::CBitmap& bitmap) {
    Event e{kind, bitmap.m_hBitmap != nullptr};
    SIZE size = {};
    if (bitmap.GetSize(size)) e.width = size.cx;
    return e;
  }
  void OnPreviewReady(WTL::CBitmap& bitmap) override { events.push_back(Picture("preview", bitmap)); }
  void OnImageReady(WTL::CBitmap& bitmap) override { events.push_back(Picture("image", bitmap)); }
  void OnItemsChanged(bool close) override { events.push_back({"items", false, close}); }
  void OnCurrentChanged() override { events.push_back({"current"}); }
  int Count(const std::string& kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind;
    return n;
  }
  // True once any items event has asked to close, even if a later one did not.
  bool ToldToClose() const {
    for (const auto& e : events)
      if (e.kind == "items" && e.close) return true;
    return false;
  }
  // The pointer leads into the events vector, so it may dangle after the next event is recorded.
  // It is null when there was no event of that kind.
  const Event* Last(const std::string& kind) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->kind == kind) return &*it;
    return nullptr;
  }
  std::vector<Event> events;
};

class ImageCollectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    signed_in_test::AddAccount(emulator, "tok-viewer");
    // Click reports go to the emulator's click host, never elsewhere.
    signed_in_test::UseEmulatedCore(emulator, [this](sarvel::core::detail::core_application& facade) {
      signed_in_test::RouteTelemetryThroughEmulator(facade, emulator);
    });
    auto& settings = Settings::SettingsManager::Instance();
    // The sync folder lies inside the temporary folder and syncing is off; both are set before the
    // frame exists.
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    settings.Advanced.SyncEnabled.Assign(false);
    frame.reset(new CMainFrame);
    // The decoders' extensions vary with the system, so a fixed list is added to them; the set
    // absorbs duplicates.
    for (const auto& name : ImageExtensionsOfDecoders()) extensions.insert(name);
    for (const wchar_t* fixed : {L".bmp", L".gif", L".ico", L".jpe", L".jpeg", L".jpg", L".png", L".tiff", L".heic", L".heif"})
      extensions.insert(fixed);
  }
  void TearDown() override {
    // The order matters: the launcher goes first, as it may hold pointers to the members below,
    // then the collection, then the preview wrapper, which unregisters from the real manager. The
    // window is destroyed before the frame object that serves it.
    SetImageViewerLauncher(nullptr);
    collection.reset();
    previews.reset();
    if (frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    signed_in_test::UseRealCore();
    RemoveState();
  }
public:
  // What a launcher needs of the fixture, read when it opens.
  struct Parts {
    Uploader::IUploader* uploader;
    // A pointer to the member and not a copy, because the member is still null until Start has
    // filled it.
    boost::shared_ptr<RecordingPreviews>* previews;
    std::set<std::wstring>* extensions;
  };

protected:
  static std::set<std::wstring> ImageExtensionsOfDecoders() { return ImageBitmapLoader::GetDecoderExtensions(); }

  std::string Picture(ViewerTest::Format format, int width, int height) {
    // The counter gives each picture a file of its own, so calls within a test don't overwrite one
    // another.
    const std::wstring path = (temp.path() / (L"picture" + std::to_wstring(++pictures_))).wstring();
    EXPECT_TRUE(ViewerTest::WriteQuadrants(path, format, width, height));
    return ViewerTest::ReadBytes(path);
  }
  // Signed in, with the folder listed into the tree.
  void Start(const std::string& folder, const std::vector<std::string>& names) {
    // A failed assertion leaves Start but not the test that called it, so a test that must not go
    // on has to check for a fatal failure.
    ASSERT_TRUE(frame->Create());
    // The token has to be the one SetUp registered with the emulator.
    frame->StartCore("tok-viewer", "4001", "ann");
    ASSERT_TRUE(frame->GetCore());
    // The holder's own proxy settings replaced the test's.
    signed_in_test::RouteTelemetryThroughEmulator(*frame->GetCore(), emulator);
    // The root comes first, because the folder needs a node in the tree before its own content is
    // requested.
    frame->RequestFolderContent("", false);
    ASSERT_TRUE(pump_until([&] { return frame->FindNode(folder) != nullptr; }, patience)) << "no root listing\n" << Requests();
    frame->RequestFolderContent(folder, false);
    // Waits for all the names, since they may turn up at different times; an empty list is
    // satisfied at once.
    ASSERT_TRUE(pump_until([&] {
      for (const auto& name : names)
        if (!frame->FindNode(folder + "/" + name)) return false;
      return true;
    }, patience)) << "the listing never arrived";
    previews = RecordingPreviews::Make(frame->GetCore()->preview_manager(), frame->GetCore()->io);
  }
  boost::shared_ptr<ImageCollection> Open(const std::string& path) {
    auto made = ImageCollection::Create(frame.get(), frame->FindNode(path), previews, extensions);
    // The handler is attached after Create, so events raised during creation are not recorded. The
    // viewer member is declared before the collection and therefore outlives it.
    if (made) made->SetEventHandler(&viewer);
    return made;
  }
  std::string Requests() const {
    std::string text = std::string("root node: ") + (frame->GetRoot() ? "yes" : "no") + "\n";
    // Adds the requests the emulator saw and the log, so a timeout message shows how far the
    // sign-in got.
    for (const auto& r : emulator.requests_seen()) text += r.method + " " + r.target + "\n";
    return text + GuiLog();
  }
  std::string GuiLog() const {
    // The folder name is the user id that Start passes to StartCore.
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"gui.log");
  }

  GdiplusSession gdiplus;
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CMainFrame> frame;
  std::set<std::wstring> extensions;
  boost::shared_ptr<RecordingPreviews> previews;
  RecordingViewer viewer;
  boost::shared_ptr<ImageCollection> collection;
  int pictures_ = 0;
};

}  // namespace
