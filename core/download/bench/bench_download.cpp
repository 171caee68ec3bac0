// Benchmarks of the download task against the emulator: (a) a 256 MiB download,
// start to "GET ... OK", next to our transport's GET of the same bytes into
// memory, with the split; (b) 1,000 small downloads next to 1,000 direct GETs on
// three kept-alive connections; (c) private bytes during the large download;
// (d) bytes received for a one-byte edit in the middle of a 100 MiB file,
// next to rsync's total for the same pair (run-benchmarks makes the pair).
#include "core/digest/digest.hpp"
#include "core/digest/md5.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/http/http_handlers.hpp"
#include "core/tasks/bench/bench_core_host.hpp"
#include "core/tasks/thread_pool.hpp"

#include <windows.h>
#include <psapi.h>

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace sarvel::core::detail;
using sarvel::test::bench_counting_buffer;
using sarvel::test::bench_log_ms;
using sarvel::test::bench_private_bytes;
using bench_clock = std::chrono::steady_clock;

// Host for one benchmark, offering two ways to fetch from the same emulator: queue() goes through
// the index and a download task, while direct_gets() sends bare requests and only counts the body
// bytes.
struct bench_setup : bench_core_host {
  bench_setup() { core->setup_download(); }
  // The emulator's file, the index entry and the task must agree on size and digests, so all three
  // are derived from the same bytes. The empty optional at the end means that no earlier content
  // is named; bench_delta_edit passes the old hash there instead.
  std::string queue(const std::string& name, const std::string& bytes) {
    emulator.tree().put_file(name, bytes);
    // Widens the name char by char, which holds for ASCII names such as those used here.
    const boost::filesystem::path path(std::wstring(name.begin(), name.end()));
    trinity_item item;
    item.remote.assign(trinity_item::remote_item(
        md5_of_string(name), "", 1, 0, "1", bytes.size(),
        digests_ptr(content_digests{md5_of_string(bytes), sha256_hash::of_data(bytes)})));
    core->trinity_index->insert_path(path, item);
    return core->queue_task(boost::make_shared<core_impl::download_task>(
        boost::make_shared<core_impl::start_function>(core->start_download),
        core_impl::make_task_key(core_impl::download_task::kind_tag(), path), path, bytes.size(), md5_of_string(bytes),
        sha256_hash::of_data(bytes), *core->download_progress, boost::optional<sha256_hash>()));
  }
  // Idle means only that the task list is empty, not that the download succeeded, so callers check
  // the placed file themselves where it matters.
  void run_until_idle(std::uint64_t* peak_private = nullptr) {
    run_until([this] { return core->tasks->empty(); }, peak_private);
  }
  // Direct GETs of the paths on `connections` kept-alive requests; bytes received.
  std::uint64_t direct_gets(const std::vector<std::string>& names, std::size_t connections) {
    std::uint64_t received = 0;
    std::size_t next = 0, running = 0;
    std::vector<boost::shared_ptr<core_impl::request_context>> requests;
    for (std::size_t i = 0; i < connections; ++i) requests.push_back(core->new_request(core->webdav_base));
    // buffer has to be declared before out: members are built in that order, and the stream is
    // constructed with the buffer's address.
    struct slot_state {
      sarvel::core::http::http_headers headers;
      bench_counting_buffer buffer;
      std::ostream out{&buffer};
    };
    // The asynchronous calls write into the headers and the stream after start_one has returned,
    // so both live in the slot and not on the stack.
    std::vector<std::unique_ptr<slot_state>> slots(connections);
    // Takes the next name from the shared position and calls itself again when the body is done.
    // With 1,000 names and 3 slots, a slot that finishes early simply takes more names, and at
    // most 3 GETs are open at a time.
    std::function<void(std::size_t)> start_one = [&](std::size_t slot) {
      if (next >= names.size()) return;
      const std::string url = core->webdav_base + "/disk/" + names[next++];
      // A new state for each file starts the byte count at zero again; the old count has already
      // been added to the total.
      slots[slot].reset(new slot_state);
      sarvel::core::http::http_headers headers;
      core->add_request_headers(headers, false);
      ++running;
      auto stream = requests[slot]->stream;
      stream->async_request("GET", url, headers, [&, slot, stream](const boost::system::error_code&) {
        stream->async_read_head(slots[slot]->headers, [&, slot, stream](const boost::system::error_code&, long) {
          stream->async_read_body(slots[slot]->out, [&, slot](const boost::system::error_code&) {
            received += slots[slot]->buffer.count;
            // The count drops here and rises again in start_one within the same handler, so it
            // settles at 0 only when the names have run out and the last body has ended.
            --running;
            start_one(slot);
          });
        });
      }, sarvel::core::http::http_connection());
    };
    for (std::size_t i = 0; i < connections; ++i) start_one(i);
    while (running != 0) {
      // An io_service that ran out of work stays stopped, and run_for would return at once without
      // running handlers until restart() is called.
      io.restart();
      io.run_for(std::chrono::milliseconds(2));
    }
    return received;
  }
};

