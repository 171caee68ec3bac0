#pragma once
// The client of a main window: the side tree on the left, the content pane
// on the right. It answers the commands about the shown view as a whole
// (view modes, zoom, one level up, Tab) and hands every other command,
// state question and request to the pane the user last clicked into.
#include "platform/wtl_splitter.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/ui/main_window/selection_preserver.hpp"

#include <cstdint>
#include <memory>

#include <windows.h>

namespace Uploader {
class IUploader;
class IUploaderMainWindow;
}  // namespace Uploader

class CUploaderTreeView;
class CUploaderContentPane;

// View modes of the files views and their zoom ladder.
namespace ViewMode {
constexpr int None = 0;
constexpr int Details = 1;
constexpr int MediumIcons = 11;
constexpr int LargeIcons = 12;
constexpr int ExtraLargeIcons = 13;
}  // namespace ViewMode

// The kind of the tree's selected item; 0 without tree or selection.
int SelectedTreeKind(const CUploaderTreeView* tree);
// 20353..20356 -> 1, 11, 12, 13; anything else 0.
int ViewModeOfCommand(UINT command);
// The mode `step` places along 1, 11, 12, 13 (clamped at the ends); 0 for a mode off the ladder.
int StepViewMode(int mode, int step);

class CUploaderSplitterWindow;
using CUploaderSplitterBase =
    WTL::CSplitterWindowImpl<CUploaderSplitterWindow, ATL::CWindow,
                             ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>>;

class CUploaderSplitterWindow : public CUploaderSplitterBase, public ISelectionPreserverHost {
public:
  static constexpr UINT ControlId = 0xE900;
  static constexpr int BarWidth = 3;
  static constexpr int MinPaneSize = 200;

  explicit CUploaderSplitterWindow(Uploader::IUploaderMainWindow* main_window = nullptr);
  ~CUploaderSplitterWindow() override;
  CUploaderSplitterWindow(const CUploaderSplitterWindow&) = delete;
  CUploaderSplitterWindow& operator=(const CUploaderSplitterWindow&) = delete;

  void SetMainWindow(Uploader::IUploaderMainWindow* main_window) { m_mainWindow = main_window; }
  // The two panes this splitter routes to; the main window creates them inside it.
  void SetPanes(CUploaderTreeView* tree, CUploaderContentPane* content);
  CUploaderTreeView* GetTree() const { return m_tree; }
  CUploaderContentPane* GetContentPane() const { return m_contentPane; }

  // The side tree (0) or the content pane (1) the user last clicked into; the
  // content pane before any click; null for anything else.
  HWND GetActivePane() const;
  // Shows the view that belongs to the tree's selected item.
  void ShowViewForSelection();
  // Once, after the main window's first layout: default columns for the pane's width.
  void FitViewsToPane();

  void SetViewMode(int mode);
  void GetViewModeState(UINT command, CommandUIState& state) const;
  void GetViewsButtonState(CommandUIState& state) const;
  bool CanGoUp() const;
  void GoUp();

  // Left by the tree when the selected folder's node is replaced; taken by the next reload.
  void SetPendingSelectionPreserver(std::shared_ptr<CSelectionPreserver> preserver);

  // ISelectionPreserverHost.
  HWND GetPreserverHostWindow() const override { return m_hWnd; }
  CUploaderFilesViewBase* GetShownFilesViewForPreserver() const override;
  std::weak_ptr<CSelectionPreserver>& LastSelectionPreserver() override { return m_lastPreserver; }
  std::shared_ptr<CSelectionPreserver> TakePendingSelectionPreserver() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0);

private:
  // The mode of the shown folder or quick-access view; 0 for any other view.
  int ShownFilesViewMode() const;
  bool FilesViewShown() const;
  // True when the command (WM_COMMAND or 0x8003) was one of this window's.
  bool HandleOwnCommand(UINT command);
  bool HandleOwnState(UINT command, CommandUIState& state) const;
  void OnViewModeCommand(UINT command);
  void OnZoomCommand(UINT command);
  void OnTouchZoom(int current_mode, int distance);
  void SwitchFocus();

  Uploader::IUploaderMainWindow* m_mainWindow = nullptr;
  CUploaderTreeView* m_tree = nullptr;
  CUploaderContentPane* m_contentPane = nullptr;
  std::shared_ptr<CSelectionPreserver> m_pendingPreserver;
  std::weak_ptr<CSelectionPreserver> m_lastPreserver;
};
