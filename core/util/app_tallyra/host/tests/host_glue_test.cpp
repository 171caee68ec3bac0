/*
 * Checks the host's glue without the emulator: the text helpers that shape uuids and event names,
 * the dispatcher that runs posted and delayed tasks on a thread pool, and a holder that was not
 * started. The dispatcher tests share a fixture that shortens delays to a hundredth, so they
 * finish quickly yet still run on a real pool thread.
 */
#include "core/util/app_tallyra/host/app_tallyra_reporter_holder.hpp"

#include "core/tasks/thread_pool.hpp"
#include "tools/test_support/wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace sarvel::core::detail {
namespace {

TEST(app_tallyra_host_text, uuid_form_and_os_version) {
  struct test_case {
    std::string in;
    const char* out;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
      {std::string(30, 'a'), "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaa00"},
      {std::string(40, 'b'), "bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb"},
      {"", "00000000-0000-0000-0000-000000000000"},
  };
  // The input is brought to 32 characters before the hyphens go in: 30 characters gain two zeros
  // at the end, and 40 lose their last eight.
  for (const auto& c : cases) EXPECT_EQ(c.out, to_uuid_form(c.in)) << c.in;
  EXPECT_EQ("10.0.19045", keep_digits_and_dots("Windows 10.0.19045 (x)"));
  EXPECT_EQ("", keep_digits_and_dots("Windows"));
}

// A known id gives its top category as the name, and the levels below it become nested JSON keys,
// with the id after the last text. Parameters nest deeper still and the innermost value is an
// empty string. Ids are matched as text, so "0311" keeps its zero. An unknown id without
// parameters has an empty value, not "{}".
TEST(app_tallyra_host_text, event_names_and_values_from_the_catalogue) {
  struct test_case {
    const char* id;
    std::vector<std::string> params;
    const char* name;
    const char* value;
  } cases[] = {
      {"20000", {}, "Платформа", "{\"Windows клиент прислал телеметрию(20000)\":\"\"}"},
      {"20053", {}, "Контекстные меню", "{\"Вид файлов\":{\"Сортировка - Клик по неизвестной колонке(20053)\":\"\"}}"},
      {"50012", {"P"}, "Linux", "{\"Версия Ubuntu 14(50012)\":{\"P\":\"\"}}"},
      {"5024", {}, "Ядро синхронизации", "{\"deprecated old проверка битых файлов(5024)\":\"\"}"},
      {"5025", {}, "Ядро синхронизации", "{\"deprecated old проверка битых файлов(5025)\":\"\"}"},
      {"42", {}, "42(42)", ""},
      {"0311", {"P"}, "0311(0311)", "{\"P\":\"\"}"},
      // An absent id is the name as it stands; only the value is JSON.
      {"a\"1", {"q\\"}, "a\"1(a\"1)", "{\"q\\\\\":\"\"}"},
      {"20000", {"x\"y", ""}, "Платформа", "{\"Windows клиент прислал телеметрию(20000)\":{\"x\\\"y\":{\"\":\"\"}}}"},
      // Parameter texts from the registry or a companion's file: one quote must not break the value.
      {"20023", {"a\"b\\c", "line\nbreak\x01"}, "Главное меню",
       "{\"Файл\":{\"Клик по `Настройки`(20023)\":{\"a\\\"b\\\\c\":{\"line\\nbreak\\u0001\":\"\"}}}}"},
  };
  for (const auto& c : cases) {
    const auto [name, value] = build_event_name_and_value(c.id, c.params);
    EXPECT_EQ(c.name, name) << c.id;
    EXPECT_EQ(c.value, value) << c.id;
  }
  EXPECT_EQ("", build_nested_json({}));
  EXPECT_EQ("{\"P\":\"\"}", build_nested_json({"P"}));
  EXPECT_EQ("{\"src\":{\"say \\\"hi\\\"\\t\":\"\"}}", build_nested_json({"src", "say \"hi\"\t"}));
}

class app_tallyra_dispatcher : public ::testing::Test {
protected:
  app_tallyra_dispatcher() {
    pool.add_thread();
    work = std::make_unique<thread_pool::work_scope>(pool, 1);
    app_tallyra_reporter_holder::thread_dispatcher_wrapper::set_time_scale_for_tests(0.01);
  }
  ~app_tallyra_dispatcher() override {
    // The scale is static and outlives the fixture, so tests that run later in this process would
    // otherwise get shortened delays.
    app_tallyra_reporter_holder::thread_dispatcher_wrapper::set_time_scale_for_tests(1.0);
    dispatcher.reset();
    work.reset();
  }

