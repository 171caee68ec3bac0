/*
 * Exercises the engine's tree hash: loading it from the tag file, creating it from the folder's
 * files, and writing it back at once or after a delay. The shared state is the held hash, the flag
 * that tells whether loading has been done, and the tag file on disk. Tests start work under the
 * engine mutex, then pump the io context until no asynchronous work is registered. A last test,
 * separate from the hash, checks which telemetry ids follow from the proxy and push facts.
 */
#include "core/digest/file_tree_hash.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>

namespace sarvel::core::detail {

namespace {

// Lays the hash out as the tag file does, 32 content bytes and then 32 access bytes, so it can be
// compared with tag() directly.
std::string bytes_of(const file_tree_hash& h) {
  return std::string(reinterpret_cast<const char*>(h.content_hash.data()), 32) +
         std::string(reinterpret_cast<const char*>(h.access_hash.data()), 32);
}

}  // namespace

// Gives the tests a folder with two files, one of them in a subfolder, and an engine that has not
// yet loaded its tag.
class tree_hash_test : public indexed_engine_fixture {
protected:
  tree_hash_test() {
    core->data_path = L".sync\\ABCD";
    // The tag itself is never part of the tree.
    core->exclusion_pattern = boost::make_shared<default_exclusion_regex>(false);
    core->tree_hash_loaded = false;
    // The tag lies in the data folder, so that folder must exist before a tag can be placed there.
    boost::filesystem::create_directories(core->local_path(core->data_path));
    write(L"one.txt", "1");
    write(L"sub\\two.txt", "22");
  }
  // Runs the io context in 5 ms slices and tests the condition under the engine mutex after each
  // one, since pool threads change the same state. Gives false if the condition has not held
  // within 20 seconds.
  bool run_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      // A context that ran out of work stays stopped, and run_for would return at once without
      // this restart.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      if (done()) return true;
    }
    return false;
  }
  // An empty set means no read, creation or write is still registered. Call it with the engine
  // mutex held, as run_until does.
  bool settled() { return core->async_set.empty(); }
  // With false the stored tag is loaded; with true a hash is also created from the folder. The
  // mutex is recursive, so a test may already hold it.
  void start(bool create) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->tree_hash_activity(create);
  }
  std::string tag() { return test::temp_folder::read_file(core->tree_tag_path()); }
  // The path is relative to the temporary folder and must name the same file as tree_tag_path(),
  // so it has to follow data_path.
  void write_tag(const std::string& bytes) {
    folder.write_file(L"root\\.sync\\ABCD\\~tree-tag", bytes);
  }
};

TEST_F(tree_hash_test, the_tag_gives_at_most_64_bytes) {
  const std::string full = std::string(32, 'c') + std::string(32, 'a');
  // In the short row, 40 bytes fill the 32 content bytes and the first 8 access bytes, and the
  // other 24 are zero. The long row loses what follows byte 64. Empty content in a row means that
  // no hash is expected.
  const struct {
    const char* name;
    bool present;
    std::string bytes;
    std::string content;
    std::string access;
  } cases[] = {
      {"whole", true, full, std::string(32, 'c'), std::string(32, 'a')},
      {"short", true, std::string(40, 'c'), std::string(32, 'c'), std::string(8, 'c') + std::string(24, '\0')},
      {"long", true, full + "tail bytes", std::string(32, 'c'), std::string(32, 'a')},
      {"empty", true, std::string(), std::string(), std::string()},
      {"missing", false, std::string(), std::string(), std::string()},
  };
  for (const auto& c : cases) {
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      // Without this reset the hash of the previous row would still be held, and the rows that
      // expect none would fail.
      core->tree_hash.reset();
      core->tree_hash_loaded = false;
    }
    boost::system::error_code ignored;
    // The overload with an error code does not throw when there is no tag yet, as in the first
    // row.
    boost::filesystem::remove(core->tree_tag_path(), ignored);
    if (c.present) write_tag(c.bytes);
    {
      // The read completes on a pool thread under the engine lock: look while holding it.
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      start(false);
      // The guard task, keyed by an empty path, has to be registered by the time the start
      // returns.
      EXPECT_TRUE(core->find_task(core_impl::make_task_key(core_impl::activity_guard_task::kind_tag(),
                                                           boost::filesystem::path())))
          << c.name;
    }
    ASSERT_TRUE(run_until([&] { return settled(); })) << c.name;
    // The flag tells that loading has ended, not that a hash exists: it is also set for an empty
    // or missing tag.
    EXPECT_TRUE(core->tree_hash_loaded) << c.name;
    if (c.present) {
      // A read that has ended holds the tag no more.
      const HANDLE alone = CreateFileW(core->tree_tag_path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(INVALID_HANDLE_VALUE, alone) << c.name;
      if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
    }
    if (c.content.empty()) {
      EXPECT_FALSE(core->tree_hash) << c.name;
      continue;
    }
    ASSERT_TRUE(core->tree_hash) << c.name;
    EXPECT_EQ(c.content, std::string(reinterpret_cast<const char*>(core->tree_hash->content_hash.data()), 32)) << c.name;
    EXPECT_EQ(c.access, std::string(reinterpret_cast<const char*>(core->tree_hash->access_hash.data()), 32)) << c.name;
  }
}

