/*
 * Fills, lays out, paints and answers clicks on the news band. SetNews turns an item into title,
 * body, link caption and picture; GetDesiredSize places them for a given width, and DoPaint draws
 * from the rectangles and text blocks that layout left behind, so a layout has to precede a useful
 * paint. Clicks on the band, the link button or the cross all post WM_CLOSE, and OnClose is the
 * one place that tells the news service the item is dismissed. One DpiScale, read on first use,
 * serves fonts, picture and layout.
 */
#include "win/SarvelUploader/ui/main_window/uploader_news_view.hpp"

#include "core/managers/news.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using sarvel::core::detail::utf8_to_wide;

// A click on the band or on its link button counts its own event and then, through WM_CLOSE,
// ClosedEvent as well; the cross counts ClosedEvent alone.
constexpr int BandClickedEvent = 20484;
constexpr int LinkClickedEvent = 20485;
constexpr int ClosedEvent = 20486;

// The band shows the item's block meant for the program's own windows.
const sarvel::core::detail::news_block* ShownBlock(const boost::shared_ptr<NewsItem>& item) {
  // The result points into the item's news and owns nothing, so callers use it while they still
  // hold the item.
  if (!item || !item->news) return nullptr;
  return &item->news->menu_block;
}

// An inch has 720 tenths of a point, so 90 at 96 DPI gives 90 * 96 / 720 = 12 pixels. The caller
// owns the font.
HFONT CreateArialFont(int tenths_of_point, int dpi_y) {
  LOGFONTW font = {};
  ::lstrcpynW(font.lfFaceName, L"Arial", LF_FACESIZE);
  // A negative height asks GDI for the character height; a positive one would mean the whole cell
  // and give smaller letters.
  font.lfHeight = -::MulDiv(tenths_of_point, dpi_y, 720);
  font.lfQuality = Util::IsWindowsVersionAtLeast(6, 0, 0) ? DEFAULT_QUALITY : CLEARTYPE_QUALITY;
  return ::CreateFontIndirectW(&font);
}

// The button starts without a size, which GetDesiredSize gives it later. For a child window the
// menu argument carries the control id that the command and notify handlers compare.
HWND CreateButton(HWND parent, const std::wstring& text, UINT id) {
  return ::CreateWindowExW(0, L"BUTTON", text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP,
                           CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
}

// Any failed step gives an empty pointer, which the layout treats as a band without a picture.
Gdi::BitmapPtr IconPicture(LPCWSTR name, HINSTANCE module, int side) {
  HICON icon = Gdi::LoadIconWithScaleDown(module, name, SIZE{side, side});
  if (!icon) return Gdi::BitmapPtr();
  // IconToBitmap destroys the icon.
  HBITMAP bitmap = Gdi::IconToBitmap(icon);
  if (!bitmap) return Gdi::BitmapPtr();
  Gdi::BitmapPtr picture = Gdi::BitmapFromHBitmap(bitmap);
  ::DeleteObject(bitmap);
  return picture;
}

bool IsOpenableNewsAddress(const std::wstring& address) {
  // A blank would make the shell's helper treat the text as a tagged link.
  return IsWebAddress(address) && address.find(L' ') == std::wstring::npos;
}

}  // namespace

CUploaderNewsView::CUploaderNewsView() = default;

CUploaderNewsView::~CUploaderNewsView() {
  // The window goes while the members still exist, so WM_DESTROY still reaches OnDestroy and the
  // fonts are freed.
  if (m_hWnd) DestroyWindow();
}

void CUploaderNewsView::SetDpiForTest(int dpi_x, int dpi_y) {
  // The next Scale() call then reads the screen again. Fonts and a picture already made keep their
  // size.
  if (dpi_x <= 0 || dpi_y <= 0) {
    m_dpiRead = false;
    m_scale = DpiScale();
    return;
  }
  m_scale = DpiScale::Fixed(dpi_x, dpi_y);
  m_dpiRead = true;
}

DpiScale& CUploaderNewsView::Scale() {
  // The flag also protects a fixed test scale, which the first use would otherwise replace.
  if (!m_dpiRead) {
    m_scale = DpiScale();
    m_scale.DpiX();
    m_dpiRead = true;
  }
  return m_scale;
}

