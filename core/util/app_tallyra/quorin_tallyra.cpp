/*
 * Joins the store, the reporter and the startup controller behind one object and forwards the
 * public calls to them. Most calls first give the startup controller a chance to ask the server,
 * then go to the reporter; the answer comes back through a callback that hands the uuid and URLs
 * to the reporter. The parts are created in activate, so the calls check for null before using
 * them.
 */
#include "core/util/app_tallyra/quorin_tallyra.hpp"

#include "core/util/app_tallyra/reporter.hpp"
#include "core/util/app_tallyra/startup_controller.hpp"
#include "core/util/app_tallyra/storage.hpp"

namespace app_tallyra {

quorin_tallyra_impl::quorin_tallyra_impl(const app_tallyra::app_info& info,
                                         const app_tallyra::environment_config& environment)
    : app_info(info), environment_config(environment) {}

// The session is finished while the reporter and the store still exist. The startup controller is
// released before the reporter that its callback serves.
quorin_tallyra_impl::~quorin_tallyra_impl() {
  finish();
  dispatch_period.reset();
  startup.reset();
  reporter.reset();
  storage.reset();
  logger.reset();
  environment_config.reset();
  app_info.reset();
}

std::shared_ptr<quorin_tallyra> make_quorin_tallyra(const app_info& info, const environment_config& environment) {
  auto made = std::make_shared<quorin_tallyra_impl>(info, environment);
  // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  made->activate();
  return made;
}

void quorin_tallyra_impl::activate() {
  if (!environment_config->storage_path.empty())
    storage = std::make_shared<app_tallyra::storage>(environment_config->storage_path);
  // True when there is no saved state to go on: either no path was given or the store failed to
  // load.
  const bool init_flag = !storage || storage->load_failed();
  reporter = make_reporter(*app_info, *environment_config, storage, init_flag);
  if (dispatch_period) reporter->set_dispatch_period(*dispatch_period);
  startup_settings settings;
  settings.storage = storage;
  settings.retry_interval = 120;
  // The controller belongs to this object and keeps the callback, so a strong pointer would form a
  // cycle. A result that arrives after destruction is dropped.
  std::weak_ptr<quorin_tallyra> weak = shared_from_this();
  settings.on_result = [weak](const std::string& uuid, const std::list<std::string>& urls) {
    const auto self = weak.lock();
    if (!self) return;
    // The local copy keeps the reporter alive until the call returns.
    const auto target = static_cast<quorin_tallyra_impl&>(*self).reporter;
    if (target) target->on_startup_result(uuid, urls);
  };
  settings.environment = *environment_config;
  startup = make_startup_controller(std::move(settings));
  if (logger) logger->log(1, "QuorinTallyra is initilized");
}

void quorin_tallyra_impl::finish() {
  // The queue is written at once, with the session's last event.
  if (reporter) reporter->finish_session();
  if (storage) storage->close();
}

bool quorin_tallyra_impl::ensure_startup() { return startup && startup->ensure_startup(); }

void quorin_tallyra_impl::set_logger(const std::shared_ptr<app_tallyra::logger>& sink) {
  logger = sink;
  if (storage) storage->set_logger(sink);
  if (reporter) reporter->set_logger(sink);
  if (startup) startup->set_logger(sink);
}

void quorin_tallyra_impl::set_user_id(const std::string& user_id) {
  ensure_startup();
  if (reporter) reporter->set_user_id(user_id);
}

void quorin_tallyra_impl::set_thread_dispatcher(const std::shared_ptr<app_tallyra::thread_dispatcher>& dispatcher) {
  ensure_startup();
  if (reporter) reporter->set_thread_dispatcher(dispatcher);
}

void quorin_tallyra_impl::set_dispatch_period(int seconds) {
  // Remembered as well as forwarded, so that activate can apply it to a reporter created later.
  dispatch_period = seconds;
  if (reporter) reporter->set_dispatch_period(seconds);
}

bool quorin_tallyra_impl::send_events_buffer() {
  // Sending needs a startup that is ready, so this returns false until then. The report calls
  // ignore that result and pass their event on regardless.
  if (!startup || !startup->ensure_startup() || !reporter) return false;
  return reporter->send_events_buffer();
}

void quorin_tallyra_impl::report_error(const std::string& text, const std::string& exception) {
  ensure_startup();
  if (reporter) reporter->report_error(text, exception);
}

void quorin_tallyra_impl::report_crash(const std::string& description) {
  ensure_startup();
  if (reporter) reporter->report_crash(description);
}

void quorin_tallyra_impl::report_event(const std::string& event_name, const std::string& value) {
  ensure_startup();
  if (reporter) reporter->report_event(event_name, value);
}

void quorin_tallyra_impl::report_event(const std::string& event_name) {
  ensure_startup();
  if (reporter) reporter->report_event(event_name);
}

}  // namespace app_tallyra
