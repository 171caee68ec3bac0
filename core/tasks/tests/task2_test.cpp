#include "core/tasks/task2.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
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
