#pragma once
// How the windows were last laid out for an account: the main window, the
// drop zone and the image viewer, kept in memory by the service holder and
// in "display.conf" of the account's folder between runs. GUI thread only.
#include <boost/optional/optional.hpp>

#include <array>
#include <cstdint>
#include <string>

#include <windows.h>

namespace Uploader {

// Widths of columns 0 to 19 of a list view, 0 for columns it lacks.
using ColumnWidths = std::array<int, 20>;

struct CUploaderMainWindowDisplayInfo {
  // 1000 by 700 at 96 DPI, as many more pixels as the screen's DPI asks,
  // centred in the primary monitor's work area; the tree 200 wide, scaled alike.
  CUploaderMainWindowDisplayInfo();

  bool maximized = false;
  RECT windowRect = {};
  bool diskTreeExpanded = true;
  bool quickAccessGroup1Expanded = true;
  bool quickAccessGroup2Expanded = true;
  std::int32_t navigationPaneWidth = 200;
  std::int32_t transfersSplitterPos = -1;  // never placed
  boost::optional<ColumnWidths> transferList1Columns;
  boost::optional<ColumnWidths> transferList2Columns;
  // Stored only while the view shows the table.
  boost::optional<ColumnWidths> folderViewColumns;
  boost::optional<ColumnWidths> quickAccessColumns;
};

struct CDropZoneDisplayInfo {
  // The top-left corner of a window of that size at the stored position,
  // kept on a monitor; nothing when no position is stored.
  boost::optional<POINT> GetStoredPosition(int width, int height) const;

  boost::optional<POINT> position;
};

struct CImageViewerWindowDisplayInfo {
  bool maximized = true;
  RECT windowRect = {};
};

struct CUploaderDisplayInfo {
  // Every plain field copied; each optional part emptied first, then given
  // the source's value when it holds one.
  void Assign(const CUploaderDisplayInfo& source);
  // Empties the optional parts; plain fields keep their values.
  void ResetOptionals();

  CUploaderMainWindowDisplayInfo mainWindow;
  CDropZoneDisplayInfo dropZone;
  CImageViewerWindowDisplayInfo imageViewer;
};

// The default placement of the main window for a work area.
RECT DefaultMainWindowRect(const RECT* workArea, int dpi_x = 96, int dpi_y = 96);

// The bytes of display.conf, a binary archive of the serialization library's
// library version 14 written by our own code: the library's current writers
// use another version and layout, which this reader (and older programs)
// would refuse.
std::string WriteDisplayInfoArchive(const CUploaderDisplayInfo& info);
// False for any mismatch, short or impossible data; `info` is then undefined.
bool ReadDisplayInfoArchive(const std::string& bytes, CUploaderDisplayInfo& info);

class CUploaderDisplayInfoHolder {
public:
  virtual ~CUploaderDisplayInfoHolder() = default;

  virtual void Set(const CUploaderDisplayInfo& info) { info_ = info; }
  virtual const CUploaderDisplayInfo* Get() const { return &info_; }

  // Both take the account's folder; an empty one is neither read nor written.
  // A broken file gives the default record and is deleted.
  void Load(const std::wstring& folder);
  void Save(const std::wstring& folder) const;
  static std::wstring FilePath(const std::wstring& folder);

private:
  CUploaderDisplayInfo info_;
};

}  // namespace Uploader
