#pragma once
// One tray balloon, whoever makes it: its texts, flags, icon, telemetry ids,
// expiry and callbacks. Made through Make, held by shared pointer from the
// producer to the displayer's queue and its memory of the current balloon.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include <windows.h>

class CBalloonInfo {
public:
  // The tray API's balloon flags that producers choose from.
  static constexpr std::uint32_t InfoIcon = 1;   // NIIF_INFO
  static constexpr std::uint32_t ErrorIcon = 3;  // NIIF_ERROR

  // Flags NIIF_INFO, expiry now plus 2 seconds, no callables, no icon handle.
  static boost::shared_ptr<CBalloonInfo> Make(const std::wstring& title, const std::wstring& text,
                                              std::int32_t shownEventId, std::int32_t clickEventId,
                                              std::uint32_t iconResourceId);

  CBalloonInfo() = default;
  // Destroys the owned icon handle.
  ~CBalloonInfo();
  CBalloonInfo(const CBalloonInfo&) = delete;
  CBalloonInfo& operator=(const CBalloonInfo&) = delete;

  // Equal texts and titles, code unit by code unit; nothing else is compared.
  bool IsSameAs(const CBalloonInfo& other) const;

  std::wstring title;
  std::wstring text;
  std::uint32_t infoFlags = InfoIcon;
  // False cancels this showing.
  std::function<bool()> beforeShow;
  std::function<void()> onClick;
  // UTC; a queued balloon past it when its turn comes is dropped.
  boost::posix_time::ptime expiry;
  std::int32_t shownEventId = -1;
  std::int32_t clickEventId = -1;
  // An icon resource of the executable shown large; 0 for none.
  std::uint32_t iconResourceId = 0;
  // Owned; used when no iconResourceId is given.
  HICON icon = nullptr;
};
