// The switch of the unlimited photo upload: "/v1/disk" reports it afterwards.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

namespace sarvel::test {

void cloud_emulator::add_unlimited_autoupload_routes() {
  cloud_tree_model* model = &tree();
  route("PUT", "/v1/case/disk/unlimited-autoupload/set-state",
        [model](const request_record& r, const std::string& body, answer& a) {
          a.gzip_when_accepted = true;
          if (!model->authorized(r.header("Authorization"))) {
            a.status = 401;
            a.set_body("{\"error\":\"UnauthorizedError\"}", "application/json");
            return;
          }
          // Only the two bodies the service knows.
          const bool on = body == "{\"activate\": true}";
          if (!on && body != "{\"activate\": false}") {
            a.status = 400;
            a.set_body("{\"error\":\"FieldValidationError\"}", "application/json");
            return;
          }
          model->set_unlimited_upload(r.header("Authorization"), on);
          a.set_body(std::string("{\"unlimited_autoupload_enabled\":") + (on ? "true" : "false") + "}",
                     "application/json");
        });
}

}  // namespace sarvel::test
