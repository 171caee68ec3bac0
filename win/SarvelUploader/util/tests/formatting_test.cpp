#include "win/SarvelUploader/util/formatting.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <limits>

namespace {

const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const std::uint64_t KB = 1024;
const std::uint64_t MB = 1024 * KB;

std::wstring LocaleValue(LCTYPE type) {
  wchar_t value[16] = {};
  ::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, value, 16);
  return value;
}

TEST(formatting, sizes_and_speeds) {
  const struct {
    bool perSecond;
    std::uint64_t bytes;
    bool compact;
    const wchar_t* expected;
  } cases[] = {
      {false, 0, false, L"0 B"},
      {false, 511, false, L"511 B"},
      {false, 512, false, L"0.5 KB"},
      // 0.977 lies within 0.1 of 1.
      {false, 1000, false, L"1 KB"},
      {false, 1536, false, L"1.5 KB"},
      {false, 194 * MB / 100, false, L"2 MB"},
      {false, 189 * MB / 100, false, L"1.9 MB"},
      {false, 105 * MB / 10, false, L"10.5 MB"},
      {false, 105 * MB / 10, true, L"11 MB"},
      {false, 95 * MB / 10, true, L"9.5 MB"},
      {false, 511 * MB, false, L"511 MB"},
      {false, 512 * MB, false, L"0.5 GB"},
      {false, 1024ull * 1024 * MB, false, L"1 TB"},
      {false, 1024ull * 1024 * 1024 * MB, false, L"1 PB"},
      // The largest count ends at "EB".
      {false, kMax, false, L"16 EB"},
      {true, 0, false, L"0 B/s"},
      {true, 300 * KB, false, L"300 KB/s"},
      {true, 1536 * KB, false, L"1.5 MB/s"},
      {true, kMax, false, L"16 EB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Util::FormatSizeText(c.perSecond, c.bytes, c.compact)) << c.bytes;
    if (!c.perSecond) {
      EXPECT_EQ(c.expected, Util::FormatSize(c.compact, c.bytes)) << c.bytes;
    } else if (!c.compact) {
      EXPECT_EQ(c.expected, Util::FormatSpeed(c.bytes)) << c.bytes;
    }
  }
}

TEST(formatting, transfer_figures_behind_arrows) {
  EXPECT_EQ(L"\x2191 300 KB/s / \x2193 1.5 MB/s", Util::FormatTransferSpeeds(300 * KB, 1536 * KB));
  EXPECT_EQ(L"\x2191 0 B/s / \x2193 0 B/s", Util::FormatTransferSpeeds(0, 0));
  EXPECT_EQ(L"\x2191 2 MB / \x2193 511 B", Util::FormatTransferSizes(2 * MB, 511));

  // Windows XP: the blanks stay, the arrows go.
  Util::SystemVersion xp;
  xp.major = 5;
  xp.minor = 1;
  xp.platform = VER_PLATFORM_WIN32_NT;
  Util::OverrideSystemVersion(&xp);
  EXPECT_EQ(L" 300 KB/s /  1.5 MB/s", Util::FormatTransferSpeeds(300 * KB, 1536 * KB));
  EXPECT_EQ(L" 2 MB /  511 B", Util::FormatTransferSizes(2 * MB, 511));
  Util::ResetSystemVersion();
}

// Sets the user locale's grouping text for one test and puts the old one back.
class ScopedGrouping {
public:
  explicit ScopedGrouping(const wchar_t* text) : m_saved(LocaleValue(LOCALE_SGROUPING)) {
    m_set = ::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, text) != FALSE &&
            LocaleValue(LOCALE_SGROUPING) == text;
  }
  ~ScopedGrouping() { ::SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, m_saved.c_str()); }
  bool set() const { return m_set; }

private:
  std::wstring m_saved;
  bool m_set = false;
};

