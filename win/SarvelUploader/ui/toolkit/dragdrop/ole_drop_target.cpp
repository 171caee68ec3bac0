#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_drop_target.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"

namespace Ole {

DropTargetImpl::~DropTargetImpl() {
  if (dragImage_) dragImage_->Release();
}

ATL::CComObject<DropTargetImpl>* DropTargetImpl::Create(HWND window, Delegate* delegate) {
  ATL::CComObject<DropTargetImpl>* target = nullptr;
  if (FAILED(ATL::CComObject<DropTargetImpl>::CreateInstance(&target))) return nullptr;
  target->window_ = window;
  target->delegate_ = delegate;
  // Without the shell's helper the drop works, only without the picture.
  if (FAILED(::CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_ALL, IID_IDropTargetHelper,
                                reinterpret_cast<void**>(&target->dragImage_))))
    target->dragImage_ = nullptr;
  return target;
}

STDMETHODIMP DropTargetImpl::DragEnter(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) {
  if (!effect || !object) return E_INVALIDARG;
  if (!delegate_) return E_UNEXPECTED;
  if (dragImage_) {
    POINT pt = {point.x, point.y};
    dragImage_->DragEnter(window_, object, &pt, *effect);
  }
  rightButtonDrag_ = (keyState & MK_RBUTTON) != 0;
  accepted_ = delegate_->CanAccept(object);
  *effect = accepted_ ? delegate_->GetEffect(keyState, point, *effect) : DROPEFFECT_NONE;
  return S_OK;
}

STDMETHODIMP DropTargetImpl::DragOver(DWORD keyState, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  if (!delegate_) return E_UNEXPECTED;
  if (dragImage_) {
    POINT pt = {point.x, point.y};
    dragImage_->DragOver(&pt, *effect);
  }
  *effect = accepted_ ? delegate_->GetEffect(keyState, point, *effect) : DROPEFFECT_NONE;
  return S_OK;
}

STDMETHODIMP DropTargetImpl::DragLeave() {
  if (!delegate_) return E_UNEXPECTED;
  if (dragImage_) dragImage_->DragLeave();
  if (accepted_) delegate_->OnDragLeave();
  return S_OK;
}

STDMETHODIMP DropTargetImpl::Drop(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) {
  if (!effect || !object) return E_INVALIDARG;
  if (!delegate_) return E_UNEXPECTED;
  const DWORD allowed = *effect;
  if (dragImage_) {
    POINT pt = {point.x, point.y};
    dragImage_->Drop(object, &pt, allowed);
  }
  // The source acts on the answer (a move deletes its items): a refused drag says none.
  if (!accepted_) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  DWORD chosen = delegate_->GetEffect(keyState, point, allowed);
  // The menu offers only what the source allows: OLE forbids answering more.
  if (rightButtonDrag_) chosen = ShowDropMenu(point, delegate_->GetMenuEffects() & allowed, chosen);
  if (!delegate_->OnDrop(object, chosen)) chosen = DROPEFFECT_NONE;
  *effect = chosen;
  return S_OK;
}

DWORD DropTargetImpl::ShowDropMenu(POINTL point, DWORD offered, DWORD defaultEffect) {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return DROPEFFECT_NONE;
  struct Item {
    DWORD effect;
    UINT command;
    int text;
  };
  static const Item items[] = {{DROPEFFECT_COPY, DropMenuCopy, 30117},
                               {DROPEFFECT_MOVE, DropMenuMove, 30118},
                               {DROPEFFECT_LINK, DropMenuLink, 30119}};
  for (const Item& item : items) {
    if (offered & item.effect)
      ::AppendMenuW(menu, MF_STRING, item.command, Localization::GetString(item.text).c_str());
  }
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, MF_STRING, DropMenuCancel, Localization::GetString(30120).c_str());
  for (const Item& item : items) {
    if (defaultEffect == item.effect) ::SetMenuDefaultItem(menu, item.command, FALSE);
  }
  ::SetForegroundWindow(window_);
  POINT pt = {point.x, point.y};
  UINT command = static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, ClampXToNearestMonitor(pt),
                                                    point.y, 0, window_, nullptr));
  ::DestroyMenu(menu);
  for (const Item& item : items) {
    if (command == item.command) return item.effect;
  }
  return DROPEFFECT_NONE;
}

}  // namespace Ole