// Measures the direct GET first, then the task on the same bytes under another name, and takes the
// split of the task's time from its log lines.
void bench_large() {
  bench_setup b;
  const std::size_t size = 256u << 20;
  std::string bytes(size, '\0');
  // Marks each 4096-byte block with its number modulo 256 in the first byte: offset 4096 gets 1,
  // and offset 1048576, block 256, gets 0 again.
  for (std::size_t i = 0; i < size; i += 4096) bytes[i] = static_cast<char>(i >> 12);
  b.emulator.tree().put_file("direct.bin", bytes);
  const auto t0 = bench_clock::now();
  const std::uint64_t direct = b.direct_gets({"direct.bin"}, 1);
  const double direct_s = std::chrono::duration<double>(bench_clock::now() - t0).count();
  // Read after the direct GET and before queueing. The peak starts from this value, so the
  // increase printed later cannot go below zero as long as the run only raises it.
  const std::uint64_t idle = bench_private_bytes();
  std::uint64_t peak = idle;
  const std::string key = b.queue("large.bin", bytes);
  // clear() alone keeps the capacity; shrink_to_fit() asks for the 256 MiB to be given back before
  // the run samples memory.
  bytes.clear();
  bytes.shrink_to_fit();
  const auto t1 = bench_clock::now();
  b.run_until_idle(&peak);
  const double task_s = std::chrono::duration<double>(bench_clock::now() - t1).count();
  const std::string text = b.log_text();
  // The first pattern ends in a newline because the line for the sent GET stops right after the
  // quoted name, while the later lines go on behind the quote. The split below is the difference
  // between neighbouring marks.
  const double get_at = bench_log_ms(text, "GET \"large.bin\"\n"), indexing_at = bench_log_ms(text, "\" indexing...");
  const double indexed_at = bench_log_ms(text, "\" indexing completed"), ok_at = bench_log_ms(text, "\" OK");
  const double mib = size / 1048576.0;
  // Both runs move the same amount of data, so the ratio of the times is the ratio of the speeds:
  // 2 s direct against 4 s for the task prints 50 %.
  std::printf("(a) 256 MiB download: %.1f MiB/s task (%.2f s), %.1f MiB/s direct GET into memory (%.2f s, %llu bytes): %.0f %%\n",
              mib / task_s, task_s, mib / direct_s, direct_s, static_cast<unsigned long long>(direct),
              100.0 * direct_s / task_s);
  std::printf("    split: transfer %.0f ms, verification pass %.0f ms, placing %.0f ms\n", indexing_at - get_at,
              indexed_at - indexing_at, ok_at - indexed_at);
  std::printf("(c) private bytes: idle %.1f MiB, peak during the download %.1f MiB, +%.1f MiB\n", idle / 1048576.0,
              peak / 1048576.0, (peak - idle) / 1048576.0);
  // An empty task list does not prove success, so the size of the file at its final place is
  // checked too.
  std::printf("    placed: %s\n", boost::filesystem::file_size(b.core->local_path(L"large.bin")) == size ? "yes" : "NO");
}

