// Viewer windows on real collections of a cloud folder, driven by the
// messages a user's wheel, mouse and keys send, and the manager that opens,
// places and closes them; the frame's real services against the emulator.
#include "win/SarvelUploader/ui/toolkit/viewer/tests/viewer_fixture.hpp"

#include "core/telemetry/telemetry_manager.hpp"
#include "tools/cloud_emulator/click_counter_model.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_window.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using sarvel::test::ui::pump_pending;
using sarvel::test::ui::save_screenshot;

// Presses a button of the first dialog that `owner` gets, from another
// thread, since the dialog runs its own modal loop on the GUI thread.
class DialogAnswer {
public:
  // The thread starts in the constructor's body, after the members it reads have been set. It must
  // exist before the message that raises the dialog is sent, because that call does not return
  // until the dialog has closed.
  DialogAnswer(HWND owner, int button, const std::string& shot) : owner_(owner), button_(button), shot_(shot) {
    thread_ = std::thread([this] { Run(); });
  }
  // Joining keeps this object alive as long as the thread uses it. When no dialog appears, the
  // wait here lasts until the 60 second limit in Run.
  ~DialogAnswer() { thread_.join(); }
  bool answered() const { return answered_; }

private:
  // EnumWindows hands over top-level windows only, so the dialog is recognised by its owner rather
  // than by a parent. Hidden windows are passed over, since a dialog exists for a moment before it
  // is shown.
  static BOOL CALLBACK Find(HWND window, LPARAM self) {
    auto* me = reinterpret_cast<DialogAnswer*>(self);
    if (::GetWindow(window, GW_OWNER) == me->owner_ && ::IsWindowVisible(window)) {
      me->dialog_ = window;
      // FALSE ends the enumeration at the first match; TRUE below asks for the next window.
      return FALSE;
    }
    return TRUE;
  }
  void Run() {
    // The limit keeps a test whose dialog never comes from hanging in join; answered_ then stays
    // false and the test's own check reports it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      // Cleared before each round, so that only a window found in this enumeration counts.
      dialog_ = nullptr;
      ::EnumWindows(&DialogAnswer::Find, reinterpret_cast<LPARAM>(this));
      if (dialog_) {
        // The picture is taken before the press, while the dialog is still on the screen.
        if (!shot_.empty()) save_screenshot(dialog_, "image_viewer", shot_);
        ::PostMessageW(dialog_, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED), 0);
        answered_ = true;
        return;
      }
      ::Sleep(50);
    }
  }
  HWND owner_;
  int button_;
  std::string shot_;
  HWND dialog_ = nullptr;
  // Atomic because the worker thread writes it while the GUI thread reads it through answered().
  std::atomic<bool> answered_{false};
  // Declared last, so the fields above are initialised before a thread can exist.
  std::thread thread_;
};

Util::SystemVersion Windows10() {
  Util::SystemVersion version;
  version.major = 10;
  version.platform = VER_PLATFORM_WIN32_NT;
  return version;
}

// Keeps the toolbar's own order, so a comparison with a list checks the position of the buttons as
// well as which ones are shown.
std::vector<int> ShownCommands(ImageViewerToolbar& bar) {
  std::vector<int> commands;
  for (const auto& button : bar.GetButtons())
    if (button.shown) commands.push_back(button.command);
  return commands;
}

// A command that no button carries reads as disabled.
bool Enabled(ImageViewerToolbar& bar, int command) {
  for (const auto& button : bar.GetButtons())
    if (button.command == command) return button.enabled;
  return false;
}

// Each coordinate travels in 16 bits, read back as signed, so values must lie between -32768 and
// 32767. The longest drag in these tests goes to x = 30000 for that reason.
LPARAM At(POINT p) { return MAKELPARAM(p.x, p.y); }

