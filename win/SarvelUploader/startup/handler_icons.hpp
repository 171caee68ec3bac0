#pragma once
// The program icons of local file handlers: an image list for the chooser's
// tiles and a small bitmap per Open-with menu item, from the shell's system
// image list, or for a PNG icon location drawn on the user's accent colour.
// GUI thread only.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

#include <windows.h>
#include <commctrl.h>

class HandlerApp;
class HandlerAppsList;

// The icon's index in the system image list; 0 (the generic document) when
// the shell's lookup is not there.
std::int32_t GetCachedImageIndex(const std::wstring& path, std::int32_t index);
// One image per entry, in list order; the caller owns the list.
HIMAGELIST CreateHandlerImageList(const boost::shared_ptr<HandlerAppsList>& list, bool small);
// A 32-bit bitmap of the small-icon size; the caller owns it.
HBITMAP CreateHandlerMenuBitmap(const boost::shared_ptr<HandlerApp>& handler);
// The PNG at `path` on the accent colour, centred in a 32-bit bitmap of `size`, never enlarged.
HBITMAP RenderPngIcon(const std::wstring& path, SIZE size);
// The accent colour of menus as 0xAARRGGBB; opaque white without one.
std::uint32_t MenuAccentColor();
