#include "win/SarvelUploader/localization/localization.hpp"

#include <gtest/gtest.h>

namespace {

TEST(localization, english_texts_then_the_resource) {
  const struct {
    int id;
    const wchar_t* text;
  } cases[] = {
      {30513, L"B"},   {30514, L"KB"},  {30515, L"MB"},  {30516, L"GB"},  {30517, L"TB"},
      {30518, L"PB"},  {30519, L"EB"},  {30520, L"ZB"},  {30521, L"YB"},  {30522, L"%{unit}@/s"},
      // Not in the compiled-in texts: the test program's string table.
      {40010, L"Text from the resource"},
      // In neither: empty, also for an empty entry of a block that exists.
      {40012, L""},    {39999, L""},    {0, L""},        {-1, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, Localization::GetString(c.id)) << c.id;
  }
}

TEST(localization, resource_entry_is_read_whole) {
  const std::wstring text = Localization::GetString(40011);
  EXPECT_EQ(0u, text.find(L"A longer entry from the resource"));
  EXPECT_EQ(L"a caller might pass", text.substr(text.size() - 19));
  EXPECT_GT(text.size(), 150u);
}

}  // namespace
