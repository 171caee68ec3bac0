#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <windows.h>

#include <vector>

namespace {

// A real modeless property sheet of six empty pages in the dialog's place.
struct EmptyPage {
  DLGTEMPLATE dialog;
  WORD menu;
  WORD window_class;
  WORD title;
};
const EmptyPage empty_page = {{WS_CHILD | DS_CONTROL, 0, 0, 0, 0, 120, 60}, 0, 0, 0};
constexpr int PageCount = 6;

INT_PTR CALLBACK PageProcedure(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

struct SheetDialog : Settings::PreferencesDialog {
  explicit SheetDialog(bool can_create) : can_create(can_create) {}
  ~SheetDialog() override {
    if (::IsWindow(window)) ::DestroyWindow(window);
  }
  HWND Create() override {
    ++creates;
    if (!can_create) return nullptr;
    PROPSHEETPAGEW pages[PageCount] = {};
    for (PROPSHEETPAGEW& page : pages) {
      page.dwSize = sizeof(page);
      page.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
      page.pResource = &empty_page.dialog;
      page.pfnDlgProc = &PageProcedure;
      page.pszTitle = L"Page";
    }
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_MODELESS | PSH_PROPSHEETPAGE;
    header.pszCaption = L"Preferences";
    header.nPages = PageCount;
    header.nStartPage = start_page;
    header.ppsp = pages;
    window = reinterpret_cast<HWND>(::PropertySheetW(&header));
    return window;
  }
  HWND Window() const override { return window; }
  void SetStartPage(int page) override { start_page = page; }
  // The page the sheet shows.
  int Selected() const {
    const HWND page = reinterpret_cast<HWND>(::SendMessageW(window, PSM_GETCURRENTPAGEHWND, 0, 0));
    return static_cast<int>(::SendMessageW(window, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0));
  }

  bool can_create;
  HWND window = nullptr;
  int creates = 0;
  int start_page = 0;
};

class SettingsDialogTest : public ::testing::Test {
protected:
  void TearDown() override {
    Settings::SetPreferencesDialogFactory(nullptr);
    Util::ResetSystemVersion();
  }
  // The dialogs' factory, keeping a view of each dialog it made.
  void Factory(bool can_create) {
    Settings::SetPreferencesDialogFactory([this, can_create] {
      auto dialog = std::make_shared<SheetDialog>(can_create);
      made.push_back(dialog);
      return dialog;
    });
  }
  std::vector<std::weak_ptr<SheetDialog>> made;
};

TEST_F(SettingsDialogTest, PagesBeforeWindows7SkipTheNotesPage) {
  const struct {
    DWORD major;
    DWORD minor;
    int page;
    int selected;
  } cases[] = {
      {6, 1, 0, 0}, {6, 1, 1, 1}, {6, 1, 2, 2}, {6, 1, 3, 3}, {6, 1, 5, 5}, {10, 0, 2, 2},
      {6, 0, 0, 0}, {6, 0, 1, 1}, {6, 0, 2, 0}, {6, 0, 3, 2}, {6, 0, 5, 4}, {5, 1, 4, 3},
  };
  Factory(true);
  Settings::SettingsManager settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " page " + std::to_string(c.page));
    Util::SystemVersion version;
    version.major = c.major;
    version.minor = c.minor;
    version.platform = VER_PLATFORM_WIN32_NT;
    Util::OverrideSystemVersion(&version);
    settings.ShowSettingsDialog(c.page);
    ASSERT_EQ(1u, made.size()) << "one dialog, selected again";
    const auto dialog = made[0].lock();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(c.selected, dialog->Selected());
    EXPECT_TRUE(::IsWindowVisible(dialog->window));
  }
}

TEST_F(SettingsDialogTest, ShownOnceClosedAndMadeAgainWhenItsWindowWentAway) {
  Settings::SettingsManager settings;
  settings.ShowSettingsDialog(1);
  EXPECT_FALSE(settings.SettingsDialog()) << "no dialogs: nothing shown";

  Factory(true);
  settings.ShowSettingsDialog(1);
  settings.ShowSettingsDialog(3);
  ASSERT_EQ(1u, made.size());
  HWND first = made[0].lock()->window;
  EXPECT_EQ(1, made[0].lock()->creates);
  EXPECT_EQ(3, made[0].lock()->Selected());

  // Its window destroyed elsewhere: released and made anew.
  ::DestroyWindow(first);
  settings.ShowSettingsDialog(0);
  ASSERT_EQ(2u, made.size());
  EXPECT_TRUE(made[0].expired());
  EXPECT_TRUE(::IsWindow(made[1].lock()->window));

  const HWND second = made[1].lock()->window;
  settings.CloseSettingsDialog();
  EXPECT_FALSE(::IsWindow(second));
  EXPECT_TRUE(made[1].expired()) << "gone with its last owner";
  settings.CloseSettingsDialog();  // nothing open: nothing happens

  settings.ShowSettingsDialog(2);
  const HWND third = made[2].lock()->window;
  settings.CloseAndSave();
  EXPECT_FALSE(::IsWindow(third));
  EXPECT_FALSE(settings.SettingsDialog());
}

TEST_F(SettingsDialogTest, ASheetThatCannotBeMadeIsTriedAgainNextTime) {
  Factory(false);
  Settings::SettingsManager settings;
  settings.ShowSettingsDialog(4);
  ASSERT_EQ(1u, made.size());
  EXPECT_TRUE(settings.SettingsDialog()) << "held without a window";
  EXPECT_EQ(4, made[0].lock()->start_page) << "kept for a sheet made later";
  settings.ShowSettingsDialog(1);
  EXPECT_EQ(2u, made.size());
  EXPECT_TRUE(made[0].expired());
  EXPECT_EQ(1, made[1].lock()->creates);
  settings.CloseSettingsDialog();
  EXPECT_FALSE(settings.SettingsDialog());
}

}  // namespace
