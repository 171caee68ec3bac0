/*
 * Checks how preview pictures travel from a request to an image list slot: key, pending mark,
 * decode, fit, frame, store and eviction. One fixture drives an unstarted storage and the imaging
 * functions directly; the other starts the storage on a core facade that talks to a cloud
 * emulator. Answers from the core come back through this thread's message loop, so those tests
 * pump until a key stops being pending and only then look at slots. Results are judged by reading
 * pixels back from bitmaps and list entries. The helpers that paint, encode and damage pictures
 * feed the later decoding and framing tests.
 */
#include "win/SarvelUploader/content/preview_storage.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/engine/tests/facade_at_origin.hpp"
#include "core/managers/preview_manager.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/content/preview_imaging.hpp"
#include "win/SarvelUploader/content/tests/tree_test_support.hpp"
#include "tools/test_support/wine.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <thread>
#include <string>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace {

using sarvel::test::ui::pump_until;
using Uploader::DiskNodePtr;

using GdiplusSession = sarvel::test::ui::gdiplus_session;

// A tree of files under one root, each node's owner set as the holder does.
class Nodes {
public:
  // The owner can be set only once the node exists, because it refers to that same node. The root
  // gets one too, as the nodes that Add makes do.
  Nodes() : root_(CreateRootNode()) { root_->data.owner = root_; }
  // The data are filled before AddChild, and the hash is overwritten even with an empty string. An
  // empty argument therefore really gives a node without a hash, which the key tests depend on.
  DiskNodePtr Add(const DiskNodePtr& parent, const std::string& name, bool directory, const std::string& hash,
                  std::int32_t state = 0) {
    Uploader::CDiskNodeData data(name);
    data.isDirectory = directory;
    data.hash = hash;
    data.mediaType = directory ? "" : "image";
    data.operationState = state;
    DiskNodePtr node = parent->AddChild(data);
    // This has to follow AddChild, as the owner is the node it returns. Data that never went
    // through here have no owner; the "no longer in the tree" key case uses such data.
    node->data.owner = node;
    return node;
  }
  // Puts a file straight under the root, so its path is just its name. A state of 6 is what the
  // tests use to get a faded copy from GetImageIndex.
  DiskNodePtr File(const std::string& name, const std::string& hash, std::int32_t state = 0) {
    return Add(root_, name, false, hash, state);
  }
  const DiskNodePtr& root() const { return root_; }

private:
  DiskNodePtr root_;
};

// A 32-bit top-down bitmap of one opaque colour (0xAARRGGBB); the caller deletes it.
HBITMAP SolidBitmap(int w, int h, std::uint32_t argb) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  // A negative height makes the rows run from the top down, the same layout that PixelsOf reads
  // back.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  // The pixel memory belongs to the bitmap and goes with it. On failure the handle is null, the
  // fill below is skipped and the caller gets null. Rows of 32-bit pixels need no padding, so w *
  // h values in one run cover the whole picture.
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap)
    for (int i = 0; i < w * h; ++i) static_cast<std::uint32_t*>(bits)[i] = argb;
  return bitmap;
}

// Pixels of a bitmap as 0xAARRGGBB, top row first.
std::vector<std::uint32_t> PixelsOf(HBITMAP bitmap, SIZE& size) {
  BITMAP bm = {};
  ::GetObjectW(bitmap, sizeof(bm), &bm);
  // Hands the bitmap's real size to the caller, who needs it to index the pixels with At.
  size = SIZE{bm.bmWidth, bm.bmHeight};
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = bm.bmWidth;
  // The negative height asks GetDIBits for the top row first. Without it the rows would come
  // bottom up, and checks such as "the line just above the picture" would look below it.
  info.bmiHeader.biHeight = -bm.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  // One 32-bit value per pixel with no row padding: a 102 x 102 thumbnail gives 10404 values.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight);
  // GetDIBits needs a device context even for a plain 32-bit copy. The screen's is borrowed for
  // that and released straight after.
  HDC screen = ::GetDC(nullptr);
  ::GetDIBits(screen, bitmap, 0, bm.bmHeight, pixels.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

// The image of one list entry, as the views would draw it.
std::vector<std::uint32_t> ImagePixels(HIMAGELIST list, int index, SIZE& size) {
  // Stays empty when the list has no such entry or the icon cannot be read. A later At then throws
  // instead of comparing pixels that do not exist.
  std::vector<std::uint32_t> pixels;
  // ImageList_GetIcon makes a new icon that the caller owns, so it is destroyed below once its
  // pixels are copied.
  HICON icon = ::ImageList_GetIcon(list, index, ILD_NORMAL);
  if (!icon) return pixels;
  ICONINFO info = {};
  // GetIconInfo creates fresh copies of the colour and mask bitmaps. Both must be deleted here, or
  // each call would leak two GDI objects, and these tests call it many times.
  if (::GetIconInfo(icon, &info)) {
    pixels = PixelsOf(info.hbmColor, size);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
  }
  ::DestroyIcon(icon);
  return pixels;
}

// Rows lie one after another, so (27, 27) in a 54-wide picture is element 27 * 54 + 27 = 1485. An
// index past the end throws, which gtest reports as a failure, but an x beyond the row silently
// lands in the next row.
std::uint32_t At(const std::vector<std::uint32_t>& pixels, SIZE size, int x, int y) {
  return pixels.at(static_cast<std::size_t>(y) * size.cx + x);
}

// The storage here is never started by the fixture, so a request only marks its key pending unless
// a test starts the storage itself. Members are destroyed in reverse order, which keeps the GDI+
// session alive until the storage, its lists and the nodes are gone.
class PreviewListTest : public ::testing::Test {
protected:
  GdiplusSession gdiplus;
  tree_test::FrameWindow frame;
  PreviewStorage storage;
  Nodes nodes;
};

// Without a hash, the key is a prefix followed by the path, and for a file also by its size and
// time. Anything without a usable hash or place in the tree falls back to the bad-hash text.
TEST_F(PreviewListTest, keys_come_from_the_hash_or_the_path_size_and_time) {
  const DiskNodePtr docs = nodes.Add(nodes.root(), "docs", true, "");
  const DiskNodePtr file = nodes.Add(docs, "a.txt", false, "");
  file->data.size = 10;
  // One second after the epoch appears in the key as 1000000 microseconds. With the size of 10
  // before it and no separators, the path docs/a.txt ends in "10" + "1000000", that is 101000000.
  file->data.modified = boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1), boost::posix_time::seconds(1));
  const DiskNodePtr hashed = nodes.File("b.jpg", "ab12");
  const DiskNodePtr unnamed = nodes.File("", "");
  // This data never belonged to a node. Its hash is cleared because data made from a name alone
  // yield "BAD_HASH:" and the name, as the case made from "x" shows, while a cleared hash gives
  // the bare text.
  Uploader::CDiskNodeData detached("gone.txt");
  detached.hash.clear();
  detached.isDirectory = false;
  const struct {
    const char* what;
    Uploader::CDiskNodeData data;
    const char* key;
  } cases[] = {
      {"file with hash", hashed->data, "ab12"},
      {"file without hash", file->data, "ARTIFICIAL_HASH:docs/a.txt101000000"},
      {"folder without hash", docs->data, "ARTIFICIAL_HASH:docs"},
      {"made from a name", Uploader::CDiskNodeData("x"), "BAD_HASH:x"},
      {"no name", unnamed->data, "BAD_HASH"},
      {"no longer in the tree", detached, "BAD_HASH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.key, MakePreviewKey(c.data));
  }
}

// The side of a slot at 96 DPI is the logical size plus 3 pixels of frame on both sides, so 48
// gives 54. The 16 list has no frame and keeps its size. Capacity is 500 except for the largest
// list, which holds 244.
TEST_F(PreviewListTest, sizes_capacities_and_lists_follow_the_logical_size) {
  const struct {
    int logical;
    int side;
    int capacity;
  } cases[] = {{16, 16, 500}, {48, 54, 500}, {96, 102, 500}, {256, 262, 244}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logical);
    const SIZE size = PreviewStorage::ScaledIconSize(c.logical);
    EXPECT_EQ(c.side, size.cx) << "at 96 DPI";
    EXPECT_EQ(c.side, size.cy);
    const auto cache = storage.GetPreviewCache(c.logical);
    ASSERT_TRUE(cache);
    EXPECT_EQ(c.capacity, cache->GetCapacity());
    EXPECT_EQ(c.side, cache->GetList()->GetIconSize().cx);
    // Only the 16 list counts as small, and a later test relies on this: the small list asks for
    // no previews.
    EXPECT_EQ(c.logical == 16, cache->GetList()->IsSmall());
  }
  // Two views of one size get separate caches, each with its own record of what it holds, while
  // the pictures themselves lie in one shared list.
  auto first = storage.GetPreviewCache(48);
  auto second = storage.GetPreviewCache(48);
  EXPECT_NE(first, second) << "one cache per call";
  EXPECT_EQ(first->GetList(), second->GetList()) << "on one list";
  const int stored = first->GetList()->StorePreview("k", SolidBitmap(54, 54, 0xFF102030));
  EXPECT_NE(-1, stored);
  // The caches are what keep the list alive. After both are released, the storage can no longer
  // find a list by its scaled size of 54, and the next request starts with an empty one.
  first.reset();
  second.reset();
  // FindList takes the scaled slot size, not the logical one, hence 54 for the list asked for as
  // 48.
  EXPECT_FALSE(storage.FindList(SIZE{54, 54})) << "the list went with its last cache";
  const auto fresh = storage.GetPreviewCache(48);
  EXPECT_EQ(-1, fresh->GetList()->FindPreview("k")) << "a new list knows no previews";
}

// Two rules meet here: a slot is freed only when no cache holds it, and whatever was recorded for
// a slot must go when the slot gets another picture. The first part uses one cache, the second two
// caches on one list.
TEST_F(PreviewListTest, evicted_slots_are_reused_and_their_entries_go_with_them) {
  std::vector<HBITMAP> bitmaps;
  // Collects the handles so that the test can delete them together at its end, instead of after
  // each store.
  auto bitmap = [&](int side, std::uint32_t argb) {
    bitmaps.push_back(SolidBitmap(side, side, argb));
    return bitmaps.back();
  };
  {
    // Capacity 15: the sixteenth index frees the first; the next preview takes its slot and its entry goes.
    const auto cache = storage.GetPreviewCache(96);
    const auto& list = cache->GetList();
    cache->SetCapacity(15);
    std::vector<int> indexes;
    for (int i = 0; i < 16; ++i) {
      // Store comes before Touch, so the sixteenth picture still finds no free slot and gets a new
      // one. Its Touch then exceeds the capacity of 15 and frees the slot of k0, the least
      // recently used.
      indexes.push_back(list->StorePreview("k" + std::to_string(i), bitmap(102, 0xFF00FF00)));
      cache->Touch(indexes.back());
    }
    ASSERT_EQ(std::list<int>{indexes[0]}, list->GetFreeSlots());
    const int reused = list->StorePreview("new", bitmap(102, 0xFFFF0000));
    EXPECT_EQ(indexes[0], reused);
    // The lookup for k0 must fail from now on. If the old entry survived, a file with that key
    // would be drawn with the picture stored under "new".
    EXPECT_EQ(-1, list->FindPreview("k0"));
    EXPECT_EQ(reused, list->FindPreview("new"));
    EXPECT_TRUE(list->GetFreeSlots().empty());
  }
  const auto cache = storage.GetPreviewCache(48);
  // Shares the list with the first cache but keeps its own capacity, so the limit of 15 below
  // binds only the first one.
  const auto other = storage.GetPreviewCache(48);
  const auto& list = cache->GetList();
  cache->SetCapacity(15);
  // A dimmed file with its preview gets a faded copy, the same one each time.
  const DiskNodePtr dimmed = nodes.File("dim.jpg", "dim-key", 6);
  // Stored but not touched: no cache holds the full picture yet. That matters for the count below,
  // where the faded copy and k0 to k14 make sixteen held slots and exactly one has to go.
  const int picture = list->StorePreview("dim-key", bitmap(54, 0xFF0000FF));
  // Makes the faded copy from the stored picture, gives it a slot of its own and counts as a use
  // of that slot. A second call must find the same copy instead of making another.
  const int faded = cache->GetImageIndex(dimmed->data);
  ASSERT_NE(-1, faded);
  EXPECT_NE(picture, faded);
  EXPECT_EQ(faded, cache->GetImageIndex(dimmed->data));

  std::vector<int> indexes;
  for (int i = 0; i < 15; ++i) {
    indexes.push_back(list->StorePreview("k" + std::to_string(i), bitmap(54, 0xFF00FF00)));
    // The second cache takes hold of k0 alone. This is what keeps the slot of k0 from being freed
    // when the first cache drops it further down.
    if (i == 0) other->Touch(indexes.back());
    cache->Touch(indexes.back());
  }
  EXPECT_EQ(std::list<int>{faded}, list->GetFreeSlots()) << "the faded copy was the least recently used";
  // The first cache holds k0 to k14, so this is its sixteenth slot and pushes out k0. The free
  // list must not change, because the other cache still holds k0 and may be drawing it.
  cache->Touch(picture);
  EXPECT_EQ(std::list<int>{faded}, list->GetFreeSlots()) << "k0 is still held by the other cache";

  // The next preview takes the faded copy's slot; the dimmed file must not find it there.
  const int recycled = list->StorePreview("new-key", bitmap(54, 0xFFFF0000));
  EXPECT_EQ(faded, recycled);
  // The dimmed file asks again after its copy's slot was given away. The list has to notice that
  // the old index now shows something else and build a new copy from the blue picture.
  const int faded_again = cache->GetImageIndex(dimmed->data);
  EXPECT_NE(recycled, faded_again) << "a dimmed item would show another item's picture";
  SIZE size = {};
  const auto pixels = ImagePixels(list->GetImageList(), faded_again, size);
  ASSERT_FALSE(pixels.empty());
  // The centre of a 54 x 54 slot, well away from frame and edges.
  const std::uint32_t pixel = At(pixels, size, 27, 27);
  const std::uint32_t red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
  // The source is pure blue, so a faded copy keeps blue at full while red and green rise equally
  // and stay below half. The red picture that took over the old slot would fail all three checks.
  EXPECT_EQ(0xFFu, blue) << "a faded copy of its own blue picture, not the red one of the slot";
  EXPECT_EQ(red, green);
  EXPECT_LT(red, 0x80u);
  const std::uint32_t alpha = pixel >> 24;
  // Full alpha of 255 times 0.707 is about 180. The bounds of 150 and 210 leave room for rounding
  // in the conversion to an icon and back.
  EXPECT_GT(alpha, 150u) << "alpha times the square root of one half";
  EXPECT_LT(alpha, 210u);
  for (HBITMAP b : bitmaps) ::DeleteObject(b);
}

