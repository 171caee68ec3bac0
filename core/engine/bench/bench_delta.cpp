// bench_delta: a one-byte edit in the middle of a synced 100 MiB file, made on
// the disk and then in the cloud, each brought over by the facade's engine:
// the bytes on the wire each way (heads and framed bodies, as the emulator
// counts them inside TLS), next to rsync --no-whole-file on the same pair.
#include "core/engine/bench/bench_facade_run.hpp"

#include <boost/filesystem/fstream.hpp>

#include <cstdio>
#include <string>

namespace sarvel::core::detail {
namespace {

const std::string bench_name = "delta.bin";

struct bench_wire {
  std::uint64_t up = 0, down = 0, requests = 0, bodies_up = 0;
  std::string kinds;
};

bench_wire bench_wire_since_clear(sarvel::test::cloud_emulator& emulator) {
  bench_wire w;
  std::map<std::string, int> kinds;
  for (const auto& r : emulator.requests_seen()) {
    w.up += r.wire_bytes;
    w.bodies_up += r.body_size;
    ++w.requests;
    ++kinds[r.method + (r.has_header("Quorin-Diff") ? " (patch)" : "")];
  }
  w.down = emulator.answer_wire_bytes();
  for (const auto& [kind, count] : kinds) w.kinds += (w.kinds.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
  return w;
}

void bench_print(const char* label, const bench_wire& w, bool done, double seconds, unsigned long long rsync_total) {
  if (!done) {
    std::printf("%s: the edit did not arrive within the bound (%.0f s); so far %llu bytes up, %llu down\n", label,
                seconds, static_cast<unsigned long long>(w.up), static_cast<unsigned long long>(w.down));
    return;
  }
  std::printf("%s: %llu bytes up, %llu bytes down, %llu in all, in %llu requests (%s), %.0f s\n", label,
              static_cast<unsigned long long>(w.up), static_cast<unsigned long long>(w.down),
              static_cast<unsigned long long>(w.up + w.down), static_cast<unsigned long long>(w.requests),
              w.kinds.c_str(), seconds);
  if (rsync_total != 0)
    std::printf("    rsync --no-whole-file on the same pair: %llu bytes sent and received; ours / rsync %.2f\n",
                rsync_total, static_cast<double>(w.up + w.down) / static_cast<double>(rsync_total));
  else
    std::printf("    rsync: no pair from tools/run-benchmarks, no anchor\n");
  std::fflush(stdout);
}

void bench_write(const boost::filesystem::path& file, const std::string& bytes) {
  boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The one changed byte written in place, as an editor that saves in place does.
void bench_patch_middle(const boost::filesystem::path& file, char byte, std::size_t at) {
  boost::filesystem::fstream edit(file, std::ios::binary | std::ios::in | std::ios::out);
  edit.seekp(static_cast<std::streamoff>(at));
  edit.put(byte);
}

void bench_delta() {
  const sarvel::test::bench_edit_pair pair = sarvel::test::bench_load_edit_pair();
  const std::size_t middle = pair.old_bytes.size() / 2;
  std::printf("one-byte edit in the middle of a synced %.0f MiB file, through the facade\n",
              pair.old_bytes.size() / 1048576.0);
  std::fflush(stdout);
  bench_facade_run run(0, 0);
  const boost::filesystem::path file = run.root / utf8_to_wide(bench_name);
  boost::filesystem::create_directories(run.root);
  bench_write(file, pair.old_bytes);
  const auto cloud_holds = [&](const std::string& bytes) {
    const auto content = run.emulator.tree().content(bench_name);
    return content && content->size() == bytes.size() && *content == bytes;
  };
  // The file is read only once the engine's index holds the new content on both
  // sides: a read while it works would hold the file open against its own
  // replacement of it.
  const auto local_holds = [&](const std::string& bytes) {
    const sha256_hash wanted = sha256_hash::of_data(bytes);
    {
      boost::recursive_mutex::scoped_lock lock(run.facade->engine->mutex);
      const trinity& index = *run.facade->engine->trinity_index;
      const auto entry = index.store.find(boost::filesystem::path(utf8_to_wide(bench_name)));
      if (entry == index.store.end() || entry->second.local_sha256() != wanted ||
          entry->second.remote_sha256() != wanted)
        return false;
    }
    return sarvel::test::temp_folder::read_file(file) == bytes;
  };
  const auto settled = [&](const std::function<bool()>& there) {
    return bench_wait_for([&] { return run.engine_idle() && there(); }, std::chrono::minutes(15),
                          std::chrono::milliseconds(500));
  };
  run.facade = make_emulated_facade(run.emulator, run.settings);
  run.facade->configure(emulated_start_values("bench-token", "bench", run.root, run.settings, run.tmp));
  if (!migrate_emulated_state_files(run.facade, run.root)) {
    std::printf("    the state files were not set up: nothing measured\n");
    return;
  }
  run.facade->start(true, true);
  if (!settled([&] { return cloud_holds(pair.old_bytes); })) {
    std::printf("    the first upload did not end: nothing measured\n");
    run.facade->reset();
    return;
  }
  // What the engine does after a sync of its own (state saves, the index) is not the edit's.
  std::this_thread::sleep_for(std::chrono::seconds(10));

  run.emulator.clear_requests();
  auto started = std::chrono::steady_clock::now();
  bench_patch_middle(file, pair.new_bytes[middle], middle);
  bool done = settled([&] { return cloud_holds(pair.new_bytes); });
  bench_print("edit on the disk, uploaded", bench_wire_since_clear(run.emulator), done,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), pair.rsync_total);
  if (!done) {
    run.facade->reset();
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));

  // The cloud's copy goes back to the old bytes: the same one-byte edit the other way.
  run.emulator.clear_requests();
  started = std::chrono::steady_clock::now();
  run.emulator.tree().put_file(bench_name, pair.old_bytes);
  {
    // The push channel's word of a changed disk (the channel connects nowhere
    // here): the index request it leads to.
    boost::recursive_mutex::scoped_lock lock(run.facade->engine->mutex);
    if (run.facade->engine->queue_root_index_request_hook)
      run.facade->engine->queue_root_index_request_hook(1, boost::posix_time::seconds(0));
  }
  done = settled([&] { return local_holds(pair.old_bytes); });
  bench_print("edit in the cloud, downloaded (the index request that a push message asks for made by hand)", bench_wire_since_clear(run.emulator), done,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), pair.rsync_total);
  run.facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail

int main() {
  sarvel::core::detail::bench_delta();
  return 0;
}