// A test puts its files into the emulator's tree, calls Start for the folder, then Show for one
// item. Show leaves the item's collection and the window in members, and the test sends messages
// to the window and reads its state back. SendMessage runs the handler before it returns, so
// direct effects can be checked at once, while downloads and posted commands need pumping.
class ImageViewerTest : public ImageCollectionTest {
protected:
  void TearDown() override {
    // Some tests destroy the window themselves; the handle is then null and there is nothing left
    // to destroy. The window goes before the base class takes down what it works on.
    if (window && window->m_hWnd) window->DestroyWindow();
    window.reset();
    ImageCollectionTest::TearDown();
  }
  // The picture's bytes answer as its preview too: the preview has its size.
  void PutPicture(const std::string& path, ViewerTest::Format format, int width, int height, bool asPreview) {
    // The file and, if wanted, its preview share these bytes, so preview and full picture have
    // equal dimensions and the zoom means the same for both.
    const std::string bytes = Picture(format, width, height);
    emulator.tree().put_file(path, bytes);
    if (asPreview) emulator.script_preview_bytes(path, std::make_shared<const std::string>(bytes));
  }
  // A viewer with the custom caption on an item, its view width x height.
  void Show(const std::string& path, int width, int height, DWORD major = 10, DWORD minor = 0) {
    // The assignment inside the assertion is intended: it fills the fixture's collection and fails
    // on null. A failed ASSERT leaves only this function, so callers wrap Show in
    // ASSERT_NO_FATAL_FAILURE. A second Show replaces the window pointer, so a test destroys the
    // earlier window first.
    ASSERT_TRUE(collection = Open(path));
    Util::SystemVersion system = Windows10();
    system.major = major;
    system.minor = minor;
    // The version override covers both the constructor and Create. It points to a local variable,
    // so it must be lifted before this function returns.
    Util::OverrideSystemVersion(&system);
    window = boost::make_shared<ImageViewerWindow>(collection);
    // Only a rough size with room for the frame; Resize makes the view exact afterwards. A 640 x
    // 480 view starts from a window of 680 x 560.
    RECT place = {10, 10, 10 + width + 40, 10 + height + 80};
    window->Create(nullptr, place);
    Util::ResetSystemVersion();
    // Checked after the override is lifted, so a failed creation does not leave a false system
    // version to later tests.
    ASSERT_TRUE(window->m_hWnd);
    window->ShowWindow(SW_SHOWNORMAL);
    Resize(width, height);
  }
  void Resize(int width, int height) {
    const RECT view = window->GetViewRectCached();
    RECT outer = {};
    window->GetWindowRect(&outer);
    // The frame's thickness is not computed: the outer size changes by the difference between the
    // wanted and the present view. With an outer width of 840 and a view of 824, a wanted 800
    // gives 840 + 800 - 824 = 816.
    window->SetWindowPos(nullptr, 0, 0, outer.right - outer.left + width - (view.right - view.left),
                         outer.bottom - outer.top + height - (view.bottom - view.top), SWP_NOMOVE | SWP_NOZORDER);
    pump_pending();
  }
  // True as soon as there is any bitmap, which may be the preview; IsFullImageLoaded tells when
  // the full picture has come.
  bool WaitForPicture() { return pump_until([&] { return window->GetBitmap() != nullptr; }, patience); }
  POINT ViewCentre() const {
    const RECT& v = window->GetViewRectCached();
    return POINT{(v.left + v.right) / 2, (v.top + v.bottom) / 2};
  }
  // Takes client coordinates like the other mouse helpers, but WM_MOUSEWHEEL carries screen
  // coordinates, hence the conversion. The delta sits in the high word as a signed 16-bit number:
  // -120 becomes 0xFF88, and the low word of 0 means that no key or button is held.
  void Wheel(POINT client, int delta) {
    POINT screen = client;
    window->ClientToScreen(&screen);
    window->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))), At(screen));
  }
  std::string CoreLog() const {
    return sarvel::test::temp_folder::read_file(fs::path(frame->GetUserFolder()) / L"core2.log");
  }

  // Stays null in tests that open their viewers through the manager, which is why TearDown checks
  // it.
  boost::shared_ptr<ImageViewerWindow> window;
};

