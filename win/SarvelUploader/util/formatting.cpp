#include "win/SarvelUploader/util/formatting.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwchar>

namespace Util {
namespace {

const int kUnitIds[] = {30513, 30514, 30515, 30516, 30517, 30518, 30519, 30520, 30521};
const int kSpeedTemplateId = 30522;
const int kKilobyteId = 30514;

std::wstring ReplaceAll(std::wstring text, const std::wstring& key, const std::wstring& value) {
  std::wstring::size_type at = text.find(key);
  while (at != std::wstring::npos) {
    text.replace(at, key.size(), value);
    at = text.find(key, at + value.size());
  }
  return text;
}

std::wstring FormatDecimal(const std::wstring& digits) {
  wchar_t separator[10] = {};
  ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 10);
  wchar_t noDecimal[] = L"";
  NUMBERFMTW format = {};
  format.NumDigits = 0;
  // Without the leading zero the locale call writes 0 as an empty text.
  format.LeadingZero = 1;
  format.Grouping = GetNumberGrouping();
  format.lpDecimalSep = noDecimal;
  format.lpThousandSep = separator;
  format.NegativeOrder = 0;
  wchar_t buffer[256] = {};
  if (::GetNumberFormatW(LOCALE_USER_DEFAULT, 0, digits.c_str(), &format, buffer, 256) == 0) {
    return std::wstring();
  }
  return buffer;
}

// A locale call asked for its length first, then for the text; empty when
// it reports no length.
template <typename Call>
std::wstring LocaleText(Call call) {
  const int length = call(nullptr, 0);
  if (length <= 0) {
    return std::wstring();
  }
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  const int written = call(&text[0], length);
  if (written <= 0) {
    return std::wstring();
  }
  text.resize(static_cast<std::size_t>(written - 1));
  return text;
}

const wchar_t* KeyName(unsigned int key) {
  switch (key) {
    case 8: return L"Back";
    case 9: return L"Tab";
    case 13: return L"Enter";
    case 20: return L"Caps";
    case 27: return L"Esc";
    case 32: return L"Space";
    case 33: return L"PgUp";
    case 34: return L"PgDn";
    case 35: return L"End";
    case 36: return L"Home";
    case 37: return L"Left";
    case 38: return L"Up";
    case 39: return L"Right";
    case 40: return L"Down";
    case 44: return L"PrnScr";
    case 45: return L"Ins";
    case 46: return L"Del";
    case 93: return L"Apps";
    case 107: case 187: return L"+";
    case 109: case 189: return L"-";
    case 186: return L";";
    case 188: return L",";
    case 190: return L".";
    case 191: return L"/";
    case 192: return L"~";
    case 219: return L"[";
    case 220: return L"\\";
    case 221: case 223: return L"]";
    case 222: return L"'";
    case 226: return L"|";
    default: return nullptr;
  }
}

}  // namespace

std::wstring FormatSizeText(bool perSecond, std::uint64_t bytes, bool compact) {
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // A 64-bit count ends at index 6 ("EB"); the bound keeps the index inside
  // the unit table whatever the count.
  while (value >= 512.0 && unit + 1 < sizeof kUnitIds / sizeof kUnitIds[0]) {
    value /= 1024.0;
    ++unit;
  }
  std::wstring unitText = Localization::GetString(kUnitIds[unit]);
  if (perSecond) {
    unitText = LocalizedText(kSpeedTemplateId).Arg(L"unit", unitText).Str();
  }
  const double whole = std::round(value);
  wchar_t buffer[1024];
  int written;
  if (std::fabs(value - whole) < 0.1 || (compact && value > 9.9)) {
    written = std::swprintf(buffer, 1024, L"%d %ls", static_cast<int>(whole), unitText.c_str());
  } else {
    written = std::swprintf(buffer, 1024, L"%.1f %ls", static_cast<double>(static_cast<float>(value)),
                            unitText.c_str());
  }
  if (written < 0) {
    return std::wstring();
  }
  return std::wstring(buffer, static_cast<std::size_t>(written));
}

