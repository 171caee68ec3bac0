#include "win/SarvelUploader/ui/main_window/task_row_set.hpp"

#include "core/tasks/task2.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

TaskRow::TaskRow(boost::shared_ptr<sarvel::core::detail::task2> task_value, std::wstring name_value)
    : task(std::move(task_value)), name(std::move(name_value)) {
  if (!task) return;
  id = task->id;
  total = task->progress.total;
  percent = task->progress.percent();
  state = task->effective_state();
}

namespace TaskRowOrder {
namespace {
// Rows without a task sort last and never before another row.
template <class Less>
bool Ordered(const TaskRow& a, const TaskRow& b, Less less) {
  if (!a.task) return false;
  if (!b.task) return true;
  return less(a, b);
}
}  // namespace

// The id index also keys the lookups, so rows without a task still order by id there.
bool ById::operator()(const TaskRow& a, const TaskRow& b) const { return a.id < b.id; }
bool ByName::operator()(const TaskRow& a, const TaskRow& b) const {
  return Ordered(a, b, [](const TaskRow& x, const TaskRow& y) { return ::StrCmpLogicalW(x.name.c_str(), y.name.c_str()) < 0; });
}
bool BySize::operator()(const TaskRow& a, const TaskRow& b) const {
  return Ordered(a, b, [](const TaskRow& x, const TaskRow& y) { return x.total < y.total; });
}
bool ByPercent::operator()(const TaskRow& a, const TaskRow& b) const {
  return Ordered(a, b, [](const TaskRow& x, const TaskRow& y) { return x.percent < y.percent; });
}
bool ByStatus::operator()(const TaskRow& a, const TaskRow& b) const {
  return Ordered(a, b, [](const TaskRow& x, const TaskRow& y) { return x.state < y.state; });
}
}  // namespace TaskRowOrder

namespace {
// Blocks double from 16 slots, so a list of a few rows holds little.
std::size_t SlotsInBlock(std::size_t blocks_before) { return std::size_t(16) << std::min<std::size_t>(blocks_before, 6); }
}  // namespace

TaskRowPool::~TaskRowPool() {
  for (void* block : blocks_) ::operator delete(block);
}

std::size_t TaskRowPool::RoundUp(std::size_t size) {
  const std::size_t align = alignof(std::max_align_t);
  return (size + align - 1) / align * align;
}

void* TaskRowPool::Take(std::size_t size) {
  if (size == 0) return nullptr;
  if (slot_ == 0) slot_ = RoundUp(size);
  if (RoundUp(size) != slot_) return nullptr;
  if (free_) {
    void* slot = free_;
    free_ = *static_cast<void**>(free_);
    return slot;
  }
  if (next_ == end_) {
    const std::size_t bytes = slot_ * SlotsInBlock(blocks_.size());
    blocks_.reserve(blocks_.size() + 1);
    char* block = static_cast<char*>(::operator new(bytes));
    blocks_.push_back(block);
    next_ = block;
    end_ = block + bytes;
  }
  void* slot = next_;
  next_ += slot_;
  return slot;
}

void TaskRowPool::Give(void* slot) {
  *static_cast<void**>(slot) = free_;
  free_ = slot;
}

void TaskRowSet::clear() {
  // A fresh container with a fresh pool: the old one's blocks go with it.
  Rows().swap(rows_);
}

TaskRowSet::Rows::nth_index<0>::type::iterator TaskRowSet::FindById(std::uint32_t id) const {
  TaskRow probe;
  probe.id = id;
  return rows_.get<0>().find(probe);
}

bool TaskRowSet::Insert(TaskRow row) { return rows_.insert(std::move(row)).second; }

bool TaskRowSet::Replace(TaskRow row) {
  auto found = FindById(row.id);
  if (found == rows_.get<0>().end()) return false;
  // A row whose keys kept their place stays where it is (equal keys keep
  // their order between refreshes); one whose keys moved is placed anew.
  return rows_.get<0>().replace(found, std::move(row));
}

bool TaskRowSet::Erase(std::uint32_t id) {
  auto found = FindById(id);
  if (found == rows_.get<0>().end()) return false;
  rows_.get<0>().erase(found);
  return true;
}

const TaskRow* TaskRowSet::Find(std::uint32_t id) const {
  auto found = FindById(id);
  return found == rows_.get<0>().end() ? nullptr : &*found;
}

namespace {
template <class Index>
const TaskRow* Nth(const Index& index, std::size_t rank) {
  return rank < index.size() ? &*index.nth(rank) : nullptr;
}
}  // namespace

const TaskRow* TaskRowSet::RowAtRank(int column, std::size_t rank) const {
  switch (column) {
    case 0: return Nth(rows_.get<0>(), rank);
    case 1: return Nth(rows_.get<1>(), rank);
    case 2: return Nth(rows_.get<2>(), rank);
    case 3: return Nth(rows_.get<3>(), rank);
    case 4: return Nth(rows_.get<4>(), rank);
    default: return nullptr;
  }
}

boost::optional<std::size_t> TaskRowSet::RankOf(int column, std::uint32_t id) const {
  auto found = FindById(id);
  if (found == rows_.get<0>().end()) return boost::none;
  switch (column) {
    case 0: return rows_.get<0>().rank(found);
    case 1: return rows_.get<1>().rank(rows_.project<1>(found));
    case 2: return rows_.get<2>().rank(rows_.project<2>(found));
    case 3: return rows_.get<3>().rank(rows_.project<3>(found));
    case 4: return rows_.get<4>().rank(rows_.project<4>(found));
    default: return boost::none;
  }
}

const TaskRow* TaskRowSet::LastById() const { return rows_.empty() ? nullptr : &*rows_.get<0>().rbegin(); }

std::size_t TaskRowSet::NodeSize() { return sizeof(Rows::final_node_type); }
