#include "win/SarvelUploader/ui/main_window/uploader_view_drop_target.hpp"

#include <shlobj.h>

#include <algorithm>
#include <list>
#include <set>

#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/quick_access_items_manager.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

namespace {

Uploader::IUploader* DropFrameUploader() {
  const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  return frame.empty() ? nullptr : frame.uploader;
}

// Components without the "disk:/" prefix and without empty ones, so that
// "disk:/A/" and "/A" name the same folder.
std::vector<std::string> DropPathComponents(std::string path) {
  PathUtils::StripDiskPrefix(path);
  std::vector<std::string> parts;
  for (std::string& part : PathUtils::SplitCloudPath(path))
    if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool DropPathStartsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The paths read again at drop time, only those the cloud tree knows.
std::vector<std::string> DroppedCloudItems(IDataObject* object, Uploader::IUploader* uploader) {
  std::vector<std::string> raw;
  if (!object || !DragDrop::ReadCloudPaths(object, raw)) return {};
  return DragDrop::KnownCloudPaths(uploader, raw);
}

}  // namespace

namespace DragPaths {

bool CanMoveInto(const std::vector<std::string>& dragged, const std::string& targetPath) {
  if (dragged.empty()) return true;
  const std::vector<std::string> target = DropPathComponents(targetPath);
  std::vector<std::string> parent = DropPathComponents(dragged.front());
  if (!parent.empty()) parent.pop_back();
  if (parent == target) return false;
  // A folder cannot go into itself or into one of its own subfolders.
  for (const std::string& path : dragged)
    if (DropPathStartsWith(target, DropPathComponents(path))) return false;
  return true;
}

bool AllFolders(const std::vector<std::string>& dragged) {
  Uploader::IUploader* uploader = DropFrameUploader();
  if (dragged.empty() || !uploader) return false;
  const Uploader::IDiskContent* content = uploader->GetDiskContent();
  if (!content) return false;
  for (const std::string& path : dragged) {
    const Uploader::DiskNodePtr node = content->FindNode(path);
    if (node && !node->data.isDirectory) return false;
  }
  return true;
}

}  // namespace DragPaths

UploaderViewDropTarget::~UploaderViewDropTarget() { Revoke(); }

bool UploaderViewDropTarget::Register(HWND view) {
  Revoke();
  ATL::CComObject<Ole::DropTargetImpl>* target = Ole::DropTargetImpl::Create(view, this);
  if (!target) return false;
  comTarget = target;
  dropWindow = view;
  if (FAILED(::RegisterDragDrop(view, comTarget))) {
    dropWindow = nullptr;
    comTarget.Release();
    return false;
  }
  return true;
}

void UploaderViewDropTarget::Revoke() {
  if (dropWindow) ::RevokeDragDrop(dropWindow);
  dropWindow = nullptr;
  comTarget.Release();
  dataObject.Release();
  draggedPaths.clear();
}

DropKind UploaderViewDropTarget::DefaultKind(bool cloudItems, DWORD keyState) {
  if (cloudItems) return (keyState & MK_CONTROL) ? DropKindCopy : DropKindMove;
  return (keyState & MK_SHIFT) ? DropKindMove : DropKindCopy;
}

DWORD UploaderViewDropTarget::EffectOfKind(DropKind kind) {
  switch (kind) {
    case DropKindCopy:
      return DROPEFFECT_COPY;
    case DropKindMove:
    case DropKindTrash:
      return DROPEFFECT_MOVE;
    case DropKindPin:
      return DROPEFFECT_LINK;
    default:
      return DROPEFFECT_NONE;
  }
}

bool UploaderViewDropTarget::OnDragEnter(IDataObject* object) {
  draggedPaths.clear();
  localPaths.clear();
  dataObject.Release();
  if (!object) return false;
  if (!DragDrop::ReadCloudPaths(object, draggedPaths) || draggedPaths.empty()) {
    // A block that holds no path is no drag of cloud items.
    draggedPaths.clear();
    if (!Ole::HasFileDrop(object)) return false;
  }
  dataObject = object;
  return true;
}

DWORD UploaderViewDropTarget::OnDragOver(DWORD keyState, POINTL screenPoint) {
  POINT point = {screenPoint.x, screenPoint.y};
  if (dropWindow) ::ScreenToClient(dropWindow, &point);
  dropInfo = DropInfo();
  dropInfo.kind = DefaultKind(!draggedPaths.empty(), keyState);
  ResolveDropTarget(point, draggedPaths, dropInfo);
  UpdateDropDescription();
  return EffectOfKind(dropInfo.kind);
}

void UploaderViewDropTarget::UpdateDropDescription() {
  if (!dataObject) return;
  int image = DROPIMAGE_NONE;
  std::wstring message;
  std::wstring insert;
  const std::wstring name = dropInfo.targetName.empty() ? Localization::GetString(30116) : dropInfo.targetName;
  switch (dropInfo.kind) {
    case DropKindNone:
      image = DROPIMAGE_INVALID;
      break;
    case DropKindCopy:
      image = DROPIMAGE_COPY;
      message = Localization::GetString(30113);
      insert = name;
      break;
    case DropKindMove:
      image = DROPIMAGE_MOVE;
      message = Localization::GetString(30114);
      insert = name;
      break;
    case DropKindTrash:
      image = DROPIMAGE_MOVE;
      message = Localization::GetString(30114);
      insert = Localization::GetString(31283);
      break;
    case DropKindPin:
      image = DROPIMAGE_LINK;
      message = Localization::GetString(30115);
      insert = Localization::GetString(31284);
      break;
    default:
      break;
  }
  Ole::SetDropDescription(dataObject, image, message.c_str(), insert.c_str());
  const DWORD disabled = 0;
  Ole::SetGlobalData(dataObject, Ole::GlobalFormat(Ole::GetClipboardFormat(L"DisableDragText")), &disabled,
                     sizeof(disabled));
}

void UploaderViewDropTarget::OnDragLeave() {
  if (dataObject) Ole::SetDropDescription(dataObject, DROPIMAGE_INVALID, L"", L"");
  OnDropFinished(false, DropKindNone, true);
  dataObject.Release();
  draggedPaths.clear();
}

bool UploaderViewDropTarget::OnDrop(IDataObject* object, DWORD effect) {
  if (!object) object = dataObject;
  const bool internal = !draggedPaths.empty();
  DropKind kind = dropInfo.kind;
  bool done = false;
  if (effect != DROPEFFECT_NONE && object) {
    Uploader::IUploader* uploader = DropFrameUploader();
    if (kind == DropKindTrash) {
      if (uploader) {
        const std::vector<std::string> paths = DroppedCloudItems(object, uploader);
        Uploader::ITaskManager* tasks = uploader->GetTaskManager();
        int result = 0;
        if (tasks && !paths.empty()) tasks->DeleteItems(paths, result);
        done = true;
      }
    } else if (kind == DropKindPin) {
      if (uploader) {
        const std::vector<std::string> paths = DroppedCloudItems(object, uploader);
        const std::set<std::string> unique(paths.begin(), paths.end());
        Uploader::IQuickAccessItemsManager* quickAccess = uploader->GetQuickAccessItemsManager();
        if (quickAccess && !unique.empty()) quickAccess->PinPaths(std::list<std::string>(unique.begin(), unique.end()));
        done = true;
      }
    } else if (kind == DropKindCopy || kind == DropKindMove) {
      // The right-button menu may have chosen otherwise than the keys.
      kind = (effect & DROPEFFECT_MOVE) ? DropKindMove : DropKindCopy;
      // The disk root's path is empty and takes drops like any folder; a view
      // that names no folder leaves the kind at none, so no drop gets here.
      const std::string target = dropInfo.targetPath;
      if (!internal) {
        done = DragDrop::UploadDroppedFiles(object, effect & (DROPEFFECT_LINK | DROPEFFECT_MOVE), target);
      } else if (kind == DropKindMove && !DragPaths::CanMoveInto(draggedPaths, target)) {
        // Chosen from the menu over a place where a move was refused.
        done = false;
      } else {
        done = DragDrop::PasteCloudItems(object, kind == DropKindMove ? DROPEFFECT_MOVE : DROPEFFECT_COPY, target);
      }
    }
  }
  OnDropFinished(done, kind, internal);
  dataObject.Release();
  draggedPaths.clear();
  return done;
}

DWORD UploaderViewDropTarget::GetAllowedEffects() const {
  if (dropInfo.kind == DropKindTrash) return DROPEFFECT_MOVE;
  if (dropInfo.kind == DropKindPin) return DROPEFFECT_LINK;
  if (draggedPaths.empty()) return DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  return DROPEFFECT_COPY | DROPEFFECT_MOVE;
}
