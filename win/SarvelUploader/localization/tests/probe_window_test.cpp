// A probe window that lists the tray menu's texts and carries the main menu's
// top items, so that each language's texts and access letters can be looked at.
#include "win/SarvelUploader/localization/localization.hpp"

#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Shows the texts that GetString gives in the process's interface language in a real window, and
// checks that they come back unchanged. The one test builds a menu bar and one static line for
// each tray id, brings the window up, then compares what the controls and the menu hold with a
// fresh lookup. At the end it saves a screenshot named after the run's locale. One run covers one
// language, since the language comes from the settings.
const int kTrayIds[] = {30049, 30051, 30052, 30053, 30054, 30055, 30056, 30057,
                        30058, 30059, 30060, 30061, 30062, 30063};
const int kMenuIds[] = {31025, 31026, 31027, 31028};
const int kLineHeight = 22;

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// The locale of the run names the picture: several locales share a language.
std::string RunName() {
  // An unset and an empty LANG both give "default"; otherwise the name ends before the first dot,
  // so "ru_RU.UTF-8" becomes "ru_RU".
  const char* lang = std::getenv("LANG");
  std::string name = lang && *lang ? lang : "default";
  const auto dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

TEST(localization_probe, lists_the_tray_and_menu_texts_of_the_language) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = ProbeProc;
  window_class.hInstance = instance;
  // Windows takes a system colour index plus one as a class brush, since index 0 alone would look
  // like no brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"SarvelLocalizationProbe";
  ASSERT_NE(0, ::RegisterClassW(&window_class));

  const HMENU menu = ::CreateMenu();
  for (int id : kMenuIds) {
    // A popup belongs to the bar once appended, and the bar to the window once that is created, so
    // DestroyWindow frees them all.
    const HMENU popup = ::CreatePopupMenu();
    ::AppendMenuW(popup, MF_STRING, 1, Localization::GetString(31041).c_str());
    ::AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), Localization::GetString(id).c_str());
  }
  const std::wstring title = Localization::GetString(30001) + L" \u2014 " + Localization::GetCurrentLanguage();
  // 14 lines of 22 plus 80 give 388; the last line starts at 8 + 13 * 22 = 294, and the rest
  // leaves room for the caption and the menu bar.
  const int height = kLineHeight * static_cast<int>(std::size(kTrayIds)) + 80;
  const HWND probe = ::CreateWindowExW(0, window_class.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 520,
                                       height, nullptr, menu, instance, nullptr);
  ASSERT_NE(nullptr, probe);
  const HFONT font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  std::vector<HWND> lines;
  int y = 8;
  for (int id : kTrayIds) {
    const std::wstring text = std::to_wstring(id) + L"  " + Localization::GetString(id);
    // Without SS_NOPREFIX the control would draw "&" as an underline, and the picture would not
    // show the marker itself.
    const HWND line = ::CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 10, y, 490,
                                        kLineHeight - 2, probe, nullptr, instance, nullptr);
    ::SendMessageW(line, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    lines.push_back(line);
    y += kLineHeight;
  }
  ::ShowWindow(probe, SW_SHOW);
  ::UpdateWindow(probe);
  sarvel::test::ui::make_foreground(probe);
  sarvel::test::ui::pump_pending();

  // What the user reads is what the table gives, markers included.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(std::to_wstring(kTrayIds[i]) + L"  " + Localization::GetString(kTrayIds[i]),
              sarvel::test::ui::window_text(lines[i]));
  }
  for (int i = 0; i < static_cast<int>(std::size(kMenuIds)); ++i) {
    // Holds 63 units and the terminator; a longer menu text would be cut and fail the comparison.
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_EQ(Localization::GetString(kMenuIds[i]), text);
  }
  // The marker has to lead the text: "&Файл" gives 0, while "File" and "Dosya" have none and give
  // npos.
  const bool marked = Localization::GetCurrentLanguage() == L"ru" || Localization::GetCurrentLanguage() == L"uk";
  EXPECT_EQ(marked, Localization::GetString(31025).find(L'&') == 0);

  const std::wstring picture = sarvel::test::ui::save_screenshot(probe, "localization_probe", "probe-" + RunName());
  EXPECT_FALSE(picture.empty());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(picture.c_str()));
  ::DestroyWindow(probe);
  ::UnregisterClassW(window_class.lpszClassName, instance);
}

}  // namespace