  // Declared first, so it is built before the dispatcher that uses its io_service and destroyed
  // after it.
  thread_pool pool;
  std::unique_ptr<thread_pool::work_scope> work;
  std::shared_ptr<app_tallyra_reporter_holder::thread_dispatcher_wrapper> dispatcher =
      std::make_shared<app_tallyra_reporter_holder::thread_dispatcher_wrapper>(pool.get_io_service());
};

TEST_F(app_tallyra_dispatcher, a_later_delayed_task_replaces_the_waiting_one) {
  std::atomic<int> first{0}, second{0}, posted{0};
  // Scaled by 0.01 this is due after about 1 s, and its replacement after about 10 ms.
  dispatcher->post_delayed([&] { ++first; }, 100);
  EXPECT_TRUE(dispatcher->has_delayed_task());
  dispatcher->post_delayed([&] { ++second; }, 1);
  // An immediate task does not take the delayed slot, so both this one and the second delayed task
  // run.
  dispatcher->post([&] { ++posted; });
  ASSERT_TRUE(test::wait_until([&] { return second == 1 && posted == 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(test::wait_until([&] { return !dispatcher->has_delayed_task(); }, std::chrono::seconds(30)));
  EXPECT_EQ(0, first.load()) << "the replaced task never runs";
}

TEST_F(app_tallyra_dispatcher, empty_tasks_are_ignored_and_a_task_may_post_the_next) {
  dispatcher->post({});
  dispatcher->post_delayed({}, 1);
  EXPECT_FALSE(dispatcher->has_delayed_task());
  std::atomic<int> runs{0};
  // Starts as true so that the final check fails unless the task itself stored false.
  std::atomic<bool> pending_seen{true};
  // The task is held by the dispatcher, so capturing a shared_ptr would make the dispatcher keep
  // itself alive.
  std::weak_ptr<app_tallyra_reporter_holder::thread_dispatcher_wrapper> weak = dispatcher;
  dispatcher->post_delayed(
      [&, weak] {
        const auto d = weak.lock();
        pending_seen = d->has_delayed_task();
        ++runs;
        // Works because the slot was freed before this task began; the successor takes it without
        // replacing anything.
        d->post_delayed([&] { ++runs; }, 1);
      },
      1);
  ASSERT_TRUE(test::wait_until([&] { return runs == 2; }, std::chrono::seconds(30)));
  EXPECT_FALSE(pending_seen.load()) << "a running delayed task is no longer pending";
}

struct recording_sink : app_tallyra::logger {
  std::mutex mutex;
  std::vector<std::string> lines;
  void log(int level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::to_string(level) + " " + text);
  }
};

// Without a start there is no SDK to reach. The calls stay silent, unlike reports that come after
// stop on a started holder, which each log a line.
TEST(app_tallyra_holder, inactive_holder_does_nothing) {
  app_tallyra_reporter_holder holder;
  auto sink = std::make_shared<recording_sink>();
  holder.set_log_sink_for_tests(sink);
  holder.report_event("20439");
  holder.report_event_with_params("1", {"p"});
  holder.report_crash("c");
  holder.send_events();
  holder.set_user_id("u");
  holder.set_dispatch_period(5);
  holder.stop();
  EXPECT_TRUE(sink->lines.empty());
}

}  // namespace
}  // namespace sarvel::core::detail