TEST(formatting, grouping_from_the_locale) {
  const std::wstring sep = LocaleValue(LOCALE_STHOUSAND);
  const struct {
    const wchar_t* text;
    unsigned int grouping;
    std::wstring number;  // 1234567 formatted with it
  } cases[] = {
      {L"3;0", 3, L"1" + sep + L"234" + sep + L"567"},
      // The Indian grouping is read by its first figure only.
      {L"3;2;0", 3, L"1" + sep + L"234" + sep + L"567"},
      {L"4;0", 4, L"123" + sep + L"4567"},
      {L"+2", 2, L"1" + sep + L"23" + sep + L"45" + sep + L"67"},
      {L"0;0", 0, L"1234567"},
      // Nothing before the first ';': no grouping.
      {L";3", 0, L"1234567"},
      // Not a number: grouped by three.
      {L"x;0", 3, L"1" + sep + L"234" + sep + L"567"},
      {L"-", 3, L"1" + sep + L"234" + sep + L"567"},
      {L"99999999", 99999999, L""},
  };
  for (const auto& c : cases) {
    ScopedGrouping grouping(c.text);
    if (!grouping.set()) {
      // Windows refuses malformed grouping texts; Wine stores any text.
      continue;
    }
    EXPECT_EQ(c.grouping, Util::GetNumberGrouping()) << c.text;
    if (!c.number.empty()) {
      EXPECT_EQ(c.number, Util::FormatNumber(1234567)) << c.text;
    }
    // Whatever the grouping, a number never comes back broken.
    EXPECT_FALSE(Util::FormatNumber(0).empty()) << c.text;
  }
}

TEST(formatting, numbers_grouped_in_the_locale) {
  ASSERT_EQ(3u, Util::GetNumberGrouping()) << "the test prefix groups by three";
  const std::wstring sep = LocaleValue(LOCALE_STHOUSAND);
  const struct {
    std::uint64_t number;
    std::wstring expected;
  } numbers[] = {
      {0, L"0"},
      {999, L"999"},
      {1000, L"1" + sep + L"000"},
      {1234567, L"1" + sep + L"234" + sep + L"567"},
      {kMax, L"18" + sep + L"446" + sep + L"744" + sep + L"073" + sep + L"709" + sep + L"551" + sep + L"615"},
  };
  for (const auto& c : numbers) {
    EXPECT_EQ(c.expected, Util::FormatNumber(c.number)) << c.number;
  }

  const struct {
    std::uint64_t bytes;
    std::wstring expected;
  } kilobytes[] = {
      {0, L"0 KB"},
      {1, L"1 KB"},
      {1024, L"1 KB"},
      {1025, L"2 KB"},
      {MB, L"1" + sep + L"024 KB"},
      // Rounding up must not wrap for the largest counts.
      {kMax, L"18" + sep + L"014" + sep + L"398" + sep + L"509" + sep + L"481" + sep + L"984 KB"},
      {kMax - 1022, L"18" + sep + L"014" + sep + L"398" + sep + L"509" + sep + L"481" + sep + L"984 KB"},
  };
  for (const auto& c : kilobytes) {
    EXPECT_EQ(c.expected, Util::FormatSizeInKilobytes(c.bytes)) << c.bytes;
  }
}

std::wstring ExpectedDate(WORD year, WORD month, WORD day) {
  SYSTEMTIME when = {};
  when.wYear = year;
  when.wMonth = month;
  when.wDay = day;
  wchar_t text[64] = {};
  ::GetDateFormatW(::GetUserDefaultLCID(), DATE_SHORTDATE, &when, nullptr, text, 64);
  return text;
}

TEST(formatting, dates_and_times) {
  using boost::posix_time::ptime;
  using boost::posix_time::time_from_string;
  const ptime afternoon = time_from_string("2024-03-05 14:07:59");
  const ptime notSet;

  EXPECT_EQ(L"", Util::FormatDateTime(notSet, L"no keys here"));
  EXPECT_EQ(L"", Util::FormatDateTime(notSet, L"%d %t"));
  EXPECT_EQ(L"no keys here", Util::FormatDateTime(afternoon, L"no keys here"));
  EXPECT_EQ(L"", Util::FormatDateTime(afternoon, L""));
  EXPECT_EQ(L"", Util::FormatDateTime(ptime(boost::posix_time::pos_infin), L"%d %t"));

  if (::GetUserDefaultLCID() == MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT)) {
    // Short date and time without seconds in English (United States).
    EXPECT_EQ(L"3/5/2024 2:07 PM", Util::FormatDateTime(afternoon, L"%d %t"));
    EXPECT_EQ(L"[2:07 PM|2:07 PM]", Util::FormatDateTime(afternoon, L"[%t|%t]"));
    EXPECT_EQ(L"12:00 AM", Util::FormatDateTime(time_from_string("1999-12-31 00:00:00"), L"%t"));
  }
  const std::wstring date = ExpectedDate(2024, 3, 5);
  ASSERT_FALSE(date.empty());
  EXPECT_EQ(L"on " + date + L", " + date, Util::FormatDateTime(afternoon, L"on %d, %d"));
  // A date the locale calls refuse (before 1601) leaves its key empty.
  EXPECT_EQ(L"<>", Util::FormatDateTime(time_from_string("1400-01-01 10:00:00"), L"<%d>"));
}

