/*
 * Checks how the uploader's window layout record is stored as a binary archive, and how window
 * rectangles are placed and fitted onto monitors. Small helpers build archive bytes by hand, so
 * the format is pinned apart from the writer under test. The fixture puts such bytes into a file,
 * loads them through a holder and compares the result as one line of text. A broken file must
 * yield the default record and disappear, while a file with older or newer class versions must
 * load and stay. The geometry test needs no file, but partly reads the real screen.
 */
#include "win/SarvelUploader/content/uploader_display_info.hpp"

#include "win/SarvelUploader/content/fit_rect_to_monitor.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

namespace fs = boost::filesystem;
using namespace Uploader;

// Bytes are compared as hex so that a mismatch prints readably. The loop variable is unsigned
// because a negative char would shift to a negative index into the digits.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// Four bytes, lowest first: 250 gives FA 00 00 00. Negative arguments wrap modulo 2^32, so -1
// becomes FF FF FF FF, the two's complement form a signed field holds.
std::string U32(std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// Class information as it stands before an object's first appearance: a zero tracking byte, then
// the version, five bytes in all.
std::string Class(std::uint32_t version) { return std::string(1, '\0') + U32(version); }
std::string Rect(int l, int t, int r, int b) { return U32(l) + U32(t) + U32(r) + U32(b); }

// The header as the serialization library writes it at library version 14.
std::string Header(std::uint16_t library = 14, char longSize = 4, std::int32_t probe = 1) {
  // 36 bytes: length 4, signature 22, library version 2, four type sizes (int, long, float,
  // double) and a 4-byte probe for byte order. The offsets 4, 26 and 36 used in the tests below
  // come from this layout.
  return U32(22) + "serialization::archive" + std::string{char(library), char(library >> 8)} +
         std::string{4, longSize, 4, 8} + U32(probe);
}

// RECT has no operator== of its own, so the sides are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What a load keeps, as text: every member of the record.
std::string Describe(const CUploaderDisplayInfo& info) {
  // The expected strings in the version test are spelled in this format. An upper-case T, G or H
  // means expanded, "-" means a column set that is absent, and a set that is present but all zero
  // prints as "0." twenty times. A change here has to be made in those strings too.
  const auto& m = info.mainWindow;
  auto rect = [](const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  auto columns = [](const boost::optional<ColumnWidths>& c) {
    if (!c) return std::string("-");
    std::string text;
    for (const int w : *c) text += std::to_string(w) + ".";
    return text;
  };
  std::string text = std::string(m.maximized ? "max " : "") + rect(m.windowRect) + " " +
                     (m.diskTreeExpanded ? "T" : "t") + (m.quickAccessGroup1Expanded ? "G" : "g") +
                     (m.quickAccessGroup2Expanded ? "H" : "h") + " " + std::to_string(m.navigationPaneWidth) + " " +
                     std::to_string(m.transfersSplitterPos) + " f" + columns(m.folderViewColumns) + " a" +
                     columns(m.transferList1Columns) + " b" + columns(m.transferList2Columns) + " q" +
                     columns(m.quickAccessColumns);
  if (info.dropZone.position)
    text += " dz" + std::to_string(info.dropZone.position->x) + "," + std::to_string(info.dropZone.position->y);
  text += std::string(" iv") + (info.imageViewer.maximized ? "max " : " ") + rect(info.imageViewer.windowRect);
  return text;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder and no
// display.conf in it.
class DisplayInfoTest : public ::testing::Test {
protected:
  fs::path File() const { return folder_ / L"display.conf"; }
  void Write(const std::string& bytes) const {
    // Binary mode keeps a 0x0A byte in the archive from being expanded to two bytes.
    FILE* out = _wfopen(File().wstring().c_str(), L"wb");
    ASSERT_NE(nullptr, out);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }
  std::string Read() const { return sarvel::test::temp_folder::read_file(File()); }
  // Loads the bytes into a holder that held something else.
  CUploaderDisplayInfo LoadBytes(const std::string& bytes) const {
    Write(bytes);
    CUploaderDisplayInfoHolder holder;
    CUploaderDisplayInfo other;
    // A width no test file holds. If a failed load left the old record in place, 4242 would show
    // up in the description.
    other.mainWindow.navigationPaneWidth = 4242;
    holder.Set(other);
    holder.Load(folder_.path().wstring());
    return *holder.Get();
  }

  sarvel::test::temp_folder folder_;
};

TEST_F(DisplayInfoTest, the_archive_bytes_and_their_sizes) {
  CUploaderDisplayInfo info;
  // The default rectangle and pane width depend on the screen's DPI, so both are set to fixed
  // values before bytes are compared.
  info.mainWindow.windowRect = RECT{10, -20, 1010, 680};
  info.mainWindow.navigationPaneWidth = 250;
  const std::string bare = WriteDisplayInfoArchive(info);
  // 36 for the header, 10 for two class prefixes, 32 for the main window's fields, 6 for the drop
  // zone without a position and 22 for the image viewer.
  ASSERT_EQ(106u, bare.size());
  const std::string expected = Header() + Class(2) + Class(1) + std::string(1, '\0') + Rect(10, -20, 1010, 680) +
                               U32(250) + U32(0xFFFFFFFF) + std::string(3, '\0') + std::string(3, '\1') +
                               std::string(1, '\0') + Class(1) + std::string(1, '\0') + Class(1) +
                               std::string(1, '\1') + Rect(0, 0, 0, 0);
  EXPECT_EQ(Hex(expected), Hex(bare));

  info.mainWindow.folderViewColumns = ColumnWidths{{100, 60, 80, 120}};
  const std::string one = WriteDisplayInfoArchive(info);
  // The first set adds 89 bytes: 5 of class information, 4 for the count and 20 widths of 4 bytes.
  // Its flag byte was already there as a zero.
  ASSERT_EQ(195u, one.size());
  // The set follows its flag with the class information, the count 20 and the widths.
  EXPECT_EQ(Hex(std::string(1, '\1') + Class(0) + U32(20) + U32(100) + U32(60)), Hex(one.substr(36 + 10 + 25, 18)));
  // A set of zeros is still a present set and is written in full. Class information appears once
  // per archive, so each further set costs 84 bytes, not 89; the drop zone position adds two
  // 4-byte numbers.
  info.mainWindow.quickAccessColumns = ColumnWidths{};
  info.mainWindow.transferList2Columns = ColumnWidths{};
  info.dropZone.position = POINT{-5, 7};
  EXPECT_EQ(106u + 89 + 84 + 84 + 8, WriteDisplayInfoArchive(info).size());

  // Written and read back whole.
  CUploaderDisplayInfoHolder holder;
  // These values differ from the defaults, so a field lost on the way would show after reading.
  info.imageViewer.maximized = false;
  info.imageViewer.windowRect = RECT{1, 2, 3, 4};
  info.mainWindow.diskTreeExpanded = false;
  holder.Set(info);
  holder.Save(folder_.path().wstring());
  EXPECT_EQ(WriteDisplayInfoArchive(info), Read());
  // A second holder, so that the comparison rests on the file and not on what the first one still
  // has in memory.
  CUploaderDisplayInfoHolder reader;
  reader.Load(folder_.path().wstring());
  EXPECT_EQ(Describe(info), Describe(*reader.Get()));
}

// Every cut of the 195-byte file, and every kind of broken file: the default
// record, and the file is gone.
TEST_F(DisplayInfoTest, broken_files_give_the_default_record_and_are_deleted) {
  CUploaderDisplayInfo info;
  info.mainWindow.folderViewColumns = ColumnWidths{{1, 2, 3}};
  const std::string good = WriteDisplayInfoArchive(info);
  ASSERT_EQ(195u, good.size());
  // Taken from a new record at run time, since the default sizes follow the screen's DPI.
  const std::string defaults = Describe(CUploaderDisplayInfo());
  // The cut stops one byte short of the whole file, which is valid. LoadBytes writes the file
  // again on each pass, so its deletion is tested anew for every length.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(defaults, Describe(LoadBytes(good.substr(0, cut))));
    EXPECT_FALSE(fs::exists(File()));
  }
  // Header, two class prefixes, then 25 bytes of main window fields (flag, rectangle, two
  // numbers), then the set's own flag and class information: offset 77.
  const std::size_t countAt = 36 + 10 + 25 + 6;  // the count of the folder view's set
  auto withCount = [&](std::uint32_t count) { return good.substr(0, countAt) + U32(count) + good.substr(countAt + 4); };
  std::string random(1024 * 1024, '\0');
  // The fixed seed gives the same megabyte on every run, so a failure can be repeated.
  std::mt19937 generator(45);
  for (char& c : random) c = static_cast<char>(generator());
  // Everything after the header, so the header cases differ from a good file in one header field
  // alone.
  const std::string body = good.substr(36);
  struct Case {
    const char* what;
    std::string bytes;
  } const cases[] = {
      {"count 21", withCount(21)},
      {"count 0xFFFFFFFF", withCount(0xFFFFFFFF)},
      {"library version 15", Header(15) + body},
      {"library version 19", Header(19) + body},
      {"size of long 8", Header(14, 8) + body},
      {"probe 0", Header(14, 4, 0) + body},
      {"another signature", U32(22) + "serialization::Archive" + good.substr(26)},
      {"a huge signature length", U32(0xFFFFFFF0) + good.substr(4)},
      {"0 bytes", std::string()},
      {"1 MiB of random bytes", random},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(defaults, Describe(LoadBytes(c.bytes)));
    EXPECT_FALSE(fs::exists(File()));
  }
}

// Older class versions, newer ones and tracked classes are read, and the file stays.
TEST_F(DisplayInfoTest, class_versions_as_found_in_the_file) {
  const std::string rect = Rect(5, 6, 705, 506);
  // The fields every main window version has. Of the three column sets only the second is present,
  // with a count of 5; the remaining 15 widths must read as zero.
  const std::string mainV0 = std::string(1, '\1') + rect + U32(180) + U32(300) + std::string(1, '\0') +
                             std::string(1, '\1') + Class(0) + U32(5) + U32(1) + U32(2) + U32(3) + U32(4) + U32(5) +
                             std::string(1, '\0');
  // What version 1 adds: the three expanded flags 0, 1, 0, read as "tGh", and an absent quick
  // access set. Without this tail the flags keep their default, "TGH".
  const std::string mainV1Tail = std::string{0, 1, 0} + std::string(1, '\0');
  const std::string viewer = Class(1) + std::string(1, '\0') + Rect(1, 2, 3, 4);
  // Parts missing from the file keep their defaults, so the cases without a viewer part expect
  // "ivmax 0,0,0,0". In drop zone version 0 the extra byte follows the flag only when a position
  // is present: with flag 0 the viewer comes straight after it.
  const std::string dropV1 = Class(1) + std::string(1, '\1') + U32(-30) + U32(40);
  const std::string expectedMain = "max 5,6,705,506 ";
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
  } const cases[] = {
      {"display info 1: no image viewer part", Class(1) + Class(1) + mainV0 + mainV1Tail + dropV1,
       expectedMain + "tGh 180 300 f- a1.2.3.4.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0. b- q- dz-30,40 ivmax 0,0,0,0"},
      {"display info 0", Class(0) + Class(1) + mainV0 + mainV1Tail + dropV1,
       expectedMain + "tGh 180 300 f- a1.2.3.4.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0. b- q- dz-30,40 ivmax 0,0,0,0"},
      {"main window 0: flags and quick access set stay", Class(2) + Class(0) + mainV0 + dropV1 + viewer,
       expectedMain + "TGH 180 300 f- a1.2.3.4.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0. b- q- dz-30,40 iv 1,2,3,4"},
      {"drop zone 0 skips a byte", Class(2) + Class(1) + mainV0 + mainV1Tail + Class(0) + std::string(1, '\1') +
                                       std::string(1, '\1') + U32(11) + U32(12) + viewer,
       expectedMain + "tGh 180 300 f- a1.2.3.4.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0. b- q- dz11,12 iv 1,2,3,4"},
      {"drop zone 0 without position", Class(2) + Class(1) + mainV0 + mainV1Tail + Class(0) + std::string(1, '\0') +
                                           viewer,
       expectedMain + "tGh 180 300 f- a1.2.3.4.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0. b- q- iv 1,2,3,4"},
      {"versions 3 read as the current ones", Class(3) + Class(3) + mainV0 + mainV1Tail + Class(3) +
                                                  std::string(1, '\1') + U32(8) + U32(9) + Class(3) +
                                                  std::string(1, '\0') + Rect(1, 2, 3, 4),
       expectedMain + "tGh 180 300 f- a1.2.3.4.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0. b- q- dz8,9 iv 1,2,3,4"},
      {"a tracked class carries an object id", Class(2) + Class(1) + mainV0 + mainV1Tail +
                                                   std::string(1, '\1') + U32(1) + U32(77) + std::string(1, '\1') +
                                                   U32(8) + U32(9) + viewer,
       expectedMain + "tGh 180 300 f- a1.2.3.4.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0. b- q- dz8,9 iv 1,2,3,4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tracked case has a tracking byte of 1 and a 4-byte object id, 77, after the version. The
    // id must be consumed, or the position 8,9 would be read four bytes too early.
    EXPECT_EQ(c.expected, Describe(LoadBytes(Header() + c.body)));
    EXPECT_TRUE(fs::exists(File()));
  }
}

TEST_F(DisplayInfoTest, empty_folders_and_missing_files) {
  CUploaderDisplayInfoHolder holder;
  CUploaderDisplayInfo info;
  info.mainWindow.navigationPaneWidth = 321;
  holder.Set(info);
  // An empty folder name is not the same as a folder without a file: the first leaves the record
  // at 321, the second, below, resets it.
  holder.Load(std::wstring());
  EXPECT_EQ(321, holder.Get()->mainWindow.navigationPaneWidth) << "an empty folder leaves the record";
  holder.Save(std::wstring());
  holder.Load(folder_.path().wstring());
  EXPECT_EQ(200, holder.Get()->mainWindow.navigationPaneWidth) << "no file: the default record";
  // A failed write leaves the old file whole.
  Write("old");
  // A directory now occupies the name display.conf.new, so a save that writes there first cannot
  // create its file and must not touch display.conf.
  fs::create_directories(fs::path(File().wstring() + L".new"));
  holder.Save(folder_.path().wstring());
  EXPECT_EQ("old", Read());
  // A folder that does not exist: nothing written, nothing thrown.
  holder.Save((folder_ / L"missing").wstring());
  EXPECT_FALSE(fs::exists(folder_ / L"missing"));
}

TEST(DisplayGeometry, default_placement_and_fitting_onto_a_monitor) {
  const RECT small{0, 0, 800, 600};
  EXPECT_TRUE(SameRect(RECT{0, 0, 1000, 700}, DefaultMainWindowRect(&small)));
  const RECT wide{0, 0, 1920, 1040};
  // Centred: (1920 - 1000) / 2 = 460 and (1040 - 700) / 2 = 170. In the 800 by 600 area above,
  // centring would give negative offsets, so the window starts at the area's corner and keeps its
  // full size.
  EXPECT_TRUE(SameRect(RECT{460, 170, 1460, 870}, DefaultMainWindowRect(&wide)));
  const RECT offset{-1280, 100, 0, 1124};
  // The area's own origin counts: -1280 + (1280 - 1000) / 2 = -1140 and 100 + (1024 - 700) / 2 =
  // 262.
  EXPECT_TRUE(SameRect(RECT{-1140, 262, -140, 962}, DefaultMainWindowRect(&offset)));
  EXPECT_TRUE(SameRect(RECT{0, 0, 1000, 700}, DefaultMainWindowRect(nullptr)));
  // The size is in 96-DPI units: at 144 DPI it is half as large again in pixels.
  EXPECT_TRUE(SameRect(RECT{0, 0, 1500, 1050}, DefaultMainWindowRect(&small, 144, 144)));
  const RECT large{0, 0, 2880, 1560};
  EXPECT_TRUE(SameRect(RECT{690, 255, 2190, 1305}, DefaultMainWindowRect(&large, 144, 144)));
  // Each axis is handled alone: 1500 fits in 1920 and is centred at 210, while 1050 exceeds 1040,
  // so the top stays at 0.
  EXPECT_TRUE(SameRect(RECT{210, 0, 1710, 1050}, DefaultMainWindowRect(&wide, 144, 144)));
  EXPECT_TRUE(SameRect(RECT{0, 0, 1250, 875}, DefaultMainWindowRect(nullptr, 120, 120)));
  // The default record takes the screen's DPI for the window and the tree.
  HDC screen_dc = ::GetDC(nullptr);
  const int dpi_x = ::GetDeviceCaps(screen_dc, LOGPIXELSX), dpi_y = ::GetDeviceCaps(screen_dc, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen_dc);
  const CUploaderMainWindowDisplayInfo fresh;
  EXPECT_EQ(::MulDiv(1000, dpi_x, 96), fresh.windowRect.right - fresh.windowRect.left);
  EXPECT_EQ(::MulDiv(700, dpi_y, 96), fresh.windowRect.bottom - fresh.windowRect.top);
  EXPECT_EQ(::MulDiv(200, dpi_x, 96), fresh.navigationPaneWidth);

  const RECT monitor{0, 0, 1920, 1080};
  struct Case {
    RECT in, out;
  } const cases[] = {
      {{-100, 50, 500, 450}, {0, 50, 600, 450}},
      {{1800, 50, 2100, 450}, {1620, 50, 1920, 450}},
      {{-100, 0, 2500, 500}, {0, 0, 1920, 500}},
      {{100, 900, 500, 1300}, {100, 680, 500, 1080}},
      {{100, -50, 500, 2000}, {100, 0, 500, 1080}},
      {{10, 10, 20, 20}, {10, 10, 20, 20}},
  };
  // A rectangle that fits is moved and keeps its size: 1800 to 2100 becomes 1620 to 1920. One
  // larger than the monitor is cut to it on that axis: -100 to 2500 becomes 0 to 1920. One already
  // inside is unchanged.
  for (const Case& c : cases) {
    const RECT got = FitRectToMonitorRect(c.in, monitor);
    EXPECT_TRUE(SameRect(c.out, got)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }

  // The one real monitor: its full rectangle, not its work area.
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info));
  const RECT& screen = info.rcMonitor;
  // A 200 by 200 rectangle with only its first 50 pixels each way on the screen, so both axes must
  // move.
  const RECT beyond{screen.right - 50, screen.bottom - 50, screen.right + 150, screen.bottom + 150};
  EXPECT_TRUE(SameRect(FitRectToMonitorRect(beyond, screen), FitRectToMonitor(beyond)));
  CDropZoneDisplayInfo dropZone;
  EXPECT_FALSE(dropZone.GetStoredPosition(100, 80));
  // The stored point is fitted together with the size asked for. At right - 10 a width of 100
  // would stick out by 90, so x becomes right - 100; y is 30 above the screen and comes down to
  // its top.
  dropZone.position = POINT{screen.right - 10, screen.top - 30};
  const auto placed = dropZone.GetStoredPosition(100, 80);
  ASSERT_TRUE(placed);
  EXPECT_EQ(screen.right - 100, placed->x);
  EXPECT_EQ(screen.top, placed->y);
}

}  // namespace