// Lists the requests that must not mark a key pending: from the small list, for a folder, for a
// key known to have failed, and for a node that has left the tree.
TEST_F(PreviewListTest, the_small_list_and_failed_keys_ask_for_nothing) {
  const auto small = storage.GetPreviewCache(16);
  const auto large = storage.GetPreviewCache(48);
  const DiskNodePtr file = nodes.File("a.jpg", "k-a");
  const DiskNodePtr folder = nodes.Add(nodes.root(), "f", true, "k-f");
  // Both ways of asking are tried on the small list, the lookup for drawing and the explicit
  // batch. Neither may leave the key pending.
  small->GetImageIndex(file->data);
  small->GetList()->RequestPreviews({file}, false);
  EXPECT_FALSE(small->GetList()->IsPending("k-a"));

  large->GetList()->RequestPreviews({file, folder}, true);
  EXPECT_TRUE(large->GetList()->IsPending("k-a"));
  EXPECT_FALSE(large->GetList()->IsPending("k-f")) << "folders have no previews";

  // The pending mark is taken away before the key is marked as failed, as it would be when an
  // answer arrives. Otherwise the check below would see the old mark and not whether a new request
  // was refused.
  large->GetList()->TakePending("k-a");
  large->GetList()->AddFailed("k-a");
  large->GetImageIndex(file->data);
  large->GetList()->RequestPreviews({file}, false);
  EXPECT_FALSE(large->GetList()->IsPending("k-a")) << "a failed key is never asked again";

  const DiskNodePtr gone = nodes.File("gone.jpg", "");
  // The test still holds the node after its removal, so the request gets a valid pointer to a node
  // that is outside the tree.
  nodes.root()->RemoveChild(gone.get());
  large->GetList()->RequestPreviews({gone}, false);
  EXPECT_FALSE(large->GetList()->IsPending("BAD_HASH")) << "a node out of the tree is not asked";
}

// The provider's framing, on pictures of known sizes.
class FramingProvider : public PreviewProvider {
public:
  // Does nothing, so the class can be instantiated and its inherited framing called directly. No
  // picture ever comes through a request here.
  void Request(const RequestInfo&) override {}
};

// Covers where DecorateThumbnail places a picture in the box, that it does not enlarge one, and
// when it leaves the frame out.
TEST_F(PreviewListTest, thumbnails_are_fitted_centred_and_framed) {
  FramingProvider provider;
  provider.SetCompletion(PreviewProvider::Completion());
  // The result is the 96 box plus 3 pixels on each side. A 300 x 200 picture becomes 96 x 64,
  // leaving (96 - 64) / 2 = 16 free rows above it, so its top is 16 + 3 = 19 and its bottom 83. A
  // 40 x 40 one keeps its size and starts at 28 + 3 = 31.
  const struct {
    const char* what;
    int w, h;
    bool transparent_corner;
    RECT picture;  // where the picture lies in the 102 x 102 result
    bool framed;
  } cases[] = {
      {"a 300 x 200 photo", 300, 200, false, {3, 19, 99, 83}, true},
      {"a 40 x 40 picture is not enlarged", 40, 40, false, {31, 31, 71, 71}, true},
      {"a cut-out picture", 40, 40, true, {31, 31, 71, 71}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gdiplus::Bitmap picture(c.w, c.h, PixelFormat32bppARGB);
    {
      // The graphics object lives in its own block so that drawing has ended before single pixels
      // of the same bitmap are set.
      Gdiplus::Graphics graphics(&picture);
      graphics.Clear(Gdiplus::Color(255, 200, 40, 40));
    }
    // One clear pixel in the corner is enough to make the picture count as a cut-out, which gets
    // no frame. The rest of the picture is the same as in the case before, so the frame is the
    // only difference.
    if (c.transparent_corner) picture.SetPixel(0, 0, Gdiplus::Color(0, 0, 0, 0));
    const auto result = provider.DecorateThumbnail(&picture, 96, 96);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->m_hBitmap);
    SIZE size = {};
    const auto pixels = PixelsOf(result->m_hBitmap, size);
    EXPECT_EQ(102, size.cx);
    EXPECT_EQ(102, size.cy);
    const RECT& r = c.picture;
    const int mx = (r.left + r.right) / 2;
    const int my = (r.top + r.bottom) / 2;
    EXPECT_EQ(0xFFu, At(pixels, size, mx, my) >> 24) << "inside the picture";
    // Samples one pixel inside the left edge, and below two rows above the bottom, so that the
    // blending of the outermost pixels does not decide the result.
    EXPECT_EQ(0xFFu, At(pixels, size, r.left + 1, my) >> 24);
    EXPECT_EQ(0xFFu, At(pixels, size, mx, r.bottom - 2) >> 24);
    EXPECT_EQ(0u, At(pixels, size, 0, 0) >> 24) << "the canvas corner stays clear";
    // The row directly above the picture is where the frame shows. For the photo this is row 18,
    // for the small pictures row 30.
    const std::uint32_t line = At(pixels, size, mx, r.top - 1) >> 24;
    if (c.framed)
      EXPECT_GT(line, 0u) << "the frame's line just above the picture";
    else
      EXPECT_EQ(0u, line) << "no frame around a cut-out";
    // Only pictures with free space beside them can be tested here: with the left edge at 3, x
    // would be -2. For the small pictures the column is 31 - 5 = 26.
    if (r.left > 4) EXPECT_EQ(0u, At(pixels, size, r.left - 5, my) >> 24) << "nothing far outside";
  }
  EXPECT_FALSE(provider.DecorateThumbnail(nullptr, 96, 96));
}

// The storage's two workers and the core thread frame pictures at once, with
// one frame's images: every thumbnail comes out as one framed alone does.
// (Windows' GDI+ refuses an image in use by another thread; Wine's waits, so
// here the case checks that the framing stays whole under concurrent use.)
TEST_F(PreviewListTest, thumbnails_framed_on_three_threads_at_once_are_all_whole) {
  FramingProvider provider;
  provider.SetCompletion(PreviewProvider::Completion());
  Gdiplus::Bitmap reference_picture(300, 200, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&reference_picture);
    graphics.Clear(Gdiplus::Color(255, 40, 120, 200));
  }
  SIZE size = {};
  // Framed before any thread starts, so this thumbnail is made without competition and can serve
  // as the measure for the others.
  const auto reference = provider.DecorateThumbnail(&reference_picture, 96, 96);
  ASSERT_TRUE(reference && reference->m_hBitmap);
  const auto expected = PixelsOf(reference->m_hBitmap, size);
  // The picture's top is at row 19 and x = 51 is the middle of 102. Without this check, a frame
  // missing from all thumbnails alike would pass the comparison.
  ASSERT_GT(At(expected, size, 51, 18) >> 24, 0u) << "the frame's line just above the picture";

  constexpr int threads = 3, rounds = 40;
  // The threads only count. Expectations are checked on the test's thread after the joins, when
  // the totals are final.
  std::atomic<int> different{0}, failed{0};
  std::vector<std::thread> framers;
  for (int t = 0; t < threads; ++t)
    framers.emplace_back([&] {
      // Each thread its own source picture, as each worker decodes its own.
      Gdiplus::Bitmap picture(300, 200, PixelFormat32bppARGB);
      {
        Gdiplus::Graphics graphics(&picture);
        graphics.Clear(Gdiplus::Color(255, 40, 120, 200));
      }
      // Three threads with 40 rounds each give 120 thumbnails. The provider is shared between them
      // on purpose, as it holds the frame's images they compete for.
      for (int i = 0; i < rounds; ++i) {
        const auto result = provider.DecorateThumbnail(&picture, 96, 96);
        if (!result || !result->m_hBitmap) {
          ++failed;
          continue;
        }
        SIZE got = {};
        // All pixels must match, not just samples. The expected vector is not written after the
        // threads start, so they can read it without a lock.
        if (PixelsOf(result->m_hBitmap, got) != expected) ++different;
      }
    });
  // The lambdas refer to locals of this test, so the threads must end before those go out of
  // scope.
  for (auto& framer : framers) framer.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(0, different.load()) << "of " << threads * rounds << " thumbnails";
}

// Treats the system's own thumbnail and the provider's result separately, because the first
// differs between systems while the second must not.
TEST_F(PreviewListTest, shell_thumbnails_of_local_files_as_this_system_gives_them) {
  sarvel::test::temp_folder folder;
  static const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  const std::wstring picture = (folder.path() / L"photo.png").wstring();
  {
    Gdiplus::Bitmap bitmap(300, 200, PixelFormat32bppARGB);
    Gdiplus::Graphics(&bitmap).Clear(Gdiplus::Color(255, 30, 120, 200));
    ASSERT_EQ(Gdiplus::Ok, bitmap.Save(picture.c_str(), &png, nullptr));
  }
  // The caller owns the returned bitmap and deletes it once its size is read.
  HBITMAP thumbnail = ShellPreviews::GetShellThumbnail(picture, SIZE{96, 96});
  ASSERT_TRUE(thumbnail);
  SIZE size = {};
  PixelsOf(thumbnail, size);
  ::DeleteObject(thumbnail);
  // Wine's image factory answers with one transparent pixel; Windows with the picture fitted into 96 x 96.
  const bool wine = sarvel::test::running_under_wine();
  EXPECT_EQ(wine ? 1 : 96, size.cx);

  ShellPreviews shell;
  std::vector<PreviewProvider::BitmapPtr> results;
  // The completion runs inside Request: the result is expected right after the call, without
  // pumping messages. Capturing the local vector by reference relies on that.
  shell.SetCompletion([&results](const PreviewProvider::RequestInfo&, const PreviewProvider::BitmapPtr& bitmap) {
    results.push_back(bitmap);
  });
  PreviewProvider::RequestInfo request;
  request.localPath = picture;
  // The request names the full slot size with the frame included: 102 is the 96 box plus 3 pixels
  // on each side.
  request.width = request.height = 102;
  shell.Request(request);
  ASSERT_EQ(1u, results.size());
  // Whatever the shell gave, the local picture itself is what the item shows: fitted, centred, framed.
  ASSERT_TRUE(results[0] && results[0]->m_hBitmap) << "the local picture was not read";
  const std::vector<std::uint32_t> framed = PixelsOf(results[0]->m_hBitmap, size);
  ASSERT_EQ(102, size.cx);
  ASSERT_EQ(102, size.cy);
  // The fill colour (30, 120, 200) in hexadecimal is 1E, 78, C8. The exact match at the centre
  // shows that the local file was used and not the single transparent pixel Wine may give.
  EXPECT_EQ(0xFF1E78C8u, At(framed, size, 51, 51)) << std::hex << At(framed, size, 51, 51);
  // The fitted picture is 96 x 64 and starts at row 19, so row 3 lies above both picture and
  // frame.
  EXPECT_EQ(0u, At(framed, size, 51, 3) >> 24) << "a 300 x 200 picture leaves the box's top free";

  // Not a picture, or no file: nothing, and the storage asks the core.
  const std::wstring text = (folder.path() / L"notes.png").wstring();
  // The extension promises a picture but the content does not, so this file gets past a check of
  // the name and must fail on its bytes. The temporary stream closes the file at the end of the
  // statement.
  boost::filesystem::ofstream(folder.path() / L"notes.png", std::ios::binary) << "not really a picture";
  for (const std::wstring& path : {text, (folder.path() / L"missing.png").wstring()}) {
    request.localPath = path;
    shell.Request(request);
    // A failed request still answers once, with an empty result. The count goes from 1 to 2 for
    // the text file and to 3 for the missing one; without an answer the caller would wait forever.
    ASSERT_EQ(results.size(), 2u + (path == text ? 0u : 1u));
    EXPECT_FALSE(results.back() && results.back()->m_hBitmap) << std::string(path.begin(), path.end());
  }
  EXPECT_FALSE(ShellPreviews::GetShellThumbnail((folder.path() / L"missing.png").wstring(), SIZE{96, 96}));
  EXPECT_FALSE(ShellPreviews::GetShellThumbnail(L"", SIZE{96, 96}));
}