TEST_F(ImageViewerTest, ALargePictureFitsAndZoomsAroundTheCursor) {
  PutPicture("Photos/big.jpg", ViewerTest::Format::Jpeg, 4000, 3000, true);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"big.jpg"}));
  ASSERT_NO_FATAL_FAILURE(Show("Photos/big.jpg", 800, 600));
  const RECT& view = window->GetViewRectCached();
  ASSERT_EQ(800, view.right - view.left);
  ASSERT_EQ(600, view.bottom - view.top);
  ASSERT_TRUE(WaitForPicture()) << Requests();
  // The fit is the smaller of 800 / 4000 and 600 / 3000, here 0.2 for both, so the picture fills
  // the view exactly.
  EXPECT_NEAR(0.2f, window->GetZoom(), 1e-5);
  EXPECT_EQ(0, window->GetPan().x);
  EXPECT_TRUE(window->GetStatusText().empty());
  window->UpdateWindow();
  save_screenshot(window->m_hWnd, "image_viewer", "fitted");

  // Each step keeps the picture point under the cursor while nothing clamps.
  const POINT cursor = {view.left + 600, view.top + 200};
  // Each wheel notch multiplies the zoom by 1.1: 0.2 to 0.22 to 0.242.
  const float steps[] = {0.22f, 0.242f};
  for (float expected : steps) {
    const RECT before = window->GetImageRect();
    const float zoom = window->GetZoom();
    // The picture point under the cursor, from the state before the step. At zoom 0.2 the cursor
    // is 600 and 200 pixels into the picture, which gives point (3000, 1000). At 0.22 that point
    // lies 660 pixels from the left edge, so the edge has to move to 60 left of the view. That is
    // a pan of -20, within the limit of 40.
    const int qx = static_cast<int>(std::lround((cursor.x - before.left) / zoom));
    const int qy = static_cast<int>(std::lround((cursor.y - before.top) / zoom));
    Wheel(cursor, WHEEL_DELTA);
    EXPECT_NEAR(expected, window->GetZoom(), 1e-4);
    const POINT now = window->ImageToClient(qx, qy);
    // One pixel of tolerance, since both the picture point and its way back to the client are
    // rounded.
    EXPECT_NEAR(cursor.x, now.x, 1);
    EXPECT_NEAR(cursor.y, now.y, 1);
  }
  // At 0.242 the preview still has more pixels than the screen shows, so no download has been
  // started.
  EXPECT_EQ(0u, collection->GetDownloadTaskId()) << "no full picture below 100 %";
  EXPECT_EQ((std::vector<int>{1002, 1004, 1003, 1006, 1001, 1007}), ShownCommands(window->GetToolbar()))
      << "enlarged beyond the fit: fit takes the place of zoom in";

  // Far more notches than the way down needs, so the zoom rests on its lower limit of 0.75 x 0.2 =
  // 0.15.
  for (int i = 0; i < 30; ++i) Wheel(cursor, -WHEEL_DELTA);
  EXPECT_NEAR(0.15f, window->GetZoom(), 1e-5) << "three quarters of the fit at least";
  // No longer larger than the fit, so 1005 is back in the place that 1006 had.
  EXPECT_EQ((std::vector<int>{1002, 1004, 1003, 1005, 1001, 1007}), ShownCommands(window->GetToolbar()));

  // Even at a single step of 1.1 for each message, 42 messages lead from 0.15 to the upper limit
  // of 8, so 60 are enough.
  for (int i = 0; i < 60; ++i) Wheel(cursor, 3 * WHEEL_DELTA);
  EXPECT_NEAR(8.0f, window->GetZoom(), 1e-5);
  const std::uint32_t task = collection->GetDownloadTaskId();
  EXPECT_NE(0u, task) << "above 100 % the full picture is asked for";
  ASSERT_TRUE(pump_until([&] { return window->IsFullImageLoaded(); }, patience)) << GuiLog();
  // Preview and full picture are both 4000 wide here, so exchanging the bitmap must not change the
  // zoom.
  EXPECT_NEAR(8.0f, window->GetZoom(), 1e-5) << "the full picture is as wide as the preview";
  EXPECT_GE(count_of(CoreLog(), "USER: DOWNLOAD OPEN"), 1u);

  // A drag pans; the pan stays within the picture's overflow. The wait for the
  // full picture may have outlasted the toolbar's hide delay: a plain move shows
  // it again, and nothing is pumped until the drag ends.
  const POINT from = ViewCentre();
  // Zooming around a cursor off the centre can leave a pan, so the drag is measured from this
  // value and not from zero.
  const POINT start = window->GetPan();
  window->SendMessage(WM_MOUSEMOVE, 0, At(from));
  ASSERT_TRUE(window->GetToolbar().IsVisible()) << "a move shows the toolbar";
  window->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(from));
  // Ten moves of (30, 10) end at (300, 100). The button is released at that same point, so the
  // release adds nothing to the pan.
  for (int i = 1; i <= 10; ++i) window->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, At(POINT{from.x + 30 * i, from.y + 10 * i}));
  window->SendMessage(WM_LBUTTONUP, 0, At(POINT{from.x + 300, from.y + 100}));
  EXPECT_EQ(start.x + 300, window->GetPan().x) << "well inside the overflow";
  EXPECT_EQ(start.y + 100, window->GetPan().y);
  EXPECT_TRUE(window->GetToolbar().IsVisible()) << "a drag does not toggle the toolbar";
  window->UpdateWindow();
  save_screenshot(window->m_hWnd, "image_viewer", "zoomed-800-panned");
  // 4000 x 8 - 800 = 31200 pixels do not fit into the view. The pan is counted from the centred
  // position, so it can reach 15600 to either side.
  const int overflowX = static_cast<int>(4000 * 8.0f) - 800;
  window->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(POINT{0, from.y}));
  window->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, At(POINT{30000, from.y}));
  window->SendMessage(WM_LBUTTONUP, 0, At(POINT{30000, from.y}));
  EXPECT_EQ(overflowX / 2, window->GetPan().x) << "clamped to half the overflow";

  // Any resize returns to the fit.
  Resize(700, 500);
  // Here the height decides: 700 / 4000 is 0.175, but 500 / 3000 is about 0.1667.
  EXPECT_NEAR(std::min(700.0f / 4000, 500.0f / 3000), window->GetZoom(), 1e-5);
  EXPECT_EQ(0, window->GetPan().x);
}

TEST_F(ImageViewerTest, ASmallPictureStaysCentredAtItsOwnSize) {
  PutPicture("Photos/small.png", ViewerTest::Format::Png, 100, 100, true);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"small.png"}));
  ASSERT_NO_FATAL_FAILURE(Show("Photos/small.png", 800, 600));
  ASSERT_TRUE(WaitForPicture()) << Requests();
  // The fit never enlarges: 800 / 100 and 600 / 100 would allow 6, but the zoom stops at 1.
  EXPECT_FLOAT_EQ(1.0f, window->GetZoom());
  const RECT& view = window->GetViewRectCached();
  const RECT picture = window->GetImageRect();
  // Centred: (800 - 100) / 2 = 350 across and (600 - 100) / 2 = 250 down.
  EXPECT_EQ(view.left + 350, picture.left);
  EXPECT_EQ(view.top + 250, picture.top);
  EXPECT_EQ(100, picture.right - picture.left);

  const POINT from = ViewCentre();
  window->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(from));
  window->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, At(POINT{from.x + 120, from.y + 80}));
  window->SendMessage(WM_LBUTTONUP, 0, At(POINT{from.x + 120, from.y + 80}));
  // A picture smaller than the view has no overflow, so the drag finds no room to move it.
  EXPECT_EQ(0, window->GetPan().x);
  EXPECT_EQ(0, window->GetPan().y);
  for (int i = 0; i < 10; ++i) Wheel(from, -WHEEL_DELTA);
  // The lower limit follows the fit, which is 1 here, so it is 0.75.
  EXPECT_NEAR(0.75f, window->GetZoom(), 1e-5);
  EXPECT_EQ(1u, collection->GetCount());
  EXPECT_FALSE(Enabled(window->GetToolbar(), 1002)) << "one picture: no previous";
  EXPECT_FALSE(Enabled(window->GetToolbar(), 1001)) << "and no next";
}

