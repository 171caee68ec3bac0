// The cloud model at a million items (1,000 folders of 1,000 files): heap
// per item, and the save, load and size of its archive through the project
// archive next to Boost's stock binary archive on the same tree.
#include "core/state/bench/bench_parts.hpp"
#include "core/state/cloud_tree.hpp"
#include "core/state/project_archive.hpp"

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <windows.h>

namespace sarvel::bench {

namespace {

using namespace sarvel::core::detail;
using tree_clock = std::chrono::steady_clock;

constexpr int tree_bench_folders = 1000;
constexpr int tree_bench_files = 1000;
constexpr int tree_bench_rounds = 3;

// Bytes in use in every heap of the process, block overhead included.
std::uint64_t tree_bench_heap_bytes() {
  // The returned count is the number of heaps in the process and can exceed the array, so the loop
  // below is bounded by both the count and 64.
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  std::uint64_t total = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    // HeapWalk starts at the first block when the entry is zeroed and then reads its position from
    // the same entry, so each heap needs a fresh one.
    PROCESS_HEAP_ENTRY entry{};
    // The lock keeps other threads from allocating or freeing between two steps of the walk.
    HeapLock(heaps[i]);
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData + entry.cbOverhead;
    HeapUnlock(heaps[i]);
  }
  return total;
}

// Builds a name of fixed width: the head letter, then n in decimal, padded with zeros from the
// left. The digits are written from the right, so ('d', 517, 20) gives 'd', sixteen zeros and
// "517". The width must be at least 1, and digits that don't fit are dropped from the top. At 20
// and 40 characters these strings exceed the 15 that libstdc++ keeps inside the string object, so
// they count in the heap figure.
std::string tree_bench_text(char head, std::uint64_t n, int width) {
  std::string text(static_cast<std::size_t>(width), '0');
  text[0] = head;
  for (int i = width - 1; i > 0 && n != 0; --i, n /= 10) text[static_cast<std::size_t>(i)] = char('0' + n % 10);
  return text;
}

// One serial numbers folders and files alike: folder 0 gets 1, its files get 2 to 1001, and folder
// 1 gets 1002. The same number serves as resource id and revision, and no random source is used,
// so two runs build the same tree.
void tree_bench_fill(cloud_tree& tree) {
  static const char hex[] = "0123456789abcdef";
  std::uint64_t serial = 0;
  for (int d = 0; d < tree_bench_folders; ++d) {
    const std::string folder = tree_bench_text('d', d, 20);
    auto dir = boost::make_shared<cloud_item>();
    dir->type = cloud_directory;
    dir->resource_id = tree_bench_text('r', ++serial, 40);
    dir->revision = serial;
    tree.apply(folder, dir, true);
    for (int f = 0; f < tree_bench_files; ++f) {
      auto item = boost::make_shared<cloud_item>();
      item->type = cloud_file;
      item->sha256.resize(64);
      item->md5.resize(32);
      // The serial still belongs to the previous item here, as it is raised only below. Masking
      // with 15 keeps the index inside the 16 digits: the first file has serial 1, so its sha256
      // starts with digits 7 and (7 + 13) & 15 = 4.
      for (std::size_t i = 0; i < 64; ++i) item->sha256[i] = hex[(serial * 7 + i * 13) & 15];
      for (std::size_t i = 0; i < 32; ++i) item->md5[i] = hex[(serial * 3 + i * 5) & 15];
      item->resource_id = tree_bench_text('r', ++serial, 40);
      item->size = static_cast<std::int64_t>(serial * 1021);
      item->revision = serial;
      // The times run from midnight to 00:16:39 within a folder, as f stops at 999.
      item->modified = boost::posix_time::ptime(boost::gregorian::date(2019, 1, 2), boost::posix_time::seconds(f));
      tree.apply(folder + "/" + tree_bench_text('f', f, 20), item, true);
    }
  }
  // The tree takes the highest revision given to an item, 1,001,000.
  tree.set_revision(serial);
}

struct archive_figures {
  double save_seconds = 0;
  double load_seconds = 0;
  std::uint64_t bytes = 0;
  bool same = false;
};

// Saves the tree to a file, loads it into an empty tree and times both. The two archive types are
// the only difference between the project and stock runs, so stream handling costs them the same.
template <class OArchive, class IArchive>
archive_figures tree_bench_archive(const cloud_tree& tree, const boost::filesystem::path& file) {
  archive_figures figures;
  auto started = tree_clock::now();
  {
    // The inner block destroys the archive and then the stream, so buffered data reaches the file
    // before the clock is read and before its size is taken.
    boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
    OArchive oa(out);
    oa << tree;
  }
  figures.save_seconds = std::chrono::duration<double>(tree_clock::now() - started).count();
  figures.bytes = boost::filesystem::file_size(file);
  cloud_tree back;
  started = tree_clock::now();
  {
    boost::filesystem::ifstream in(file, std::ios::binary);
    IArchive ia(in);
    ia >> back;
  }
  figures.load_seconds = std::chrono::duration<double>(tree_clock::now() - started).count();
  const std::string probe = tree_bench_text('d', 517, 20) + "/" + tree_bench_text('f', 333, 20);
  // The comparison takes the tree's revision and the digest of one file from the middle of the
  // tree; indexes 517 and 333 are both below 1000, so the fill created it.
  figures.same = back.revision() == tree.revision() && back.find(probe)->sha256 == const_cast<cloud_tree&>(tree).find(probe)->sha256;
  return figures;
}

// Save and load minima are taken separately and may come from different rounds. The size stays
// that of the first argument, while one failed comparison in any round makes the result false.
archive_figures tree_bench_best(archive_figures a, const archive_figures& b) {
  a.save_seconds = std::min(a.save_seconds, b.save_seconds);
  a.load_seconds = std::min(a.load_seconds, b.load_seconds);
  a.same = a.same && b.same;
  return a;
}

}  // namespace

