/*
 * Packs cloud items into an OLE data object for copy, cut and drag, and unpacks data objects that
 * arrive by drop or Paste. On the way out, CreateDataObject has FillDataObject write the cloud
 * paths block, then adds the drop marker, the preferred effect and the drag picture as the params
 * ask. On the way in, Paste picks between PasteCloudItems and UploadDroppedFiles by the formats
 * present, and both hand the work to the task manager. The Copy and Cut calls differ only in the
 * preferred effect they store, which Paste later reads back to choose between copying and moving.
 */
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"

#include <cstdint>
#include <cstring>

#include <shellapi.h>
#include <shlobj.h>

#include "core/util/text.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_marker.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

namespace DragDrop {

namespace {

Uploader::IUploader* FrameUploader() {
  MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  return frame.empty() ? nullptr : frame.uploader;
}

// Text passes only if converting it to wide characters and back gives the same bytes, so a
// sequence that a conversion replaces or drops is refused. An exception from the strict conversion
// counts as a refusal too, as do empty text and an embedded NUL.
bool IsCleanUtf8(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  try {
    sarvel::core::detail::wide_to_utf8_strict(sarvel::core::detail::utf8_to_wide(text));
  } catch (...) {
    return false;
  }
  return sarvel::core::detail::wide_to_utf8(sarvel::core::detail::utf8_to_wide(text)) == text;
}

}  // namespace

// Order and duplicates are kept. Without an uploader or its disk content no path can be looked up,
// so each one is logged and the result is empty.
std::vector<std::string> KnownCloudPaths(Uploader::IUploader* uploader, const std::vector<std::string>& paths) {
  std::vector<std::string> known;
  const Uploader::IDiskContent* content = uploader ? uploader->GetDiskContent() : nullptr;
  for (const std::string& path : paths) {
    // The UTF-8 check stands first so that FindNode is not asked about text that fails it.
    if (IsCleanUtf8(path) && content && content->FindNode(path)) {
      known.push_back(path);
    } else {
      Logging::WriteGuiLogLine("DnD: skipped a cloud path that names no item: " +
                               sarvel::core::detail::replace_invalid_chars_utf8(path));
    }
  }
  return known;
}

namespace {

// The picture is optional: when no helper can be created or the shell refuses the bitmap, the data
// object still works. In those cases params.dragBitmap stays set and remains the caller's to
// delete.
void AttachDragImage(DataObjectParams& params, IDataObject* object) {
  ATL::CComPtr<IDragSourceHelper> helper;
  ATL::CComPtr<IDragSourceHelper2> helper2;
  if (SUCCEEDED(::CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_ALL, IID_IDragSourceHelper2,
                                   reinterpret_cast<void**>(&helper2)))) {
    // The flag belongs to the newer helper interface and has to be set before the image is
    // initialised below.
    helper2->SetFlags(DSH_ALLOWDROPDESCRIPTIONTEXT);
    helper2.QueryInterface(&helper.p);
  } else {
    ::CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_ALL, IID_IDragSourceHelper,
                       reinterpret_cast<void**>(&helper));
  }
  if (!helper) return;
  if (params.dragBitmap) {
    BITMAP info = {};
    ::GetObjectW(params.dragBitmap, sizeof info, &info);
    SHDRAGIMAGE image = {};
    image.sizeDragImage.cx = info.bmWidth;
    image.sizeDragImage.cy = info.bmHeight;
    // The cursor's place inside the picture: centred, 15 pixels above the bottom edge. An 82 by 82
    // bitmap gives (41, 67).
    image.ptOffset.x = info.bmWidth / 2;
    image.ptOffset.y = info.bmHeight - 15;
    image.hbmpDragImage = params.dragBitmap;
    image.crColorKey = CLR_NONE;
    // The shell owns the picture from here on.
    if (SUCCEEDED(helper->InitializeFromBitmap(&image, object))) params.dragBitmap = nullptr;
  } else {
    helper->InitializeFromWindow(nullptr, nullptr, object);
  }
}

