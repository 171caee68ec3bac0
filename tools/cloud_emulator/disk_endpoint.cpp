// The REST disk endpoints of the emulator, answered from the cloud tree.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <cstdlib>

namespace sarvel::test {

namespace {

std::int64_t disk_query_number(const std::string& query, const char* name, std::int64_t fallback) {
  const auto value = query_value(query, name);
  if (!value || value->empty()) return fallback;
  return std::strtoll(value->c_str(), nullptr, 10);
}

}  // namespace

void cloud_emulator::add_disk_routes() {
  cloud_tree_model* model = &tree();
  route("GET", "/v1/disk/resources", [this, model](const request_record& r, const std::string&, answer& a) {
    a.gzip_when_accepted = true;
    if (!model->authorized(r.header("Authorization"))) {
      a.status = 401;
      a.set_body("{\"error\":\"UnauthorizedError\",\"description\":\"Unauthorized\",\"message\":\"\"}",
                 "application/json");
      return;
    }
    const auto question = r.target.find('?');
    const std::string query = question == std::string::npos ? "" : r.target.substr(question + 1);
    const auto path = query_value(query, "path");
    if (!path) {
      a.status = 400;
      a.set_body("{\"error\":\"FieldValidationError\",\"description\":\"path is required\"}", "application/json");
      return;
    }
    const auto preview_size = query_value(query, "preview_size");
    const auto result =
        model->resources(*path, disk_query_number(query, "limit", 20), disk_query_number(query, "offset", 0),
                         preview_size ? preview_fields(*preview_size) : nullptr);
    a.status = result.status;
    a.set_body(result.body, "application/json");
  });
}

}  // namespace sarvel::test