TEST_F(ImageViewerTest, AOnePixelWidePictureFitsToNothingWithoutHarm) {
  PutPicture("Photos/line.png", ViewerTest::Format::Png, 1, 20000, true);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"line.png"}));
  ASSERT_NO_FATAL_FAILURE(Show("Photos/line.png", 800, 600));
  ASSERT_TRUE(WaitForPicture()) << Requests();
  // The height decides: 600 / 20000 = 0.03. The width of 1 x 0.03 is then cut to 0 pixels, and any
  // calculation that divides by the shown width would fail on it.
  EXPECT_NEAR(0.03f, window->GetZoom(), 1e-5);
  const RECT picture = window->GetImageRect();
  EXPECT_EQ(0, picture.right - picture.left) << "a picture rectangle 0 pixels wide";
  EXPECT_NEAR(600, picture.bottom - picture.top, 1) << "the height truncated from 20000 x 0.03";
  // Zooming around a point of a picture that covers no pixel column.
  for (int i = 0; i < 5; ++i) Wheel(ViewCentre(), WHEEL_DELTA);
  for (int i = 0; i < 20; ++i) Wheel(ViewCentre(), -WHEEL_DELTA);
  // Three quarters of the fit again: 0.75 x 0.03.
  EXPECT_NEAR(0.0225f, window->GetZoom(), 1e-5);
  // Invalidate and UpdateWindow force a paint now, with a picture rectangle that has no width.
  window->Invalidate();
  window->UpdateWindow();
  EXPECT_TRUE(window->IsWindow());
}

TEST_F(ImageViewerTest, ToolbarKeysAndClicksDriveThePictures) {
  for (const char* name : {"a.png", "b.png", "c.png"})
    PutPicture(std::string("Photos/") + name, ViewerTest::Format::Png, 400, 300, false);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "b.png", "c.png"}));
  // The middle one of three, so that there is a neighbour on both sides.
  ASSERT_NO_FATAL_FAILURE(Show("Photos/b.png", 800, 600));
  auto& bar = window->GetToolbar();
  EXPECT_EQ((std::vector<int>{1002, 1004, 1003, 1005, 1001, 1007}), ShownCommands(bar)) << "no picture yet";
  // Show pumps messages, so the picture may already be here; the disabled state is checked only if
  // it is not.
  if (!window->GetBitmap()) EXPECT_FALSE(Enabled(bar, 1005)) << "nothing to zoom";

  // Placement and size of the toolbar at the screen's DPI.
  const int dpi = bar.Dpi().DpiX();
  // The icon side grows in steps of 8 pixels at 120, 144, 168 and 192 DPI, while the margins scale
  // evenly. At 96 DPI a button is 2 x 14 + 32 = 60 wide and 60 high.
  const int side = dpi < 120 ? 32 : dpi < 144 ? 40 : dpi < 168 ? 48 : dpi < 192 ? 56 : 64;
  const RECT& first = bar.GetButtons()[0].rect;
  EXPECT_EQ(2 * ::MulDiv(14, dpi, 96) + side, first.right - first.left);
  EXPECT_EQ(::MulDiv(60, bar.Dpi().DpiY(), 96), first.bottom - first.top);
  const RECT& view = window->GetViewRectCached();
  const RECT& r = bar.GetRect();
  // Both widths are halved separately, as integers; halving their difference instead could give
  // another pixel when one of them is odd.
  EXPECT_EQ((view.right - view.left) / 2 - (r.right - r.left) / 2, r.left);
  EXPECT_EQ(view.bottom - ::MulDiv(5, bar.Dpi().DpiY(), 96), r.bottom);
  MINMAXINFO limits = {};
  window->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // The window may not become narrower than its toolbar, nor lower than one and a half toolbar
  // heights below the view's top. A bar 60 high gives view.top + 90.
  EXPECT_EQ(r.right - r.left, limits.ptMinTrackSize.x);
  EXPECT_EQ(view.top + static_cast<int>((r.bottom - r.top) * 1.5), limits.ptMinTrackSize.y);

  EXPECT_EQ(L"b.png", collection->GetCurrentName());
  EXPECT_TRUE(Enabled(bar, 1002));
  EXPECT_TRUE(Enabled(bar, 1001));
  ASSERT_TRUE(sarvel::test::ui::make_foreground(window->m_hWnd));
  // Hands the key straight to PreTranslateMessage, without the message queue. The result tells
  // whether the viewer took the key, not whether the picture changed: on the last picture VK_NEXT
  // is taken and nothing moves.
  const auto key = [&](WPARAM vk) {
    MSG message = {window->m_hWnd, WM_KEYDOWN, vk, 1, 0, {0, 0}};
    return window->PreTranslateMessage(&message) != FALSE;
  };
  EXPECT_TRUE(key(VK_RIGHT));
  EXPECT_EQ(L"c.png", collection->GetCurrentName());
  EXPECT_EQ(L"c.png", sarvel::test::ui::window_text(window->m_hWnd)) << "the title follows";
  EXPECT_FALSE(Enabled(bar, 1001)) << "the last picture";
  EXPECT_TRUE(key(VK_NEXT));
  EXPECT_EQ(L"c.png", collection->GetCurrentName()) << "no wrap-around";
  // From c.png the two keys together go back two pictures, one by VK_PRIOR and one by VK_LEFT.
  EXPECT_TRUE(key(VK_PRIOR));
  EXPECT_TRUE(key(VK_LEFT));
  EXPECT_EQ(L"a.png", collection->GetCurrentName());
  EXPECT_FALSE(Enabled(bar, 1002));
  EXPECT_FALSE(key(VK_ESCAPE)) << "no binding";
  EXPECT_TRUE(window->IsWindow());
  EXPECT_TRUE(bar.IsVisible());
  EXPECT_TRUE(key(VK_SPACE));
  EXPECT_FALSE(bar.IsVisible());

  // The toolbar's own button posts its command: next.
  bar.Toggle();
  ASSERT_TRUE(bar.IsVisible());
  // The index counts hidden buttons too. 1005 and 1006 share one visible place but are both in the
  // list, so 1001, the fifth button shown, has index 5.
  const RECT& nextRect = bar.GetButtons()[5].rect;
  // Button rectangles are relative to the toolbar, so the bar's left edge is added to get client
  // coordinates.
  const POINT onNext = {r.left + (nextRect.left + nextRect.right) / 2, r.top + 10};
  window->SendMessage(WM_MOUSEMOVE, 0, At(onNext));
  window->UpdateWindow();
  save_screenshot(window->m_hWnd, "image_viewer", "toolbar-hovered-and-disabled");
  window->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(onNext));
  window->SendMessage(WM_LBUTTONUP, 0, At(onNext));
  // The command is posted, not sent, so it takes effect only once messages are pumped. The current
  // picture is a.png, so next means b.png.
  ASSERT_TRUE(pump_until([&] { return collection->GetCurrentName() == L"b.png"; }, patience));
  EXPECT_TRUE(bar.IsVisible()) << "a press on the toolbar is no click on the picture";

  // A click on the picture toggles the toolbar; the mouse right after it does not bring it back.
  const POINT inside = ViewCentre();
  window->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(inside));
  window->SendMessage(WM_LBUTTONUP, 0, At(inside));
  EXPECT_FALSE(bar.IsVisible());
  // One pixel of movement right after the click must not count as a wish to see the toolbar again.
  window->SendMessage(WM_MOUSEMOVE, 0, At(POINT{inside.x + 1, inside.y}));
  EXPECT_FALSE(bar.IsVisible());
}