// The sizes a picture's header gives, read before anything is decoded.
TEST(PreviewPaths, picture_headers_give_their_sizes) {
  // Lets the tables mix character literals with values above 127 without narrowing errors.
  const auto bytes = [](std::initializer_list<int> values) {
    std::vector<unsigned char> out;
    for (const int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
  };
  // PNG stores both sides as 32-bit values with the high byte first, so 0, 0, 0x12, 0x34 reads as
  // 0x1234 and 0, 1, 0, 2 as 0x10002. The cut header ends inside the width and must be refused,
  // not read past its end.
  struct {
    const char* what;
    // GIF and BMP store the low byte first: 0x2C, 0x01 is 300. A top-down BMP has a negative
    // height, here 0xFFFFFF38 or -200, which must come out as 200. The old 12-byte BMP header has
    // 16-bit sides, 0x40 and 0x20 for 64 x 32.
    std::vector<unsigned char> header;
    bool read;
    // A JPEG frame gives the height before the width: 0x0320 is 800 and 0x04B0 is 1200. Segment
    // lengths count their own two bytes, so 2 is an empty segment and 1 cannot be valid. Once a
    // scan begins, no frame header is accepted any more.
    unsigned long width, height;
  } const cases[] = {
      {"png", bytes({0x89, 'P', 'N', 'G', 13, 10, 0x1A, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x12, 0x34, 0, 1, 0, 2}),
       true, 0x1234, 0x10002},
      {"png cut short", bytes({0x89, 'P', 'N', 'G', 13, 10, 0x1A, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0}), false, 0, 0},
      {"gif", bytes({'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0xC8, 0x00}), true, 300, 200},
      {"bmp, top-down", bytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0x2C, 0x01, 0, 0, 0x38, 0xFF,
                               0xFF, 0xFF}),
       true, 300, 200},
      {"bmp of an old header", bytes({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0x40, 0, 0x20, 0, 1, 0,
                                      24, 0}),
       true, 64, 32},
      // SOI, an APP0 segment of 4 bytes, a DHT that is no frame, then the baseline frame.
      {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC4, 0, 2, 0xFF, 0xC0, 0, 11, 8, 0x03, 0x20, 0x04, 0xB0,
                      3, 0, 0, 0}),
       true, 1200, 800},
      {"jpeg whose scan comes first", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 1}), false, 0,
       0},
      {"jpeg with a broken segment", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 0, 0}), false, 0, 0},
      {"text", bytes({'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}), false, 0, 0},
      {"nothing", {}, false, 0, 0},
  };
  for (const auto& c : cases) {
    unsigned long width = 0, height = 0;
    EXPECT_EQ(c.read, ReadPictureSize(c.header.data(), c.header.size(), width, height)) << c.what;
    // The sizes mean something only on success, so the outputs are not compared for refused
    // headers.
    if (!c.read) continue;
    EXPECT_EQ(c.width, width) << c.what;
    EXPECT_EQ(c.height, height) << c.what;
  }
}

// Only pictures of the readable kinds within the limits are read here; the
// rest is left to the cloud's preview.
TEST_F(PreviewListTest, local_pictures_are_read_only_within_their_limits) {
  // The decision combines the extension with the size that the header gives. The table has a file
  // failing on each of them, besides paths that lead to no file.
  sarvel::test::temp_folder folder;
  static const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  // Returns the path it wrote, which is why a failed save is reported with EXPECT: an ASSERT
  // cannot be used in a function that returns a value.
  const auto save = [&](const wchar_t* name, int w, int h) {
    const std::wstring path = (folder.path() / name).wstring();
    Gdiplus::Bitmap bitmap(w, h, PixelFormat24bppRGB);
    Gdiplus::Graphics(&bitmap).Clear(Gdiplus::Color(255, 200, 60, 20));
    EXPECT_EQ(Gdiplus::Ok, bitmap.Save(path.c_str(), &png, nullptr)) << name;
    return path;
  };
  // The capital extension is part of the test: the file must be accepted whatever the case of its
  // name.
  const std::wstring small = save(L"small.PNG", 40, 30);
  // The header of a picture one row taller than the limit: its pixels are never made.
  const unsigned long wide = 4096;
  // Rows that fit the limit at a width of 4096, plus one. The header below stores only the two low
  // bytes of each side, so both sides must stay under 65536.
  const unsigned long tall = static_cast<unsigned long>(ShellPreviews::MostLocalPicturePixels / wide) + 1;
  const std::wstring huge = (folder.path() / L"huge.png").wstring();
  {
    boost::filesystem::ofstream out(folder.path() / L"huge.png", std::ios::binary);
    // The file ends after the two sides, with no pixel data at all. Refusing it must therefore be
    // possible from the header alone. The width 4096 is written as the bytes 0x10, 0x00.
    const unsigned char head[] = {0x89, 'P', 'N', 'G', 13, 10, 0x1A, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0, 0, static_cast<unsigned char>(wide >> 8), static_cast<unsigned char>(wide),
                                  0, 0, static_cast<unsigned char>(tall >> 8), static_cast<unsigned char>(tall)};
    out.write(reinterpret_cast<const char*>(head), sizeof(head));
  }
  // The same good picture under another extension, so that only the name can be the reason for
  // refusing it.
  const std::wstring renamed = (folder.path() / L"small.txt").wstring();
  ::CopyFileW(small.c_str(), renamed.c_str(), FALSE);
  struct {
    std::wstring path;
    bool readable;
  } const cases[] = {
      {small, true},
      {huge, false},
      {renamed, false},
      {(folder.path() / L"missing.png").wstring(), false},
      {L"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.readable, ShellPreviews::IsLocalPictureReadable(c.path)) << std::string(c.path.begin(), c.path.end());
}

TEST(PreviewPaths, icon_files_are_told_apart_whatever_their_case) {
  // The dot belongs to what is compared: ".ico" alone counts, "ico" does not. A longer extension
  // or a trailing space also makes it another kind of file.
  const struct {
    const wchar_t* path;
    bool ico;
  } cases[] = {{L"C:\\a\\b.ico", true}, {L"C:\\a\\B.ICO", true}, {L"b.Ico", true}, {L".ico", true},
               {L"ico", false},         {L"b.icon", false},     {L"b.ico ", false}, {L"", false}};
  for (const auto& c : cases) EXPECT_EQ(c.ico, IsIcoPath(c.path)) << std::string(c.path, c.path + wcslen(c.path));
}

// The storage's two workers against the real facade's preview manager: the
// emulator serves the listings' preview links and the pictures; results come
// back through the invoker on this thread's message loop.
class PreviewRoadTest : public ::testing::Test {
protected:
  static constexpr const char* token = "preview-token-5c1";
  static constexpr const char* uid = "6201";

  // The emulator is given its account and told to demand the token before the facade exists. Start
  // later passes the same token and user id, so the facade's requests are accepted.
  void SetUp() override {
    sarvel::test::cloud_account account;
    account.login = "petra";
    account.password = "pw";
    account.uid = uid;
    account.token = token;
    emulator.tree().add_account(account);
    emulator.tree().require_token(token);
    settings = folder.path() / L"settings";
    sync_root = folder.path() / L"sync";
    tmp = folder.path() / L"tmp";
    boost::filesystem::create_directories(settings);
    boost::filesystem::create_directories(sync_root);
    boost::filesystem::create_directories(tmp);
  }
  // The storage goes first because it was started on the core's preview manager. The core may be
  // null if a test ended before Start.
  void TearDown() override {
    storage.reset();
    if (core) core->reset();
  }

  // Returns the hash the emulator computed for the content. Tests use it as the node's hash, and
  // it is then both the preview key and part of the preview link. Files with different content
  // therefore get different keys.
  std::string Put(const std::string& name, const std::string& bytes) {
    emulator.tree().put_file(name, bytes);
    return emulator.tree().find(name)->sha256;
  }
  // The order matters: the facade must be configured and running before it has a preview manager,
  // and the manager needs its cache folder before the storage starts to ask it. A failed ASSERT
  // leaves only this function, not the calling test.
  void Start() {
    core = sarvel::core::detail::make_emulated_facade(emulator, settings);
    core->configure(sarvel::core::detail::emulated_start_values(token, uid, sync_root, settings, tmp));
    core->start(false, false);
    ASSERT_TRUE(core->preview_manager());
    ASSERT_TRUE(core->preview_manager()->set_cache_folder(settings));
    storage->Start(core->preview_manager());
  }
  // The link for the 48 list at 96 DPI. The cloud is asked for the inner box without the frame, so
  // it says 48 and not 54.
  std::string LinkOf(const std::string& sha256) const {
    return std::string(sarvel::test::cloud_emulator::preview_link_prefix()) + sha256 + "/48x48";
  }
  // Counts exact matches of the path, so the same picture asked for in another box size is not
  // included.
  std::size_t RequestsFor(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& r : emulator.requests_seen())
      if (r.path == path) ++count;
    return count;
  }

  GdiplusSession gdiplus;
  tree_test::FrameWindow frame;
  sarvel::test::temp_folder folder;
  sarvel::test::cloud_emulator emulator;
  boost::filesystem::path settings, sync_root, tmp;
  boost::shared_ptr<sarvel::core::detail::core_application> core;
  // Held by pointer so that a test can destroy the storage while the core is still running, as the
  // late answer test does.
  std::unique_ptr<PreviewStorage> storage{new PreviewStorage};
  Nodes nodes;
};

// Follows one picture through the whole way: lookup, pending mark, download, framing, slot, and
// the second view that needs no download.
TEST_F(PreviewRoadTest, a_downloaded_preview_reaches_the_view_framed) {
  const std::string sha = Put("photo.jpg", "photo bytes");
  Start();
  const auto cache = storage->GetPreviewCache(48);
  ASSERT_TRUE(cache);
  int changes = 0;
  cache->SetChangeCallback([&changes] { ++changes; });
  const DiskNodePtr photo = nodes.File("photo.jpg", sha);
  // Asking for the image to draw is what starts the request when the list has no preview yet. No
  // explicit batch is needed.
  cache->GetImageIndex(photo->data);
  EXPECT_TRUE(cache->GetList()->IsPending(sha));
  // The answer is delivered by this thread's message loop, so waiting without pumping would never
  // see it.
  ASSERT_TRUE(pump_until([&] { return changes > 0; }, std::chrono::seconds(60))) << "no preview arrived";
  const int index = cache->GetList()->FindPreview(sha);
  ASSERT_NE(-1, index) << "the result carries the key the view asked with";
  EXPECT_EQ(index, cache->GetImageIndex(photo->data));
  EXPECT_TRUE(cache->Holds(index));
  EXPECT_FALSE(cache->GetList()->IsPending(sha));

  // The emulator's picture is 16 x 16: not enlarged, centred in the 48 box, framed.
  SIZE size = {};
  const auto pixels = ImagePixels(cache->GetList()->GetImageList(), index, size);
  ASSERT_EQ(54, size.cx);
  // The picture is 16 x 16, so it starts at 3 + (48 - 16) / 2 = 19 and ends at 35. Column 18 is
  // the frame's line, (27, 27) lies inside and (5, 5) outside both.
  EXPECT_EQ(0xFFu, At(pixels, size, 27, 27) >> 24);
  EXPECT_GT(At(pixels, size, 18, 27) >> 24, 0u) << "the frame's line left of the picture";
  EXPECT_EQ(0u, At(pixels, size, 5, 5) >> 24);
  EXPECT_EQ(1u, RequestsFor(LinkOf(sha)));
  // Overlays first, then the type icon and the framed preview; a dimmed copy of the photo beside them.
  photo->data.operationState = 6;
  // The state alone changes the answer: the same file now gets the faded copy's slot. The state is
  // put back afterwards, so that the second view below is given the normal index again.
  EXPECT_NE(index, cache->GetImageIndex(photo->data));
  photo->data.operationState = 0;
  EXPECT_FALSE(
      sarvel::test::ui::save_image_list_strip(cache->GetList()->GetImageList(), "previews", "preview_list_54").empty());

  // A second view of the size is served from the list: nothing is asked again.
  const auto second = storage->GetPreviewCache(48);
  EXPECT_EQ(index, second->GetImageIndex(photo->data));
  EXPECT_FALSE(second->GetList()->IsPending(sha));
}

// The program's entry at 144 DPI runs this test alone: the others check the
// pixel places of 96. The box of the picture scales with the screen; the
// frame's 3 pixels on every side do not, and the small list stays frameless.
TEST_F(PreviewRoadTest, lists_and_framed_previews_follow_the_screen_dpi) {
  const int dpi = sarvel::test::ui::expected_dpi();
  const struct {
    int logical;
    int side;
  } sizes[] = {{16, ::MulDiv(16, dpi, 96)}, {48, ::MulDiv(48, dpi, 96) + 6}, {96, ::MulDiv(96, dpi, 96) + 6}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.logical);
    const SIZE size = PreviewStorage::ScaledIconSize(s.logical);
    EXPECT_EQ(s.side, size.cx) << "at " << dpi << " DPI";
    EXPECT_EQ(s.side, size.cy);
  }

  // A folder of pictures, a text file with its type icon and a busy photo with a faded copy.
  const struct {
    const char* name;
    unsigned width, height;  // of the cloud's picture
  } files[] = {{"wide.jpg", 300, 200}, {"tall.jpg", 100, 400}, {"small.jpg", 0, 0}, {"busy.jpg", 200, 300}};
  std::vector<DiskNodePtr> asked;
  for (const auto& f : files) {
    // Each file's name is also its content, which gives the files different hashes and so
    // different keys.
    asked.push_back(nodes.File(f.name, Put(f.name, f.name)));
    emulator.script_preview_picture(f.name, f.width, f.height);
  }
  const DiskNodePtr text = nodes.File("notes.txt", Put("notes.txt", "notes"));
  Start();
  const auto cache = storage->GetPreviewCache(48);
  ASSERT_TRUE(cache);
  const auto& list = cache->GetList();
  const int side = ::MulDiv(48, dpi, 96) + 6;
  const int inner = side - 6;
  ASSERT_EQ(side, list->GetIconSize().cx);
  list->RequestPreviews(asked, false);
  // Returns the type icon at once and also asks for a preview, so the wait below has to cover the
  // text file as well.
  EXPECT_NE(-1, cache->GetImageIndex(text->data)) << "its type icon";
  ASSERT_TRUE(pump_until(
      [&] {
        for (const DiskNodePtr& node : asked)
          if (list->IsPending(node->data.hash)) return false;
        return !list->IsPending(text->data.hash);
      },
      std::chrono::seconds(120)));
  // The core's answer for this type is final. The key is remembered as failed, unlike the passing
  // faults in the test of failed answers.
  EXPECT_TRUE(list->IsFailed(text->data.hash)) << "a text file has no preview";
  // At 144 DPI this is "/72x72". A picture asked for at 48 would have to be shown small or
  // enlarged on such a screen.
  const std::string box = "/" + std::to_string(inner) + "x" + std::to_string(inner);
  for (const DiskNodePtr& node : asked) {
    SCOPED_TRACE(node->data.name);
    EXPECT_EQ(1u, RequestsFor(sarvel::test::cloud_emulator::preview_link_prefix() + node->data.hash + box))
        << "the cloud is asked for the scaled box";
    const int index = list->FindPreview(node->data.hash);
    ASSERT_NE(-1, index);
    SIZE size = {};
    const auto pixels = ImagePixels(list->GetImageList(), index, size);
    ASSERT_EQ(side, size.cx);
    ASSERT_EQ(side, size.cy);
    EXPECT_EQ(0xFFu, At(pixels, size, side / 2, side / 2) >> 24) << "the picture in the middle";
    EXPECT_EQ(0u, At(pixels, size, 1, 1) >> 24) << "nothing in the corner";
  }
  // The wide picture fills the box's width, centred; the frame's line lies just above it, nothing further out.
  {
    SIZE size = {};
    const auto pixels = ImagePixels(list->GetImageList(), list->FindPreview(asked[0]->data.hash), size);
    // The fitted height is rounded: for a box of 48 it is (9600 + 150) / 300 = 32, so the top is 3
    // + 16 / 2 = 11. For 72 it is 48, and the top is 3 + 24 / 2 = 15.
    const int top = 3 + (inner - (200 * inner + 150) / 300) / 2;
    EXPECT_EQ(0xFFu, At(pixels, size, side / 2, top) >> 24);
    EXPECT_EQ(0xFFu, At(pixels, size, 3, side / 2) >> 24) << "from the left edge of the box";
    EXPECT_GT(At(pixels, size, side / 2, top - 1) >> 24, 0u) << "the frame's line";
    // Five rows above the picture is beyond the frame, so the slot must be clear there.
    EXPECT_EQ(0u, At(pixels, size, side / 2, top - 5) >> 24);
  }
  // The busy photo's faded copy: alpha times the square root of one half.
  asked[3]->data.operationState = 6;
  // Taken while the state is 6, then the state is restored. The index must be another one than the
  // preview's own, which remains in the list.
  const int faded = cache->GetImageIndex(asked[3]->data);
  asked[3]->data.operationState = 0;
  ASSERT_NE(-1, faded);
  EXPECT_NE(list->FindPreview(asked[3]->data.hash), faded);
  SIZE size = {};
  const auto pixels = ImagePixels(list->GetImageList(), faded, size);
  ASSERT_EQ(side, size.cx);
  const std::uint32_t alpha = At(pixels, size, side / 2, side / 2) >> 24;
  EXPECT_GT(alpha, 150u);
  EXPECT_LT(alpha, 210u);
  EXPECT_FALSE(sarvel::test::ui::save_image_list_strip(list->GetImageList(), "previews",
                                                       "preview_list_" + std::to_string(side) + "_folder")
                   .empty());
}

// The ways an answer goes wrong: the listing fails, the picture's link returns something else, or
// its body ends early. The value none leaves the emulator's normal answer in place.
enum class PreviewFault { none, listing_404, not_a_picture, cut_body };

// Separates passing failures from final ones. After a fault the key is simply forgotten, so the
// next lookup asks again. For the archive the answer is that no preview exists, and the key stays
// marked as failed.
TEST_F(PreviewRoadTest, failed_answers_leave_the_key_forgotten_or_failed) {
  const struct {
    const char* name;
    const char* content;
    PreviewFault fault;
    bool failed;  // remembered: never asked again
  } cases[] = {
      {"gone.jpg", "a", PreviewFault::listing_404, false},
      {"html.jpg", "b", PreviewFault::not_a_picture, false},
      {"cut.jpg", "c", PreviewFault::cut_body, false},
      {"archive.zip", "d", PreviewFault::none, true},
  };
  std::vector<std::string> keys;
  for (const auto& c : cases) keys.push_back(Put(c.name, c.content));
  Start();
  const auto cache = storage->GetPreviewCache(48);
  const auto& list = cache->GetList();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // One request at a time: a fault of the listing path hits this file's question.
    sarvel::test::fault f;
    switch (cases[i].fault) {
      case PreviewFault::listing_404:
        f.kind = sarvel::test::fault::status;
        f.status_code = 404;
        // This fault is tied to the listing path, which all files share, so it must be used up by
        // this file's request. That is why the cases run one after another.
        emulator.script_fault("/v1/disk/resources", f);
        break;
      case PreviewFault::not_a_picture:
        f.kind = sarvel::test::fault::replace_body;
        f.body = "<html><body>Error</body></html>";
        emulator.script_fault(LinkOf(keys[i]), f);
        break;
      case PreviewFault::cut_body:
        f.kind = sarvel::test::fault::short_body;
        // Keeps only the first 20 bytes of the picture, too few to decode.
        f.bytes = 20;
        emulator.script_fault(LinkOf(keys[i]), f);
        break;
      case PreviewFault::none:
        break;
    }
    const DiskNodePtr node = nodes.File(cases[i].name, keys[i]);
    cache->GetImageIndex(node->data);
    ASSERT_TRUE(list->IsPending(keys[i]));
    ASSERT_TRUE(pump_until([&] { return !list->IsPending(keys[i]); }, std::chrono::seconds(60))) << "no answer";
    EXPECT_EQ(-1, list->FindPreview(keys[i]));
    EXPECT_EQ(cases[i].failed, list->IsFailed(keys[i]));
    // The second lookup is the real question of the test: it makes the key pending again unless
    // the key is marked as failed.
    cache->GetImageIndex(node->data);
    EXPECT_EQ(!cases[i].failed, list->IsPending(keys[i])) << "asked again unless no preview can exist";
    // Its second question is answered before the next case scripts a fault.
    if (!cases[i].failed) {
      // The repeated request has to finish within its own case. Were it still on its way, it could
      // use up the fault scripted for the next one.
      ASSERT_TRUE(pump_until([&] { return !list->IsPending(keys[i]); }, std::chrono::seconds(60)));
    }
  }
  // Shows that the scripted faults were really met. An unused one would mean that its case tested
  // an ordinary answer.
  EXPECT_TRUE(emulator.unfired_faults().empty());
}

