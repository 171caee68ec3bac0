#include "core/tasks/tests/engine_fixture.hpp"

namespace sarvel::core::detail {
namespace {

using task_engine_test = engine_fixture;

TEST_F(task_engine_test, queue_start_and_end_a_task) {
  const std::string key = queue<core_impl::mkcol_task>(L"a/b");
  EXPECT_EQ(key, queue<core_impl::mkcol_task>(L"a/b"));  // a filed key is not queued again
  EXPECT_EQ(1u, core->tasks->size());
  run();
  ASSERT_EQ(1u, started.size());
  EXPECT_TRUE(core->find_task(key)->is_running());
  EXPECT_TRUE(core->continue_async(key));
  core->end_task(key, 0);
  EXPECT_FALSE(core->find_task(key));
  EXPECT_TRUE(core->async_set.empty());
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Queueing <creation of remote directory \"a/b\">\n")) << text;
  EXPECT_EQ(text.find("Queueing "), text.rfind("Queueing "));
  EXPECT_NE(std::string::npos, text.find("Ending <creation of remote directory \"a/b\"> : finished and removed\n"));
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

using order_key = core_impl::task_order_key;

TEST(task_order_key_test, order_of_keys_and_classes) {
  struct {
    order_key a, b;
    bool a_first, b_first;
  } cases[] = {
      {order_key(3u, 900, 1), order_key(3u, 1, 0), true, false},   // flagged first, whatever the size
      {order_key(3u, 1, 0), order_key(3u, 2, 0), true, false},     // smaller file first
      {order_key(3u, 5, 0), order_key(3u, 5, 0), false, false},    // equivalent
      {order_key(2u, 99, 0), order_key(3u, 0, 7), true, false},    // class decides
      {order_key(0xFFFFFFFFu, 0, 0), order_key::blocked_key(), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a_first, order_key::less(c.a, c.b));
    EXPECT_EQ(c.b_first, order_key::less(c.b, c.a));
  }
  static const char unknown_tag = 0;
  EXPECT_EQ(0xFFFFFFFFu, core_impl::task_priority_class(&unknown_tag));
  struct {
    core_impl::kind_type kind;
    std::uint32_t class_number;
  } classes[] = {{core_impl::fallback_task::kind_tag(), 1},      {core_impl::trinity_listing_task::kind_tag(), 2},
                 {core_impl::digest_task::kind_tag(), 3},        {core_impl::link_update_task::kind_tag(), 4},
                 {core_impl::share_query_task::kind_tag(), 5},   {core_impl::operations_listing_task::kind_tag(), 6},
                 {core_impl::download_task::kind_tag(), 7},      {core_impl::upload_task::kind_tag(), 8},
                 {core_impl::trinity_index_task::kind_tag(), 9}, {core_impl::cloud_operation_task::kind_tag(), 10},
                 {core_impl::activity_guard_task::kind_tag(), 11}};
  for (const auto& c : classes) EXPECT_EQ(c.class_number, core_impl::task_priority_class(c.kind));
}

TEST_F(task_engine_test, kinds_fill_their_slots_and_keys) {
  auto start = recording_start();
  core_impl::mkcol_task forward(start, "k1", L"a/b/c");
  core_impl::mkcol_task backward(start, "k2", L"a\\b\\c");
  EXPECT_EQ(forward.path_digest(), backward.path_digest());
  EXPECT_EQ(md5_of_string("a/b/c"), forward.path_digest());

  core_impl::fallback_task pathless(start, "k3");
  EXPECT_TRUE(pathless.path().empty());
  EXPECT_TRUE(pathless.path_digest().is_zero());
  EXPECT_TRUE(pathless.target_path().empty());

  file_record record(std::uint64_t(500));
  // Empty content is told by the MD5 of empty data, whatever size the record says.
  core_impl::upload_task empty_upload(start, "k4", L"e", core_impl::task_local_item(record), md5_of_data("", 0),
                                      sha256_hash(), *core->upload_progress, upload_delta_base());
  EXPECT_EQ(0u, empty_upload.order_key().value);
  EXPECT_EQ(0u, empty_upload.remaining());
  core_impl::digest_task digest(start, "k5", L"d", core_impl::task_local_item(record), *core->digest_progress,
                                boost::posix_time::seconds(1));
  EXPECT_EQ(500u, digest.order_key().value);
  EXPECT_EQ(500u, core->digest_progress->remaining_sum());

  core_impl::share_query_task query(start, "k6", L"s", share_callback_list(), 1);
  EXPECT_EQ(5u, query.order_key().class_number);
  EXPECT_EQ(1u, query.order_key().secondary);
  EXPECT_TRUE(query.is_flagged());

  core_impl::local_move_task conflict_move(start, "k7", L"to", L"from", 1);
  EXPECT_EQ(boost::filesystem::path(L"to"), conflict_move.target_path());
  EXPECT_EQ(boost::filesystem::path(L"from"), conflict_move.path());
  core_impl::remote_delete_task remote_delete(start, "k8", L"x", 0);
  EXPECT_TRUE(remote_delete.target_path().empty());

  const std::string key = core_impl::make_task_key(core_impl::mkcol_task::kind_tag(), L"a/b");
  EXPECT_EQ(7u, key.size());
  EXPECT_EQ("a/b", key.substr(4));
  EXPECT_NE(key, core_impl::make_task_key(core_impl::propfind_task::kind_tag(), L"a/b"));
}

TEST_F(task_engine_test, task_state_rules) {
  auto start = recording_start();
  auto t = boost::make_shared<core_impl::mkcol_task>(start, "k", L"p");
  t->interrupt();  // without canceller nothing changes
  EXPECT_FALSE(t->is_interrupted());
  t->arm_timeout(boost::posix_time::seconds(5), io, [](const boost::system::error_code&) {});
  EXPECT_FALSE(t->wake_time());  // not running: no time-out
  int cancels = 0;
  t->attach_canceller([&cancels] { ++cancels; });
  t->arm_timeout(boost::posix_time::seconds(60), io, [](const boost::system::error_code&) {});
  const auto first = *t->wake_time();
  t->arm_timeout(boost::posix_time::seconds(5), io, [](const boost::system::error_code&) {});
  EXPECT_EQ(first, *t->wake_time());  // never shortened
  t->interrupt();
  EXPECT_EQ(1, cancels);
  EXPECT_TRUE(t->is_interrupted());
  EXPECT_FALSE(t->is_running());
  t->set_secondary(1);
  t->set_order_key(order_key::running_key());
  EXPECT_TRUE(t->is_flagged());  // the construction key decides
}

TEST_F(task_engine_test, ending_codes) {
  const std::string running = queue<core_impl::mkcol_task>(L"r");
  const std::string delayed = queue<core_impl::mkcol_task>(L"d");
  run();
  core->mark_task_delayed(delayed);
  core->end_task(delayed, 1);
  EXPECT_TRUE(core->find_task(delayed)->is_delayed());
  core->end_task(running, 1);
  EXPECT_EQ(core->find_task(running)->construction_key(), core->find_task(running)->order_key());
  run();
  ASSERT_TRUE(core->find_task(running)->is_running());
  take_log();
  EXPECT_FALSE(core->end_task(running, 2));  // interrupts
  EXPECT_TRUE(core->find_task(running)->is_interrupted());
  EXPECT_NE(std::string::npos, take_log().find("Interrupting <creation of remote directory \"r\">\n"));
  run();
  EXPECT_FALSE(core->end_task(running, 2));  // already interrupted: only the ending line, no pass
  EXPECT_FALSE(core->pass_pending);
  EXPECT_EQ("Ending <creation of remote directory \"r\"> : removed\n", take_log().substr(17));
  EXPECT_FALSE(core->continue_async(running));  // the cancelled step's completion
  EXPECT_FALSE(core->find_task(running));
  EXPECT_TRUE(core->end_task(delayed, 2));
  core->end_task(delayed, 7);
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Dequeueing <creation of remote directory \"d\">\n"));
  EXPECT_NE(std::string::npos, text.find("Unknown ask ending code 7 \a\n"));
  core->end_async("nothing");
  EXPECT_NE(std::string::npos, take_log().find("Unexpected end_async() for \"nothing\"\n"));
}

