#include "core/state/common_db_impl.hpp"

#include "core/state/datasync_db.hpp"
#include "core/state/project_archive.hpp"
#include "core/state/tests/archive_bytes.hpp"
#include "core/state/tests/datasync_fixture.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/serialization/string.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace sarvel::core::detail {
namespace {

using test::datasync_model;
using test::datasync_value;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using config_map = std::map<std::string, std::string>;

const std::string cache_pub_id = datasync_model::public_id();
const std::string cache_ext_id = datasync_model::external_id();

struct cache_bench : test::datasync_bench {
  cache_bench() : cache(make_cache()) {}
  ~cache_bench() { cache.reset(); }

  boost::shared_ptr<common_db_impl> make_cache() {
    auto made = boost::dynamic_pointer_cast<common_db_impl>(common_db::create(stub, io(), *log.stream()));
    made->add_listener([this](const boost::shared_ptr<common_db>& which) { cycles.push(which.get()); });
    return made;
  }
  // Runs one cycle and waits for its end.
  void cycle() {
    cache->refresh();
    ASSERT_EQ(cache.get(), cycles.next().value_or(nullptr));
  }
  std::int64_t revision(common_db_impl& c, int index) {
    auto lock = c.database(index)->lock();
    return c.database(index)->revision().value_or(-1);
  }

