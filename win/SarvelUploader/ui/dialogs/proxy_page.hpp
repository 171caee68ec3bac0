#pragma once
// The "Proxy" tab: no proxy or a manual HTTPS proxy with optional
// credentials; the port is checked before anything is stored.
#include "win/SarvelUploader/ui/dialogs/preferences_page_base.hpp"

#include <cstddef>

class CProxyPage : public PreferencesPageBase<CProxyPage> {
public:
  enum : int {
    NoProxyId = 1001,
    AutoDetectId = 1002,
    ManualId = 1003,
    TypeLabelId = 1004,
    TypeId = 1005,
    ServerLabelId = 1006,
    ServerId = 1007,
    PortLabelId = 1008,
    PortId = 1009,
    UseAuthId = 1010,
    UsernameLabelId = 1011,
    UsernameId = 1012,
    PasswordLabelId = 1013,
    PasswordId = 1014,
  };

  // Listens to the proxy settings from construction on.
  CProxyPage();
  ~CProxyPage() override;

  static const PreferencesControl* Controls(std::size_t& count);

  BEGIN_MSG_MAP(CProxyPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(NoProxyId, OnRadioClicked)
    COMMAND_ID_HANDLER(ManualId, OnRadioClicked)
    COMMAND_ID_HANDLER(UseAuthId, OnUseAuthClicked)
    COMMAND_CODE_HANDLER(EN_CHANGE, OnFieldChanged)
    COMMAND_CODE_HANDLER(CBN_SELCHANGE, OnFieldChanged)
    CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  int OnApply();
  void OnSettingsChanged(Settings::Change change) override;

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRadioClicked(WORD code, WORD, HWND, BOOL&);
  LRESULT OnUseAuthClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnFieldChanged(WORD, WORD, HWND, BOOL&);
  void Load();
  void EnableManualGroup(bool enable);
  void EnableAuthGroup(bool enable);
  bool IsChecked(int id) const;

  // Filling the fields sends EN_CHANGE too; that is not the user's change.
  bool loading_ = false;
};
