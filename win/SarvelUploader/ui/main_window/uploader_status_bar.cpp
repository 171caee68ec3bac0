#include "win/SarvelUploader/ui/main_window/uploader_status_bar.hpp"

#include "core/engine/facade_transfer_summary.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/util/formatting.hpp"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cstdint>

namespace {

using sarvel::core::detail::utf8_to_wide;

constexpr int SpaceOfferEvent = 20316;
constexpr int LinkLabelId = 30834;
constexpr int SpaceOfferAddressId = 30835;
constexpr int FreeSpaceTextId = 30833;
constexpr int SelectionWithSizeId = 30836;
constexpr int SelectionId = 30837;
constexpr int ProgressWidth96 = 100;

const std::wstring Padding = L"  ";

void DrawProgress(HWND window, HDC dc, const RECT& area, int percent) {
  const int clamped = std::max(0, std::min(percent, 100));
  // Opened for no window: a theme opened for the bar becomes the bar's own,
  // and the status control then paints its whole face as a progress bar.
  if (HTHEME theme = window ? ::OpenThemeData(nullptr, L"PROGRESS") : nullptr) {
    ::DrawThemeBackground(theme, dc, PP_BAR, 0, &area, nullptr);
    RECT content = area;
    ::GetThemeBackgroundContentRect(theme, dc, PP_BAR, 0, &area, &content);
    content.right = content.left + ::MulDiv(content.right - content.left, clamped, 100);
    if (content.right > content.left) ::DrawThemeBackground(theme, dc, PP_FILL, PBFS_NORMAL, &content, nullptr);
    ::CloseThemeData(theme);
    return;
  }
  // Without themes: a sunken frame filled with the highlight colour.
  RECT frame = area;
  ::DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  ::FillRect(dc, &frame, ::GetSysColorBrush(COLOR_BTNFACE));
  frame.right = frame.left + ::MulDiv(frame.right - frame.left, clamped, 100);
  if (frame.right > frame.left) ::FillRect(dc, &frame, ::GetSysColorBrush(COLOR_HIGHLIGHT));
}

void DrawVerticalLine(HDC dc, int x, int top, int bottom, COLORREF colour) {
  const RECT line = {x, top, x + 1, bottom};
  const COLORREF old = ::SetBkColor(dc, colour);
  ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
  ::SetBkColor(dc, old);
}

}  // namespace

// ---- view buttons ----

CUploaderStatusBar::CViewsButtons::~CViewsButtons() {
  if (m_hWnd) DestroyWindow();
  if (m_images) ::ImageList_Destroy(m_images);
  m_images = nullptr;
}

void CUploaderStatusBar::CViewsButtons::OnFinalMessage(HWND) {
  if (m_images) ::ImageList_Destroy(m_images);
  m_images = nullptr;
}

HWND CUploaderStatusBar::CViewsButtons::Create(HWND status_bar, HWND main_window) {
  const HWND window = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, Style, 0, 0, 0, 0, status_bar,
                                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(ControlId)),
                                        ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return nullptr;
  if (!SubclassWindow(window)) {
    ::DestroyWindow(window);
    return nullptr;
  }
  SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
  const int cx = ::GetSystemMetrics(SM_CXSMICON);
  const int cy = ::GetSystemMetrics(SM_CYSMICON);
  const int table = Gdi::AddIconToImageList(&m_images, 371, cx, cy, false);
  const int large = Gdi::AddIconToImageList(&m_images, 372, cx, cy, false);
  TBBUTTON buttons[2] = {};
  buttons[0].iBitmap = table;
  buttons[0].idCommand = MainWindowCommand::ViewTable;
  buttons[1].iBitmap = large;
  buttons[1].idCommand = MainWindowCommand::ViewLargeIcons;
  for (TBBUTTON& button : buttons) {
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_CHECK | BTNS_AUTOSIZE;
    button.iString = -1;
  }
  SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images));
  SendMessage(TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(buttons));
  SendMessage(TB_AUTOSIZE);
  // The buttons' commands go straight to the main window, which routes them.
  SendMessage(TB_SETPARENT, reinterpret_cast<WPARAM>(main_window));
  return m_hWnd;
}

// ---- the bar ----

CUploaderStatusBar::CUploaderStatusBar() = default;

CUploaderStatusBar::~CUploaderStatusBar() = default;

