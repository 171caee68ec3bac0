// Operation states a test names by id, as GET /v1/disk/operations and
// GET /v1/disk/operations/<id> (rest_endpoints.cpp) answer them.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <algorithm>

namespace sarvel::test {

void cloud_tree_model::script_operation_status(const std::string& id, const std::optional<std::string>& status,
                                               const std::string& path) {
  if (id.empty()) return;  // an empty id is the WebDAV side's mark
  std::lock_guard<change_mutex> lock(mutex_);
  const auto found = std::find_if(operations_.begin(), operations_.end(),
                                  [&id](const cloud_operation& op) { return op.id == id; });
  if (!status) {
    if (found != operations_.end()) operations_.erase(found);
    return;
  }
  if (found != operations_.end()) {
    found->status = *status;
    return;
  }
  cloud_operation op;
  op.id = id;
  op.type = "upload";
  op.status = *status;
  op.path = path;
  operations_.push_back(op);
}

std::string cloud_emulator::operation_link(const std::string& id) const {
  return https_origin() + "/v1/disk/operations/" + id;
}

}  // namespace sarvel::test
