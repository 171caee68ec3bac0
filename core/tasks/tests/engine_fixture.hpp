#pragma once
// A core object on a real I/O service with its log in a temporary folder;
// tests run the posted passes themselves with poll().
#include "core/engine/core_impl.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/logging/log_stream.hpp"
#include "core/digest/md5.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/telemetry/tests/recording_telemetry_manager.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace sarvel::core::detail {

class engine_fixture : public ::testing::Test {
protected:
  engine_fixture() : log(1u << 30, 1u << 30, 1) {
    log.open(folder.path() / L"core.log");
    core = boost::make_shared<core_impl>(io, log);
    core->sync_folder = folder.path() / L"root";
    core->credentials = "token";
    core->internal_state = 1;
    core->sync_enabled_flag = true;
    core->hardware_threads_override = 4;
    core->set_telemetry_manager(telemetry);
    // The tree tag counts as read: tasks that act on local items do not wait for its activity.
    core->tree_hash_loaded = true;
  }
  ~engine_fixture() override {
    core->cancel_tasks(true);
    let_go_of_armed_timers();
    io.poll();
    // A completion on a pool thread may still hold the core and post work
    // here: let it end while the log and the I/O service stand. Work that
    // stays queued goes with the I/O service, which the log outlives.
    const boost::weak_ptr<core_impl> last = core;
    core.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!last.expired() && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Timers the core arms for seconds hold it until they fire: the wait below
  // would run out for them. Let go, a timer ends its wait at once and finds
  // itself gone (a cancelled save timer would save, and hold the core longer).
  void let_go_of_armed_timers() {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->events_poke_timer.reset();
    core->save_timer.reset();
    core->parked_connections.clear();
    for (auto it = core->shadows->begin(); it != core->shadows->end(); ++it)
      core->shadows->modify(it, [](core_impl::shadow_entry& e) { e.release_timer.reset(); });
  }

  // The log's text since the last call.
  std::string take_log() {
    log.flush();
    const std::string all = sarvel::test::temp_folder::read_file(folder.path() / L"core.log");
    std::string fresh = all.substr(std::min(seen, all.size()));
    seen = all.size();
    fresh.erase(std::remove(fresh.begin(), fresh.end(), '\r'), fresh.end());
    return fresh;
  }
  void run() {
    io.restart();
    io.poll();
  }

  // A start routine that records the key and begins a step.
  boost::shared_ptr<core_impl::start_function> recording_start(bool begin = true) {
    return boost::make_shared<core_impl::start_function>([this, begin](const std::string& key) {
      started.push_back(key);
      if (begin) core->begin_async(key, [this, key] { cancelled.push_back(key); });
    });
  }
  template <class Kind, class... Args>
  std::string queue(const boost::filesystem::path& p, Args&&... args) {
    return core->queue_task(boost::make_shared<Kind>(recording_start(), core_impl::make_task_key(Kind::kind_tag(), p),
                                                     p, std::forward<Args>(args)...));
  }
  std::string queue_digest(const std::wstring& name, std::uint64_t size) {
    file_record record(size);
    return queue<core_impl::digest_task>(boost::filesystem::path(name), core_impl::task_local_item(record),
                                         *core->digest_progress, boost::posix_time::seconds(0));
  }
  std::string queue_download(const std::wstring& name, std::uint64_t size, const sha256_hash& sha) {
    return queue<core_impl::download_task>(boost::filesystem::path(name), size, md5_hash(), sha,
                                           *core->download_progress, boost::optional<sha256_hash>());
  }

  sarvel::test::temp_folder folder;
  sarvel::core::logging::log_stream log;
  boost::asio::io_service io;
  boost::shared_ptr<core_impl> core;
  // Records the engine's telemetry ids.
  boost::shared_ptr<recording_telemetry_manager> telemetry = boost::make_shared<recording_telemetry_manager>();
  // The ids the engine sent, in order.
  std::vector<std::uint32_t> telemetry_sent() const {
    std::vector<std::uint32_t> ids;
    for (const std::string& name : telemetry->reported_events()) ids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
    return ids;
  }
  // A fresh record: what was sent or counted so far is forgotten.
  void reset_telemetry() {
    telemetry = boost::make_shared<recording_telemetry_manager>();
    core->set_telemetry_manager(telemetry);
  }
  std::vector<std::string> started;
  std::vector<std::string> cancelled;
  std::size_t seen = 0;
};

}  // namespace sarvel::core::detail