std::wstring CUploaderStatusBar::EscapeAmpersands(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t unit : text) {
    out += unit;
    if (unit == L'&') out += L'&';
  }
  return out;
}

std::wstring CUploaderStatusBar::BuildSpaceOfferUrl() {
  const Settings::LastAuthInfo& auth = Settings::SettingsManager::Instance().LastAuth;
  return AppendUserQuery(Localization::GetString(SpaceOfferAddressId), utf8_to_wide(auth.LastUserID.Get()),
                         utf8_to_wide(auth.LastUserName.Get()));
}

bool CUploaderStatusBar::Attach(HWND status_window, Uploader::IUploaderMainWindow* main_window,
                                Uploader::IUploader* uploader) {
  if (!status_window || m_hWnd) return false;
  m_mainWindow = main_window;
  m_uploader = uploader;
  m_gripWidth = ::GetSystemMetrics(SM_CXVSCROLL) + 1;
  if (!SubclassWindow(status_window)) return false;

  const int panes[] = {WTL::ID_DEFAULT_PANE};
  SetPanes(panes, 1, false);
  // The bar paints the pane itself.
  SetText(0, nullptr, SBT_OWNERDRAW);

  {
    HDC dc = ::GetDC(m_hWnd);
    m_progressWidth = ::MulDiv(ProgressWidth96, ::GetDeviceCaps(dc, LOGPIXELSX), 96);
    ::ReleaseDC(m_hWnd, dc);
  }

  m_link.SetHyperLinkExtendedStyle(HLINK_NOTIFYBUTTON | HLINK_SINGLELINE);
  RECT rect = {};
  const std::wstring label = Localization::GetString(LinkLabelId);
  m_link.Create(m_hWnd, ATL::_U_RECT(&rect), label.c_str(), WS_CHILD);
  m_link.SetLabel(label.c_str());
  // The tool tip shows the target; a single "&" there would be taken as a mnemonic.
  m_link.SetHyperLink(EscapeAmpersands(BuildSpaceOfferUrl()).c_str());

  if (m_viewButtons.Create(m_hWnd, main_window ? main_window->GetHwnd() : ::GetParent(m_hWnd))) {
    SIZE max_size = {};
    m_viewButtons.SendMessage(TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&max_size));
    m_viewButtonsSize = max_size;
    m_viewButtonsPadding = LOWORD(m_viewButtons.SendMessage(TB_GETPADDING));
    // The tool bar draws its row below a top margin that its size leaves out:
    // the buttons are placed and the bar sized by the buttons themselves.
    RECT button = {};
    m_viewButtons.SendMessage(TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&button));
    m_viewButtonsTop = button.top;
    m_viewButtonsHeight = button.bottom - button.top;
    if (m_viewButtonsHeight > 0) {
      m_fittingHeight = true;
      // The minimum is the drawing area's on some systems and the whole bar's
      // on others: what it gave is measured and made up once.
      int borders[3] = {};
      SendMessage(SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
      int minimum = std::max(0, m_viewButtonsHeight - 2 * borders[1]);
      SendMessage(SB_SETMINHEIGHT, minimum, 0);
      SendMessage(WM_SIZE, 0, 0);
      RECT client = {};
      GetClientRect(&client);
      const int missing = m_viewButtonsHeight - (client.bottom - client.top);
      if (client.bottom > client.top && missing > 0) {
        minimum += missing;
        SendMessage(SB_SETMINHEIGHT, minimum, 0);
        SendMessage(WM_SIZE, 0, 0);
      }
      m_minHeight = minimum;
      m_fittingHeight = false;
    }
  }
  return true;
}

std::wstring CUploaderStatusBar::StatusText(bool tasks_selected) const {
  if (tasks_selected) return std::wstring();
  const auto nodes = m_mainWindow->GetSelectedNodes();
  if (!nodes.empty()) {
    std::uint64_t total = 0;
    bool with_folder = false;
    for (const auto& node : nodes) {
      if (!node) continue;
      if (node->data.isDirectory) with_folder = true;
      total += static_cast<std::uint64_t>(std::max<std::int64_t>(node->data.size, 0));
    }
    const std::wstring count = Util::FormatNumber(nodes.size());
    if (with_folder) return LocalizedText(SelectionId).Arg(L"count", count).Str();
    return LocalizedText(SelectionWithSizeId).Arg(L"count", count).Arg(L"size", Util::FormatSize(false, total)).Str();
  }
  const std::wstring free_space = m_uploader ? m_uploader->GetFreeSpaceText(false) : std::wstring();
  if (free_space.empty()) return std::wstring();
  return LocalizedText(FreeSpaceTextId).Arg(L"free_space", free_space).Str();
}