// Whether the name list of a DROPFILES block ends inside the block and holds
// a name: the system's reader walks on until it meets an empty name, past
// the end of a foreign block (or of an empty list) that lacks one.
bool HasDroppedNames(const void* block, SIZE_T size) {
  if (size < sizeof(DROPFILES)) return false;
  DROPFILES header;
  std::memcpy(&header, block, sizeof header);
  // pFiles is an offset from the start of the block, so the names may start neither inside the
  // header nor at or past the end.
  if (header.pFiles < sizeof header || header.pFiles >= size) return false;
  const BYTE* p = static_cast<const BYTE*>(block) + header.pFiles;
  const SIZE_T unit = header.fWide ? 2 : 1;
  // The division drops an odd last byte of a wide list, so at() never reads half a character
  // beyond the block.
  const SIZE_T units = (size - header.pFiles) / unit;
  // Puts wide characters together from single bytes, low byte first, so the offset need not be
  // even.
  auto at = [&](SIZE_T i) { return unit == 2 ? (p[2 * i] | (p[2 * i + 1] << 8)) : p[i]; };
  if (units == 0 || at(0) == 0) return false;
  // Two zero units in a row end the list. With one-byte names, 'a' 0 0 passes at i = 1, while 'a'
  // 0 has no second zero and fails.
  for (SIZE_T i = 0; i + 1 < units; ++i) {
    if (at(i) == 0 && at(i + 1) == 0) return true;
  }
  return false;
}

}  // namespace

// The path "/a" gives 02 00 00 00 2F 61 00 00 00 00: its length, its bytes, then the end mark. An
// empty path must not be passed in, because its length of 0 would read as the end mark.
std::string BuildCloudPathsBlock(const std::vector<std::string>& paths) {
  std::string block;
  auto put = [&block](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  for (const std::string& p : paths) {
    put(static_cast<std::uint32_t>(p.size()));
    block += p;
  }
  put(0);
  return block;
}

// The end mark matters because GlobalSize may report more bytes than were asked for, and what
// follows the mark is ignored. A null pointer gives an empty list, and a block without the mark
// ends when fewer than 4 bytes are left.
std::vector<std::string> ParseCloudPathsBlock(const void* bytes, SIZE_T count) {
  std::vector<std::string> paths;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  SIZE_T at = 0;
  // The test at <= count keeps the unsigned subtraction from wrapping.
  while (p && at <= count && count - at >= 4) {
    const std::uint32_t length = static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
                                 (static_cast<std::uint32_t>(p[at + 2]) << 16) |
                                 (static_cast<std::uint32_t>(p[at + 3]) << 24);
    at += 4;
    // Compared with what is left rather than added to the position, which could overflow. With
    // count 10 and a first length of 9, only 6 bytes remain, so the list ends there.
    if (length == 0 || length > count - at) break;
    paths.emplace_back(reinterpret_cast<const char*>(p + at), length);
    at += length;
  }
  return paths;
}

// Assign the result to a CComPtr, which adds the reference it needs. Releasing it without adding
// one first would upset the count.
IDataObject* CreateDataObject(DataObjectParams& params) {
  Ole::DataObjectImpl* impl = nullptr;
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create(&impl);
  if (!object) return nullptr;
  impl->AddRefusedFormat(Ole::GetClipboardFormat(L"DisableDragText"));
  FillDataObject(params, object);
  // Tested only after FillDataObject, which may switch the marker on itself.
  if (params.withDropMarker) {
    DropMarker* marker = new DropMarker(&OnMarkerFound);
    marker->Attach(object);
    impl->SetDelegate(marker);
  }
  if (params.preferredEffect != 0) {
    const DWORD effect = params.preferredEffect;
    Ole::SetGlobalData(object, Ole::GlobalFormat(Ole::GetClipboardFormat(L"Preferred DropEffect")), &effect,
                       sizeof effect);
  }
  if (params.withDragImage) AttachDragImage(params, object);
  // The caller takes the first reference.
  IDataObject* result = object.Detach();
  // Detach gave up the pointer without releasing it, so this drops the creation reference without
  // destroying the object.
  impl->InternalRelease();
  return result;
}

// Deleted nodes are logged and left out of both lists. Without an uploader nothing is written, and
// withDropMarker stays as the caller set it.
void FillDataObject(DataObjectParams& params, IDataObject* object) {
  Uploader::IUploader* uploader = FrameUploader();
  if (!uploader) return;
  Uploader::ISyncManager* sync = uploader->GetSyncManager();
  bool allLocal = true;
  std::vector<std::wstring> localPaths;
  std::vector<std::string> cloudPaths;
  for (const Uploader::CDiskNodeData& node : params.nodes) {
    const boost::optional<std::string> path = node.GetPath();
    if (!path) {
      LogDeletedNode(node);
      continue;
    }
    const std::wstring local = sync ? sync->GetLocalPath(*path, false) : std::wstring();
    // One item without a local path rules out the file drop for the whole selection. The empty
    // string stored next is then never used, as localPaths is read only when allLocal held.
    if (local.empty()) allLocal = false;
    localPaths.push_back(local);
    cloudPaths.push_back(*path);
  }
  const std::string block = BuildCloudPathsBlock(cloudPaths);
  Ole::SetGlobalData(object, Ole::GlobalFormat(CloudPathsFormat), block.data(), block.size());
  bool kept = false;
  if (allLocal) {
    const Uploader::SelectionSyncState state =
        sync ? sync->GetSelectionState(cloudPaths, true) : Uploader::SelectionSyncState();
    kept = state.allUnsyncedWithLocalCopy;
  }
  // With local copies the target receives ordinary file names. Otherwise the marker is needed to
  // learn the target folder, so that the items can be downloaded there.
  if (kept)
    Ole::SetFileDrop(object, localPaths);
  else
    params.withDropMarker = true;
}

// Appends to paths instead of replacing them. True means that the block could be read, even if it
// held no path.
bool ReadCloudPaths(IDataObject* object, std::vector<std::string>& paths) {
  FORMATETC format = Ole::GlobalFormat(CloudPathsFormat);
  STGMEDIUM medium = {};
  if (FAILED(object->GetData(&format, &medium))) return false;
  bool read = false;
  // Another program may answer with a different kind of medium, which is released below without
  // being read.
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    if (const void* p = ::GlobalLock(medium.hGlobal)) {
      const std::vector<std::string> found = ParseCloudPathsBlock(p, ::GlobalSize(medium.hGlobal));
      paths.insert(paths.end(), found.begin(), found.end());
      ::GlobalUnlock(medium.hGlobal);
      read = true;
    }
  }
  ::ReleaseStgMedium(&medium);
  return read;
}

