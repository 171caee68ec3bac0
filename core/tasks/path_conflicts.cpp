// Cloud delete requests and the settling of conflicts by the conflict policy:
// delete or rename the losing copy, or leave it to a resolve task.
#include "core/fs/file_names.hpp"
#include "core/fs/path_rules.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <windows.h>

namespace sarvel::core::detail {

namespace {

// Anything but a clear "not there" keeps the name taken: a name must never
// be chosen over an item the disk could not describe.
bool path_conflicts_taken_on_disk(const boost::filesystem::path& full) {
  // A name at the limit makes the path longer than the short form allows.
  if (GetFileAttributesW(long_path_of(full.native(), false).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::string core_impl::queue_task_asleep(const boost::shared_ptr<task>& t, canceller_function completion) {
  const std::string key = t->key();
  if (!find_task(key)) {
    t->sleep_for(scaled(boost::posix_time::seconds(1)), io,
                 strand.wrap(boost::bind(&core_impl::on_task_wakeup, shared_from_this(), boost::placeholders::_1, key)));
    t->set_order_key(task_order_key::delayed_key());
  }
  if (completion) return queue_task_with_completion(t, completion);
  return queue_task(t);
}

core_impl::canceller_function core_impl::move_mark_completion(const boost::filesystem::path& first,
                                                              const boost::filesystem::path& second,
                                                              std::uint32_t mark) {
  const boost::weak_ptr<core_impl> self(shared_from_this());
  return [self, first, second, mark] {
    if (auto core = self.lock()) {
      if (second.empty())
        core->release_move_mark(first, mark);
      else
        core->settle_move_paths(first, second, mark);
    }
  };
}

void core_impl::mark_move_paths(const boost::filesystem::path& first, const boost::filesystem::path& second,
                                std::uint32_t side_bit, std::uint32_t mark) {
  for (const boost::filesystem::path* p : {&first, &second}) {
    if (p->empty()) continue;
    trinity::iterator entry = trinity_index->store.find(*p);
    if (entry == trinity_index->store.end()) continue;
    trinity_index->clear_state(entry, side_bit);
    trinity_index->set_state(entry, mark);
  }
}

std::string core_impl::request_remote_delete(const boost::filesystem::path& path, bool is_directory) {
  const std::string key = unique_task_key(path, remote_delete_task::kind_tag(), path_to_utf8(path));
  auto t = boost::make_shared<remote_delete_task>(boost::make_shared<start_function>(start_remote_delete), key, path,
                                                  is_directory ? 1 : 0);
  mark_move_paths(path, boost::filesystem::path(), trinity_item::cloud_ready, trinity_item::cloud_move);
  return queue_task_asleep(t, move_mark_completion(path, boost::filesystem::path(), trinity_item::cloud_move));
}

std::string core_impl::resolve_conflict(const boost::filesystem::path& path, bool interrupt_first) {
  const bool directory = is_directory(path);
  const std::uint32_t policy = direction_mask;
  if (policy & 1) return (policy & 4) ? delete_local_copy(path, directory) : rename_local_copy(path, directory);
  if (policy & 2) return (policy & 4) ? delete_cloud_copy(path, directory) : rename_cloud_copy(path, directory);
  if (interrupt_first) interrupt_tasks(path, 3);
  const std::string key = make_task_key(resolve_task::kind_tag(), path_to_utf8(path));
  return queue_task(boost::make_shared<resolve_task>(boost::make_shared<start_function>(start_resolve), key, path));
}

std::string core_impl::delete_local_copy(const boost::filesystem::path& path, bool is_directory) {
  const std::string key = make_task_key(local_delete_task::kind_tag(), path_to_utf8(path));
  return queue_task(boost::make_shared<local_delete_task>(boost::make_shared<start_function>(start_local_delete), key,
                                                          path, is_directory ? 1 : 0));
}

std::string core_impl::delete_cloud_copy(const boost::filesystem::path& path, bool is_directory) {
  return request_remote_delete(path, is_directory);
}

boost::filesystem::path core_impl::free_conflict_path(const boost::filesystem::path& path, bool is_directory) const {
  const trinity& index = *trinity_index;
  const boost::filesystem::path parent_path = path.parent_path();
  trinity::const_iterator parent = parent_path.empty() ? index.store.end() : index.store.find(parent_path);
  const bool parent_known = parent_path.empty() || parent != index.store.end();
  boost::filesystem::path candidate = path;
  for (int round = 0; round < 10000; ++round) {
    // A name at the limit gives up the end of its stem to the counter; the
    // limit counts characters, so one beyond the BMP (two units) narrows it.
    const std::wstring current = candidate.filename().native();
    std::wstring numbered = numbered_name(current, is_directory, longest_file_name);
    for (std::size_t limit = longest_file_name; numbered.size() > longest_file_name && limit > 1;)
      numbered = numbered_name(current, is_directory, --limit);
    if (numbered.empty() || numbered.size() > longest_file_name) return boost::filesystem::path();
    candidate = parent_path / numbered;
    const tree_path name = candidate.filename().native();
    const bool in_index = parent_known && !index.case_variants(parent, name).empty();
    if (!in_index && !path_conflicts_taken_on_disk(sync_folder / candidate)) return candidate;
  }
  return boost::filesystem::path();
}

std::string core_impl::rename_local_copy(const boost::filesystem::path& path, bool is_directory) {
  const boost::filesystem::path renamed = free_conflict_path(path, is_directory);
  if (renamed.empty()) return std::string();
  const std::string key =
      make_task_key(local_move_task::kind_tag(), path_to_utf8(renamed) + path_to_utf8(path));
  auto t = boost::make_shared<local_move_task>(boost::make_shared<start_function>(start_local_move), key, renamed,
                                               path, 1);
  const std::string filed = queue_task_with_completion(t, move_mark_completion(renamed, path, trinity_item::local_move));
  mark_move_paths(path, renamed, trinity_item::local_ready, trinity_item::local_move);
  return filed;
}

std::string core_impl::rename_cloud_copy(const boost::filesystem::path& path, bool is_directory) {
  const boost::filesystem::path renamed = free_conflict_path(path, is_directory);
  if (renamed.empty()) return std::string();
  boost::optional<sha256_hash> content;
  trinity::const_iterator entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) content = expected_move_content(entry);
  const std::string key = unique_task_key(path, remote_move_task::kind_tag(), path_to_utf8(renamed) + path_to_utf8(path));
  auto t = boost::make_shared<remote_move_task>(boost::make_shared<start_function>(start_remote_move), key, renamed,
                                                path, content, 1);
  const std::string filed = queue_task_asleep(t, move_mark_completion(renamed, path, trinity_item::cloud_move));
  mark_move_paths(path, renamed, trinity_item::cloud_ready, trinity_item::cloud_move);
  return filed;
}

}  // namespace sarvel::core::detail
