#pragma once
// The one drop target of the application: OLE bookkeeping, the shell's drag
// image over the window and the right-button drop menu. What a drop means is
// the delegate's business. GUI thread only.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include "platform/atl_com.hpp"

namespace Ole {

class DropTargetImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IDropTarget {
public:
  // Implemented by the window; it outlives the registration.
  class Delegate {
  public:
    virtual bool CanAccept(IDataObject* object) = 0;
    virtual DWORD GetEffect(DWORD keyState, POINTL point, DWORD allowed) = 0;
    virtual void OnDragLeave() = 0;
    // effect 0: the user cancelled the menu; only clean up and answer false.
    virtual bool OnDrop(IDataObject* object, DWORD effect) = 0;
    virtual DWORD GetMenuEffects() { return DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK; }

  protected:
    ~Delegate() = default;
  };

  BEGIN_COM_MAP(DropTargetImpl)
    COM_INTERFACE_ENTRY(IDropTarget)
  END_COM_MAP()

  virtual ~DropTargetImpl();

  // Count 0 (the caller takes the first reference); null when it cannot be made.
  static ATL::CComObject<DropTargetImpl>* Create(HWND window, Delegate* delegate);

  STDMETHOD(DragEnter)(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) override;
  STDMETHOD(DragOver)(DWORD keyState, POINTL point, DWORD* effect) override;
  STDMETHOD(DragLeave)() override;
  STDMETHOD(Drop)(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) override;

  // The chosen effect; 0 for "Cancel" or a dismissed menu.
  DWORD ShowDropMenu(POINTL point, DWORD offered, DWORD defaultEffect);

private:
  HWND window_ = nullptr;
  Delegate* delegate_ = nullptr;
  IDropTargetHelper* dragImage_ = nullptr;
  bool rightButtonDrag_ = false;
  bool accepted_ = false;
};

// Menu command ids of the drop menu.
enum DropMenuCommand : UINT { DropMenuCopy = 1, DropMenuMove = 2, DropMenuLink = 3, DropMenuCancel = 4 };

}  // namespace Ole
