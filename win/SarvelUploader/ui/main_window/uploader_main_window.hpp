#pragma once
// The visible window in which the user browses the cloud disk: a frame with
// a rebar (tool bar, and on Windows 7 the menu band) on top, a status bar at
// the bottom and the splitter of side tree and content pane between. Any
// number may be open; the service layer owns each through a shared pointer
// and the window tells the main frame (0x800A) when it is destroyed.
#include "platform/wtl_app.hpp"
#include "platform/wtl_frame.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <memory>
#include <string>

#include <windows.h>

struct NewsItem;
struct CommandUIState;
class CUploaderToolbar;
class CUploaderStatusBar;
class CUploaderSplitterWindow;
class CUploaderTreeView;
class CUploaderContentPane;
class CUserActionHistory;

using CUploaderMainWindowTraits = ATL::CWinTraits<0x06CF0000, 0x00040100>;

class CUploaderMainWindow : public WTL::CFrameWindowImpl<CUploaderMainWindow, ATL::CWindow, CUploaderMainWindowTraits>,
                            public WTL::CIdleHandler,
                            public WTL::CMessageFilter,
                            public Uploader::IUploaderMainWindow,
                            public boost::enable_shared_from_this<CUploaderMainWindow> {
  using FrameBase = WTL::CFrameWindowImpl<CUploaderMainWindow, ATL::CWindow, CUploaderMainWindowTraits>;

public:
  DECLARE_FRAME_WND_CLASS(nullptr, 101)

  static constexpr UINT ClosedMessage = 0x800A;
  static constexpr UINT_PTR UIUpdateTimer = 3003;
  static constexpr UINT UIUpdateDelayMs = 300;
  static constexpr int MinTrackWidth = 400;
  static constexpr int MinTrackHeight = 200;
  static constexpr int NewsMinRightPaneWidth = 640;
  static constexpr int IconResource = 200;

  CUploaderMainWindow();
  ~CUploaderMainWindow() override;
  CUploaderMainWindow(const CUploaderMainWindow&) = delete;
  CUploaderMainWindow& operator=(const CUploaderMainWindow&) = delete;

  // Creates, places and shows the window; nothing without the service
  // interface or the main frame.
  bool Create(Uploader::IUploader* uploader, const Uploader::MainWindowStartParams& params);
  // The frame's own window creation, which CreateEx calls.
  using FrameBase::Create;
  // Hands the item to the news band and widens the window for it.
  void SetNewsItem(const boost::shared_ptr<NewsItem>& item);
  void InitNavigation(const Uploader::MainWindowStartParams& params);

  // The calls the service holder makes by their older names.
  bool ShowNews(const boost::shared_ptr<NewsItem>& item);
  // Announces the shown folder to the overlay cache again.
  void SyncOverlayRegistration();

  // Uploader::IUploaderMainWindow.
  HWND GetHwnd() const override { return m_hWnd; }
  HWND GetMenuFocusWindow() const override;
  bool HasSelectedTreeNode() const override;
  bool IsTasksSelected() const override;
  bool IsQuickAccessSelected() const override;
  boost::shared_ptr<Node> GetSelectedTreeNode() const override;
  std::set<boost::shared_ptr<Node>> GetSelectedNodes() const override;
  Uploader::CUploaderDisplayInfoHolder* GetDisplayInfoHolder() override;
  void SaveDisplayInfo(bool tree_state) override;
  void UpdateTitleAndIcon() override;
  void BringToForeground() override;
  bool NavigateTo(const std::string& cloud_path, bool select_in_parent, bool focus_tree) override;
  bool NavigateToQuickAccessFolder(const std::string& cloud_path, std::int32_t kind) override;
  bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>& task) override;
  bool SelectQuickAccessNode() override;
  void ShowFolder(const boost::shared_ptr<Node>& folder) override;
  void ShowQuickAccessFolder(const boost::shared_ptr<Node>& folder, std::int32_t kind) override;
  void ShowTasks() override;
  void ShowQuickAccess() override;
  void ShowTrash() override;
  IListViewItemSortingManager* GetSortMenuProvider() const override;
  void RequestUIUpdate() override;
  void OnDiskInfoChanged() override;
  void UpdateTasksNode() override;

  // The idle update: tool bar mode and button states, status bar content.
  BOOL OnIdle() override;
  // The accelerators, never while the focus is in an edit box.
  BOOL PreTranslateMessage(MSG* msg) override;

  bool CanGoBack() const;
  bool CanGoForward() const;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

  // Read back by tests and the holder.
  const Uploader::MainWindowStartParams& GetStartParams() const { return m_params; }
  const std::string& GetShownPath() const { return m_shownPath; }
  int Navigations() const { return m_navigations; }
  int TitleUpdates() const { return m_titleUpdates; }
  bool ShowsTasks() const { return IsTasksSelected(); }
  HWND GetRebar() const { return m_hWndToolBar; }
  HWND GetCommandBar() const { return m_commandBar.m_hWnd; }
  HMENU GetFileMenu() const { return m_fileMenu; }
  HMENU GetSortMenu() const { return m_sortMenu; }
  HMENU GetMenuBar() const { return m_menuBar; }
  CUploaderToolbar* GetToolbar() const { return m_toolbar.get(); }
  CUploaderStatusBar* GetStatusBar() const { return m_statusBar.get(); }
  CUploaderSplitterWindow* GetSplitter() const { return m_splitter.get(); }
  CUploaderTreeView* GetTree() const { return m_tree.get(); }
  CUploaderContentPane* GetContentPane() const { return m_contentPane.get(); }
  const boost::shared_ptr<CUserActionHistory>& GetHistory() const { return m_history; }
  bool IsUIUpdatePending() const { return m_uiUpdatePending; }
  // The tool bar mode the idle update chose last.
  int GetToolbarMode() const { return m_toolbarMode; }

