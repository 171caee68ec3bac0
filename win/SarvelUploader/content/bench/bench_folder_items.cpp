// The folder item list at the size a large folder reaches: a refresh of
// 100,000 children (names with numbers, shuffled) sorted by name, next to
// std::sort of the same nodes by StrCmpLogicalW in the same run.
#include "win/SarvelUploader/content/folder_view_controller.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <windows.h>
#include <shlwapi.h>

namespace {

using Clock = std::chrono::steady_clock;
using Uploader::CDiskNodeData;
using Uploader::DiskNodePtr;

constexpr int Children = 100000;
// The fastest round counts, which filters out delays from other work on the machine.
constexpr int Rounds = 5;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main() {
  DiskNodePtr root = CreateRootNode();
  // The owner can be set only once the node exists, so for the children too it follows AddChild.
  root->data.owner = root;
  DiskNodePtr folder = root->AddChild(CDiskNodeData("big"));
  folder->data.owner = folder;
  std::vector<int> numbers(Children);
  for (int i = 0; i < Children; ++i) numbers[static_cast<std::size_t>(i)] = i;
  // A fixed seed gives the same shuffled order in each run, so results can be compared.
  std::mt19937 generator(2026);
  std::shuffle(numbers.begin(), numbers.end(), generator);
  for (const int n : numbers) {
    CDiskNodeData data;
    data.isDirectory = false;
    data.SetName("photo " + std::to_string(n) + ".jpg");
    DiskNodePtr child = folder->AddChild(data);
    child->data.owner = child;
  }

  const auto controller = Uploader::FolderViewController::Create(folder);
  controller->sortCriteria = {{Uploader::ColumnName, true}};
  // Larger than any real round, so the first measurement replaces it.
  double controllerBest = 1e9, anchorBest = 1e9;
  for (int round = 0; round < Rounds; ++round) {
    const Clock::time_point started = Clock::now();
    controller->Refresh();
    controllerBest = std::min(controllerBest, Seconds(started));

    // A fresh copy in the folder's shuffled order for each round, made before the clock starts so
    // that only the sort is timed.
    Uploader::DiskNodeList nodes = folder->children;
    const Clock::time_point anchor = Clock::now();
    std::sort(nodes.begin(), nodes.end(), [](const DiskNodePtr& a, const DiskNodePtr& b) {
      // Compares digits as numbers: "photo 2.jpg" comes before "photo 10.jpg", which a plain text
      // comparison would reverse.
      return ::StrCmpLogicalW(a->data.displayName.c_str(), b->data.displayName.c_str()) < 0;
    });
    anchorBest = std::min(anchorBest, Seconds(anchor));
  }
  // Tests the count and both ends of the last refresh. This alone decides the exit code; the rate
  // is only printed.
  const bool ordered = controller->GetCount() == Children &&
                       controller->ItemAt(0)->data.name == "photo 0.jpg" &&
                       controller->ItemAt(Children - 1)->data.name == "photo 99999.jpg";
  std::printf("bench_folder_items: %d children, best of %d\n", Children, Rounds);
  std::printf("  FolderViewController::Refresh by name: %.1f ms (%.0f items/s)\n", controllerBest * 1000,
              Children / controllerBest);
  std::printf("  anchor std::sort with StrCmpLogicalW:   %.1f ms (%.0f items/s)\n", anchorBest * 1000,
              Children / anchorBest);
  // Anchor time over controller time: 40 ms against 80 ms is 50 %, just enough for the goal.
  std::printf("  rate against the anchor: %.0f %% (goal: at least 50 %%)%s\n", 100.0 * anchorBest / controllerBest,
              ordered ? "" : "; ORDER WRONG");
  return ordered ? 0 : 1;
}
