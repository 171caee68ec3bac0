/*
 * Drives the bitmap loader with real picture files written to a temporary folder and checks the
 * pixels, the order of results, the log and the behaviour on stopping. A request is a path with a
 * callback, and the result comes back through the GUI thread invoker, so a test has to pump
 * messages before anything appears in the shared list of results. The invoker and the log must
 * exist before the loader starts and outlast its stop.
 */
#include "win/SarvelUploader/ui/toolkit/viewer/image_bitmap_loader.hpp"

#include "tools/test_support/log_text.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/tests/invoker_frame_window.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/tests/test_pictures.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using sarvel::test::count_of;
using sarvel::test::ui::pump_until;
using namespace ViewerTest;

using GdiplusSession = sarvel::test::ui::gdiplus_session;

// One result as the GUI thread received it.
struct Received {
  int request = 0;
  DWORD thread = 0;
  ImageBitmapLoader::BitmapPtr bitmap;
};

class ImageBitmapLoaderTest : public ::testing::Test {
protected:
  // The loader starts last, when the invoker that delivers its results and the log it writes to
  // are both in place.
  void SetUp() override {
    invoker_ = std::make_unique<GUIThreadInvoker>(frame_.get());
    Logging::OpenGuiLog(logs_.path().wstring());
    loader_.Start();
  }
  // Reverses SetUp: the loader stops while the log and the invoker still exist. Some tests stop
  // the loader or drop the invoker themselves, so both steps have to bear being repeated.
  void TearDown() override {
    loader_.Stop();
    Logging::CloseGuiLog();
    invoker_.reset();
  }

  // The callback holds a plain pointer to the fixture, so it must not run after the fixture is
  // gone. The thread id is taken inside the callback, which shows where the loader really called
  // it.
  ImageBitmapLoader::Callback Recorder(int request) {
    return [this, request](const ImageBitmapLoader::BitmapPtr& bitmap) {
      received_.push_back(Received{request, ::GetCurrentThreadId(), bitmap});
    };
  }
  std::wstring Path(const std::wstring& name) const { return (pictures_ / name).wstring(); }
  std::string GuiLog() const { return sarvel::test::temp_folder::read_file(logs_.path() / L"gui.log"); }
  // Decodes one file through the loader and waits for its result.
  HBITMAP LoadOne(const std::wstring& path) {
    // The handle returned below belongs to the holder kept in received_, so the next call's clear
    // can end its life. Finish with one bitmap before loading another.
    received_.clear();
    loader_.Load(path, Recorder(0));
    // Null can mean a timeout as well as a failed decode. A test that expects failure tells them
    // apart by checking that received_ holds a result.
    if (!pump_until([this] { return !received_.empty(); }, std::chrono::seconds(30))) return nullptr;
    const HBITMAP bitmap = received_.front().bitmap->m_hBitmap;
    // The loader's log lines, for a failure message.
    if (!bitmap) pump_until([] { return false; }, std::chrono::milliseconds(100));
    return bitmap;
  }

  // First member, so destroyed last: the loader and the received bitmaps are gone before GDI+
  // shuts down. The frame likewise precedes the invoker, which is built on it.
  GdiplusSession gdiplus_;
  InvokerFrameWindow frame_{L"ViewerLoaderTestFrame"};
  std::unique_ptr<GUIThreadInvoker> invoker_;
  sarvel::test::temp_folder logs_;
  sarvel::test::temp_folder pictures_;
  std::vector<Received> received_;
  ImageBitmapLoader loader_;
};