// A sync stop drops a running task; the same folder's task is filed again before the dropped
// step's completion comes back. That completion must not take the new task with it.
TEST_F(task_engine_test, a_stopped_steps_late_completion_leaves_the_new_task_of_its_key) {
  const std::string key = queue<core_impl::mkcol_task>(L"s");
  run();
  ASSERT_TRUE(core->find_task(key)->is_running());
  core->cancel_tasks(false);
  ASSERT_FALSE(core->find_task(key));
  EXPECT_EQ(key, queue<core_impl::mkcol_task>(L"s"));
  take_log();

  EXPECT_FALSE(core->continue_async(key));  // the dropped step's completion
  ASSERT_TRUE(core->find_task(key)) << take_log();
  EXPECT_TRUE(core->find_task(key)->is_waiting());
  EXPECT_EQ(0u, core->async_set.count(key));
  EXPECT_NE(std::string::npos, take_log().find("Late completion for <creation of remote directory \"s\"> of an ended task\n"));

  run();
  ASSERT_EQ(2u, started.size());
  EXPECT_TRUE(core->continue_async(key));
  core->end_task(key, 0);
  EXPECT_FALSE(core->find_task(key));
  EXPECT_TRUE(core->async_set.empty());
}

TEST_F(task_engine_test, counted_delays_stop_at_the_maximum) {
  const std::string key = queue<core_impl::mkcol_task>(L"m");
  const bool answers[] = {true, true, false};
  for (bool expected : answers) {
    run();
    ASSERT_TRUE(core->find_task(key)->is_running());
    EXPECT_EQ(expected, core->delay_task(key, boost::posix_time::seconds(5), true, 3));
    EXPECT_TRUE(core->find_task(key)->is_delayed());
    const auto wake = *core->find_task(key)->wake_time();
    EXPECT_NEAR(5.0, (wake - core_impl::now()).total_milliseconds() / 1000.0, 0.5);
    core->requeue_delayed_task(key);  // as the timer would
  }
}

