#include "win/SarvelUploader/startup/command_line.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, OptionsAsTheStartersWriteThem) {
  const struct {
    const wchar_t* line;
    bool silent, report_upload, shell_ext, autostart;
    const wchar_t* public_link;
    const wchar_t* token;
    const wchar_t* login;
  } cases[] = {
      {L"Sarvel.exe", false, false, false, false, L"", L"", L""},
      {L"Sarvel.exe -SILENT", true, false, false, false, L"", L"", L""},
      {L"Sarvel.exe -SiLeNt -shellext", true, false, true, false, L"", L"", L""},
      {L"Sarvel.exe -reportupload", false, true, false, false, L"", L"", L""},
      {L"Sarvel.exe -reportUpload", false, true, false, false, L"", L"", L""},
      {L"Sarvel.exe -publiclink -Silent", true, false, false, false, L"", L"", L""},
      {L"Sarvel.exe -publiclink \"C:\\A b.txt\"", false, false, false, false, L"C:\\A b.txt", L"", L""},
      {L"Sarvel.exe -publiclink C:\\a -publiclink C:\\B", false, false, false, false, L"C:\\B", L"", L""},
      {L"Sarvel.exe -publiclink C:\\a -silent", true, false, false, false, L"C:\\a", L"", L""},
      {L"Sarvel.exe -settoken", false, false, false, false, L"", L"", L""},
      {L"Sarvel.exe -settoken QUJD -autostart", false, false, false, true, L"", L"QUJD", L""},
      {L"Sarvel.exe -settoken -autostart", false, false, false, true, L"", L"", L""},
      {L"Sarvel.exe -reportLoginAndUid user:42", false, false, false, false, L"", L"", L"user:42"},
      {L"Sarvel.exe /silent --silent -silent=1 silent -silentx", false, false, false, false, L"", L"", L""},
      {L"-silent", true, false, false, false, L"", L"", L""},
      {L"Sarvel.exe -silent -silent", true, false, false, false, L"", L"", L""},
  };
  for (const auto& c : cases) {
    CommandLine line;
    line.Parse(c.line);
    EXPECT_EQ(c.silent, line.silent) << c.line;
    EXPECT_EQ(c.report_upload, line.reportUpload) << c.line;
    EXPECT_EQ(c.shell_ext, line.shellExt) << c.line;
    EXPECT_EQ(c.autostart, line.autostart) << c.line;
    EXPECT_EQ(std::wstring(c.public_link), line.publicLink) << c.line;
    EXPECT_EQ(std::wstring(c.token), line.setToken) << c.line;
    EXPECT_EQ(std::wstring(c.login), line.reportLoginAndUid) << c.line;
  }
}

TEST(CommandLine, EveryFlagOption) {
  const struct {
    const wchar_t* option;
    bool CommandLine::*flag;
  } cases[] = {
      {L"-install", &CommandLine::install},         {L"-uninstall", &CommandLine::uninstall},
      {L"-uninstallcomplete", &CommandLine::uninstallComplete},
      {L"-exit", &CommandLine::exit},               {L"-shutdown", &CommandLine::shutdown},
      {L"-createreport", &CommandLine::createReport}, {L"-logout", &CommandLine::logout},
      {L"-autostart", &CommandLine::autostart},     {L"-aftersetup", &CommandLine::afterSetup},
      {L"-desktoplink", &CommandLine::desktopLink}, {L"-startmenu", &CommandLine::startMenu},
      {L"-shellext", &CommandLine::shellExt},       {L"-silent", &CommandLine::silent},
      {L"-loginfornotes", &CommandLine::loginForNotes}, {L"-reportUpload", &CommandLine::reportUpload},
      {L"-reportBecauseOfCrash", &CommandLine::reportBecauseOfCrash},
  };
  for (const auto& c : cases) {
    CommandLine line;
    line.Parse((std::wstring(L"Sarvel.exe ") + c.option).c_str());
    int set = 0;
    for (const auto& other : cases) set += line.*other.flag ? 1 : 0;
    EXPECT_TRUE(line.*c.flag) << c.option;
    EXPECT_EQ(1, set) << c.option;
  }
  const CommandLine& process = CommandLine::Instance();
  EXPECT_EQ(&process, &CommandLine::Instance());
  EXPECT_FALSE(process.silent) << "the test program is started without options";
}

}  // namespace
