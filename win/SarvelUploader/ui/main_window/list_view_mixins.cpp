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

bool SystemScrollsInactiveWindows() { return Util::IsWindowsVersionAtLeast(10, 0, 0); }

}  // namespace ListViewMixins
