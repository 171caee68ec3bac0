/*
 * Passes each event to the counter that was set, or to telemetry while it is empty.
 */
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"

#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"

#include <utility>

namespace UiEvents {

namespace {

std::function<void(int)>& Counter() {
  // Built on first use, so it is ready even during static initialisation.
  static std::function<void(int)> counter;
  return counter;
}

}  // namespace

void Count(int event_id) {
  if (Counter())
    Counter()(event_id);
  else
    TelemetryManager::CountEvent(event_id);
}

void SetCounter(std::function<void(int)> counter) { Counter() = std::move(counter); }

}  // namespace UiEvents