// The result depends only on the comparisons after loading; the goals are printed and do not
// affect it.
int bench_cloud_tree() {
  using node_type = std::_Rb_tree_node<cloud_item_map::value_type>;
  std::printf("cloud tree: sizeof(cloud_item) %u, map node %u, shared_ptr control block with the item %u\n",
              unsigned(sizeof(cloud_item)), unsigned(sizeof(node_type)),
              unsigned(sizeof(boost::detail::sp_counted_impl_pd<cloud_item*, boost::detail::sp_ms_deleter<cloud_item>>)));

  const std::uint64_t heap_before = tree_bench_heap_bytes();
  const auto started = tree_clock::now();
  // Held by pointer so that the destruction can be timed on its own at the end.
  auto tree = std::make_unique<cloud_tree>();
  tree_bench_fill(*tree);
  const double fill_seconds = std::chrono::duration<double>(tree_clock::now() - started).count();
  const std::uint64_t heap_after = tree_bench_heap_bytes();
  // Folders count as items too: 1000 * (1000 + 1) = 1,001,000.
  const double items = double(tree_bench_folders) * (tree_bench_files + 1);
  std::printf("cloud tree: %.0f items built in %.2f s; heap %.1f bytes per item (goal <= 768)\n", items,
              fill_seconds, double(heap_after - heap_before) / items);

  const auto folder = boost::filesystem::temp_directory_path() / L"sarvel_bench_cloud_tree";
  boost::filesystem::create_directories(folder);
  // Alternating rounds, the best of each: the machine is shared and one
  // round alone varies by a fifth.
  archive_figures project, stock;
  for (int round = 0; round < tree_bench_rounds; ++round) {
    const auto p = tree_bench_archive<project_oarchive, project_iarchive>(*tree, folder / L"project.bin");
    const auto s =
        tree_bench_archive<boost::archive::binary_oarchive, boost::archive::binary_iarchive>(*tree, folder / L"stock.bin");
    // The first round is taken as it is: default figures hold zero seconds and a false comparison,
    // which would win each merge.
    project = round == 0 ? p : tree_bench_best(project, p);
    stock = round == 0 ? s : tree_bench_best(stock, s);
  }
  boost::filesystem::remove_all(folder);

  std::printf("cloud tree archive, best of %d rounds: project save %.2f s, load %.2f s, %llu bytes; stock save %.2f s, load %.2f s, %llu bytes\n",
              tree_bench_rounds, project.save_seconds, project.load_seconds,
              static_cast<unsigned long long>(project.bytes),
              stock.save_seconds, stock.load_seconds, static_cast<unsigned long long>(stock.bytes));
  std::printf("cloud tree archive: ratios save %.2f, load %.2f, size %.3f (goal <= 1.2 each)\n",
              project.save_seconds / stock.save_seconds, project.load_seconds / stock.load_seconds,
              double(project.bytes) / double(stock.bytes));
  const auto destroy_started = tree_clock::now();
  tree.reset();
  std::printf("cloud tree: destroyed in %.2f s\n",
              std::chrono::duration<double>(tree_clock::now() - destroy_started).count());
  return project.same && stock.same ? 0 : 1;
}

}  // namespace sarvel::bench
