#include "core/monitor/basic_dir_monitor.hpp"

#include "core/fs/tests/async_support.hpp"
#include "core/monitor/tests/event_recorder.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;
using test::event_recorder;
using test::recorded_event;
using events = std::vector<recorded_event>;

std::string describe(const events& list) {
  std::string text;
  for (const auto& e : list) text += std::to_string(e.kind) + ":" + fs::path(e.path).string() + " ";
  return text;
}

std::ptrdiff_t index_of(const events& list, int kind, const std::wstring& path) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].kind == kind && list[i].path == path) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// A request whose handler records its batch and asks for nothing more.
dir_monitor_handler record_into(const std::shared_ptr<event_recorder>& recorder) {
  return [recorder](const boost::system::error_code& error, const std::deque<dir_monitor_event>& batch) {
    recorder->add_batch(error, batch);
  };
}

// A watch that asks again after every batch, as the watcher's users do: the
// handler holds only a weak pointer to the monitor.
class live_watch {
public:
  live_watch(boost::asio::io_context& io, const fs::path& directory, bool recursive)
      : monitor_(std::make_shared<dir_monitor>(io, recursive)), directory_(directory) {
    monitor_->async_monitor(directory_, handler(monitor_, recorder, directory_));
    // Wine sets its watch up on the server side: give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~live_watch() { stop(); }

  // Drops the monitor and waits for the completion of its pending request.
  void stop() {
    if (!monitor_) return;
    const int before = recorder->batches();
    monitor_.reset();
    recorder->wait_for_batches(before + 1, std::chrono::seconds(5));
  }

  std::shared_ptr<event_recorder> recorder = std::make_shared<event_recorder>();

private:
  static dir_monitor_handler handler(std::weak_ptr<dir_monitor> weak, std::shared_ptr<event_recorder> recorder,
                                     fs::path directory) {
    return [weak, recorder, directory](const boost::system::error_code& error,
                                       const std::deque<dir_monitor_event>& batch) {
      if (auto monitor = weak.lock()) {
        if (!error) monitor->async_monitor(directory, handler(weak, recorder, directory));
      }
      recorder->add_batch(error, batch);
    };
  }

  std::shared_ptr<dir_monitor> monitor_;
  fs::path directory_;
};

// FILE_NOTIFY_INFORMATION records as the system lays them out.
class notify_buffer {
public:
  // next: 0 for the last record, -1 for the natural aligned size.
  notify_buffer& add(std::uint32_t action, const std::wstring& name, std::int64_t next = -1) {
    const std::size_t start = bytes_.size();
    const std::size_t size = (12 + name.size() * 2 + 3) & ~std::size_t(3);
    bytes_.resize(start + size, 0);
    put(start + 4, action);
    put(start + 8, static_cast<std::uint32_t>(name.size() * 2));
    if (!name.empty()) std::memcpy(&bytes_[start + 12], name.data(), name.size() * 2);
    if (last_ != npos) put(last_, static_cast<std::uint32_t>(start - last_));
    if (next >= 0) put(start, static_cast<std::uint32_t>(next));
    last_ = next >= 0 ? npos : start;
    return *this;
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
  static constexpr std::size_t npos = std::size_t(-1);
  void put(std::size_t at, std::uint32_t value) { std::memcpy(&bytes_[at], &value, 4); }
  std::vector<unsigned char> bytes_;
  std::size_t last_ = npos;
};

events decode(const notify_buffer& buffer, std::size_t bytes, const fs::path& directory) {
  std::deque<dir_monitor_event> batch;
  win::decode_notifications(buffer.bytes().data(), bytes, directory, batch);
  events out;
  for (const auto& e : batch) out.push_back({static_cast<int>(e.type), e.path.wstring()});
  return out;
}

TEST(dir_monitor, decodes_change_records) {
  test::temp_folder temp;
  const auto plain = notify_buffer()
                         .add(FILE_ACTION_ADDED, L"new.txt")
                         .add(FILE_ACTION_REMOVED, L"gone.txt")
                         .add(FILE_ACTION_MODIFIED, L"sub/changed.txt")
                         .add(FILE_ACTION_RENAMED_OLD_NAME, L"old.txt")
                         .add(FILE_ACTION_RENAMED_NEW_NAME, L"new name.txt");
  const auto odd_action = notify_buffer().add(9, L"skipped").add(0, L"zero").add(FILE_ACTION_ADDED, L"after");
  const auto empty_name = notify_buffer().add(FILE_ACTION_REMOVED, L"");
  // A next offset past the byte count must not be followed.
  const auto bad_offset = notify_buffer().add(FILE_ACTION_ADDED, L"first", 4096).add(FILE_ACTION_ADDED, L"second");
  const std::size_t first_record = 12 + 5 * 2 + 2;

  struct row {
    const char* name;
    const notify_buffer& buffer;
    std::size_t bytes;
    events expected;
  } rows[] = {
      {"all kinds, renames crossed over",
       plain,
       plain.bytes().size(),
       {{create, L"new.txt"},
        {remove, L"gone.txt"},
        {modify, L"sub\\changed.txt"},
        {renamed_old, L"old.txt"},
        {renamed_new, L"new name.txt"}}},
      {"no bytes", plain, 0, {}},
      {"count ends inside the second record", plain, 12 + 7 * 2 + 2 + 12, {{create, L"new.txt"}}},
      {"other actions skipped", odd_action, odd_action.bytes().size(), {{create, L"after"}}},
      {"the directory itself", empty_name, empty_name.bytes().size(), {{remove, L""}}},
      {"offset beyond the count", bad_offset, bad_offset.bytes().size(), {{create, L"first"}}},
      {"header cut short", bad_offset, 8, {}},
      {"name cut short", bad_offset, first_record - 4, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(r.expected, decode(r.buffer, r.bytes, temp.path())) << r.name;
}

TEST(dir_monitor, reports_short_names_in_their_long_form) {
  test::temp_folder temp;
  const auto file = temp.write_file(L"a rather long file name.text", "x");
  wchar_t short_form[MAX_PATH] = {};
  ASSERT_NE(0u, ::GetShortPathNameW(file.c_str(), short_form, MAX_PATH));
  const std::wstring short_name = fs::path(short_form).filename().wstring();
  ASSERT_NE(L"a rather long file name.text", short_name);
  const auto buffer = notify_buffer().add(FILE_ACTION_MODIFIED, short_name);
  // Wine's GetLongPathNameW leaves short components of a "\\?\" path as they
  // are, so under Wine the name comes out as the system reported it.
  const std::wstring expected = test::running_under_wine() ? short_name : L"a rather long file name.text";
  EXPECT_EQ((events{{modify, expected}}), decode(buffer, buffer.bytes().size(), temp.path()));
}

TEST(dir_monitor, reports_changes_in_the_watched_directory) {
  test::temp_folder temp;
  test::io_thread io;
  live_watch watch(io.io, temp.path(), true);

  temp.write_file(L"a.txt", "one");
  ASSERT_TRUE(watch.recorder->wait_for_event(create, L"a.txt")) << describe(watch.recorder->events());
  temp.write_file(L"a.txt", "changed");
  ASSERT_TRUE(watch.recorder->wait_for_event(modify, L"a.txt")) << describe(watch.recorder->events());
  fs::rename(temp / L"a.txt", temp / L"b.txt");
  ASSERT_TRUE(watch.recorder->wait_for_event(renamed_new, L"b.txt")) << describe(watch.recorder->events());
  fs::remove(temp / L"b.txt");
  ASSERT_TRUE(watch.recorder->wait_for_event(remove, L"b.txt")) << describe(watch.recorder->events());

  const events seen = watch.recorder->events();
  // The halves of a rename come old name first, unpaired.
  const auto old_half = index_of(seen, renamed_old, L"a.txt");
  ASSERT_GE(old_half, 0) << describe(seen);
  EXPECT_LT(old_half, index_of(seen, renamed_new, L"b.txt"));
  for (const auto& error : watch.recorder->errors()) EXPECT_FALSE(error) << error.message();
}

TEST(dir_monitor, reports_subdirectories_only_when_recursive) {
  for (const bool recursive : {true, false}) {
    SCOPED_TRACE(recursive ? "recursive" : "direct children only");
    test::temp_folder temp;
    fs::create_directories(temp / L"sub\\deeper");
    test::io_thread io;
    live_watch watch(io.io, temp.path(), recursive);

    temp.write_file(L"sub\\inner.txt", "x");
    temp.write_file(L"sub\\deeper\\inner.txt", "x");
    temp.write_file(L"later\\inner.txt", "x");
    // A direct child written last tells when the inner changes would have come.
    temp.write_file(L"marker.txt", "x");
    ASSERT_TRUE(watch.recorder->wait_for_event(create, L"marker.txt")) << describe(watch.recorder->events());
    if (recursive) {
      EXPECT_TRUE(watch.recorder->wait_for_event(create, L"sub\\inner.txt")) << describe(watch.recorder->events());
      EXPECT_TRUE(watch.recorder->wait_for_event(create, L"later\\inner.txt")) << describe(watch.recorder->events());
      // Wine's subtree watch reaches a folder two levels down that existed
      // before the request only once something has changed in its parent, so
      // the deeper change is checked on Windows alone.
      if (!test::running_under_wine()) {
        EXPECT_TRUE(watch.recorder->wait_for_event(create, L"sub\\deeper\\inner.txt"))
            << describe(watch.recorder->events());
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(event_recorder::contains(watch.recorder->events(), create, L"later"));
      for (const auto& e : watch.recorder->events()) EXPECT_EQ(std::wstring::npos, e.path.find(L"inner")) << e.path;
    }
  }
}

TEST(dir_monitor, refused_requests_complete_once_with_an_error) {
  test::temp_folder temp;
  const auto file = temp.write_file(L"plain.txt", "x");
  test::io_thread io;
  struct row {
    const char* name;
    fs::path path;
    bool exact_10022;
  } rows[] = {
      {"missing directory", temp / L"missing", true},
      // A file opens, and the system then refuses to watch it.
      {"a file", file, false},
  };
  for (const auto& r : rows) {
    auto recorder = std::make_shared<event_recorder>();
    dir_monitor monitor(io.io, true);
    monitor.async_monitor(r.path, record_into(recorder));
    ASSERT_TRUE(recorder->wait_for_batches(1)) << r.name;
    io.drain();
    EXPECT_EQ(1, recorder->batches()) << r.name;
    ASSERT_TRUE(recorder->errors().front()) << r.name;
    if (r.exact_10022) {
      EXPECT_EQ(10022, recorder->errors().front().value()) << r.name;
      EXPECT_EQ(&boost::system::system_category(), &recorder->errors().front().category()) << r.name;
    }
    EXPECT_TRUE(recorder->events().empty()) << r.name;
  }
}

bool can_rename(const fs::path& from, const fs::path& to, DWORD& error) {
  if (::MoveFileW(from.c_str(), to.c_str())) return true;
  error = ::GetLastError();
  return false;
}

TEST(dir_monitor, holds_the_directory_against_rename_and_delete) {
  test::temp_folder temp;
  fs::create_directories(temp / L"outer\\watched");
  const fs::path watched = temp / L"outer\\watched";
  test::io_thread io;
  {
    live_watch watch(io.io, watched, true);
    DWORD error = 0;
    EXPECT_FALSE(can_rename(watched, temp / L"outer\\moved", error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), error);
    EXPECT_FALSE(::RemoveDirectoryW(watched.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
    // Windows refuses to rename a folder while an item below it is open;
    // Wine lets the parent of the watched directory move.
    const bool parent_moved = can_rename(temp / L"outer", temp / L"outer moved", error);
    EXPECT_EQ(test::running_under_wine(), parent_moved) << error;
    if (parent_moved) {
      EXPECT_TRUE(can_rename(temp / L"outer moved", temp / L"outer", error)) << error;
    }

    // Dropping the monitor closes the handle; its pending request still completes once, with no records.
    const int before = watch.recorder->batches();
    watch.stop();
    EXPECT_EQ(before + 1, watch.recorder->batches());
    EXPECT_TRUE(watch.recorder->events().empty()) << describe(watch.recorder->events());
  }
  DWORD error = 0;
  EXPECT_TRUE(can_rename(watched, temp / L"outer\\moved", error)) << error;
}

TEST(dir_monitor, a_request_for_another_directory_replaces_the_handle) {
  test::temp_folder temp;
  fs::create_directories(temp / L"first");
  fs::create_directories(temp / L"second");
  test::io_thread io;
  auto first = std::make_shared<event_recorder>();
  auto second = std::make_shared<event_recorder>();
  dir_monitor monitor(io.io, false);
  monitor.async_monitor(temp / L"first", record_into(first));
  monitor.async_monitor(temp / L"second", record_into(second));

  // The first request ends at once, with no records, and its directory is free again.
  ASSERT_TRUE(first->wait_for_batches(1));
  EXPECT_TRUE(first->events().empty());
  DWORD error = 0;
  EXPECT_TRUE(can_rename(temp / L"first", temp / L"first moved", error)) << error;

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  temp.write_file(L"second\\x.txt", "x");
  ASSERT_TRUE(second->wait_for_event(create, L"x.txt")) << describe(second->events());
  EXPECT_FALSE(second->errors().front());
  EXPECT_EQ(1, first->batches());
}

TEST(dir_monitor, an_overflow_is_an_empty_batch_without_error) {
  test::temp_folder temp;
  test::io_thread io;
  auto monitor = std::make_shared<dir_monitor>(io.io, false);
  auto recorder = std::make_shared<event_recorder>();
  monitor->async_monitor(temp.path(), record_into(recorder));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  temp.write_file(L"first.txt", "");
  ASSERT_TRUE(recorder->wait_for_batches(1));

  // With no request pending, far more records than one 16 KiB buffer holds.
  for (int i = 0; i < 300; ++i) temp.write_file(std::wstring(100, L'n') + std::to_wstring(i), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t before = recorder->events().size();
  monitor->async_monitor(temp.path(), record_into(recorder));
  ASSERT_TRUE(recorder->wait_for_batches(2));
  EXPECT_FALSE(recorder->errors().back()) << recorder->errors().back().message();
  EXPECT_EQ(before, recorder->events().size());

  // The same handle goes on watching.
  monitor->async_monitor(temp.path(), record_into(recorder));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  temp.write_file(L"later.txt", "");
  EXPECT_TRUE(recorder->wait_for_event(create, L"later.txt")) << describe(recorder->events());
}

TEST(dir_monitor, shutting_down_the_io_service_closes_handles_and_drops_handlers) {
  test::temp_folder temp;
  fs::create_directories(temp / L"watched");
  auto recorder = std::make_shared<event_recorder>();
  const auto io = std::make_unique<boost::asio::io_context>();
  std::thread runner([&io] {
    auto work = boost::asio::make_work_guard(*io);
    io->run();
  });
  // The monitor must not outlive its I/O service; it is let go on purpose so
  // that the shut-down itself has to close the handle.
  auto* monitor = new dir_monitor(*io, true);
  monitor->async_monitor(temp / L"watched", record_into(recorder));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  io->stop();
  runner.join();
  const_cast<std::unique_ptr<boost::asio::io_context>&>(io).reset();

  EXPECT_EQ(0, recorder->batches());
  // The discarded request no longer holds the handler.
  EXPECT_EQ(1, recorder.use_count());
  DWORD error = 0;
  EXPECT_TRUE(can_rename(temp / L"watched", temp / L"moved", error)) << error;
}

}  // namespace
}  // namespace sarvel::core::detail
