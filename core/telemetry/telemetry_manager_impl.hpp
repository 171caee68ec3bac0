#pragma once
// The telemetry manager the facade builds: its own HTTP client over its own
// thread pool, the counters since the last flush, the queue of click-counter
// requests with its file, and the analytics holder.
#include "core/telemetry/activity_item.hpp"
#include "core/telemetry/telemetry_manager.hpp"

#include "core/http/http_client.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/app_tallyra/host/app_tallyra_reporter_holder.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>

namespace sarvel::core::detail {

// What start hands the analytics holder.
typedef app_tallyra_reporter_holder::settings telemetry_sdk_settings;

class telemetry_manager_impl : public telemetry_manager,
                               public boost::enable_shared_from_this<telemetry_manager_impl> {
public:
  // One queued click-counter request.
  struct send_params {
    send_params() = default;
    // Builds the click path from the ids and the counters.
    send_params(const std::string& uid, const std::string& version, const std::string& iid,
                const std::string& iidsv2, const core_utils::telemetry_chunk& counters);

    std::uint32_t retry_count = 0;
    std::string url;
  };
  typedef std::list<boost::shared_ptr<send_params>> queue_type;

  telemetry_manager_impl();
  ~telemetry_manager_impl() override;
  telemetry_manager_impl(const telemetry_manager_impl&) = delete;
  telemetry_manager_impl& operator=(const telemetry_manager_impl&) = delete;

  void start(const telemetry_start_params& params) override;
  void set_client_info(const std::string& version, const std::string& iid, const std::string& iidsv2,
                       const boost::filesystem::path& queue_file, const std::string& user_agent,
                       const std::string& platform, const std::string& os_description) override;
  void set_user_agent(const std::string& agent) override;
  void set_proxy(const std::string& kind, const std::string& host, std::int32_t port,
                 const boost::optional<std::string>& user, const boost::optional<std::string>& password) override;
  void set_user_id(const std::string& uid) override;
  bool set_dispatch_period(std::int32_t seconds) override;
  void add_event_file(const boost::filesystem::path& path) override;
  void stop() override;
  void report_event_id(std::int64_t id) override;
  void report_event(const std::string& id) override;
  void report_event_count(const std::string& id, std::uint32_t n) override;
  void count_event_id(std::int64_t id) override;
  void count_event(const std::string& id) override;
  void report_event_with_params(const std::string& id, const std::string& text) override;
  void report_crash(const std::string& description) override;
  void count_event_with_params(std::int64_t id, const std::string& text) override;
  bool has_event_id(std::int64_t id) override;
  bool has_event(const std::string& id) override;
  using telemetry_manager::has_event;
  void send_now() override;
  void set_dispatcher(const dispatcher_function& dispatcher) override;
  void set_log_path(const boost::filesystem::path& path) override;
  request_counter_function request_counter() override;

  // "https://", the click counter's host and "/click/dtype=sarvel3".
  static const std::string& click_counter_base_url();

  // Test seam: every timer waits its seconds times this scale (1: real seconds).
  static void set_time_scale_for_tests(double scale);

private:
  typedef boost::shared_ptr<boost::asio::deadline_timer> timer_ptr;

  // ---- the click-counter queue (telemetry_manager_impl.cpp) ----
  void flush();
  void merge_event_files();
  void add_environment_event();
  void send_next();
  void send(const boost::shared_ptr<send_params>& entry);
  void on_sent(const boost::shared_ptr<send_params>& entry, const boost::system::error_code& error,
               const boost::shared_ptr<generic_response_info>& answer);
  void on_send_failed(const boost::shared_ptr<send_params>& entry);
  void on_retry_timer(const timer_ptr& timer);
  void arm_save_timer();
  static void on_save_timer(const boost::weak_ptr<telemetry_manager_impl>& weak, const timer_ptr& timer);
  static void run_send_now(const boost::weak_ptr<telemetry_manager_impl>& weak);
  static void count_request(const boost::weak_ptr<telemetry_manager_impl>& weak, const std::string& url);
  void load_queue();
  void save_queue();
  // Cancels the client's requests; from one of the pool's own threads the
  // blocking cancel waits for the handler that runs there, so it is posted.
  void cancel_requests();
  timer_ptr make_timer(double seconds);

  boost::shared_ptr<http_client> client_;
  thread_pool pool_;
  dispatcher_function dispatcher_;
  std::list<boost::filesystem::path> event_files_;
  core_utils::telemetry_chunk counters_;
  queue_type queue_;
  std::string uid_;
  std::string version_;
  std::string iid_;
  std::string iidsv2_;
  boost::filesystem::path queue_file_;
  boost::recursive_mutex mutex_;
  app_tallyra_reporter_holder holder_;
  timer_ptr save_timer_;
  timer_ptr retry_timer_;
  bool stopped_ = false;
  bool activated_ = false;
  // A click-counter request is out: the next waits for its answer, so that
  // the service never counts one entry twice.
  bool in_flight_ = false;
};

// The queue file: a Boost binary archive in the 32-bit program's layout
// (4-byte lengths and counts) whatever this build's sizes.
void write_queue_archive(std::ostream& out, const telemetry_manager_impl::queue_type& queue);
// False, and the queue untouched, unless the whole archive could be read.
bool read_queue_archive(const std::string& bytes, telemetry_manager_impl::queue_type& queue);

}  // namespace sarvel::core::detail
