#pragma once
// The program's command line, parsed once on first use into flags and texts
// that its readers only ask. Options match whole and without regard to case.
#include <string>

class CommandLine {
public:
  // The process-wide record; the first call parses GetCommandLineW.
  static const CommandLine& Instance();

  CommandLine();
  // Fills the record from a command line as CommandLineToArgvW splits it.
  void Parse(const wchar_t* command_line);

  bool install = false;
  bool uninstall = false;
  bool uninstallComplete = false;
  bool exit = false;
  bool shutdown = false;
  bool createReport = false;
  bool logout = false;
  bool autostart = false;
  bool afterSetup = false;
  bool desktopLink = false;
  bool startMenu = false;
  bool shellExt = false;
  bool silent = false;
  bool loginForNotes = false;
  std::wstring reportLoginAndUid;
  bool reportUpload = false;
  bool reportBecauseOfCrash = false;
  std::wstring publicLink;
  // A protected token: never written to a log.
  std::wstring setToken;
};