TEST(formatting, accelerator_texts) {
  const struct {
    BYTE flags;
    WORD key;
    const wchar_t* expected;
  } cases[] = {
      {FVIRTKEY | FCONTROL | FSHIFT, 'S', L"Ctrl+Shift+S"},
      {FVIRTKEY | FSHIFT | FALT | FCONTROL, VK_DELETE, L"Ctrl+Alt+Shift+Del"},
      {FVIRTKEY | FALT, VK_F4, L"Alt+F4"},
      {FVIRTKEY, VK_F12, L"F12"},
      {FVIRTKEY, VK_F1, L"F1"},
      {FVIRTKEY, VK_F24, L"F24"},
      {FVIRTKEY | FCONTROL, 0, L"Ctrl+"},
      {FVIRTKEY, 0, L""},
      {FVIRTKEY, '0', L"0"},
      {FVIRTKEY, '9', L"9"},
      {FVIRTKEY, 'A', L"A"},
      {FVIRTKEY, 'Z', L"Z"},
      {FVIRTKEY, VK_BACK, L"Back"},
      {FVIRTKEY, VK_TAB, L"Tab"},
      {FVIRTKEY, VK_RETURN, L"Enter"},
      {FVIRTKEY, VK_CAPITAL, L"Caps"},
      {FVIRTKEY, VK_ESCAPE, L"Esc"},
      {FVIRTKEY, VK_SPACE, L"Space"},
      {FVIRTKEY, VK_PRIOR, L"PgUp"},
      {FVIRTKEY, VK_NEXT, L"PgDn"},
      {FVIRTKEY, VK_END, L"End"},
      {FVIRTKEY, VK_HOME, L"Home"},
      {FVIRTKEY, VK_LEFT, L"Left"},
      {FVIRTKEY, VK_UP, L"Up"},
      {FVIRTKEY, VK_RIGHT, L"Right"},
      {FVIRTKEY, VK_DOWN, L"Down"},
      {FVIRTKEY, VK_SNAPSHOT, L"PrnScr"},
      {FVIRTKEY, VK_INSERT, L"Ins"},
      {FVIRTKEY, VK_APPS, L"Apps"},
      {FVIRTKEY, VK_ADD, L"+"},
      {FVIRTKEY, VK_OEM_PLUS, L"+"},
      {FVIRTKEY, VK_SUBTRACT, L"-"},
      {FVIRTKEY, VK_OEM_MINUS, L"-"},
      {FVIRTKEY, VK_OEM_1, L";"},
      {FVIRTKEY, VK_OEM_COMMA, L","},
      {FVIRTKEY, VK_OEM_PERIOD, L"."},
      {FVIRTKEY, VK_OEM_2, L"/"},
      {FVIRTKEY, VK_OEM_3, L"~"},
      {FVIRTKEY, VK_OEM_4, L"["},
      {FVIRTKEY, VK_OEM_5, L"\\"},
      {FVIRTKEY, VK_OEM_6, L"]"},
      {FVIRTKEY, 223, L"]"},
      {FVIRTKEY, VK_OEM_7, L"'"},
      {FVIRTKEY, VK_OEM_102, L"|"},
      // Anything else: the code in lower-case hexadecimal.
      {FVIRTKEY, 173, L"ad"},
      {FVIRTKEY, 136, L"88"},
      {FVIRTKEY, 111, L"6f"},
      {FVIRTKEY | FCONTROL, 0xFFFF, L"Ctrl+ffff"},
  };
  for (const auto& c : cases) {
    ACCEL accelerator = {};
    accelerator.fVirt = c.flags;
    accelerator.key = c.key;
    EXPECT_EQ(c.expected, Util::GetAcceleratorText(accelerator)) << c.key;
  }
}

}  // namespace
