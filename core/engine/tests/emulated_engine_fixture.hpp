#pragma once
// A real engine whose requests go to the emulator, signed in as one account.
#include "core/engine/tests/engine_lifecycle_fixture.hpp"

#include "core/tasks/tests/emulator_trust.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

namespace sarvel::core::detail {

class emulated_engine_fixture : public engine_lifecycle_fixture {
protected:
  static constexpr const char* engine_token = "the-token";

  emulated_engine_fixture() {
    sarvel::test::cloud_account account;
    account.login = "user";
    account.uid = "4711";
    account.token = engine_token;
    emulator.tree().add_account(account);
    emulator.tree().require_token(engine_token);
  }

  // A new engine that talks to the emulator with the account's token; not started.
  boost::shared_ptr<core_impl> make_emulated_engine() {
    auto engine = make_engine();
    engine->webdav_base = emulator.https_origin();
    engine->prepare_tls = sarvel::test::emulator_trust();
    engine->credentials = engine_token;
    return engine;
  }

  sarvel::test::cloud_emulator emulator;
};

}  // namespace sarvel::core::detail
