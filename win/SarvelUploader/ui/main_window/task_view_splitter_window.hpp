/*
 * Joins two task lists in one splitter window that is also an idle handler of the message loop.
 * Create must succeed before the lists have windows; creating and destroying the splitter window
 * adds and removes the idle handler. The selection flag links the panes: notifications set it,
 * OnIdle consumes it.
 */
#pragma once
// The transfers page: the top-level transfers above, the members of the task
// selected there below. Commands, state queries and menu requests of the main
// window go to the list that has the keyboard focus.
#include "platform/wtl_app.hpp"
#include "platform/wtl_splitter.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_task_view.hpp"

namespace Uploader {
class IUploader;
class IUploaderMainWindow;
}  // namespace Uploader

// Declared ahead because the base class takes it as a template argument.
class CTaskViewSplitterWindow;
using CTaskViewSplitterBase =
    WTL::CSplitterWindowImpl<CTaskViewSplitterWindow, ATL::CWindow, ATL::CWinTraits<0x56000000, 0>>;

class CTaskViewSplitterWindow : public CTaskViewSplitterBase, public WTL::CIdleHandler {
public:
  // OnNotify tells the upper list's selection changes from the lower's by this id.
  static constexpr UINT UpperListId = 1001;
  static constexpr UINT LowerListId = 1002;
  static constexpr UINT CommandMessage = 0x8003;
  static constexpr UINT CommandStateMessage = 0x8004;
  static constexpr UINT MenuRequestMessage = 0x8005;
  static constexpr int MinPaneHeight = 70;

  CTaskViewSplitterWindow();
  ~CTaskViewSplitterWindow() override;

  HWND Create(HWND parent, const RECT* rect, Uploader::IUploader* uploader, Uploader::IUploaderMainWindow* main_window);

  BOOL OnIdle() override;

  CUploaderTaskView& UpperList() { return m_upperList; }
  CUploaderTaskView& LowerList() { return m_lowerList; }
  std::int32_t GetSavedSplitPosition() const { return m_savedSplitPosition; }

  // The order matters: own handlers first, then the base, then reflection. A handler that clears
  // bHandled lets the message reach the later entries.
  BEGIN_MSG_MAP(CTaskViewSplitterWindow)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(CommandMessage, OnCommand)
    MESSAGE_HANDLER(CommandStateMessage, OnCommandState)
    MESSAGE_HANDLER(MenuRequestMessage, OnMenuRequest)
    CHAIN_MSG_MAP(CTaskViewSplitterBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

private:
  CUploaderTaskView& FocusedList();

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled);
  LRESULT OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled);
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& bHandled);
  LRESULT OnCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnCommandState(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnMenuRequest(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  // Borrowed, never deleted here; null until Create, so handlers test it.
  Uploader::IUploaderMainWindow* m_mainWindow = nullptr;
  CUploaderTaskView m_upperList;
  CUploaderTaskView m_lowerList;
  // Stays -1 until Create has read the stored value.
  std::int32_t m_savedSplitPosition = -1;
  bool m_selectionChanged = false;
};