TEST_F(task_engine_test, timeout_cancels_the_step) {
  const std::string key = queue<core_impl::mkcol_task>(L"t");
  run();
  core->arm_task_timeout(key, boost::posix_time::seconds(30));
  take_log();
  core->on_task_timeout(boost::system::error_code(), key);
  EXPECT_EQ(1u, cancelled.size());
  EXPECT_TRUE(core->find_task(key)->is_running());  // until its completion comes
  EXPECT_NE(std::string::npos, take_log().find("Timeout hit in task <creation of remote directory \"t\">\n"));
  core->on_task_timeout(boost::asio::error::operation_aborted, key);
  EXPECT_EQ(1u, cancelled.size());
}

// Handlers of the fixture's service, each as it comes, until `done` or a time limit.
template <class Done>
bool run_handlers_until(boost::asio::io_service& io, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  io.restart();
  while (!done() && std::chrono::steady_clock::now() < until) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(100));
  }
  return done();
}

TEST_F(task_engine_test, a_later_deadline_keeps_the_armed_timer_and_its_time_out_waits_on_to_it) {
  const std::string key = queue<core_impl::mkcol_task>(L"t");
  run();
  const auto t = core->find_task(key);
  ASSERT_TRUE(t && t->is_running());
  const auto started_at = core_impl::now();
  core->arm_task_timeout(key, boost::posix_time::milliseconds(40));
  // Not held here: a timer kept alive by the test would go off at its first time.
  const boost::weak_ptr<core_impl::timer> armed = t->current_timer();
  ASSERT_FALSE(armed.expired());
  // Each progress report moves the deadline: no timer is cancelled and made again.
  core->arm_task_timeout(key, boost::posix_time::milliseconds(200));
  core->arm_task_timeout(key, boost::posix_time::milliseconds(400));
  EXPECT_EQ(armed.lock(), t->current_timer());
  const auto deadline = *t->wake_time();
  take_log();
  // The timer goes off at its first time and waits on to the deadline.
  ASSERT_TRUE(run_handlers_until(io, [&] { return t->current_timer()->expires_at() == deadline; }));
  EXPECT_TRUE(cancelled.empty());
  EXPECT_TRUE(t->is_running());
  ASSERT_TRUE(run_handlers_until(io, [&] { return !cancelled.empty(); }));
  EXPECT_GE(core_impl::now() - started_at, boost::posix_time::milliseconds(400));
  EXPECT_EQ(1u, cancelled.size());
  const std::string text = take_log();
  EXPECT_EQ(text.find("Timeout hit in task "), text.rfind("Timeout hit in task ")) << text;
  EXPECT_NE(std::string::npos, text.find("Timeout hit in task <creation of remote directory \"t\">\n")) << text;
}

TEST_F(task_engine_test, a_step_armed_again_after_its_time_out_went_off_times_out_again) {
  const std::string key = queue<core_impl::mkcol_task>(L"t");
  run();
  const auto t = core->find_task(key);
  ASSERT_TRUE(t && t->is_running());
  core->arm_task_timeout(key, boost::posix_time::milliseconds(20));
  take_log();
  ASSERT_TRUE(run_handlers_until(io, [&] { return !cancelled.empty(); }));
  // Still running until its completion comes; a report then arms a time-out of its own.
  ASSERT_TRUE(t->is_running());
  core->arm_task_timeout(key, boost::posix_time::milliseconds(20));
  std::string text;
  ASSERT_TRUE(run_handlers_until(io, [&] {
    text += take_log();
    const auto first = text.find("Timeout hit in task ");
    return first != std::string::npos && text.find("Timeout hit in task ", first + 1) != std::string::npos;
  })) << text;
}

