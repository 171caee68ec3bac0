#pragma once
// A core over a sync root on disk whose WebDAV requests reach the emulator,
// with the remote operations bound and the engine's pauses shortened.
#include "core/operations/staged_exchange.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_text.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sarvel::core::detail {

using sarvel::test::count_of;

class operations_fixture : public indexed_engine_fixture {
protected:
  explicit operations_fixture(double scale = 0.02) {
    core->webdav_base = emulator.http_origin();
    core->test_clock_scale = scale;
    core->setup_operations();
    emulator.tree().require_token("token");
    // Sync errors as the UI hears of them (event 14).
    // The list outlives the fixture: events posted before its end may run
    // while the engine fixture drains the I/O service.
    const auto errors = posted_errors;
    core->event_sink = boost::make_shared<core_impl::event_sink_function>([errors](const core_event_list& events) {
      for (const auto& e : events) {
        if (e.event != 14) continue;
        const auto d = boost::dynamic_pointer_cast<core_event::path_error_descriptor>(e.descriptor);
        if (d) errors->emplace_back(d->path.text, d->error);
      }
    });
  }
  bool error_posted(const std::string& path_text, std::int32_t code) const {
    for (const auto& e : *posted_errors)
      if (e.first == path_text && e.second == code) return true;
    return false;
  }
  const std::shared_ptr<std::vector<std::pair<std::string, std::int32_t>>> posted_errors =
      std::make_shared<std::vector<std::pair<std::string, std::int32_t>>>();

  // Runs the core until `done` holds; false after a deadline that only a
  // hung exchange reaches.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      if (done()) return true;
    }
    return false;
  }
  bool task_gone(const std::string& key) { return !core->find_task(key); }
  // Waits while the task has a step in flight; true once it sleeps or is gone.
  bool task_settled(const std::string& key) {
    return run_until([&] {
      auto t = core->find_task(key);
      return !t || (!t->is_running() && t->is_delayed());
    });
  }
  std::vector<sarvel::test::request_record> requests(const std::string& method) const {
    std::vector<sarvel::test::request_record> out;
    for (const auto& r : emulator.requests_seen())
      if (r.method == method) out.push_back(r);
    return out;
  }
  std::int32_t item_error(const std::wstring& name) {
    auto found = entry(name);
    return found == core->trinity_index->store.end() ? -1 : found->second.error_code();
  }

  sarvel::test::cloud_emulator emulator;
};

}  // namespace sarvel::core::detail
