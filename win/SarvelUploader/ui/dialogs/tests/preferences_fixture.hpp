#pragma once
// The preferences as the program opens them: the real sheet made through
// ShowSettingsDialog over the process's settings, the user's actions counted
// instead of reaching telemetry, and a stand-in main frame window that
// records the commands the pages send it.
#include "core/logging/log_stream.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/preferences_dialog.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/modal_driver.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

namespace preferences_test {

namespace ui = sarvel::test::ui;

// The sheet's Apply button.
constexpr int ApplyButtonId = 0x3021;

inline Settings::SettingsManager& Store() { return Settings::SettingsManager::Instance(); }

// Records the WM_COMMAND ids it gets, as the main frame would act on them.
class FrameRecorder {
public:
  FrameRecorder() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &FrameRecorder::Procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PreferencesTestFrame";
    ::RegisterClassW(&wc);
    window_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~FrameRecorder() {
    MainFrameRegistry::Clear();
    ::DestroyWindow(window_);
  }
  void Register() { MainFrameRegistry::Set(window_, nullptr); }
  const std::vector<WORD>& Commands() const { return commands_; }

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND)
      if (auto* self = reinterpret_cast<FrameRecorder*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
        self->commands_.push_back(LOWORD(wparam));
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_ = nullptr;
  std::vector<WORD> commands_;
};

class PreferencesFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Logging::OpenGuiLog(Settings::GetSettingsFolder());
    SignOut();
    for (Settings::SettingsBase* section : Store().GetSections()) section->Reset();
    Store().Save();
    Settings::SetPreferencesDialogFactory(&MakePreferencesDialog);
    UiEvents::SetCounter([this](int id) { events.push_back(id); });
  }
  void TearDown() override {
    Store().CloseSettingsDialog();
    ui::pump_pending();
    Settings::SetPreferencesDialogFactory(nullptr);
    UiEvents::SetCounter(nullptr);
    SignOut();
  }

  // As the login stores a signed-in user; listeners hear it at the next save.
  static void SignIn(const std::string& uid = "4001", const std::string& login = "ann") {
    Store().LastAuth.LastUserID.Assign(uid);
    Store().LastAuth.LastUserName.Assign(login);
    Store().LastAuth.SetToken("token-of-" + login);
    Store().Save();
  }
  static void SignOut() {
    Store().LastAuth.LastUserID.Assign("");
    Store().LastAuth.LastUserName.Assign("");
    Store().LastAuth.LastUserToken.clear();
    Store().Save();
  }

  // The sheet opened (or activated) on a page, its window null when it failed.
  HWND Open(Settings::PreferencesPage page) {
    Store().ShowSettingsDialog(page);
    ui::pump_pending();
    return Sheet() ? Sheet()->Window() : nullptr;
  }
  static CPreferencesDialog* Sheet() { return static_cast<CPreferencesDialog*>(Store().SettingsDialog().get()); }
  static HWND SheetWindow() { return Sheet() ? Sheet()->Window() : nullptr; }

  static std::vector<std::wstring> Tabs(HWND sheet) { return dialogs_test::SheetTabs(sheet); }
  static HWND CurrentPage(HWND sheet) { return reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }
  static int CurrentIndex(HWND sheet) {
    return static_cast<int>(::SendMessageW(sheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(CurrentPage(sheet)), 0));
  }
  // The shown tab's text.
  static std::wstring CurrentTab(HWND sheet) {
    const std::vector<std::wstring> tabs = Tabs(sheet);
    const int index = CurrentIndex(sheet);
    return index >= 0 && index < static_cast<int>(tabs.size()) ? tabs[index] : std::wstring();
  }
  static void Press(HWND sheet, int id) { ::SendMessageW(::GetDlgItem(sheet, id), BM_CLICK, 0, 0); }

  // Every line of the common gui.log.
  static std::string Log() {
    if (const auto log = Logging::GetGuiLog()) log->flush();
    return sarvel::test::temp_folder::read_file(boost::filesystem::path(Settings::GetSettingsFolder()) / L"gui.log");
  }

  bool Counted(int id) const { return std::find(events.begin(), events.end(), id) != events.end(); }

  std::vector<int> events;
};

}  // namespace preferences_test