TEST_F(task_engine_test, dependencies_block_and_release) {
  const std::string a = queue<core_impl::mkcol_task>(L"a");
  const std::string b = queue<core_impl::mkcol_task>(L"b");
  const std::string c = queue<core_impl::mkcol_task>(L"c");
  take_log();
  EXPECT_TRUE(core->add_dependency(b, a));
  EXPECT_FALSE(core->add_dependency(a, b));  // no two-task cycle
  EXPECT_TRUE(core->add_dependency(c, a));
  EXPECT_FALSE(core->add_dependency(c, "gone"));
  const std::string text = take_log();
  EXPECT_NE(std::string::npos,
            text.find("Adding dependency <creation of remote directory \"b\"> on <creation of remote directory \"a\">"));
  EXPECT_EQ(std::string::npos, text.find("Adding dependency <creation of remote directory \"c\">"));
  EXPECT_TRUE(core->find_task(b)->order_key().is_blocked());
  run();
  EXPECT_EQ(std::vector<std::string>{a}, started);
  // A running task made to wait is blocked, and runs on when released.
  EXPECT_TRUE(core->add_dependency(a, c) == false);  // c waits for a already
  const std::string d = queue<core_impl::mkcol_task>(L"dd");
  run();
  ASSERT_TRUE(core->find_task(d)->is_running());
  EXPECT_TRUE(core->add_dependency(d, b));
  EXPECT_TRUE(core->find_task(d)->order_key().is_blocked());
  core->end_task(b, 2);  // b waits: dequeued
  EXPECT_EQ(order_key::running_key(), core->find_task(d)->order_key());
  core->end_task(a, 0);
  EXPECT_EQ(core->find_task(c)->construction_key(), core->find_task(c)->order_key());
}

TEST_F(task_engine_test, watchdog_purges_and_drops_deadlocked_tasks) {
  const std::string a = queue<core_impl::mkcol_task>(L"a");
  const std::string b = queue<core_impl::mkcol_task>(L"b");
  core->add_dependency(a, b);
  core->dependencies->insert(dependency_record(b, "vanished"));
  core->find_task(b)->set_order_key(order_key::blocked_key());
  take_log();
  core->stuck_task_check();
  core->on_stuck_task_timer(boost::system::error_code());  // too early: waits on
  EXPECT_TRUE(core->stuck_task_timer);
  EXPECT_EQ(std::string::npos, take_log().find("Task "));
  core->last_task_ending -= boost::posix_time::seconds(61);
  core->on_stuck_task_timer(boost::system::error_code());
  std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Stuck task \"vanished\"\n"));
  EXPECT_NE(std::string::npos, text.find("Task <creation of remote directory \"a\"> blocked by <creation of remote "
                                         "directory \"b\">\n"));
  EXPECT_NE(std::string::npos, text.find("Task <creation of remote directory \"b\"> enqueued\n"));
  EXPECT_EQ(2u, core->tasks->size());  // b waits for nothing now
  core->add_dependency(b, "x");
  const std::string x = queue<core_impl::mkcol_task>(L"x");
  core->add_dependency(x, a);
  core->add_dependency(b, x);
  core->last_task_ending -= boost::posix_time::seconds(61);
  core->on_stuck_task_timer(boost::system::error_code());
  EXPECT_TRUE(core->tasks->empty());
}

