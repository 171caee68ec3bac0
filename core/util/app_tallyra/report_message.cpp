#include "core/util/app_tallyra/report_message.hpp"

#include "core/util/app_tallyra/config.hpp"

#include <algorithm>
#include <utility>

namespace app_tallyra {

namespace {

// A clock behind the start gives 0, never a negative offset.
std::uint64_t elapsed(std::int64_t start) {
  const std::int64_t now = now_seconds();
  return static_cast<std::uint64_t>(std::max(now, start) - start);
}

}  // namespace

session_info fresh_session_info() { return {now_seconds(), 0, true}; }

report_message::report_message(const std::string& app_version_name, const std::string& app_build_number,
                               const std::string& account_id, const std::string& locale)
    : account_id_(account_id), locale_(locale) {
  stored.app_version_name = app_version_name;
  stored.app_build_number = app_build_number;
}

report_message::report_message(const report_storage::message& stored_value, const std::string& locale)
    : stored(stored_value), locale_(locale) {
  // A report that does not parse keeps what was read before the failure.
  message.ParseFromArray(stored.data.data(), static_cast<int>(stored.data.size()));
  take_last_event_state();
}

void report_message::take_last_event_state() {
  account_id_.clear();
  next_event_number_ = 0;
  if (message.sessions_size() == 0) return;
  const auto& session = message.sessions(message.sessions_size() - 1);
  if (session.events_size() == 0) return;
  const auto& last = session.events(session.events_size() - 1);
  if (last.has_account()) account_id_ = last.account().id();
  next_event_number_ = last.number() + 1;
}

std::int64_t report_message::session_start() const {
  if (message.sessions_size() == 0) return now_seconds();
  return static_cast<std::int64_t>(message.sessions(message.sessions_size() - 1).id());
}

void report_message::start_session(const app_tallyra::session_info& info, bool first_launch) {
  stored_is_current = false;
  auto* session = message.add_sessions();
  session->set_id(static_cast<std::uint64_t>(info.start_time));
  auto* desc = session->mutable_session_desc();
  desc->mutable_start_time()->set_timestamp(static_cast<std::uint64_t>(info.start_time));
  desc->mutable_start_time()->set_offset(0);
  desc->set_locale(locale_);
  desc->set_session_type(info.primary ? tmx::ReportMessage_Session_SessionType_SESSION_FOREGROUND
                                      : tmx::ReportMessage_Session_SessionType_SESSION_BACKGROUND);
  next_event_number_ = info.next_event_number;
  if (next_event_number_ != 0) return;
  if (first_launch) add_event(event_first_launch);
  add_event(event_session_start);
  if (first_launch) add_event(event_launch_init);
}

tmx::ReportMessage_Session_Event* report_message::add_event(std::uint32_t type) {
  stored_is_current = false;
  if (message.sessions_size() == 0) start_session(fresh_session_info(), false);
  auto* session = message.mutable_sessions(message.sessions_size() - 1);
  auto* event = session->add_events();
  event->set_type(type);
  event->set_number(next_event_number_++);
  event->set_time(elapsed(static_cast<std::int64_t>(session->id())));
  if (!account_id_.empty()) {
    event->mutable_account()->set_id(account_id_);
    event->mutable_account()->set_type("login");
  }
  return event;
}

void report_message::add_client_event(const std::string& name, std::string value) {
  auto* event = add_event(event_client);
  event->set_name(name);
  event->set_value(std::move(value));
}

void report_message::add_error_event(const std::string& text, const std::string& exception) {
  auto* event = add_event(event_error);
  event->set_name(text);
  event->set_value(exception);
}

void report_message::add_crash_event(const std::string& description) {
  add_event(event_crash)->set_value(description);
}

void report_message::add_alive_event() { add_event(event_alive); }

void report_message::set_account_id(const std::string& id) {
  if (id == account_id_) return;
  const char* action = account_id_.empty() ? "login" : id.empty() ? "logout" : "switch";
  add_event(event_account_action)->set_value(std::string("{\"action\":\"") + action + "\"}");
  account_id_ = id;
}

void report_message::close_previous_session(const std::shared_ptr<std::string>& crash_description) {
  if (message.sessions_size() == 0) return;
  if (crash_description) {
    add_crash_event(*crash_description);
    return;
  }
  const auto& session = message.sessions(message.sessions_size() - 1);
  if (session.events_size() > 0 && session.events(session.events_size() - 1).type() == event_alive) return;
  add_error_event("The session is not finished correctly", "EVENT_ALIVE has not been sent");
  add_alive_event();
}

app_tallyra::session_info report_message::session_info() const {
  if (message.sessions_size() == 0) return fresh_session_info();
  const auto& session = message.sessions(message.sessions_size() - 1);
  return {static_cast<std::int64_t>(session.id()), next_event_number_,
          session.session_desc().session_type() == tmx::ReportMessage_Session_SessionType_SESSION_FOREGROUND};
}

std::uint64_t report_message::event_count() const {
  std::uint64_t count = 0;
  for (const auto& session : message.sessions()) count += static_cast<std::uint64_t>(session.events_size());
  return count;
}

bool report_message::is_session_expired() const {
  if (message.sessions_size() == 0) return false;
  return elapsed(session_start()) >= 86400;
}

std::shared_ptr<report_storage::message> report_message::stored_message() {
  if (!stored_is_current) {
    std::string bytes;
    if (!message.SerializePartialToString(&bytes)) bytes.clear();
    stored.data.assign(bytes.begin(), bytes.end());
    stored_is_current = true;
    handed_out_.reset();
  }
  if (!handed_out_) {
    // The bytes move into the shared copy: one copy of them, however many saves hold it.
    handed_out_ = std::make_shared<report_storage::message>();
    handed_out_->app_version_name = stored.app_version_name;
    handed_out_->app_build_number = stored.app_build_number;
    handed_out_->data.swap(stored.data);
  }
  return handed_out_;
}

bool report_message::merge(const std::shared_ptr<report_message>& dest, const std::shared_ptr<report_message>& src) {
  if (!dest || !src || dest == src) return false;
  if (dest->stored.app_build_number != src->stored.app_build_number) return false;
  if (dest->stored.app_version_name != src->stored.app_version_name) return false;
  if (dest->event_count() + src->event_count() >= 1000) return false;
  for (const auto& from : src->message.sessions()) {
    auto* to = dest->message.add_sessions();
    to->set_id(from.id());
    auto* desc = to->mutable_session_desc();
    desc->mutable_start_time()->set_timestamp(from.session_desc().start_time().timestamp());
    desc->mutable_start_time()->set_offset(from.session_desc().start_time().offset());
    desc->set_locale(from.session_desc().locale());
    desc->set_session_type(from.session_desc().session_type());
    for (const auto& e : from.events()) {
      auto* copy = to->add_events();
      copy->set_type(e.type());
      copy->set_number(e.number());
      copy->set_time(e.time());
      if (e.has_account()) {
        copy->mutable_account()->set_id(e.account().id());
        copy->mutable_account()->set_type(e.account().type());
      }
      if (e.has_name()) copy->set_name(e.name());
      if (e.has_value()) copy->set_value(e.value());
    }
  }
  dest->stored_is_current = false;
  dest->take_last_event_state();
  return true;
}

}  // namespace app_tallyra
