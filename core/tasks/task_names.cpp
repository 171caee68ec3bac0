// Texts of the log lines that name a task or an ending code.
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

namespace sarvel::core::detail {

// The pointer from find_task goes straight to the overload below, which also takes null. The full
// expression keeps the temporary result of find_task alive until the text is built.
std::string core_impl::task_description(const std::string& key) const {
  return task_description(find_task(key).get());
}

// Compares the task's kind with one kind tag after another and returns at the first match. Null
// gives "<unknown task>", while a task whose kind has no line here gives "<unknown task type>", so
// the log tells the two apart. A new kind needs its own line before the last return.
std::string core_impl::task_description(const task* t) {
  if (!t) return "<unknown task>";
  const kind_type kind = t->kind();
  // Built before the kind is known, though texts such as "<index>" and "<fallback>" leave it out.
  // Only the two moves also name target_path().
  const std::string p = quote(t->path());
  if (kind == trinity_listing_task::kind_tag()) return "<local directory listing of " + p + ">";
  if (kind == digest_task::kind_tag()) return "<digest creation for " + p + ">";
  if (kind == resolve_task::kind_tag()) return "<conflict resolution for " + p + ">";
  if (kind == local_mkdir_task::kind_tag()) return "<creation of local directory " + p + ">";
  if (kind == local_move_task::kind_tag()) return "<local move of " + p + " to " + quote(t->target_path()) + ">";
  if (kind == local_delete_task::kind_tag()) return "<local deletion of " + p + ">";
  if (kind == link_update_task::kind_tag()) return "<link update of " + p + ">";
  if (kind == mkcol_task::kind_tag()) return "<creation of remote directory " + p + ">";
  if (kind == propfind_task::kind_tag()) return "<propfind for " + p + ">";
  if (kind == remote_move_task::kind_tag()) return "<remote move of " + p + " to " + quote(t->target_path()) + ">";
  if (kind == remote_delete_task::kind_tag()) return "<remote deletion of " + p + ">";
  if (kind == download_task::kind_tag()) return "<download of " + p + ">";
  if (kind == upload_task::kind_tag()) return "<upload of " + p + ">";
  if (kind == trinity_index_task::kind_tag()) return "<index>";
  if (kind == trinity_reduce_task::kind_tag()) return "<reduce of " + p + ">";
  if (kind == link_propfind_task::kind_tag()) return "<link propfind of " + p + ">";
  if (kind == link_proppatch_task::kind_tag()) return "<link proppatch of " + p + ">";
  if (kind == operations_listing_task::kind_tag()) return "<operations listing>";
  if (kind == share_task::kind_tag()) return "<sharing of " + p + ">";
  if (kind == share_query_task::kind_tag()) return "<public URL query of " + p + ">";
  if (kind == pending_task::kind_tag()) return "<pending " + p + ">";
  if (kind == fallback_task::kind_tag()) return "<fallback>";
  if (kind == activity_guard_task::kind_tag()) return "<activity guard>";
  if (kind == cloud_operation_task::kind_tag()) return "<cloud_operations>";
  return "<unknown task type>";
}

// Returns string literals, which the caller must not free and may keep for the life of the
// program.
const char* core_impl::ending_code_text(std::int32_t code) {
  switch (code) {
    case 0:
      return "finished and removed";
    case 1:
      return "finished and kept";
    case 2:
      return "removed";
    case 3:
      return "finished and removed with error";
    // Catches each value outside 0 to 3, for example 4 or -1, so the result is never null.
    default:
      return "unused stuff";
  }
}

}  // namespace sarvel::core::detail