TEST_F(task_engine_test, fallback_while_offline_and_after_service_unavailable) {
  core->network_enabled = false;
  const std::string key = queue<core_impl::mkcol_task>(L"n");
  run();
  ASSERT_TRUE(core->find_task(key)->is_running());
  EXPECT_TRUE(core->queue_fallback_task(key));
  EXPECT_TRUE(core->find_task(key)->order_key().is_blocked());
  EXPECT_FALSE(core->find_task(key)->is_running());  // ended with code 1 first
  EXPECT_NE(std::string::npos, take_log().find("Queueing <fallback> until network enabled\n"));
  core->set_network_enabled(true);
  EXPECT_EQ(core->find_task(key)->construction_key(), core->find_task(key)->order_key());
  EXPECT_NE(std::string::npos, take_log().find("Network enabled\n"));
  EXPECT_FALSE(core->queue_fallback_task(key));  // online: an ordinary failure

  http::http_headers none;
  for (int i = 0; i < 3; ++i) core->store_cookies(boost::system::error_code(), 503, none);
  auto fallback = core->find_task(core_impl::make_task_key(core_impl::fallback_task::kind_tag(), L""));
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->is_delayed());
  const auto delay = *fallback->wake_time() - core_impl::now();
  EXPECT_GE(delay.total_milliseconds(), 4500);
  EXPECT_LE(delay.total_milliseconds(), 10000);
  EXPECT_EQ(1u, telemetry->count_of(5012));
  EXPECT_EQ(1u, telemetry->count_of(5013));
  EXPECT_NE(std::string::npos, take_log().find("Queueing <fallback> for "));
  fallback->start();  // as its timer would
  EXPECT_FALSE(core->find_task(fallback->key()));
  EXPECT_TRUE(core->service_unavailable_times.empty());
  EXPECT_NE(std::string::npos, take_log().find("Fallback revoked\n"));
}

TEST(task_engine_values_test, random_duration_and_texts) {
  for (int i = 0; i < 200; ++i) {
    const auto d = core_impl::random_duration(boost::posix_time::seconds(5), boost::posix_time::seconds(10));
    EXPECT_GE(d, boost::posix_time::seconds(5));
    EXPECT_LE(d, boost::posix_time::seconds(10));
  }
  struct {
    core_impl::duration value;
    const char* text;
  } durations[] = {{boost::posix_time::milliseconds(9500), "9500 ms"},
                   {boost::posix_time::seconds(10), "10 seconds"},
                   {boost::posix_time::minutes(10), "10 minutes"},
                   {boost::posix_time::hours(9) + boost::posix_time::minutes(59), "599 minutes"},
                   {boost::posix_time::hours(10), "10 hours"}};
  for (const auto& c : durations) EXPECT_EQ(c.text, core_impl::duration_text(c.value));
  EXPECT_EQ("<unknown task>", core_impl::task_description(nullptr));
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

TEST(sync_error_rank_test, ranks_and_names) {
  struct {
    std::int32_t code;
    std::uint32_t rank;
    const char* name;
  } cases[] = {{10, 0, "Not authorized"},  {0, 17, "Unknown"},          {3, 6, "Access denied"},
               {22, 7, "Access denied"},   {19, 8, "Broken symlink"},   {9, 0, "Quota exceeded on owner"},
               {12, 0, "Unknown"},         {1, 16, "Unknown"},          {24, 0xFFFFFFFFu, "Unknown"},
               {-5, 0xFFFFFFFFu, "Unknown"}, {1000, 0xFFFFFFFFu, "Unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.rank, core_impl::error_priority(c.code)) << c.code;
    EXPECT_EQ(c.name, core_impl::error_name(c.code)) << c.code;
  }
}

TEST_F(task_engine_test, sync_errors_rank_and_faults_report) {
  std::vector<std::int32_t> events;
  core->event_sink = boost::make_shared<core_impl::event_sink_function>([&events](const core_event_list& list) { events.push_back(list.front().number); });
  core->set_sync_error(L"a", 3, false);
  EXPECT_EQ(3, core->error_code);
  core->set_sync_error(L"b", 19, false);  // ranks below 3
  EXPECT_EQ(3, core->error_code);
  EXPECT_EQ(boost::filesystem::path(L"a"), core->error_path);
  core->set_sync_error(L"c", 7, false);
  EXPECT_EQ(7, core->error_code);
  core->set_sync_error(L"d", 99, false);  // outside the table: last, never current
  EXPECT_EQ(7, core->error_code);
  run();
  EXPECT_EQ(4u, events.size());

  core->uid.clear();
  core->report_fault(5);
  EXPECT_FALSE(telemetry->has_event(5006));
  core->uid = "u1";
  core->report_fault(11);
  EXPECT_FALSE(telemetry->has_event(5012));
  take_log();
  core->report_fault(10);
  EXPECT_EQ(1u, telemetry->count_of(5011));
  EXPECT_NE(std::string::npos, take_log().find("Fault report u1 / index-timeout\n"));

  queue<core_impl::mkcol_task>(L"x");
  core->set_core_error(10);
  EXPECT_TRUE(core->tasks->empty());
  EXPECT_TRUE(core->credentials.empty());
  EXPECT_EQ(5, core->internal_state);
  EXPECT_FALSE(core->can_sync());
}

}  // namespace
}  // namespace sarvel::core::detail
