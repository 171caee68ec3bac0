// The companions' event files: merging their counters into the manager's,
// the lock-file protocol, and files that are damaged or hostile.
#include "core/telemetry/telemetry_counter_store.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace sarvel::core::core_utils {
namespace {

struct written_item {
  std::string id;
  std::int32_t kind = 0;
  std::uint32_t count = 0;
  std::string value;
};

// A text archive as the companions' Boost writes it: the chunk's and the
// list's class information, the count, the item version, the first item's
// class information and each item's fields; texts as length, blank, bytes.
// (The "by hand" case below is Boost's own output, byte for byte.)
std::string companion_file(const std::vector<written_item>& items, const std::string& version = "14") {
  std::string text = "22 serialization::archive " + version + " 0 0 0 0 " + std::to_string(items.size()) + " 0";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (i == 0) text += " 0 0";
    text += " " + std::to_string(item.id.size()) + " " + item.id + " " + std::to_string(item.kind) + " " +
            std::to_string(item.count) + " " + std::to_string(item.value.size()) + " " + item.value;
  }
  return text + "\n";
}

std::string shown(const telemetry_chunk& chunk) {
  std::string text;
  for (const auto& [id, record] : chunk)
    text += id + ":" + std::to_string(record->kind) + ":" + record->value_text() + " ";
  return text;
}

TEST(telemetry_counter_store_test, merge_rules) {
  const auto item = [](const std::string& id, std::int32_t kind, std::uint32_t count, const std::string& value) {
    auto record = std::make_shared<activity_item>();
    record->id = id;
    record->kind = kind;
    record->count = count;
    record->value = value;
    return record;
  };
  struct test_case {
    const char* name;
    telemetry_chunk live, loaded;
    std::string expected;
  } cases[] = {
      {"empty live takes the file's", {}, {{"20001", item("20001", 2, 3, "")}}, "20001:2:3 "},
      {"counts add", {{"20001", item("20001", 2, 2, "")}}, {{"20001", item("20001", 2, 3, "")}}, "20001:2:5 "},
      {"reported live stays reported", {{"20001", item("20001", 1, 0, "")}}, {{"20001", item("20001", 2, 3, "")}},
       "20001:1:1 "},
      {"valued live keeps its text", {{"5300", item("5300", 3, 0, "x")}}, {{"5300", item("5300", 3, 0, "y")}},
       "5300:3:x "},
      {"valued file joins where live has none", {{"1", item("1", 2, 1, "")}}, {{"5300", item("5300", 3, 0, "y")}},
       "1:2:1 5300:3:y "},
      {"kind 0 counts like 2", {{"20001", item("20001", 2, 2, "")}, {"7", item("7", 2, 1, "")}},
       {{"20001", item("20001", 0, 4, "")}, {"9", item("9", 0, 6, "")}}, "20001:2:6 7:2:1 9:0:6 "},
      {"kind 7 counts like 2", {{"20001", item("20001", 2, 1, "")}}, {{"20001", item("20001", 7, 1, "")}},
       "20001:2:2 "},
      {"null records are skipped", {{"1", item("1", 2, 1, "")}}, {{"2", nullptr}}, "1:2:1 "},
  };
  for (auto& c : cases) {
    merge_event_counters(c.live, c.loaded);
    EXPECT_EQ(c.expected, shown(c.live)) << c.name;
  }
}