std::wstring CUploaderStatusBar::TransferText() const {
  Uploader::ITaskManager* tasks = m_uploader ? m_uploader->GetTaskManager() : nullptr;
  const auto summary = tasks ? tasks->GetTransferSummary() : Uploader::ITaskManager::Summary();
  if (!summary || summary->active == 0) return std::wstring();
  return Util::FormatTransferSpeeds(summary->upload_rate, summary->download_rate);
}

int CUploaderStatusBar::MeasureText(const std::wstring& text) const {
  HDC dc = ::GetDC(m_hWnd);
  if (!dc) return 0;
  const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
  SIZE size = {};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
  return size.cx;
}

bool CUploaderStatusBar::ViewButtonsVisible() const {
  return m_viewButtons.m_hWnd && m_viewButtons.IsWindowVisible();
}

void CUploaderStatusBar::UpdateContent() {
  if (!m_mainWindow || !m_hWnd) return;
  bool changed = false;

  const bool tasks_selected = m_mainWindow->IsTasksSelected();
  const std::wstring text = Padding + StatusText(tasks_selected) + Padding;
  if (text != m_statusText) {
    m_statusText = text;
    m_statusTextWidth = MeasureText(text);
    changed = true;
  }

  const bool buttons = m_mainWindow->HasSelectedTreeNode() || m_mainWindow->IsQuickAccessSelected();
  if (m_viewButtons.m_hWnd) {
    // The separator line and the progress area move with the buttons: a change repaints.
    if (buttons != ViewButtonsVisible()) changed = true;
    m_viewButtons.ShowWindow(buttons ? SW_SHOWNA : SW_HIDE);
    if (buttons) Util::UpdateToolbarCommandStates(m_viewButtons.m_hWnd);
  }

  Uploader::ITaskManager* tasks = m_uploader ? m_uploader->GetTaskManager() : nullptr;
  const auto summary = tasks ? tasks->GetTransferSummary() : Uploader::ITaskManager::Summary();
  const int progress = summary ? static_cast<int>(summary->percent) : 0;
  const bool active = summary && summary->active != 0;
  const std::wstring transfer = Padding + TransferText() + Padding;
  if (progress != m_progress || transfer != m_transferText || active != m_transfersActive) {
    m_progress = progress;
    m_transferText = transfer;
    m_transferTextWidth = MeasureText(transfer);
    m_transfersActive = active;
    changed = true;
  }

  if (m_link.m_hWnd) {
    const bool link = !tasks_selected && m_mainWindow->GetSelectedNodes().empty();
    m_link.ShowWindow(link ? SW_SHOWNA : SW_HIDE);
  }

  LayoutLink();
  if (changed) Invalidate();
}

RECT CUploaderStatusBar::ProgressRect() const {
  RECT client = {};
  GetClientRect(&client);
  RECT area = client;
  if (ViewButtonsVisible())
    area.right = client.right - 2 * m_viewButtonsPadding - m_gripWidth - m_viewButtonsSize.cx - 2;
  else
    area.right = client.right - m_gripWidth;
  area.left = area.right - m_progressWidth;
  area.top = client.top + 2;
  area.bottom = client.bottom - 1;
  return area;
}

void CUploaderStatusBar::LayoutLink() {
  if (!m_link.m_hWnd) return;
  RECT client = {};
  GetClientRect(&client);
  SIZE ideal = {};
  m_link.GetIdealSize(ideal);
  RECT rect = {};
  rect.left = m_statusTextWidth;
  rect.top = client.top + (client.bottom - client.top - ideal.cy) / 2;
  rect.bottom = rect.top + ideal.cy;
  const RECT progress = ProgressRect();
  // A pixel past the measure for the last glyph's ink.
  rect.right = std::min<LONG>(rect.left + ideal.cx + 1, progress.left - m_transferTextWidth - 1);
  if (rect.right < rect.left) rect.right = rect.left;
  RECT current = {};
  m_link.GetWindowRect(&current);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&current), 2);
  if (!::EqualRect(&current, &rect))
    m_link.SetWindowPos(nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                        SWP_NOZORDER | SWP_NOACTIVATE);
}