private:
  void CreateMenuBar();
  LRESULT OnCreate();
  void OnDestroyWindow();
  void OnWindowPosChanged(const WINDOWPOS& pos);
  void OnInitMenuPopup(HMENU popup);
  void OnSysColorChange();
  // True when the command was one of the main window's own.
  bool HandleOwnCommand(UINT command);
  bool HandleOwnState(UINT command, CommandUIState& state) const;
  void OnRefresh();
  void OnHelp();
  void OpenAnotherWindow();
  void UpdateToolbar();
  int SelectedTreeKind() const;
  bool SelectTreeNodeOf(const boost::shared_ptr<Node>& node);
  void FocusShownFilesView();
  void RecordNavigation(const std::string& cloud_path);

  Uploader::IUploader* m_uploader = nullptr;
  WTL::CCommandBarCtrl m_commandBar;
  HMENU m_menuBar = nullptr;
  HMENU m_sortMenu = nullptr;
  HMENU m_fileMenu = nullptr;
  // Created when its class lands.
  std::unique_ptr<CUploaderToolbar> m_toolbar;
  std::unique_ptr<CUploaderSplitterWindow> m_splitter;
  // Created when its class lands.
  std::unique_ptr<CUploaderTreeView> m_tree;
  std::unique_ptr<CUploaderContentPane> m_contentPane;
  // Created when its class lands.
  std::unique_ptr<CUploaderStatusBar> m_statusBar;
  bool m_uiUpdatePending = false;
  bool m_creating = false;
  bool m_closing = false;
  WINDOWPOS m_lastWindowPos = {};
  boost::shared_ptr<CUserActionHistory> m_history;
  HICON m_smallIcon = nullptr;
  int m_toolbarMode = 0;

  Uploader::MainWindowStartParams m_params;
  std::string m_shownPath;
  int m_navigations = 0;
  int m_titleUpdates = 0;
  bool m_loopRegistered = false;
};
