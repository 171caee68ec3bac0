#pragma once
// Explorer's own context menu for the local copies of selected cloud items,
// shown inside the program's views: the shell's verbs stay, the program's
// shell-extension verbs give way to its item commands, and copy, cut and
// rename become the program's commands. A view makes one on the stack per
// menu: construct, Build, its own edits, Track, destroy.
#include "platform/atl_window.hpp"

#include <map>
#include <string>
#include <vector>

#include <shlobj.h>
#include <windows.h>

namespace Uploader {
class IUploader;
class CDiskNodeData;
}  // namespace Uploader

// What the menu takes from the window layers above it; the main window fills
// it in (RegisterShellContextMenuWindowServices). A member left null is
// skipped: no item commands, no clamping.
struct ShellContextMenuWindowServices {
  void (*appendNodeCommands)(HMENU menu, UINT before, const std::vector<Uploader::CDiskNodeData>& nodes, int variant,
                             bool separator) = nullptr;
  UINT (*firstCommandAfterSeparator)(HMENU menu) = nullptr;
  int (*clampXToNearestMonitor)(POINT point) = nullptr;
};
void SetShellContextMenuWindowServices(const ShellContextMenuWindowServices& services);

// The context menu of local items that all lie in one folder; every item id
// obtained is freed again. E_POINTER without out, E_INVALIDARG without paths
// or for paths of different folders.
HRESULT CreateItemsContextMenu(HWND owner, const std::vector<std::wstring>& paths, IContextMenu** out);

class ShellContextMenu : public ATL::CMessageMap {
public:
  // The shell's items carry 1..LastShellCommand; the program's commands lie above.
  static constexpr UINT FirstShellCommand = 1;
  static constexpr UINT LastShellCommand = 16000;
  static constexpr DWORD ChainId = 1;

  explicit ShellContextMenu(ATL::CDynamicChain* chain = nullptr);
  ~ShellContextMenu();
  ShellContextMenu(const ShellContextMenu&) = delete;
  ShellContextMenu& operator=(const ShellContextMenu&) = delete;

  // False when a node has no local copy, the shell gives no menu or the
  // items lie in different folders; nothing is shown then.
  bool Build(HWND owner, Uploader::IUploader* uploader, const std::vector<Uploader::CDiskNodeData>& nodes,
             bool restricted);
  bool ReplaceVerb(const std::wstring& verb, UINT command, int text_id);
  bool RemoveVerb(const std::wstring& verb);
  // -1 when the shell did not offer the verb.
  int FindVerb(const std::wstring& verb) const;
  // Always false; chosen, when given, tells whether a command was chosen.
  bool Track(POINT point, bool* chosen = nullptr);

  // For the view's own edits between Build and Track.
  HMENU GetMenu() const { return menu_; }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID) override;

private:
  void CollectVerbs();
  void AdjustVerbs(const std::vector<Uploader::CDiskNodeData>& nodes, bool restricted);
  bool InvokeCommand(UINT command, POINT point);
  void ReportCommand(UINT command);
  std::wstring GetVerbOfCommand(UINT command) const;
  void ReleaseTrackingInterfaces();

  ATL::CDynamicChain* chain_ = nullptr;
  DWORD chain_id_ = 0;
  HMENU menu_ = nullptr;
  HWND owner_ = nullptr;
  IContextMenu* context_menu_ = nullptr;
  IContextMenu2* context_menu2_ = nullptr;
  IContextMenu3* context_menu3_ = nullptr;
  std::map<std::wstring, UINT> verbs_;
};
