#include "core/tasks/task2.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

TEST(progress_tracker_test, counting_with_and_without_a_total) {
  struct {
    std::int64_t total, value, done;
  } cases[] = {
      {-1, 500, 500},   // no total yet: nothing to cap at, and never -1
      {100, 150, 100},  // capped at the total
      {100, 40, 40},
      {0, 10, 0},
  };
  for (const auto& c : cases) {
    progress_tracker tracker;
    tracker.total = c.total;
    tracker.update(c.value, progress_tracker::download_direction);
    EXPECT_EQ(c.done, tracker.done) << c.total << " " << c.value;
    EXPECT_GE(copy_speed_samples(progress_tracker::download_direction).back().first, 0);
  }
  progress_tracker tracker;
  tracker.total = 200;
  tracker.update(50, progress_tracker::upload_direction);
  EXPECT_EQ(25, tracker.percent());
  tracker.finish(progress_tracker::upload_direction);
  EXPECT_EQ(200, tracker.done);
  EXPECT_EQ(100, tracker.percent());
  tracker.reset();
  EXPECT_EQ(-1, tracker.total);
  EXPECT_EQ(0, tracker.percent());
  for (int i = 0; i < 250; ++i) tracker.update(i, progress_tracker::upload_direction);
  EXPECT_EQ(200u, copy_speed_samples(progress_tracker::upload_direction).size());

  int calls = 0;
  progress_tracker with_callback([&calls](const progress_tracker&) { ++calls; });
  progress_tracker copy(with_callback);
  EXPECT_FALSE(copy.callback);  // a copy starts without it
  copy = with_callback;
  EXPECT_TRUE(copy.callback);
}

TEST(progress_tracker_test, percent_reset_and_window_samples) {
  struct {
    std::int64_t total, done;
    bool finished;
    std::int32_t percent;
  } cases[] = {
      {-1, 0, false, 0},  {-1, 700, false, 0}, {0, 5, false, 0},     {200, 50, false, 25},
      {3, 1, false, 33},  {100, 100, false, 100}, {10, 0, true, 100}, {-1, 0, true, 100},
  };
  for (const auto& c : cases) {
    progress_tracker tracker;
    tracker.set_total(c.total);
    tracker.set_done(c.done);
    tracker.finished = c.finished;
    EXPECT_EQ(c.percent, tracker.percent()) << c.total << " " << c.done << " " << c.finished;
  }

  // Only an ended transfer starts over.
  progress_tracker unfinished;
  unfinished.set_total(10);
  unfinished.set_done(5);
  unfinished.set_resume_offset(3);
  unfinished.reset();
  EXPECT_EQ(10, unfinished.total);
  EXPECT_EQ(5, unfinished.done);
  EXPECT_EQ(3, unfinished.resume_offset);
  EXPECT_EQ(3, progress_tracker(unfinished).resume_offset);
  unfinished.finished = true;
  unfinished.reset();
  EXPECT_EQ(-1, unfinished.total);
  EXPECT_EQ(0, unfinished.done);
  EXPECT_EQ(-1, unfinished.resume_offset);

  // The window gets the bytes up to the total, and a finish the rest.
  progress_tracker tracker;
  tracker.set_total(100);
  tracker.update(40, progress_tracker::download_direction);
  tracker.update(150, progress_tracker::download_direction);
  EXPECT_EQ(100, tracker.done);
  EXPECT_EQ(60, copy_speed_samples(progress_tracker::download_direction).back().first);
  tracker.set_done(70);
  tracker.finish(progress_tracker::download_direction);
  EXPECT_EQ(30, copy_speed_samples(progress_tracker::download_direction).back().first);
  EXPECT_EQ(100, tracker.percent());
  // Setters take no sample.
  tracker.set_done(1);
  EXPECT_EQ(30, copy_speed_samples(progress_tracker::download_direction).back().first);
  ASSERT_TRUE(progress_tracker::download_speed());
  EXPECT_GT(*progress_tracker::download_speed(), 0);

  int calls = 0;
  tracker.set_callback([&calls](const progress_tracker&) { ++calls; });
  ASSERT_TRUE(tracker.callback);
  tracker.callback(tracker);
  EXPECT_EQ(1, calls);
}

