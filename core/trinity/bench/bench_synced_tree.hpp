#pragma once
// What the index's memory figures share: a tree of folders of files in sync as
// a saved index holds it, and the per-path heap the layout table accounts for,
// on this build and on the 32-bit product.
#include "core/trinity/trinity.hpp"
#include "core/trinity/trinity_layout.hpp"
#include "core/util/hash.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace sarvel::core::detail {

extern const std::uint32_t trinity_layout_sizes[];

inline std::wstring bench_name(unsigned i, unsigned salt) {
  static const wchar_t* parts[] = {L"report", L"Отчёт", L"photo", L"données", L"notes", L"archive"};
  std::wstring name = parts[(i + salt) % 6];
  name += L"_" + std::to_wstring(i * 7919u + salt);
  while (name.size() < 12 + (i * 13 + salt) % 29) name += L'x';
  return name + L".dat";
}

// `folders` folders of `files` files each, every one synced, both views unchanged.
inline void bench_make_synced_tree(trinity& source, unsigned folders, unsigned files) {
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
      // A saved index knows the time the listing reports.
      item.modified = file_time_to_ptime(static_cast<std::uint32_t>(r.write_time),
                                         static_cast<std::uint32_t>(r.write_time >> 32));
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
}

// Heap bytes per path that the layout accounts for: store node (with the
// entry's twin links), name and synced record, pooled blocks without a header
// (nodes and records in steps of 8 bytes, names in steps of this build's
// pointer alignment: a 64-bit build counts the 32-bit names a little over);
// and the twin index's share of its hash table (a pointer a slot: the folds are read from the nodes).
struct bench_heap_arch {
  double node, synced, twin, pointer;
};

inline bench_heap_arch bench_arch_here() {
  const std::uint32_t* z = trinity_layout_sizes;
  return {double(z[2]), double(z[3]), double(z[7]), double(z[12])};
}

inline bench_heap_arch bench_arch_i686() {
  return {double(trinity_i686_layout::node), double(trinity_i686_layout::synced),
          double(trinity_i686_layout::twin_links), 4};
}

struct bench_layout_parts {
  double node = 0, names = 0, synced = 0, twin = 0;
  double sum() const { return node + names + synced + twin; }
};

inline bench_layout_parts bench_layout_estimate(const trinity& index, const bench_heap_arch& a) {
  auto pooled = [](double n) { return std::ceil(n / 8) * 8; };
  bench_layout_parts parts;
  double synced = 0, names = 0;
  for (auto it = index.store.begin(); it != index.store.end(); ++it) {
    names += double(it->first.block_bytes());
    if (it->second.synced) synced += pooled(a.synced);
  }
  const double n = index.store.size() ? double(index.store.size()) : 1;
  parts.node = pooled(a.node);
  parts.names = names / n;
  parts.synced = synced / n;
  parts.twin = double(index.twins_capacity()) * a.pointer / n;
  return parts;
}

}  // namespace sarvel::core::detail
