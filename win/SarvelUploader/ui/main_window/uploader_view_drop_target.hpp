#pragma once
// The drop logic shared by the side tree and the files views: cloud items
// dragged out of the program's own views and files dragged from other
// programs. It picks the default operation from the modifier keys, lets the
// view name the target, shows the operation in the shell's drag image and
// starts it on drop. GUI thread only (OLE calls it on the registering thread).
#include <windows.h>
#include <ole2.h>

#include <string>
#include <vector>

#include "platform/atl_com.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_drop_target.hpp"

enum DropKind : int {
  DropKindNone = 0,
  DropKindNotAllowed = 1,
  DropKindCopy = 2,
  DropKindMove = 3,
  DropKindTrash = 4,
  DropKindPin = 5,
};

// What the view under the cursor makes of the drag; rebuilt on every drag-over.
struct DropInfo {
  DropKind kind = DropKindNone;
  // Shown in the drag image; empty gives the product name.
  std::wstring targetName;
  // UTF-8 cloud path of the receiving folder; empty for the disk root.
  std::string targetPath;
};

namespace DragPaths {

// False when the items would stay where they are or go into themselves.
bool CanMoveInto(const std::vector<std::string>& dragged, const std::string& targetPath);
// False for an empty drag and without the services; paths the cloud tree does not know pass.
bool AllFolders(const std::vector<std::string>& dragged);

}  // namespace DragPaths

class UploaderViewDropTarget : public Ole::DropTargetImpl::Delegate {
public:
  UploaderViewDropTarget() = default;
  UploaderViewDropTarget(const UploaderViewDropTarget&) = delete;
  UploaderViewDropTarget& operator=(const UploaderViewDropTarget&) = delete;

  // Called when the view's window exists; false leaves the view without a drop target.
  bool Register(HWND view);
  // Called before the window goes (WM_DESTROY); safe without a registration.
  void Revoke();

  bool OnDragEnter(IDataObject* object);
  DWORD OnDragOver(DWORD keyState, POINTL screenPoint);
  void OnDragLeave() override;
  bool OnDrop(IDataObject* object, DWORD effect) override;
  DWORD GetAllowedEffects() const;

  // The view's two steps: the target under a client point (may change the
  // kind and sets the target strings), and the clean-up after the drag.
  virtual void ResolveDropTarget(POINT clientPoint, const std::vector<std::string>& dragged, DropInfo& info) = 0;
  virtual LRESULT OnDropFinished(bool dropped, DropKind kind, bool internal) = 0;

  const DropInfo& GetDropInfo() const { return dropInfo; }
  const std::vector<std::string>& GetDraggedPaths() const { return draggedPaths; }
  HWND GetDropWindow() const { return dropWindow; }
  // The object OLE calls for the window; null without a registration.
  IDropTarget* GetRegisteredTarget() const { return comTarget; }

  // The default kind of a drag before the view has looked at it.
  static DropKind DefaultKind(bool cloudItems, DWORD keyState);
  static DWORD EffectOfKind(DropKind kind);

  // Delegate slots of the COM target.
  bool CanAccept(IDataObject* object) override { return OnDragEnter(object); }
  DWORD GetEffect(DWORD keyState, POINTL point, DWORD) override { return OnDragOver(keyState, point); }
  DWORD GetMenuEffects() override { return GetAllowedEffects(); }

protected:
  virtual ~UploaderViewDropTarget();

  void UpdateDropDescription();

  HWND dropWindow = nullptr;
  ATL::CComPtr<IDropTarget> comTarget;
  ATL::CComPtr<IDataObject> dataObject;
  std::vector<std::string> draggedPaths;
  std::vector<std::wstring> localPaths;
  DropInfo dropInfo;
};