void CUploaderStatusBar::DoPaint(HDC dc) {
  // The control's own background, frame and size grip.
  ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                    PRF_CLIENT | PRF_ERASEBKGND);
  RECT client = {};
  GetClientRect(&client);
  const HGDIOBJ old_font = ::SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
  const int old_mode = ::SetBkMode(dc, TRANSPARENT);
  const COLORREF old_colour = ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));

  if (ViewButtonsVisible()) {
    const int x = client.right - 2 * m_viewButtonsPadding - m_gripWidth - m_viewButtonsSize.cx - 1;
    DrawVerticalLine(dc, x, client.top + 1, client.bottom - 1, ButtonsLineColour);
  }

  RECT text_area = client;
  if (m_progress != -1 && m_transfersActive) {
    const RECT progress = ProgressRect();
    DrawProgress(m_hWnd, dc, progress, m_progress);
    RECT transfer = {progress.left - m_transferTextWidth, client.top, progress.left, client.bottom};
    ::DrawTextW(dc, m_transferText.c_str(), static_cast<int>(m_transferText.size()), &transfer,
                DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    const int line = transfer.left - 1;
    DrawVerticalLine(dc, line, client.top + 1, client.bottom - 1, ::GetSysColor(COLOR_BTNSHADOW));
    text_area.right = line - 2;
  }
  ::DrawTextW(dc, m_statusText.c_str(), static_cast<int>(m_statusText.size()), &text_area,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);

  ::SetTextColor(dc, old_colour);
  ::SetBkMode(dc, old_mode);
  ::SelectObject(dc, old_font);
}

void CUploaderStatusBar::KeepButtonsHeight() {
  if (m_fittingHeight || m_viewButtonsHeight <= 0) return;
  RECT client = {};
  GetClientRect(&client);
  const int missing = m_viewButtonsHeight - (client.bottom - client.top);
  if (client.bottom <= client.top || missing <= 0) return;
  // The control computes its height again on its own (a theme, a font); the
  // minimum given at attach time can then leave the buttons a pixel short.
  m_fittingHeight = true;
  m_minHeight += missing;
  SendMessage(SB_SETMINHEIGHT, m_minHeight, 0);
  SendMessage(WM_SIZE, 0, 0);
  m_fittingHeight = false;
}

LRESULT CUploaderStatusBar::OnSize(UINT message, WPARAM wparam, LPARAM lparam, BOOL&) {
  if (wparam != SIZE_MINIMIZED && !m_fittingHeight) {
    // The control sizes itself first, so that the buttons are placed in the height it takes.
    const LRESULT result = DefWindowProc(message, wparam, lparam);
    KeepButtonsHeight();
    PlaceViewButtons();
    LayoutLink();
    UpdatePanesLayout();
    return result;
  }
  PlaceViewButtons();
  LayoutLink();
  const LRESULT result = DefWindowProc(message, wparam, lparam);
  if (wparam != SIZE_MINIMIZED) UpdatePanesLayout();
  return result;
}

void CUploaderStatusBar::PlaceViewButtons() {
  if (m_viewButtons.m_hWnd) {
    RECT client = {};
    GetClientRect(&client);
    const int x = client.right - m_gripWidth - m_viewButtonsPadding - m_viewButtonsSize.cx - 1;
    const int height = m_viewButtonsHeight > 0 ? m_viewButtonsHeight : m_viewButtonsSize.cy;
    const int y = std::max<int>(0, (client.bottom - client.top - height + 1) / 2) - m_viewButtonsTop;
    m_viewButtons.SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

LRESULT CUploaderStatusBar::OnLinkClick(int, LPNMHDR header, BOOL& handled) {
  if (!header || header->hwndFrom != m_link.m_hWnd) {
    handled = FALSE;
    return 0;
  }
  if (OpenWebPageEx(BuildSpaceOfferUrl())) {
    m_link.m_bVisited = true;
    m_link.Invalidate();
  }
  TelemetryManager::CountEvent(SpaceOfferEvent);
  return 0;
}
