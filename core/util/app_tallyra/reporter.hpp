#pragma once
// The reporter as the facade sees it: events in, reports out.
#include "core/util/app_tallyra/config.hpp"
#include "core/util/app_tallyra/report_storage.hpp"

#include <list>
#include <memory>
#include <string>

namespace app_tallyra {

class reporter : public std::enable_shared_from_this<reporter> {
public:
  virtual ~reporter() = default;
  virtual void on_startup_result(const std::string& uuid, const std::list<std::string>& report_urls) = 0;
  virtual void set_logger(const std::shared_ptr<logger>& sink) = 0;
  virtual void set_user_id(const std::string& user_id) = 0;
  virtual void set_thread_dispatcher(const std::shared_ptr<thread_dispatcher>& dispatcher) = 0;
  virtual void set_dispatch_period(int seconds) = 0;
  virtual bool send_events_buffer() = 0;
  virtual void report_error(const std::string& text, const std::string& exception) = 0;
  virtual void report_crash(const std::string& description) = 0;
  virtual void finish_session() = 0;
  virtual void report_event(const std::string& event_name, const std::string& value) = 0;
  virtual void report_event(const std::string& event_name) = 0;
};

std::shared_ptr<reporter> make_reporter(const app_info& info, const environment_config& environment,
                                        const std::shared_ptr<report_storage>& storage, bool init_flag);

}  // namespace app_tallyra
