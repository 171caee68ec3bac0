// PUT /store_log: the log store keeps each zip file it is sent, by the name
// in "X-Filename", for the test to read back.
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <mutex>

namespace sarvel::test {

struct cloud_emulator::log_store {
  mutable std::mutex mutex;
  std::vector<stored_log> logs;
};

void cloud_emulator::add_log_store_routes() {
  log_store_ = std::make_shared<log_store>();
  route("PUT", "/store_log", [store = log_store_](const request_record& r, const std::string& body, answer& a) {
    const std::string name = r.header("X-Filename");
    if (name.empty()) {
      a.status = 400;
      a.set_body("X-Filename expected");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(store->mutex);
      store->logs.push_back({name, body});
    }
    a.set_body("{\"status\":\"ok\"}", "application/json");
  });
}

std::vector<cloud_emulator::stored_log> cloud_emulator::stored_logs() const {
  std::lock_guard<std::mutex> lock(log_store_->mutex);
  return log_store_->logs;
}

}  // namespace sarvel::test
