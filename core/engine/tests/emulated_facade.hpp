#pragma once
// A facade as the application makes it, with every request pointed at the
// emulator, and the start values of a signed-in account: shared by the facade
// tests and the benchmarks.
#include "core/engine/tests/facade_at_origin.hpp"

#include "core/tasks/tests/emulator_trust.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

namespace sarvel::core::detail {

inline boost::shared_ptr<core_application> make_emulated_facade(sarvel::test::cloud_emulator& emulator,
                                                                const boost::filesystem::path& settings) {
  return make_facade_at(emulator.https_origin(), settings, sarvel::test::emulator_trust());
}

}  // namespace sarvel::core::detail
