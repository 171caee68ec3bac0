// Memory and speed of the trinity index at scale: a tree of folders of files
// in sync, loaded through the state stream; heap bytes per path, the image
// write and read next to MD5 of the same bytes, the apply of unchanged
// listings next to a direct merge, the initial marking, and the parse and
// feed of a whole cloud index next to gunzip of the same body.
#include "core/trinity/bench/bench_synced_tree.hpp"
#include "core/trinity/block_pool.hpp"
#include "core/trinity/index_stream.hpp"
#include "core/trinity/trinity.hpp"
#include "core/trinity/trinity_layout.hpp"
#include "core/util/hash.hpp"
#include "core/util/text.hpp"

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Heap bytes in use, each block counted with the heap's own overhead: a
// 16-byte header and granularity on 64-bit Windows heaps, 8 on 32-bit ones.
std::atomic<long long> bench_heap_bytes{0};
// High-water mark of bench_heap_bytes. A stage sets it to the current use before it starts, so the
// difference afterwards is that stage's own peak.
std::atomic<long long> bench_heap_peak{0};

constexpr std::size_t bench_heap_unit = sizeof(void*) == 4 ? 8 : 16;
// The build the figures are measured on.
const char* const bench_arch = sizeof(void*) == 4 ? "i686" : "x86_64";

// Adds the header and rounds up to the unit; the mask works because the unit is a power of two. On
// 64-bit a block of 24 bytes costs (24 + 31) & ~15 = 48, on 32-bit (24 + 15) & ~7 = 32.
std::size_t bench_block_cost(std::size_t n) {
  return (n + bench_heap_unit + bench_heap_unit - 1) & ~(bench_heap_unit - 1);
}

// Stores the requested size in 16 bytes before the block, so that bench_release can subtract
// exactly the cost added here. A prefix of 16 rather than sizeof(size_t) keeps the alignment
// malloc gave. The prefix itself is not part of the counted cost.
void* bench_allocate(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  long long now = bench_heap_bytes += static_cast<long long>(bench_block_cost(n));
  long long peak = bench_heap_peak.load();
  // A failed exchange reloads peak with the value another thread stored, so the loop ends once
  // this total is recorded or a higher one is there.
  while (now > peak && !bench_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}

// Takes pointers from bench_allocate alone, because it reads the size 16 bytes before the block.
// Null returns early, as delete requires.
void bench_release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - 16;
  bench_heap_bytes -= static_cast<long long>(bench_block_cost(*static_cast<std::size_t*>(block)));
  std::free(block);
}

// Bytes the records hold: the heap without the pools' chunks, plus the
// pooled blocks in use (a pool keeps the blocks of an index that went).
long long bench_held_bytes() {
  using sarvel::core::detail::fixed_block_pool;
  // The pools get their chunks through operator new, so the chunks are already in
  // bench_heap_bytes. With 640,000 bytes of chunks of which 600,000 are in use, the result is
  // 40,000 below the raw count.
  return bench_heap_bytes - static_cast<long long>(fixed_block_pool::chunk_bytes_total()) +
         static_cast<long long>(fixed_block_pool::used_bytes_total());
}

double bench_seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The smallest merge that can tell an unchanged folder: one sorted vector per
// folder of name, local and synced record, compared with the listing in one pass.
struct bench_direct_entry {
  std::wstring name;
  sarvel::core::detail::file_record local;
  // The side the merge compares a listing with; local is merely overwritten when the two differ.
  sarvel::core::detail::file_record synced;
};

}  // namespace

// Replaces the global operators for the whole program, library containers included. The plain,
// array and sized forms must all go through the same pair, since a block without the size prefix
// would be misread on release.
void* operator new(std::size_t n) { return bench_allocate(n); }
void* operator new[](std::size_t n) { return bench_allocate(n); }
void operator delete(void* p) noexcept { bench_release(p); }
void operator delete[](void* p) noexcept { bench_release(p); }
void operator delete(void* p, std::size_t) noexcept { bench_release(p); }
void operator delete[](void* p, std::size_t) noexcept { bench_release(p); }