bool HasCloudItems(IDataObject* object) {
  FORMATETC format = Ole::GlobalFormat(CloudPathsFormat);
  // Compared with S_OK itself, because S_FALSE would pass a SUCCEEDED test.
  return object->QueryGetData(&format) == S_OK;
}

// The effect bits become upload options: LINK publishes, MOVE deletes the local file, and COPY
// alone sets neither. True means that the file list was obtained, not that an upload was started.
bool UploadDroppedFiles(IDataObject* object, DWORD effect, const std::string& cloudFolder) {
  Uploader::IUploader* uploader = FrameUploader();
  if (!uploader) return false;
  const bool publish = (effect & DROPEFFECT_LINK) != 0;
  const bool deleteLocal = (effect & DROPEFFECT_MOVE) != 0;
  FORMATETC format = Ole::GlobalFormat(CF_HDROP);
  STGMEDIUM medium = {};
  if (FAILED(object->GetData(&format, &medium))) return false;
  std::vector<std::wstring> paths;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    HDROP drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal));
    if (drop && !HasDroppedNames(drop, ::GlobalSize(medium.hGlobal))) {
      ::GlobalUnlock(medium.hGlobal);
      drop = nullptr;
    }
    if (drop) {
      // The index 0xFFFFFFFF asks for the number of names instead of a name.
      const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        // Asked for its length first: a long path must not be cut and then
        // uploaded (or deleted) under the wrong name.
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        // One extra character for the terminator, which the returned length leaves out: "C:\a.txt"
        // needs 9, reports 8 and is cut back to 8.
        std::wstring path(length + 1, L'\0');
        const UINT got = ::DragQueryFileW(drop, i, &path[0], length + 1);
        if (got == 0) continue;
        path.resize(got);
        paths.push_back(path);
      }
      ::GlobalUnlock(medium.hGlobal);
    }
  }
  ::ReleaseStgMedium(&medium);
  Uploader::ITaskManager* tasks = uploader->GetTaskManager();
  for (const std::wstring& path : paths) {
    // Without the trimming, "C:\pics\" would give an empty cloud name instead of "pics". Upload
    // still receives the path as it was dropped.
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
    const size_t slash = trimmed.find_last_of(L"\\/");
    const std::wstring leaf = slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
    const std::string name = sarvel::core::detail::wide_to_utf8(leaf);
    if (tasks) tasks->Upload(path, PathUtils::JoinCloudPath(cloudFolder, name), publish, deleteLocal);
  }
  return true;
}

