/*
 * Holds two multi-index containers: one files shared pointers to tasks, the other files "dependent
 * waits for dependency" pairs. The two are joined by task key strings alone, so a record can
 * outlive its task and a lookup by key has to allow for nothing being found. The indices read
 * their keys out of the filed objects and do not notice a change made behind their back; a filed
 * task's order key therefore has to change through the container's modify(). Callers pick an index
 * by tag with get<>(), and the order index groups tasks by their present state.
 */
#pragma once
// The containers the engine files tasks and their dependencies in.
#include "core/fs/path_rules.hpp"
#include "core/tasks/task.hpp"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace sarvel::core::detail {

// Task paths compared as the path indices file them: '/' and '\\' alike,
// exactly or with letter case folded; at_or_under is exact, and the empty
// base holds every non-empty path.
bool task_paths_equal(const boost::filesystem::path& a, const boost::filesystem::path& b);
bool task_paths_equal_nocase(const boost::filesystem::path& a, const boost::filesystem::path& b);
bool task_path_at_or_under(const boost::filesystem::path& p, const boost::filesystem::path& base);
// The first key of a path's case-folded range in the path indices.
boost::filesystem::path task_path_range_start(const boost::filesystem::path& p);

// Strict ordering for the digest index. Which digest comes first means nothing; equal digests only
// have to end up side by side for equal_range and find.
struct md5_hash_less_for_tasks {
  bool operator()(const md5_hash& a, const md5_hash& b) const { return a.compare(b) < 0; }
};

// Empty types that name the indices at compile time. Calls made on the container itself, such as
// begin(), use the first index, which is the one by key.
struct task_by_key {};
struct task_by_kind {};
struct task_by_path {};
struct task_by_target_path {};
struct task_by_path_digest {};
struct task_by_order {};

namespace task_index = boost::multi_index;

// Only the task key is unique: inserting a second task with a filed key changes nothing. The other
// indices admit equals, since several tasks can share a kind, a path or an order key. Both path
// indices compare through path_less_nocase, so a range found there can hold paths that differ in
// case and may need an exact check afterwards.
struct core_impl::task_container
    : task_index::multi_index_container<
          boost::shared_ptr<core_impl::task>,
          task_index::indexed_by<
              task_index::ordered_unique<task_index::tag<task_by_key>,
                                         task_index::const_mem_fun<core_impl::task, const std::string&,
                                                                   &core_impl::task::key>>,
              task_index::ordered_non_unique<task_index::tag<task_by_kind>,
                                            task_index::const_mem_fun<core_impl::task, core_impl::kind_type,
                                                                      &core_impl::task::kind>>,
              task_index::ordered_non_unique<
                  task_index::tag<task_by_path>,
                  task_index::const_mem_fun<core_impl::task, const boost::filesystem::path&, &core_impl::task::path>,
                  path_less_nocase>,
              task_index::ordered_non_unique<task_index::tag<task_by_target_path>,
                                             task_index::const_mem_fun<core_impl::task, const boost::filesystem::path&,
                                                                       &core_impl::task::target_path>,
                                             path_less_nocase>,
              task_index::ordered_non_unique<task_index::tag<task_by_path_digest>,
                                             task_index::const_mem_fun<core_impl::task, const md5_hash&,
                                                                       &core_impl::task::path_digest>,
                                             md5_hash_less_for_tasks>,
              task_index::ordered_non_unique<task_index::tag<task_by_order>,
                                             task_index::const_mem_fun<core_impl::task,
                                                                       const core_impl::task_order_key&,
                                                                       &core_impl::task::order_key>,
                                             task_order_key_less>>> {};

struct dependency_record {
  // Members are initialised in the order they are declared, so combined is built from the two
  // members already filled, not from the parameters that were moved from. Dependent "A" and
  // dependency "B" give "AB"; combined has to stay the last of the three.
  dependency_record(std::string dependent_value, std::string dependency_value)
      : dependent(std::move(dependent_value)), dependency(std::move(dependency_value)),
        combined(dependent + dependency) {}
  std::string dependent;
  std::string dependency;
  std::string combined;
};

struct dependency_by_dependent {};
struct dependency_by_combined {};
struct dependency_by_dependency {};

// Lookups run both ways: what a task waits for, and who waits for it. The unique index on combined
// keeps the same pair from being filed twice, while one task may still have many blockers and many
// dependents.
struct core_impl::dependency_container
    : task_index::multi_index_container<
          dependency_record,
          task_index::indexed_by<
              task_index::ordered_non_unique<task_index::tag<dependency_by_dependent>,
                                             task_index::member<dependency_record, std::string,
                                                                &dependency_record::dependent>>,
              task_index::ordered_unique<task_index::tag<dependency_by_combined>,
                                         task_index::member<dependency_record, std::string,
                                                            &dependency_record::combined>>,
              task_index::ordered_non_unique<task_index::tag<dependency_by_dependency>,
                                             task_index::member<dependency_record, std::string,
                                                                &dependency_record::dependency>>>> {};

}  // namespace sarvel::core::detail