LRESULT CUploaderNewsView::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  m_closeButton = CreateButton(m_hWnd, Localization::GetString(35137), CloseButtonId);
  m_linkButton = CreateButton(m_hWnd, std::wstring(), LinkButtonId);
  const int dpi_y = Scale().DpiY();
  m_titleFont = CreateArialFont(112, dpi_y);
  m_bodyFont = CreateArialFont(90, dpi_y);
  LOGFONTW icon_font = {};
  // If the query fails, m_linkFont stays null and the button keeps its default font.
  if (::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof icon_font, &icon_font, 0))
    m_linkFont = ::CreateFontIndirectW(&icon_font);
  // The text blocks only borrow these fonts; the view owns them and deletes them in OnDestroy.
  m_title.font = m_titleFont;
  m_body.font = m_bodyFont;
  if (m_linkButton && m_linkFont) ::SendMessageW(m_linkButton, WM_SETFONT, reinterpret_cast<WPARAM>(m_linkFont), FALSE);
  // An item set before the window existed was only stored. This second call gives the link button
  // its caption and shows or hides the band, so it must follow the creation of the buttons.
  SetNews(m_item);
  return 0;
}

LRESULT CUploaderNewsView::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  for (HFONT* font : {&m_titleFont, &m_bodyFont, &m_linkFont}) {
    if (*font) ::DeleteObject(*font);
    *font = nullptr;
  }
  // Cleared together with the deleted fonts, so that no text block keeps a dead handle.
  m_title.font = m_body.font = nullptr;
  // Lets the rest of the message map and the default processing see WM_DESTROY too.
  handled = FALSE;
  return 0;
}

void CUploaderNewsView::SetNews(const boost::shared_ptr<NewsItem>& item) {
  m_picture.reset();
  // The argument may be m_item itself, as in OnCreate, so m_item must not be reset before this
  // assignment. LoadPicture below reads the stored item.
  m_item = item;
  std::wstring title;
  std::wstring body;
  std::wstring caption;
  if (const auto* block = ShownBlock(item)) {
    title = utf8_to_wide(block->header);
    body = utf8_to_wide(block->body);
    // Without an address the caption stays empty, which hides the button further down.
    if (!block->buttons.empty() && !block->buttons.front().url.empty())
      caption = utf8_to_wide(block->buttons.front().title);
    LoadPicture();
  }
  m_title.text = title;
  m_body.text = body;
  if (!m_hWnd) return;
  if (m_linkButton) {
    ::SetWindowTextW(m_linkButton, caption.c_str());
    ::ShowWindow(m_linkButton, caption.empty() ? SW_HIDE : SW_SHOW);
  }
  // Any item shows the band, even one without texts; only null hides it.
  ShowWindow(item ? SW_SHOW : SW_HIDE);
  Invalidate();
}

// Expects m_picture to be empty, as SetNews leaves it: the full file is tried only while there is
// no picture, so a leftover one could stay.
void CUploaderNewsView::LoadPicture() {
  const auto* block = ShownBlock(m_item);
  if (!block) return;
  DpiScale& scale = Scale();
  switch (block->icon.type) {
    case sarvel::core::detail::news_icon_type::custom: {
      const int target = scale.ScaleX(PictureSize);
      // The standard picture is drawn for 96 DPI; any other screen takes the full one.
      if (target == PictureSize && !block->icon.url_sd_file.empty())
        m_picture = Gdi::LoadBitmapFromFile(utf8_to_wide(block->icon.url_sd_file));
      // Also the fallback at 96 DPI when the standard file is absent or does not load.
      if (!m_picture && !block->icon.url_file.empty())
        m_picture = Gdi::LoadBitmapFromFile(utf8_to_wide(block->icon.url_file));
      // Only the height is limited and the width follows by the same factor: with a target of 84,
      // a picture of 300 by 168 gets the factor 0.5 and becomes 150 by 84. Smaller pictures are
      // not enlarged.
      if (m_picture && static_cast<int>(m_picture->GetHeight()) > target) {
        const double factor = static_cast<double>(target) / m_picture->GetHeight();
        const SIZE scaled = {static_cast<LONG>(std::lround(m_picture->GetWidth() * factor)),
                             static_cast<LONG>(std::lround(m_picture->GetHeight() * factor))};
        m_picture = Gdi::ResizeBitmap(m_picture, scaled);
      }
      break;
    }
    case sarvel::core::detail::news_icon_type::disk:
      m_picture = IconPicture(MAKEINTRESOURCEW(DiskIconId), ::GetModuleHandleW(nullptr), scale.ScaleX(IconSize));
      break;
    case sarvel::core::detail::news_icon_type::editor:
      m_picture = IconPicture(MAKEINTRESOURCEW(EditorIconId), ::GetModuleHandleW(nullptr), scale.ScaleX(IconSize));
      break;
    case sarvel::core::detail::news_icon_type::info:
      m_picture = IconPicture(IDI_INFORMATION, nullptr, scale.ScaleX(IconSize));
      break;
    // Other types leave the band without a picture, and the texts get its room.
    default:
      break;
  }
}

