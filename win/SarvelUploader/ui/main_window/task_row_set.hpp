#pragma once
// The rows of a transfer list, ordered at once by every column, so that the
// row at any display position of any sort order is found without sorting.
//
// A row keeps the size, percent and effective state it had when it was
// stored: the task records are the core's live objects, and keys read from
// them during a comparison would change under the ordered indexes (breaking
// their order) and race with the core's threads. A row moves to its new
// place when it is stored again.
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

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
  std::int64_t total = 0;
  std::int32_t percent = 0;
  std::int32_t state = -1;
};

namespace TaskRowOrder {
// Each orders rows with a task before rows without one.
struct ById {
  bool operator()(const TaskRow& a, const TaskRow& b) const;
};
struct ByName {
  bool operator()(const TaskRow& a, const TaskRow& b) const;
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
  void clear() { rows_.clear(); }

  // False when a row with the id is stored already.
  bool Insert(const TaskRow& row);
  // Stores the row in place of the one with its id (which moves in every
  // index); false when there is none.
  bool Replace(const TaskRow& row);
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
  using Rows = boost::multi_index_container<
      TaskRow, boost::multi_index::indexed_by<
                   boost::multi_index::ranked_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::ById>,
                   boost::multi_index::ranked_non_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::ByName>,
                   boost::multi_index::ranked_non_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::BySize>,
                   boost::multi_index::ranked_non_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::ByPercent>,
                   boost::multi_index::ranked_non_unique<boost::multi_index::identity<TaskRow>, TaskRowOrder::ByStatus>>>;

  Rows::nth_index<0>::type::iterator FindById(std::uint32_t id) const;

  Rows rows_;
};
