#pragma once
// The list of cloud items in the main window's right-hand pane: columns,
// sorting, row drawing, view modes, in-place renaming, item commands, context
// menus and thumbnails. The derived views decide which nodes are listed and
// what an item's data value stands for. GUI thread only.
#include "platform/wtl_drawing.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/settings/settings_base.hpp"
#include "win/SarvelUploader/startup/local_file_handlers.hpp"
#include "win/SarvelUploader/ui/main_window/list_view_mixins.hpp"
#include "win/SarvelUploader/ui/main_window/sort_list_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_view_drop_target.hpp"
#include "win/SarvelUploader/ui/toolkit/mouse_event_tracker.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class PreviewCache;
struct CommandUIState;

namespace Uploader {
class IUploader;
class IUploaderMainWindow;

using NodeSet = std::set<DiskNodePtr>;
// Full display name to the folder flag of the item that carries it.
using NodeNameMap = std::map<std::wstring, bool>;

// The selection of a files view in terms of nodes.
class ISelectedNodesHelper {
public:
  virtual NodeSet GetSelectedNodes() const = 0;
  virtual void SelectNodesByName(const NodeNameMap& names) = 0;
  virtual void SelectNodes(const NodeSet& nodes) = 0;

protected:
  ~ISelectedNodesHelper() = default;
};

}  // namespace Uploader

// The label edit of an in-place rename: it stays where the view put it.
class CFixedEdit : public ATL::CWindowImpl<CFixedEdit, WTL::CEditT<ATL::CWindow>> {
public:
  bool destroyOnFocusLoss = true;

  BEGIN_MSG_MAP(CFixedEdit)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGING, OnWindowPosChanging)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
  END_MSG_MAP()

  LRESULT OnWindowPosChanging(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnKillFocus(UINT, WPARAM wParam, LPARAM, BOOL&);
};

struct FilesViewColumn {
  int kind = -1;
  int titleId = 0;
  std::wstring title;
};

// The four columns: Name, Size, Type, Date; kind -1 outside them.
const FilesViewColumn& GetFilesViewColumn(int index);

struct SyncChoiceState {
  bool saveToComputer = false;
  bool keepOnlineOnly = false;
};

// View modes: details and the three icon sizes.
enum FilesViewMode : int { ViewModeDetails = 1, ViewModeMedium = 11, ViewModeLarge = 12, ViewModeExtraLarge = 13 };
// The image list's pixel size of a view mode.
int GetViewModeIconSize(int mode);

// The visible range's preview requests (pure part of the thumbnails).
struct ThumbnailRequestPlan {
  int first = -1;
  int last = -1;
  int prefetchFirst = -1;
  int prefetchLast = -1;
  int cacheCapacity = 0;
};
ThumbnailRequestPlan PlanThumbnailRequests(int first, int last, int count);

