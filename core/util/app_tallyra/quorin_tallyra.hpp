#pragma once
// The one SDK type the host sees: made and activated by make_quorin_tallyra,
// it owns the store, the reporter and the start-up controller and asks the
// controller for a fresh start-up answer before it forwards a call.
#include "core/util/app_tallyra/config.hpp"

#include <memory>
#include <optional>
#include <string>

namespace app_tallyra {

class reporter;
class startup_controller;
class storage;

class quorin_tallyra : public std::enable_shared_from_this<quorin_tallyra> {
public:
  virtual ~quorin_tallyra() = default;
  virtual void set_logger(const std::shared_ptr<app_tallyra::logger>& sink) = 0;
  virtual void set_user_id(const std::string& user_id) = 0;
  virtual void set_thread_dispatcher(const std::shared_ptr<app_tallyra::thread_dispatcher>& dispatcher) = 0;
  virtual void set_dispatch_period(int seconds) = 0;
  virtual bool send_events_buffer() = 0;
  virtual void report_error(const std::string& text, const std::string& exception) = 0;
  virtual void report_crash(const std::string& description) = 0;
  virtual void report_event(const std::string& event_name, const std::string& value) = 0;
  virtual void report_event(const std::string& event_name) = 0;
  virtual void activate() = 0;
  // Ends the session: its end event is written and the store closed, so that
  // nothing still running (a send's answer, a late start-up answer) writes
  // the file afterwards. Dropping the last reference does the same.
  virtual void finish() = 0;
};

class quorin_tallyra_impl : public quorin_tallyra {
public:
  quorin_tallyra_impl(const app_tallyra::app_info& info, const app_tallyra::environment_config& environment);
  ~quorin_tallyra_impl() override;

  void set_logger(const std::shared_ptr<app_tallyra::logger>& sink) override;
  void set_user_id(const std::string& user_id) override;
  void set_thread_dispatcher(const std::shared_ptr<app_tallyra::thread_dispatcher>& dispatcher) override;
  void set_dispatch_period(int seconds) override;
  bool send_events_buffer() override;
  void report_error(const std::string& text, const std::string& exception) override;
  void report_crash(const std::string& description) override;
  void report_event(const std::string& event_name, const std::string& value) override;
  void report_event(const std::string& event_name) override;
  void activate() override;
  void finish() override;

private:
  bool ensure_startup();

  std::optional<app_tallyra::app_info> app_info;
  std::optional<app_tallyra::environment_config> environment_config;
  std::shared_ptr<app_tallyra::logger> logger;
  std::shared_ptr<app_tallyra::storage> storage;
  std::shared_ptr<app_tallyra::reporter> reporter;
  std::shared_ptr<app_tallyra::startup_controller> startup;
  std::optional<int> dispatch_period;
};

std::shared_ptr<quorin_tallyra> make_quorin_tallyra(const app_info& info, const environment_config& environment);

}  // namespace app_tallyra
