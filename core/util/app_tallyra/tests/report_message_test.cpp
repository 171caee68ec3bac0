/*
 * Drives single report parts through their life: a session is opened, events are added and
 * numbered, the part is serialized, restored and merged. Those cases fix the clock first, because
 * event times and expiry are measured from it. A session numbered from 0 begins with events of its
 * own, so the expected counts and positions include them. The wire tests at the end work on the
 * generated messages alone, comparing exact bytes, and need no clock.
 */
#include "core/util/app_tallyra/report_message.hpp"

#include "core/util/app_tallyra/tests/clock_guard.hpp"

#include <gtest/gtest.h>

#include <google/protobuf/stubs/common.h>

namespace app_tallyra {
namespace {

using test::fixed_clock;

std::vector<std::uint32_t> types_of(const tmx::ReportMessage_Session& session) {
  std::vector<std::uint32_t> types;
  for (const auto& e : session.events()) types.push_back(e.type());
  return types;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Opening the session already adds one event, so the loop adds one fewer than asked: part_with(3)
// holds the start event and two client events. Asking for 0 would still give 1.
std::shared_ptr<report_message> part_with(std::size_t events, const std::string& build = "1") {
  auto part = std::make_shared<report_message>("3.0", build, "", "en-US");
  part->start_session({100, 0, true}, false);
  while (part->event_count() < events) part->add_client_event("n", "");
  return part;
}

TEST(app_tallyra_report_message, session_start_events_by_launch) {
  fixed_clock clock(1000);
  struct test_case {
    bool first_launch;
    std::uint64_t next_number;
    std::vector<std::uint32_t> types;
    std::vector<std::uint64_t> numbers;
  } cases[] = {
      {true, 0, {13, 2, 1}, {0, 1, 2}},
      {false, 0, {2}, {0}},
      {false, 5, {}, {}},
  };
  // Numbering from 0 means a new session, which gets its start events; a start at 5 continues one
  // and adds none. The client event then takes the next free number: 3 on a first launch, 1 on a
  // later one, 5 when continuing.
  for (const auto& c : cases) {
    report_message part("3.0", "8", "", "ru-RU");
    part.start_session({1000, c.next_number, true}, c.first_launch);
    ASSERT_EQ(1, part.message.sessions_size());
    const auto& session = part.message.sessions(0);
    EXPECT_EQ(1000u, session.id());
    EXPECT_EQ(1000u, session.session_desc().start_time().timestamp());
    EXPECT_EQ("ru-RU", session.session_desc().locale());
    EXPECT_EQ(c.types, types_of(session));
    std::vector<std::uint64_t> numbers;
    for (const auto& e : session.events()) numbers.push_back(e.number());
    EXPECT_EQ(c.numbers, numbers);
    part.add_client_event("x", "");
    EXPECT_EQ(c.next_number + c.numbers.size(), part.message.sessions(0).events().rbegin()->number());
  }
}

TEST(app_tallyra_report_message, event_time_and_expiry_follow_the_clock) {
  fixed_clock clock(10000);
  report_message part("3.0", "8", "", "en-US");
  part.start_session({10000, 0, true}, false);
  clock.set(10010);
  EXPECT_EQ(10u, part.add_event(event_client)->time());
  clock.set(9000);
  EXPECT_EQ(0u, part.add_event(event_client)->time()) << "a clock behind the start gives 0";
  // The limit itself counts as expired: 86399 seconds after the start the session still lives, at
  // 86400 it does not.
  clock.set(10000 + 86399);
  EXPECT_FALSE(part.is_session_expired());
  clock.set(10000 + 86400);
  EXPECT_TRUE(part.is_session_expired());
}

TEST(app_tallyra_report_message, event_without_session_opens_one) {
  fixed_clock clock(500);
  report_message part("3.0", "8", "", "en-US");
  // No start_session comes before this: adding the event opens the session itself, so the crash is
  // number 1 behind the start event number 0.
  part.add_crash_event("boom");
  ASSERT_EQ(1, part.message.sessions_size());
  EXPECT_EQ((std::vector<std::uint32_t>{2, 3}), types_of(part.message.sessions(0)));
  EXPECT_EQ(1u, part.message.sessions(0).events(1).number());
  EXPECT_EQ("boom", part.message.sessions(0).events(1).value());
}

TEST(app_tallyra_report_message, account_actions_carry_the_previous_account) {
  fixed_clock clock(500);
  report_message part("3.0", "8", "", "en-US");
  part.start_session({500, 0, true}, false);
  struct step {
    const char* id;
    const char* action;  // null: nothing added
    const char* account;
  } steps[] = {
      {"42", "{\"action\":\"login\"}", nullptr},
      {"42", nullptr, nullptr},
      {"7", "{\"action\":\"switch\"}", "42"},
      {"", "{\"action\":\"logout\"}", "7"},
  };
  // Each step starts from the account the one before left. Going from 42 to 7 is a switch that
  // carries 42, and the empty id is a logout that carries 7; the first login has no earlier
  // account to carry, and the same id again adds nothing.
  for (const auto& s : steps) {
    const int before = part.message.sessions(0).events_size();
    part.set_account_id(s.id);
    const auto& session = part.message.sessions(0);
    if (!s.action) {
      EXPECT_EQ(before, session.events_size()) << s.id;
      continue;
    }
    ASSERT_EQ(before + 1, session.events_size()) << s.id;
    const auto& e = session.events(before);
    EXPECT_EQ(12u, e.type());
    EXPECT_EQ(s.action, e.value());
    EXPECT_EQ(s.account != nullptr, e.has_account()) << s.id;
    if (s.account) {
      EXPECT_EQ(s.account, e.account().id());
      EXPECT_EQ("login", e.account().type());
    }
  }
}

TEST(app_tallyra_report_message, close_previous_session_cases) {
  fixed_clock clock(500);
  struct test_case {
    bool ended;
    std::shared_ptr<std::string> crash;
    std::vector<std::uint32_t> added;
  } cases[] = {
      {false, nullptr, {6, 7}},
      {true, nullptr, {}},
      {false, std::make_shared<std::string>("dump"), {3}},
  };
  for (const auto& c : cases) {
    report_message part("3.0", "8", "", "en-US");
    part.start_session({500, 0, true}, false);
    if (c.ended) part.add_alive_event();
    const auto before = types_of(part.message.sessions(0)).size();
    // An alive event already marks the session as ended, so the close adds nothing then. Otherwise
    // a crash text gives one event of type 3 in place of the 6 and 7 pair.
    part.close_previous_session(c.crash);
    const auto types = types_of(part.message.sessions(0));
    EXPECT_EQ(c.added, std::vector<std::uint32_t>(types.begin() + before, types.end()));
    if (c.added == std::vector<std::uint32_t>{6, 7}) {
      EXPECT_EQ("The session is not finished correctly", part.message.sessions(0).events(1).name());
      EXPECT_EQ("EVENT_ALIVE has not been sent", part.message.sessions(0).events(1).value());
    }
  }
  // Closing a part without sessions must not open one, unlike adding an event.
  report_message empty("3.0", "8", "", "en-US");
  empty.close_previous_session(nullptr);
  EXPECT_EQ(0, empty.message.sessions_size());
}

TEST(app_tallyra_report_message, restored_part_continues_numbers_and_account) {
  fixed_clock clock(500);
  report_message original("3.0", "8", "7", "en-US");
  // A start at 17 adds no event, so the client event takes 17 and the restored part must go on at
  // 18.
  original.start_session({500, 17, true}, false);
  original.add_client_event("n", "");
  const auto stored = original.stored_message();
  report_message restored(*stored, "tr-TR");
  EXPECT_EQ(18u, restored.next_event_number());
  EXPECT_EQ("7", restored.account_id());
  EXPECT_EQ("3.0", restored.app_version_name());
  EXPECT_EQ("8", restored.app_build_number());

  // The length byte asks for 127 more bytes and only one follows, so parsing fails inside the
  // first session.
  report_storage::message garbled{"3.0", "8", {'\x1a', '\x7f', '\x01'}};
  report_message bad(garbled, "en-US");
  bad.add_client_event("n", "");
  EXPECT_GE(bad.message.sessions_size(), 1) << "a part whose bytes do not parse still takes events";
}

TEST(app_tallyra_report_message, stored_form_is_cached_until_a_change) {
  fixed_clock clock(500);
  report_message part("3.0", "8", "", "en-US");
  EXPECT_TRUE(part.stored_message()->data.empty());
  part.add_client_event("n", "{}");
  const auto first = part.stored_message();
  const auto again = part.stored_message();
  EXPECT_EQ(first, again) << "unchanged: the same bytes, serialized once";
  // A copy of the bytes, not of the pointer: it shows later whether the change reached the form
  // already handed out.
  const auto kept = first->data;
  part.add_client_event("m", "");
  EXPECT_NE(first->data, part.stored_message()->data);
  EXPECT_EQ(kept, first->data) << "a copy handed out never changes";
  tmx::ReportMessage parsed;
  ASSERT_TRUE(parsed.ParseFromArray(first->data.data(), static_cast<int>(first->data.size())));
  EXPECT_EQ(2, parsed.sessions(0).events_size());
}

TEST(app_tallyra_report_message, merge_rules) {
  fixed_clock clock(500);
  struct test_case {
    std::size_t dest, src;
    const char* src_build;
    bool merged;
  } cases[] = {
      {600, 400, "1", false},
      {600, 399, "1", true},
      {10, 10, "2", false},
  };
  // The joined total must stay under 1000: 600 and 400 are refused, 600 and 399 give 999 and
  // merge. Parts of different builds stay apart even when small.
  for (const auto& c : cases) {
    auto dest = part_with(c.dest);
    auto src = part_with(c.src, c.src_build);
    EXPECT_EQ(c.merged, report_message::merge(dest, src)) << c.dest << "+" << c.src;
    if (!c.merged) continue;
    EXPECT_EQ(c.dest + c.src, dest->event_count());
    EXPECT_EQ(2, dest->message.sessions_size());
    // The source's events run from 0 to 398, so the next number is 399 and not the sum 999:
    // numbers belong to a session, and the source's session is now the last.
    EXPECT_EQ(c.src, dest->next_event_number()) << "numbering continues after the last merged event";
  }
  auto one = part_with(3);
  // Merging a part into itself would double its events, so it is refused, as is a null source.
  EXPECT_FALSE(report_message::merge(one, one));
  EXPECT_FALSE(report_message::merge(one, nullptr));
}

// The bytes of the report are the service's format: they must not depend on
// the generated code's version.
TEST(app_tallyra_wire, serialized_bytes) {
  tmx::ReportMessage_Session_Event event;
  // Zeros set explicitly are still written, because these fields track presence; without this call
  // the first two expected bytes would be gone.
  event.set_number(0);
  event.set_time(0);
  event.set_type(2);
  tmx::ReportMessage report;
  auto* session = report.add_sessions();
  // 300 takes two varint bytes: the low seven bits, 2C, with the continuation bit give AC, then 02
  // counts 128s. 44 + 256 = 300.
  session->set_id(300);
  session->mutable_session_desc()->mutable_start_time()->set_timestamp(300);
  session->mutable_session_desc()->mutable_start_time()->set_offset(0);
  session->mutable_session_desc()->set_locale("en");
  session->mutable_session_desc()->set_session_type(tmx::ReportMessage_Session_SessionType_SESSION_FOREGROUND);
  *session->add_events() = event;
  tmx::ReportMessage_Session_Event_Account account;
  account.set_id("u");
  account.set_type("login");
  tmx::ReportMessage_Session_Event with_enum;
  // The value is -1, and a negative enum is sign-extended to 64 bits on the wire, so it takes ten
  // varint bytes instead of one.
  with_enum.set_enum_13(tmx::ReportMessage_Session_Event_EventEnum13_EVENT_ENUM13_NONE);
  struct test_case {
    std::string bytes;
    const char* expected;
  } cases[] = {
      {event.SerializePartialAsString(), "08 00 10 00 18 02"},
      {report.SerializePartialAsString(),
       "1A 1A 08 AC 02 12 0D 0A 05 08 AC 02 10 00 12 02 65 6E 28 00 1A 06 08 00 10 00 18 02"},
      {account.SerializePartialAsString(), "0A 01 75 12 05 6C 6F 67 69 6E"},
      {with_enum.SerializePartialAsString(), "68 FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, hex(c.bytes));
  EXPECT_EQ(-1, tmx::ReportMessage_Session_Event().enum_13());
}

TEST(app_tallyra_wire, undeclared_and_out_of_range_fields_survive) {
  struct test_case {
    std::string input;
    std::string output;
  } cases[] = {
      // NetworkInfo enum_3 = 5 is out of range: kept raw, read as the default.
      {std::string("\x18\x05", 2), std::string("\x18\x05", 2)},
  };
  tmx::ReportMessage_Session_Event_NetworkInfo info;
  ASSERT_TRUE(info.ParseFromString(cases[0].input));
  EXPECT_FALSE(info.has_enum_3());
  EXPECT_EQ(2, info.enum_3());
  EXPECT_EQ(cases[0].output, info.SerializePartialAsString());

  // Field 4 with 1, 2 and an unknown 3; then an undeclared report field 1.
  const std::string params("\x0a\x01x\x12\x01y\x18\x01", 8);
  // The params are 8 bytes long, which is the second byte of the prefix; the two must change
  // together.
  const std::string report = std::string("\x22\x08", 2) + params;
  tmx::ReportMessage parsed;
  ASSERT_TRUE(parsed.ParseFromString(report));
  EXPECT_EQ("x", parsed.report_request_parameters().string_1());
  EXPECT_EQ(report, parsed.SerializePartialAsString());
  tmx::ReportMessage unknown;
  ASSERT_TRUE(unknown.ParseFromString(std::string("\x08\x07\x52\x00", 4)));
  EXPECT_EQ(std::string("\x52\x00\x08\x07", 4), unknown.SerializePartialAsString())
      << "the undeclared field goes after the declared ones";
  // The fields arrive as 2, 1 and are written in ascending order, whatever order they were read
  // in.
  tmx::RequestParameters swapped;
  ASSERT_TRUE(swapped.ParseFromString(std::string("\x12\x01y\x0a\x01x", 6)));
  EXPECT_EQ(std::string("\x0a\x01x\x12\x01y", 6), swapped.SerializePartialAsString());
  tmx::RequestParameters empty_field;
  // An empty string that was set still counts as present: its tag and a length of 0 are written.
  empty_field.set_string_1("");
  EXPECT_EQ(std::string("\x0a\x00", 2), empty_field.SerializePartialAsString());
}

TEST(app_tallyra_wire, incomplete_stored_reports_fail_to_parse) {
  tmx::ReportMessage report;
  auto* session = report.add_sessions();
  session->set_id(1);
  session->mutable_session_desc()->mutable_start_time()->set_timestamp(1);
  session->mutable_session_desc()->mutable_start_time()->set_offset(0);
  // The partial form is used because the required locale is not set yet: it writes the incomplete
  // message anyway, and parsing is what refuses it.
  const std::string without_locale = report.SerializePartialAsString();
  tmx::ReportMessage parsed;
  EXPECT_FALSE(parsed.ParseFromString(without_locale));
  session->mutable_session_desc()->set_locale("en");
  EXPECT_TRUE(parsed.ParseFromString(report.SerializePartialAsString())) << "a session without events is complete";
  EXPECT_GE(GOOGLE_PROTOBUF_VERSION, 3006001);
}

}  // namespace
}  // namespace app_tallyra
