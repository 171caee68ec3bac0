// The digest task of a running engine over a 256 MiB file of its sync folder,
// full and delta route, each next to the bare computation over the same file.
#include "core/digest/digest.hpp"
#include "core/digest/digest_bank.hpp"
#include "core/digest/digest_calculator.hpp"
#include "core/digest/digest_match.hpp"
#include "core/engine/bench/bench_engine_parts.hpp"
#include "core/fs/file_reader.hpp"
#include "core/tasks/bench/bench_core_host.hpp"

#include <boost/iostreams/filtering_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace sarvel::core::detail {

namespace {

using bench_clock = std::chrono::steady_clock;

// Measures how much of the bare digest speed the engine's digest task keeps, on the full route and
// on the delta route. The full rounds come first: they leave the file's digest in the bank, and
// the delta rounds need it as their reference after one block of the file is changed. Within a
// round the direct computation and the engine run one after the other on the same file, and the
// best time of each is kept. The part registers itself at static initialisation and is run later
// by the benchmark's main.
const std::uint64_t bench_file_size = 256ull << 20;
const int bench_rounds = 3;

// A time of zero gives 0 instead of a division by zero.
double bench_mib_per_s(std::uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0;
}

// Repeats one 1 MiB noise block, stamping the block number into its first two bytes so that no two
// blocks are equal. For 256 MiB the number runs from 0 to 255, so the first byte alone tells them
// apart and the second stays 0.
void bench_write_file(const boost::filesystem::path& p) {
  std::ofstream out(p.string(), std::ios::binary);
  const std::string block = sarvel::test::bench_noise(1 << 20, 77);
  for (std::uint64_t i = 0; i < bench_file_size >> 20; ++i) {
    std::string piece = block;
    piece[0] = static_cast<char>(i);
    piece[1] = static_cast<char>(i >> 8);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

struct bench_digest_engine {
  bench_digest_engine() {
    core->data_path = host.folder.path() / L"data";
    boost::filesystem::create_directories(core->data_path);
    core->quota_known = true;
    core->setup_digests();
    std::atomic<bool> opened{false};
    // The callback writes to a local flag by reference, so the constructor must not return before
    // it has run.
    core->bank->async_open(core->data_path, [&opened](const boost::system::error_code&) { opened = true; });
    while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    file = core->sync_folder / L"big.bin";
    bench_write_file(file);
  }

  // Built from the disk on each call, so after the edit it describes the changed file.
  file_record record() const { return file_record(file, false); }

  // From the request to the index holding the new digest: the "DIGEST ... OK" point.
  double engine_seconds(const boost::optional<sha256_hash>& cloud) {
    // Starting from an empty index makes each round compute the digest again instead of finding
    // the last round's result.
    core->trinity_index->clear();
    core->trinity_index->loaded = true;
    const file_record r = record();
    trinity_item item;
    trinity_item::local_item local;
    local.record = r;
    item.local.assign(local);
    // A cloud hash different from the file's own, with its digest in the bank, leads to the delta
    // route; without one the item has no remote side and the full route runs.
    if (cloud)
      item.remote.assign(trinity_item::remote_item(md5_hash(), "", item_kind_word::kind_file, 0, "v", r.size,
                                                   digests_ptr(content_digests{md5_hash(), *cloud})));
    const auto at = core->trinity_index->insert_path(L"big.bin", item);
    core->trinity_index->reindex_entry(at);
    // The log grows over all rounds, so its length is noted here to search only this round's lines
    // later.
    const std::size_t log_before = host.log_text().size();
    const auto start = bench_clock::now();
    std::string key;
    {
      // The lock covers the request only and is released before the host runs the engine.
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      key = core->request_digest(L"big.bin", r, boost::posix_time::seconds(0));
    }
    // Waits for the task to be gone and for the async set to be empty, so nothing of this round
    // runs on into the next measurement.
    host.run_until([&] { return !core->find_task(key) && core->async_set.empty(); });
    const double seconds = std::chrono::duration<double>(bench_clock::now() - start).count();
    const std::string fresh = host.log_text().substr(log_before);
    // The closing newline is part of the search text: without it the start line would also match
    // the beginning of the "OK" line.
    const char* read_line = cloud ? "DIGEST \"big.bin\" delta\n" : "DIGEST \"big.bin\"\n";
    const char* ok_line = cloud ? "DIGEST \"big.bin\" delta OK\n" : "DIGEST \"big.bin\" OK\n";
    const double queued = sarvel::test::bench_log_ms(fresh, "Queueing <digest");
    const double reading = sarvel::test::bench_log_ms(fresh, read_line);
    const double ok = sarvel::test::bench_log_ms(fresh, ok_line);
    phases = "until the read starts " + std::to_string(static_cast<long>(reading - queued)) + " ms, read " +
             std::to_string(static_cast<long>(ok - reading)) + " ms";
    // The entry was inserted above, so it is used without a check. Its local hash is the key under
    // which the caller later asks the bank for the digest.
    const auto found = core->trinity_index->store.find(boost::filesystem::path(L"big.bin"));
    last_sha256 = found->second.local_sha256();
    return seconds;
  }

  double direct_full_seconds() {
    std::atomic<bool> done{false};
    const auto start = bench_clock::now();
    // The completion flag is a local captured by reference, so the wait below is needed for its
    // lifetime as well as for the timing. Polling each millisecond adds little to a run over 256
    // MiB.
    const auto canceller = calculate_file_digest(
        core->worker_pool.get_io_service(), file,
        [&done](const boost::system::error_code&, const boost::shared_ptr<digest>&) { done = true; });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(bench_clock::now() - start).count();
  }

  // Reads the file through the diff sink alone, without index, queue or bank. The objects are set
  // up before the clock starts, so only reading and digesting are timed.
  double direct_delta_seconds(const boost::shared_ptr<digest>& reference) {
    std::atomic<bool> done{false};
    const std::uint64_t size = record().size;
    auto built = boost::make_shared<digest>(digest_block_size(size), size);
    auto diff = boost::make_shared<digest_diff>();
    auto stream = boost::make_shared<boost::iostreams::filtering_ostream>();
    stream->push(digest_diff_sink(diff, built, reference));
    auto reader = boost::make_shared<file_reader>(core->worker_pool.get_io_service(), file, 0x4000);
    const auto start = bench_clock::now();
    reader->async_read(*stream, size, 0, [&done, stream](const boost::system::error_code&, std::uint64_t) {
      // Closing the stream before the flag is set puts the sink's final work inside the measured
      // time. The lambda's own copy of the pointer keeps the stream alive until then.
      stream->reset();
      done = true;
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(bench_clock::now() - start).count();
  }

  // Turns the bank's asynchronous read into a blocking one. The result is stored before the atomic
  // flag is set, so the waiting thread sees it complete; the caller takes null as no digest held.
  boost::shared_ptr<digest> bank_read(const sha256_hash& sha256) {
    std::atomic<bool> done{false};
    boost::shared_ptr<digest> read;
    core->bank->async_read(sha256, [&](const boost::system::error_code&, const boost::shared_ptr<digest>& d) {
      read = d;
      done = true;
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return read;
  }

  bench_core_host host;
  // Refers to the host's own pointer, so host must stay declared before it.
  boost::shared_ptr<core_impl>& core = host.core;
  boost::filesystem::path file;
  sha256_hash last_sha256;
  std::string phases;  // of the last engine run, from its log
};

void bench_digest_route() {
  bench_digest_engine engine;
  // The start values are far above a real run's time, so the first round replaces them.
  double engine_full = 1e9, direct_full = 1e9;
  for (int round = 0; round < bench_rounds; ++round) {
    direct_full = std::min(direct_full, engine.direct_full_seconds());
    engine_full = std::min(engine_full, engine.engine_seconds(boost::none));
  }
  // Copied now because the delta runs overwrite the engine's phases.
  const std::string full_phases = engine.phases;
  // The hash of the file before the edit serves twice: it finds the reference digest in the bank,
  // and it later plays the cloud's version in the delta runs.
  const sha256_hash original = engine.last_sha256;
  const auto reference = engine.bank_read(original);
  if (!reference) {
    std::printf("digest bank holds no digest of the file: delta route not measured\n");
    return;
  }
  {
    // One 8 KiB block in the middle changes.
    std::fstream edit(engine.file.string(), std::ios::binary | std::ios::in | std::ios::out);
    // The offset is 128 MiB into the file. Opening for both input and output keeps the other
    // bytes, and the stream closes at the end of this block, before the delta rounds read the
    // file.
    edit.seekp(static_cast<std::streamoff>(bench_file_size / 2));
    const std::string block = sarvel::test::bench_noise(8192, 5);
    edit.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  double engine_delta = 1e9, direct_delta = 1e9;
  for (int round = 0; round < bench_rounds; ++round) {
    direct_delta = std::min(direct_delta, engine.direct_delta_seconds(reference));
    // Emptied before each engine run, so what is found after the loop comes from the last round.
    engine.core->digest_deltas.clear();
    engine_delta = std::min(engine_delta, engine.engine_seconds(original));
  }
  const bool delta_kept = !engine.core->digest_deltas.empty();
  // Direct time over engine time equals engine speed over direct speed: 0.9 s direct against 1.0 s
  // in the engine gives 0.90, just at the goal.
  const double full_ratio = direct_full > 0 ? direct_full / engine_full : 0;
  const double delta_ratio = direct_delta > 0 ? direct_delta / engine_delta : 0;
  std::printf("digest task, full route:  %.1f MiB/s; calculate_file_digest %.1f MiB/s; ratio %.2f (goal >= 0.90)\n",
              bench_mib_per_s(bench_file_size, engine_full), bench_mib_per_s(bench_file_size, direct_full),
              full_ratio);
  std::printf("  last full run: %s\n", full_phases.c_str());
  std::printf("digest task, delta route: %.1f MiB/s; digest_diff_sink %.1f MiB/s; ratio %.2f (goal >= 0.90)%s\n",
              bench_mib_per_s(bench_file_size, engine_delta), bench_mib_per_s(bench_file_size, direct_delta),
              delta_ratio, delta_kept ? "" : " [no delta kept]");
  std::printf("  last delta run: %s\n", engine.phases.c_str());
  std::fflush(stdout);
}

const bench_engine_part bench_digest_route_part("digest task", bench_digest_route);

}  // namespace

}  // namespace sarvel::core::detail
