#pragma once
// "Sarvel settings": the one modeless property sheet of the preferences. The
// settings container holds it; ShowSettingsDialog makes or activates it.
#include "platform/wtl_app.hpp"
#include "platform/wtl_propsheet.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/advanced_page.hpp"
#include "win/SarvelUploader/ui/dialogs/autoupload_page.hpp"
#include "win/SarvelUploader/ui/dialogs/general_page.hpp"
#include "win/SarvelUploader/ui/dialogs/proxy_page.hpp"
#include "win/SarvelUploader/ui/dialogs/screenshots_notes_pages.hpp"

#include <memory>

#include <windows.h>
#include <prsht.h>

class CPreferencesDialog : public WTL::CPropertySheetImpl<CPreferencesDialog>,
                           public WTL::CMessageFilter,
                           public Settings::Listener,
                           public Settings::PreferencesDialog {
public:
  using SheetBase = WTL::CPropertySheetImpl<CPreferencesDialog>;
  static constexpr int PageCount = 6;

  CPreferencesDialog();
  ~CPreferencesDialog() override;

  // Settings::PreferencesDialog.
  HWND Create() override;
  HWND Window() const override { return m_hWnd; }
  void SetStartPage(int page) override { SetActivePage(page); }
  int PageIndex(int page) const override;

  BOOL PreTranslateMessage(MSG* message) override;
  void OnSettingsChanged(Settings::Change change) override;
  void OnSheetInitialized();

  // The sheet's index of the Auto-upload page, -1 while it is not one of them.
  int AutouploadIndex() const;

  CGeneralPage& General() { return general_; }
  CAutouploadPage& Autoupload() { return autoupload_; }

  BEGIN_MSG_MAP(CPreferencesDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(SheetBase)
  END_MSG_MAP()

private:
  static int CALLBACK TelemetryCallback(HWND window, UINT message, LPARAM lparam);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  // A page's handle into the sheet (or the pending array); false when none could be made.
  template <class Page>
  bool AddSheetPage(Page& page, int slot);
  static bool UserLoggedIn();
  // The window's index of a page handle, -1 when the sheet does not hold it.
  int SheetIndexOf(HPROPSHEETPAGE page) const;

  // Destroyed in reverse: Advanced first, General last.
  CGeneralPage general_;
  CScreenshotsPage screenshots_;
  CNotesPage notes_;
  CProxyPage proxy_;
  CAutouploadPage autoupload_;
  CAdvancedPage advanced_;
  // Each page's handle by Settings::PreferencesPage, null for a page not added.
  HPROPSHEETPAGE handles_[PageCount] = {};
  bool has_notes_ = false;
  bool filtering_ = false;
};

// The factory the program gives the settings container.
std::shared_ptr<Settings::PreferencesDialog> MakePreferencesDialog();
