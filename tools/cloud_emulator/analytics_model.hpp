#pragma once
// The analytics service as the emulator plays it: the start-up answer (a
// device uuid and the report URLs) and every start-up request and report it
// received, each report decoded by a small protobuf wire reader of its own.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::test {

using query_pairs = std::vector<std::pair<std::string, std::string>>;

struct analytics_startup_request {
  std::string target;  // as sent
  query_pairs query;   // decoded, in arrival order
  std::vector<std::pair<std::string, std::string>> headers;
};

// A report as decoded field by field; fields the reader does not know are
// kept as their raw bytes (key and value) in arrival order.
struct analytics_event {
  std::uint64_t number = 0;
  std::uint64_t time = 0;
  std::uint32_t type = 0;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> account_id;
  std::optional<std::string> account_type;
  std::string unknown;
};

struct analytics_session {
  std::uint64_t id = 0;
  std::uint64_t start_time = 0;
  std::int32_t offset = 0;
  std::string locale;
  std::optional<std::uint32_t> session_type;
  std::vector<analytics_event> events;
  std::string unknown;
};

struct analytics_report_body {
  std::vector<analytics_session> sessions;
  std::string unknown;
};

// False when the bytes are not a well-formed report message.
bool decode_analytics_report(const std::string& bytes, analytics_report_body& out);

struct analytics_report {
  std::string target;
  query_pairs query;
  std::string content_encoding;
  std::string transfer_encoding;
  std::string send_timestamp;
  std::string bytes;  // gunzipped
  analytics_report_body body;
};

class analytics_model {
public:
  // ---- the start-up answer, changed by the test ----
  // Another uuid; an empty optional leaves "uuid" out of the answer.
  void set_uuid(std::optional<std::string> uuid);
  // Report URLs; an empty optional leaves "query_hosts" out. Unset: the
  // emulator's own HTTPS origin.
  void set_report_urls(std::optional<std::vector<std::string>> urls);
  // A raw status and body instead of the answer; reset_startup() undoes all.
  void set_raw_startup_answer(unsigned status, std::string body);
  void reset_startup();
  // The default uuid: 32 hex digits, fixed per emulator.
  const std::string& default_uuid() const { return default_uuid_; }

  // ---- what arrived ----
  std::vector<analytics_startup_request> startup_requests() const;
  std::vector<analytics_report> reports() const;
  void clear();

  // ---- the endpoints' calls ----
  std::pair<unsigned, std::string> on_startup(analytics_startup_request request, const std::string& own_origin);
  // The status to answer.
  unsigned on_report(analytics_report report);

  analytics_model();

private:
  mutable std::mutex mutex_;
  std::string default_uuid_;
  bool uuid_set_ = false;
  std::optional<std::string> uuid_;
  bool urls_set_ = false;
  std::optional<std::vector<std::string>> urls_;
  std::optional<std::pair<unsigned, std::string>> raw_;
  std::vector<analytics_startup_request> startup_requests_;
  std::vector<analytics_report> reports_;
};

query_pairs decode_query(const std::string& target);

}  // namespace sarvel::test
