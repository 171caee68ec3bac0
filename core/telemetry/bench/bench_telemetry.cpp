// bench_telemetry: 1,000,000 count_event over 100 ids through the manager
// with the analytics holder inactive, against the same work written by hand
// (a mutex, a find-or-insert in a map of texts to shared records, an
// increment); the click path of 1,414 counters (escaping and MD5) against
// their plain concatenation; and the wait of a flush whose event file a
// companion holds locked.
#include "core/telemetry/telemetry_counter_store.hpp"
#include "core/telemetry/telemetry_manager_impl.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/make_shared.hpp>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr int events = 1000000;
constexpr int ids = 100;
constexpr double count_goal = 2.0;
constexpr int catalogue_size = 1414;
constexpr int path_rounds = 200;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::vector<std::string> event_ids() {
  std::vector<std::string> texts;
  for (int i = 0; i < ids; ++i) texts.push_back(std::to_string(20000 + i * 5));
  return texts;
}

double manager_counts(const std::vector<std::string>& texts) {
  const auto manager = boost::make_shared<telemetry_manager_impl>();
  const auto start = clock_type::now();
  for (int i = 0; i < events; ++i) manager->count_event(texts[i % ids]);
  const double seconds = seconds_since(start);
  if (!manager->has_event(texts[0])) std::printf("    the manager counted nothing\n");
  manager->stop();
  return seconds;
}

struct hand_record {
  std::string id;
  std::uint32_t count = 0;
};

double hand_counts(const std::vector<std::string>& texts) {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<hand_record>> counters;
  const auto start = clock_type::now();
  for (int i = 0; i < events; ++i) {
    const std::string& id = texts[i % ids];
    std::lock_guard<std::mutex> lock(mutex);
    auto found = counters.find(id);
    if (found == counters.end()) found = counters.emplace(id, std::make_shared<hand_record>(hand_record{id, 0})).first;
    ++found->second->count;
  }
  const double seconds = seconds_since(start);
  if (counters.size() != static_cast<std::size_t>(ids)) std::printf("    the anchor lost ids\n");
  return seconds;
}

void click_path_figures() {
  core_utils::telemetry_chunk counters;
  for (int i = 0; i < catalogue_size; ++i) {
    const std::string id = std::to_string(20000 + i);
    if (i % 3 == 2)
      counters[id] = std::make_shared<core_utils::activity_item>(id, std::string("value ") + std::to_string(i));
    else
      counters[id] = std::make_shared<core_utils::activity_item>(id, static_cast<std::uint32_t>(i));
  }
  std::size_t size = 0;
  auto start = clock_type::now();
  for (int r = 0; r < path_rounds; ++r) {
    const telemetry_manager_impl::send_params entry("4001", "3.0.8.2489", "{0A1B2C3D-0000-4000-8000-00000000ABCD}",
                                                    "{EEEEEEEE-1111-4222-8333-444444444444}", counters);
    size += entry.url.size();
  }
  const double built = seconds_since(start) / path_rounds;
  std::size_t hand_size = 0;
  start = clock_type::now();
  for (int r = 0; r < path_rounds; ++r) {
    std::string url = "/tid=0123456789abcdefghijklmnop/t=1700000000/uid=4001/ver=3.0.8.2489";
    for (const auto& [id, record] : counters) url += "/" + id + "=" + record->value_text();
    url += "/*";
    hand_size += url.size();
  }
  const double hand = seconds_since(start) / path_rounds;
  std::printf("click path of %d counters (escaping and MD5): %.1f us, %zu bytes\n", catalogue_size, built * 1e6,
              size / path_rounds);
  std::printf("    anchor, their plain concatenation: %.1f us, %zu bytes; ratio %.2f\n", hand * 1e6,
              hand_size / path_rounds, built / hand);
}

void lock_wait_figure() {
  test::temp_folder folder;
  const auto file = folder.write_file(L"events_editor.dat", "22 serialization::archive 14 0 0 0 0 0 0\n");
  // A companion writing its file holds the lock file without write sharing.
  const HANDLE held = ::CreateFileW((folder / L"events_editor.dat.lock").wstring().c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const auto manager = boost::make_shared<telemetry_manager_impl>();
  manager->add_event_file(file);
  manager->count_event("20001");
  const auto start = clock_type::now();
  manager->send_now();
  const double waited = seconds_since(start);
  // Another caller meanwhile waits for the manager's lock as long.
  ::CloseHandle(held);
  manager->stop();
  std::printf("send_now with one event file locked by a companion: %.2f s under the manager's lock\n", waited);
}

}  // namespace
}  // namespace sarvel::core::detail

int main() {
  using namespace sarvel::core::detail;
  const auto texts = event_ids();
  // Warm-up of both, then the figures.
  manager_counts(texts);
  hand_counts(texts);
  const double manager = manager_counts(texts);
  const double hand = hand_counts(texts);
  std::printf("count_event with the holder inactive: %.0f ns per event (%d events over %d ids)\n",
              manager / events * 1e9, events, ids);
  std::printf("    anchor, a mutex, a find-or-insert in a map and an increment: %.0f ns per event\n",
              hand / events * 1e9);
  std::printf("    goal at most %.1f times the anchor: %.2f %s\n", count_goal, manager / hand,
              manager / hand <= count_goal ? "met" : "MISSED");
  click_path_figures();
  lock_wait_figure();
  return 0;
}