// Mean milliseconds per small download from one log line to the next of its
// path: GET sent, body received, hashed, placed; and the size rechecks seen.
void bench_small_split(const std::string& text) {
  // Times of the four log lines of one file; 0 stands for a line that was not seen.
  struct marks {
    double sent = 0, received = 0, indexed = 0, placed = 0;
  };
  std::map<std::string, marks> files;
  std::size_t rechecks = 0;
  for (std::size_t at = 0; at < text.size();) {
    // For a last line without a newline, min() turns npos into the text's length, so the line is
    // still read and the next position ends the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Counted ahead of the name filter, so mismatch lines count whatever path they name.
    if (line.find(" file size mismatch ") != std::string::npos) ++rechecks;
    const auto open = line.find("\"small");
    if (open == std::string::npos) continue;
    const auto close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1), rest = line.substr(close + 1);
    // Searching the line for its own first ten characters matches at its start, which lets the
    // helper for whole logs time a single line.
    const double ms = bench_log_ms(line, line.substr(0, 10));
    marks& m = files[name];
    // The four characters before the opening quote must be "GET "; the test of open keeps the
    // subtraction from wrapping. A line with GET "small7.txt" indexing... gives the name
    // small7.txt and the rest " indexing...".
    const bool get_line = open >= 4 && line.compare(open - 4, 4, "GET ") == 0;
    if (get_line && rest.empty()) m.sent = ms;
    else if (get_line && rest == " indexing...") m.received = ms;
    else if (get_line && rest == " indexing completed") m.indexed = ms;
    else if (get_line && rest == " OK") m.placed = ms;
  }
  double fetch = 0, hash = 0, place = 0;
  std::size_t n = 0;
  for (const auto& f : files) {
    const marks& m = f.second;
    // Files that lack a mark are left out altogether, so the three sums and n cover the same
    // files.
    if (!m.sent || !m.received || !m.indexed || !m.placed) continue;
    fetch += m.received - m.sent;
    hash += m.indexed - m.received;
    place += m.placed - m.indexed;
    ++n;
  }
  // Without a complete file there is no mean, and the divisions below would be by zero.
  if (n == 0) return;
  std::printf("    per download (mean of %zu): GET to body %.1f ms, verification %.1f ms, placing %.1f ms; "
              "size rechecks %zu\n",
              n, fetch / n, hash / n, place / n, rechecks);
}