// The bytes of a picture in a GDI+ encoder's format ("image/png"); empty without that encoder.
std::string Encode(Gdiplus::Bitmap& bitmap, const wchar_t* mime) {
  UINT count = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&count, &size);
  // GDI+ fills this buffer with the encoder entries and also with the strings they point to, so it
  // must have the full size reported and not just count entries. It has to live as long as the
  // chosen entry is used.
  std::vector<char> buffer(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (size == 0 || Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) return std::string();
  const Gdiplus::ImageCodecInfo* png = nullptr;
  for (UINT i = 0; i < count; ++i)
    if (std::wstring(codecs[i].MimeType) == mime) png = &codecs[i];
  IStream* stream = nullptr;
  // TRUE makes the stream own its memory, which is freed by the last Release.
  if (!png || FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return std::string();
  std::string bytes;
  if (bitmap.Save(stream, &png->Clsid, nullptr) == Gdiplus::Ok) {
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER end = {};
    // The position after saving is taken as the length. The memory block itself may be larger than
    // what was written, so its own size would add stray bytes.
    stream->Seek(zero, STREAM_SEEK_CUR, &end);
    HGLOBAL memory = nullptr;
    ::GetHGlobalFromStream(stream, &memory);
    // The bytes are copied out while the memory is locked and before the stream is released, since
    // that release frees them.
    if (const void* data = ::GlobalLock(memory)) {
      bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(end.QuadPart));
      ::GlobalUnlock(memory);
    }
  }
  stream->Release();
  return bytes;
}

// The bytes of a one-colour PNG made by GDI+; empty without its encoder.
std::string EncodePng(int w, int h, std::uint32_t argb) {
  Gdiplus::Bitmap bitmap(w, h, PixelFormat32bppARGB);
  {
    // The block ends the drawing before the bitmap is encoded.
    Gdiplus::Graphics graphics(&bitmap);
    graphics.Clear(Gdiplus::Color(argb));
  }
  return Encode(bitmap, L"image/png");
}

// Lets the emulator serve pictures of set sizes or exact bytes and checks one point inside each
// placed picture and one outside.
TEST_F(PreviewRoadTest, scripted_pictures_arrive_as_the_cloud_gives_them) {
  const std::string red = EncodePng(40, 10, 0xFFFF0000);
  ASSERT_FALSE(red.empty());
  const struct {
    const char* name;
    std::string bytes;        // served as they are
    unsigned width, height;   // else the picture's size, 0: the small default
    // For a 300 x 200 picture the fitted 48 x 32 covers rows 11 to 42, so (4, 27) is inside and
    // (27, 5) above the frame. The 100 x 400 one becomes 12 x 48 at columns 21 to 32, so (27, 4)
    // is inside and (5, 27) clear.
    int opaque_x, opaque_y;   // inside the placed picture
    int clear_x, clear_y;     // outside picture and frame
    // Only the picture given as bytes has a known colour. It is 40 x 10, smaller than the box, so
    // it is not scaled and its red must arrive unchanged.
    std::uint32_t colour;     // of the opaque point, 0: any
  } cases[] = {
      {"wide.jpg", "", 300, 200, 4, 27, 27, 5, 0},             // 48 x 32 in the 48 box
      {"tall.jpg", "", 100, 400, 27, 4, 5, 27, 0},             // 12 x 48
      {"given.png", red, 0, 0, 27, 27, 27, 5, 0xFFFF0000},     // 40 x 10 as given, red
      {"default.jpg", "", 0, 0, 27, 27, 5, 5, 0},              // 16 x 16, not enlarged
  };
  std::vector<DiskNodePtr> asked;
  for (const auto& c : cases) {
    asked.push_back(nodes.File(c.name, Put(c.name, c.name)));
    if (!c.bytes.empty()) emulator.script_preview_bytes(c.name, std::make_shared<const std::string>(c.bytes));
    emulator.script_preview_picture(c.name, c.width, c.height);
  }
  Start();
  const auto cache = storage->GetPreviewCache(48);
  const auto& list = cache->GetList();
  list->RequestPreviews(asked, false);
  ASSERT_TRUE(pump_until(
      [&] {
        for (const DiskNodePtr& node : asked)
          if (list->IsPending(node->data.hash)) return false;
        return true;
      },
      std::chrono::seconds(120)));
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const int index = list->FindPreview(asked[i]->data.hash);
    ASSERT_NE(-1, index);
    SIZE size = {};
    const auto pixels = ImagePixels(list->GetImageList(), index, size);
    ASSERT_EQ(54, size.cx);
    const std::uint32_t inside = At(pixels, size, c.opaque_x, c.opaque_y);
    EXPECT_EQ(0xFFu, inside >> 24);
    if (c.colour) EXPECT_EQ(c.colour, inside);
    EXPECT_EQ(0u, At(pixels, size, c.clear_x, c.clear_y) >> 24);
    // A single request per file for the 48 box shows that batch and delivery do not ask twice.
    EXPECT_EQ(1u, RequestsFor(LinkOf(asked[i]->data.hash)));
  }
}

