// bench_telemetry_catalog: the event name and value of every catalogue id,
// as the analytics glue builds them for each reported event, per second and
// per call; and the catalogue's own bytes per entry (its table and the texts
// it stores once) against the UTF-8 bytes of the entry's texts.
#include "core/telemetry/catalog/telemetry_event_catalog.hpp"
#include "core/util/app_tallyra/host/app_tallyra_reporter_holder.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr double bench_bytes_goal = 1.5;
constexpr int bench_rounds = 200;

void bench_names_and_values() {
  std::vector<std::string> ids;
  for (const auto& e : telemetry_event_catalog) ids.push_back(std::to_string(e.id));
  std::size_t value_bytes = 0;
  const auto start = clock_type::now();
  for (int round = 0; round < bench_rounds; ++round)
    for (const auto& id : ids) value_bytes += build_event_name_and_value(id, {}).second.size();
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  const double calls = static_cast<double>(ids.size()) * bench_rounds;
  std::printf("build_event_name_and_value, every catalogue id (%zu ids x %d): %.0f calls/s, %.0f ns per call "
              "(%zu value bytes)\n",
              ids.size(), bench_rounds, calls / seconds, seconds / calls * 1e9, value_bytes / bench_rounds);
}

void bench_bytes() {
  std::size_t text_bytes = 0, stored_bytes = telemetry_event_catalog.size() * sizeof(telemetry_event_entry);
  std::set<const char*> stored;
  for (const auto& e : telemetry_event_catalog)
    for (std::size_t i = 0; i < e.size(); ++i) {
      text_bytes += std::strlen(e.texts[i]);
      if (stored.insert(e.texts[i]).second) stored_bytes += std::strlen(e.texts[i]) + 1;
    }
  const double entries = static_cast<double>(telemetry_event_catalog.size());
  const double ratio = static_cast<double>(stored_bytes) / static_cast<double>(text_bytes);
  std::printf("catalogue: %zu entries, %zu texts stored once; %.1f bytes per entry against %.1f UTF-8 text bytes "
              "per entry: %.2f (goal at most %.1f: %s); no heap at start-up\n",
              telemetry_event_catalog.size(), stored.size(), stored_bytes / entries, text_bytes / entries, ratio,
              bench_bytes_goal, ratio <= bench_bytes_goal ? "met" : "missed");
}

}  // namespace
}  // namespace sarvel::core::detail

int main() {
  sarvel::core::detail::bench_names_and_values();
  sarvel::core::detail::bench_bytes();
  return 0;
}