std::wstring FormatUpDown(const std::wstring& up, const std::wstring& down) {
  // Before Vista the arrows are left out; their blanks stay.
  if (IsWindowsVersionAtLeast(6, 0, 0)) {
    return L"\x2191 " + up + L" / \x2193 " + down;
  }
  return L" " + up + L" /  " + down;
}

std::wstring FormatTransferSpeeds(std::uint64_t upBytesPerSecond, std::uint64_t downBytesPerSecond) {
  return FormatUpDown(FormatSpeed(upBytesPerSecond), FormatSpeed(downBytesPerSecond));
}

std::wstring FormatNumber(std::uint64_t number) { return FormatDecimal(std::to_wstring(number)); }

std::wstring FormatSizeInKilobytes(std::uint64_t bytes) {
  // Rounded up without (bytes + 1023), which wraps for the largest counts.
  const std::uint64_t kilobytes = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  return FormatNumber(kilobytes) + L" " + Localization::GetString(kKilobyteId);
}

unsigned int GetNumberGrouping() {
  wchar_t grouping[10] = {};
  ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, grouping, 10);
  grouping[9] = L'\0';
  const std::wstring text(grouping);
  const std::wstring first = text.substr(0, text.find(L';'));
  if (first.empty()) {
    return 0;
  }
  const wchar_t* begin = first.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long value = std::wcstol(begin, &end, 10);
  if (end == begin || errno == ERANGE) {
    return 3;
  }
  return static_cast<unsigned int>(value);
}

std::wstring FormatDateTime(const boost::posix_time::ptime& time, const std::wstring& format) {
  if (time.is_not_a_date_time()) {
    return std::wstring();
  }
  try {
    const bool hasDate = format.find(L"%d") != std::wstring::npos;
    const bool hasTime = format.find(L"%t") != std::wstring::npos;
    if (!hasDate && !hasTime) {
      return format;
    }
    if (time.is_special()) {
      // An infinite time has no calendar fields to show.
      return std::wstring();
    }
    const LCID locale = ::GetUserDefaultLCID();
    std::wstring result = format;
    if (hasDate) {
      const boost::gregorian::date day = time.date();
      SYSTEMTIME when = {};
      when.wYear = static_cast<WORD>(day.year());
      when.wMonth = static_cast<WORD>(day.month());
      when.wDay = static_cast<WORD>(day.day());
      const std::wstring date = LocaleText([&](wchar_t* buffer, int size) {
        return ::GetDateFormatW(locale, DATE_SHORTDATE, &when, nullptr, buffer, size);
      });
      result = ReplaceAll(result, L"%d", date);
    }
    if (hasTime) {
      const boost::posix_time::time_duration ofDay = time.time_of_day();
      SYSTEMTIME when = {};
      when.wHour = static_cast<WORD>(ofDay.hours());
      when.wMinute = static_cast<WORD>(ofDay.minutes());
      when.wSecond = static_cast<WORD>(ofDay.seconds());
      const std::wstring clock = LocaleText([&](wchar_t* buffer, int size) {
        return ::GetTimeFormatW(locale, TIME_NOSECONDS, &when, nullptr, buffer, size);
      });
      result = ReplaceAll(result, L"%t", clock);
    }
    return result;
  } catch (...) {
    return std::wstring();
  }
}

std::wstring GetAcceleratorText(const tagACCEL& accelerator) {
  std::wstring text;
  if (accelerator.fVirt & FCONTROL) {
    text += L"Ctrl+";
  }
  if (accelerator.fVirt & FALT) {
    text += L"Alt+";
  }
  if (accelerator.fVirt & FSHIFT) {
    text += L"Shift+";
  }
  const unsigned int key = accelerator.key;
  if (key == 0) {
    return text;
  }
  if (const wchar_t* name = KeyName(key)) {
    return text + name;
  }
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
    return text + static_cast<wchar_t>(key);
  }
  if (key >= 112 && key <= 135) {
    return text + L"F" + std::to_wstring(key - 111);
  }
  wchar_t hex[8];
  std::swprintf(hex, 8, L"%x", key);
  return text + hex;
}

}  // namespace Util