class CUploaderFilesViewBase : public CSortListView,
                               public Uploader::ISelectedNodesHelper,
                               public CInactiveMouseScroll<CUploaderFilesViewBase>,
                               public CTouchableListCtrl<CUploaderFilesViewBase>,
                               public CExplorerThemedListCtrl<CUploaderFilesViewBase>,
                               public CMouseEventTracker<CUploaderFilesViewBase>,
                               public WTL::CDoubleBufferImpl<CUploaderFilesViewBase>,
                               public Settings::Listener,
                               public UploaderViewDropTarget {
public:
  static constexpr DWORD BaseStyle = 0x56200149;
  static constexpr UINT CommandMessage = 0x8003;
  static constexpr UINT CommandStateMessage = 0x8004;
  static constexpr UINT RequestMessage = 0x8005;
  static constexpr UINT MenuClosedMessage = 0x8009;
  static constexpr UINT EnsureVisibleMessage = 0x800D;

  CUploaderFilesViewBase();
  ~CUploaderFilesViewBase() override;

  HWND Create(HWND parent, UINT controlId, DWORD extraStyle, Uploader::IUploader* uploader,
              Uploader::IUploaderMainWindow* mainWindow);

  // Slots of the main table.
  int GetMinColumnWidth() const override;
  virtual int GetMainColumn() const { return 0; }
  int GetWideColumn() const override { return GetMainColumn(); }
  int GetColumnCount() const override { return 4; }
  SortListColumnInfo GetColumnInfo(int index) const override;
  virtual int CompareGroups(LPARAM a, LPARAM b) const;
  virtual int CompareByColumn(LPARAM a, LPARAM b, const SortKey& key) const;
  virtual Uploader::DiskNodePtr GetCurrentFolder() const = 0;
  virtual Uploader::DiskNodePtr GetNodeOfItemData(LPARAM data) const = 0;
  virtual void Refresh() = 0;
  virtual std::wstring GetEmptyText() const = 0;

  int CompareRows(LPARAM a, LPARAM b) const override { return CompareGroups(a, b); }
  int CompareRowsByKey(LPARAM a, LPARAM b, const SortKey& key) const override { return CompareByColumn(a, b, key); }

  bool SetViewMode(int mode);
  int GetViewMode() const { return viewMode; }
  void SelectNode(const Uploader::DiskNodePtr& node);
  bool IsDiskRootWithoutSelection() const;
  SyncChoiceState GetSyncChoiceState(bool query) const;
  const std::string& GetLogPrefix() const { return logPrefix; }
  int GetEditItem() const { return editItem; }
  int GetContextItem() const { return contextItem; }

  // Selection and item actions.
  Uploader::NodeSet GetSelectedNodes() const override;
  void SelectNodesByName(const Uploader::NodeNameMap& names) override;
  void SelectNodes(const Uploader::NodeSet& nodes) override;
  // The node a row shows; a list of its own rows (owner data) answers from them.
  virtual Uploader::DiskNodePtr GetNodeAt(int index) const;
  Uploader::DiskNodePtr GetNodeUnderCursor() const;
  std::vector<Uploader::CDiskNodeData> GetSelectedNodeData() const;
  bool IsServiceReady() const;
  bool CanModifyCurrentFolder() const;
  Uploader::DiskNodePtr GetLinkTarget() const;
  bool IsSingleFolderSelected() const;
  bool CanPaste() const;
  bool CanCut() const;
  bool CanSaveToComputer() const;
  bool CanKeepOnlineOnly() const;
  void OpenNode(const Uploader::DiskNodePtr& node, bool newWindow);
  void CreateCopyOnComputer(const Uploader::DiskNodePtr& node);

  // Item commands: false for an id the view does not know or whose condition fails.
  bool IsItemCommand(UINT id) const;
  bool GetItemCommandState(UINT id) const;
  bool RunItemCommand(UINT id);

  // Context menu.
  void OnContextMenu(POINT point);
  void ShowContextMenu(POINT point);
  HMENU BuildOwnContextMenu();
  void PrepareOpenWithApps();
  LRESULT OnBeginDrag(LPNMHDR header);

  // Drop side: the folder item under the point, else the current folder.
  void ResolveDropTarget(POINT clientPoint, const std::vector<std::string>& dragged, DropInfo& info) override;
  LRESULT OnDropFinished(bool dropped, DropKind kind, bool internal) override;

  // Thumbnails.
  boost::shared_ptr<PreviewCache> GetViewImageList();
  void RequestVisibleThumbnails();

  void OnSettingsChanged(Settings::Change change) override;

  // The double buffer's painting, with the icons of that one paint kept (below).
  void DoPaint(HDC dc);
  void DrawSubItem(HDC dc, int item, int column, bool focused, bool selected, bool hot, const RECT& cell);
  std::wstring GetCellText(const Uploader::DiskNodePtr& node, int column) const;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

protected:
  // The deleted-node log line; false for a node without path.
  static bool LogIfDeleted(const Uploader::DiskNodePtr& node);
  void WriteLog(const std::string& text) const;
  std::vector<int> GetSelectedIndexes() const;
  void SelectExactly(const std::vector<bool>& selected);
  void ResetItemTexts();
  // The state bits of the list's callback mask for a row (owner data keeps them here).
  virtual UINT GetItemCallbackState(int) const { return 0; }
  bool IsOwnerData() const { return (::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & LVS_OWNERDATA) != 0; }
  bool HideExtensions() const;

  LRESULT OnEmptyPaint(HDC dc);
  // An icon with its overlay as the image list draws it, at (x, y).
  void DrawItemIcon(HDC dc, HIMAGELIST list, int index, UINT overlay, int x, int y, int width, int height);
  LRESULT OnCommandMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnCommandState(WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnRequest(WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnReflectedNotify(LPNMHDR header, BOOL& handled);
  LRESULT OnHeaderNotify(LPNMHDR header, BOOL& handled);
  void OnBeginLabelEdit(const NMLVDISPINFOW* info);
  void AutoSizeColumn(int column);
  // The main window's deferred update of its commands and bars.
  void AskForUIUpdate();

  BOOL m_bMsgHandled = TRUE;
  int ensureVisibleItem = -1;
  std::string logPrefix = "FilesView";
  int viewMode = 0;
  std::map<int, boost::shared_ptr<PreviewCache>> imageLists;
  Uploader::IUploaderMainWindow* mainWindow = nullptr;
  Uploader::IUploader* uploader = nullptr;
  int contextItem = -1;
  boost::shared_ptr<HandlerAppsList> openWithApps;
  int editItem = -1;
  int smallIconWidth;
  int smallIconHeight;
  int rowInset;
  CFixedEdit labelEdit;
  int minDragColumnWidth;
  ATL::CDynamicChain dynamicChain;
  // The icons drawn in the current paint: each distinct icon and overlay is
  // drawn by the image list once, premultiplied, and blended for every row
  // (Wine's image list makes and frees a DC and bitmaps for every draw).
  // Dropped when the paint ends, so a slot the image list reuses is never stale.
  struct PaintedIcon {
    HIMAGELIST list = nullptr;
    int index = -1;
    UINT overlay = 0;
    HBITMAP dib = nullptr;
  };
  std::vector<PaintedIcon> paintedIcons;
  HDC paintedIconDc = nullptr;
};
