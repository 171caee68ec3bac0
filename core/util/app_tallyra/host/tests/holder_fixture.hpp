#pragma once
// The holder as the telemetry manager runs it: the core HTTP client and a
// thread pool, a store file in a temporary settings folder, a small
// catalogue, and the emulator as the analytics service. The SDK's clock
// stands still unless the test moves it; the dispatcher's waits last a hundredth.
#include "core/util/app_tallyra/config.hpp"
#include "core/util/app_tallyra/host/app_tallyra_reporter_holder.hpp"
#include "core/util/app_tallyra/startup_controller.hpp"
#include "core/util/app_tallyra/protobuf/generated/reportmessage.pb.h"
#include "core/util/app_tallyra/storage.hpp"

#include "core/http/tests/test_log.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/analytics_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>

namespace sarvel::core::detail {

struct recording_sink : app_tallyra::logger {
  std::mutex mutex;
  std::vector<std::string> lines;
  void log(int level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::to_string(level) + " " + text);
  }
};

class holder_fixture : public ::testing::Test {
protected:
  holder_fixture() {
    for (int i = 0; i < 2; ++i) http_pool.add_thread();
    telemetry_pool.add_thread();
    telemetry_work = std::make_unique<thread_pool::work_scope>(telemetry_pool, 1);
    http_client_endpoints endpoints;
    endpoints.pin_service = emulator.https_origin();
    endpoints.maker_probe = emulator.http_origin() + "/netcheck/generate_204";
    endpoints.public_probe = emulator.http_origin() + "/generate_204";
    endpoints.internal_proxy_host = "127.0.0.1";
    endpoints.internal_proxy_port = emulator.proxy_port();
    endpoints.check_url = emulator.https_origin() + "/echo";
    client = http_client::create(http_pool, {}, {}, endpoints);
    client->set_log(log.stream());
    app_tallyra::set_startup_origin_for_tests(emulator.https_origin());
    // A fixed clock that only the test moves: throttles see whole periods.
    clock_base = app_tallyra::now_seconds();
    app_tallyra::set_fixed_clock_for_tests(clock_base);
    app_tallyra_reporter_holder::thread_dispatcher_wrapper::set_time_scale_for_tests(0.01);
    values.device_id = "0123456789abcdef0123456789abcdef";
    values.os_description = "Windows 10.0.19045";
    values.locale = "ru-RU";
    values.version_name = "3.0.8";
    values.build_number = "2489";
    values.screen_width = "1920";
    values.screen_height = "1080";
  }

  ~holder_fixture() override {
    stop_holder();
    client->cancel_all();
    client->set_log(nullptr);
    telemetry_work.reset();
    app_tallyra::set_startup_origin_for_tests("");
    app_tallyra::reset_clock_for_tests();
    app_tallyra_reporter_holder::thread_dispatcher_wrapper::set_time_scale_for_tests(1.0);
  }

  std::wstring store() const { return (folder / L"settings" / L"activity_at.dat").wstring(); }

  app_tallyra_reporter_holder& start(bool test_mode = false) {
    holder = std::make_unique<app_tallyra_reporter_holder>();
    values.test_mode = test_mode;
    holder->activate(client, values, store(), telemetry_pool.get_io_service());
    return *holder;
  }

  // Stops and drops the holder, and lets the telemetry pool's one worker
  // finish what was posted before (a save may still be running).
  void stop_holder() {
    holder.reset();
    std::promise<void> drained;
    telemetry_pool.get_io_service().post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

  // A copy of the store file taken with every sharing mode: a reader that
  // does not allow deletion would make the holder's rename, and so its save, fail.
  std::wstring store_copy() { return store_copy(store()); }
  std::wstring store_copy(const std::wstring& from) {
    std::string bytes;
    const HANDLE file = ::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char buffer[65536];
      DWORD n = 0;
      while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
      ::CloseHandle(file);
    }
    const auto copy = folder / L"store_copy.dat";
    boost::filesystem::remove(copy);
    if (!bytes.empty()) folder.write_file(L"store_copy.dat", bytes);
    return copy.wstring();
  }

  // The event types of the parts the store holds.
  std::vector<std::uint32_t> stored_types() { return stored_types(store()); }
  std::vector<std::uint32_t> stored_types(const std::wstring& from) {
    app_tallyra::storage s(store_copy(from));
    app_tallyra::report_storage::data d;
    s.get_data(d);
    std::vector<std::uint32_t> all;
    for (const auto& m : d.messages) {
      if (!m) continue;
      tmx::ReportMessage part;
      part.ParseFromArray(m->data.data(), static_cast<int>(m->data.size()));
      for (const auto& session : part.sessions())
        for (const auto& e : session.events()) all.push_back(e.type());
    }
    return all;
  }
  // The first part went out and its 2xx was handled: the store no longer holds it.
  bool wait_first_part_released() { return wait_first_part_released(store()); }
  bool wait_first_part_released(const std::wstring& from) {
    return test::wait_until(
        [&] {
          const auto all = stored_types(from);
          return std::count(all.begin(), all.end(), 13u) == 0;
        },
        std::chrono::seconds(60));
  }

  void advance(std::int64_t seconds) {
    offset += seconds;
    app_tallyra::set_fixed_clock_for_tests(clock_base + offset);
  }

  bool wait_reports(std::size_t n) {
    return test::wait_until([&] { return emulator.analytics().reports().size() >= n; }, std::chrono::seconds(60));
  }
  // Forced sends until n reports arrived: a send finds the previous one in
  // flight until its answer was handled.
  bool send_until(app_tallyra_reporter_holder& h, std::size_t n) {
    return test::wait_until([&] { h.send_events(); return emulator.analytics().reports().size() >= n; },
                            std::chrono::seconds(60));
  }
  bool wait_startups(std::size_t n) {
    return test::wait_until([&] { return emulator.analytics().startup_requests().size() >= n; },
                            std::chrono::seconds(60));
  }
  static std::vector<std::string> keys(const test::query_pairs& query) {
    std::vector<std::string> k;
    for (const auto& [name, value] : query) k.push_back(name);
    return k;
  }
  static std::string value(const test::query_pairs& query, const std::string& key) {
    for (const auto& [name, v] : query)
      if (name == key) return v;
    return "<absent>";
  }
  static std::vector<std::uint32_t> types(const test::analytics_session& session) {
    std::vector<std::uint32_t> t;
    for (const auto& e : session.events) t.push_back(e.type);
    return t;
  }

  test::cloud_emulator emulator;
  test::temp_folder folder;
  test::test_log log;
  thread_pool http_pool;
  thread_pool telemetry_pool;
  std::unique_ptr<thread_pool::work_scope> telemetry_work;
  boost::shared_ptr<http_client> client;
  app_tallyra_reporter_holder::settings values;
  std::unique_ptr<app_tallyra_reporter_holder> holder;
  std::int64_t clock_base = 0;
  std::int64_t offset = 0;
};

}  // namespace sarvel::core::detail