// Only the width of the argument counts. The height results from the placed parts and is at least
// the scaled picture side. Calling this moves the buttons and rewrites the rectangles DoPaint
// uses.
SIZE CUploaderNewsView::GetDesiredSize(SIZE client) {
  DpiScale& scale = Scale();
  const int width = client.cx;
  Layout::Bounds bounds(scale);
  bounds.width = width;
  bounds.SetHeight(PictureSize);
  Layout::FlowPlacer placer(bounds);
  RECT placed = {};

  const bool with_picture = static_cast<bool>(m_picture);
  m_pictureRect = RECT{};
  if (with_picture) {
    Layout::ImageLayout picture(m_picture, &m_pictureRect);
    picture.minWidth = PictureSize;
    picture.minHeight = PictureSize;
    placer.Place(placed, 0, 0, picture);
  }

  // Without a picture the title takes over its 84 units: 400 + 84 = 484.
  Controls::TextLayout title(&m_title, m_hWnd, with_picture ? 400 : 484);
  title.Margins(10, 16, 0, 0);
  title.maxLines = 3;
  placer.Place(placed, 3, 0, title);

  // The layout's sizes are meant for 96 DPI, so the pixel width is converted back: 1050 pixels at
  // 144 DPI become 700, and the body gets 700 - 290 = 410. At 640 the formula would also give 350,
  // so the width grows without a jump until it stops at 480.
  const int width96 = scale.DpiX() > 0 ? ::MulDiv(width, 96, scale.DpiX()) : width;
  int body_width = width96 <= 640 ? 350 : std::min(width96 - 290, 480);
  if (!with_picture) body_width += PictureSize;
  Controls::TextLayout body(&m_body, m_hWnd, body_width);
  body.Margins(10, 5, 0, 10);
  body.minHeight = 30;
  body.maxLines = 4;
  placer.Place(placed, 2, 3, body);

  Layout::Button link(m_linkButton, 100, 24);
  link.Margins(47, -3, 0, 0);
  placer.Place(placed, 3, 2, link);

  Layout::Control close(m_closeButton, 16, 16);
  close.Margins(0, 10, 10, 0);
  placer.Place(placed, 1, 0, close);

  Layout::PlaceHolder separator(0, 1, &m_separatorRect);
  placer.Place(placed, 0, 1, separator);

  return SIZE{width, std::max<LONG>(scale.ScaleY(PictureSize), placer.Lowest())};
}

