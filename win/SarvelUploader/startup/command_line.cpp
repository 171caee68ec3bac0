/*
 * Splits a command line by the Windows rules and looks up each argument, in lower case, in two
 * tables that point at the record's own members: one for flags, one for options that take a text.
 * Instance() does this once for the process, and Parse can fill any other record. Arguments found
 * in neither table are ignored.
 */
#include "win/SarvelUploader/startup/command_line.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cwctype>
#include <map>

namespace {

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

struct ArgvHolder {
  wchar_t** argv;
  ~ArgvHolder() {
    // CommandLineToArgvW returns the array and its texts as one block, so a single LocalFree
    // releases both.
    if (argv) ::LocalFree(argv);
  }
};

}  // namespace

const CommandLine& CommandLine::Instance() {
  static const CommandLine record = [] {
    CommandLine parsed;
    parsed.Parse(::GetCommandLineW());
    return parsed;
  }();
  return record;
}

CommandLine::CommandLine() = default;

// Clears the record first, so nothing of an earlier parse remains; a null or unsplittable line
// leaves it at its defaults.
void CommandLine::Parse(const wchar_t* command_line) {
  *this = CommandLine();
  int count = 0;
  ArgvHolder args{command_line ? ::CommandLineToArgvW(command_line, &count) : nullptr};
  if (!args.argv) return;
  const std::map<std::wstring, bool*> flags = {
      {Lower(L"-install"), &install},
      {Lower(L"-uninstall"), &uninstall},
      {Lower(L"-uninstallcomplete"), &uninstallComplete},
      {Lower(L"-exit"), &exit},
      {Lower(L"-shutdown"), &shutdown},
      {Lower(L"-createreport"), &createReport},
      {Lower(L"-logout"), &logout},
      {Lower(L"-autostart"), &autostart},
      {Lower(L"-aftersetup"), &afterSetup},
      {Lower(L"-desktoplink"), &desktopLink},
      {Lower(L"-startmenu"), &startMenu},
      {Lower(L"-shellext"), &shellExt},
      {Lower(L"-silent"), &silent},
      {Lower(L"-loginfornotes"), &loginForNotes},
      {Lower(L"-reportUpload"), &reportUpload},
      {Lower(L"-reportBecauseOfCrash"), &reportBecauseOfCrash},
  };
  const std::map<std::wstring, std::wstring*> valued = {
      {Lower(L"-reportLoginAndUid"), &reportLoginAndUid},
      {Lower(L"-publiclink"), &publicLink},
      {Lower(L"-settoken"), &setToken},
  };
  for (int i = 0; i < count; ++i) {
    const std::wstring option = Lower(args.argv[i]);
    const auto flag = flags.find(option);
    if (flag != flags.end()) {
      *flag->second = true;
      continue;
    }
    const auto value = valued.find(option);
    // An option at the very end has no value and is dropped.
    if (value == valued.end() || i + 1 >= count) continue;
    // A value is never an option: the next option keeps its meaning.
    const std::wstring next = Lower(args.argv[i + 1]);
    // So "-publiclink -silent" leaves the link empty and still sets `silent` on the next turn.
    if (flags.count(next) || valued.count(next)) continue;
    *value->second = args.argv[i + 1];
    // The value is used up. It was stored in its original case, as only the comparison is lowered.
    ++i;
  }
}
