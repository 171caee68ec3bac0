#pragma once
// The toolkit's controls count the user's actions through here: the
// telemetry front end in the program, a recorder in tests.
#include <functional>

namespace UiEvents {

void Count(int event_id);
// Empty restores the telemetry front end.
void SetCounter(std::function<void(int)> counter);

}  // namespace UiEvents
