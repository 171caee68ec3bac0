#pragma once
// Texts of byte counts, speeds, grouped numbers, dates and key combinations
// as the windows, the tray and the task lists show them.
#include <cstdint>
#include <string>

struct tagACCEL;
namespace boost {
namespace posix_time {
class ptime;
}
}  // namespace boost

namespace Util {

// Sizes scaled by 1024 with localized units ("1.5 MB"); with the per-second
// flag the unit goes into the speed text ("300 KB/s"). The compact flag drops
// the decimal above 9.9.
std::wstring FormatSizeText(bool perSecond, std::uint64_t bytes, bool compact);
inline std::wstring FormatSize(bool compact, std::uint64_t bytes) { return FormatSizeText(false, bytes, compact); }
inline std::wstring FormatSpeed(std::uint64_t bytesPerSecond) { return FormatSizeText(true, bytesPerSecond, false); }

// The up and the down figure behind their arrows (the arrows only from Vista on).
std::wstring FormatUpDown(const std::wstring& up, const std::wstring& down);
std::wstring FormatTransferSpeeds(std::uint64_t upBytesPerSecond, std::uint64_t downBytesPerSecond);
// The tray's transfer figures: the same arrows around two size texts.
inline std::wstring FormatTransferSizes(std::uint64_t upBytes, std::uint64_t downBytes) {
  return FormatUpDown(FormatSize(false, upBytes), FormatSize(false, downBytes));
}

// The number with the user locale's digit grouping; empty when the locale
// call fails.
std::wstring FormatNumber(std::uint64_t number);
// The count in kilobytes, rounded up, grouped, and the localized "KB".
std::wstring FormatSizeInKilobytes(std::uint64_t bytes);
// The user locale's grouping as the number format takes it: the figure
// before the first ';' of its grouping text, 0 when that is empty, 3 when it
// is not a number.
unsigned int GetNumberGrouping();

// The format with "%d" replaced by the short date and "%t" by the time
// without seconds in the user's locale; empty for a time that is not set.
std::wstring FormatDateTime(const boost::posix_time::ptime& time, const std::wstring& format);

// "Ctrl+Alt+Shift+" as the flags say, then the key's name.
std::wstring GetAcceleratorText(const tagACCEL& accelerator);

}  // namespace Util
