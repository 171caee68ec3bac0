#pragma once
// The image viewer's floating toolbar: no window of its own but a message
// map the viewer chains in, rendered into a premultiplied bitmap that the
// viewer alpha-blends over the picture, sending its commands to the viewer
// as WM_COMMAND. It hides itself 3 s after the last mouse activity unless
// the mouse rests on one of its buttons.
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

// The colours and metrics the viewer and its toolbar share, by system
// version and the high-contrast setting.
struct ViewerStyle {
  // 0 view background, 1 toolbar background, 2 hover fill, 3 pressed fill,
  // 4 button text, 5 icon tint, 6 hovered icon and text, 7 disabled (and the
  // viewer's status text); 0xAARRGGBB.
  std::uint32_t colors[8] = {};
  std::wstring fontName;
  float fontSize = 10.0f;
  std::int32_t inset = 0;
  std::int32_t height = 0;
  bool highContrast = false;

  // From the system's version and its high-contrast setting.
  ViewerStyle();
  // Nothing set: the start of the table's rows.
  struct Blank {};
  explicit ViewerStyle(Blank) {}
  // The palette of the system version alone (major, minor).
  static ViewerStyle ForVersion(DWORD major, DWORD minor);
  // Replaces the colours by system colours when the setting is on.
  void ApplyHighContrast(const HIGHCONTRASTW& setting);
  void ApplyHighContrast();
};

struct ViewerToolbarButton {
  std::int32_t command = 0;
  std::wstring text;
  std::shared_ptr<Gdiplus::Bitmap> image;
  RECT rect = {};
  bool enabled = true;
  bool shown = true;
};

// Each pixel becomes its luminance times the tint, keeping its alpha; drawn unscaled.
void DrawTintedImage(Gdiplus::Graphics& graphics, Gdiplus::Image& image, float r, float g, float b, POINT at);
// The named family, else the generic sans serif; null when neither makes a font.
std::unique_ptr<Gdiplus::Font> CreateGdiplusFont(const std::wstring& family, float points);

class ImageViewerToolbar {
public:
  static constexpr UINT_PTR HideTimer = 500;
  static constexpr UINT HideDelay = 3000;

  ImageViewerToolbar();
  ~ImageViewerToolbar();
  ImageViewerToolbar(const ImageViewerToolbar&) = delete;
  ImageViewerToolbar& operator=(const ImageViewerToolbar&) = delete;

  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId = 0);

  // Five "PNG" ids for 100 %, 125 %, 150 %, 175 % and 200 %; 0 for none.
  void AddButton(std::int32_t command, const UINT (&images)[5], const std::wstring& text);
  void EnableButton(std::int32_t command, bool enabled);
  void ShowButton(std::int32_t command, bool shown);
  void Show();
  void Toggle();
  int HitTest(POINT client) const;
  void Layout();
  void Render();
  SIZE MeasureButton(const ViewerToolbarButton& button);
  void OnStyleChanged();

  void SetOwner(HWND owner) { owner_ = owner; }
  void SetDpi(const DpiScale& dpi) { dpi_ = dpi; }
  DpiScale& Dpi() { return dpi_; }
  // The viewer places it; the size stays the layout's.
  void MoveTo(int left, int top);

  const RECT& GetRect() const { return rect_; }
  HBITMAP GetCache() const { return cache_; }
  bool IsVisible() const { return visible_; }
  int GetHovered() const { return hovered_; }
  int GetPressed() const { return pressed_; }
  const std::vector<ViewerToolbarButton>& GetButtons() const { return buttons_; }
  const ViewerStyle& GetStyle() const { return style_; }
  void SetStyle(const ViewerStyle& style);

private:
  void DrawButton(Gdiplus::Graphics& graphics, const ViewerToolbarButton& button, bool hovered, bool pressed);
  void Invalidate();
  void RestartTimer();

  std::vector<ViewerToolbarButton> buttons_;
  HWND owner_ = nullptr;
  DpiScale dpi_ = DpiScale();
  HBITMAP cache_ = nullptr;
  void* cacheBits_ = nullptr;
  RECT rect_ = {};
  int hovered_ = -1;
  int pressed_ = -1;
  bool visible_ = true;
  bool capturing_ = false;
  ViewerStyle style_;
};
