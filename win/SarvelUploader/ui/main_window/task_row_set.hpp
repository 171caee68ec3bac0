#pragma once
// The rows of a transfer list, ordered at once by every column, so that the
// row at any display position of any sort order is found without sorting.
// The name order is the exception: the logical comparison is dear (a fill
// of 100,000 rows spent seconds in it), so it is made when a name position
// is first asked for and kept in step from then on.
//
// A row keeps the size, percent and effective state it had when it was
// stored: the task records are the core's live objects, and keys read from
// them during a comparison would change under the ordered indexes (breaking
// their order) and race with the core's threads. A row moves to its new
// place when it is stored again.
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace sarvel::core::detail {
class task2;
}

struct TaskRow {
  TaskRow() = default;
  // Takes the keys from the record now.
  TaskRow(boost::shared_ptr<sarvel::core::detail::task2> task, std::wstring name);

  boost::shared_ptr<sarvel::core::detail::task2> task;
  std::wstring name;
  std::uint32_t id = 0;
  // The set's stamp: rows of equal names keep the order in which they got them.
  std::uint32_t sequence = 0;
  // A fingerprint of what the name was made from, so that a refresh only
  // makes the name again when that changed.
  std::uint64_t name_source = 0;
  std::int64_t total = 0;
  std::int32_t percent = 0;
  std::int32_t state = -1;
};

// The row set's nodes come from large blocks of its own: one heap call per
// row made the fill slow down as the heap filled up (the heap's free lists
// are walked on every call). Only single objects of the first size asked
// for are pooled; the blocks go with the last allocator sharing them.
class TaskRowPool {
public:
  TaskRowPool() = default;
  TaskRowPool(const TaskRowPool&) = delete;
  TaskRowPool& operator=(const TaskRowPool&) = delete;
  ~TaskRowPool();

  // Null when the size is not the pool's.
  void* Take(std::size_t size);
  bool Owns(std::size_t size) const { return size != 0 && RoundUp(size) == slot_; }
  void Give(void* slot);

private:
  static std::size_t RoundUp(std::size_t size);

  std::size_t slot_ = 0;
  std::vector<void*> blocks_;
  void* free_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

template <class T>
class TaskRowAllocator {
public:
  using value_type = T;
  // Containers swapped or moved keep their nodes with the pool they came from.
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  TaskRowAllocator() : pool_(std::make_shared<TaskRowPool>()) {}
  template <class U>
  TaskRowAllocator(const TaskRowAllocator<U>& other) noexcept : pool_(other.pool_) {}

  T* allocate(std::size_t n) {
    if (n == 1)
      if (void* slot = pool_->Take(sizeof(T))) return static_cast<T*>(slot);
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1 && pool_->Owns(sizeof(T)))
      pool_->Give(p);
    else
      ::operator delete(p);
  }

  template <class U>
  bool operator==(const TaskRowAllocator<U>& other) const noexcept { return pool_ == other.pool_; }
  template <class U>
  bool operator!=(const TaskRowAllocator<U>& other) const noexcept { return pool_ != other.pool_; }

private:
  template <class U>
  friend class TaskRowAllocator;
  std::shared_ptr<TaskRowPool> pool_;
};

namespace TaskRowOrder {
// Each orders rows with a task before rows without one.
struct ById {
  bool operator()(const TaskRow& a, const TaskRow& b) const;
};
// Rows without a task last, then the logical name order, then the stamp.
struct ByName {
  bool operator()(const TaskRow* a, const TaskRow* b) const;
};
struct BySize {
  bool operator()(const TaskRow& a, const TaskRow& b) const;
};
struct ByPercent {
  bool operator()(const TaskRow& a, const TaskRow& b) const;
};
struct ByStatus {
  bool operator()(const TaskRow& a, const TaskRow& b) const;
};
}  // namespace TaskRowOrder

class TaskRowSet {
public:
  static constexpr int ColumnCount = 5;

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // Also gives the nodes' blocks back.
  void clear();

  // False when a row with the id is stored already.
  bool Insert(TaskRow row);
  // Stores the row in place of the one with its id (which moves in every
  // index); false when there is none.
  bool Replace(TaskRow row);
  // Takes the stored row's keys from its record now, and its name (swapped
  // in) and the name's source when a name is given; a row whose keys, name
  // and record are the same is left alone. False when there is no row with the id.
  bool Refresh(std::uint32_t id, const boost::shared_ptr<sarvel::core::detail::task2>& task, std::wstring* name,
               std::uint64_t name_source);
  // The same for a row of this set (as Find gave it), without looking it up again.
  bool Refresh(const TaskRow& stored, const boost::shared_ptr<sarvel::core::detail::task2>& task, std::wstring* name,
               std::uint64_t name_source);
  bool Erase(std::uint32_t id);
  const TaskRow* Find(std::uint32_t id) const;

  // The row of a rank in the index of a column id (0 to 4); null outside.
  const TaskRow* RowAtRank(int column, std::size_t rank) const;
  // The rank of the stored row with the id in a column's index.
  boost::optional<std::size_t> RankOf(int column, std::uint32_t id) const;

  // The row with the highest id.
  const TaskRow* LastById() const;

  template <class F>
  void ForEach(F f) const {
    for (const TaskRow& row : rows_.get<0>()) f(row);
  }

  // Bytes of one element node of the container (row plus index links).
  static std::size_t NodeSize();

private:
  // The last index finds a row by id: a batch of changes looked up each row
  // in the id tree, one cache miss a level.
  using Rows = boost::multi_index_container<
      TaskRow, boost::multi_index::indexed_by<
                   boost::multi_index::ranked_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::ById>,
                   boost::multi_index::ranked_non_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::BySize>,
                   boost::multi_index::ranked_non_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::ByPercent>,
                   boost::multi_index::ranked_non_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::ByStatus>,
                   boost::multi_index::hashed_unique<boost::multi_index::member<TaskRow, std::uint32_t, &TaskRow::id>>>,
      TaskRowAllocator<TaskRow>>;

  Rows::nth_index<0>::type::iterator FindById(std::uint32_t id) const;
  bool RefreshAt(Rows::nth_index<0>::type::iterator found, const boost::shared_ptr<sarvel::core::detail::task2>& task,
                 std::wstring* name, std::uint64_t name_source);
  // The name order, made when missing.
  const std::vector<const TaskRow*>& NameOrder() const;
  // Kept in step while it exists; after many steps it is dropped instead
  // (each step moves the rows behind it), to be made again when asked for.
  void AddToNameOrder(const TaskRow* row);
  void RemoveFromNameOrder(const TaskRow* row);
  bool CountNameStep();

  Rows rows_;
  std::uint32_t next_sequence_ = 0;
  mutable std::vector<const TaskRow*> by_name_;
  mutable bool by_name_valid_ = false;
  mutable std::size_t name_steps_ = 0;
};
