#pragma once
// Random trees for the reduce step: one synced tree, a local and a cloud tree
// derived from it by correlated edits, loaded into an index that is then
// reduced pass after pass with every action applied as if its task succeeded.
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace sarvel::core::detail::reduce_property {

// A file's id is its content (an edit gives a new one); a folder's id is its identity.
struct tree_node {
  bool dir = false;
  std::uint32_t id = 0;
  bool operator==(const tree_node& o) const { return dir == o.dir && id == o.id; }
  bool operator!=(const tree_node& o) const { return !(*this == o); }
};

// Paths below the sync root, '\' separated; every parent of a path is a folder of the tree.
using tree_view = std::map<std::wstring, tree_node>;

struct tree_case {
  tree_view synced, local, cloud;
  // A view equal to the synced record is loaded as a record of its own instead of the marker.
  bool records_when_equal = false;
  // The disk and the cloud are edited while the passes run.
  bool agitation = false;
  // The disk's files come without digests: the reduce asks for them first.
  bool unhashed = false;
  // The three switches as one number (1, 2, 4 in the order above), as table rows keep them.
  unsigned switches() const { return (records_when_equal ? 1 : 0) | (agitation ? 2 : 0) | (unhashed ? 4 : 0); }
  void set_switches(unsigned s) {
    records_when_equal = s & 1;
    agitation = s & 2;
    unhashed = s & 4;
  }
};

struct run_result {
  bool ok = true;
  std::string failure;  // which invariant broke, with the paths
  int passes = 0;
};

// The case of a seed; its size grows with max_nodes and max_edits.
tree_case generate_case(std::uint32_t seed, int max_nodes = 12, int max_edits = 6);
// Reduces the case to the end; the order within a pass is shuffled by the seed.
run_result run_case(const tree_case& c, std::uint32_t seed);
// Empty when the end state keeps the invariants for the case, else which one broke.
// Versions made while the sync ran must stay; those changed or removed meanwhile may go.
std::string broken_invariant(const tree_case& c, const tree_view& disk, const tree_view& cloud,
                             const std::set<std::uint32_t>& made = {}, const std::set<std::uint32_t>& released = {});
// A smaller case that still fails (the case itself when nothing smaller does).
tree_case shrink_case(const tree_case& c, std::uint32_t seed);

// "d/=7;d/x=3;f=2": folders end in '/', UTF-8 names, '/' separators.
std::string view_text(const tree_view& v);
tree_view parse_view(const std::string& text);
// The C++ table row of a case: { seed, "synced", "local", "cloud", switches }.
std::string case_row(const tree_case& c, std::uint32_t seed);

}  // namespace sarvel::core::detail::reduce_property