// Both halves use the same contents under different names. File 27 is 1,024 times 'b' followed by
// "27", 1,026 bytes in all; the appended number keeps the contents distinct.
void bench_small() {
  bench_setup b;
  const std::size_t count = 1000;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back("direct" + std::to_string(i) + ".txt");
    b.emulator.tree().put_file(names.back(), std::string(1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  const auto t0 = bench_clock::now();
  b.direct_gets(names, 3);
  const double direct_s = std::chrono::duration<double>(bench_clock::now() - t0).count();
  for (std::size_t i = 0; i < count; ++i)
    b.queue("small" + std::to_string(i) + ".txt", std::string(1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
  // The clock starts after the queueing, so hashing the contents and filling the index stay out of
  // the task's time.
  const auto t1 = bench_clock::now();
  b.run_until_idle();
  const double task_s = std::chrono::duration<double>(bench_clock::now() - t1).count();
  std::printf("(b) 1,000 small downloads: %.0f files/s; 1,000 direct GETs on 3 connections: %.0f files/s: %.0f %%\n",
              count / task_s, count / direct_s, 100.0 * direct_s / task_s);
  bench_small_split(b.log_text());
}

// Builds the state left by an earlier sync, with the old bytes at the target and in the index and
// the new bytes on the server, then queues one download that names the old hash. What counts is
// the bytes received, not the time.
void bench_delta_edit() {
  bench_setup b;
  sarvel::test::bench_edit_pair pair = sarvel::test::bench_load_edit_pair();
  std::string& old_bytes = pair.old_bytes;
  std::string& new_bytes = pair.new_bytes;
  const unsigned long long rsync_total = pair.rsync_total;
  const std::uint64_t size = new_bytes.size();
  const boost::filesystem::path name(L"edit.bin");
  {
    // The block closes the stream before the record is taken below, so that the record describes
    // the finished file.
    boost::filesystem::ofstream out(b.core->local_path(name), std::ios::binary | std::ios::trunc);
    out.write(old_bytes.data(), static_cast<std::streamsize>(old_bytes.size()));
  }
  b.emulator.tree().put_file("edit.bin", new_bytes);
  // Synced before: the index knows the old version at the target.
  trinity_item item;
  // The same key goes into the synced identity and the remote item, so that the index sees two
  // states of one file.
  const md5_hash id = md5_of_string("edit.bin");
  trinity_item::local_item local;
  local.record = file_record(b.core->local_path(name), true);
  local.digests.assign(content_digests{md5_of_string(old_bytes), sha256_hash::of_data(old_bytes)});
  remote_identity identity;
  identity.file_key = id;
  item.synced.reset(new trinity_item::synced_item(local, identity));
  item.local.set_marker();
  item.remote.assign(trinity_item::remote_item(
      id, "", 1, 0, "2", size, digests_ptr(content_digests{md5_of_string(new_bytes), sha256_hash::of_data(new_bytes)})));
  b.core->trinity_index->insert_path(name, item);
  // The hashes must be taken before the strings are emptied; the task and the final check use them
  // afterwards.
  const md5_hash new_md5 = md5_of_string(new_bytes);
  const sha256_hash new_sha = sha256_hash::of_data(new_bytes), old_sha = sha256_hash::of_data(old_bytes);
  old_bytes.clear();
  old_bytes.shrink_to_fit();
  new_bytes.clear();
  new_bytes.shrink_to_fit();
  // Forgets earlier requests, so that the GETs counted below belong to this download.
  b.emulator.clear_requests();
  b.core->queue_task(boost::make_shared<core_impl::download_task>(
      boost::make_shared<core_impl::start_function>(b.core->start_download),
      core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name, size, new_md5, new_sha,
      *b.core->download_progress, old_sha));
  b.run_until_idle();
  const std::uint64_t received = b.emulator.answer_wire_bytes();
  std::uint64_t gets = 0;
  for (const auto& r : b.emulator.requests_seen()) gets += r.method == "GET";
  // The size is compared first, so the file is read and hashed only when its length is right.
  const bool placed = boost::filesystem::file_size(b.core->local_path(name)) == size &&
                      sha256_hash::of_data(sarvel::test::bench_read_file(b.core->local_path(name).string())) == new_sha;
  const double digest_bytes = static_cast<double>(digest_serialized_size(size) - 32);
  std::printf("(d) one-byte edit in the middle of %.0f MiB: %llu bytes received in %llu GETs (the service digest alone "
              "%.0f bytes)\n",
              size / 1048576.0, static_cast<unsigned long long>(received), static_cast<unsigned long long>(gets),
              digest_bytes);
  // A total of 0 means that no pair was supplied; the test also keeps the ratio from dividing by
  // zero.
  if (rsync_total != 0)
    std::printf("    rsync for the same pair: %llu bytes in total; ours / rsync: %.2f\n", rsync_total,
                static_cast<double>(received) / static_cast<double>(rsync_total));
  else
    std::printf("    rsync: no pair from run-benchmarks, no anchor\n");
  std::printf("    placed: %s\n", placed ? "yes" : "NO");
}

}  // namespace

// Each benchmark makes its own bench_setup, so they do not share an index or an emulator. The exit
// code is 0 even if a file was not placed; that shows only in the printed lines.
int main() {
  bench_large();
  bench_small();
  bench_delta_edit();
  return 0;
}
