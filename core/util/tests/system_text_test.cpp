#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"

#include <gtest/gtest.h>

namespace d = sarvel::core::detail;

TEST(SystemText, WindowsVersion) {
  const OSVERSIONINFOW& v = d::windows_version();
  // Wine reports an NT 6 or later system; a failed query would give zeros.
  EXPECT_EQ(v.dwOSVersionInfoSize, sizeof(OSVERSIONINFOW));
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(d::is_windows_nt6_or_later(), v.dwMajorVersion > 5);
  EXPECT_EQ(d::is_windows_nt5(), v.dwMajorVersion == 5);
  EXPECT_NE(d::is_windows_nt5(), d::is_windows_nt6_or_later());
}

TEST(SystemText, ErrorTexts) {
  const boost::system::error_code denied(5, boost::system::system_category());
  // Wine's English text; Windows words it "Access is denied.".
  EXPECT_EQ(d::system_error_text(denied), "5, Access denied");
  EXPECT_EQ(d::error_log_text(denied), " error \a (\"5, Access denied\")");
  // The state files' form: value, comma, message. Wine's text of 10022 may
  // differ from Windows' ("An invalid argument was supplied"), so only its
  // frame is pinned here.
  const std::string invalid = d::error_text(boost::system::error_code(10022, boost::system::system_category()));
  EXPECT_EQ(invalid.rfind(" error \a (\"10022, ", 0), 0u) << invalid;
  EXPECT_EQ(invalid.substr(invalid.size() - 2), "\")");
  EXPECT_GT(invalid.size(), std::string(" error \a (\"10022, \")").size()) << invalid;
  EXPECT_EQ(d::error_text(d::make_core_error_code(7)), " error \a (\"7, core_event::error_type error #7\")");

  // Other categories keep their own message unchanged.
  EXPECT_EQ(d::system_error_text(d::make_core2_error_code(9)), "9, Отличается хэш файла.");
  EXPECT_EQ(d::system_error_text(d::make_core_error_code(7)), "7, core_event::error_type error #7");

  // A system value without a message falls back to the category's text.
  const boost::system::error_code unknown(0x3FFFFFF0, boost::system::system_category());
  const std::string text = d::system_error_text(unknown);
  EXPECT_EQ(text.rfind(std::to_string(0x3FFFFFF0) + ", ", 0), 0u) << text;
}