TEST_F(tree_hash_test, created_hash_is_written_once_and_not_again_when_equal) {
  int answers = 0;
  {
    // Held across both asks so that the read cannot end between them.
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // The read a task's wait starts, without a creation.
    start(false);
    // A creation asked for while that read runs follows it, and is answered then.
    core->pending_tree_hash_answer = [&answers](const std::string&) { ++answers; };
    // Two requests made during the read are met together: the wait below expects the answer count
    // to be one once all work has ended.
    start(true);
    start(true);
  }
  ASSERT_TRUE(run_until([&] { return settled() && answers == 1; }));
  ASSERT_TRUE(core->tree_hash);
  EXPECT_EQ(bytes_of(*core->tree_hash), tag());
  // No held hash to compare with: no change events.
  EXPECT_TRUE(telemetry_sent().empty());

  // With the tag gone, its absence after the next creation proves that nothing was written.
  boost::filesystem::remove(core->tree_tag_path());
  core->pending_tree_hash_answer = [&answers](const std::string&) { ++answers; };
  start(true);
  ASSERT_TRUE(run_until([&] { return settled() && answers == 2; }));
  // The same tree: nothing written.
  EXPECT_FALSE(boost::filesystem::exists(core->tree_tag_path()));

  // A changed tree reports the content change and writes the tag.
  write(L"three.txt", "333");
  start(true);
  // The tag does not exist at this point, so its appearance marks the write. Waiting for settled
  // as well keeps the test from reading a half-written file.
  ASSERT_TRUE(run_until([&] { return settled() && boost::filesystem::exists(core->tree_tag_path()); }));
  EXPECT_EQ(std::vector<std::uint32_t>{322}, telemetry_sent());
  EXPECT_EQ(bytes_of(*core->tree_hash), tag());
}

TEST_F(tree_hash_test, changes_are_gathered_into_one_deferred_write) {
  core->test_clock_scale = 0.01;  // 150 ms instead of 15 s
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // An empty hash marked as loaded lets the additions below start from a known value, without
    // reading a tag.
    core->tree_hash.reset(new file_tree_hash());
    core->tree_hash_loaded = true;
  }
  boost::shared_ptr<core_impl::timer> first;
  for (int i = 0; i < 10; ++i) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->tree_hash_add(L"f" + std::to_wstring(i), file_record(std::uint64_t(i)));
    // The first change creates the timer and the next nine must find the same one, so ten changes
    // lead to one deferred write.
    if (!first) first = core->tree_hash_write_timer;
    EXPECT_EQ(first, core->tree_hash_write_timer);
  }
  ASSERT_TRUE(first);
  EXPECT_FALSE(boost::filesystem::exists(core->tree_tag_path()));
  ASSERT_TRUE(run_until([&] { return settled() && boost::filesystem::exists(core->tree_tag_path()); }));
  EXPECT_EQ(bytes_of(*core->tree_hash), tag());

  // A write asked while one runs is done once more afterwards, with the latest hash.
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // Holding the mutex across both calls keeps the first write from completing in between. The
    // directory added before the second call must therefore reach the file through the repeated
    // write.
    core->write_tree_hash(true);
    core->tree_hash->add_directory(L"late");
    core->write_tree_hash(true);
    EXPECT_TRUE(core->tree_hash_write_again);
  }
  ASSERT_TRUE(run_until([&] { return settled() && !core->tree_hash_write_again; }));
  EXPECT_EQ(bytes_of(*core->tree_hash), tag());
  // Removing what was added gives the empty hash again.
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->tree_hash->remove_directory(L"late");
    // Each removal passes the same path and record as its addition, which is what cancels it out
    // of the hash.
    for (int i = 0; i < 10; ++i) core->tree_hash_remove(L"f" + std::to_wstring(i), file_record(std::uint64_t(i)));
    EXPECT_FALSE(core->tree_hash->differs(file_tree_hash()));
  }
}

// Rows list the expected ids in sending order. A nonzero push code comes first, unchanged, as the
// row with 7 shows. The same proxy kind adds one more event with push code 5040 than with 0:
// "connect" gives 5042 and 5046. Letter case in the kind does not matter.
TEST_F(tree_hash_test, environment_events) {
  const struct {
    const char* kind;
    std::int32_t push;
    const char* prefix;
    std::vector<std::uint32_t> events;
  } cases[] = {
      {"HTTPS", 0, nullptr, {5042}},
      {"connect", 5040, nullptr, {5040, 5042, 5046}},
      {"Http", 5040, "staff", {5040, 5130, 5041, 5045}},
      {"socks5", 0, "other", {5044}},
      {"socks4", 5040, nullptr, {5040, 5043, 5047}},
      {"", 7, nullptr, {7}},
  };
  for (const auto& c : cases) {
    reset_telemetry();
    // Fresh facts for each row keep a prefix or push code from carrying over into the next.
    core->environment = core_impl::environment_facts();
    core->environment.proxy_kind = c.kind;
    core->environment.push_state_code = c.push;
    if (c.prefix) core->environment.config_db_prefix = std::string(c.prefix);
    core->report_environment();
    EXPECT_EQ(c.events, telemetry_sent()) << c.kind;
  }
  reset_telemetry();
  core->environment = core_impl::environment_facts();
  core->environment.proxy_kind = "https";
  // The two host names differ in letter case alone and still count as equal, which adds event
  // 5054.
  core->environment.proxy_host = "Proxy.Internal";
  core->environment.internal_proxy_host = "proxy.internal";
  core->report_environment();
  EXPECT_EQ((std::vector<std::uint32_t>{5042, 5054}), telemetry_sent());
}

}  // namespace sarvel::core::detail
