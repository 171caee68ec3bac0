#pragma once
// Icons as 32-bit bitmaps with alpha, for menu items: drawn through the
// theme library's buffered painting where it has it, else on an opaque
// near-black ground.
#include <cstdint>
#include <map>

#include <windows.h>

namespace Gdi {

class BufferedPaint {
public:
  BufferedPaint();
  // The theme functions from `theme_library` in the system folder; one without
  // them acts as a system without buffered painting.
  explicit BufferedPaint(const wchar_t* theme_library);
  ~BufferedPaint();
  BufferedPaint(const BufferedPaint&) = delete;
  BufferedPaint& operator=(const BufferedPaint&) = delete;

  // The executable's icon resource at the small-icon size; the bitmap stays the object's.
  HBITMAP GetResourceIconBitmap(std::uint32_t icon_id);
  // A new bitmap of `size` the caller owns; null without an icon.
  HBITMAP ConvertIcon(HICON icon, SIZE size);
  // "IsAppThemed" was found and answers true.
  bool IsAppThemed() const;

private:
  using IsAppThemedFn = BOOL(WINAPI*)();
  using GetBitsFn = HRESULT(WINAPI*)(HANDLE, RGBQUAD**, int*);
  using BeginFn = HANDLE(WINAPI*)(HDC, const RECT*, int, void*, HDC*);
  using EndFn = HRESULT(WINAPI*)(HANDLE, BOOL);

  void UpdateThemingState();
  HBITMAP Convert(HICON icon, int width, int height);
  HBITMAP BufferedForm(HICON icon, int width, int height);
  HBITMAP OpaqueForm(HICON icon, int width, int height);
  void MakePremultiplied(HANDLE buffer, HICON icon, int width, int height);

  bool themed_ = false;
  HMODULE uxtheme_ = nullptr;
  std::map<std::uint32_t, HBITMAP> cache_;
  IsAppThemedFn is_app_themed_ = nullptr;
  GetBitsFn get_bits_ = nullptr;
  BeginFn begin_ = nullptr;
  EndFn end_ = nullptr;
};

}  // namespace Gdi