  boost::shared_ptr<common_db_impl> cache;
  test::event_queue<common_db*> cycles;
};

void seed_configuration(datasync_model& m) {
  m.insert_record(cache_pub_id, {"config_v3", "common",
                           {{"A", datasync_value::string("pub-common-A")},
                            {"B", datasync_value::string("pub-common-B")},
                            {"N", datasync_value::integer(5)}}});
  m.insert_record(cache_pub_id, {"config_v3", "windows",
                           {{"A", datasync_value::string("pub-windows-A")}, {"C", datasync_value::string("pub-C")}}});
  m.insert_record(cache_pub_id, {"config_v3", "mac", {{"D", datasync_value::string("mac")}}});
  m.insert_record(cache_pub_id, {"config_v3_test", "windows", {{"T", datasync_value::string("test")}}});
  m.insert_record(cache_pub_id, {"restore_db", "r1",
                           {{"md5", datasync_value::string("m1")},
                            {"sha256", datasync_value::string("s1")},
                            {"size", datasync_value::integer(5000000000LL)}}});
  m.insert_record(cache_pub_id, {"restore_db", "r2",
                           {{"sha256", datasync_value::string("s2")}, {"size", datasync_value::integer(2)}}});
  m.insert_record(cache_ext_id, {"config_v3", "windows",
                           {{"A", datasync_value::string("ext-A")}, {"E", datasync_value::string("ext-E")}}});
  m.insert_record(cache_ext_id, {"restore_db", "r3",
                           {{"size", datasync_value::integer(7)},
                            {"sha256", datasync_value::string("s3")},
                            {"md5", datasync_value::string("m3")},
                            {"size", datasync_value::integer(8)}}});
}

TEST(common_db_test, configuration_and_restore_entries_from_both_databases) {
  cache_bench b;
  seed_configuration(b.model());
  EXPECT_TRUE(b.cache->configuration("").empty()) << "nothing before the first cycle";
  b.cycle();
  const config_map expected{
      {"A", "pub-common-A"}, {"B", "pub-common-B"}, {"C", "pub-C"}, {"E", "ext-E"}};
  // The first value wins: the public database first, the record that comes
  // first within one; integers and other platforms' records are not read.
  EXPECT_EQ(expected, b.cache->configuration(""));
  EXPECT_EQ((config_map{{"T", "test"}}), b.cache->configuration("test"));
  EXPECT_TRUE(b.cache->configuration("beta").empty());

  const auto entries = b.cache->restore_entries();
  ASSERT_EQ(2u, entries.size()) << "the record without md5 yields nothing";
  EXPECT_EQ("m1", entries[0].md5);
  EXPECT_EQ("s1", entries[0].sha256);
  EXPECT_EQ(5000000000LL, entries[0].size);
  EXPECT_EQ("m3", entries[1].md5);
  EXPECT_EQ(8, entries[1].size) << "a later field of the same id wins";

  // The map is cached until a cycle ends.
  b.model().set_field(cache_pub_id, "config_v3", "common", "B", datasync_value::string("changed"));
  b.cache->on_database_revision(cache_pub_id, 99);
  ASSERT_EQ(b.cache.get(), b.cycles.next().value_or(nullptr));
  EXPECT_EQ("changed", b.cache->configuration("")["B"]);
  EXPECT_EQ(b.cache->file_name(), "~db_common");
}

TEST(common_db_test, cycles_run_both_clients_once_and_ignore_calls_meanwhile) {
  cache_bench b;
  // Hold both snapshot answers so that the second refresh arrives mid-cycle.
  for (const char* path : {"/v1/data/app/databases/.pub.sarvel%40common/snapshot/",
                           "/v1/data/app/databases/.ext.sarvel%40common/snapshot/"})
    b.emulator.script_fault(path, {test::fault::stall, 0, std::chrono::milliseconds(600), 0, 1});
  b.cache->refresh();
  EXPECT_TRUE(b.cache->update_cycle_running());
  b.cache->refresh();
  b.cache->on_database_revision(cache_ext_id, 50);
  ASSERT_EQ(b.cache.get(), b.cycles.next().value_or(nullptr));
  EXPECT_FALSE(b.cycles.next(std::chrono::milliseconds(300))) << "one event per cycle";
  EXPECT_FALSE(b.cache->update_cycle_running());
  EXPECT_THAT(b.datasync_requests(), UnorderedElementsAre(test::pub_snapshot, test::ext_snapshot,
                                                          test::pub_deltas(1), test::ext_deltas(1)));
  EXPECT_EQ(2u, b.emulator.max_in_flight()) << "both databases update at once";

  // A revision that is not newer, or of no database, sends nothing and must
  // not leave the cycle marked, or every later refresh would be ignored.
  struct test_case {
    std::string id;
    std::int32_t revision;
    std::vector<std::string> requests;
  } cases[] = {
      {cache_ext_id, 1, {}},
      {".other@common", 7, {}},
      {cache_pub_id, 2, {test::pub_deltas(1)}},
  };
  for (const auto& c : cases) {
    b.emulator.clear_requests();
    b.cache->on_database_revision(c.id, c.revision);
    if (!c.requests.empty()) {
      ASSERT_EQ(b.cache.get(), b.cycles.next().value_or(nullptr)) << c.id;
    }
    EXPECT_FALSE(b.cache->update_cycle_running()) << c.id;
    EXPECT_EQ(c.requests, b.datasync_requests()) << c.id;
  }
  b.emulator.clear_requests();
  b.cycle();
  EXPECT_THAT(b.datasync_requests(), UnorderedElementsAre(test::pub_deltas(1), test::ext_deltas(1)));
  // A cycle ends the same way when its updates fail.
  b.emulator.script_fault("/v1/data/app/databases/.ext.sarvel%40common/deltas/", {test::fault::status, 0, {}, 500, 0});
  b.cycle();
  EXPECT_THAT(b.log_lines(), ::testing::Contains("REST_DB .ext on_deltas, \a ERROR: 500"));
}

std::string cache_file_bytes(const boost::filesystem::path& p) { return test::temp_folder::read_file(p); }

std::string db_common_bytes(const std::string& first, const std::string& second) {
  return test::archive_bytes::with_header().text(first).text(second).str();
}

TEST(common_db_test, the_db_common_file) {
  test::temp_folder folder;
  const auto path = folder / L"~db_common";
  cache_bench b;
  EXPECT_FALSE(b.cache->save(path)) << "both databases empty";
  EXPECT_FALSE(boost::filesystem::exists(path));

  b.model().insert_record(cache_pub_id, {"config_v3", "windows", {{"A", datasync_value::string("x/y")}}});
  b.cycle();
  ASSERT_TRUE(b.cache->save(path));
  // The layout: the product's header, then each database's compact JSON as a
  // 4-byte length and its bytes; every scalar quoted, an empty array as "".
  const std::string pub_json =
      R"({"database_id":".pub.sarvel@common","revision":"2","records":{"items":[{"collection_id":"config_v3",)"
      R"("record_id":"windows","fields":[{"field_id":"A","value":{"type":"string","string":"x\/y"}}]}]}})";
  const std::string ext_json = R"({"database_id":".ext.sarvel@common","revision":"1","records":{"items":""}})";
  const std::string expected = db_common_bytes(pub_json, ext_json);
  EXPECT_EQ(expected, cache_file_bytes(path));
  EXPECT_EQ(std::string("\x16\0\0\0serialization::archive\x0e\0\x04\x04\x04\x08\x01\0\0\0", 36), expected.substr(0, 36));
  EXPECT_FALSE(b.cache->save(path)) << "nothing advanced";

  // A newer external database: both texts are written again.
  b.model().insert_record(cache_ext_id, {"restore_db", "r", {{"size", datasync_value::integer(1)}}});
  b.cache->on_database_revision(cache_ext_id, 2);
  ASSERT_EQ(b.cache.get(), b.cycles.next().value_or(nullptr));
  ASSERT_TRUE(b.cache->save(path));
  const std::string saved = cache_file_bytes(path);
  EXPECT_EQ(pub_json, saved.substr(40, pub_json.size()));
  EXPECT_NE(std::string::npos, saved.find(R"({"database_id":".ext.sarvel@common","revision":"2",)"));

  // A new cache reads it before any request, once.
  auto other = b.make_cache();
  b.emulator.clear_requests();
  other->load(folder / L"missing");
  other->discard_unloaded();
  other->load(path);
  EXPECT_EQ((config_map{{"A", "x/y"}}), other->configuration(""));
  EXPECT_EQ(2, b.revision(*other, 1));
  EXPECT_TRUE(b.datasync_requests().empty());
  EXPECT_FALSE(other->save(folder / L"again")) << "nothing advanced since the load";
  EXPECT_FALSE(boost::filesystem::exists(folder / L"again"));
  other->discard_unloaded();
  EXPECT_EQ(2, b.revision(*other, 0)) << "a loaded cache keeps its databases";
  // A second load does nothing, even of another file.
  const auto foreign = folder.write_file(L"foreign", db_common_bytes(R"({"database_id":"x","revision":"9"})", "{}"));
  other->load(foreign);
  EXPECT_EQ(2, b.revision(*other, 0));

  // The service's own JSON (numbers unquoted) reads too; texts that name
  // other databases load as empty ones with nothing saved.
  auto third = b.make_cache();
  third->load(folder.write_file(
      L"service", db_common_bytes(R"({"database_id":".pub.sarvel@common","revision":4,"records":{"items":[]}})", "{}")));
  EXPECT_EQ(4, b.revision(*third, 0));
  EXPECT_EQ(-1, b.revision(*third, 1));
  auto fourth = b.make_cache();
  fourth->load(foreign);
  EXPECT_EQ(-1, b.revision(*fourth, 0));
  EXPECT_FALSE(fourth->save(folder / L"empty"));
  other.reset();
  third.reset();
  fourth.reset();
}

TEST(common_db_test, damaged_files_throw_and_change_nothing) {
  test::temp_folder folder;
  cache_bench b;
  b.model().insert_record(cache_pub_id, {"config_v3", "common", {{"K", datasync_value::string("network")}}});
  b.cycle();
  const std::string good = db_common_bytes(R"({"database_id":".pub.sarvel@common","revision":"7"})", "{}");
  std::ostringstream stock(std::ios::binary);
  {
    boost::archive::binary_oarchive oa(stock);
    const std::string a = "{}", c = "{}";
    oa << a << c;
  }
  struct test_case {
    const char* what;
    std::string bytes;
    bool pub_changes;  // the first text is taken before the second fails
  } cases[] = {
      {"empty", "", false},
      {"garbage", "garbage garbage garbage garbage garbage garbage", false},
      {"cut in the header", good.substr(0, 20), false},
      {"cut in the second text", good.substr(0, good.size() - 1), false},
      {"a length past the end", test::archive_bytes::with_header().u32(0x7FFFFFF0u).raw("{}").str(), false},
      {"library version above 19", good.substr(0, 26) + std::string("\x14\0", 2) + good.substr(28), false},
      {"the stock archive of this build", stock.str(), false},
      {"first text not JSON", db_common_bytes("{nope", "{}"), false},
      // Deep enough to exhaust a thread's stack if it were read.
      {"first text nested too deeply", db_common_bytes(std::string(200000, '[') + std::string(200000, ']'), "{}"),
       false},
      {"second text not JSON", db_common_bytes(R"({"database_id":".pub.sarvel@common","revision":"7"})", "[1,"), true},
  };
  if (sizeof(std::size_t) == 4) cases[6].bytes = "skip";
  for (const auto& c : cases) {
    if (c.bytes == "skip") continue;
    auto cache = b.make_cache();
    // Filled by a cycle first: a failed load must leave it as it was.
    cache->refresh();
    ASSERT_EQ(cache.get(), b.cycles.next().value_or(nullptr)) << c.what;
    const auto path = folder.write_file(L"~db_common", c.bytes);
    EXPECT_ANY_THROW(cache->load(path)) << c.what;
    EXPECT_EQ(c.pub_changes ? 7 : 2, b.revision(*cache, 0)) << c.what;
    EXPECT_EQ(1, b.revision(*cache, 1)) << c.what;
    if (!c.pub_changes) {
      EXPECT_EQ("network", cache->configuration("")["K"]) << c.what;
      // Nothing was taken over, so a good file still loads.
      cache->load(folder.write_file(L"good", good));
      EXPECT_EQ(7, b.revision(*cache, 0)) << c.what;
    }
  }
}

TEST(common_db_test, a_failed_write_is_not_a_save) {
  test::temp_folder folder;
  cache_bench b;
  b.model().insert_record(cache_pub_id, {"config_v3", "common", {{"K", datasync_value::string("small")}}});
  b.cycle();
  // A folder cannot be opened as the file.
  boost::filesystem::create_directory(folder / L"folder");
  EXPECT_FALSE(b.cache->save(folder / L"folder"));
  // Under Wine, Z: is the host's root, and /dev/full opens but fails every
  // write with "no space left": the real failure of a full disk. A small file
  // fails only when the stream is closed, a large one while it is written.
  const boost::filesystem::path full(L"Z:\\dev\\full");
  EXPECT_FALSE(b.cache->save(full)) << "small";
  b.model().set_field(cache_pub_id, "config_v3", "common", "K", datasync_value::string(std::string(70000, 'k')));
  b.cycle();
  EXPECT_FALSE(b.cache->save(full)) << "large";
  // Neither counted as saved: the next save writes.
  EXPECT_TRUE(b.cache->save(folder / L"~db_common"));
  EXPECT_FALSE(b.cache->save(folder / L"~db_common"));
}

TEST(common_db_test, queries_saves_and_cycles_from_several_threads) {
  test::temp_folder folder;
  cache_bench b;
  seed_configuration(b.model());
  b.cycle();
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0}, queries{0};
  std::vector<std::future<void>> workers;
  for (int t = 0; t < 3; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      const auto path = folder / (L"~db_common" + std::to_wstring(t));
      while (!stop) {
        if (b.cache->configuration(t == 0 ? "" : "test").empty()) ADD_FAILURE() << "configuration lost";
        if (b.cache->restore_entries().size() < 2) ADD_FAILURE() << "restore entries lost";
        if (b.cache->save(path)) ++saves;
        ++queries;
      }
    }));
  }
  for (int i = 0; i < 8; ++i) {
    b.model().set_field(cache_ext_id, "config_v3", "windows", "E", datasync_value::string("v" + std::to_string(i)));
    b.cache->on_database_revision(cache_ext_id, static_cast<std::int32_t>(b.model().revision(cache_ext_id)));
    b.cache->refresh();
    ASSERT_TRUE(b.cycles.next());
  }
  stop = true;
  for (auto& w : workers) ASSERT_EQ(std::future_status::ready, w.wait_for(std::chrono::seconds(60)));
  EXPECT_GT(queries.load(), 0);
  EXPECT_GT(saves.load(), 0);
  EXPECT_EQ("v7", b.cache->configuration("")["E"]);
}

}  // namespace
}  // namespace sarvel::core::detail