// MOVE wins when both bits are set, so an effect of 3 moves the items, and LINK alone starts
// nothing. The result is true even if no path was known.
bool PasteCloudItems(IDataObject* object, DWORD effect, const std::string& cloudFolder) {
  Uploader::IUploader* uploader = FrameUploader();
  if (effect == 0 || !uploader) return false;
  std::vector<std::string> raw;
  if (ReadCloudPaths(object, raw)) {
    const std::vector<std::string> paths = KnownCloudPaths(uploader, raw);
    Uploader::ITaskManager* tasks = uploader->GetTaskManager();
    if (tasks && !paths.empty()) {
      if (effect & DROPEFFECT_MOVE)
        tasks->MoveItems(paths, cloudFolder);
      else if (effect & DROPEFFECT_COPY)
        tasks->CopyItems(paths, cloudFolder);
    }
  }
  return true;
}

}  // namespace DragDrop

namespace CloudClipboard {

namespace {

bool Put(const std::vector<Uploader::CDiskNodeData>& nodes, DWORD effect) {
  // params only refers to nodes, so the vector has to live until CreateDataObject returns.
  DragDrop::DataObjectParams params(nodes);
  params.preferredEffect = effect;
  params.withDropMarker = true;
  ATL::CComPtr<IDataObject> object;
  object = DragDrop::CreateDataObject(params);
  if (params.dragBitmap) ::DeleteObject(params.dragBitmap);
  // The clipboard holds its own reference, so the object outlives this function.
  return SUCCEEDED(::OleSetClipboard(object));
}

}  // namespace

bool Copy(const std::vector<Uploader::CDiskNodeData>& nodes) {
  UiEvents::Count(20102);
  return Put(nodes, DROPEFFECT_COPY);
}

// Nothing moves in the cloud yet: the items stay in place until Paste finds the stored MOVE
// effect.
bool Cut(const std::vector<Uploader::CDiskNodeData>& nodes) {
  UiEvents::Count(20103);
  return Put(nodes, DROPEFFECT_MOVE);
}

bool CanPaste() {
  ATL::CComPtr<IDataObject> clipboard;
  if (FAILED(::OleGetClipboard(&clipboard)) || !clipboard) return false;
  return Ole::HasFileDrop(clipboard) || DragDrop::HasCloudItems(clipboard);
}

bool Paste(const Uploader::CDiskNodeData& target) {
  UiEvents::Count(20104);
  const boost::optional<std::string> path = target.GetPath();
  if (!path) {
    LogDeletedNode(target);
    return false;
  }
  ATL::CComPtr<IDataObject> clipboard;
  if (FAILED(::OleGetClipboard(&clipboard)) || !clipboard) return false;
  const DWORD effect = Ole::GetPreferredDropEffect(clipboard);
  // Cloud paths win when both formats are present. FillDataObject can write a file drop beside
  // them, and uploading those local copies would duplicate items that are already in the cloud.
  if (!Ole::HasFileDrop(clipboard) || DragDrop::HasCloudItems(clipboard))
    return DragDrop::PasteCloudItems(clipboard, effect, *path);
  // With LINK masked out a paste never publishes: an effect of 5 (COPY and LINK) becomes 1.
  return DragDrop::UploadDroppedFiles(clipboard, effect & ~static_cast<DWORD>(DROPEFFECT_LINK), *path);
}

}  // namespace CloudClipboard