// Runs the same three files through two sizes of one storage. Each size has a list of its own, so
// the pictures are asked for again and framed for slots of 102 and 262.
TEST_F(PreviewRoadTest, the_larger_lists_hold_their_previews_framed_at_their_size) {
  const char* const names[] = {"wide.jpg", "tall.jpg", "small.jpg"};
  const unsigned sizes[][2] = {{300, 200}, {100, 400}, {0, 0}};
  std::vector<DiskNodePtr> asked;
  for (int i = 0; i < 3; ++i) {
    asked.push_back(nodes.File(names[i], Put(names[i], names[i])));
    emulator.script_preview_picture(names[i], sizes[i][0], sizes[i][1]);
  }
  Start();
  for (const int logical : {96, 256}) {
    SCOPED_TRACE(logical);
    const auto cache = storage->GetPreviewCache(logical);
    const auto& list = cache->GetList();
    const int side = logical + 6;
    ASSERT_EQ(side, list->GetIconSize().cx);
    list->RequestPreviews(asked, false);
    ASSERT_TRUE(pump_until(
        [&] {
          for (const DiskNodePtr& node : asked)
            if (list->IsPending(node->data.hash)) return false;
          return true;
        },
        std::chrono::seconds(120)));
    for (const DiskNodePtr& node : asked) {
      SCOPED_TRACE(node->data.name);
      const int index = list->FindPreview(node->data.hash);
      ASSERT_NE(-1, index);
      SIZE size = {};
      const auto pixels = ImagePixels(list->GetImageList(), index, size);
      ASSERT_EQ(side, size.cx);
      EXPECT_EQ(0xFFu, At(pixels, size, side / 2, side / 2) >> 24) << "the picture in the middle";
      EXPECT_EQ(0u, At(pixels, size, 1, 1) >> 24) << "nothing in the corner";
    }
    // A faded copy of one beside them, for the look of a busy item.
    asked[0]->data.operationState = 6;
    EXPECT_NE(-1, cache->GetImageIndex(asked[0]->data));
    asked[0]->data.operationState = 0;
    EXPECT_FALSE(sarvel::test::ui::save_image_list_strip(list->GetImageList(), "previews",
                                                         "preview_list_" + std::to_string(side))
                     .empty());
  }
}

// Holds back the first download of a batch and expects the twelve behind it to arrive anyway.
TEST_F(PreviewRoadTest, a_download_in_progress_does_not_hold_back_the_others) {
  const std::string held_sha = Put("held.jpg", "held");
  sarvel::test::fault hold;
  hold.kind = sarvel::test::fault::hold;
  emulator.script_fault(LinkOf(held_sha), hold);
  // The held file comes first on purpose: a storage working strictly one after another would be
  // stuck on it, and none of the rest would arrive.
  std::vector<DiskNodePtr> asked{nodes.File("held.jpg", held_sha)};
  for (int i = 0; i < 12; ++i) {
    const std::string name = "next" + std::to_string(i) + ".jpg";
    asked.push_back(nodes.File(name, Put(name, name)));
  }
  Start();
  const auto cache = storage->GetPreviewCache(48);
  const auto& list = cache->GetList();
  // One batch: the storage must not wait for the first download before it hands over the next.
  list->RequestPreviews(asked, false);
  ASSERT_TRUE(pump_until(
      [&] {
        for (std::size_t i = 1; i < asked.size(); ++i)
          if (list->IsPending(asked[i]->data.hash)) return false;
        return true;
      },
      std::chrono::seconds(120)))
      << "the rest of the batch waited behind the held answer";
  // Exactly one answer is still held while the others have been stored, so the batch did overtake
  // it and the fault was not released early.
  EXPECT_EQ(1u, emulator.held_answers());
  EXPECT_TRUE(list->IsPending(held_sha));
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_NE(-1, list->FindPreview(asked[i]->data.hash)) << i;
  // The held picture must still be delivered once the emulator answers. Being overtaken may not
  // lose it.
  emulator.release_held_answers();
  ASSERT_TRUE(pump_until([&] { return !list->IsPending(held_sha); }, std::chrono::seconds(60)));
  EXPECT_NE(-1, list->FindPreview(held_sha));
}

// The batches lie just below, at, just above and well above the capacity of 15, where an error by
// one would show.
TEST_F(PreviewRoadTest, delivered_previews_stay_within_the_cache_capacity) {
  constexpr int capacity = 15;
  const int counts[] = {14, 15, 16, 20};
  std::vector<std::vector<DiskNodePtr>> batches;
  for (const int count : counts) {
    batches.emplace_back();
    for (int i = 0; i < count; ++i) {
      // The batch size is part of the name and the content, so no picture of one batch is already
      // known from another.
      const std::string name = "c" + std::to_string(count) + "_" + std::to_string(i) + ".jpg";
      batches.back().push_back(nodes.File(name, Put(name, name)));
    }
  }
  Start();
  for (std::size_t c = 0; c < batches.size(); ++c) {
    const int count = counts[c];
    SCOPED_TRACE(count);
    // The cache belongs to the loop's body and is the only one on its list. Both go at the end of
    // the round, so each batch starts with an empty list and the image count below is exact.
    const auto cache = storage->GetPreviewCache(48);
    const auto& list = cache->GetList();
    cache->SetCapacity(capacity);
    const auto& batch = batches[c];
    list->RequestPreviews(batch, false);
    ASSERT_TRUE(pump_until(
        [&] {
          for (const DiskNodePtr& node : batch)
            if (list->IsPending(node->data.hash)) return false;
          return true;
        },
        std::chrono::seconds(120)));
    int stored = 0;
    for (const DiskNodePtr& node : batch) {
      const int index = list->FindPreview(node->data.hash);
      // With more previews than capacity some keys have no slot at the end. Those that do have one
      // must be held by the view, or their slots could be given away while being shown.
      if (index == -1) continue;
      ++stored;
      EXPECT_TRUE(cache->Holds(index)) << "every stored preview is one the view holds";
    }
    const int expected = std::min(count, capacity);
    EXPECT_EQ(expected, stored);
    // The overlays take 12 images before any preview. The batch of 20 must end with 12 + 15 = 27:
    // previews beyond the capacity may not make the list grow.
    EXPECT_EQ(12 + expected, ImageList_GetImageCount(list->GetImageList())) << "overlays and the held previews only";
    EXPECT_TRUE(list->GetFreeSlots().empty());
  }
}

// Destroys the storage while one answer is held and others may be on their way. The view's cache
// outlives it and must stay unchanged.
TEST_F(PreviewRoadTest, an_answer_after_the_storage_went_changes_nothing) {
  const std::string sha = Put("late.jpg", "late");
  sarvel::test::fault hold;
  hold.kind = sarvel::test::fault::hold;
  emulator.script_fault(LinkOf(sha), hold);
  Start();
  auto cache = storage->GetPreviewCache(48);
  int changes = 0;
  cache->SetChangeCallback([&changes] { ++changes; });
  // Ten more requests go with it; their answers may be on their way when the storage goes.
  std::vector<DiskNodePtr> queued;
  queued.push_back(nodes.File("late.jpg", sha));
  for (int i = 0; i < 10; ++i) {
    const std::string name = "q" + std::to_string(i) + ".jpg";
    queued.push_back(nodes.File(name, Put(name, name)));
  }
  cache->GetList()->RequestPreviews(queued, false);
  // Waits until the request has really reached the emulator. Destroying the storage earlier could
  // cancel it before it was sent, and the late answer would never exist.
  ASSERT_TRUE(pump_until([&] { return emulator.held_answers() == 1; }, std::chrono::seconds(60)));

  // The core's own listener shows when its answer went out.
  auto announced = std::make_shared<std::atomic<bool>>(false);
  const auto id = core->preview_manager()->add_listener(
      [announced, sha](const boost::shared_ptr<sarvel::core::detail::preview_info>& info) {
        if (info->sha256 == sha) *announced = true;
      });
  storage.reset();
  // Counted after the storage is gone, because answers delivered before that were allowed to
  // change the view.
  const int before = changes;
  emulator.release_held_answers();
  ASSERT_TRUE(pump_until([&] { return announced->load(); }, std::chrono::seconds(60)));
  // The core has announced the answer by now. Pumping what is left in the queue gives any message
  // posted for the view its chance to arrive before the count is compared.
  sarvel::test::ui::pump_pending();
  EXPECT_EQ(before, changes) << "nothing reached the view after the storage went";
  EXPECT_EQ(-1, cache->GetList()->FindPreview(sha));
  // A new, well-formed key that the list has never seen, so only the missing storage can be the
  // reason for not asking.
  const DiskNodePtr after = nodes.File("after.jpg", std::string(64, 'a'));
  cache->GetList()->RequestPreviews({after}, false);
  cache->GetImageIndex(after->data);
  EXPECT_FALSE(cache->GetList()->IsPending(after->data.hash)) << "a list whose storage went asks for nothing";
  core->preview_manager()->remove_listener(id);
}

// A photo-sized picture of four coloured quarters: red, green / blue, white.
void PaintQuarters(Gdiplus::Bitmap& bitmap) {
  const int w = static_cast<int>(bitmap.GetWidth()), h = static_cast<int>(bitmap.GetHeight());
  Gdiplus::Graphics graphics(&bitmap);
  const struct {
    int x, y;
    Gdiplus::ARGB colour;
  } quarters[] = {{0, 0, 0xFFFF0000}, {1, 0, 0xFF00FF00}, {0, 1, 0xFF0000FF}, {1, 1, 0xFFFFFFFF}};
  for (const auto& q : quarters) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(q.colour)};
    // Each rectangle gets the larger half of an odd side. For a width of 1023 the second column
    // starts at 511 and is 512 wide, ending exactly at the edge. The overlap of one column is
    // settled by the later quarter painting over the earlier one.
    graphics.FillRectangle(&brush, q.x * (w / 2), q.y * (h / 2), w - w / 2, h - h / 2);
  }
}

// Compares alpha and the three colours one by one with a tolerance of 12, enough for JPEG loss and
// scaling. 0xFF against 0xF3 passes, against 0xF2 it does not.
bool Near(std::uint32_t pixel, std::uint32_t expected) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF), b = static_cast<int>((expected >> shift) & 0xFF);
    if (a - b > 12 || b - a > 12) return false;
  }
  return true;
}

// The four quarters PaintQuarters drew, seen at the middle of each within `placed`.
void ExpectQuarters(Gdiplus::Bitmap& fitted, const RECT& placed) {
  // A quarter of the width and height in from the sides is the middle of each colour. For the
  // place {0, 12, 96, 84} the steps are 24 and 18, and the first point is (24, 30).
  const int qw = (placed.right - placed.left) / 4, qh = (placed.bottom - placed.top) / 4;
  const struct {
    int x, y;
    std::uint32_t colour;
  } points[] = {{placed.left + qw, placed.top + qh, 0xFFFF0000},
                {placed.right - qw, placed.top + qh, 0xFF00FF00},
                {placed.left + qw, placed.bottom - qh, 0xFF0000FF},
                {placed.right - qw, placed.bottom - qh, 0xFFFFFFFF}};
  for (const auto& p : points) {
    Gdiplus::Color colour;
    ASSERT_EQ(Gdiplus::Ok, fitted.GetPixel(p.x, p.y, &colour));
    EXPECT_TRUE(Near(colour.GetValue(), p.colour)) << std::hex << colour.GetValue() << " at " << std::dec << p.x
                                                   << ", " << p.y;
  }
}

