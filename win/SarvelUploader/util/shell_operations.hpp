#pragma once
// The shell as the windows, the tray and the services reach it: Explorer
// windows, opening with the default program, moves and deletes as Explorer
// does them, file type names, shortcuts, and the sync folder's own icon and
// localized name through its desktop.ini.
#include <windows.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Util {

// Receives the shell's result of an Explorer job.
using ExplorerCallback = std::function<void(HRESULT)>;

// Both return at once: a system worker thread opens Explorer, the parent
// folder with the item selected or the folder itself. False, and the
// callback is never called, when the path does not exist or the job cannot
// be queued.
bool ShowItemInFolderAsync(const std::wstring& path, ExplorerCallback callback);
bool OpenFolderAsync(const std::wstring& path, ExplorerCallback callback);

// The item selected in the folder; without an item, the Explorer window that
// already shows the folder, else a new one.
void ShowInExplorer(const std::wstring& folder, const std::wstring& itemName);
HWND FindExplorerWindow(const std::wstring& folder);

// Opens the file with its default program; whether the shell could.
bool ShellOpen(const std::wstring& path);
// Without any dialog while the recycle bin takes the item; what it cannot
// take is deleted only when the user says so. Failures are ignored.
void DeleteToRecycleBin(const std::wstring& path);
// The shell's result code (0 when everything moved).
int MoveWithShell(HWND owner, const std::vector<std::wstring>& sources, const std::vector<std::wstring>& destinations,
                  WORD flags);

// The shell's name of the file type ("txt" or ".txt"); empty when it has none.
std::wstring GetFileTypeName(const std::wstring& extension);

// Empty when the folder is empty.
std::wstring MakeShortcutPath(const std::wstring& folder, const std::wstring& fileName);
// Failures are silent. Needs COM on the calling thread.
void CreateShortcut(const std::wstring& folder, const std::wstring& fileName, const std::wstring& targetPath,
                    const std::wstring& arguments, const std::wstring& iconLocation);

// A reference to a resource of the executable: "@<exe>,-<id>" for texts,
// "\"<exe>\",-<id>" for icons.
std::wstring MakeIconLocation(int resourceId, bool textReference);
// The string-table entry with the product's name in the interface language.
int GetLocalizedFolderNameId();

// Gives the sync folder its icon and localized name, or takes them away.
void SetFolderAppearance(const std::wstring& folder, bool on);

// The names other parts of the program call these by.
inline std::wstring GetFileTypeInfo(const std::wstring& extension) { return GetFileTypeName(extension); }
inline int MoveItems(HWND owner, WORD flags, const std::vector<std::wstring>& sources,
                     const std::vector<std::wstring>& destinations) {
  return MoveWithShell(owner, sources, destinations, flags);
}
inline bool QueueIfPathExists(const std::wstring& path, ExplorerCallback callback = ExplorerCallback(),
                              bool openItself = false) {
  return openItself ? OpenFolderAsync(path, std::move(callback)) : ShowItemInFolderAsync(path, std::move(callback));
}

}  // namespace Util

// The contents of the sync folder's desktop.ini.
class FolderLook {
public:
  explicit FolderLook(const std::wstring& folder);

  // False when desktop.ini cannot be opened, or writing or flushing it fails:
  // a half-written file must not be hidden and registered as the folder's look.
  bool Write() const;

  // Tests: desktop.ini is written through what the opener gives (null when it
  // cannot open); an empty opener puts back the file.
  using Opener = std::function<std::unique_ptr<std::streambuf>(const std::wstring& path)>;
  static void SetOpenerForTests(Opener opener);

private:
  std::wstring m_folder;
  std::wstring m_iniPath;
  std::wstring m_localizedName;
  std::wstring m_infoTip;
  std::wstring m_iconResource;
  std::wstring m_iconFile;
  int m_iconIndex = 0;
};
