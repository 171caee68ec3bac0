#pragma once
// The core's side of the analytics SDK: it makes and activates the SDK, lends
// it the core's HTTP client and a dispatcher on the telemetry thread pool, and
// turns telemetry event ids into SDK events through the event catalogue.
#include "core/http/http_client.hpp"
#include "core/util/app_tallyra/quorin_tallyra.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class app_tallyra_reporter_holder {
public:
  struct settings {
    std::string device_id;       // 32 hex digits as the owner keeps it
    std::string os_description;  // its digits and dots carry the version
    std::string reserved_1;
    std::string reserved_2;
    std::string locale;
    std::string secondary_id;
    std::string version_name;
    std::string build_number;
    std::string screen_width;
    std::string screen_height;
    bool test_mode = false;
    std::wstring reserved_path;
  };

  class http_client_wrapper : public app_tallyra::http_client,
                              public std::enable_shared_from_this<http_client_wrapper> {
  public:
    explicit http_client_wrapper(const boost::shared_ptr<sarvel::core::detail::http_client>& core_client);
    bool compresses_body() override { return true; }
    void send(const std::shared_ptr<app_tallyra::request>& request, completion done) override;

  private:
    void on_response(const completion& done, const boost::system::error_code& error,
                     const boost::shared_ptr<generic_response_info>& answer);

    boost::weak_ptr<sarvel::core::detail::http_client> client;
  };

  class thread_dispatcher_wrapper : public app_tallyra::thread_dispatcher,
                                    public std::enable_shared_from_this<thread_dispatcher_wrapper> {
  public:
    explicit thread_dispatcher_wrapper(boost::asio::io_service& service);
    void post(task t) override;
    void post_delayed(task t, int seconds) override;
    bool has_delayed_task() override;

    // Test seam: every wait lasts its seconds times this scale (1: real seconds).
    static void set_time_scale_for_tests(double scale);

  private:
    void on_timer(const task& t, const boost::system::error_code& error);

    boost::asio::io_service& io_service;
    std::mutex mutex;
    bool pending = false;
    boost::asio::deadline_timer timer;
  };

  app_tallyra_reporter_holder() = default;
  ~app_tallyra_reporter_holder();
  app_tallyra_reporter_holder(const app_tallyra_reporter_holder&) = delete;
  app_tallyra_reporter_holder& operator=(const app_tallyra_reporter_holder&) = delete;

  void activate(const boost::shared_ptr<sarvel::core::detail::http_client>& core_client, const settings& values,
                const std::wstring& storage_path, boost::asio::io_service& service);
  void set_user_id(const std::string& user_id);
  void set_dispatch_period(int seconds);
  void report_event(const std::string& id);
  void report_event_with_params(const std::string& id, const std::vector<std::string>& params);
  void report_crash(const std::string& text);
  void send_events();
  void stop();

  // Test seam: where the holder's three texts go; nothing installs one in the product.
  void set_log_sink_for_tests(const std::shared_ptr<app_tallyra::logger>& sink);
  // Test seam: called with "read" once a call has read the SDK, and with
  // "waiting" when stop waits for such calls; nothing installs one in the product.
  void set_use_hook_for_tests(std::function<void(const char*)> hook);

private:
  class sdk_use;

  void log(const std::string& text);

  bool active = false;
  bool stopped = false;
  // Read and reset atomically, and every use counted before the read: stop
  // takes the SDK away, waits for the uses that still got it and then ends the
  // session, so a report racing stop is either in the stored session or writes
  // its no-reporter text.
  std::shared_ptr<app_tallyra::quorin_tallyra> reporter;
  std::atomic<int> users{0};
  std::function<void(const char*)> use_hook;
  std::shared_ptr<http_client_wrapper> http_wrapper;
  std::shared_ptr<app_tallyra::logger> log_sink;
  std::shared_ptr<thread_dispatcher_wrapper> dispatcher;
};

// 32 characters (padded with "0" or cut), then hyphens in the 8-4-4-4-12 places.
std::string to_uuid_form(const std::string& text);
std::string keep_digits_and_dots(const std::string& text);
// The SDK event name and value of a telemetry event id with further texts.
std::pair<std::string, std::string> build_event_name_and_value(const std::string& id,
                                                               const std::vector<std::string>& params);
// {"a":{"b":""}} for (a, b); the member names are JSON-escaped.
std::string build_nested_json(const std::vector<std::string>& texts);

}  // namespace sarvel::core::detail
