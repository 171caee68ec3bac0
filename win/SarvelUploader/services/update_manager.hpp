#pragma once
// The installation of a downloaded update (the update checks themselves are
// not built yet).
#include <string>

// The one place an installer of ours is downloaded to: the updater folder of
// the user's temporary folder.
std::wstring GetUpdaterInstallerPath();

// Runs the installer that "UpdateFilePath" names, once: true when it started
// (the caller then ends the process). Only the program's own installer path
// is run; any other value is deleted unrun, so that whatever writes the
// user's registry cannot have a program of its choice started.
bool CheckPendingUpdate(bool silent);
