#pragma once
// An engine whose generic requests reach the emulator, signed in as one
// account, with the process's REST origin at the emulator; tests run the
// engine's I/O service while they wait.
#include "core/datasync/datasync_http_client_impl.hpp"
#include "core/datasync/datasync_origin.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sarvel::datasync {

class datasync_emulated_fixture : public sarvel::core::detail::engine_fixture {
protected:
  static constexpr const char* token = "datasync-token";
  static constexpr const char* uid = "4711";

  datasync_emulated_fixture() {
    sarvel::test::cloud_account account;
    account.login = "user";
    account.uid = uid;
    account.token = token;
    emulator.tree().add_account(account);
    emulator.tree().require_token(token);
    core->prepare_tls = sarvel::test::emulator_trust();
    core->credentials = token;
    core->set_rest_origin(emulator.https_origin());
  }
  ~datasync_emulated_fixture() override { set_rest_origin(std::string()); }

  boost::shared_ptr<datasync_http_client> make_adapter() {
    return boost::make_shared<datasync_http_client_impl<sarvel::core::detail::core_impl>>(core.get());
  }

  // Runs the engine's I/O service until the condition holds or a minute has passed.
  bool wait_until(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (condition()) return true;
    }
    return condition();
  }
  // Lets what is under way settle: answers that should not come get their chance.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
  }

  // Waits until the engine has read the answers of every request it sent
  // and run what it posted: a completion that was to come has come.
  void answer_handled_by_the_engine() {
    const auto idle = [this] {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      return core->connections_in_flight.empty();
    };
    ASSERT_TRUE(wait_until(idle));
    io.restart();
    io.poll();
  }

  // The requests below the DataSync paths, in order.
  std::vector<sarvel::test::request_record> datasync_requests() const {
    std::vector<sarvel::test::request_record> out;
    for (const auto& r : emulator.requests_seen())
      if (r.path.compare(0, 9, "/v1/data/") == 0) out.push_back(r);
    return out;
  }

  sarvel::test::datasync_model& model() { return emulator.datasync(); }

  sarvel::test::cloud_emulator emulator;
};

}  // namespace sarvel::datasync
