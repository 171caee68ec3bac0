// The drop target's bookkeeping and its right-button menu, and the drop zone
// window driven through the messages a user's actions send.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>
#include <shlobj.h>

#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_zone_wnd.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_drop_target.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"

namespace ui = sarvel::test::ui;

namespace {

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::Ok, Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr));
    owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner_);
    UiEvents::SetCounter([this](int id) { events_.push_back(id); });
  }
  void TearDown() override {
    UiEvents::SetCounter(nullptr);
    MainFrameRegistry::Clear();
    ::DestroyWindow(owner_);
    Gdiplus::GdiplusShutdown(gdiplus_);
    ::OleUninitialize();
  }

  ULONG_PTR gdiplus_ = 0;
  HWND owner_ = nullptr;
  std::vector<int> events_;
};

// A data object of the given formats: files, cloud paths.
ATL::CComPtr<IDataObject> MakeObject(bool files, bool cloudPaths) {
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
  if (files) Ole::SetFileDrop(object, {L"C:\\windows\\win.ini"});
  if (cloudPaths) {
    const std::string block = DragDrop::BuildCloudPathsBlock({"a"});
    Ole::SetGlobalData(object, Ole::GlobalFormat(DragDrop::CloudPathsFormat), block.data(), block.size());
  }
  return object;
}

class RecordingDelegate : public Ole::DropTargetImpl::Delegate {
public:
  bool CanAccept(IDataObject*) override { return accept; }
  DWORD GetEffect(DWORD, POINTL, DWORD allowed) override { return effect & allowed; }
  void OnDragLeave() override { ++leaves; }
  bool OnDrop(IDataObject*, DWORD e) override {
    drops.push_back(e);
    return e != 0;
  }
  DWORD GetMenuEffects() override { return menuEffects; }

  bool accept = true;
  DWORD effect = DROPEFFECT_COPY;
  DWORD menuEffects = 7;
  int leaves = 0;
  std::vector<DWORD> drops;
};

// Reads the popup menu when it shows and picks the item at `pick` (0 based
// among the selectable items) with the keyboard, or Esc for -1.
struct MenuReader {
  std::vector<std::wstring> texts;
  std::wstring defaultText;
  std::wstring shot;  // a picture of the menu when set
  std::thread thread;

  void Start(int pick) {
    thread = std::thread([this, pick] {
      HWND menuWindow = nullptr;
      for (int i = 0; i < 2000 && !menuWindow; ++i) {
        menuWindow = ::FindWindowW(L"#32768", nullptr);
        if (!menuWindow || !::IsWindowVisible(menuWindow)) {
          menuWindow = nullptr;
          ::Sleep(10);
        }
      }
      if (!menuWindow) return;
      HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
      const int count = ::GetMenuItemCount(menu);
      const UINT def = ::GetMenuDefaultItem(menu, FALSE, 0);
      for (int i = 0; i < count; ++i) {
        wchar_t text[64] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 63;
        ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        if (info.fType & MFT_SEPARATOR) {
          texts.push_back(L"-");
          continue;
        }
        texts.push_back(text);
        if (info.wID == def) defaultText = text;
      }
      if (!shot.empty()) ui::save_window_png(menuWindow, shot);
      if (pick < 0) {
        ::PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
      }
      for (int i = 0; i <= pick; ++i) ::PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
      ::PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    });
  }
  void Join() {
    if (thread.joinable()) thread.join();
  }
};