// Large opaque pictures are averaged down before the fine scaling: the place
// and the colours of the fitted picture must be those of the picture itself.
TEST_F(PreviewListTest, large_pictures_are_fitted_in_place_with_their_colours) {
  const struct {
    const char* what;
    int w, h;
    Gdiplus::PixelFormat format;
    // A 1024 x 768 picture becomes 96 x 72 with 12 free rows above. The 1023 x 767 one gives 71.98
    // rows, rounded to the same 72. The tall one becomes 32 x 96 with 32 free columns on its left.
    RECT placed;  // in the 96 x 96 box
  } cases[] = {
      {"a 1024 x 768 photo", 1024, 768, PixelFormat24bppRGB, {0, 12, 96, 84}},
      {"a 32-bit photo", 1024, 768, PixelFormat32bppRGB, {0, 12, 96, 84}},
      {"sides that the shrinking does not divide", 1023, 767, PixelFormat24bppRGB, {0, 12, 96, 84}},
      {"a tall photo", 600, 1800, PixelFormat24bppRGB, {32, 0, 64, 96}},
      {"a picture with alpha", 1024, 768, PixelFormat32bppARGB, {0, 12, 96, 84}},
      {"only twice the box", 192, 144, PixelFormat24bppRGB, {0, 12, 96, 84}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gdiplus::Bitmap picture(c.w, c.h, c.format);
    ASSERT_EQ(Gdiplus::Ok, picture.GetLastStatus());
    PaintQuarters(picture);
    RECT placed = {};
    const auto fitted = PreviewImaging::FitToBox(&picture, 96, 96, &placed);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(c.placed.left, placed.left);
    EXPECT_EQ(c.placed.top, placed.top);
    EXPECT_EQ(c.placed.right, placed.right);
    EXPECT_EQ(c.placed.bottom, placed.bottom);
    ExpectQuarters(*fitted, placed);
    Gdiplus::Color edge, outside;
    // The outermost column must be fully opaque. Scaling that blends with the empty surroundings
    // would leave it half transparent.
    fitted->GetPixel(placed.left, (placed.top + placed.bottom) / 2, &edge);
    EXPECT_EQ(0xFF, edge.GetA()) << "the picture reaches its edge";
    // Skips the tall picture, which starts at row 0 and has nothing above it to sample.
    if (placed.top > 2) {
      fitted->GetPixel(48, placed.top - 2, &outside);
      EXPECT_EQ(0, outside.GetA()) << "nothing above it";
    }
  }
}

// Pictures from the core's cache: decoded without holding the file, which
// the cache cleaner may delete meanwhile; the pixels stay readable after.
TEST_F(PreviewListTest, cached_files_are_read_whole_and_not_held_open) {
  sarvel::test::temp_folder folder;
  Gdiplus::Bitmap photo(300, 200, PixelFormat24bppRGB);
  PaintQuarters(photo);
  Gdiplus::Bitmap cut_out(40, 40, PixelFormat32bppARGB);
  Gdiplus::Graphics(&cut_out).Clear(Gdiplus::Color(255, 200, 40, 40));
  cut_out.SetPixel(0, 0, Gdiplus::Color(0, 0, 0, 0));
  // JPEG carries no alpha, so the photo can have no transparent corner, while the PNG keeps the
  // clear pixel set above.
  const std::string jpeg = Encode(photo, L"image/jpeg"), png = Encode(cut_out, L"image/png");
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(png.empty());
  const struct {
    const char* what;
    std::string bytes;
    bool write;
    UINT width;  // 0: no picture
    bool transparent_corner;
    std::uint32_t colour;  // at a quarter of the width and height
  } cases[] = {
      {"a JPEG photo", jpeg, true, 300, false, 0xFFFF0000},
      {"a PNG with a transparent corner", png, true, 40, true, 0xFFC82828},
      {"an HTML error body", "<html><body>Error</body></html>", true, 0, false, 0},
      {"a cut JPEG", jpeg.substr(0, 20), true, 0, false, 0},
      {"a zero-byte file", "", true, 0, false, 0},
      {"no file", "", false, 0, false, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = (folder.path() / (L"picture" + std::to_wstring(n++))).wstring();
    // In the last case no file is written, so the load meets a path that does not exist.
    if (c.write) {
      HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, file);
      DWORD written = 0;
      if (!c.bytes.empty()) ::WriteFile(file, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &written, nullptr);
      ::CloseHandle(file);
    }
    const auto image = PreviewImaging::LoadBitmapFromFile(path);
    // Deleted before any pixel is looked at. The later reads then prove that the whole picture was
    // in memory and was not decoded on demand from the file.
    if (c.write) EXPECT_TRUE(::DeleteFileW(path.c_str())) << "the file is not held open";
    if (c.width == 0) {
      EXPECT_FALSE(image);
      continue;
    }
    ASSERT_TRUE(image);
    EXPECT_EQ(c.width, image->GetWidth());
    EXPECT_EQ(c.transparent_corner, PreviewImaging::HasTransparentCorner(image.get()));
    Gdiplus::Color colour;
    // For the photo this is (75, 50), inside the red quarter. For the cut-out it is (10, 10),
    // where the fill (200, 40, 40) reads as C82828.
    ASSERT_EQ(Gdiplus::Ok, image->GetPixel(c.width / 4, image->GetHeight() / 4, &colour))
        << "the pixels outlive the file";
    EXPECT_TRUE(Near(colour.GetValue(), c.colour)) << std::hex << colour.GetValue();
    PreviewProvider::BitmapPtr framed;
    {
      FramingProvider provider;
      provider.SetCompletion(PreviewProvider::Completion());
      // The provider ends with this block, but the thumbnail is used after it. The result must not
      // depend on the provider or its frame.
      framed = provider.DecorateThumbnail(image.get(), 96, 96);
    }
    ASSERT_TRUE(framed);
    EXPECT_TRUE(framed->m_hBitmap);
  }
}

}  // namespace

namespace {

// Every pixel of two fitted pictures, each channel within the JPEG's noise,
// but for the two lines where PaintQuarters' colours meet in `placed`: two
// decoders (and scalings from different sizes) blend a sharp edge differently.
int PixelsApart(Gdiplus::Bitmap& a, Gdiplus::Bitmap& b, const RECT& placed) {
  int apart = 0;
  const int mid_x = (placed.left + placed.right) / 2, mid_y = (placed.top + placed.bottom) / 2;
  for (UINT y = 0; y < a.GetHeight(); ++y)
    for (UINT x = 0; x < a.GetWidth(); ++x) {
      // Leaves out the lines within one pixel of either middle, where the colours meet. Both
      // pictures are taken to have the size of the first, as two pictures fitted to one box have.
      if (std::abs(static_cast<int>(x) - mid_x) <= 1 || std::abs(static_cast<int>(y) - mid_y) <= 1) continue;
      Gdiplus::Color ca, cb;
      a.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &ca);
      b.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &cb);
      if (!Near(ca.GetValue(), cb.GetValue())) ++apart;
    }
  return apart;
}

// Every pixel along the four edges of the placed picture is opaque and of its
// quarter's colour: no edge row or column is lost to the scaling.
void ExpectOpaqueEdges(Gdiplus::Bitmap& fitted, const RECT& placed) {
  const int mid_x = (placed.left + placed.right) / 2, mid_y = (placed.top + placed.bottom) / 2;
  int wrong = 0;
  for (int y = placed.top; y < placed.bottom; ++y)
    for (int x = placed.left; x < placed.right; ++x) {
      // Only the outline of the placed picture is tested, and not near the middles, where two
      // quarters meet.
      const bool edge = y == placed.top || y == placed.bottom - 1 || x == placed.left || x == placed.right - 1;
      if (!edge || std::abs(x - mid_x) <= 1 || std::abs(y - mid_y) <= 1) continue;
      const std::uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
      Gdiplus::Color colour;
      fitted.GetPixel(x, y, &colour);
      // The index is 1 for the right half plus 2 for the lower half, which gives red, green, blue
      // and white in the order of the array.
      if (!Near(colour.GetValue(), colours[(x >= mid_x ? 1 : 0) + (y >= mid_y ? 2 : 0)])) {
        // Prints the first four wrong pixels only. The total is still counted and checked after
        // the loop, so a broken picture does not flood the log.
        if (wrong++ < 4) ADD_FAILURE() << std::hex << colour.GetValue() << " at " << std::dec << x << ", " << y;
      }
    }
  EXPECT_EQ(0, wrong) << "edge pixels off their quarter's colour";
}

