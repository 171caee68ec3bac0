#pragma once
// What every preferences page shares: a template built in memory from the
// page's control table, the page record the sheet takes, the changed marks
// that drive "Apply", and PSN_APPLY routed to the page's OnApply. Every page
// listens to the settings sections it shows.
#include "platform/atl_dialog.hpp"
#include "platform/wtl_crack.hpp"
#include "platform/wtl_propsheet.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/settings/settings_base.hpp"

#include <cstddef>
#include <string>

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

// One control of a page's template, in dialog units. A text id of 0 is the
// empty text.
struct PreferencesControl {
  ATL::CMemDlgTemplate::StdCtrlType type;
  int id;
  short x, y, cx, cy;
  DWORD style;
  int text_id;
  DWORD ex_style = 0;
};

// A group box; one without a caption is transparent unless told otherwise.
inline PreferencesControl PreferencesGroupBox(short x, short y, short cx, short cy, int text_id = 0) {
  return PreferencesControl{ATL::CMemDlgTemplate::CTRL_BUTTON, -1, x, y, cx, cy, BS_GROUPBOX, text_id,
                            text_id == 0 ? static_cast<DWORD>(WS_EX_TRANSPARENT) : 0u};
}

constexpr short PreferencesPageWidth = 258;
constexpr short PreferencesPageHeight = 178;
// What every control of a page gets besides its own style.
constexpr DWORD PreferencesControlStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;

// The table's controls into a template, each with the base styles.
inline void AddPreferencesControls(ATL::CMemDlgTemplate& dialog, const PreferencesControl* controls, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const PreferencesControl& c = controls[i];
    const RECT rc = {c.x, c.y, c.x + c.cx, c.y + c.cy};
    const std::wstring text = c.text_id ? Localization::GetString(c.text_id) : std::wstring();
    dialog.AddStdControl(c.type, static_cast<WORD>(c.id), rc, PreferencesControlStyle | c.style, c.ex_style,
                         text.c_str());
  }
}

// T gives `static const PreferencesControl* Controls(std::size_t& count)` and
// `int OnApply()`; its message map chains to PreferencesPageBase<T>.
template <class T>
class PreferencesPageBase : public WTL::CPropertyPageImpl<T>, public Settings::Listener {
public:
  using PageBase = PreferencesPageBase<T>;

  explicit PreferencesPageBase(int caption_id) : caption_id_(caption_id) {}
  PreferencesPageBase(const PreferencesPageBase&) = delete;
  PreferencesPageBase& operator=(const PreferencesPageBase&) = delete;

  void DoInitTemplate() {
    caption_ = Localization::GetString(caption_id_);
    const RECT frame = {0, 0, PreferencesPageWidth, PreferencesPageHeight};
    this->m_Template.Create(caption_.c_str(), frame, WS_CHILD | DS_SETFONT | DS_FIXEDSYS, WS_EX_CONTROLPARENT,
                            L"MS Shell Dlg", 8, 0, 0, DEFAULT_CHARSET);
    std::size_t count = 0;
    const PreferencesControl* controls = T::Controls(count);
    AddPreferencesControls(this->m_Template, controls, count);
  }

  // The page's handle for the sheet; null when it cannot be made.
  HPROPSHEETPAGE CreatePage() { return this->Create(); }

  // Enables "Apply".
  void MarkChanged() {
    if (this->m_hWnd) ::SendMessageW(this->GetParent(), PSM_CHANGED, reinterpret_cast<WPARAM>(this->m_hWnd), 0);
  }
  // After the controls were reloaded from settings changed underneath.
  void MarkUnchanged() {
    if (this->m_hWnd) ::SendMessageW(this->GetParent(), PSM_UNCHANGED, reinterpret_cast<WPARAM>(this->m_hWnd), 0);
  }

  int CaptionId() const { return caption_id_; }

  // PSN_APPLY (and the other sheet notices) only from the sheet or the page:
  // the window library's page map checks the sender.
  BEGIN_MSG_MAP(PreferencesPageBase)
    CHAIN_MSG_MAP(WTL::CPropertyPageImpl<T>)
  END_MSG_MAP()

  // PSNRET_NOERROR, or PSNRET_INVALID to keep the sheet on the page.
  int OnApply() { return PSNRET_NOERROR; }

  void OnSettingsChanged(Settings::Change) override {}

protected:
  ~PreferencesPageBase() = default;

private:
  int caption_id_;
  std::wstring caption_;
};