TEST(progress_tracker_test, speed_over_the_last_three_seconds) {
  const boost::posix_time::ptime now(boost::gregorian::date(2026, 1, 5), boost::posix_time::hours(12));
  const auto ago = [&now](int ms) { return now - boost::posix_time::milliseconds(ms); };
  struct {
    const char* what;
    speed_samples samples;
    boost::optional<std::int64_t> speed;
  } cases[] = {
      {"none", {}, boost::none},
      {"one sample", {{900, ago(10)}}, boost::none},
      {"two recent", {{300, ago(100)}, {300, ago(10)}}, std::int64_t(200)},
      {"older than 3 s", {{900, ago(3500)}, {900, ago(3000)}}, std::int64_t(0)},
      {"old and recent", {{900, ago(4000)}, {600, ago(2900)}}, std::int64_t(200)},
      {"a shrinking count", {{10, ago(100)}, {-40, ago(10)}}, std::int64_t(0)},
      {"integer division", {{1, ago(100)}, {1, ago(10)}}, std::int64_t(0)},
      {"in the future", {{7, now + boost::posix_time::seconds(1)}, {2, ago(1)}}, std::int64_t(3)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.speed, speed_of_samples(c.samples, now)) << c.what;
}

TEST(task2_test, states_groups_and_effective_state) {
  auto group = boost::make_shared<task2>(4, 1);
  auto running = boost::make_shared<task2>(4, 2);
  auto failing = boost::make_shared<task2>(4, 3);
  running->state = 2;
  failing->state = 6;
  running->progress.total = 100;
  failing->progress.total = 50;
  running->set_parent(group);
  failing->set_parent(group);
  EXPECT_TRUE(group->group);
  EXPECT_EQ(1u, running->parent_id);
  EXPECT_EQ(150, group->progress.total);  // its own -1 counts as 0
  EXPECT_EQ(6, group->effective_state());     // error comes first
  group->state = 3;
  EXPECT_EQ(3, group->effective_state());
  group->state = 0;

  failing->set_error(core2_error("PUT", make_core2_error_code(9)));
  failing->set_state(6);  // the state it has: nobody told, error kept
  EXPECT_TRUE(failing->error);
  EXPECT_EQ(1, group->child_states[6]);
  failing->link_href = "https://up/x?sig=secret";
  failing->link_method = "PUT";
  failing->sha256 = std::string("abc");
  failing->set_state(5);
  EXPECT_FALSE(failing->error);
  EXPECT_TRUE(failing->link_href.empty());
  EXPECT_FALSE(failing->sha256);
  EXPECT_EQ(50, failing->progress.done);
  EXPECT_EQ(2, group->effective_state());  // running before completed
  EXPECT_EQ(1, group->child_states[5]);

  running->set_paused(true);
  EXPECT_EQ(1, running->state);
  running->operation_id = "op";
  running->set_paused(false);
  EXPECT_EQ(9, running->state);
  EXPECT_TRUE(running->set_progress(300));
  EXPECT_FALSE(running->set_progress(300));
  EXPECT_EQ(300, running->progress.total);
}

TEST(task2_test, retry_rule) {
  struct {
    std::int32_t type, state;
    boost::system::error_code code;
    const char* rest_error;
    std::uint32_t retries;
    bool can;
  } cases[] = {
      {4, 6, {}, "DiskStorageQuotaExhaustedError", 0, false},
      {4, 6, make_core2_error_code(13), nullptr, 0, false},
      {4, 6, make_core2_error_code(12), nullptr, 0, false},
      {2, 6, make_core2_error_code(9), nullptr, 0, false},
      {2, 6, make_core2_error_code(9), nullptr, 1, true},
      {2, 6, make_core2_error_code(9), nullptr, 2, false},
      {2, 6, make_core2_error_code(22), nullptr, 0, false},
      {4, 6, {}, nullptr, 8, true},
      {4, 6, {}, nullptr, 9, false},
  };
  for (const auto& c : cases) {
    task2 t(c.type, 1);
    t.state = c.state;
    t.retry_count = c.retries;
    core2_error e("PUT", c.code);
    if (c.rest_error) {
      e.result = boost::make_shared<rest_api_result>(507, 2);
      e.result->error = c.rest_error;
    }
    t.error = boost::make_shared<core2_error>(e);
    EXPECT_EQ(c.can, t.can_retry()) << c.type << " " << c.code.value() << " " << c.retries;
  }
}

TEST(task2_test, paths_and_log_texts) {
  task2 gallerix(10, 7);
  gallerix.cloud_path = "gallerix:/photos/a.jpg";
  EXPECT_EQ("photos/a.jpg", gallerix.remote_path());
  EXPECT_EQ("gallerix:/photos/a.jpg", gallerix.display_path());
  EXPECT_EQ("GALLERIX \"photos/a.jpg\"", gallerix.log_prefix());
  gallerix.cloud_path = "/other";
  EXPECT_EQ("/other", gallerix.remote_path());

  task2 download(2, 5);
  download.path = L"C:\\d\\report.tar.gz";
  download.cloud_path = "/docs/report.tar.gz";
  EXPECT_EQ(boost::filesystem::path(L"C:\\d\\report.tar.gz.sarvel_download"), download.temp_download_path());
  EXPECT_EQ("disk:/docs/report.tar.gz", download.display_path());
  download.state = 6;
  download.progress.total = 12;
  download.link_method = "GET";
  download.link_href = "https://dl.example/get/abc?token=SECRET&sig=X#frag";
  download.operation_id = "o1";
  const std::string text = download.to_string();
  EXPECT_EQ("download(5) error, GET https://dl.example/get/abc, path \"C:/d/report.tar.gz\", url "
            "\"/docs/report.tar.gz\", size 12, oid o1",
            text);
  EXPECT_EQ(std::string::npos, text.find("SECRET"));
  EXPECT_EQ("https://dl.example/get/abc?token=SECRET&sig=X#frag", download.link_href);  // kept whole
  task2 other(3, 9);
  other.state = 4;
  EXPECT_EQ("task type: 3(9) state: 4, path \"\", url \"\"", other.to_string());
}

TEST(task2_test, removes_the_temporary_download) {
  sarvel::test::temp_folder folder;
  task2 download(2, 1);
  download.path = folder / L"file.bin";
  folder.write_file(L"file.bin.sarvel_download", "part");
  download.info_received = true;
  EXPECT_TRUE(download.remove_temp_download());
  EXPECT_TRUE(boost::filesystem::exists(download.temp_download_path()));  // kept while the information holds
  download.info_received = false;
  EXPECT_TRUE(download.remove_temp_download());
  EXPECT_FALSE(boost::filesystem::exists(download.temp_download_path()));
  EXPECT_TRUE(download.remove_temp_download());  // nothing there is no failure
}

}  // namespace
}  // namespace sarvel::core::detail
