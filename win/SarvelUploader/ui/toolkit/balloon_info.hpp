#pragma once
// Stands for the tray balloon record until the toolkit builds the tray: what
// a balloon shows, the telemetry events it counts and what its click does.
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>

class CBalloonInfo {
public:
  // The Windows balloon icons.
  static constexpr std::uint32_t InfoIcon = 1;
  static constexpr std::uint32_t ErrorIcon = 3;

  static boost::shared_ptr<CBalloonInfo> Make(const std::wstring& title, const std::wstring& text, int shown_event,
                                              int clicked_event, std::int32_t last_value) {
    auto balloon = boost::make_shared<CBalloonInfo>();
    balloon->title = title;
    balloon->text = text;
    balloon->shownEvent = shown_event;
    balloon->clickedEvent = clicked_event;
    balloon->lastValue = last_value;
    return balloon;
  }

  std::wstring title;
  std::wstring text;
  int shownEvent = 0;
  int clickedEvent = 0;
  std::int32_t lastValue = 0;
  std::uint32_t infoFlags = InfoIcon;
  std::function<void()> clickAction;
};
