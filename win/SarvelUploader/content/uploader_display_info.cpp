/*
 * Keeps the window layout as defaults, a record in memory and a binary archive on disk. Loading
 * resets the record to defaults computed from the screen, reads the file whole and lets
 * ArchiveReader fill the record field by field; saving runs the record through ArchiveWriter and
 * hands the bytes to the file replacement. The archive carries no field names, so writer and
 * reader must visit the fields in the same order. Class versions tell the reader which fields an
 * older record has.
 */
#include "win/SarvelUploader/content/uploader_display_info.hpp"

#include "win/SarvelUploader/content/fit_rect_to_monitor.hpp"
#include "win/SarvelUploader/settings/settings_file.hpp"

#include <cstring>
#include <stdexcept>

namespace Uploader {

namespace {

const char Signature[] = "serialization::archive";
constexpr std::uint16_t LibraryVersion = 14;
const char FileName[] = "display.conf";

// The classes of the archive, in the order their information first appears.
enum ArchiveClass { DisplayInfoClass, MainWindowClass, ColumnWidthsClass, DropZoneClass, ImageViewerClass, ClassCount };
// Indexed by ArchiveClass. A raised number needs a matching branch in the reader, because the
// version is all that tells an old field list from a new one.
constexpr std::uint32_t WrittenVersions[ClassCount] = {2, 1, 0, 1, 1};

class ArchiveWriter {
public:
  void U8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Raw(v, 2); }
  void U32(std::uint32_t v) { Raw(v, 4); }
  void I32(std::int32_t v) { Raw(static_cast<std::uint32_t>(v), 4); }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void Rect(const RECT& r) {
    I32(r.left);
    I32(r.top);
    I32(r.right);
    I32(r.bottom);
  }
  // Tracking 0 and the version, before the first object of a class only.
  void ClassInfo(ArchiveClass c) {
    // A repeat would shift all that follows: of the four column sets, only the first one present
    // carries the five bytes of class information.
    if (written_[c]) return;
    written_[c] = true;
    U8(0);
    U32(WrittenVersions[c]);
  }
  void Columns(const boost::optional<ColumnWidths>& columns) {
    Bool(static_cast<bool>(columns));
    if (!columns) return;
    ClassInfo(ColumnWidthsClass);
    U32(static_cast<std::uint32_t>(columns->size()));
    for (const int width : *columns) I32(width);
  }
  const std::string& Bytes() const { return bytes_; }

private:
  // Lowest byte first, whatever the machine's own order: 14 in two bytes becomes 0E 00.
  void Raw(std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string bytes_;
  bool written_[ClassCount] = {};
};

// Derives from std::exception through runtime_error, so the one catch in ReadDisplayInfoArchive
// turns short or impossible data from any depth into false.
struct ArchiveError : std::runtime_error {
  ArchiveError() : std::runtime_error("display.conf") {}
};

// Keeps a reference to the bytes, so the string must outlive the reader. at_ never passes the end
// because each advance is checked first; that keeps the subtraction bytes_.size() - at_ from
// wrapping, and a huge n cannot overflow as at_ + n could.
class ArchiveReader {
public:
  explicit ArchiveReader(const std::string& bytes) : bytes_(bytes) {}