TEST_F(WindowTest, DropTargetKeepsTheOleContract) {
  RecordingDelegate delegate;
  ATL::CComPtr<IDropTarget> target(Ole::DropTargetImpl::Create(owner_, &delegate));
  ASSERT_TRUE(target);
  ATL::CComPtr<IDataObject> object = MakeObject(true, false);
  POINTL at = {5, 5};
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(E_INVALIDARG, target->DragEnter(nullptr, MK_LBUTTON, at, &effect));
  EXPECT_EQ(E_INVALIDARG, target->DragEnter(object, MK_LBUTTON, at, nullptr));
  EXPECT_EQ(E_INVALIDARG, target->Drop(nullptr, 0, at, &effect));

  // Refused: no effect at any point and no leave notice.
  delegate.accept = false;
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  EXPECT_EQ(S_OK, target->DragEnter(object, MK_LBUTTON, at, &effect));
  EXPECT_EQ(0u, effect);
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(S_OK, target->DragOver(MK_LBUTTON, at, &effect));
  EXPECT_EQ(0u, effect);
  EXPECT_EQ(S_OK, target->DragLeave());
  EXPECT_EQ(0, delegate.leaves);

  // Accepted, left button: the delegate's effect, leave told, drop performed.
  delegate.accept = true;
  delegate.effect = DROPEFFECT_MOVE;
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  EXPECT_EQ(S_OK, target->DragEnter(object, MK_LBUTTON, at, &effect));
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_MOVE), effect);
  EXPECT_EQ(S_OK, target->DragLeave());
  EXPECT_EQ(1, delegate.leaves);
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  EXPECT_EQ(S_OK, target->DragEnter(object, MK_LBUTTON, at, &effect));
  EXPECT_EQ(S_OK, target->Drop(object, 0, at, &effect));
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_MOVE), effect);
  EXPECT_EQ((std::vector<DWORD>{DROPEFFECT_MOVE}), delegate.drops);
}

