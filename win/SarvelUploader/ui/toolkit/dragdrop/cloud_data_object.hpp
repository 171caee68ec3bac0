#pragma once
// Cloud items leaving the application as a data object (copy, cut, drag-out)
// and data objects arriving at its drop targets and at Paste: local files are
// uploaded, cloud items copied or moved inside the cloud. GUI thread only.
#include <windows.h>
#include <ole2.h>

#include <string>
#include <vector>

#include "platform/atl_com.hpp"

namespace Uploader {
class CDiskNodeData;
class IUploader;
}

namespace DragDrop {

// The private format of the cloud paths: per item a little-endian 32-bit byte
// length and the UTF-8 path, then a length of 0.
constexpr CLIPFORMAT CloudPathsFormat = 0x0200;

struct DataObjectParams {
  explicit DataObjectParams(const std::vector<Uploader::CDiskNodeData>& items) : nodes(items) {}
  const std::vector<Uploader::CDiskNodeData>& nodes;
  DWORD preferredEffect = 0;
  bool withDragImage = false;
  bool withDropMarker = false;
  // Cleared when the shell takes it; the caller deletes what is left.
  HBITMAP dragBitmap = nullptr;
};

// The cloud-paths block of the given paths.
std::string BuildCloudPathsBlock(const std::vector<std::string>& paths);
// The paths of a block up to its end mark; a length past the end ends the list.
std::vector<std::string> ParseCloudPathsBlock(const void* bytes, SIZE_T count);

// No reference is taken for the caller; null when the object cannot be made.
IDataObject* CreateDataObject(DataObjectParams& params);
void FillDataObject(DataObjectParams& params, IDataObject* object);
// Raw paths of the block, whatever they name.
bool ReadCloudPaths(IDataObject* object, std::vector<std::string>& paths);
// Format 0x0200 is free for any program to use: only the paths that name
// items of our cloud tree (clean UTF-8) are kept; the others are logged.
std::vector<std::string> KnownCloudPaths(Uploader::IUploader* uploader, const std::vector<std::string>& paths);
bool HasCloudItems(IDataObject* object);
bool UploadDroppedFiles(IDataObject* object, DWORD effect, const std::string& cloudFolder);
bool PasteCloudItems(IDataObject* object, DWORD effect, const std::string& cloudFolder);

}  // namespace DragDrop

namespace CloudClipboard {

bool Copy(const std::vector<Uploader::CDiskNodeData>& nodes);
bool Cut(const std::vector<Uploader::CDiskNodeData>& nodes);
bool CanPaste();
bool Paste(const Uploader::CDiskNodeData& target);

}  // namespace CloudClipboard