  std::uint8_t U8() { return static_cast<std::uint8_t>(Raw(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Raw(2)); }
  std::uint32_t U32() { return Raw(4); }
  std::int32_t I32() { return static_cast<std::int32_t>(Raw(4)); }
  bool Bool() { return U8() != 0; }
  RECT Rect() {
    RECT r;
    r.left = I32();
    r.top = I32();
    r.right = I32();
    r.bottom = I32();
    return r;
  }
  void Skip(std::size_t n) {
    if (bytes_.size() - at_ < n) throw ArchiveError();
    at_ += n;
  }
  std::string Text(std::size_t n) {
    if (bytes_.size() - at_ < n) throw ArchiveError();
    std::string text = bytes_.substr(at_, n);
    at_ += n;
    return text;
  }
  // Before each object of a class: its information the first time, then,
  // for a tracked class, the object id the published format puts there.
  std::uint32_t BeginObject(ArchiveClass c) {
    if (!seen_[c]) {
      seen_[c] = true;
      tracked_[c] = U8() != 0;
      versions_[c] = U32();
    }
    if (tracked_[c]) Skip(4);
    return versions_[c];
  }
  boost::optional<ColumnWidths> Columns() {
    if (!Bool()) return boost::none;
    BeginObject(ColumnWidthsClass);
    const std::uint32_t count = U32();
    // Zeroed first, so a shorter list leaves the rest at 0: a count of 12 fills columns 0 to 11. A
    // count above 20 is refused before anything is written past the array.
    ColumnWidths widths{};
    if (count > widths.size()) throw ArchiveError();
    for (std::uint32_t i = 0; i < count; ++i) widths[i] = I32();
    return widths;
  }

private:
  std::uint32_t Raw(int size) {
    if (bytes_.size() - at_ < static_cast<std::size_t>(size)) throw ArchiveError();
    std::uint32_t v = 0;
    // The step through unsigned char stops sign extension: where char is signed, FF 00 would
    // otherwise read as 0xFFFFFFFF instead of 255.
    for (int i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += size;
    return v;
  }

  const std::string& bytes_;
  std::size_t at_ = 0;
  bool seen_[ClassCount] = {};
  bool tracked_[ClassCount] = {};
  std::uint32_t versions_[ClassCount] = {};
};

void ReadMainWindow(ArchiveReader& in, CUploaderMainWindowDisplayInfo& main) {
  const std::uint32_t version = in.BeginObject(MainWindowClass);
  main.maximized = in.Bool();
  main.windowRect = in.Rect();
  main.navigationPaneWidth = in.I32();
  main.transfersSplitterPos = in.I32();
  main.folderViewColumns = in.Columns();
  main.transferList1Columns = in.Columns();
  main.transferList2Columns = in.Columns();
  // A version 0 record ends here, and reading on would take the drop zone's bytes for flags; the
  // last four fields keep what the caller's record held.
  if (version == 0) return;
  main.diskTreeExpanded = in.Bool();
  main.quickAccessGroup1Expanded = in.Bool();
  main.quickAccessGroup2Expanded = in.Bool();
  main.quickAccessColumns = in.Columns();
}

void ReadDropZone(ArchiveReader& in, CDropZoneDisplayInfo& dropZone) {
  const std::uint32_t version = in.BeginObject(DropZoneClass);
  if (!in.Bool()) return;
  // The first version stored a flag of its own before the point.
  if (version == 0) in.Skip(1);
  POINT point;
  point.x = in.I32();
  point.y = in.I32();
  dropZone.position = point;
}

void ReadImageViewer(ArchiveReader& in, CImageViewerWindowDisplayInfo& viewer) {
  in.BeginObject(ImageViewerClass);
  viewer.maximized = in.Bool();
  viewer.windowRect = in.Rect();
}

// opened sets a file that cannot be opened apart from one that was opened but not read in full;
// Load deletes only the second kind.
bool ReadWholeFile(const std::wstring& path, std::string& bytes, bool& opened) {
  opened = false;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  opened = true;
  LARGE_INTEGER size{};
  // The largest valid file is a few hundred bytes; anything far larger is broken.
  bool read = ::GetFileSizeEx(file, &size) && size.QuadPart <= 1024 * 1024 * 4;
  if (read) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD done = 0;
    // An empty file counts as read without a call, and then fails at the archive's first U32. A
    // short read counts as failure, and the size limit above keeps the cast to DWORD exact.
    read = bytes.empty() ||
           (::ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size());
  }
  ::CloseHandle(file);
  return read;
}

}  // namespace

// Centres the window, then pulls it towards the inside of the work area. In 1920 by 1040 at 96 DPI
// it is 1000 by 700 with its corner at 460, 170. Without a work area the corner is 0, 0.
RECT DefaultMainWindowRect(const RECT* workArea, int dpi_x, int dpi_y) {
  // The size is in 96-DPI units: at 144 DPI the same window is half as large again in pixels.
  const int width = ::MulDiv(1000, dpi_x, 96), height = ::MulDiv(700, dpi_y, 96);
  LONG left = 0, top = 0;
  if (workArea) {
    const RECT& w = *workArea;
    left = (w.left + w.right) / 2 - width / 2;
    top = (w.top + w.bottom) / 2 - height / 2;
    // Right and bottom are corrected before left and top, so a window larger than the area keeps
    // its top-left corner inside: at 144 DPI, 1050 high in 1040, top goes from -5 to -10 and then
    // to 0.
    if (left + width > w.right) left = w.right - width;
    if (left < w.left) left = w.left;
    if (top + height > w.bottom) top = w.bottom - height;
    if (top < w.top) top = w.top;
  }
  return RECT{left, top, left + width, top + height};
}

CUploaderMainWindowDisplayInfo::CUploaderMainWindowDisplayInfo() {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  const HMONITOR monitor = ::MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  const bool known = monitor && ::GetMonitorInfoW(monitor, &info);
  int dpi_x = 96, dpi_y = 96;
  if (const HDC screen = ::GetDC(nullptr)) {
    dpi_x = ::GetDeviceCaps(screen, LOGPIXELSX);
    dpi_y = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
  }
  if (dpi_x <= 0 || dpi_y <= 0) dpi_x = dpi_y = 96;
  windowRect = DefaultMainWindowRect(known ? &info.rcWork : nullptr, dpi_x, dpi_y);
  // At 144 DPI the pane becomes 300 pixels, replacing the 200 of the member initializer.
  navigationPaneWidth = ::MulDiv(200, dpi_x, 96);
}

// The fitted corner is only returned, never stored, so the saved position survives while its
// monitor is away.
boost::optional<POINT> CDropZoneDisplayInfo::GetStoredPosition(int width, int height) const {
  if (!position) return boost::none;
  const RECT placed = FitRectToMonitor(RECT{position->x, position->y, position->x + width, position->y + height});
  return POINT{placed.left, placed.top};
}

namespace {

template <class T>
void AssignOptional(boost::optional<T>& target, const boost::optional<T>& source) {
  target = boost::none;
  if (source) target = *source;
}

}  // namespace

void CUploaderDisplayInfo::Assign(const CUploaderDisplayInfo& source) {
  CUploaderMainWindowDisplayInfo& main = mainWindow;
  const CUploaderMainWindowDisplayInfo& from = source.mainWindow;
  main.maximized = from.maximized;
  main.windowRect = from.windowRect;
  main.diskTreeExpanded = from.diskTreeExpanded;
  main.quickAccessGroup1Expanded = from.quickAccessGroup1Expanded;
  main.quickAccessGroup2Expanded = from.quickAccessGroup2Expanded;
  main.navigationPaneWidth = from.navigationPaneWidth;
  main.transfersSplitterPos = from.transfersSplitterPos;
  AssignOptional(main.transferList1Columns, from.transferList1Columns);
  AssignOptional(main.transferList2Columns, from.transferList2Columns);
  AssignOptional(main.folderViewColumns, from.folderViewColumns);
  AssignOptional(main.quickAccessColumns, from.quickAccessColumns);
  AssignOptional(dropZone.position, source.dropZone.position);
  imageViewer = source.imageViewer;
}

void CUploaderDisplayInfo::ResetOptionals() {
  dropZone.position = boost::none;
  mainWindow.quickAccessColumns = boost::none;
  mainWindow.folderViewColumns = boost::none;
  mainWindow.transferList2Columns = boost::none;
  mainWindow.transferList1Columns = boost::none;
}

std::string WriteDisplayInfoArchive(const CUploaderDisplayInfo& info) {
  ArchiveWriter out;
  out.U32(sizeof Signature - 1);
  for (const char* c = Signature; *c; ++c) out.U8(static_cast<std::uint8_t>(*c));
  out.U16(LibraryVersion);
  // The sizes of int, long, float and double, fixed whatever the platform.
  out.U8(4);
  out.U8(4);
  out.U8(4);
  out.U8(8);
  out.I32(1);

  out.ClassInfo(DisplayInfoClass);
  out.ClassInfo(MainWindowClass);
  const CUploaderMainWindowDisplayInfo& main = info.mainWindow;
  out.Bool(main.maximized);
  out.Rect(main.windowRect);
  out.I32(main.navigationPaneWidth);
  out.I32(main.transfersSplitterPos);
  out.Columns(main.folderViewColumns);
  out.Columns(main.transferList1Columns);
  out.Columns(main.transferList2Columns);
  out.Bool(main.diskTreeExpanded);
  out.Bool(main.quickAccessGroup1Expanded);
  out.Bool(main.quickAccessGroup2Expanded);
  out.Columns(main.quickAccessColumns);

  out.ClassInfo(DropZoneClass);
  out.Bool(static_cast<bool>(info.dropZone.position));
  if (info.dropZone.position) {
    out.I32(info.dropZone.position->x);
    out.I32(info.dropZone.position->y);
  }
  out.ClassInfo(ImageViewerClass);
  out.Bool(info.imageViewer.maximized);
  out.Rect(info.imageViewer.windowRect);
  return out.Bytes();
}

// Fills info as it goes, so a failure halfway leaves some fields new and others old; Load
// therefore starts over with defaults.
bool ReadDisplayInfoArchive(const std::string& bytes, CUploaderDisplayInfo& info) {
  try {
    ArchiveReader in(bytes);
    // Each check consumes bytes, so the order of the operands is the order in the file; ||
    // evaluates them left to right and stops at the first mismatch.
    if (in.U32() != sizeof Signature - 1 || in.Text(sizeof Signature - 1) != Signature) return false;
    if (in.U16() > LibraryVersion) return false;
    if (in.U8() != 4 || in.U8() != 4 || in.U8() != 4 || in.U8() != 8 || in.I32() != 1) return false;
    const std::uint32_t version = in.BeginObject(DisplayInfoClass);
    ReadMainWindow(in, info.mainWindow);
    ReadDropZone(in, info.dropZone);
    // Records below version 2 end with the drop zone; the viewer then keeps the values info came
    // with.
    if (version >= 2) ReadImageViewer(in, info.imageViewer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::wstring CUploaderDisplayInfoHolder::FilePath(const std::wstring& folder) {
  if (folder.empty()) return std::wstring();
  return folder + L"\\" + std::wstring(FileName, FileName + sizeof FileName - 1);
}

void CUploaderDisplayInfoHolder::Load(const std::wstring& folder) {
  // Nothing is reset here: the record in memory stays as it was.
  if (folder.empty()) return;
  info_ = CUploaderDisplayInfo();
  const std::wstring path = FilePath(folder);
  std::string bytes;
  bool opened = false;
  const bool read = ReadWholeFile(path, bytes, opened);
  // A file that is missing or locked by another program is left alone, and the defaults stand.
  if (!opened) return;
  if (read && ReadDisplayInfoArchive(bytes, info_)) return;
  // A broken file: the next start begins clean.
  info_ = CUploaderDisplayInfo();
  ::DeleteFileW(path.c_str());
}

void CUploaderDisplayInfoHolder::Save(const std::wstring& folder) const {
  if (folder.empty()) return;
  // A new file put in the old one's place: a crash or a full disk mid-write
  // must not cost the account its stored layout.
  std::string error;
  Settings::ReplaceFileContents(FilePath(folder), WriteDisplayInfoArchive(info_), error);
}

}  // namespace Uploader
