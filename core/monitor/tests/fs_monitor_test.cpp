#include "core/monitor/fs_monitor_impl.hpp"

#include "core/fs/path_rules.hpp"
#include "core/monitor/tests/event_recorder.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <windows.h>
#include <thread>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;
using test::event_recorder;
using test::recorded_event;
using namespace std::chrono_literals;

// Short, so that the tests of the delay stay quick; the facade uses 10000.
constexpr std::uint64_t delay_ms = 400;
constexpr auto past_delay = std::chrono::milliseconds(delay_ms + 600);
// Time for a change that should not be reported to arrive all the same.
constexpr auto settle = 300ms;

class fs_monitor_test : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(folder());
    auto sink = recorder;
    monitor = boost::make_shared<fs_monitor_impl>(
        pool,
        [sink](const fs::path& p, unsigned long long id, dir_monitor_event::event_type kind) {
          sink->add_event(kind, p.wstring(), id);
        },
        delay_ms);
  }

  void TearDown() override {
    drop_monitor();
  }

  // Releases the monitor and waits until the last handler let go of it, so
  // that its directory handles are closed.
  void drop_monitor() {
    boost::weak_ptr<fs_monitor_impl> weak = monitor;
    monitor.reset();
    for (int i = 0; i < 200 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  }

  fs::path folder() const { return temp / L"dir"; }
  // The long form, as the facade passes it.
  fs::path path_of(const std::wstring& name) const { return long_path_name_of(folder() / name); }
  void write(const std::wstring& name, const std::string& bytes = "x") const { temp.write_file(L"dir\\" + name, bytes); }

  std::uint64_t watch(const std::wstring& name) {
    const std::uint64_t id = monitor->watch(path_of(name));
    // Wine sets its watch up on the server side: give it a moment.
    std::this_thread::sleep_for(100ms);
    return id;
  }

  bool wait_for(int kind, const std::wstring& name, std::uint64_t id) {
    return wait_for_path(kind, path_of(name).wstring(), id);
  }
  bool wait_for_path(int kind, const std::wstring& p, std::uint64_t id) {
    const bool seen = recorder->wait_for([&](const std::vector<recorded_event>& events) {
      for (const auto& e : events)
        if (e == recorded_event{kind, p, id}) return true;
      return false;
    });
    if (!seen) ADD_FAILURE() << "no " << kind << " for " << fs::path(p).string() << " #" << id;
    return seen;
  }
  std::size_t count_of(const std::wstring& name, const std::vector<recorded_event>& events) const {
    const std::wstring p = path_of(name).wstring();
    std::size_t n = 0;
    for (const auto& e : events) n += e.path == p;
    return n;
  }
  std::size_t count_of(const std::wstring& name) const { return count_of(name, recorder->events()); }
  bool folder_is_free() const {
    const fs::path moved = temp / L"moved";
    if (!::MoveFileW(folder().c_str(), moved.c_str())) return false;
    ::MoveFileW(moved.c_str(), folder().c_str());
    return true;
  }
  // The handle closes on a pool thread when a handler held the last reference.
  bool folder_becomes_free() const {
    for (int i = 0; i < 100; ++i) {
      if (folder_is_free()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  test::temp_folder temp;
  thread_pool pool;
  std::shared_ptr<event_recorder> recorder = std::make_shared<event_recorder>();
  boost::shared_ptr<fs_monitor_impl> monitor;
};

TEST_F(fs_monitor_test, counts_registrations_of_one_path) {
  write(L"a.txt");
  const std::uint64_t id = watch(L"a.txt");
  EXPECT_EQ(1u, id);
  EXPECT_EQ(id, monitor->watch(path_of(L"a.txt")));
  // Ids that name no watch change nothing.
  monitor->unwatch(0);
  monitor->unwatch(id + 100);
  monitor->unwatch(id);

  write(L"a.txt", "changed");
  ASSERT_TRUE(wait_for(modify, L"a.txt", id));
  EXPECT_FALSE(folder_is_free());

  monitor->unwatch(id);
  EXPECT_TRUE(folder_becomes_free());
  // A write can bring two notices (size, then time); the second may still be on its way.
  std::this_thread::sleep_for(settle);
  const std::size_t before = count_of(L"a.txt");
  write(L"a.txt", "again");
  std::this_thread::sleep_for(settle);
  EXPECT_EQ(before, count_of(L"a.txt"));
  // Watching again starts a new directory watch, under a new id.
  const std::uint64_t again = watch(L"a.txt");
  EXPECT_EQ(id + 1, again);
  write(L"a.txt", "once more");
  EXPECT_TRUE(wait_for(modify, L"a.txt", again));
}

TEST_F(fs_monitor_test, shares_one_directory_watch) {
  write(L"a.txt");
  write(L"b.txt");
  write(L"other.txt");
  const std::uint64_t a = watch(L"a.txt");
  const std::uint64_t b = watch(L"b.txt");
  EXPECT_NE(a, b);

  write(L"other.txt", "changed");
  write(L"a.txt", "changed");
  write(L"b.txt", "changed");
  ASSERT_TRUE(wait_for(modify, L"a.txt", a));
  ASSERT_TRUE(wait_for(modify, L"b.txt", b));
  // A file of the directory that nobody watches calls nothing.
  EXPECT_EQ(0u, count_of(L"other.txt"));

  monitor->unwatch(a);
  const std::size_t a_before = count_of(L"a.txt");
  const std::size_t b_before = count_of(L"b.txt");
  write(L"a.txt", "again");
  write(L"b.txt", "again");
  ASSERT_TRUE(recorder->wait_for(
      [&](const std::vector<recorded_event>& events) { return count_of(L"b.txt", events) > b_before; }));
  EXPECT_EQ(a_before, count_of(L"a.txt"));
  EXPECT_FALSE(folder_is_free());

  monitor->unwatch(b);
  EXPECT_TRUE(folder_becomes_free());
}

TEST_F(fs_monitor_test, keeps_a_path_that_comes_back_within_the_delay) {
  write(L"a.txt");
  const std::uint64_t id = watch(L"a.txt");
  fs::remove(folder() / L"a.txt");
  ASSERT_TRUE(wait_for(remove, L"a.txt", id));
  write(L"a.txt", "back");
  ASSERT_TRUE(wait_for(create, L"a.txt", id));

  // The pending unwatch was dropped: the path is still watched, under its id.
  std::this_thread::sleep_for(past_delay);
  recorder->clear();
  write(L"a.txt", "changed");
  ASSERT_TRUE(wait_for(modify, L"a.txt", id));
  EXPECT_EQ(id, monitor->watch(path_of(L"a.txt")));
}

TEST_F(fs_monitor_test, drops_a_vanished_path_after_the_delay) {
  write(L"a.txt");
  const std::uint64_t id = watch(L"a.txt");
  fs::remove(folder() / L"a.txt");
  ASSERT_TRUE(wait_for(remove, L"a.txt", id));
  // Events still come while the path is vanished.
  EXPECT_FALSE(folder_is_free());

  std::this_thread::sleep_for(past_delay);
  // It was the directory's only watch: the directory handle is closed.
  EXPECT_TRUE(folder_becomes_free());
  const std::size_t before = recorder->events().size();
  write(L"a.txt", "late");
  std::this_thread::sleep_for(settle);
  EXPECT_EQ(before, recorder->events().size());
  EXPECT_EQ(id + 1, monitor->watch(path_of(L"a.txt")));
}

TEST_F(fs_monitor_test, reports_renames_by_their_halves) {
  write(L"a.txt");
  write(L"spare.txt");
  const std::uint64_t id = watch(L"a.txt");

  fs::rename(folder() / L"a.txt", folder() / L"away.txt");
  ASSERT_TRUE(wait_for(renamed_old, L"a.txt", id));
  fs::rename(folder() / L"spare.txt", folder() / L"a.txt");
  ASSERT_TRUE(wait_for(renamed_new, L"a.txt", id));
  // Names that are not watched report nothing.
  EXPECT_EQ(0u, count_of(L"away.txt") + count_of(L"spare.txt"));

  // The new file cancelled the pending unwatch.
  std::this_thread::sleep_for(past_delay);
  write(L"a.txt", "changed");
  ASSERT_TRUE(wait_for(modify, L"a.txt", id));
}

TEST_F(fs_monitor_test, matches_only_the_exact_long_form) {
  write(L"a.txt");
  write(L"marker.txt");
  const std::uint64_t marker = watch(L"marker.txt");
  const std::uint64_t other_case = monitor->watch(long_path_name_of(folder() / L"A.TXT"));

  wchar_t short_form[MAX_PATH] = {};
  ASSERT_NE(0u, ::GetShortPathNameW(folder().c_str(), short_form, MAX_PATH));
  const fs::path short_path = fs::path(short_form) / L"a.txt";
  const std::uint64_t short_dir = monitor->watch(short_path);
  std::this_thread::sleep_for(100ms);

  write(L"a.txt", "changed");
  write(L"marker.txt", "changed");
  ASSERT_TRUE(wait_for(modify, L"marker.txt", marker));
  std::this_thread::sleep_for(settle);
  for (const auto& e : recorder->events()) {
    EXPECT_NE(other_case, e.id) << fs::path(e.path).string();
    EXPECT_NE(short_dir, e.id) << fs::path(e.path).string();
  }
}

TEST_F(fs_monitor_test, tries_a_missing_directory_again_on_the_next_watch) {
  const std::uint64_t early = monitor->watch(long_path_name_of(temp / L"later\\a.txt"));
  EXPECT_NE(0u, early);
  temp.write_file(L"later\\a.txt", "x");
  temp.write_file(L"later\\b.txt", "x");
  const std::uint64_t late = monitor->watch(long_path_name_of(temp / L"later\\b.txt"));
  std::this_thread::sleep_for(100ms);

  const std::wstring a = long_path_name_of(temp / L"later\\a.txt").wstring();
  const std::wstring b = long_path_name_of(temp / L"later\\b.txt").wstring();
  temp.write_file(L"later\\a.txt", "changed");
  EXPECT_TRUE(wait_for_path(modify, a, early));

  // Both watches count for the directory: ending the first keeps the second.
  monitor->unwatch(early);
  temp.write_file(L"later\\b.txt", "changed");
  EXPECT_TRUE(wait_for_path(modify, b, late));
}

TEST_F(fs_monitor_test, dropping_the_monitor_ends_its_watches) {
  write(L"a.txt");
  watch(L"a.txt");
  EXPECT_FALSE(folder_is_free());
  drop_monitor();
  EXPECT_TRUE(folder_becomes_free());
  write(L"a.txt", "changed");
  std::this_thread::sleep_for(settle);
  EXPECT_TRUE(recorder->events().empty());
}

}  // namespace
}  // namespace sarvel::core::detail
