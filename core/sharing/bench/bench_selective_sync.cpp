// Turning off a synced folder of 20,000 files of 1 KiB in 200 folders with 1%
// of them changed: files removed per second from the request to the posted
// event, next to a plain loop that checks and deletes each file of an
// identical tree; and the longest time the core mutex was held meanwhile.
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/state/sync_settings.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <windows.h>

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using namespace sarvel::core::detail;
using clock_type = std::chrono::steady_clock;

constexpr int folder_count = 200;
constexpr int files_per_folder = 100;

std::wstring file_name(int folder, int file) {
  return L"f" + std::to_wstring(folder) + L"\\file " + std::to_wstring(file) + L".bin";
}

void make_tree(const fs::path& root) {
  const std::string bytes(1024, 'x');
  for (int d = 0; d < folder_count; ++d) {
    fs::create_directories(root / (L"f" + std::to_wstring(d)));
    for (int f = 0; f < files_per_folder; ++f) fs::ofstream(root / file_name(d, f), std::ios::binary) << bytes;
  }
}

void change_one_in_a_hundred(const fs::path& root) {
  for (int d = 0; d < folder_count; ++d) fs::ofstream(root / file_name(d, 0), std::ios::app) << "changed";
}

// The anchor: what any removal of checked files must do at the least.
double plain_loop_rate(const fs::path& root) {
  const auto start = clock_type::now();
  std::size_t removed = 0;
  for (int d = 0; d < folder_count; ++d) {
    for (int f = 0; f < files_per_folder; ++f) {
      const fs::path p = root / file_name(d, f);
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) continue;
      // The changed files stay, as in the measured walk.
      if (data.nFileSizeLow != 1024) continue;
      if (::DeleteFileW(p.c_str())) ++removed;
    }
    ::RemoveDirectoryW((root / (L"f" + std::to_wstring(d))).c_str());
  }
  ::RemoveDirectoryW(root.c_str());
  const std::chrono::duration<double> took = clock_type::now() - start;
  return static_cast<double>(removed) / took.count();
}

}  // namespace

int main() {
  sarvel::test::temp_folder folder;
  const fs::path anchor_root = folder / L"anchor\\top";
  make_tree(anchor_root);
  change_one_in_a_hundred(anchor_root);

  boost::asio::io_service io;
  sarvel::core::logging::log_stream log(1u << 30, 1u << 30, 1);
  log.open(folder.path() / L"core.log");
  auto core = boost::make_shared<core_impl>(io, log);
  core->sync_folder = folder / L"root";
  core->credentials = "token";
  core->internal_state = 1;
  core->data_path = folder / L"data";
  fs::create_directories(core->data_path);
  core->settings = boost::make_shared<sync_settings>();
  core->settings->set_data_folder(core->data_path);
  core->settings->set_temp_folder(core->data_path);
  core->settings->turn_on_url("", fs::path(), md5_hash());
  core->setup_trinity();
  core->setup_selective_sync();
  core->trinity_index->loaded = true;

  make_tree(core->sync_folder / L"top");
  // The index as after a complete synchronisation.
  const auto add_synced = [&](const fs::path& relative) {
    trinity_item item;
    trinity_item::local_item local;
    boost::system::error_code error;
    local.record = file_record(error, core->sync_folder / relative, false);
    item.synced.reset(new trinity_item::synced_item(local, remote_identity()));
    item.local.set_marker();
    item.remote.set_marker();
    item.flags = 0x3;
    core->trinity_index->insert_path(relative, item);
  };
  add_synced(L"top");
  for (int d = 0; d < folder_count; ++d) {
    add_synced(fs::path(L"top") / (L"f" + std::to_wstring(d)));
    for (int f = 0; f < files_per_folder; ++f) add_synced(fs::path(L"top") / file_name(d, f));
  }
  change_one_in_a_hundred(core->sync_folder / L"top");

  std::atomic<bool> applied{false};
  core->set_synchronization_event_callback([&](const synchronization_event&) { applied = true; });

  // A probe that takes the core mutex as often as it can: the longest gap
  // between two of its turns bounds the longest hold.
  std::atomic<bool> probing{true};
  std::atomic<long long> longest_gap_us{0};
  std::thread probe([&] {
    auto last = clock_type::now();
    while (probing) {
      {
        boost::recursive_mutex::scoped_lock lock(core->mutex);
      }
      const auto now = clock_type::now();
      const long long gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
      if (gap > longest_gap_us) longest_gap_us = gap;
      last = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  const auto start = clock_type::now();
  const std::int32_t result = core->turn_sync_off("top");
  while (!applied) {
    io.restart();
    io.poll();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const std::chrono::duration<double> took = clock_type::now() - start;
  probing = false;
  probe.join();

  std::size_t left = 0;
  for (int d = 0; d < folder_count; ++d)
    for (int f = 0; f < files_per_folder; ++f) left += fs::exists(core->sync_folder / L"top" / file_name(d, f));
  const std::size_t removed = folder_count * files_per_folder - left;
  const double rate = static_cast<double>(removed) / took.count();
  const double anchor = plain_loop_rate(anchor_root);

  std::printf("selective sync off: result %d, %zu files removed, %zu kept in %.3f s\n", result, removed, left,
              took.count());
  std::printf("  %.0f files/s; plain loop %.0f files/s; ratio %.2f (goal at least 0.50)\n", rate, anchor,
              rate / anchor);
  std::printf("  longest core mutex hold: about %.3f s\n", static_cast<double>(longest_gap_us) / 1e6);
  core->cancel_tasks(true);
  io.restart();
  io.poll();
  return 0;
}
