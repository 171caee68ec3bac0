#pragma once
// The working core of the SDK: a queue of report parts (the newest receives
// events, the oldest is sent), saved to the store after every change and sent
// one part per POST, paced by the dispatch period.
#include "core/util/app_tallyra/report_message.hpp"
#include "core/util/app_tallyra/reporter.hpp"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace app_tallyra {

class reporter_impl : public reporter {
public:
  struct report_context {
    std::shared_ptr<report_storage::message> message;
    std::shared_ptr<app_tallyra::request> request;
    std::string uuid;
    // Carried for the service's fallback; only the first URL is used.
    std::list<std::string> fallback_urls;
  };

  reporter_impl(const app_info& info, const environment_config& environment,
                const reporter_internal_config& config, const std::shared_ptr<report_storage>& storage,
                bool init_flag);

  void on_startup_result(const std::string& uuid, const std::list<std::string>& report_urls) override;
  void set_logger(const std::shared_ptr<logger>& sink) override;
  void set_user_id(const std::string& user_id) override;
  void set_thread_dispatcher(const std::shared_ptr<thread_dispatcher>& dispatcher) override;
  void set_dispatch_period(int seconds) override;
  bool send_events_buffer() override;
  void report_error(const std::string& text, const std::string& exception) override;
  void report_crash(const std::string& description) override;
  void finish_session() override;
  void report_event(const std::string& event_name, const std::string& value) override;
  void report_event(const std::string& event_name) override;

  // ---- the queue (report_queue.cpp) ----
  void load_events();
  void save_events(bool async);
  // The seconds between send checks after an event: at least 1.
  int send_check_interval() const;

private:
  friend std::shared_ptr<reporter> make_reporter(const app_info&, const environment_config&,
                                                 const std::shared_ptr<report_storage>&, bool);

  // Queue steps; the messages mutex is held by the caller.
  std::shared_ptr<report_message> current_message();
  void start_new_part();
  void rotate_if_full();
  void merge_small_messages();
  std::shared_ptr<report_message> take_message_for_sending();
  void release_sent_message();
  void write_pending();

  // Sending steps.
  void begin_session();
  void after_event();
  void on_send_timer();
  bool send_events(bool throttled, bool* retry_later = nullptr);
  bool is_dispatch_due();
  std::shared_ptr<report_context> create_request(const std::string& uuid, const std::list<std::string>& urls,
                                                 const std::shared_ptr<report_message>& part, bool compresses);
  std::string build_report_query(const std::string& uuid, const report_storage::message& part) const;
  void on_response(const std::shared_ptr<report_context>& context, const std::shared_ptr<response>& answer);
  void clear_sending();
  void log(int level, const std::string& text);
  bool logs();
  std::shared_ptr<thread_dispatcher> dispatcher();
  void arm_send_timer();

  const app_tallyra::app_info app_info_;
  const environment_config environment_;
  reporter_internal_config config_;
  std::atomic<std::uint32_t> dispatch_period_;

  std::mutex startup_mutex_;
  std::string uuid_;
  std::list<std::string> report_urls_;

  bool init_flag_;
  // Replaced while other threads may read them (a start-up answer can arrive
  // before the host hands over its dispatcher): atomic loads and stores only.
  std::shared_ptr<logger> logger_;
  std::shared_ptr<thread_dispatcher> dispatcher_;
  const std::shared_ptr<app_tallyra::http_client> http_client_;

  std::mutex dispatch_mutex_;
  std::int64_t last_due_ = 0;

  std::mutex messages_mutex_;
  std::list<std::shared_ptr<report_message>> messages_;
  std::string user_id_;
  bool sending_ = false;
  bool finished_ = false;

  const std::shared_ptr<report_storage> storage_;
  std::mutex pending_mutex_;
  // A change not yet in a snapshot, and a write posted that has not begun.
  bool changed_ = false;
  bool write_posted_ = false;
  std::mutex save_mutex_;
};

// The body of a report for clients that do not compress: gzip with zlib's
// default level, no name, no time stamp.
std::string gzip_body(const std::string& bytes);
// A client event value: trimmed; a text without '{' becomes {"<text>":""}.
std::string prepare_event_value(const std::string& value);

}  // namespace app_tallyra
