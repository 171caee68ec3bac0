#include "win/SarvelUploader/ui/main_window/task_row_set.hpp"

#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/util/logical_order.hpp"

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
bool ByName::operator()(const TaskRow* a, const TaskRow* b) const {
  if (!a->task != !b->task) return static_cast<bool>(a->task);
  if (a->task) {
    const int order = Util::CompareLogical(a->name, b->name);
    if (order != 0) return order < 0;
  }
  return a->sequence < b->sequence;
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
  std::vector<const TaskRow*>().swap(by_name_);
  by_name_valid_ = false;
}

TaskRowSet::Rows::nth_index<0>::type::iterator TaskRowSet::FindById(std::uint32_t id) const {
  const auto found = rows_.get<4>().find(id);
  return found == rows_.get<4>().end() ? rows_.get<0>().end() : rows_.project<0>(found);
}

bool TaskRowSet::Insert(TaskRow row) {
  row.sequence = ++next_sequence_;
  // Rows mostly come in id order: the end is the place to look first.
  const std::size_t before = rows_.size();
  const auto at = rows_.insert(rows_.get<0>().end(), std::move(row));
  if (rows_.size() == before) return false;
  AddToNameOrder(&*at);
  return true;
}

bool TaskRowSet::Replace(TaskRow row) {
  auto found = FindById(row.id);
  if (found == rows_.get<0>().end()) return false;
  // A row whose keys kept their place stays where it is (equal keys keep
  // their order between refreshes); one whose keys moved is placed anew.
  const bool renamed = found->name != row.name || !found->task != !row.task;
  row.sequence = renamed ? ++next_sequence_ : found->sequence;
  // The node stays: the name order's pointer to it stays good.
  if (renamed) RemoveFromNameOrder(&*found);
  const bool replaced = rows_.get<0>().replace(found, std::move(row));
  if (renamed) AddToNameOrder(&*found);
  return replaced;
}

bool TaskRowSet::Refresh(std::uint32_t id, const boost::shared_ptr<sarvel::core::detail::task2>& task,
                         std::wstring* name, std::uint64_t name_source) {
  auto found = FindById(id);
  if (found == rows_.get<0>().end()) return false;
  return RefreshAt(found, task, name, name_source);
}

bool TaskRowSet::Refresh(const TaskRow& stored, const boost::shared_ptr<sarvel::core::detail::task2>& task,
                         std::wstring* name, std::uint64_t name_source) {
  return RefreshAt(rows_.get<0>().iterator_to(stored), task, name, name_source);
}

bool TaskRowSet::RefreshAt(Rows::nth_index<0>::type::iterator found,
                           const boost::shared_ptr<sarvel::core::detail::task2>& task, std::wstring* name,
                           std::uint64_t name_source) {
  const TaskRow& row = *found;
  const std::int64_t total = task ? task->progress.total : 0;
  const std::int32_t percent = task ? task->progress.percent() : 0;
  const std::int32_t state = task ? task->effective_state() : -1;
  const bool renamed = (name && *name != row.name) || !row.task != !task;
  if (!renamed && row.task == task && row.total == total && row.percent == percent && row.state == state &&
      (!name || row.name_source == name_source))
    return true;
  if (renamed) RemoveFromNameOrder(&row);
  // Keys that kept their place stay where they are, as with Replace.
  rows_.get<0>().modify(found, [&](TaskRow& stored) {
    stored.task = task;
    stored.total = total;
    stored.percent = percent;
    stored.state = state;
    if (name) {
      stored.name.swap(*name);
      stored.name_source = name_source;
    }
    if (renamed) stored.sequence = ++next_sequence_;
  });
  if (renamed) AddToNameOrder(&*found);
  return true;
}

bool TaskRowSet::Erase(std::uint32_t id) {
  auto found = FindById(id);
  if (found == rows_.get<0>().end()) return false;
  RemoveFromNameOrder(&*found);
  rows_.get<0>().erase(found);
  return true;
}

const std::vector<const TaskRow*>& TaskRowSet::NameOrder() const {
  if (by_name_valid_) return by_name_;
  by_name_.clear();
  by_name_.reserve(rows_.size());
  for (const TaskRow& row : rows_.get<0>()) by_name_.push_back(&row);
  std::sort(by_name_.begin(), by_name_.end(), TaskRowOrder::ByName());
  by_name_valid_ = true;
  name_steps_ = 0;
  return by_name_;
}

bool TaskRowSet::CountNameStep() {
  if (!by_name_valid_) return false;
  if (++name_steps_ <= 64 + by_name_.size() / 64) return true;
  std::vector<const TaskRow*>().swap(by_name_);
  by_name_valid_ = false;
  return false;
}

void TaskRowSet::AddToNameOrder(const TaskRow* row) {
  if (!CountNameStep()) return;
  // After its equals: its stamp is the newest.
  by_name_.insert(std::upper_bound(by_name_.begin(), by_name_.end(), row, TaskRowOrder::ByName()), row);
}

void TaskRowSet::RemoveFromNameOrder(const TaskRow* row) {
  if (!CountNameStep()) return;
  const auto at = std::lower_bound(by_name_.begin(), by_name_.end(), row, TaskRowOrder::ByName());
  if (at != by_name_.end() && *at == row) {
    by_name_.erase(at);
  } else {
    std::vector<const TaskRow*>().swap(by_name_);
    by_name_valid_ = false;
  }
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
    case 1: {
      const std::vector<const TaskRow*>& order = NameOrder();
      return rank < order.size() ? order[rank] : nullptr;
    }
    case 2: return Nth(rows_.get<1>(), rank);
    case 3: return Nth(rows_.get<2>(), rank);
    case 4: return Nth(rows_.get<3>(), rank);
    default: return nullptr;
  }
}

boost::optional<std::size_t> TaskRowSet::RankOf(int column, std::uint32_t id) const {
  auto found = FindById(id);
  if (found == rows_.get<0>().end()) return boost::none;
  switch (column) {
    case 0: return rows_.get<0>().rank(found);
    case 1: {
      const std::vector<const TaskRow*>& order = NameOrder();
      const auto at = std::lower_bound(order.begin(), order.end(), &*found, TaskRowOrder::ByName());
      if (at == order.end() || *at != &*found) return boost::none;
      return static_cast<std::size_t>(at - order.begin());
    }
    case 2: return rows_.get<1>().rank(rows_.project<1>(found));
    case 3: return rows_.get<2>().rank(rows_.project<2>(found));
    case 4: return rows_.get<3>().rank(rows_.project<3>(found));
    default: return boost::none;
  }
}

const TaskRow* TaskRowSet::LastById() const { return rows_.empty() ? nullptr : &*rows_.get<0>().rbegin(); }

std::size_t TaskRowSet::NodeSize() { return sizeof(Rows::final_node_type); }