// A JPEG many times larger than its box is read already averaged down by the
// factor the fitting would shrink it by; the fitted picture is the same as
// from the whole picture: its size, place, colours and orientation.
TEST_F(PreviewListTest, large_jpegs_are_read_shrunk_for_their_box_and_fit_as_the_whole_picture) {
  // The result is kept because a successful call must be matched by CoUninitialize at the end,
  // while a failed one, for example on a thread already set up differently, must not be.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  sarvel::test::temp_folder folder;
  const struct {
    const char* what;
    int w, h;
    const wchar_t* mime;
    int box;
    // The scale is a number of eighths: 1024 is read at two eighths as 256, 600 at one eighth as
    // 75, and 300 at six eighths as 225. In these JPEG rows the picture read is still at least
    // twice its fitted size, which leaves the fine scaling enough pixels. The PNG is read whole.
    UINT read_w, read_h;  // the picture as read
  } cases[] = {
      {"a 1024 x 768 photo", 1024, 768, L"image/jpeg", 96, 256, 192},
      {"sides that the scale does not divide", 1023, 767, L"image/jpeg", 96, 256, 192},
      {"a tall photo", 600, 1800, L"image/jpeg", 96, 75, 225},
      {"a smaller box", 1024, 768, L"image/jpeg", 48, 128, 96},
      {"only twice the box", 192, 144, L"image/jpeg", 96, 192, 144},
      {"less than twice the box", 300, 200, L"image/jpeg", 96, 225, 150},
      {"a large PNG", 1024, 768, L"image/png", 96, 1024, 768},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gdiplus::Bitmap picture(c.w, c.h, PixelFormat24bppRGB);
    PaintQuarters(picture);
    const std::string bytes = Encode(picture, c.mime);
    ASSERT_FALSE(bytes.empty());
    const std::wstring path = (folder.path() / (L"large" + std::to_wstring(n++))).wstring();
    {
      HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, file);
      DWORD written = 0;
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      ::CloseHandle(file);
    }
    // The same file is read reduced and whole. The second serves as the reference for the fitted
    // result.
    const auto read = PreviewImaging::LoadBitmapForBox(path, c.box, c.box);
    const auto whole = PreviewImaging::LoadBitmapFromFile(path);
    ASSERT_TRUE(read);
    ASSERT_TRUE(whole);
    EXPECT_EQ(c.read_w, read->GetWidth());
    EXPECT_EQ(c.read_h, read->GetHeight());
    EXPECT_FALSE(PreviewImaging::HasTransparentCorner(read.get()));
    // The reduced picture itself must show the quarters over its full area, before the fitting
    // could hide a wrong size or order of rows.
    const RECT all = {0, 0, static_cast<LONG>(read->GetWidth()), static_cast<LONG>(read->GetHeight())};
    ExpectQuarters(*read, all);
    RECT placed = {}, whole_placed = {};
    const auto fitted = PreviewImaging::FitToBox(read.get(), c.box, c.box, &placed);
    const auto whole_fitted = PreviewImaging::FitToBox(whole.get(), c.box, c.box, &whole_placed);
    ASSERT_TRUE(fitted);
    ASSERT_TRUE(whole_fitted);
    // Both ways must choose the same place, even where the reduced sides are rounded: 1023 x 767
    // is read as 256 x 192.
    EXPECT_TRUE(::EqualRect(&placed, &whole_placed))
        << placed.left << "," << placed.top << "," << placed.right << "," << placed.bottom;
    ExpectQuarters(*fitted, placed);
    ExpectOpaqueEdges(*fitted, placed);
    // Not one pixel may differ beyond the tolerance, apart from the middle lines that the helper
    // leaves out.
    EXPECT_EQ(0, PixelsApart(*fitted, *whole_fitted, placed));
    EXPECT_TRUE(::DeleteFileW(path.c_str())) << "the file is not held open";
  }
  // Files that are no picture have none; a thread without COM reads the JPEG reduced all the same.
  Gdiplus::Bitmap picture(1024, 768, PixelFormat24bppRGB);
  PaintQuarters(picture);
  const std::string jpeg = Encode(picture, L"image/jpeg");
  const struct {
    const char* what;
    std::string bytes;
  } others[] = {
      {"a JPEG cut before its frame", jpeg.substr(0, 20)},
      {"a JPEG's first bytes and no more", jpeg.substr(0, 3)},
      {"a zero-byte file", ""},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.what);
    const std::wstring path = (folder.path() / (L"other" + std::to_wstring(n++))).wstring();
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    if (!c.bytes.empty()) ::WriteFile(file, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    EXPECT_FALSE(PreviewImaging::LoadBitmapForBox(path, 96, 96)) << "no picture";
  }
  {
    const std::wstring path = (folder.path() / L"no-com.jpg").wstring();
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ::WriteFile(file, jpeg.data(), static_cast<DWORD>(jpeg.size()), &written, nullptr);
    ::CloseHandle(file);
    UINT width = 0;
    // COM is set up per thread and this thread does not do it. Joining at once keeps the
    // references to the path and the width valid and makes the width readable afterwards.
    std::thread([&] {
      if (const auto read = PreviewImaging::LoadBitmapForBox(path, 96, 96)) width = read->GetWidth();
    }).join();
    EXPECT_EQ(256u, width) << "a JPEG needs no COM to be read at a reduced scale";
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace

namespace {

// A JPEG written by libjpeg itself, for the colour spaces and codings the
// system's encoder does not write: quarters as PaintQuarters paints them, in
// grey levels for one component and as inverted CMYK (as Adobe writes it) for four.
std::string CompressQuarters(int w, int h, J_COLOR_SPACE space, bool progressive) {
  jpeg_compress_struct info = {};
  jpeg_error_mgr errors = {};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer itself and may replace it as it grows. The pointer and
  // size are final only after jpeg_finish_compress, and the caller has to free the buffer.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.in_color_space = space;
  // The colour space and component count must be set before jpeg_set_defaults, which chooses the
  // file's own colour space and sampling from the input's.
  info.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  // Comes after the defaults, since setting those would clear the script of scans that makes the
  // file progressive.
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(w) * info.input_components);
  // The library advances next_scanline with each row written, so the loop has no counter of its
  // own.
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t rgb[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
      const std::uint32_t c = rgb[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)];
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      JSAMPLE* p = &row[static_cast<std::size_t>(x) * info.input_components];
      if (space == JCS_GRAYSCALE) {
        // The usual weights for brightness, in whole numbers: red gives 255 * 299 / 1000 = 76 or
        // 0x4C, green 149 or 0x95, blue 29 or 0x1D. The grey table of the test below holds the
        // same values.
        p[0] = static_cast<JSAMPLE>((r * 299 + g * 587 + b * 114) / 1000);
      } else if (space == JCS_CMYK) {
        p[0] = static_cast<JSAMPLE>(r);  // inverted: 255 is no ink
        p[1] = static_cast<JSAMPLE>(g);
        p[2] = static_cast<JSAMPLE>(b);
        p[3] = 255;
      } else {
        p[0] = static_cast<JSAMPLE>(r);
        p[1] = static_cast<JSAMPLE>(g);
        p[2] = static_cast<JSAMPLE>(b);
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // Copied before the buffer is freed. The compressor is destroyed separately, as that does not
  // free the output memory.
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// Returns an empty path if the file could not be created or was not written in full, which the
// callers assert on. An empty content counts as success, with no bytes written and none expected.
std::wstring WriteFileOf(const sarvel::test::temp_folder& folder, const std::wstring& name, const std::string& bytes) {
  const std::wstring path = (folder.path() / name).wstring();
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  DWORD written = 0;
  if (!bytes.empty()) ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
  return written == bytes.size() ? path : std::wstring();
}

// The offset just past the first start-of-scan segment: where the coded pixels begin.
std::size_t ScanStart(const std::string& jpeg) {
  // Starts behind the two bytes of the start-of-image marker. The condition keeps the marker and
  // its length within the data, so a cut file ends the search instead of reading past the end.
  for (std::size_t i = 2; i + 4 <= jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return std::string::npos;
    const unsigned char marker = static_cast<unsigned char>(jpeg[i + 1]);
    // The length has its high byte first and counts its own two bytes but not the marker's, so the
    // next segment lies at i + 2 + length.
    const std::size_t length =
        static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
    if (marker == 0xDA) return i + 2 + length;
    i += 2 + length;
  }
  return std::string::npos;
}

// Progressive and grey JPEGs are read at the reduced scale with their colours;
// CMYK ones go to the system's codecs; a damaged one has no picture (the
// preview is then forgotten, not shown with made-up pixels), and no crash.
TEST_F(PreviewListTest, jpegs_of_every_coding_are_read_reduced_and_damaged_ones_have_no_picture) {
  sarvel::test::temp_folder folder;
  // Both arrays follow the order of the sample points below: top left, top right, bottom left,
  // bottom right.
  const std::uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  const std::uint32_t grey[] = {0xFF4C4C4C, 0xFF959595, 0xFF1D1D1D, 0xFFFFFFFF};
  const struct {
    const char* what;
    J_COLOR_SPACE space;
    bool progressive;
    int box;
    // The sizes do not depend on the coding: progressive and grey files are reduced just as the
    // baseline one is. A box of 24 gets the same eighth, 128 x 96, as one of 48.
    UINT read_w, read_h;
  } cases[] = {
      {"a baseline photo", JCS_RGB, false, 96, 256, 192},
      {"a progressive photo", JCS_RGB, true, 96, 256, 192},
      {"a progressive photo for a small box", JCS_RGB, true, 24, 128, 96},
      {"a grey photo", JCS_GRAYSCALE, false, 96, 256, 192},
      {"a grey progressive photo", JCS_GRAYSCALE, true, 48, 128, 96},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = WriteFileOf(folder, L"coded" + std::to_wstring(n++) + L".jpg",
                                          CompressQuarters(1024, 768, c.space, c.progressive));
    ASSERT_FALSE(path.empty());
    const auto read = PreviewImaging::LoadBitmapForBox(path, c.box, c.box);
    ASSERT_TRUE(read);
    EXPECT_EQ(c.read_w, read->GetWidth());
    EXPECT_EQ(c.read_h, read->GetHeight());
    const int qw = static_cast<int>(c.read_w) / 4, qh = static_cast<int>(c.read_h) / 4;
    // Three quarter-steps across or down is the middle of the far half. For 256 x 192 the points
    // are (64, 48), (192, 48), (64, 144) and (192, 144).
    const POINT points[] = {{qw, qh}, {3 * qw, qh}, {qw, 3 * qh}, {3 * qw, 3 * qh}};
    for (int i = 0; i < 4; ++i) {
      Gdiplus::Color colour;
      ASSERT_EQ(Gdiplus::Ok, read->GetPixel(points[i].x, points[i].y, &colour));
      const std::uint32_t expected = c.space == JCS_GRAYSCALE ? grey[i] : colours[i];
      EXPECT_TRUE(Near(colour.GetValue(), expected)) << std::hex << colour.GetValue() << " quarter " << i;
    }
    RECT placed = {};
    const auto fitted = PreviewImaging::FitToBox(read.get(), c.box, c.box, &placed);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(c.box, placed.right - placed.left);
    // The source is 4:3, so a box of 96 holds 72 rows and a box of 24 holds 18.
    EXPECT_EQ(c.box * 3 / 4, placed.bottom - placed.top);
  }

  // Four components are not this decoder's: the system's codecs have the word.
  {
    const std::wstring path = WriteFileOf(folder, L"cmyk.jpg", CompressQuarters(1024, 768, JCS_CMYK, false));
    ASSERT_FALSE(path.empty());
    const auto read = PreviewImaging::LoadBitmapForBox(path, 96, 96);
    const auto whole = PreviewImaging::LoadBitmapFromFile(path);
    // The outcome depends on the codecs of the system, so the test asks only that both ways of
    // reading agree on whether there is a picture.
    EXPECT_EQ(!!whole, !!read) << "a CMYK JPEG has a picture where the system's codecs give one";
    if (read) {
      RECT placed = {};
      ASSERT_TRUE(PreviewImaging::FitToBox(read.get(), 96, 96, &placed));
      EXPECT_EQ(96, placed.right - placed.left);
      EXPECT_EQ(72, placed.bottom - placed.top);
    }
  }

  const std::string jpeg = CompressQuarters(1024, 768, JCS_RGB, false);
  const std::size_t scan = ScanStart(jpeg);
  ASSERT_NE(std::string::npos, scan);
  // The cuts and the garbling below work on the coded pixels, so there must be a fair amount of
  // them behind the scan header.
  ASSERT_LT(scan + 1000, jpeg.size());
  std::string garbled = jpeg;
  // Begins a third of the way into the coded pixels and spares the last two bytes. The values come
  // from a fixed start, so the damage is the same in each run.
  for (std::size_t i = scan + (jpeg.size() - scan) / 3, x = 12345; i < jpeg.size() - 2; ++i) {
    x = x * 1103515245 + 12345;
    garbled[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  std::string bad_table = jpeg;  // the first Huffman table counting far more than 256 codes
  for (std::size_t i = 2; i + 21 < scan; ++i)
    if (static_cast<unsigned char>(bad_table[i]) == 0xFF && static_cast<unsigned char>(bad_table[i + 1]) == 0xC4) {
      // A table segment has its marker, length and one class byte first, five bytes in all, and
      // then sixteen counts of codes. Set to 255 each, they add up to 4080 codes.
      std::fill(bad_table.begin() + static_cast<std::ptrdiff_t>(i + 5), bad_table.begin() + static_cast<std::ptrdiff_t>(i + 21),
                static_cast<char>(0xFF));
      break;
    }
  std::string empty_frame = jpeg;  // the frame's width made 0
  for (std::size_t i = 2; i + 9 < scan; ++i)
    if (static_cast<unsigned char>(empty_frame[i]) == 0xFF && static_cast<unsigned char>(empty_frame[i + 1]) == 0xC0) {
      // In the frame segment the marker, length, precision and height take seven bytes, so the two
      // bytes of the width are at offsets 7 and 8.
      empty_frame[i + 7] = 0;
      empty_frame[i + 8] = 0;
      break;
    }
  const struct {
    const char* what;
    std::string bytes;
  } damaged[] = {
      {"cut in the middle of its pixels", jpeg.substr(0, scan + (jpeg.size() - scan) / 2)},
      {"cut right after its scan header", jpeg.substr(0, scan)},
      {"its last two thirds garbled", garbled},
      {"a Huffman table of too many codes", bad_table},
      {"a frame of width 0", empty_frame},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    // Guards the test itself: if a marker had not been found above, the copy would be undamaged
    // and the case would say nothing.
    ASSERT_NE(jpeg, c.bytes);
    const std::wstring path = WriteFileOf(folder, L"damaged" + std::to_wstring(n++) + L".jpg", c.bytes);
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(PreviewImaging::LoadBitmapForBox(path, 96, 96)) << "no picture";
    // The larger box needs a larger scale, so the refusal is shown not to depend on how far the
    // picture is reduced.
    EXPECT_FALSE(PreviewImaging::LoadBitmapForBox(path, 400, 400)) << "no picture at full scale either";
    EXPECT_TRUE(::DeleteFileW(path.c_str())) << "the file is not held open";
  }
}

// A picture whose header asks for more pixels than a local picture may have
// has no preview, wherever its file came from (the cloud's previews are outside
// input too): none of its pixels are made, even where a reduced decode would
// need few. One at the limit is read.
TEST_F(PreviewListTest, pictures_over_the_pixel_limit_have_no_preview) {
  sarvel::test::temp_folder folder;
  const int wide = 4096;
  // As many full rows of 4096 as the limit allows. One row more exceeds it, and nothing else
  // differs between the two files.
  const int rows = static_cast<int>(ShellPreviews::MostLocalPicturePixels / wide);
  const struct {
    const char* what;
    int h;
    bool read;
  } cases[] = {
      {"a JPEG at the limit", rows, true},
      {"a JPEG one row over it", rows + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = WriteFileOf(folder, L"large.jpg", CompressQuarters(wide, c.h, JCS_RGB, false));
    ASSERT_FALSE(path.empty());
    const auto read = PreviewImaging::LoadBitmapForBox(path, 96, 96);
    EXPECT_EQ(c.read, static_cast<bool>(read));
    // 4096 / 8 = 512. The picture at the limit goes through the reduced reading, so the limit is
    // shown to apply to the size in the header and not to the size as read.
    if (read) EXPECT_EQ(512u, read->GetWidth()) << "read at an eighth";
  }
}

}  // namespace


namespace {

// The frame and picture drawn on a GDI+ canvas one after the other, as a
// thumbnail is made whenever its frame is not at hand already.
std::vector<std::uint32_t> DrawnOnCanvas(const ThumbnailFrame& frame, Gdiplus::Bitmap* fitted, int w, int h,
                                         RECT placed) {
  // The canvas is the box plus 3 pixels on each side. The place comes in as box coordinates and is
  // shifted by 3 on a copy, so the caller's rectangle stays as it was.
  Gdiplus::Bitmap canvas(w + 6, h + 6, PixelFormat32bppPARGB);
  {
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(0, 255, 255, 255));
    ::OffsetRect(&placed, 3, 3);
    // The frame goes under the picture. Drawn the other way round, its inner parts could cover the
    // picture's edges. Without a picture the result is the frame alone.
    frame.Draw(graphics, placed.left, placed.top, placed.right, placed.bottom);
    // The fitted bitmap covers the whole box, with clear pixels around the picture, so it is drawn
    // at the box's corner and not at the placed rectangle.
    if (fitted) graphics.DrawImage(fitted, 3, 3, w, h);
  }
  HBITMAP handle = PreviewImaging::CreateHBitmap(&canvas);
  SIZE size = {};
  std::vector<std::uint32_t> pixels;
  if (handle) pixels = PixelsOf(handle, size);
  if (handle) ::DeleteObject(handle);
  return pixels;
}

// A photo-like opaque picture: gradients with a little noise.
void PaintGradient(Gdiplus::Bitmap& bitmap) {
  const int w = static_cast<int>(bitmap.GetWidth()), h = static_cast<int>(bitmap.GetHeight());
  Gdiplus::BitmapData data = {};
  Gdiplus::Rect all(0, 0, w, h);
  // The pixels are written as 32-bit values whatever the bitmap's own format is; GDI+ converts
  // them when they are unlocked.
  ASSERT_EQ(Gdiplus::Ok, bitmap.LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data));
  // A fixed seed gives the same noise each time. The threads paint their own copies and compare
  // with thumbnails of another copy, so pictures of one size must be identical.
  std::uint32_t seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      // The stride counts bytes, so the row is found by byte arithmetic before the pointer is read
      // as pixels.
      reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride)[x] =
          0xFF000000u | static_cast<std::uint32_t>(x * 255 / w) << 16 | static_cast<std::uint32_t>(y * 255 / h) << 8 |
          (seed >> 16 & 0x3F);
    }
  bitmap.UnlockBits(&data);
}


// The frame is drawn once per canvas size and picture place and kept: each
// kept background is the frame drawn alone, at every size the lists take
// (48, 96 and 256 at 96 and 144 DPI) and for pictures of several shapes; it is
// found again after other sizes were asked for, and one pushed out by newer
// ones is drawn again the same.
TEST_F(PreviewListTest, frame_backgrounds_are_drawn_once_per_size_and_place_and_kept) {
  ThumbnailFrame frame;
  frame.Load();
  // Makes sure the frame's pieces were loaded. Otherwise empty backgrounds would equal empty
  // drawings and the comparisons below would prove nothing.
  ASSERT_EQ(10, frame.CornerWidth()) << "the program's frame pieces";
  const struct {
    const char* what;
    int box;     // the list's box, frame not included
    int iw, ih;  // the picture
  } cases[] = {
      {"48 at 96 DPI, a 4:3 photo", 48, 1024, 768},     {"96 at 96 DPI, a 4:3 photo", 96, 1024, 768},
      {"96 at 96 DPI, a portrait", 96, 768, 1024},      {"96 at 96 DPI, a square", 96, 500, 500},
      {"96 at 96 DPI, smaller than its box", 96, 40, 30}, {"48 at 144 DPI, 3:2", 72, 300, 200},
      {"96 at 144 DPI, a 4:3 photo", 144, 1024, 768},   {"256 at 144 DPI, a panorama", 384, 4000, 1000},
  };
  // The cases fill the store exactly. With one more, the first would be pushed out before it is
  // asked for again.
  static_assert(sizeof cases / sizeof cases[0] == ThumbnailFrame::MostBackgrounds, "every case kept at once");
  std::vector<ThumbnailFrame::Pixels> first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RECT placed = PreviewImaging::PlaceInBox(c.iw, c.ih, c.box, c.box);
    // Kept without the shift, because DrawnOnCanvas adds the 3 pixels itself while Background
    // expects them already added.
    const RECT box_placed = placed;
    ::OffsetRect(&placed, 3, 3);
    const auto background = frame.Background(c.box + 6, c.box + 6, placed);
    ASSERT_TRUE(background);
    const auto expected = DrawnOnCanvas(frame, nullptr, c.box, c.box, box_placed);
    ASSERT_EQ(expected.size(), background->size());
    EXPECT_TRUE(expected == *background) << "the frame drawn alone";
    const SIZE size = {c.box + 6, c.box + 6};
    const int mx = (placed.left + placed.right) / 2;
    EXPECT_GT(At(*background, size, mx, placed.top - 1) >> 24, 0u) << "the frame's line just above the picture";
    // A square picture fills the box on both sides, so its frame may reach the corner of the
    // canvas. The corner is checked only where there is free space.
    if (placed.left > 3 || placed.top > 3)
      EXPECT_EQ(0u, At(*background, size, 0, 0) >> 24) << "the canvas corner stays clear";
    first.push_back(background);
  }
  // Asked again in the other order, after every other size: the same backgrounds, not drawn again.
  for (std::size_t i = std::size(cases); i-- > 0;) {
    SCOPED_TRACE(cases[i].what);
    RECT placed = PreviewImaging::PlaceInBox(cases[i].iw, cases[i].ih, cases[i].box, cases[i].box);
    ::OffsetRect(&placed, 3, 3);
    // Compares addresses, not pixels: the same object must come back, which shows that it was not
    // drawn a second time.
    EXPECT_EQ(first[i].get(), frame.Background(cases[i].box + 6, cases[i].box + 6, placed).get());
  }
  // Seven new places push out the least recently used one alone (the last case's, asked first above).
  for (int i = 0; i + 1 < static_cast<int>(ThumbnailFrame::MostBackgrounds); ++i) {
    // Rectangles that shrink by one pixel on either side, all on the 102 canvas. For i = 0 it is
    // {3, 3, 99, 99}, the place the 500 x 500 square has too.
    const RECT placed = {3 + i, 3, 99 - i, 99};
    ASSERT_TRUE(frame.Background(102, 102, placed));
  }
  {
    RECT placed = PreviewImaging::PlaceInBox(cases[0].iw, cases[0].ih, cases[0].box, cases[0].box);
    ::OffsetRect(&placed, 3, 3);
    // The first case was asked for last in the reverse round, so it is the most recently used of
    // the old ones and has to survive.
    EXPECT_EQ(first[0].get(), frame.Background(cases[0].box + 6, cases[0].box + 6, placed).get()) << "still kept";
  }
  {
    const auto& c = cases[std::size(cases) - 1];
    RECT placed = PreviewImaging::PlaceInBox(c.iw, c.ih, c.box, c.box);
    ::OffsetRect(&placed, 3, 3);
    const auto again = frame.Background(c.box + 6, c.box + 6, placed);
    ASSERT_TRUE(again);
    // The old background is still held in the vector, so its memory cannot have been used again
    // for the new one. Different addresses therefore prove a new drawing, and the next line that
    // it has the same pixels.
    EXPECT_NE(first.back().get(), again.get()) << "drawn anew";
    EXPECT_TRUE(*first.back() == *again);
  }
  // A canvas without width has no background; the answer is null and not an empty vector.
  EXPECT_FALSE(frame.Background(0, 102, RECT{3, 3, 99, 99}));
  // Without its pieces the frame draws nothing: the background is the clear canvas.
  frame.Release();
  const auto bare = frame.Background(102, 102, RECT{3, 15, 99, 87});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(std::all_of(bare->begin(), bare->end(), [](std::uint32_t p) { return (p >> 24) == 0; }));
}

// An opaque picture is scaled straight over its kept frame: the thumbnail is,
// pixel for pixel, the one that drawing the frame and the fitted picture on a
// GDI+ canvas gives, for photos of several shapes, sizes and formats.
TEST_F(PreviewListTest, opaque_thumbnails_over_the_kept_frame_are_the_canvas_drawn_ones) {
  FramingProvider provider;
  provider.SetCompletion(PreviewProvider::Completion());
  // A frame apart from the provider's, so the expected pixels are not taken from the backgrounds
  // that the provider keeps.
  ThumbnailFrame frame;
  frame.Load();
  const struct {
    const char* what;
    int iw, ih;
    Gdiplus::PixelFormat format;
    int box;
  } cases[] = {
      {"a 4:3 photo in 96", 1024, 768, PixelFormat24bppRGB, 96},
      {"the same photo again", 1024, 768, PixelFormat24bppRGB, 96},
      {"a 32-bit portrait", 768, 1024, PixelFormat32bppRGB, 96},
      {"a photo in 48", 1024, 768, PixelFormat24bppRGB, 48},
      {"a photo in 144", 1023, 767, PixelFormat32bppRGB, 144},
      {"a picture smaller than its box", 40, 30, PixelFormat24bppRGB, 96},
      {"a large photo in 384", 2000, 1500, PixelFormat24bppRGB, 384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gdiplus::Bitmap picture(c.iw, c.ih, c.format);
    PaintGradient(picture);
    RECT placed = {};
    // The provider gets the unscaled picture below, while the expected thumbnail is built from
    // this separately fitted one.
    const auto fitted = PreviewImaging::FitToBox(&picture, c.box, c.box, &placed);
    ASSERT_TRUE(fitted);
    const auto expected = DrawnOnCanvas(frame, fitted.get(), c.box, c.box, placed);
    const auto result = provider.DecorateThumbnail(&picture, c.box, c.box);
    ASSERT_TRUE(result && result->m_hBitmap);
    SIZE size = {};
    const auto pixels = PixelsOf(result->m_hBitmap, size);
    ASSERT_EQ(c.box + 6, size.cx);
    ASSERT_EQ(expected.size(), pixels.size());
    std::size_t differ = 0;
    // Counts the differing pixels, so a failure says whether a stray pixel or the whole picture is
    // off.
    for (std::size_t i = 0; i < pixels.size(); ++i) differ += pixels[i] != expected[i];
    EXPECT_EQ(0u, differ) << "pixels apart of " << pixels.size();
  }
}

// The kept frames are shared by the workers and the core thread: opaque
// pictures of two shapes framed on three threads at once, each thumbnail as
// the one made alone.
TEST_F(PreviewListTest, opaque_thumbnails_framed_on_three_threads_at_once_are_all_whole) {
  FramingProvider provider;
  provider.SetCompletion(PreviewProvider::Completion());
  // Both shapes use one canvas size but different places, 96 x 72 and 72 x 96, so the threads ask
  // for two kept frames at the same time.
  const SIZE shapes[] = {{1024, 768}, {768, 1024}};
  std::vector<std::vector<std::uint32_t>> expected;
  for (const SIZE& shape : shapes) {
    Gdiplus::Bitmap picture(shape.cx, shape.cy, PixelFormat24bppRGB);
    PaintGradient(picture);
    const auto alone = provider.DecorateThumbnail(&picture, 96, 96);
    ASSERT_TRUE(alone && alone->m_hBitmap);
    SIZE size = {};
    expected.push_back(PixelsOf(alone->m_hBitmap, size));
  }
  constexpr int threads = 3, rounds = 30;
  std::atomic<int> different{0}, failed{0};
  std::vector<std::thread> framers;
  for (int t = 0; t < threads; ++t)
    framers.emplace_back([&, t] {
      std::vector<std::unique_ptr<Gdiplus::Bitmap>> pictures;
      for (const SIZE& shape : shapes) {
        pictures.emplace_back(new Gdiplus::Bitmap(shape.cx, shape.cy, PixelFormat24bppRGB));
        PaintGradient(*pictures.back());
      }
      for (int i = 0; i < rounds; ++i) {
        // Shifting by the thread number starts neighbouring threads on different shapes, so
        // requests for both kept frames mix from the first round on.
        const std::size_t which = static_cast<std::size_t>(i + t) % pictures.size();
        const auto result = provider.DecorateThumbnail(pictures[which].get(), 96, 96);
        if (!result || !result->m_hBitmap) {
          ++failed;
          continue;
        }
        SIZE got = {};
        if (PixelsOf(result->m_hBitmap, got) != expected[which]) ++different;
      }
    });
  for (auto& framer : framers) framer.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(0, different.load()) << "of " << threads * rounds << " thumbnails";
}


// A preview manager whose answers the test gives: every request is taken for
// later, and the test notifies the listeners itself, on the manager's strand
// over an I/O thread of its own.
class ScriptedManager : public sarvel::core::detail::preview_manager {
public:
  explicit ScriptedManager(boost::asio::io_service& io) : preview_manager(io) {}
  void stop() override {}
  void set_network_enabled(bool) override {}
  bool set_cache_folder(const boost::filesystem::path&) override { return true; }
  info_ptr get_preview(const std::string&, const std::string&, const std::string&, std::int32_t, std::int32_t,
                       bool) override {
    // Only counts the question. The null result says that no picture is at hand, so the storage
    // keeps the key pending and waits for a notification.
    ++asked;
    return info_ptr();
  }
  void request_folder_previews(const std::string&, const std::string&, std::int32_t, std::int32_t) override {}
  // Atomic because the test's thread polls it while other threads may be asking.
  std::atomic<int> asked{0};
};


// The core's answers come one at a time in the order of its notifications;
// their pictures are decoded and framed on both workers at once, a large one
// taking far longer than a small one, and still reach the list in that order.
TEST_F(PreviewListTest, core_answers_framed_side_by_side_reach_the_list_in_the_order_of_the_notifications) {
  sarvel::test::temp_folder folder;
  boost::asio::io_service io;
  // Keeps run() from returning while there is nothing to do. It must be released before the thread
  // is joined, or the join would not end.
  auto work = std::make_unique<boost::asio::io_service::work>(io);
  std::thread core_thread([&io] { io.run(); });
  const auto manager = boost::make_shared<ScriptedManager>(io);
  storage.Start(manager);
  const auto cache = storage.GetPreviewCache(96);
  ASSERT_TRUE(cache);
  const auto& list = cache->GetList();

  // Large pictures decode whole and are shrunk; small ones take a moment.
  const struct {
    int w, h;
    std::uint32_t colour;
  } pictures[] = {{3000, 2000, 0xFFC00000}, {40, 30, 0xFF00C000}, {40, 30, 0xFF0000C0},
                  {3000, 2000, 0xFFC0C000}, {40, 30, 0xFF00C0C0}, {40, 30, 0xFFC000C0}};
  std::vector<DiskNodePtr> asked;
  std::vector<boost::filesystem::path> files;
  for (std::size_t i = 0; i < std::size(pictures); ++i) {
    const std::string bytes = EncodePng(pictures[i].w, pictures[i].h, pictures[i].colour);
    ASSERT_FALSE(bytes.empty());
    files.push_back(folder.path() / ("picture" + std::to_string(i) + ".png"));
    boost::filesystem::ofstream(files.back(), std::ios::binary) << bytes;
    // Sixty-three letters and a digit make keys as long as a real hash, and different for each
    // picture.
    asked.push_back(nodes.File("picture" + std::to_string(i) + ".png", std::string(63, 'a') + std::to_string(i)));
  }
  list->RequestPreviews(asked, false);
  // The notifications wait until every request has been asked for, so none of them can arrive
  // before the storage expects it.
  ASSERT_TRUE(pump_until([&] { return manager->asked.load() == static_cast<int>(asked.size()); },
                         std::chrono::seconds(30)));
  for (std::size_t i = 0; i < asked.size(); ++i) {
    auto info = boost::make_shared<sarvel::core::detail::preview_info>();
    info->path = asked[i]->data.name;
    // The hash is what ties the answer to the waiting key, and the size is that of the 96 box
    // without its frame.
    info->sha256 = asked[i]->data.hash;
    info->preview_size = "96x96";
    info->width = info->height = 96;
    info->local_path = files[i];
    // The loop fixes the order that the slots are checked against below.
    manager->notify(info);
  }
  ASSERT_TRUE(pump_until(
      [&] {
        return std::none_of(asked.begin(), asked.end(),
                            [&](const DiskNodePtr& node) { return list->IsPending(node->data.hash); });
      },
      std::chrono::seconds(60)));
  int last = -1;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    const int index = list->FindPreview(asked[i]->data.hash);
    ASSERT_NE(-1, index);
    // No slot is freed with six previews in a list for 500, so each new one gets a higher index
    // than the one before. Rising indexes therefore show the order of storing.
    EXPECT_GT(index, last) << "stored after the one notified before it";
    last = index;
    SIZE size = {};
    const auto pixels = ImagePixels(list->GetImageList(), index, size);
    ASSERT_EQ(102, size.cx);
    // The centre of the 102 slot lies inside both shapes, the 96 x 64 fitted one and the 40 x 30
    // one that is not enlarged.
    EXPECT_EQ(pictures[i].colour, At(pixels, size, 51, 51)) << "its own picture";
  }
  // The storage belongs to the fixture and outlives this test's I/O service. It has to let go of
  // the manager first, while the service and its thread still run.
  storage.StopCoreProvider();
  work.reset();
  core_thread.join();
}

}  // namespace
