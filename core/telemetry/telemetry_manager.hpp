#pragma once
// The core's telemetry service: numbered events, as decimal id texts, go to
// the analytics SDK at once and are counted for the click counter, whose
// requests are queued, sent one at a time and kept on disk.
#include "core/protocol/telemetry_events.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <mutex>
#include <string>

namespace sarvel::core::detail {

// What the UI front end hands the manager at start.
struct telemetry_start_params {
  std::string application_version;  // "3.0.8.2489"
  std::string ui_id;
  std::string second_ui_id;
  boost::filesystem::path activity_file;  // the click-counter queue
  std::string client_information;         // the User-Agent text
  std::string platform;
  std::string os_description;
  std::string ui_language;
  std::string screen_width;
  std::string screen_height;
  boost::filesystem::path second_activity_file;  // the analytics SDK's store
  std::string device_id;
  bool test_mode = false;
};

// The protocol layer's two calls, led into the manager's own operations;
// kept apart so that the manager's signed id forms are the only ones its
// callers see.
class telemetry_events_bridge : public telemetry_events {
public:
  void count_event_id(std::uint64_t event_id) final;
  void report_event_id_with_param(std::uint64_t event_id, const std::string& param) final;
};

class telemetry_manager : public telemetry_events_bridge {
public:
  typedef boost::function<void(const std::string&)> request_counter_function;
  typedef boost::function<void(boost::function<void()>)> dispatcher_function;

  ~telemetry_manager() override = default;
  virtual void start(const telemetry_start_params& params) = 0;
  virtual void set_client_info(const std::string& version, const std::string& iid, const std::string& iidsv2,
                               const boost::filesystem::path& queue_file, const std::string& user_agent,
                               const std::string& platform, const std::string& os_description) = 0;
  virtual void set_user_agent(const std::string& agent) = 0;
  virtual void set_proxy(const std::string& kind, const std::string& host, std::int32_t port,
                         const boost::optional<std::string>& user, const boost::optional<std::string>& password) = 0;
  virtual void set_user_id(const std::string& uid) = 0;
  virtual bool set_dispatch_period(std::int32_t seconds) = 0;
  virtual void add_event_file(const boost::filesystem::path& path) = 0;
  virtual void stop() = 0;
  virtual void report_event_id(std::int64_t id) = 0;
  virtual void report_event(const std::string& id) = 0;
  virtual void report_event_count(const std::string& id, std::uint32_t n) = 0;
  virtual void count_event_id(std::int64_t id) = 0;
  virtual void count_event(const std::string& id) = 0;
  virtual void report_event_with_params(const std::string& id, const std::string& text) = 0;
  virtual void report_crash(const std::string& description) = 0;
  virtual void count_event_with_params(std::int64_t id, const std::string& text) = 0;
  virtual bool has_event_id(std::int64_t id) = 0;
  virtual bool has_event(const std::string& id) = 0;
  virtual void send_now() = 0;
  virtual void set_dispatcher(const dispatcher_function& dispatcher) = 0;
  virtual void set_log_path(const boost::filesystem::path& path) = 0;
  virtual request_counter_function request_counter() = 0;

  // ---- the names the core calls ----
  // The HTTP client's request hook.
  request_counter_function request_hook() { return request_counter(); }
  // A failed transfer's event with its text: reported and counted.
  void report_event_with_text(std::uint64_t event_id, const std::string& text) {
    count_event_with_params(static_cast<std::int64_t>(event_id), text);
  }
  bool has_event(std::uint64_t event_id) { return has_event_id(static_cast<std::int64_t>(event_id)); }

  // ---- the tree hash the engine answers (telemetry_manager.cpp) ----
  typedef boost::function<void(const std::string&)> tree_hash_answer;
  typedef boost::function<void(const tree_hash_answer&)> tree_hash_provider;
  void set_tree_hash_provider(const tree_hash_provider& provider);
  tree_hash_answer tree_hash_receiver();
  // Asks the provider, when one is set; the answer reaches the receiver.
  void request_tree_hash();
  std::string last_tree_hash() const;
  bool has_tree_hash_provider() const;

private:
  mutable std::mutex tree_hash_mutex_;
  tree_hash_provider provider_;
  std::string tree_hash_;
};

}  // namespace sarvel::core::detail