TEST_F(ImageBitmapLoaderTest, DecodesIntoTopDownPremultipliedDib) {
  const struct {
    const wchar_t* name;
    Format format;
    // The largest difference accepted from a quadrant's colour. JPEG is lossy and gets 48; the
    // lossless formats must match exactly.
    int tolerance;
  } cases[] = {{L"quadrants.png", Format::Png, 0},
               {L"quadrants.bmp", Format::Bmp, 0},
               {L"quadrants.jpg", Format::Jpeg, 48},
               {L"quadrants.tif", Format::Tiff, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    ASSERT_TRUE(WriteQuadrants(Path(c.name), c.format, 40, 20));
    const HBITMAP bitmap = LoadOne(Path(c.name));
    ASSERT_NE(nullptr, bitmap);
    DIBSECTION section = {};
    // GetObjectW fills a whole DIBSECTION only for a DIB section; for a device-dependent bitmap it
    // returns the smaller size of BITMAP, and the check fails.
    ASSERT_EQ(static_cast<int>(sizeof(section)), ::GetObjectW(bitmap, sizeof(section), &section));
    EXPECT_EQ(40, section.dsBm.bmWidth);
    EXPECT_EQ(20, section.dsBm.bmHeight);
    EXPECT_EQ(32, section.dsBm.bmBitsPixel);
    EXPECT_EQ(40 * 4, section.dsBm.bmWidthBytes);
    // Top-down: the first row in memory is the picture's top (the corners below).
    const Corners corners = CornersOf(bitmap);
    EXPECT_TRUE(NearColour(TopLeftColour, corners.topLeft, c.tolerance)) << std::hex << corners.topLeft;
    EXPECT_TRUE(NearColour(TopRightColour, corners.topRight, c.tolerance)) << std::hex << corners.topRight;
    EXPECT_TRUE(NearColour(BottomLeftColour, corners.bottomLeft, c.tolerance)) << std::hex << corners.bottomLeft;
    EXPECT_TRUE(NearColour(BottomRightColour, corners.bottomRight, c.tolerance)) << std::hex << corners.bottomRight;
  }

  // Half-transparent red arrives premultiplied: its red channel halved.
  ASSERT_TRUE(WriteSolid(Path(L"half.png"), Format::Png, 8, 8, 0x80FF0000));
  const HBITMAP half = LoadOne(Path(L"half.png"));
  ASSERT_NE(nullptr, half);
  // The alpha 0x80 is 128, so red becomes 255 * 128 / 255 = 128 = 0x80 and the pixel 0x80800000.
  // The tolerance of 2 leaves room for rounding.
  EXPECT_TRUE(NearColour(0x80800000, PixelAt(half, 4, 4), 2)) << std::hex << PixelAt(half, 4, 4);
}

// The orientation a camera recorded, through TIFF tag 274 (the decoder keeps
// it as a property item of type 3).
TEST_F(ImageBitmapLoaderTest, AppliesRecordedOrientation) {
  // The letters stand for the stored corners, R G above B Y, and each row lists the corners
  // expected after turning. Orientation 6 turns the picture clockwise: the bottom left comes to
  // the top left, giving B R above Y G, and 40 x 20 becomes 20 x 40. Values outside 1 to 8, such
  // as 0, 9 and 65535, leave the picture as stored.
  const std::uint32_t R = TopLeftColour, G = TopRightColour, B = BottomLeftColour, Y = BottomRightColour;
  const struct {
    int orientation;
    int width, height;
    Corners corners;
  } cases[] = {
      {NoOrientation, 40, 20, {R, G, B, Y}}, {1, 40, 20, {R, G, B, Y}}, {2, 40, 20, {G, R, Y, B}},
      {3, 40, 20, {Y, B, G, R}},             {4, 40, 20, {B, Y, R, G}}, {5, 20, 40, {R, B, G, Y}},
      {6, 20, 40, {B, R, Y, G}},             {7, 20, 40, {Y, G, B, R}}, {8, 20, 40, {G, Y, R, B}},
      {0, 40, 20, {R, G, B, Y}},             {9, 40, 20, {R, G, B, Y}}, {65535, 40, 20, {R, G, B, Y}},
  };
  // Wine's GdipImageRotateFlip flips before it rotates: its Rotate90FlipX
  // gives what Windows gives for Rotate270FlipX, and the other way round.
  const Corners wine5 = {Y, G, B, R};
  // These two are the table's rows for 7 and 5 exchanged; the expected size is 20 x 40 either way.
  const Corners wine7 = {R, B, G, Y};
  // Taken by copy because the expected corners may be replaced for Wine.
  for (auto c : cases) {
    if (sarvel::test::running_under_wine() && c.orientation == 5) c.corners = wine5;
    if (sarvel::test::running_under_wine() && c.orientation == 7) c.corners = wine7;
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
    const std::wstring path = Path(L"oriented" + std::to_wstring(c.orientation) + L".tif");
    ASSERT_TRUE(WriteQuadrants(path, Format::Tiff, 40, 20, c.orientation));
    const HBITMAP bitmap = LoadOne(path);
    ASSERT_NE(nullptr, bitmap);
    BITMAP bm = {};
    ::GetObjectW(bitmap, sizeof(bm), &bm);
    EXPECT_EQ(c.width, bm.bmWidth);
    EXPECT_EQ(c.height, bm.bmHeight);
    const Corners corners = CornersOf(bitmap);
    EXPECT_EQ(c.corners.topLeft, corners.topLeft) << std::hex << corners.topLeft;
    EXPECT_EQ(c.corners.topRight, corners.topRight) << std::hex << corners.topRight;
    EXPECT_EQ(c.corners.bottomLeft, corners.bottomLeft) << std::hex << corners.bottomLeft;
    EXPECT_EQ(c.corners.bottomRight, corners.bottomRight) << std::hex << corners.bottomRight;
  }
}

// A camera's JPEG carries the orientation in its EXIF segment.
TEST_F(ImageBitmapLoaderTest, JpegExifOrientation) {
  ASSERT_TRUE(WriteQuadrants(Path(L"turned.jpg"), Format::Jpeg, 40, 20, 6));
  const HBITMAP bitmap = LoadOne(Path(L"turned.jpg"));
  ASSERT_NE(nullptr, bitmap);
  BITMAP bm = {};
  ::GetObjectW(bitmap, sizeof(bm), &bm);
  if (sarvel::test::running_under_wine()) {
    // Wine's GDI+ exposes no EXIF items of a JPEG: the picture comes as stored.
    EXPECT_EQ(40, bm.bmWidth);
    EXPECT_EQ(20, bm.bmHeight);
    EXPECT_TRUE(NearColour(TopLeftColour, CornersOf(bitmap).topLeft, 48));
  } else {
    // Orientation 6 swaps the sides and brings the bottom left corner to the top left, as in the
    // TIFF table.
    EXPECT_EQ(20, bm.bmWidth);
    EXPECT_EQ(40, bm.bmHeight);
    EXPECT_TRUE(NearColour(BottomLeftColour, CornersOf(bitmap).topLeft, 48));
  }
}

// Damaged photos: an item too short to hold a value, or of another type,
// leaves the picture as loaded.
TEST(ImageBitmapLoaderOrientation, ReadsOnlyWholeShortValues) {
  WORD six = 6;
  DWORD longSix = 6;
  // Only type 3 with a length of 2 and a value present may turn the picture. The null row must be
  // refused without reading through the pointer, and the rows of type 4 are refused although the
  // number stored there is also 6.
  const struct {
    WORD type;
    ULONG length;
    void* value;
    bool apply;
    Gdiplus::RotateFlipType rotation;
  } cases[] = {
      {3, 0, &six, false, Gdiplus::RotateNoneFlipNone},  {3, 1, &six, false, Gdiplus::RotateNoneFlipNone},
      {3, 2, nullptr, false, Gdiplus::RotateNoneFlipNone}, {3, 2, &six, true, Gdiplus::Rotate90FlipNone},
      {4, 4, &longSix, false, Gdiplus::RotateNoneFlipNone}, {4, 0, &longSix, false, Gdiplus::RotateNoneFlipNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " length " << c.length);
    Gdiplus::PropertyItem item;
    // 0x0112 is 274, the orientation tag.
    item.id = 0x0112;
    item.type = c.type;
    item.length = c.length;
    item.value = c.value;
    const ImageBitmapLoader::OrientationStep step = ImageBitmapLoader::GetOrientationStep(item);
    EXPECT_EQ(c.apply, step.apply);
    EXPECT_EQ(c.rotation, step.rotation);
  }
}

TEST_F(ImageBitmapLoaderTest, FailuresGiveEmptyHolderAndLogLine) {
  ASSERT_TRUE(WriteBytes(Path(L".jpg"), "this is a text file, not a picture\r\n"));
  ASSERT_TRUE(WriteBytes(Path(L".png"), ""));
  const std::wstring truncated = Path(L"truncated.png");
  ASSERT_TRUE(WriteQuadrants(Path(L"whole.png"), Format::Png, 40, 20));
  // A PNG's signature takes 8 bytes and its header chunk 25, so a cut at 30 falls before the end
  // of that chunk at 33.
  ASSERT_TRUE(WriteBytes(truncated, ReadBytes(Path(L"whole.png")).substr(0, 30)));
  const struct {
    std::wstring path;
    std::string line;
  } cases[] = {
      {Path(L"missing.png"), "ImageBitmapLoader: Failed to open file "},
      {Path(L".jpg"), "ImageBitmapLoader: Failed to read image from "},
      {Path(L".png"), "ImageBitmapLoader: Failed to read image from "},
      {truncated, "ImageBitmapLoader: Failed to read image from "},
  };
  for (const auto& c : cases) {
    // Copies each wide character into one char, which matches the logged path only while the path
    // is plain ASCII.
    const std::string narrow(c.path.begin(), c.path.end());
    SCOPED_TRACE(narrow);
    EXPECT_EQ(nullptr, LoadOne(c.path));
    ASSERT_EQ(1u, received_.size());
    // The holder itself must exist even on failure, so a callback may look at m_hBitmap without
    // first checking the pointer.
    EXPECT_TRUE(received_.front().bitmap);
    // The code that follows is checked after the loop, as it differs by case. A missing file gives
    // HRESULT 0x80070002, which is 2147942402 - 4294967296 = -2147024894 as a signed number.
    const std::string line = c.line + narrow + ". Error code ";
    // Waits because the log line may reach the file later than the result reaches the callback.
    EXPECT_TRUE(pump_until([&] { return count_of(GuiLog(), line) == 1; }, std::chrono::seconds(10))) << GuiLog();
  }
  // A missing file's code is the HRESULT of a missing file in signed decimal.
  EXPECT_EQ(1u, count_of(GuiLog(), "missing.png. Error code -2147024894"));
  // Text that is no picture: GDI+'s generic error.
  EXPECT_EQ(1u, count_of(GuiLog(), "\\.jpg. Error code 1"));
}

TEST_F(ImageBitmapLoaderTest, ShowsFirstFrameOnly) {
  const struct {
    const wchar_t* name;
    Format format;
  } cases[] = {{L"pages.tif", Format::Tiff}, {L"frames.gif", Format::Gif}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    ASSERT_TRUE(WriteTwoFrames(Path(c.name), c.format, 40, 20, 0xFF000000)) << "the encoder keeps one frame only";
    const HBITMAP bitmap = LoadOne(Path(c.name));
    // The log line is checked beside the null bitmap, which alone could also mean that the wait
    // timed out.
    if (sarvel::test::running_under_wine() && c.format == Format::Gif) {
      // Wine's decoder refuses the two-frame GIF its own encoder wrote (status 1).
      EXPECT_EQ(nullptr, bitmap);
      EXPECT_TRUE(pump_until([&] { return count_of(GuiLog(), "frames.gif. Error code 1") == 1; }, std::chrono::seconds(10)));
      continue;
    }
    ASSERT_NE(nullptr, bitmap) << GuiLog();
    // GIF's palette may shift the colours a little.
    EXPECT_TRUE(NearColour(TopLeftColour, CornersOf(bitmap).topLeft, 8)) << std::hex << CornersOf(bitmap).topLeft;
    EXPECT_TRUE(NearColour(BottomRightColour, CornersOf(bitmap).bottomRight, 8));
  }
}

TEST_F(ImageBitmapLoaderTest, ResultsArriveInOrderOnGuiThread) {
  ASSERT_TRUE(WriteQuadrants(Path(L"a.png"), Format::Png, 64, 64));
  // Request 4 asks for a missing file: a failure has to keep its place in the order and not
  // overtake or hold back the others.
  for (int i = 0; i < 10; ++i) loader_.Load(i == 4 ? Path(L"missing.png") : Path(L"a.png"), Recorder(i));
  ASSERT_TRUE(pump_until([this] { return received_.size() == 10; }, std::chrono::seconds(60)));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(i, received_[i].request);
    EXPECT_EQ(::GetCurrentThreadId(), received_[i].thread);
    EXPECT_EQ(i != 4, received_[i].bitmap->m_hBitmap != nullptr) << i;
  }
}