// WTL's double buffering suppresses the background erase, so the whole client area has to be
// filled here before anything is drawn on it.
void CUploaderNewsView::DoPaint(HDC dc) {
  RECT client = {};
  GetClientRect(&client);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOW));
  if (m_picture) {
    const int w = static_cast<int>(m_picture->GetWidth());
    const int h = static_cast<int>(m_picture->GetHeight());
    int x = m_pictureRect.left;
    int y = m_pictureRect.top;
    const int room_w = m_pictureRect.right - m_pictureRect.left;
    const int room_h = m_pictureRect.bottom - m_pictureRect.top;
    // A picture that differs from its rectangle is centred, not stretched: 64 pixels in a room of
    // 84 move by (84 - 64) / 2 = 10.
    if (room_w != w || room_h != h) {
      x += (room_w - w) / 2;
      y += (room_h - h) / 2;
    }
    Gdiplus::Graphics graphics(dc);
    graphics.DrawImage(m_picture.get(), x, y, w, h);
  }
  m_title.Paint(dc);
  m_body.Paint(dc);
  // The layout supplies only the top and bottom of the line; it always spans the full client
  // width.
  RECT line = m_separatorRect;
  line.left = client.left;
  line.right = client.right;
  ::FillRect(dc, &line, ::GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT CUploaderNewsView::DrawCloseButton(NMCUSTOMDRAW& draw) {
  // Computed once: the band is laid out for the screen's DPI, which does not change.
  static const int inset = DpiScale().ScaleX(3);
  // Two pixels at 96 DPI, three at 144.
  static const float pen_width = 2.0f * DpiScale().DpiX() / 96.0f;
  ::FillRect(draw.hdc, &draw.rc, ::GetSysColorBrush(COLOR_WINDOW));
  // Pressed is tested before hot, because a button under the mouse can be both.
  const Gdiplus::ARGB colour = (draw.uItemState & CDIS_SELECTED) ? 0xFF000000u
                               : (draw.uItemState & CDIS_HOT)    ? 0xFF696969u
                                                                 : 0xFFB2B2B2u;
  Gdiplus::Graphics graphics(draw.hdc);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  Gdiplus::Pen pen(Gdiplus::Color(colour), pen_width);
  const int left = draw.rc.left + inset;
  const int top = draw.rc.top + inset;
  const int right = draw.rc.right - inset;
  const int bottom = draw.rc.bottom - inset;
  graphics.DrawLine(&pen, left, top, right, bottom);
  graphics.DrawLine(&pen, right, top, left, bottom);
  // Keeps the control from drawing its own face over the cross.
  return CDRF_SKIPDEFAULT;
}

LRESULT CUploaderNewsView::OnNotify(UINT, WPARAM, LPARAM lparam, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  if (!header || header->code != NM_CUSTOMDRAW) {
    handled = FALSE;
    return 0;
  }
  auto& draw = *reinterpret_cast<NMCUSTOMDRAW*>(lparam);
  // The cross is drawn at the first stage, before the button has painted anything; the link button
  // keeps its normal look.
  if (header->idFrom == CloseButtonId && draw.dwDrawStage == CDDS_PREERASE) return DrawCloseButton(draw);
  switch (draw.dwDrawStage) {
    case CDDS_PREPAINT:
    case CDDS_POSTPAINT:
    case CDDS_PREERASE:
    case CDDS_POSTERASE:
    case CDDS_ITEMPREPAINT:
    case CDDS_ITEMPOSTPAINT:
    case CDDS_ITEMPREERASE:
    case CDDS_ITEMPOSTERASE:
      return CDRF_DODEFAULT;
    default:
      handled = FALSE;
      return 0;
  }
}

LRESULT CUploaderNewsView::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
  // With the capture the release arrives here even if the pointer has left the band, and
  // OnLButtonUp takes the capture as the sign that the press began here.
  SetCapture();
  return 0;
}

LRESULT CUploaderNewsView::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&) {
  if (::GetCapture() != m_hWnd) return 0;
  ::ReleaseCapture();
  TelemetryManager::CountEvent(BandClickedEvent);
  if (const auto* block = ShownBlock(m_item)) {
    if (!block->url.empty()) {
      const std::wstring address = utf8_to_wide(block->url);
      // The address comes from the server: only a web page may leave the program.
      if (IsOpenableNewsAddress(address))
        OpenWebPage(address);
      else
        Logging::WriteGuiLogLine("News: band link is not a web address, not opened, news id = " +
                                 std::to_string(m_item->id));
    }
  }
  // Posted, not sent, so that OnClose and whatever the service then does to the windows run after
  // this handler has returned.
  PostMessage(WM_CLOSE);
  return 0;
}

LRESULT CUploaderNewsView::OnCloseButton(WORD, WORD, HWND, BOOL&) {
  PostMessage(WM_CLOSE);
  return 0;
}

LRESULT CUploaderNewsView::OnLinkButton(WORD, WORD, HWND, BOOL&) {
  TelemetryManager::CountEvent(LinkClickedEvent);
  if (const auto* block = ShownBlock(m_item)) {
    if (!block->buttons.empty() && !block->buttons.front().url.empty())
      OpenWebPage(utf8_to_wide(block->buttons.front().url));
  }
  PostMessage(WM_CLOSE);
  return 0;
}

// The message counts as handled, which keeps DefWindowProc from destroying the window.
LRESULT CUploaderNewsView::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  TelemetryManager::CountEvent(ClosedEvent);
  // The band stays: the service hands every window an empty item, which hides it.
  if (m_item) {
    if (NewsService* service = NewsService::Instance()) service->DismissNews(m_item->id);
  }
  return 0;
}