TEST_F(ImageViewerTest, LoadingThenUnableToLoadWithoutAPreview) {
  std::string broken = Picture(ViewerTest::Format::Jpeg, 300, 200);
  // A third of the JPEG: the file is in the folder and can be fetched, but its picture data is cut
  // short.
  broken.resize(broken.size() / 3);
  emulator.tree().put_file("Photos/broken.jpg", broken);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"broken.jpg"}));
  // The fault is keyed by the node's hash, so it can be set up only after Start has made the node
  // known. It has to be in place before Show, whose window asks for previews.
  const auto node = frame->FindNode("Photos/broken.jpg");
  ASSERT_TRUE(node);
  sarvel::test::fault missing;
  missing.kind = sarvel::test::fault::status;
  missing.status_code = 404;
  missing.times = 0;
  // The viewer asks for previews of its work area's size; every size is missing.
  emulator.script_fault(std::string(sarvel::test::cloud_emulator::preview_link_prefix()) + node->data.hash + "/*",
                        missing);
  ASSERT_NO_FATAL_FAILURE(Show("Photos/broken.jpg", 640, 480));
  // The loading timer fires before anything arrived (posted here, never waited for).
  if (!window->GetBitmap() && window->GetStatusText().empty()) {
    window->SendMessage(WM_TIMER, ImageViewerWindow::LoadingTimer);
    EXPECT_EQ(L"Loading...", window->GetStatusText());
    window->UpdateWindow();
    save_screenshot(window->m_hWnd, "image_viewer", "loading");
  }
  // Both sources have to fail before this text appears: the preview answers 404 and the shortened
  // file gives no picture.
  ASSERT_TRUE(pump_until([&] { return window->GetStatusText() == L"Unable to load image"; }, patience)) << GuiLog();
  EXPECT_FALSE(window->GetBitmap());
  window->UpdateWindow();
  save_screenshot(window->m_hWnd, "image_viewer", "unable-to-load");
}

TEST_F(ImageViewerTest, DeleteAsksFirstAndTrashesOnlyOnDelete) {
  for (const char* name : {"a.png", "b.png", "c.png"})
    PutPicture(std::string("Photos/") + name, ViewerTest::Format::Png, 200, 100, false);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "b.png", "c.png"}));
  ASSERT_NO_FATAL_FAILURE(Show("Photos/b.png", 640, 480));
  {
    // Button 2 cancels the dialog and button 1 below confirms it. Each answer lives in its own
    // block, so its thread is joined before the next one starts to look for a dialog of the same
    // owner.
    DialogAnswer cancel(window->m_hWnd, 2, "delete-dialog");
    // Blocks in the dialog's modal loop until the other thread presses the button.
    window->SendMessage(WM_COMMAND, 1003);
    EXPECT_TRUE(cancel.answered());
  }
  EXPECT_EQ(3, collection->GetCount());
  EXPECT_TRUE(emulator.tree().find("Photos/b.png"));
  {
    DialogAnswer remove(window->m_hWnd, 1, "");
    window->SendMessage(WM_COMMAND, 1003);
    EXPECT_TRUE(remove.answered());
  }
  EXPECT_EQ(L"c.png", collection->GetCurrentName()) << "the next one is shown";
  EXPECT_EQ(L"c.png", sarvel::test::ui::window_text(window->m_hWnd));
  // The viewer has already moved on to c.png while the folder in the cloud may still hold the
  // file, so this is waited for.
  EXPECT_TRUE(pump_until([&] { return !emulator.tree().find("Photos/b.png"); }, patience)) << "not trashed";
}

