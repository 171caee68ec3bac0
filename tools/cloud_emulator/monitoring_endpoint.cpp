// The desktop client's monitoring report: a GET whose query describes where
// the REST and WebDAV views of the disk differ. Every report stays in the
// request log; scripted status faults give the error answers.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

namespace sarvel::test {

void cloud_emulator::add_monitoring_routes() {
  cloud_tree_model* model = &tree();
  route("GET", "/v1/case/disk/clients/desktop/monitoring", [model](const request_record& r, const std::string&,
                                                                   answer& a) {
    if (!model->authorized(r.header("Authorization"))) {
      a.status = 401;
      a.set_body("{\"message\":\"Unauthorized\",\"description\":\"Unauthorized\",\"error\":\"UnauthorizedError\"}",
                 "application/json");
      return;
    }
    a.set_body("{}", "application/json");
  });
}

}  // namespace sarvel::test
