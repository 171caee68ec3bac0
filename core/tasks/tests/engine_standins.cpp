/*
 * Gives core_impl test versions of methods that would interrupt tasks, request listings, run the
 * initial state pass or defer work. These act on nothing: they append what they were given to one
 * process-wide state, which tests read and which also supplies the answer to is_last_listing. The
 * task search and the two kind checks compute real results. Records stay from one test to the next
 * until something clears them.
 */
#include "core/tasks/tests/engine_standins.hpp"

#include "core/fs/path_rules.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

namespace sarvel::core::detail {

engine_standin_state& engine_standins() {
  static engine_standin_state state;
  return state;
}

namespace {

// An empty base stands for the root: any non-empty path is under it, and the empty path only with
// include_self.
bool standin_at_or_under(const boost::filesystem::path& p, const boost::filesystem::path& base, bool include_self) {
  if (base.empty()) return include_self || !p.empty();
  if (include_self && p == base) return true;
  return is_subpath(p.native(), base.native(), true);
}

}  // namespace

// Adds to keys without clearing it; an empty kinds set admits each kind. True means at least one
// key was new, so repeating the call with the same set and tasks gives false.
bool core_impl::find_tasks_under(std::set<std::string>& keys, const boost::filesystem::path& path,
                                 const std::set<kind_type>& kinds, bool include_self) {
  bool added = false;
  for (const auto& t : *tasks) {
    if (!kinds.empty() && !kinds.count(t->kind())) continue;
    // A move matches by either end. The insert stands left of || so that it still runs once added
    // is true.
    if (standin_at_or_under(t->path(), path, include_self) || standin_at_or_under(t->target_path(), path, include_self))
      added = keys.insert(t->key()).second || added;
  }
  return added;
}

void core_impl::interrupt_tasks(const boost::filesystem::path& path, std::uint32_t mask) {
  engine_standin_call call;
  call.name = "interrupt";
  call.path = path;
  call.mask = mask;
  engine_standins().calls.push_back(call);
}

// Recorded under the same name as the cloud variant; only the mask, 1 here and 2 there, separates
// them.
void core_impl::interrupt_local_tasks(const boost::filesystem::path& path) { interrupt_tasks(path, 1); }

void core_impl::interrupt_cloud_tasks(const boost::filesystem::path& path) { interrupt_tasks(path, 2); }

bool core_impl::is_local_change_kind(kind_type kind) {
  return kind == download_task::kind_tag() || kind == local_mkdir_task::kind_tag() ||
         kind == local_move_task::kind_tag() || kind == local_delete_task::kind_tag() ||
         kind == link_update_task::kind_tag();
}

bool core_impl::is_cloud_change_kind(kind_type kind) {
  return kind == upload_task::kind_tag() || kind == mkcol_task::kind_tag() || kind == remote_move_task::kind_tag() ||
         kind == remote_delete_task::kind_tag() || kind == link_propfind_task::kind_tag() ||
         kind == link_proppatch_task::kind_tag() || kind == operations_listing_task::kind_tag();
}

std::string core_impl::queue_trinity_listing(const boost::filesystem::path& path, bool recursive,
                                             const duration& delay, bool, bool) {
  engine_standin_call call;
  call.name = "listing";
  call.path = path;
  call.recursive = recursive;
  call.delay = delay;
  engine_standins().calls.push_back(call);
  return std::string();
}

bool core_impl::is_last_listing(const std::string&) { return engine_standins().last_listing; }

void core_impl::on_initial_state_pass(const boost::system::error_code&) {
  engine_standin_call call;
  call.name = "initial state";
  engine_standins().calls.push_back(call);
}

// Stored and not run, so whatever the operation captured lives as long as its entry.
void core_impl::defer_operation(const boost::function<void()>& operation) {
  engine_standins().deferred.push_back(operation);
}

}  // namespace sarvel::core::detail
