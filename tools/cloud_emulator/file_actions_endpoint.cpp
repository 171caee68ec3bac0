// The REST file actions of the emulator: delete (into the trash), move, copy
// and emptying the trash, answered from the cloud tree. A path scripted slow
// (cloud_tree_model::script_slow_change) answers 202 with its running
// operation; 503, 507, 202 of the other calls and delays are scripted faults.
#include "core/util/url_escape.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <cctype>

namespace sarvel::test {

namespace {

// Returns what follows the first question mark, or an empty string when the target has none.
std::string actions_query(const request_record& r) {
  const auto question = r.target.find('?');
  return question == std::string::npos ? std::string() : r.target.substr(question + 1);
}

void actions_error(answer& a, unsigned status, const std::string& name, const std::string& description) {
  a.status = status;
  a.set_body("{\"message\":" + json_quote(description) + ",\"description\":" + json_quote(description) +
                 ",\"error\":" + json_quote(name) + "}",
             "application/json");
}

// True means the 401 is already written and the handler must return at once. The gzip flag is set
// before the check, so error answers may be compressed as well.
bool actions_refused(const cloud_tree_model& model, const request_record& r, answer& a) {
  a.gzip_when_accepted = true;
  if (model.authorized(r.header("Authorization"))) return false;
  actions_error(a, 401, "UnauthorizedError", "Unauthorized");
  return true;
}

void actions_link(answer& a, unsigned status, const std::string& href) {
  a.status = status;
  a.set_body("{\"href\":" + json_quote(href) + ",\"method\":\"GET\",\"templated\":false}", "application/json");
}

// The answer of a refused or started change; false when the change was done.
bool actions_refusal(change_result result, answer& a, const std::string& operation_href) {
  // A true return means the answer is complete. For ok and replaced it is left untouched, and the
  // caller writes its own success status.
  switch (result) {
    case change_result::ok:
    case change_result::replaced: return false;
    // A started change has not failed, but it also returns true, because the 202 with the
    // operation link is the final answer and the caller's 201 or 204 must not overwrite it.
    case change_result::started: actions_link(a, 202, operation_href); return true;
    case change_result::missing: actions_error(a, 404, "DiskNotFoundError", "Resource not found."); return true;
    case change_result::exists:
      actions_error(a, 409, "DiskResourceAlreadyExistsError", "Resource already exists");
      return true;
    case change_result::parent_missing:
      actions_error(a, 409, "DiskPathDoesntExistsError", "Parent folder does not exist");
      return true;
    case change_result::locked: actions_error(a, 423, "DiskResourceLockedError", "Resource is locked"); return true;
    case change_result::read_only: actions_error(a, 403, "DiskForbiddenError", "Read-only folder"); return true;
  }
  // Only a value outside the listed results gets here, and it is treated as a finished change.
  return false;
}

}  // namespace

// The handlers share one order: authorization, then parameters, then the change itself. A refused
// request therefore leaves the tree as it was.
void cloud_emulator::add_file_action_routes() {
  cloud_tree_model* model = &tree();
  route("DELETE", "/v1/disk/resources", [this, model](const request_record& r, const std::string&, answer& a) {
    if (actions_refused(*model, r, a)) return;
    const auto path = query_value(actions_query(r), "path");
    if (!path) return actions_error(a, 400, "FieldValidationError", "path is required");
    const change_result result = model->slow_trash(*path);
    // The operation link is built for every result but used only for a started one. It names the
    // operation started last, so it has to be read before another change can start.
    if (actions_refusal(result, a, operation_link(model->last_started_operation()))) return;
    a.status = 204;
  });
  // Move and copy differ only in their path and in the model call. The flag is captured by value,
  // so each handler keeps its own.
  for (const bool copy : {false, true}) {
    route("POST", copy ? "/v1/disk/resources/copy" : "/v1/disk/resources/move",
          [this, model, copy](const request_record& r, const std::string&, answer& a) {
            if (actions_refused(*model, r, a)) return;
            const std::string query = actions_query(r);
            const auto from = query_value(query, "from");
            const auto path = query_value(query, "path");
            if (!from || !path) return actions_error(a, 400, "FieldValidationError", "from and path are required");
            // Only the exact text "true" allows overwriting. A missing parameter or "1" counts as
            // false.
            const bool overwrite = query_value(query, "overwrite").value_or("false") == "true";
            const change_result result =
                copy ? model->slow_copy(*from, *path, overwrite) : model->slow_move(*from, *path, overwrite);
            if (actions_refusal(result, a, operation_link(model->last_started_operation()))) return;
            // Looked up after the change, so the link carries the path as the tree stores it. The
            // requested path is used only if the lookup finds nothing.
            const auto item = model->find(*path);
            actions_link(a, 201,
                         https_origin() + "/v1/disk/resources?path=" +
                             sarvel::core::detail::url_escape_path("disk:/" + (item ? item->path : *path)));
          });
  }
  route("DELETE", "/v1/disk/trash/resources", [model](const request_record& r, const std::string&, answer& a) {
    if (actions_refused(*model, r, a)) return;
    const auto path = query_value(actions_query(r), "path");
    // Only the trash root is accepted, with or without its slash. A missing path gives 404 here,
    // while the other routes answer 400.
    if (!path || (*path != "trash:/" && *path != "trash:")) return actions_error(a, 404, "DiskNotFoundError",
                                                                                   "Resource not found.");
    // Emptying has no started state: it is followed directly by 204, with no operation to poll.
    model->empty_trash();
    a.status = 204;
  });
}

}  // namespace sarvel::test
