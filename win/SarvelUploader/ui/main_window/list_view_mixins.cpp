#include "win/SarvelUploader/ui/main_window/list_view_mixins.hpp"

namespace ListViewMixins {

RowLook ChooseRowLook(bool themed, bool selected, bool hot, bool focused) {
  RowLook look;
  if (!selected && !hot) return look;
  if (themed) {
    look.themed = true;
    if (hot && selected)
      look.theme_state = LISS_HOTSELECTED;
    else if (hot)
      look.theme_state = LISS_HOT;
    else if (focused)
      look.theme_state = LISS_SELECTED;
    else
      look.theme_state = LISS_SELECTEDNOTFOCUS;
    return look;
  }
  // Without a theme a hot row of an unfocused list keeps the background.
  if (focused)
    look.system_colour = selected ? COLOR_MENUHILIGHT : COLOR_HOTLIGHT;
  else if (selected)
    look.system_colour = COLOR_MENUBAR;
  return look;
}

namespace {

int Luminance(COLORREF c) { return (299 * GetRValue(c) + 587 * GetGValue(c) + 114 * GetBValue(c)) / 1000; }

int Distance(COLORREF a, COLORREF b) {
  const int d = Luminance(a) - Luminance(b);
  return d < 0 ? -d : d;
}

// Below this a fill is not told from the background, nor text from its fill.
constexpr int VisibleFillDistance = 8;
constexpr int ReadableTextDistance = 96;

}  // namespace

RowColours ChooseRowColours(const RowLook& look, bool focused, COLORREF background, COLORREF (*system_colour)(int)) {
  RowColours colours;
  colours.fill = background;
  if (look.system_colour >= 0) {
    colours.fill = system_colour(look.system_colour);
    for (const int fallback : {COLOR_3DLIGHT, COLOR_BTNSHADOW}) {
      if (Distance(colours.fill, background) >= VisibleFillDistance) break;
      colours.fill = system_colour(fallback);
    }
  }
  const bool marked = look.system_colour >= 0 && focused;
  const COLORREF highlight = system_colour(COLOR_HIGHLIGHTTEXT);
  const COLORREF plain = system_colour(COLOR_WINDOWTEXT);
  colours.text = marked ? highlight : plain;
  if (marked && Distance(highlight, colours.fill) < ReadableTextDistance &&
      Distance(plain, colours.fill) > Distance(highlight, colours.fill))
    colours.text = plain;
  return colours;
}

bool SystemScrollsInactiveWindows() { return Util::IsWindowsVersionAtLeast(10, 0, 0); }

}  // namespace ListViewMixins
