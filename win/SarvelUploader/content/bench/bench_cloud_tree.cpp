// The cloud tree at the sizes the windows meet: one flat folder of 100,000
// files and 1,000 folders of 1,000 files, filled through ApplyFolderContent
// (sorted and announced to one counting listener of each kind), then 100,000
// lookups of random existing paths. Beside it in the same run, a minimal
// tree of std::map nodes filled from the same listing objects.
#include "tools/test_support/bench_measures.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"

#include "core/util/directory_contents_item.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <windows.h>
#include <psapi.h>

namespace {

using Item = sarvel::core::detail::directory_contents_item;
using Listing = DiskTreeHolder::Listing;
using Clock = std::chrono::steady_clock;

// Divided by the scale, like the node counts.
constexpr int Lookups = 100000;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The anchor: what a tree needs at least.
struct MapNode {
  // The name is stored here and again as the key in the parent's map, so the anchor pays for both
  // copies.
  std::string name;
  std::uint64_t size = 0;
  boost::posix_time::ptime time;
  std::string hash;
  bool folder = false;
  // Owns the children: destroying a node destroys its whole subtree.
  std::map<std::string, std::unique_ptr<MapNode>> children;
};

// The product is 32-bit: a compile of this file for i686 with
// -DSARVEL_PRINT_NODE_SIZES (and without -Wno-deprecated-declarations) names
// the sizes there in a deprecation note.
#ifdef SARVEL_PRINT_NODE_SIZES
template <std::size_t TreeNode, std::size_t NodeData, std::size_t AnchorNode>
[[deprecated("node sizes")]] constexpr int NodeSizes() {
  return 0;
}
// The initializer's call is what sets off the deprecation note, and the note shows the sizes as
// template arguments.
constexpr int PrintedSizes = NodeSizes<sizeof(CDiskTreeNode), sizeof(Uploader::CDiskNodeData), sizeof(MapNode)>();
#endif

// Only the added lists are counted. RunTree compares disk with the number of listed items to check
// that the fill announced them.
class Counter : public Uploader::IDiskListener, public Uploader::IDiskFolderTreeListener,
                public Uploader::IFolderContentListener {
public:
  void OnDiskChanged(const Uploader::DiskNodePtr&, const Uploader::DiskNodeList& added, const Uploader::DiskNodeList&,
                     const Uploader::DiskNodeList&) override {
    disk += added.size();
  }
  void OnFolderTreeChanged(const Uploader::DiskNodePtr&, const Uploader::DiskNodeList& added,
                           const Uploader::DiskNodeList&, const Uploader::DiskNodeList&) override {
    folders += added.size();
  }
  // RunTree sets shown to the root, so the root counts as the folder on display during the fill.
  Uploader::DiskNodePtr GetFolder() override { return shown; }
  void OnFolderContentChanged(bool) override { ++content; }
  void OnFolderRemoved() override {}
  Uploader::DiskNodePtr shown;
  std::size_t disk = 0, folders = 0, content = 0;
};

struct Shape {
  const char* name;
  int folders;           // 0: the files lie in the root
  int files_per_folder;
};

// (folder path, listing); the root's listing first when there are folders.
std::vector<std::pair<std::string, Listing>> MakeListings(const Shape& shape, std::vector<std::string>& paths) {
  // paths receives files only, never the folders themselves, so the lookups in the second shape go
  // two levels deep.
  std::vector<std::pair<std::string, Listing>> listings;
  const auto time = boost::posix_time::ptime(boost::gregorian::date(2026, 1, 2), boost::posix_time::seconds(77));
  // 64 characters, too long for the inline buffer of the usual std::string, so stored copies cost
  // heap memory.
  const std::string hash(64, 'a');
  auto files = [&](const std::string& folder, int count) {
    Listing listing;
    for (int i = 0; i < count; ++i) {
      // Starting at 100000 keeps the names equally long: IMG_100000.jpg, IMG_100001.jpg and so on.
      const std::string name = "IMG_" + std::to_string(100000 + i) + ".jpg";
      listing.emplace(name, boost::make_shared<Item>(name, std::string(), 1000 + i, time, hash));
      paths.push_back(folder.empty() ? name : folder + "/" + name);
    }
    return listing;
  };
  if (shape.folders == 0) {
    listings.emplace_back(std::string(), files(std::string(), shape.files_per_folder));
    return listings;
  }
  Listing root;
  for (int f = 0; f < shape.folders; ++f) {
    const std::string name = "Folder " + std::to_string(f);
    root.emplace(name, boost::make_shared<Item>(name, std::string(), time));
  }
  // The root's listing has to come first: RunAnchor looks up each folder and uses the result
  // without a null test, so the folder must already be there.
  listings.emplace_back(std::string(), root);
  for (int f = 0; f < shape.folders; ++f) {
    const std::string name = "Folder " + std::to_string(f);
    listings.emplace_back(name, files(name, shape.files_per_folder));
  }
  return listings;
}

// Walks the path one part at a time and returns null once a part is missing. For "Folder
// 3/IMG_100007.jpg" the slash is at 8, so the first part is "Folder 3" and the next starts at 9.
// An empty path looks for a child with an empty name and does not mean the root.
MapNode* MapFind(MapNode& root, const std::string& path) {
  MapNode* node = &root;
  std::size_t start = 0;
  while (node && start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const auto found = node->children.find(part);
    node = found == node->children.end() ? nullptr : found->second.get();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return node;
}

// The two times are in seconds for the whole fill and the whole run of lookups, not per operation.
struct Figures {
  double bytes_per_node = 0;
  double fill = 0;
  double lookup = 0;
};

Figures RunTree(const std::vector<std::pair<std::string, Listing>>& listings, const std::vector<std::string>& paths,
                const std::vector<int>& order, std::size_t nodes) {
  Figures figures;
  // Declared before the tree and so destroyed after it: the listener pointers stay valid as long
  // as the tree exists.
  Counter counter;
  // Read before the tree is made, so its fixed cost is spread over the nodes too.
  const std::size_t before = sarvel::test::bench_committed_private_bytes();
  auto tree = std::make_unique<DiskTreeHolder>();
  tree->ResetTree();
  tree->AddDiskListener(&counter);
  tree->AddFolderTreeListener(&counter);
  tree->AddFolderContentListener(&counter);
  // Taken after ResetTree and before the first listing is applied.
  counter.shown = tree->GetRoot();
  const auto fill_start = Clock::now();
  for (const auto& listing : listings) tree->ApplyFolderContent(listing.first, listing.second);
  figures.fill = Seconds(fill_start);
  // Measured while the tree is still alive and after the fill time was taken, so the reading does
  // not count as fill time.
  figures.bytes_per_node = static_cast<double>(sarvel::test::bench_committed_private_bytes() - before) / static_cast<double>(nodes);
  if (counter.disk != nodes) std::printf("!! the disk listener heard of %zu nodes\n", counter.disk);

  std::size_t found = 0;
  const auto lookup_start = Clock::now();
  // Counting the hits uses every result, which keeps the lookups from being optimized away, and
  // shows below whether a path was missed.
  for (const int i : order) found += tree->FindNode(paths[static_cast<std::size_t>(i)]) ? 1 : 0;
  figures.lookup = Seconds(lookup_start);
  if (found != order.size()) std::printf("!! %zu of %zu paths found\n", found, order.size());
  // Lets go of the root before the tree is destroyed; otherwise the counter would still hold it
  // afterwards.
  counter.shown.reset();
  return figures;
}

// The anchor stays alive in `root` so that the cloud tree measured after it
// does not reuse the heap the anchor freed.
Figures RunAnchor(const std::vector<std::pair<std::string, Listing>>& listings, const std::vector<std::string>& paths,
                  const std::vector<int>& order, std::size_t nodes, std::unique_ptr<MapNode>& root) {
  Figures figures;
  const std::size_t before = sarvel::test::bench_committed_private_bytes();
  root = std::make_unique<MapNode>();
  const auto fill_start = Clock::now();
  for (const auto& listing : listings) {
    // The empty path stands for the root here, which MapFind would not find.
    MapNode* folder = listing.first.empty() ? root.get() : MapFind(*root, listing.first);
    for (const auto& entry : listing.second) {
      const Item& item = *entry.second;
      auto node = std::make_unique<MapNode>();
      node->name = item.name;
      node->size = item.size;
      node->time = item.modified;
      node->hash = item.sha256;
      node->folder = item.type == 1;
      folder->children.emplace(item.name, std::move(node));
    }
  }
  figures.fill = Seconds(fill_start);
  figures.bytes_per_node = static_cast<double>(sarvel::test::bench_committed_private_bytes() - before) / static_cast<double>(nodes);
  std::size_t found = 0;
  const auto lookup_start = Clock::now();
  for (const int i : order) found += MapFind(*root, paths[static_cast<std::size_t>(i)]) ? 1 : 0;
  figures.lookup = Seconds(lookup_start);
  if (found != order.size()) std::printf("!! anchor: %zu of %zu paths found\n", found, order.size());
  return figures;
}

}  // namespace

// Each shape runs in a process of its own: the heap one shape freed would
// otherwise lower the private bytes the next one counts.
int RunShapesInChildren(int scale) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  int failed = 0;
  for (int shape = 0; shape < 2; ++shape) {
    // The program path is quoted so that spaces in it do not split it. With shape 0 and scale 10
    // the child gets --shape 0 10, which makes argc 4.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --shape " + std::to_wstring(shape) + L" " + std::to_wstring(scale);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // The child writes to the same output; flushing first keeps the parent's lines ahead of the
    // child's.
    std::fflush(stdout);
    // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
    // constant.
    if (!::CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      std::printf("!! the run of shape %d did not start\n", shape);
      return 1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so a child whose exit code cannot be read counts as failed.
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    failed += code != 0;
  }
  return failed;
}

// Works in two roles: without --shape it prints the node sizes and starts a child per shape, with
// --shape it is such a child and measures. The parent's exit code is the number of failed
// children, or 1 if one did not start.
int main(int argc, char** argv) {
  // "--shape N [scale]" runs one shape; a scale of 10 divides every count by 10 for a quick look.
  if (argc < 3 || std::string(argv[1]) != "--shape") {
    // atoi gives 0 for text that is no number; the lower bound of 1 turns that into the full size
    // and prevents a division by zero.
    const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::printf("node sizes in this build: CTreeNode %zu, CDiskNodeData %zu, anchor node %zu bytes\n",
                sizeof(CDiskTreeNode), sizeof(Uploader::CDiskNodeData), sizeof(MapNode));
    return RunShapesInChildren(scale);
  }
  const int which = std::atoi(argv[2]) == 1 ? 1 : 0;
  const int scale = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  // Scale 10 gives 10,000 files in the flat shape and 100 folders of 1,000 files in the other; the
  // files per folder stay the same.
  const Shape shapes[] = {{"flat 100,000", 0, 100000 / scale}, {"1,000 x 1,000", 1000 / scale, 1000}};
  const Shape& shape = shapes[which];
  std::vector<std::string> paths;
  const auto listings = MakeListings(shape, paths);
  std::size_t nodes = 0;
  // Folders count as nodes, the root does not: the full second shape has 1,000 + 1,000,000 =
  // 1,001,000.
  for (const auto& listing : listings) nodes += listing.second.size();
  // The fixed seed repeats the same choices in each run, and both trees look up the same paths in
  // the same order.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(paths.size()) - 1);
  std::vector<int> order(Lookups / scale);
  for (int& i : order) i = pick(random);

  std::unique_ptr<MapNode> anchor_root;
  const Figures anchor = RunAnchor(listings, paths, order, nodes, anchor_root);
  const Figures tree = RunTree(listings, paths, order, nodes);
  std::printf("== %s (%zu nodes)\n", shape.name, nodes);
  std::printf("   std::map tree:  %7.1f bytes/node  fill %7.3f s  %zu lookups %7.3f s\n", anchor.bytes_per_node,
              anchor.fill, order.size(), anchor.lookup);
  std::printf("   cloud tree:     %7.1f bytes/node  fill %7.3f s  %zu lookups %7.3f s\n", tree.bytes_per_node, tree.fill,
              order.size(), tree.lookup);
  // Cloud tree over anchor, so lower is better: 300 bytes against 150 gives 2.00 and meets the
  // memory goal. A missed goal is only printed; the exit code stays 0.
  const double memory = tree.bytes_per_node / anchor.bytes_per_node;
  const double fill = tree.fill / anchor.fill;
  const double lookup = tree.lookup / anchor.lookup;
  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::printf("   ratios: memory %.2f (goal <= 2.5, %s), fill %.2f (<= 3, %s), lookup %.2f (<= 5, %s)\n", memory,
              verdict(memory <= 2.5), fill, verdict(fill <= 3), lookup, verdict(lookup <= 5));
  std::fflush(stdout);
  return 0;
}
