#pragma once
// The right-hand pane of a main window: one view at a time (the task lists,
// the folder view, the quick-access view or an empty placeholder) below an
// optional news band. Commands, state questions and requests go to the
// shown view; control notifications are reflected back to their controls.
#include "platform/atl_window.hpp"

#include <boost/shared_ptr.hpp>

#include <memory>

#include <windows.h>

namespace Uploader {
class IUploader;
class IUploaderMainWindow;
struct CUploaderMainWindowDisplayInfo;
}  // namespace Uploader

struct NewsItem;
class CUploaderNewsView;
class CTaskViewSplitterWindow;
class CUploaderFolderView;
class CUploaderQuickAccessView;
class CUploaderFilesViewBase;
class ISelectionPreserverHost;
class IListViewItemSortingManager;

template <typename T>
class CTreeNode;
namespace Uploader {
class CDiskNodeData;
}

class CUploaderContentPane
    : public ATL::CWindowImpl<CUploaderContentPane, ATL::CWindow,
                              ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>> {
public:
  DECLARE_WND_CLASS_EX(nullptr, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  static constexpr UINT ControlId = 0xE902;
  static constexpr UINT NewsBandId = 1001;
  static constexpr UINT FolderViewId = 1003;
  static constexpr UINT QuickAccessViewId = 1004;
  static constexpr UINT PlaceholderId = 1005;
  // The news band's close request (WM_COMMAND notification code).
  static constexpr UINT NewsCloseCode = 8;
  // Set by Create: the quick-access view and the task lists are made when the
  // timer's message comes, after every posted one (the first listing).
  static constexpr UINT_PTR MakeHiddenViewsTimer = 1;

  // The empty view shown while no other one fits the tree's selection.
  class CDummyView : public ATL::CWindowImpl<CDummyView, ATL::CWindow, ATL::CWinTraits<WS_CHILD | WS_VISIBLE, 0>> {
  public:
    DECLARE_WND_CLASS_EX(nullptr, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)
    BEGIN_MSG_MAP(CDummyView)
    END_MSG_MAP()
  };

  CUploaderContentPane();
  ~CUploaderContentPane() override;
  CUploaderContentPane(const CUploaderContentPane&) = delete;
  CUploaderContentPane& operator=(const CUploaderContentPane&) = delete;

  // The splitter that keeps the folder view's pending selection; set before Create.
  void SetPreserverHost(ISelectionPreserverHost* host) { m_preserverHost = host; }
  // Null when an argument is missing or the pane cannot be made.
  HWND Create(ATL::CWindow* parent, Uploader::IUploader* uploader, Uploader::IUploaderMainWindow* main_window);

  // Shows the view and hides the others; false (laid out again only when
  // asked) when it was shown already.
  bool ShowView(HWND view, bool relayout);
  // False for an empty node; true when the folder view was not shown or its folder changed.
  bool ShowFolder(const boost::shared_ptr<CTreeNode<Uploader::CDiskNodeData>>& folder, int view_mode);
  // The quick-access view in the mode; a view not shown before loses its selection and scrolls to the top.
  bool ShowQuickAccess(int view_mode);
  bool SetViewModeOfShownView(int mode);
  // Once after the first layout: the task lists sized to the pane, default columns for the width.
  void FitViewsToWidth(int width);
  // True exactly when the pane laid out again for the item.
  bool SetNewsItem(const boost::shared_ptr<NewsItem>& item);
  void SaveColumnWidths(Uploader::CUploaderMainWindowDisplayInfo& info) const;
  void Layout();

  HWND GetShownView() const { return m_shownView; }
  bool IsFolderViewShown() const;
  bool IsQuickAccessViewShown() const;
  bool IsTaskViewShown() const;
  bool IsPlaceholderShown() const;
  // The folder view or the quick-access view while one of them is shown.
  CUploaderFilesViewBase* GetShownFilesView() const;
  // The sort provider of the shown list (Sort submenu); null for the placeholder.
  IListViewItemSortingManager* GetShownSortProvider() const;
  // All four lists take the tree's row height.
  void SetRowHeight(int height);

  // Null until the class of that view is linked in. The task lists and the
  // quick-access view are made when first asked for, at the latest right
  // after the first listing.
  CUploaderNewsView* GetNewsView() const { return m_newsView.get(); }
  CTaskViewSplitterWindow* GetTaskView();
  CUploaderFolderView* GetFolderView() const { return m_folderView.get(); }
  CUploaderQuickAccessView* GetQuickAccessView();
  // Whether the views made after the first listing are made yet.
  bool HiddenViewsMade() const { return m_hiddenViewsMade; }
  HWND GetPlaceholder() const { return m_placeholder.m_hWnd; }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

private:
  HWND TaskViewWindow() const;
  HWND FolderViewWindow() const;
  HWND QuickAccessViewWindow() const;
  int ShownViewMode() const;
  // The quick-access view and the task lists, once, with the sizes the pane gave the others.
  void MakeHiddenViews();
  void FitHiddenViewsToWidth(int width);

  Uploader::IUploaderMainWindow* m_mainWindow = nullptr;
  Uploader::IUploader* m_uploader = nullptr;
  std::unique_ptr<CUploaderNewsView> m_newsView;
  std::unique_ptr<CTaskViewSplitterWindow> m_taskView;
  std::unique_ptr<CUploaderFolderView> m_folderView;
  // Null when it could not be made; Quick access then shows the placeholder.
  std::unique_ptr<CUploaderQuickAccessView> m_quickAccessView;
  ISelectionPreserverHost* m_preserverHost = nullptr;
  CDummyView m_placeholder;
  HWND m_shownView = nullptr;
  bool m_isWindows10 = false;
  boost::shared_ptr<NewsItem> m_newsItem;
  int m_dpiY = 0;
  bool m_hiddenViewsMade = false;
  int m_rowHeight = 0;
  int m_fitWidth = -1;  // negative until FitViewsToWidth
};
