// The DataSync endpoints of the emulator.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

namespace sarvel::test {

void cloud_emulator::add_datasync_routes() {
  datasync_ = std::make_shared<datasync_model>();
  std::weak_ptr<datasync_model> model = datasync_;
  route("", "/v1/data/app/databases/*", [model](const request_record& r, const std::string&, answer& a) {
    const auto m = model.lock();
    if (!m) {
      a.status = 503;
      return;
    }
    const auto question = r.target.find('?');
    const auto result = m->answer(r.method, r.path, question == std::string::npos ? "" : r.target.substr(question + 1));
    a.status = result.status;
    a.set_body(result.body, "application/json");
  });
}

datasync_model& cloud_emulator::datasync() { return *datasync_; }

}  // namespace sarvel::test
