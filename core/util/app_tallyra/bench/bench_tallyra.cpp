// bench_tallyra: events reported through the analytics holder per second,
// with its store in a temporary folder and the real dispatcher, counted until
// the last posted save has finished; beside it an anchor that appends the
// same events straight to report messages of 50 and serializes the current
// one after each event. Then, with the report endpoint refusing, the memory
// per queued event at 100,000 events, the store file's bytes per event and
// the time of one save at that size.
#include "core/util/app_tallyra/config.hpp"
#include "core/util/app_tallyra/host/app_tallyra_reporter_holder.hpp"
#include "core/util/app_tallyra/protobuf/generated/reportmessage.pb.h"
#include "core/util/app_tallyra/startup_controller.hpp"
#include "core/util/app_tallyra/storage.hpp"

#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/analytics_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

namespace sarvel::core::detail {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr double bench_goal_share = 0.25;
constexpr double bench_memory_goal = 1000;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct bench_host {
  bench_host() {
    http_pool.add_thread();
    telemetry_pool.add_thread();
    work = std::make_unique<thread_pool::work_scope>(telemetry_pool, 1);
    http_client_endpoints endpoints;
    endpoints.pin_service = emulator.https_origin();
    endpoints.maker_probe = emulator.http_origin() + "/netcheck/generate_204";
    endpoints.public_probe = emulator.http_origin() + "/generate_204";
    endpoints.check_url = emulator.https_origin() + "/echo";
    client = http_client::create(http_pool, {}, {}, endpoints);
    app_tallyra::set_startup_origin_for_tests(emulator.https_origin());
    values.device_id = "0123456789abcdef0123456789abcdef";
    values.locale = "en-US";
    values.version_name = "3.0.8";
    values.build_number = "2489";
  }
  ~bench_host() {
    holder.reset();
    client->cancel_all();
    work.reset();
  }

  void start(const std::wstring& store) {
    holder = std::make_unique<app_tallyra_reporter_holder>();
    holder->activate(client, values, store, telemetry_pool.get_io_service());
  }
  // The telemetry pool has one worker: a task posted now runs after every save posted before.
  void wait_posted_saves() {
    std::promise<void> done;
    telemetry_pool.get_io_service().post([&done] { done.set_value(); });
    done.get_future().wait();
  }

  test::cloud_emulator emulator;
  thread_pool http_pool;
  thread_pool telemetry_pool;
  std::unique_ptr<thread_pool::work_scope> work;
  boost::shared_ptr<http_client> client;
  app_tallyra_reporter_holder::settings values;
  std::unique_ptr<app_tallyra_reporter_holder> holder;
};

double anchor_rate(unsigned events) {
  const auto start = clock_type::now();
  std::vector<tmx::ReportMessage> parts(1);
  std::string bytes;
  for (unsigned i = 0; i < events; ++i) {
    if (parts.back().sessions_size() > 0 && parts.back().sessions(0).events_size() >= 50) parts.emplace_back();
    auto& part = parts.back();
    if (part.sessions_size() == 0) {
      auto* s = part.add_sessions();
      s->set_id(1700000000);
      s->mutable_session_desc()->mutable_start_time()->set_timestamp(1700000000);
      s->mutable_session_desc()->mutable_start_time()->set_offset(0);
      s->mutable_session_desc()->set_locale("en-US");
    }
    auto* e = part.mutable_sessions(0)->add_events();
    e->set_number(i);
    e->set_time(0);
    e->set_type(4);
    e->set_name("Ядро синхронизации");
    e->set_value("{\"Подключение к серверу push-уведомлений прошло успешно(5038)\":\"\"}");
    bytes.clear();
    part.SerializePartialToString(&bytes);
  }
  return events / seconds_since(start);
}

void bench_rate() {
  constexpr unsigned events = 20000;
  // The anchor runs before and after, and the faster of the two counts: the
  // machine's load moves both.
  const double anchor_before = anchor_rate(events);
  bench_host host;
  test::temp_folder folder;
  host.start((folder / L"activity_at.dat").wstring());
  const auto start = clock_type::now();
  for (unsigned i = 0; i < events; ++i) host.holder->report_event("5038");
  host.wait_posted_saves();
  const double rate = events / seconds_since(start);
  const double anchor = std::max(anchor_before, anchor_rate(events));
  std::printf("report_event through the holder: %.0f events/s (%u events, until the last posted save ended)\n", rate,
              events);
  std::printf("    anchor, appending to report messages of 50 and serializing once per event: %.0f events/s\n",
              anchor);
  std::printf("    goal at least %.0f%% of the anchor: %.1f%% %s\n", bench_goal_share * 100, 100 * rate / anchor,
              rate >= bench_goal_share * anchor ? "met" : "NOT MET");
}

void bench_memory() {
  constexpr unsigned events = 100000;
  bench_host host;
  test::fault refuse;
  refuse.kind = test::fault::status;
  refuse.status_code = 503;
  refuse.method = "POST";
  refuse.times = 0;
  host.emulator.script_fault("/report", refuse);
  test::temp_folder folder;
  const auto store = folder / L"activity_at.dat";
  host.start(store.wstring());
  host.wait_posted_saves();
  const std::uint64_t before = test::bench_private_bytes();
  for (unsigned i = 0; i < events; ++i) host.holder->report_event("5038");
  host.wait_posted_saves();
  const std::uint64_t after = test::bench_private_bytes();
  const double file_bytes = static_cast<double>(boost::filesystem::file_size(store));

  app_tallyra::storage copy(store.wstring());
  app_tallyra::report_storage::data queued;
  copy.get_data(queued);
  const auto save_start = clock_type::now();
  copy.set_data(queued);
  const double save_seconds = seconds_since(save_start);

  const double per_event = static_cast<double>(after - before) / events;
  std::printf("%u events queued with the report endpoint refusing: %.0f bytes per event (private bytes; model, "
              "serialized cache and the store's copy), goal at most %.0f: %s\n",
              events, per_event, bench_memory_goal, per_event <= bench_memory_goal ? "met" : "NOT MET");
  std::printf("    store file %.1f MiB, %.0f bytes per event; one save at that size %.3f s (%zu parts)\n",
              file_bytes / (1 << 20), file_bytes / events, save_seconds, queued.messages.size());
}

}  // namespace
}  // namespace sarvel::core::detail

int main() {
  // The clock stands still: no session expires and the throttle holds every automatic send.
  app_tallyra::set_fixed_clock_for_tests(app_tallyra::now_seconds());
  sarvel::core::detail::bench_rate();
  sarvel::core::detail::bench_memory();
  return 0;
}
