#pragma once
// A core object for the benchmark programs: on its own I/O service, with its
// log in a temporary folder, its index bound and the emulator as its cloud.
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace sarvel::core::detail {

struct bench_core_host {
  bench_core_host() : log(1u << 30, 1u << 30, 1) {
    log.open(folder.path() / L"core.log");
    core = boost::make_shared<core_impl>(io, log);
    core->sync_folder = folder.path() / L"root";
    core->credentials = "token";
    core->internal_state = 1;
    core->sync_enabled_flag = true;
    core->hardware_threads_override = 4;
    core->webdav_base = emulator.http_origin();
    core->setup_trinity();
    boost::filesystem::create_directories(core->sync_folder);
  }
  ~bench_core_host() {
    core->cancel_tasks(true);
    io.poll();
  }
  // Runs the core until `done`; the peak private bytes meanwhile when asked.
  void run_until(const std::function<bool()>& done, std::uint64_t* peak_private = nullptr) {
    // Sampled every 50 ms: asked on every turn of the loop, the memory query's
    // server calls slowed the transfers' own file writes under Wine.
    auto sampled = std::chrono::steady_clock::now();
    while (!done()) {
      io.restart();
      io.run_for(std::chrono::milliseconds(2));
      if (peak_private && std::chrono::steady_clock::now() - sampled >= std::chrono::milliseconds(50)) {
        *peak_private = std::max(*peak_private, sarvel::test::bench_private_bytes());
        sampled = std::chrono::steady_clock::now();
      }
    }
  }
  std::string log_text() {
    log.flush();
    std::string text = sarvel::test::temp_folder::read_file(folder.path() / L"core.log");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }

  sarvel::test::temp_folder folder;
  boost::asio::io_service io;
  sarvel::core::logging::log_stream log;
  boost::shared_ptr<core_impl> core;
  sarvel::test::cloud_emulator emulator;
};

}  // namespace sarvel::core::detail