TEST_F(ImageBitmapLoaderTest, StopDropsQueuedRequests) {
  // Large enough to keep the loader busy, at 2000 * 2000 * 4 = 16 million bytes decoded, so that
  // Stop finds requests still waiting.
  ASSERT_TRUE(WriteQuadrants(Path(L"big.png"), Format::Png, 2000, 2000));
  for (int i = 0; i < 10; ++i) loader_.Load(Path(L"big.png"), Recorder(i));
  loader_.Stop();
  // What was decoding when the loader stopped is still delivered; nothing queued behind it.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  // None is allowed too, since Stop may come before the first request is taken up. If one did get
  // through, it must be request 0, the first in the queue.
  ASSERT_LE(received_.size(), 1u);
  if (!received_.empty()) EXPECT_EQ(0, received_.front().request);
}

TEST_F(ImageBitmapLoaderTest, ResultsAfterInvokerShutDownAreDropped) {
  ASSERT_TRUE(WriteQuadrants(Path(L"a.png"), Format::Png, 64, 64));
  invoker_.reset();
  // Shows whether the callback was destroyed: the lambda holds a copy of the token, and once the
  // test drops its own, the weak pointer expires only when the loader has let go of the callback.
  auto token = boost::make_shared<int>(0);
  const boost::weak_ptr<int> watch = token;
  bool called = false;
  loader_.Load(Path(L"a.png"), [&called, token](const ImageBitmapLoader::BitmapPtr&) { called = true; });
  token.reset();
  // Stopping before the checks also matters for the callback's reference to the local flag, which
  // must not be used after the test ends.
  loader_.Stop();
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(called);
  // The callback went, and with it the holder bound beside it.
  EXPECT_TRUE(watch.expired());
}

TEST(ImageDecoderExtensions, ListsInstalledDecodersLowerCase) {
  // This test has no fixture, so it starts GDI+ itself; the list of decoders can be read only
  // while GDI+ is running.
  GdiplusSession gdiplus;
  const std::set<std::wstring>& extensions = ImageBitmapLoader::GetDecoderExtensions();
  for (const wchar_t* expected : {L".bmp", L".jpg", L".jpeg", L".png", L".gif", L".tif", L".tiff", L".ico"})
    EXPECT_EQ(1u, extensions.count(expected)) << std::wstring(expected).c_str();
  for (const std::wstring& extension : extensions) {
    // GDI+ gives its extensions as patterns such as *.JPG;*.JPEG, so a star or a capital left in
    // the set would mean they weren't split and lowered completely.
    EXPECT_EQ(std::wstring::npos, extension.find(L'*'));
    for (wchar_t c : extension) EXPECT_FALSE(c >= L'A' && c <= L'Z');
  }
  // The same address on a second call shows that the set is kept and the reference stays usable,
  // not built anew each time.
  EXPECT_EQ(&extensions, &ImageBitmapLoader::GetDecoderExtensions());
}

}  // namespace