std::wstring MenuShotPath() {
  wchar_t exe[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  folder.resize(folder.find_last_of(L'\\') + 1);
  folder += L"screenshots";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\drop_zone";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const int dpi = ui::expected_dpi();
  return folder + L"\\drop-menu" + (dpi == 96 ? L"" : L"-" + std::to_wstring(dpi) + L"dpi") + L".png";
}

TEST_F(WindowTest, RightButtonDropAsksWithTheAllowedEffectsOnly) {
  struct Case {
    const char* what;
    DWORD effect;       // the delegate's answer
    DWORD menuEffects;  // what the delegate offers
    DWORD allowed;      // what the source allows
    int pick;
    std::vector<std::wstring> texts;
    std::wstring defaultText;
    DWORD dropped;
  };
  const Case cases[] = {
      {"all offered, move default", DROPEFFECT_MOVE, 7, 7, 2,
       {L"Copy", L"Move", L"Create link", L"-", L"Cancel"}, L"Move", DROPEFFECT_LINK},
      {"combination has no default", DROPEFFECT_COPY | DROPEFFECT_LINK, 7, 7, 0,
       {L"Copy", L"Move", L"Create link", L"-", L"Cancel"}, L"", DROPEFFECT_COPY},
      {"move only", DROPEFFECT_MOVE, DROPEFFECT_MOVE, 7, 0, {L"Move", L"-", L"Cancel"}, L"Move", DROPEFFECT_MOVE},
      {"copy-only source", DROPEFFECT_COPY, 7, DROPEFFECT_COPY, 1, {L"Copy", L"-", L"Cancel"}, L"Copy", 0},
      {"escape", DROPEFFECT_COPY, 7, 7, -1, {L"Copy", L"Move", L"Create link", L"-", L"Cancel"}, L"Copy", 0},
  };
  for (const Case& c : cases) {
    RecordingDelegate delegate;
    delegate.effect = c.effect;
    delegate.menuEffects = c.menuEffects;
    ATL::CComPtr<IDropTarget> target(Ole::DropTargetImpl::Create(owner_, &delegate));
    ATL::CComPtr<IDataObject> object = MakeObject(true, false);
    POINTL at = {40, 40};
    DWORD effect = c.allowed;
    ASSERT_EQ(S_OK, target->DragEnter(object, MK_RBUTTON, at, &effect));
    MenuReader reader;
    if (c.menuEffects == 7 && c.allowed == 7 && c.effect == DROPEFFECT_MOVE) reader.shot = MenuShotPath();
    reader.Start(c.pick);
    effect = c.allowed;
    EXPECT_EQ(S_OK, target->Drop(object, 0, at, &effect));
    reader.Join();
    EXPECT_EQ(c.texts, reader.texts) << c.what;
    EXPECT_EQ(c.defaultText, reader.defaultText) << c.what;
    EXPECT_EQ(c.dropped, effect) << c.what;
    ASSERT_EQ(1u, delegate.drops.size()) << c.what;
    EXPECT_EQ(c.dropped, delegate.drops[0]) << c.what;
  }
}

class FrameOperations : public MainFrameRegistry::IFrameOperations {
public:
  void ShowMainWindow() override { ++shown; }
  int shown = 0;
};

std::wstring ScreenshotFolder() {
  wchar_t exe[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  folder.resize(folder.find_last_of(L'\\') + 1);
  folder += L"screenshots";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\drop_zone";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// The picture the window hands to the layered update, alpha kept.
void SaveLook(CDropZoneWnd& zone, const std::string& state) {
  HBITMAP dib = zone.PaintToBitmap();
  ASSERT_TRUE(dib);
  DIBSECTION section = {};
  ::GetObjectW(dib, sizeof section, &section);
  {
    Gdiplus::Bitmap picture(section.dsBm.bmWidth, section.dsBm.bmHeight, section.dsBm.bmWidth * 4,
                            PixelFormat32bppPARGB, static_cast<BYTE*>(section.dsBm.bmBits));
    CLSID png = {};
    ::CLSIDFromString(L"{557CF406-1A04-11D3-9A73-0000F81EF32E}", &png);
    const int dpi = ui::expected_dpi();
    const std::wstring name = ScreenshotFolder() + L"\\" + std::wstring(state.begin(), state.end()) +
                              (dpi == 96 ? L"" : L"-" + std::to_wstring(dpi) + L"dpi") + L".png";
    EXPECT_EQ(Gdiplus::Ok, picture.Save(name.c_str(), &png, nullptr)) << state;
  }
  ::DeleteObject(dib);
}

TEST_F(WindowTest, DropZoneWindowShapeLookAndMouse) {
  FrameOperations frame;
  MainFrameRegistry::Set(owner_, nullptr, &frame);
  Uploader::CUploaderDisplayInfoHolder display;
  CDropZoneWnd zone;
  const int dpi = ui::expected_dpi();
  const int side = 96 * dpi / 96;
  EXPECT_EQ(side, zone.GetSize().cx);
  EXPECT_EQ(side, zone.GetSize().cy);

  zone.Create(nullptr, 0, 0, nullptr, &display);
  EXPECT_FALSE(zone.IsWindow());  // no owner, no window
  zone.Create(owner_, 200, 150, nullptr, &display);
  ASSERT_TRUE(zone.IsWindow());
  EXPECT_EQ(0x80088u, static_cast<DWORD>(zone.GetWindowLongPtrW(GWL_EXSTYLE)) & ~static_cast<DWORD>(WS_EX_NOACTIVATE));
  EXPECT_EQ(static_cast<DWORD>(WS_POPUP), static_cast<DWORD>(zone.GetWindowLongPtrW(GWL_STYLE)) &
                                              ~static_cast<DWORD>(WS_CLIPSIBLINGS | WS_VISIBLE));
  EXPECT_EQ(L"Sarvel.DropZone", ui::window_text(zone));
  RECT window = {};
  zone.GetWindowRect(&window);
  EXPECT_EQ(side, window.right - window.left);
  EXPECT_EQ(side, window.bottom - window.top);
  EXPECT_EQ(200, window.left);
  const RECT close = zone.GetCloseRect();
  if (dpi == 96) {
    EXPECT_EQ(72, close.left);
    EXPECT_EQ(16, close.top);
    EXPECT_EQ(81, close.right);
    EXPECT_EQ(25, close.bottom);
  } else {
    EXPECT_EQ(static_cast<LONG>(side * 0.76f), close.left);
    EXPECT_EQ(static_cast<LONG>(side * 0.17f), close.top);
  }

  // Tooltip tools: the balloon and the close tip; the record's size is the platform's.
  ASSERT_TRUE(::IsWindow(zone.GetTooltip()));
  EXPECT_EQ(2, ::SendMessageW(zone.GetTooltip(), TTM_GETTOOLCOUNT, 0, 0));
  EXPECT_EQ(sizeof(TOOLINFOW), zone.GetBalloonTool().cbSize);
  EXPECT_EQ(1u, zone.GetBalloonTool().uId);
  EXPECT_EQ(static_cast<UINT>(TTF_TRACK), zone.GetBalloonTool().uFlags);

  // Every point of the window is a caption.
  const POINT probes[] = {{window.left + 1, window.top + 1}, {window.left + side / 2, window.top + side / 2}};
  for (const POINT& p : probes)
    EXPECT_EQ(HTCAPTION, zone.SendMessageW(WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)));

  zone.ShowWindow(SW_SHOWNOACTIVATE);
  EXPECT_EQ(127, zone.GetAlpha());
  SaveLook(zone, "idle");
  // What the system itself shows of the layered window, beside the picture.
  ui::save_screenshot(zone, "drop_zone", "idle-on-screen");

  // The welcome balloon stands above the disc and goes with HideBalloon.
  zone.ShowBalloon(true);
  ASSERT_TRUE(ui::pump_until([&] { return ui::is_visible(zone.GetTooltip()); }));
  RECT balloon = {};
  ::GetWindowRect(zone.GetTooltip(), &balloon);
  EXPECT_EQ(window.top + 18, balloon.bottom);
  ui::save_screenshot(zone.GetTooltip(), "drop_zone", "welcome-balloon");
  zone.HideBalloon();
  EXPECT_TRUE(ui::pump_until([&] { return !ui::is_visible(zone.GetTooltip()); }));

  // Hover: the cursor on the disc and the window's own timer tick.
  POINT centre = {window.left + side / 2, window.top + side / 2};
  ::SetCursorPos(centre.x, centre.y);
  zone.SendMessageW(WM_TIMER, CDropZoneWnd::HoverTimerId, 0);
  EXPECT_TRUE(zone.IsHover());
  EXPECT_EQ(204, zone.GetAlpha());
  SaveLook(zone, "hover");

  // A drag over it: the glow near the centre.
  POINTL onDisc = {centre.x + side / 4, centre.y};
  EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), zone.GetEffect(0, onDisc, 7));
  EXPECT_TRUE(zone.IsDragOver());
  EXPECT_EQ(235, zone.GetAlpha());
  SaveLook(zone, "drag-over");
  zone.OnDragLeave();
  EXPECT_FALSE(zone.IsDragOver());

  // Moving, then the position kept in the display information.
  zone.SendMessageW(WM_ENTERSIZEMOVE, 0, 0);
  EXPECT_EQ(204, zone.GetAlpha());
  SaveLook(zone, "moving");
  zone.SetWindowPos(nullptr, 260, 170, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  zone.SendMessageW(WM_EXITSIZEMOVE, 0, 0);
  EXPECT_FALSE(zone.IsMoving());
  ASSERT_TRUE(display.Get()->dropZone.position);
  EXPECT_EQ(260, display.Get()->dropZone.position->x);
  EXPECT_EQ(170, display.Get()->dropZone.position->y);

  // Right click: the owner is asked for its menu at the point.
  zone.SendMessageW(WM_NCRBUTTONDOWN, HTCAPTION, MAKELPARAM(270, 180));
  MSG msg = {};
  // Posted at once: read straight from the queue, before any pumping takes it.
  ASSERT_TRUE(::PeekMessageW(&msg, owner_, CDropZoneWnd::ShowMenuMessage, CDropZoneWnd::ShowMenuMessage, PM_REMOVE));
  EXPECT_EQ(MAKELPARAM(270, 180), msg.lParam);
  EXPECT_EQ(0u, msg.wParam);

  // Double click opens the main window.
  zone.SendMessageW(WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(270, 180));
  EXPECT_EQ(1, frame.shown);

  // A real click on the cross hides the window and turns the setting off
  // (the press on a caption runs the system's move loop until the release).
  auto& general = Settings::SettingsManager::Instance().General;
  general.ShowDropZone.Assign(true);
  RECT crossScreen = zone.GetCloseRect();
  ::MapWindowPoints(zone, nullptr, reinterpret_cast<POINT*>(&crossScreen), 2);
  const POINT cross = {(crossScreen.left + crossScreen.right) / 2, (crossScreen.top + crossScreen.bottom) / 2};
  ::SetCursorPos(cross.x, cross.y);
  INPUT click[2] = {};
  click[0].type = click[1].type = INPUT_MOUSE;
  click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(2u, ::SendInput(2, click, sizeof(INPUT)));
  EXPECT_TRUE(ui::pump_until([&] { return !zone.IsWindowVisible(); }, std::chrono::milliseconds(15000)));
  EXPECT_FALSE(general.ShowDropZone.Get());
}

TEST_F(WindowTest, DropZoneEffectsAcceptanceAndGlow) {
  CDropZoneWnd zone;
  Uploader::CUploaderDisplayInfoHolder display;
  zone.Create(owner_, 100, 100, nullptr, &display);
  ASSERT_TRUE(zone.IsWindow());
  POINTL at = {110, 110};
  struct Case {
    DWORD keys;
    DWORD allowed;
    DWORD effect;
  };
  const Case cases[] = {
      {0, 7, DROPEFFECT_COPY},
      {MK_SHIFT, 7, DROPEFFECT_MOVE},
      {MK_ALT, 7, DROPEFFECT_LINK},
      {MK_CONTROL, 7, DROPEFFECT_COPY},
      {MK_CONTROL | MK_ALT, 7, DROPEFFECT_COPY | DROPEFFECT_LINK},
      {MK_CONTROL | MK_ALT, DROPEFFECT_COPY, DROPEFFECT_COPY},
      {MK_SHIFT | MK_ALT, DROPEFFECT_COPY | DROPEFFECT_LINK, DROPEFFECT_LINK},
      {MK_SHIFT, DROPEFFECT_COPY, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.effect, zone.GetEffect(c.keys, at, c.allowed)) << c.keys << "/" << c.allowed;

  EXPECT_TRUE(zone.CanAccept(MakeObject(true, false)));
  EXPECT_FALSE(zone.CanAccept(MakeObject(true, true)));
  EXPECT_FALSE(zone.CanAccept(MakeObject(false, false)));

  // The glow follows the cursor inside a circle of width / 11 around the centre.
  const SIZE size = zone.GetSize();
  const int r = size.cx / 11;
  for (int y = 0; y < size.cy; y += 7) {
    for (int x = 0; x < size.cx; x += 7) {
      const POINT g = zone.GetGlowPosition(POINT{x, y});
      const double d = std::hypot(g.x - size.cx / 2, g.y - size.cy / 2);
      EXPECT_LE(d, r + 0.0) << x << "," << y;
    }
  }
  EXPECT_EQ(size.cx / 2 + 2, zone.GetGlowPosition(POINT{size.cx / 2 + 2, size.cy / 2}).x);

  // Cancel from the menu counts nothing; the combination counts nothing either.
  EXPECT_FALSE(zone.OnDrop(MakeObject(true, false), 0));
  EXPECT_FALSE(zone.OnDrop(MakeObject(true, false), DROPEFFECT_COPY | DROPEFFECT_LINK));
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(zone.IsDragOver());
}

}  // namespace
