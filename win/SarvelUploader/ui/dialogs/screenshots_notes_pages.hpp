#pragma once
// The "Screenshots" and "Notes" tabs: the global hot keys of the capture
// actions and of the notes companion. A key given to one action is taken
// from every other action on both pages, so no two actions share a key.
#include "win/SarvelUploader/ui/dialogs/preferences_page_base.hpp"
#include "win/SarvelUploader/ui/toolkit/hot_key_edit.hpp"

#include <cstddef>

class CNotesPage;

// Posted by a page to itself so that a registration failure is reported once it is on screen.
constexpr UINT WM_HOTKEY_FAILURE_CHECK = WM_APP + 0x64;

class CScreenshotsPage : public PreferencesPageBase<CScreenshotsPage> {
public:
  enum : int {
    EnableId = 1001,
    RegionEditId = 1002,
    RegionLabelId = 1003,
    PublishEditId = 1004,
    PublishLabelId = 1005,
    FullScreenEditId = 1006,
    FullScreenLabelId = 1007,
    WindowEditId = 1008,
    WindowLabelId = 1009,
    NameComboId = 1010,
    TypeComboId = 1011,
  };
  static constexpr int EditCount = 4;

  // Listens to the screenshot and hot-key settings from construction on.
  CScreenshotsPage();
  ~CScreenshotsPage() override;

  static const PreferencesControl* Controls(std::size_t& count);

  BEGIN_MSG_MAP(CScreenshotsPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_HOTKEY_FAILURE_CHECK, OnFailureCheck)
    COMMAND_ID_HANDLER(EnableId, OnEnableClicked)
    COMMAND_HANDLER(NameComboId, CBN_SELCHANGE, OnComboChanged)
    COMMAND_HANDLER(TypeComboId, CBN_SELCHANGE, OnComboChanged)
    CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  int OnApply();
  void OnSettingsChanged(Settings::Change change) override;

  // Set by the sheet when both pages exist.
  void LinkTo(CNotesPage* notes) { notes_ = notes; }
  // Clears the changed edit's keys wherever this page's edits hold them.
  void TakeKeysOf(const HotKeyEdit& changed);
  // The edit of an action, in the order of the ids above.
  HotKeyEdit& Edit(int index) { return edits_[index]; }

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFailureCheck(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnableClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnComboChanged(WORD, WORD, HWND, BOOL&);
  void Load();
  void EnableEdits(bool enable);
  void OnKeyChanged(HotKeyEdit& edit);
  void ShowFailureWarning();

  HotKeyEdit edits_[EditCount];
  HWND nameCombo_ = nullptr;
  HWND typeCombo_ = nullptr;
  CNotesPage* notes_ = nullptr;
};

class CNotesPage : public PreferencesPageBase<CNotesPage> {
public:
  enum : int {
    EnableId = 1001,
    OpenEditId = 1002,
    OpenLabelId = 1003,
    CreateEditId = 1004,
    CreateLabelId = 1005,
  };
  static constexpr int EditCount = 2;

  // Listens to the hot-key settings from construction on.
  CNotesPage();
  ~CNotesPage() override;

  static const PreferencesControl* Controls(std::size_t& count);

  BEGIN_MSG_MAP(CNotesPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_HOTKEY_FAILURE_CHECK, OnFailureCheck)
    COMMAND_ID_HANDLER(EnableId, OnEnableClicked)
    CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  int OnApply();
  void OnSettingsChanged(Settings::Change change) override;

  void LinkTo(CScreenshotsPage* screenshots) { screenshots_ = screenshots; }
  void TakeKeysOf(const HotKeyEdit& changed);
  HotKeyEdit& Edit(int index) { return edits_[index]; }

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFailureCheck(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnableClicked(WORD, WORD, HWND, BOOL&);
  void Load();
  void EnableEdits(bool enable);
  void OnKeyChanged(HotKeyEdit& edit);
  void ShowFailureWarning();

  HotKeyEdit edits_[EditCount];
  CScreenshotsPage* screenshots_ = nullptr;
};