TEST_F(ImageViewerTest, ClosingStoresThePlacementWhileTheFrameLives) {
  PutPicture("Photos/a.png", ViewerTest::Format::Png, 200, 100, false);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png"}));
  // Kept as a copy, because the last case clears the registry and has to put the same entry back.
  const MainFrameRegistry::Entry registered = MainFrameRegistry::Get();
  ASSERT_EQ(frame.get(), registered.uploader) << "the frame fills the registry";

  ASSERT_NO_FATAL_FAILURE(Show("Photos/a.png", 640, 480));
  RECT normal = {};
  // Read before DestroyWindow, which ends the window and stores its place.
  window->GetWindowRect(&normal);
  window->DestroyWindow();
  Uploader::CImageViewerWindowDisplayInfo stored = frame->GetDisplayInfo().imageViewer;
  EXPECT_FALSE(stored.maximized);
  EXPECT_TRUE(::EqualRect(&normal, &stored.windowRect));

  // Maximised: the flag, and the rectangle of before.
  ASSERT_NO_FATAL_FAILURE(Show("Photos/a.png", 500, 400));
  window->ShowWindow(SW_SHOWMAXIMIZED);
  window->DestroyWindow();
  stored = frame->GetDisplayInfo().imageViewer;
  EXPECT_TRUE(stored.maximized);
  // This window was 500 x 400, yet the stored rectangle is still that of the 640 x 480 one:
  // closing a maximised viewer changes only the flag.
  EXPECT_TRUE(::EqualRect(&normal, &stored.windowRect));

  // Minimised, and without a main frame: nothing is stored.
  const struct {
    const char* what;
    bool minimise;
  } cases[] = {{"minimised", true}, {"no main frame", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Show("Photos/a.png", 520, 410));
    if (c.minimise) window->ShowWindow(SW_MINIMIZE);
    else MainFrameRegistry::Clear();
    window->DestroyWindow();
    // Put back before the next check, so that the frame is registered again for the rest of the
    // test and its teardown.
    if (!c.minimise) MainFrameRegistry::Set(registered.window, registered.uploader, registered.operations);
    stored = frame->GetDisplayInfo().imageViewer;
    EXPECT_TRUE(stored.maximized);
    EXPECT_TRUE(::EqualRect(&normal, &stored.windowRect));
  }
}

