#pragma once
// Obtains the device's analytics uuid and the report URLs from the start-up
// endpoint, keeps them for a day (in memory and in the store) and hands them
// to a callback. One request at a time, attempts at least retry_interval apart.
#include "core/util/app_tallyra/config.hpp"
#include "core/util/app_tallyra/startup_storage.hpp"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace app_tallyra {

struct startup_settings {
  std::shared_ptr<startup_storage> storage;
  int retry_interval = 120;
  std::function<void(const std::string&, const std::list<std::string>&)> on_result;
  environment_config environment;
};

// Where start-up requests go: "https://<host>/analytics/startup" from the build.
std::string startup_endpoint(bool test_host);
// Test seam: an origin ("https://127.0.0.1:<port>") put in place of both
// hosts; empty returns to the build's.
void set_startup_origin_for_tests(const std::string& origin);

class startup_controller : public std::enable_shared_from_this<startup_controller> {
public:
  explicit startup_controller(startup_settings settings);

  bool ensure_startup();
  void set_logger(const std::shared_ptr<logger>& sink);
  std::string uuid();
  std::list<std::string> report_urls();

private:
  friend std::shared_ptr<startup_controller> make_startup_controller(startup_settings settings);

  void load_cached();
  void send_startup_request(const std::string& uuid);
  void on_response(const std::shared_ptr<response>& answer);
  bool handle_response(const std::shared_ptr<response>& answer);
  bool parse_reply(const std::string& body);
  void log(int level, const std::string& text);

  startup_settings settings_;
  std::shared_ptr<logger> logger_;  // atomic loads and stores only
  std::mutex mutex_;
  startup_storage::data cached_;
  bool in_flight_ = false;
  std::int64_t last_attempt_ = 0;
};

std::shared_ptr<startup_controller> make_startup_controller(startup_settings settings);

}  // namespace app_tallyra
