#pragma once
// One report under construction: sessions with their numbered events, and
// its stored form (version, build and the serialized bytes), which is cached
// and shared because the reporter saves every report after every event.
#include "core/util/app_tallyra/protobuf/generated/reportmessage.pb.h"
#include "core/util/app_tallyra/report_storage.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace app_tallyra {

enum event_type : std::uint32_t {
  event_launch_init = 1,
  event_session_start = 2,
  event_crash = 3,
  event_client = 4,
  event_error = 6,
  event_alive = 7,
  event_account_action = 12,
  event_first_launch = 13,
};

struct session_info {
  std::int64_t start_time = 0;
  std::uint64_t next_event_number = 0;
  bool primary = true;
};

// {now, 0, true}
session_info fresh_session_info();

class report_message {
public:
  report_message(const std::string& app_version_name, const std::string& app_build_number,
                 const std::string& account_id, const std::string& locale);
  report_message(const report_storage::message& stored, const std::string& locale);

  void start_session(const session_info& info, bool first_launch);
  tmx::ReportMessage_Session_Event* add_event(std::uint32_t type);
  void add_client_event(const std::string& name, std::string value);
  void add_error_event(const std::string& text, const std::string& exception);
  void add_crash_event(const std::string& description);
  void add_alive_event();
  void set_account_id(const std::string& id);
  void close_previous_session(const std::shared_ptr<std::string>& crash_description);

  app_tallyra::session_info session_info() const;
  std::uint64_t event_count() const;
  bool is_session_expired() const;
  std::shared_ptr<report_storage::message> stored_message();
  static bool merge(const std::shared_ptr<report_message>& dest, const std::shared_ptr<report_message>& src);

  const std::string& app_version_name() const { return stored.app_version_name; }
  const std::string& app_build_number() const { return stored.app_build_number; }
  const std::string& account_id() const { return account_id_; }
  std::uint64_t next_event_number() const { return next_event_number_; }

  tmx::ReportMessage message;

private:
  std::int64_t session_start() const;
  void take_last_event_state();

  report_storage::message stored;
  bool stored_is_current = true;
  // The stored form last handed out, shared by every save until the report
  // changes: its bytes are never changed after that.
  std::shared_ptr<report_storage::message> handed_out_;
  std::string account_id_;
  std::string locale_;
  std::uint64_t next_event_number_ = 0;
};

}  // namespace app_tallyra
