// Memory and speed of the trinity index at scale: a tree of folders of files
// in sync, loaded through the state stream; heap bytes per path, the image
// write and read next to MD5 of the same bytes, and the initial marking.
#include "core/trinity/trinity.hpp"
#include "core/util/hash.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Heap bytes in use, each block counted with the heap's own overhead
// (a 16-byte header and 16-byte granularity on 64-bit Windows heaps).
std::atomic<long long> bench_heap_bytes{0};
std::atomic<long long> bench_heap_peak{0};

std::size_t bench_block_cost(std::size_t n) { return (n + 16 + 15) & ~std::size_t(15); }

void* bench_allocate(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  long long now = bench_heap_bytes += static_cast<long long>(bench_block_cost(n));
  long long peak = bench_heap_peak.load();
  while (now > peak && !bench_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}

void bench_release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - 16;
  bench_heap_bytes -= static_cast<long long>(bench_block_cost(*static_cast<std::size_t*>(block)));
  std::free(block);
}

double bench_seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::wstring bench_name(unsigned i, unsigned salt) {
  static const wchar_t* parts[] = {L"report", L"Отчёт", L"photo", L"données", L"notes", L"archive"};
  std::wstring name = parts[(i + salt) % 6];
  name += L"_" + std::to_wstring(i * 7919u + salt);
  while (name.size() < 12 + (i * 13 + salt) % 29) name += L'x';
  return name + L".dat";
}

}  // namespace

void* operator new(std::size_t n) { return bench_allocate(n); }
void* operator new[](std::size_t n) { return bench_allocate(n); }
void operator delete(void* p) noexcept { bench_release(p); }
void operator delete[](void* p) noexcept { bench_release(p); }
void operator delete(void* p, std::size_t) noexcept { bench_release(p); }
void operator delete[](void* p, std::size_t) noexcept { bench_release(p); }

int main(int argc, char** argv) {
  using namespace sarvel::core::detail;
  const unsigned folders = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 200;
  const unsigned files = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1000;
  const double paths = double(folders) * (files + 1);

  std::vector<char> image;
  {
    trinity source;
    source.index_version = "123456";
    for (unsigned f = 0; f < folders; ++f) {
      trinity_item folder;
      folder.synced.reset(new trinity_item::synced_item());
      folder.synced->record = file_record(true);
      folder.synced->identity.file_key = md5_of_data(&f, sizeof f);
      folder.local.set_marker();
      folder.remote.set_marker();
      auto d = source.insert_child(source.store.end(), bench_name(f, 1), folder).first;
      for (unsigned i = 0; i < files; ++i) {
        trinity_item item;
        item.synced.reset(new trinity_item::synced_item());
        file_record& r = item.synced->record;
        r = file_record(std::uint64_t(1000 + i));
        r.kind_word.assign(1, 2);
        r.id = file_id{7, f * files + i, 0};
        r.write_time = 132000000000000000ull + i;
        content_digests dg;
        const unsigned seed = f * files + i;
        dg.md5 = md5_of_data(&seed, sizeof seed);
        std::memcpy(dg.sha256.data(), dg.md5.data(), 16);
        std::memcpy(dg.sha256.data() + 16, dg.md5.data(), 16);
        item.synced->digests.assign(dg);
        item.synced->identity.file_key = md5_of_data(dg.sha256.data(), 32);
        item.synced->identity.version_tag = "123456";
        item.local.set_marker();
        item.remote.set_marker();
        source.insert_child(d, bench_name(i, f), item);
      }
    }
    auto start = std::chrono::steady_clock::now();
    const long long before = bench_heap_bytes;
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

  const long long base = bench_heap_bytes;
  auto loaded = std::make_shared<trinity>();
  auto data = std::make_shared<trinity_sink_data>();
  {
    trinity_sink sink(loaded, data);
    boost::system::error_code error;
    start = std::chrono::steady_clock::now();
    for (std::size_t pos = 0; pos < image.size(); pos += 16384)
      sink.write(image.data() + pos, std::min<std::size_t>(16384, image.size() - pos), error);
    const double read_s = bench_seconds(start);
    std::printf("image read: %u frame(s), %.2f s (%.1f MB/s)\n", data->frame_count, read_s,
                image.size() / 1e6 / read_s);
  }
  const long long held = bench_heap_bytes - base;
  std::printf("heap per path (x86_64, with block overhead): %.0f bytes; sizeof(trinity_item) %zu; %d journalled\n",
              held / paths, sizeof(trinity_item), loaded->journal.size());

  // The listings of the same tree, as the first listing after a start gives them.
  loaded->loaded = true;
  if (std::getenv("BENCH_TRINITY_LOG")) loaded->log = &std::cerr;
  loaded->store.end()->second.flags = trinity_item::cloud_ready;
  const auto quiet = [](trinity::const_iterator, trinity::event) {};
  start = std::chrono::steady_clock::now();
  {
    trinity::local_listing top;
    for (auto d = loaded->store.first_child(loaded->store.end()); d != loaded->store.end();
         d = loaded->store.next_sibling(d))
      top.emplace(d->first, trinity_item::local_from_synced(*d->second.synced));
    loaded->apply_local_listing(L"", L"C:\\", top, quiet);
    for (auto d = loaded->store.first_child(loaded->store.end()); d != loaded->store.end();
         d = loaded->store.next_sibling(d)) {
      trinity::local_listing listing;
      for (auto f = loaded->store.first_child(d); f != loaded->store.end(); f = loaded->store.next_sibling(f)) {
        trinity_item::local_item l = trinity_item::local_from_synced(*f->second.synced);
        l.digests.reset();  // a listing reads no contents
        listing.emplace(f->first, l);
      }
      loaded->apply_local_listing(loaded->store.path_of(d), L"C:\\", listing, quiet);
    }
  }
  const double listing_s = bench_seconds(start);
  std::printf("apply of unchanged listings: %.0f paths/s, heap per path now %.0f bytes, %d journalled\n",
              paths / listing_s, (bench_heap_bytes - base) / paths, loaded->journal.size());
  loaded->initial_state_marked = true;
  long long actions = 0;
  start = std::chrono::steady_clock::now();
  loaded->reduce_all(0x3, [&](trinity::const_iterator, trinity::event e) {
    if (e < trinity::overlay_synced && e != trinity::share_notice) {
      if (actions == 0) std::printf("first action: code %d\n", static_cast<int>(e));
      ++actions;
    }
  });
  const double mark_s = bench_seconds(start);
  std::printf("initial marking: %.0f paths/s, %lld actions (expected 0)\n", paths / mark_s, actions);
  std::printf("bench_trinity: done\n");
  return actions == 0 && data->frame_count == 1 ? 0 : 1;
}