TEST_F(ImageViewerTest, OlderSystemsGetTheirPalettesAndTheSystemCaption) {
  PutPicture("Photos/a.png", ViewerTest::Format::Png, 300, 200, true);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png"}));
  const struct {
    const char* state;
    DWORD major, minor;
    std::uint32_t background, toolbar;
  } cases[] = {{"palette-vista-to-8.1", 6, 1, 0xFFFFFFFF, 0xFFF0F7FD}, {"palette-earlier", 5, 1, 0xFFFFFFFF, 0xFFECE9D8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_NO_FATAL_FAILURE(Show("Photos/a.png", 640, 480, c.major, c.minor));
    // Show has already lifted the version override, so the window must have settled its frame and
    // colours while it was created.
    EXPECT_FALSE(window->IsCustomFrame());
    EXPECT_EQ(c.background, window->GetViewerStyle().colors[0]);
    EXPECT_EQ(0, window->GetViewRectCached().top) << "the view starts at the client's top";
    ASSERT_TRUE(WaitForPicture());
    window->UpdateWindow();
    save_screenshot(window->m_hWnd, "image_viewer", c.state);
    // The next pass replaces the window pointer, so this window has to go first.
    window->DestroyWindow();
  }
}

TEST_F(ImageViewerTest, OpenWithClosesTheViewerOnlyWhenSomethingOpened) {
  PutPicture("Photos/a.png", ViewerTest::Format::Png, 300, 200, false);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png"}));
  // The handler of the built-in viewer is reached through the concrete service class, not through
  // what the frame returns.
  auto* apps = dynamic_cast<LocalAppsService*>(frame->GetLocalApps());
  ASSERT_TRUE(apps);
  int asked = 0;
  bool choose = false;
  // The chooser is set for the whole class and refers to this test's local variables, so it is
  // replaced by an empty one before they go out of scope.
  LocalAppsService::SetChooser([&](const boost::shared_ptr<HandlerAppsList>&, boost::shared_ptr<HandlerApp>& selected,
                                   bool& always) {
    ++asked;
    always = false;
    // The built-in viewer itself: the frame's viewers open a second window.
    selected = apps->GetImageViewerHandler();
    // The return value alone decides: with false the selection made above is ignored, as when a
    // user cancels.
    return choose;
  });
  ASSERT_NO_FATAL_FAILURE(Show("Photos/a.png", 640, 480));
  // The handle is kept by value, since the window object's own handle does not outlive the window.
  HWND first = window->m_hWnd;
  window->SendMessage(WM_COMMAND, 1007);
  // Gives a posted close the chance to run, so that the window's survival means something.
  pump_pending();
  EXPECT_EQ(1, asked);
  EXPECT_TRUE(::IsWindow(first)) << "cancelled: the viewer stays";

  choose = true;
  window->SendMessage(WM_COMMAND, 1007);
  EXPECT_EQ(2, asked);
  EXPECT_TRUE(pump_until([&] { return !::IsWindow(first); }, patience)) << "opened elsewhere: the viewer closes";
  // The first window is gone by now, so a window of this class can only be the newly opened one.
  HWND other = ::FindWindowW(L"Sarvel2.ImageViewer.Window", nullptr);
  EXPECT_TRUE(other) << "the chosen viewer is open";
  LocalAppsService::SetChooser(LocalAppsService::Chooser());
  // The fixture's window pointer does not refer to this second viewer, so its TearDown would not
  // close it.
  if (other) ::DestroyWindow(other);
}

TEST(DisplayInfoCopy, AssignTakesEveryPartAndResetEmptiesTheOptionalOnes) {
  Uploader::CUploaderDisplayInfo source;
  source.mainWindow.maximized = true;
  source.mainWindow.navigationPaneWidth = 321;
  source.mainWindow.folderViewColumns = Uploader::ColumnWidths{{1, 2, 3}};
  source.dropZone.position = POINT{5, 6};
  source.imageViewer.maximized = false;
  source.imageViewer.windowRect = RECT{1, 2, 3, 4};
  Uploader::CUploaderDisplayInfo target;
  // Set only in the target, to show that Assign also clears an optional part that the source
  // lacks, instead of merging the two.
  target.mainWindow.transferList1Columns = Uploader::ColumnWidths{{9}};
  target.Assign(source);
  EXPECT_TRUE(target.mainWindow.maximized);
  EXPECT_EQ(321, target.mainWindow.navigationPaneWidth);
  ASSERT_TRUE(target.mainWindow.folderViewColumns);
  EXPECT_EQ(3, (*target.mainWindow.folderViewColumns)[2]);
  EXPECT_FALSE(target.mainWindow.transferList1Columns) << "emptied where the source has none";
  ASSERT_TRUE(target.dropZone.position);
  EXPECT_EQ(6, target.dropZone.position->y);
  EXPECT_FALSE(target.imageViewer.maximized);
  EXPECT_EQ(3, target.imageViewer.windowRect.right);

  // Empties only the parts that can be absent; numbers, flags and the viewer's rectangle keep
  // their values.
  target.ResetOptionals();
  EXPECT_FALSE(target.mainWindow.folderViewColumns);
  EXPECT_FALSE(target.dropZone.position);
  EXPECT_EQ(321, target.mainWindow.navigationPaneWidth) << "plain fields stay";
  EXPECT_EQ(3, target.imageViewer.windowRect.right);
}

class ImageViewerManagerTest : public ImageViewerTest {
protected:
  // The viewers and their collections go before the frame they use.
  void TearDown() override {
    // The launcher is taken away first, so that nothing reaches the manager while it closes its
    // windows. The manager is destroyed next, and only then does the base class take down the
    // frame.
    SetImageViewerLauncher(nullptr);
    owned->CloseAll();
    owned.reset();
    ImageViewerTest::TearDown();
  }
  // The set is ordered by pointer, not by time of opening, so a new viewer is found by comparing
  // with a copy taken before. This is clear only if exactly one was opened since; null means none
  // was.
  boost::shared_ptr<ImageViewerWindow> Newest(const std::set<boost::shared_ptr<ImageViewerWindow>>& before) {
    for (const auto& w : manager.GetWindows())
      if (!before.count(w)) return w;
    return nullptr;
  }
  void StoreViewer(bool maximized, RECT rect) {
    // Reads the whole record, changes the viewer's part and writes it back, so the other windows'
    // settings survive.
    Uploader::CUploaderDisplayInfo info = frame->GetDisplayInfo();
    info.imageViewer.maximized = maximized;
    info.imageViewer.windowRect = rect;
    frame->SetDisplayInfo(info);
  }
  // Event 20211 summed over every click report the emulator got, once what
  // was counted went out: waits until at least `least` arrived.
  int OpeningsCounted(int least) {
    frame->GetCoreTelemetry()->send_now();
    int total = 0;
    pump_until([&] {
      // Each poll adds up all reports from the start, so the sum must begin at zero again. A
      // report without the counter adds nothing if its text holds no number.
      total = 0;
      for (const auto& report : emulator.clicks().requests()) total += std::atoi(report.counter("20211").c_str());
      return total >= least;
    }, patience);
    // Returned also when the wait ran out. Callers compare for equality, so both too few and too
    // many openings fail. The sum covers the whole test, not just the time since the last call.
    return total;
  }
  // Held by pointer so that TearDown can destroy the manager ahead of the frame.
  std::unique_ptr<ImageViewerManager> owned{new ImageViewerManager};
  // Must be declared after owned, which it is bound to, and must not be used once TearDown has
  // reset owned.
  ImageViewerManager& manager = *owned;
};

TEST_F(ImageViewerManagerTest, PlacesNewViewersWhereTheLastOneWas) {
  PutPicture("Photos/a.png", ViewerTest::Format::Png, 200, 100, false);
  emulator.tree().put_file("Photos/notes.txt", "text");
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "notes.txt"}));
  manager.SetUploader(frame.get());
  const auto picture = frame->FindNode("Photos/a.png");

  // A refused collection opens nothing and says so.
  EXPECT_FALSE(manager.OpenViewer(frame->FindNode("Photos/notes.txt")));
  EXPECT_TRUE(manager.GetWindows().empty());

  // The first viewer ever: maximised.
  ASSERT_TRUE(manager.OpenViewer(picture));
  ASSERT_EQ(1u, manager.GetWindows().size());
  EXPECT_EQ(1, OpeningsCounted(1)) << "the opened viewer counts once, the refused one not at all";
  // This copy keeps the window object alive after the manager drops it, so the set can be checked
  // after DestroyWindow.
  auto first = *manager.GetWindows().begin();
  EXPECT_TRUE(first->IsZoomed());
  first->DestroyWindow();
  EXPECT_TRUE(manager.GetWindows().empty()) << "the final message drops it";
  first.reset();

  MONITORINFO monitor = {sizeof(monitor)};
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT& work = monitor.rcWork;
  // The height of a caption is the cascade step: a new viewer leaves the title bar of the one
  // behind it in view.
  const int c = ::GetSystemMetrics(SM_CYCAPTION);
  // 600 x 460 pixels, placed relative to the work area so that a taskbar at the left or top does
  // not matter.
  const RECT stored = {work.left + 50, work.top + 40, work.left + 650, work.top + 500};
  StoreViewer(false, stored);
  ASSERT_TRUE(manager.OpenViewer(picture));
  auto normal = *manager.GetWindows().begin();
  RECT at = {};
  normal->GetWindowRect(&at);
  // With no viewer open the stored rectangle is used as it is, without a cascade step.
  EXPECT_TRUE(::EqualRect(&stored, &at));
  EXPECT_FALSE(normal->IsZoomed());

  // A second one cascades from the open one.
  auto before = manager.GetWindows();
  ASSERT_TRUE(manager.OpenViewer(picture));
  auto second = Newest(before);
  ASSERT_TRUE(second);
  RECT cascaded = {};
  second->GetWindowRect(&cascaded);
  EXPECT_EQ(stored.left + c, cascaded.left);
  EXPECT_EQ(stored.top + c, cascaded.top);
  // The sum so far: the maximised viewer, the one at the stored place and the cascaded one.
  EXPECT_EQ(3, OpeningsCounted(3)) << "each opened viewer once";

  // Sticking out right and below, it is pushed back to the work area's edges.
  second->SetWindowPos(nullptr, work.right - 300, work.bottom - 200, 600, 460, SWP_NOZORDER | SWP_NOACTIVATE);
  pump_pending();
  before = manager.GetWindows();
  ::SetWindowPos(normal->m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::SetWindowPos(second->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Only computes the place and opens nothing. The window orders set above make the moved viewer
  // the front one, so the place is derived from it.
  const ImageViewerManager::Placement pushed = manager.ComputePlacement();
  EXPECT_FALSE(pushed.maximized);
  // The new place starts one caption height inside the left and top edges and keeps the width of
  // 600; it is not laid against the right edge.
  EXPECT_EQ(work.left + c, pushed.rect.left);
  EXPECT_EQ(work.top + c, pushed.rect.top);
  EXPECT_EQ(600, pushed.rect.right - pushed.rect.left);

  // CloseAll destroys every viewer and ends its collection's work.
  const auto collections = std::vector<boost::shared_ptr<ImageCollection>>{normal->GetCollection(), second->GetCollection()};
  manager.CloseAll();
  EXPECT_FALSE(::IsWindow(normal->m_hWnd));
  EXPECT_FALSE(::IsWindow(second->m_hWnd));
  EXPECT_EQ(nullptr, ::FindWindowW(L"Sarvel2.ImageViewer.Window", nullptr));
  for (const auto& each : collections) EXPECT_EQ(0u, each->GetDownloadTaskId());
}

TEST_F(ImageViewerManagerTest, AStoredPlaceOnNoMonitorOrAMaximisedOneOpensMaximised) {
  PutPicture("Photos/a.png", ViewerTest::Format::Png, 200, 100, false);
  emulator.tree().put_file("Photos/notes.txt", "text");
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "notes.txt"}));
  manager.SetUploader(frame.get());
  // The first three rectangles cannot be shown: one lies far outside, one has no area, and one has
  // its right and bottom before its left and top. The last is a good 600 x 400 place, so there the
  // flag alone decides.
  const struct {
    const char* what;
    bool maximized;
    RECT rect;
  } cases[] = {
      {"off every monitor", false, {-30000, -30000, -29000, -29300}},
      {"empty", false, {100, 100, 100, 100}},
      {"inverted", false, {600, 500, 100, 100}},
      {"closed maximised", true, {100, 100, 700, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreViewer(c.maximized, c.rect);
    // No viewer is open yet, so only the stored place counts; an open one would bring the cascade
    // into play.
    const ImageViewerManager::Placement placement = manager.ComputePlacement();
    EXPECT_TRUE(placement.maximized);
  }
  // Opens with the last case still stored, so the computed placement is also seen on a real
  // window.
  ASSERT_TRUE(manager.OpenViewer(frame->FindNode("Photos/a.png")));
  EXPECT_TRUE((*manager.GetWindows().begin())->IsZoomed());
  // The local-applications service answers what the viewer did.
  SetImageViewerLauncher(&manager);
  auto* apps = dynamic_cast<LocalAppsService*>(frame->GetLocalApps());
  ASSERT_TRUE(apps);
  EXPECT_FALSE(apps->OpenItemWith(frame->FindNode("Photos/notes.txt"), apps->GetImageViewerHandler()));
  EXPECT_EQ(1u, manager.GetWindows().size()) << "no window for a text file";
  EXPECT_TRUE(apps->OpenItemWith(frame->FindNode("Photos/a.png"), apps->GetImageViewerHandler()));
  EXPECT_EQ(2u, manager.GetWindows().size());
  EXPECT_EQ(2, OpeningsCounted(2)) << "the two viewers, not the text file";
  SetImageViewerLauncher(nullptr);
}

}  // namespace
