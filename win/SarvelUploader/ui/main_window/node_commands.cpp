/*
 * Adds the cloud commands for a selection to an existing menu, either in front of a given command
 * or at the end. AppendNodeCommands decides from the number of nodes, their kind and the variant
 * which commands fit, and the Inserter puts them in place with text and icon. The same function is
 * also handed to the shell context menu through a table of function pointers.
 */
#include "win/SarvelUploader/ui/main_window/node_commands.hpp"

#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/startup/shell_context_menu.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <string>

namespace {

// These repeat the values of MainWindowCommand and must stay equal to them: AddCommandIcon looks
// pictures up by these ids, and BuildTreeNodeMenu searches for KeepOnlineOnly.
constexpr UINT CopyLinkCommand = 21028;
constexpr UINT ConfigureAccessCommand = 21040;
constexpr UINT ShowInExplorerCommand = 21037;
constexpr UINT SaveToComputerCommand = 21035;
constexpr UINT KeepOnlineOnlyCommand = 21036;
// Variant 0 gives 31373, variant 1 gives 31374.
constexpr int CopyLinkText = 31373;  // plus the variant
constexpr int ConfigureAccessText = 31632;
constexpr int ShowInExplorerText = 31630;
constexpr int SaveToComputerText = 31629;
constexpr int KeepOnlineOnlyText = 31628;

// Looks for the anchor once, on construction. New items go directly above it, so the order of
// calls is the order in the menu. With `before` 0 or not found, items are appended.
class Inserter {
public:
  Inserter(HMENU menu, UINT before)
      : menu_(menu), before_(before), by_command_(before != 0 && ::GetMenuState(menu, before, MF_BYCOMMAND) != UINT(-1)) {}
  void Add(UINT flags, UINT command, const std::wstring& text) {
    if (by_command_) ::InsertMenuW(menu_, before_, MF_BYCOMMAND | flags, command, text.c_str());
    else ::AppendMenuW(menu_, flags, command, text.c_str());
  }
  void Add(UINT command, int text_id) {
    Add(MF_STRING, command, Localization::GetString(text_id));
    AddCommandIcon(menu_, command);
  }
  void AddSeparator() {
    if (by_command_) ::InsertMenuW(menu_, before_, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
    else ::AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
  }

private:
  HMENU menu_;
  UINT before_;
  bool by_command_;
};

}  // namespace

void AppendNodeCommands(HMENU menu, UINT before, const std::vector<Uploader::CDiskNodeData>& nodes, int variant,
                        bool separator) {
  if (nodes.empty()) return;
  const boost::optional<std::string> first_path = nodes.front().GetPath();
  if (!first_path) {
    Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + nodes.front().name + "\"");
    return;
  }
  const bool single = nodes.size() == 1;
  const bool root = single && first_path->empty();

  Inserter insert(menu, before);
  // A lone root gets ShowInExplorer, SaveToComputer and KeepOnlineOnly; several nodes get just the
  // last two; a single folder with variant 1 gets all five.
  if (single && !root) insert.Add(CopyLinkCommand, CopyLinkText + variant);
  if (single && !root && nodes.front().isDirectory) insert.Add(ConfigureAccessCommand, ConfigureAccessText);
  if (single && (variant != 0 || root)) insert.Add(ShowInExplorerCommand, ShowInExplorerText);
  insert.Add(SaveToComputerCommand, SaveToComputerText);
  insert.Add(KeepOnlineOnlyCommand, KeepOnlineOnlyText);
  if (separator) insert.AddSeparator();
}

// The table stores plain function pointers, so a change to the parameters of AppendNodeCommands
// has to be made in ShellContextMenuWindowServices too.
void RegisterShellContextMenuWindowServices() {
  ShellContextMenuWindowServices services;
  services.appendNodeCommands = &AppendNodeCommands;
  services.firstCommandAfterSeparator = &Util::FirstCommandAfterSeparator;
  services.clampXToNearestMonitor = &ClampXToNearestMonitor;
  SetShellContextMenuWindowServices(services);
}