TEST(telemetry_counter_store_test, event_files_good_damaged_and_hostile) {
  test::temp_folder folder;
  const std::string good = companion_file({{"20001", 2, 3, ""}, {"5300", 3, 0, "a b"}});
  std::string ten_megabytes(10u << 20, ' ');
  ten_megabytes.replace(0, good.size(), good);
  struct test_case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"as the companions write it", good, "20001:2:3 5300:3:a b "},
      {"the archive of the product's Boost, by hand",
       "22 serialization::archive 14 0 0 0 0 2 0 0 0 5 20001 2 3 0  4 5300 3 0 3 a b\n", "20001:2:3 5300:3:a b "},
      {"an empty list", companion_file({}), ""},
      {"empty", "", ""},
      {"cut inside an item", good.substr(0, good.size() - 4), ""},
      {"no header", good.substr(good.find(" 0 0")), ""},
      {"a newer archive version", companion_file({{"20001", 2, 3, ""}}, "15"), ""},
      {"kind 7 and its count", companion_file({{"20001", 7, 4, ""}}), "20001:7:4 "},
      {"a list count above 2^32", "22 serialization::archive 14 0 0 0 0 4294967297 0 0 0 1 1 2 3 0 ", ""},
      {"a record count above 2^32", "22 serialization::archive 14 0 0 0 0 1 0 0 0 1 1 2 4294967296 0 ", ""},
      {"a text length past the end", "22 serialization::archive 14 0 0 0 0 1 0 0 0 900000000 x", ""},
      {"ids with '/', '=', blanks and bytes from 0x80",
       companion_file({{"a/b", 1, 0, ""}, {"c=d", 2, 2, ""}, {"e f\n", 3, 0, "g h"}, {"\xD0\xAF", 2, 1, ""}}),
       "a/b:1:1 c=d:2:2 e f\n:3:g h \xD0\xAF:2:1 "},
      {"a duplicate id: the later wins", companion_file({{"20001", 2, 3, ""}, {"20001", 2, 9, ""}}), "20001:2:9 "},
      {"10 MB, the archive first", ten_megabytes, "20001:2:3 5300:3:a b "},
  };
  for (const auto& c : cases) {
    const auto file = folder.write_file(L"events_notes.dat", c.bytes);
    EXPECT_EQ(c.expected, shown(load_event_counters(file, true))) << c.name;
    EXPECT_FALSE(boost::filesystem::exists(file)) << c.name << ": read or not, the file goes";
    EXPECT_FALSE(boost::filesystem::exists(folder / L"events_notes.dat.lock")) << c.name;
  }
  // Without deletion asked, the file stays; a missing file gives nothing and leaves no lock.
  const auto kept = folder.write_file(L"events_setup.dat", good);
  EXPECT_EQ("20001:2:3 5300:3:a b ", shown(load_event_counters(kept, false)));
  EXPECT_TRUE(boost::filesystem::exists(kept));
  EXPECT_TRUE(load_event_counters(folder / L"events_editor.dat", true).empty());
  EXPECT_FALSE(boost::filesystem::exists(folder / L"events_editor.dat.lock"));
}

TEST(telemetry_counter_store_test, a_lock_held_without_write_sharing_leaves_the_file_alone) {
  test::temp_folder folder;
  const std::string good = companion_file({{"20001", 2, 3, ""}});
  const auto file = folder.write_file(L"events_editor.dat", good);
  // A companion writing its file holds the lock file so.
  const HANDLE held = ::CreateFileW((folder / L"events_editor.dat.lock").wstring().c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_FALSE(acquire_file_lock(file, 0)) << "one attempt, refused";
  EXPECT_TRUE(load_event_counters(file, true).empty());
  EXPECT_EQ(good, test::temp_folder::read_file(file)) << "the file waits for a later flush";
  ::CloseHandle(held);
  // The companion is done: its lock file stays behind until the next lock takes and deletes it.
  EXPECT_EQ("20001:2:3 ", shown(load_event_counters(file, true)));
  EXPECT_FALSE(boost::filesystem::exists(file));
  EXPECT_FALSE(boost::filesystem::exists(folder / L"events_editor.dat.lock"));
}

TEST(telemetry_counter_store_test, value_texts) {
  struct test_case {
    activity_item item;
    std::string text;
  } cases[] = {
      {activity_item(), "0"},
      {activity_item("20001"), "1"},
      {activity_item("20001", 0u), "0"},
      {activity_item("20001", 4294967295u), "4294967295"},
      {activity_item("5300", std::string("a b")), "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.item.value_text()) << c.item.id << " " << c.item.kind;
}

}  // namespace
}  // namespace sarvel::core::core_utils