// The stages build on each other: the source tree becomes an image, the image is loaded into one
// index, and that index serves the layout check, the direct merge, the apply and the marking in
// turn. The cloud index part starts with an index of its own. Moving a stage changes what the heap
// figures after it include.
int main(int argc, char** argv) {
  using namespace sarvel::core::detail;
  const unsigned folders = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1000;
  const unsigned files = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1000;
  // A folder counts as a path too: 1000 folders of 1000 files are 1,001,000 paths.
  const double paths = double(folders) * (files + 1);

  // Outlives the source tree, which ends with the block below and so is gone before the loaded
  // index is measured.
  std::vector<char> image;
  {
    trinity source;
    bench_make_synced_tree(source, folders, files);
    auto start = std::chrono::steady_clock::now();
    const long long before = bench_heap_bytes;
    // The peak printed for the write includes the growth of the image vector, which allocates
    // through the same operators.
    bench_heap_peak = before;
    source.write_image(image);
    const double write_s = bench_seconds(start);
    std::printf("image write: %.0f paths, %.1f MB in %.2f s (%.1f MB/s), peak extra heap %.1f MB\n", paths,
                image.size() / 1e6, write_s, image.size() / 1e6 / write_s, (bench_heap_peak - before) / 1e6);
  }
  auto start = std::chrono::steady_clock::now();
  md5_of_data(image.data(), image.size());
  const double md5_s = bench_seconds(start);
  std::printf("MD5 of the same bytes: %.2f s (%.1f MB/s)\n", md5_s, image.size() / 1e6 / md5_s);

  // Taken with the image present, so the image cancels out of later differences. The source tree's
  // freed blocks stay in the pools' chunks and are reused by the load, which is why this uses
  // bench_held_bytes and not the raw heap count.
  const long long base = bench_held_bytes();
  auto loaded = std::make_shared<trinity>();
  auto data = std::make_shared<trinity_sink_data>();
  {
    trinity_sink sink(loaded, data);
    boost::system::error_code error;
    start = std::chrono::steady_clock::now();
    // Feeds the image in pieces of 16 KiB, so records get split across writes. An image of 40,000
    // bytes arrives as 16384, 16384 and 7232.
    for (std::size_t pos = 0; pos < image.size(); pos += 16384)
      sink.write(image.data() + pos, std::min<std::size_t>(16384, image.size() - pos), error);
    const double read_s = bench_seconds(start);
    std::printf("image read: %u frame(s), %.2f s (%.1f MB/s)\n", data->frame_count, read_s,
                image.size() / 1e6 / read_s);
  }
  const long long held = bench_held_bytes() - base;
  std::printf("heap per path (%s, with block overhead): %.0f bytes; sizeof(trinity_item) %zu; %d journalled\n",
              bench_arch, held / paths, sizeof(trinity_item), loaded->journal.size());

  {
    // This build's layout sum checks against the measurement; what it leaves
    // over (bucket arrays, folder child sets) is pointer-sized and scales to i686.
    const bench_layout_parts here = bench_layout_estimate(*loaded, bench_arch_here());
    const bench_layout_parts i686 = bench_layout_estimate(*loaded, bench_arch_i686());
    const double sum_here = here.sum(), names_here = here.names, names_i686 = i686.names;
    // What the layout does not explain is taken to consist of pointers, so it shrinks with their
    // size: 40 bytes left over with 8-byte pointers add 20 to the i686 estimate.
    const double rest = held / paths - sum_here;
    const double sum_i686 = i686.sum() + rest * 4 / bench_arch_here().pointer;
    std::printf("layout sum %s %.0f bytes (names %.0f) + %.0f left over = measured; i686 estimate %.0f bytes "
                "per path (names %.0f), goal 250\n",
                bench_arch, sum_here, names_here, rest, sum_i686, names_i686);
  }
  {
    // The slots go by position, and bench_arch_here reads 2, 3, 7 and 12 of the same table, so a
    // change to the table's order has to be made in both places.
    const std::uint32_t* z = trinity_layout_sizes;
    std::printf("layout (this build): item %u, node %u, synced %u, local %u, remote %u, status %u, twin links %u, "
                "key %u, digests %u, file record %u, identity %u, pointer %u\n",
                z[1], z[2], z[3], z[4], z[5], z[6], z[7], z[8], z[9], z[10], z[11], z[12]);
  }

  // The direct merge over the same tree, the anchor of the apply below.
  std::vector<std::vector<bench_direct_entry>> direct;
  std::vector<trinity::local_listing> listings;
  // The store's end() stands for the root: its first child is the first top folder, and a sibling
  // walk that runs out returns end() again.
  for (auto d = loaded->store.first_child(loaded->store.end()); d != loaded->store.end();
       d = loaded->store.next_sibling(d)) {
    direct.emplace_back();
    listings.emplace_back();
    for (auto f = loaded->store.first_child(d); f != loaded->store.end(); f = loaded->store.next_sibling(f)) {
      // Both records are copies of the synced one, and the listing below is derived from it as
      // well, so the merge is expected to find no change.
      direct.back().push_back(bench_direct_entry{f->first, f->second.synced->record, f->second.synced->record});
      trinity_item::local_item l = trinity_item::local_from_synced(*f->second.synced);
      l.digests.reset();  // a listing reads no contents
      listings.back().emplace(f->first, l);
    }
  }
  start = std::chrono::steady_clock::now();
  long long direct_changes = 0;
  {
    path_less_nocase less;
    for (std::size_t k = 0; k < direct.size(); ++k) {
      auto listed = listings[k].begin();
      auto known = direct[k].begin();
      // One pass over two sequences that must both be in the order of less. With a, c known and a,
      // b, c listed, the a's pair up, b sorts before c and counts as new while known stays put,
      // then the c's pair up.
      while (listed != listings[k].end() || known != direct[k].end()) {
        if (known == direct[k].end() || (listed != listings[k].end() && less(listed->first, known->name))) {
          ++direct_changes;
          ++listed;
        } else if (listed == listings[k].end() || less(known->name, listed->first)) {
          // A known name that the listing has passed by is gone from the folder.
          ++direct_changes;
          ++known;
        } else {
          // Reached when neither name sorts before the other, so names that differ in case alone
          // are the same entry.
          if (!same_file_record(listed->second.record, known->synced)) {
            known->local = listed->second.record;
            ++direct_changes;
          }
          ++listed;
          ++known;
        }
      }
    }
  }
  const double direct_s = bench_seconds(start);
  std::printf("direct merge of the same listings: %.0f paths/s (%lld changes)\n", paths / direct_s, direct_changes);

  // The listings of the same tree, as the first listing after a start gives them.
  loaded->loaded = true;
  if (std::getenv("BENCH_TRINITY_LOG")) loaded->log = &std::cerr;
  // The root's item lives in the node behind end(). This is an assignment, so cloud_ready becomes
  // its one flag.
  loaded->store.end()->second.flags = trinity_item::cloud_ready;
  const auto quiet = [](trinity::const_iterator, trinity::event) {};
  start = std::chrono::steady_clock::now();
  {
    // The root's listing, which names the folders, is applied before the listing of each folder.
    // The second loop takes the listings by counter, so it has to visit the folders in the order
    // in which they were built.
    trinity::local_listing top;
    for (auto d = loaded->store.first_child(loaded->store.end()); d != loaded->store.end();
         d = loaded->store.next_sibling(d))
      top.emplace(d->first, trinity_item::local_from_synced(*d->second.synced));
    loaded->apply_local_listing(L"", L"C:\\", top, quiet);
    std::size_t k = 0;
    for (auto d = loaded->store.first_child(loaded->store.end()); d != loaded->store.end();
         d = loaded->store.next_sibling(d))
      loaded->apply_local_listing(loaded->store.path_of(d), L"C:\\", listings[k++], quiet);
  }
  const double listing_s = bench_seconds(start);
  // Emptied before the next heap figure; both were allocated after base was taken and would
  // otherwise count as part of the index.
  listings.clear();
  direct.clear();
  std::printf("apply of unchanged listings: %.0f paths/s (%.1f%% of the direct merge), heap per path now %.0f bytes, "
              "%d journalled\n",
              paths / listing_s, 100.0 * direct_s / listing_s, (bench_held_bytes() - base) / paths,
              loaded->journal.size());
  loaded->initial_state_marked = true;
  long long actions = 0;
  start = std::chrono::steady_clock::now();
  loaded->reduce_all(0x3, [&](trinity::const_iterator, trinity::event e) {
    // Overlay events and share notices are left out of the count. The code of the first real
    // action is printed, since one is enough to show that the tree was not seen as in sync.
    if (e < trinity::overlay_synced && e != trinity::share_notice) {
      if (actions == 0) std::printf("first action: code %d\n", static_cast<int>(e));
      ++actions;
    }
  });
  const double mark_s = bench_seconds(start);
  std::printf("initial marking: %.0f paths/s, %lld actions (expected 0), heap per path now %.0f bytes\n",
              paths / mark_s, actions, (bench_held_bytes() - base) / paths);
  loaded.reset();

  // A whole cloud index of the same tree: parse and feed next to gunzip.
  std::vector<char> body;
  {
    stream_writer w(body);
    for (unsigned f = 0; f < folders; ++f) {
      const std::string folder = wide_to_utf8(bench_name(f, 1));
      // A folder record is the number 2, an id and a path; a file record is the number 1, an id,
      // 48 bytes of digests, a size and a path.
      w.varint32(2);
      w.text("d" + std::to_string(f));
      w.text(folder);
      for (unsigned i = 0; i < files; ++i) {
        // The same number as in bench_make_synced_tree: with 1000 files a folder, file 5 of folder
        // 2 gets 2005 and so the same MD5.
        const unsigned seed = f * files + i;
        const md5_hash md5 = md5_of_data(&seed, sizeof seed);
        w.varint32(1);
        w.text("f" + std::to_string(seed));
        w.bytes(reinterpret_cast<const char*>(md5.data()), 16);
        w.bytes(reinterpret_cast<const char*>(md5.data()), 16);
        w.bytes(reinterpret_cast<const char*>(md5.data()), 16);
        w.varint64(1000 + i);
        w.text(folder + "/" + wide_to_utf8(bench_name(i, f)));
      }
    }
  }
  std::vector<char> packed;
  {
    // The scope matters: gzip's last block and trailer reach packed when the stream is destroyed,
    // and without them the body would not unpack.
    boost::iostreams::filtering_ostream out;
    out.push(boost::iostreams::gzip_compressor());
    out.push(boost::iostreams::back_inserter(packed));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  start = std::chrono::steady_clock::now();
  {
    std::vector<char> unpacked;
    // Reserved up front so that the timing shows the unpacking and not the growth of the vector.
    unpacked.reserve(body.size());
    boost::iostreams::filtering_istream in;
    in.push(boost::iostreams::gzip_decompressor());
    in.push(boost::iostreams::array_source(packed.data(), packed.size()));
    boost::iostreams::copy(in, boost::iostreams::back_inserter(unpacked));
  }
  const double gunzip_s = bench_seconds(start);
  std::printf("gunzip of a %.0f-record whole index: %.1f MB (%.1f MB packed) in %.2f s\n", paths, body.size() / 1e6,
              packed.size() / 1e6, gunzip_s);
  const long long feed_base = bench_heap_bytes;
  bench_heap_peak = feed_base;
  start = std::chrono::steady_clock::now();
  trinity fed;
  fed.loaded = true;
  fed.store.end()->second.flags = trinity_item::local_ready;
  {
    auto queue = std::make_shared<index_entry_queue>();
    // The count handed over equals the records written above, folders included.
    trinity_remote_sink sink(queue, "123456", true, static_cast<std::uint32_t>(paths));
    for (std::size_t pos = 0; pos < body.size(); pos += 16384)
      sink.write(body.data() + pos, std::min<std::size_t>(16384, body.size() - pos));
    sink.finish();
    const double parse_s = bench_seconds(start);
    std::printf("index parse: %.2f s, queue complete %d\n", parse_s, queue->complete ? 1 : 0);
    // The parsing is over before the first entry is applied. The entry is a reference into the
    // queue, so it is popped after its use. The clock has run since before the parse, so the feed
    // time contains it.
    while (!queue->empty()) {
      index_entry& e = queue->front();
      if (e.kind == index_entry::listing) fed.apply_remote_listing(e.path, *e.children, e.text, quiet);
      queue->pop();
    }
  }
  const double feed_s = bench_seconds(start);
  std::printf("index parse and feed: %.2f s (%.0f records/s, gunzip takes %.1f%% of it), %d entries, peak heap "
              "during the feed %.1f MB\n",
              feed_s, paths / feed_s, 100.0 * gunzip_s / feed_s, fed.store.size(),
              (bench_heap_peak - feed_base) / 1e6);
  std::printf("bench_trinity: done\n");
  // Success needs a marking without actions and an image read as exactly one frame; the speeds do
  // not affect the exit code.
  return actions == 0 && data->frame_count == 1 ? 0 : 1;
}
