/*
 * Sends the userinfo request through a test host to an emulated cloud and checks what the answer
 * leaves behind: the stored uid, the concurrency limits, the log and the set of pending requests.
 * Two tests exercise the parsers alone; the others use a bench that owns emulator and host. A
 * request finishes on another thread, so tests wait for it to close before they read the host's
 * state.
 */
#include "core/protocol/userinfo_request.hpp"

#include "core/http/tests/test_log.hpp"
#include "tools/test_support/log_secrets.hpp"

#include <future>
#include <gtest/gtest.h>
#include <boost/make_shared.hpp>
#include "core/protocol/tests/webdav_test_host.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

namespace sarvel::core::detail {
namespace {

struct userinfo_bench {
  userinfo_bench() {
    test::cloud_account user;
    user.login = "test-user";
    user.uid = "1000001";
    user.token = "tok-ui";
    emulator.tree().add_account(user);
  }
  // Runs after each test on the bench, even one that left early, and searches its complete log for
  // the token.
  ~userinfo_bench() {
    host->stop();
    std::string text;
    for (const auto& line : host->log()) text += line + "\n";
    EXPECT_TRUE(test::log_holds_no_secret(text, {"tok-ui"}));
  }
  // The default is far longer than the other waits here, so only a test that passes its own value
  // sees a time-out.
  void send(std::uint32_t timeout_ms = 120000) {
    auto context = boost::make_shared<userinfo_request_context>();
    context->url = emulator.https_origin() + "/?userinfo";
    context->timeout_ms = timeout_ms;
    send_userinfo_get(host, context);
  }
  bool logged(const std::string& line) {
    for (const auto& l : host->log())
      if (l == line) return true;
    return false;
  }
  // The fault is keyed by the path without the query, hence "/" for a request to "/?userinfo".
  void answer_with(const std::string& body) {
    test::fault f;
    f.kind = test::fault::replace_body;
    f.body = body;
    emulator.script_fault("/", f);
  }
  // Declared before the host, which is built from its origin.
  test::cloud_emulator emulator;
  boost::shared_ptr<webdav_test_host> host = boost::make_shared<webdav_test_host>(emulator.https_origin(), "tok-ui", 1.0);
};

// The entire text has to be the number: a leading plus is accepted, but a space, a trailing letter
// or a carriage return leaves the limit unset. So do 0 and 11, just outside the range, and a
// number too large for an int.
TEST(UserInfo, ConcurrencyLimitsTakeOnlyWholeNumbersFromOneToTen) {
  const struct {
    const char* text;
    boost::optional<int> limit;
  } cases[] = {{"5", 5},       {"1", 1},       {"10", 10},        {"+3", 3},  {"0", boost::none},
               {"11", boost::none}, {"5x", boost::none}, {"5\r", boost::none}, {" 5", boost::none},
               {"", boost::none},   {"-2", boost::none}, {"99999999999", boost::none}};
  for (const auto& c : cases) EXPECT_EQ(parse_concurrency_limit(c.text), c.limit) << c.text;
}

// Lines are split at the line feed only, so "uid: 42" keeps its carriage return, and the later 43
// does not replace it. Blanks after the colon are skipped, a line without a colon becomes a key
// with an empty value, and an empty key is kept.
TEST(UserInfo, BodyLinesKeepTheirCarriageReturnAndTheFirstKey) {
  const auto pairs = parse_userinfo_body("uid: 42\r\nuid: 43\nlogin:\t user\nbare\n: empty key\nconcurrency:5");
  EXPECT_EQ(pairs.at("uid"), "42\r");
  EXPECT_EQ(pairs.at("login"), "user");
  EXPECT_EQ(pairs.at("bare"), "");
  EXPECT_EQ(pairs.at(""), "empty key");
  EXPECT_EQ(pairs.at("concurrency"), "5");
}

// What each answer leaves in the core: the uid, the limits and the log.
TEST(UserInfo, AppliesTheAnswer) {
  struct {
    const char* what;
    std::string body;  // empty: the emulator's own answer
    // 0 means that no status is scripted and the emulator answers normally.
    unsigned status;
    std::string uid;
    // An unset limit reads as 1, which is why rows without a valid number expect 1.
    int upload, download, concurrency;
    const char* line;
  } const cases[] = {
      {"the emulator's lines", "", 0, "1000001", 1, 1, 1, "User info GET OK (concurrency 1 / 1 / 1)"},
      {"limits", "uid: 42\nlogin: user\nconcurrency: 5\nupload_concurrency: 2\n", 0, "42", 2, 1, 5,
       "User info GET OK (concurrency 2 / 1 / 5)"},
      {"CRLF lines keep the CR: the uid ends in it, the limit is unset", "uid: 42\r\nlogin: u\r\nconcurrency: 5\r\n", 0,
       "42\r", 1, 1, 1, "User info GET OK (concurrency 1 / 1 / 1)"},
      {"no login still sets the uid", "uid: 7\nconcurrency: 4\n", 0, "7", 1, 1, 4,
       "User info GET invalid response body"},
      {"a 503 changes nothing", "", 503, "", 1, 1, 1, "User info GET 503 - Service Unavailable"},
  };
  // The row without a login shows that parts are applied one by one: uid 7 and concurrency 4 are
  // kept although the log calls the body invalid.
  for (const auto& c : cases) {
    userinfo_bench b;
    if (!c.body.empty()) b.answer_with(c.body);
    if (c.status) {
      test::fault f;
      f.status_code = c.status;
      b.emulator.script_fault("/", f);
    }
    b.send();
    ASSERT_TRUE(b.host->wait_async_closed(std::chrono::seconds(20))) << c.what;
    // Taken only after the request has closed, and held while the state is read. Declared after
    // the bench, it is released before the bench's destructor stops the host.
    boost::recursive_mutex::scoped_lock lock(b.host->mutex());
    EXPECT_EQ(b.host->stored_uid(), c.uid) << c.what;
    EXPECT_EQ(b.host->limits().upload_concurrency(), c.upload) << c.what;
    EXPECT_EQ(b.host->limits().download_concurrency(), c.download) << c.what;
    EXPECT_EQ(b.host->limits().concurrency(), c.concurrency) << c.what;
    // A stored uid triggers this exactly once; the 503, which stores none, must not trigger it.
    EXPECT_EQ(b.host->push_reapplied, c.uid.empty() ? 0 : 1) << c.what;
    EXPECT_TRUE(b.logged(c.line)) << c.what;
    EXPECT_TRUE(b.host->pending_userinfo_requests().empty()) << c.what;
  }
}

TEST(UserInfo, SendsTheInstallationHeadersAndTheTarget) {
  userinfo_bench b;
  b.host->install.product = "Sarvel";
  b.host->install.device_id = "dev-1";
  b.host->install.oem = {"b-oem", "a-oem"};
  b.send();
  ASSERT_TRUE(b.host->wait_async_closed(std::chrono::seconds(20)));
  const auto seen = b.emulator.requests_seen();
  // Collected only for the failure message, to show which requests arrived if there was not
  // exactly one.
  std::string targets;
  for (const auto& r : seen) targets += r.listener + " #" + std::to_string(r.connection) + " " + r.head;
  ASSERT_EQ(seen.size(), 1u) << targets;
  // The context was given "/?userinfo"; the sender completes the query.
  EXPECT_EQ(seen[0].target, "/?userinfo=all");
  EXPECT_EQ(seen[0].header("X-Install-Product"), "Sarvel");
  EXPECT_EQ(seen[0].header("X-Install-DeviceID"), "dev-1");
  // Fields left empty in the installation data must send no header at all, rather than an empty
  // one.
  EXPECT_FALSE(seen[0].has_header("X-Install-OS"));
  EXPECT_FALSE(seen[0].has_header("X-Install-Manufacturer"));
  std::vector<std::string> oem;
  // The header is repeated for each name, so the values are gathered in the order sent. They were
  // given as b, a and must go out as a, b.
  for (const auto& [name, value] : seen[0].headers)
    if (name == "Quorin-OEM") oem.push_back(value);
  EXPECT_EQ(oem, (std::vector<std::string>{"a-oem", "b-oem"}));
}

TEST(UserInfo, TimeOutStreamLimitAndClose) {
  {
    userinfo_bench b;
    test::fault stall;
    stall.kind = test::fault::stall;
    stall.duration = std::chrono::milliseconds(5000);
    b.emulator.script_fault("/", stall);
    // 200 ms against a stall of 5 s, so the time-out is certain to come first.
    b.send(200);
    ASSERT_TRUE(b.host->wait_async_closed(std::chrono::seconds(20)));
    const auto log = b.host->log();
    const auto at = std::find(log.begin(), log.end(), "User info GET timeout");
    ASSERT_NE(at, log.end());
    // The next line is read below, so its existence is checked first. The order matters too: the
    // time-out is logged before the error it causes.
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ((at + 1)->rfind("User info GET response error", 0), 0u) << *(at + 1);
    EXPECT_EQ(b.host->stored_uid(), "");
  }
  {
    userinfo_bench b;
    // 17 times 1,048,576 is 17,825,792 bytes, a body that must end in a stream error instead of
    // being parsed.
    b.answer_with(std::string(17u << 20, 'x'));
    b.send();
    ASSERT_TRUE(b.host->wait_async_closed(std::chrono::seconds(60)));
    EXPECT_TRUE(b.logged("User info GET stream error \a"));
  }
  {
    userinfo_bench b;
    test::fault stall;
    stall.kind = test::fault::stall;
    // The cancel must not wait for the held answer: the bound sits far below the stall, and far
    // above what a loaded machine needs for the cancel itself.
    stall.duration = std::chrono::milliseconds(90000);
    b.emulator.script_fault("/", stall);
    b.send();
    // Runs on its own thread so that the test can put a limit on a cancel that blocks.
    auto closed = std::async(std::launch::async, [&] { cancel_userinfo_requests(b.host); });
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(45)), std::future_status::ready);
    EXPECT_TRUE(b.host->pending_userinfo_requests().empty());
    // Removes the stall, so the next request would meet a normal answer.
    b.emulator.clear_faults();
    b.send();
    // Either end is accepted. The log is looked at first, so the wait is spent only when the stop
    // line is absent.
    EXPECT_TRUE(b.logged("User info GET stop pending") || b.host->wait_async_closed(std::chrono::seconds(20)));
  }
}

}  // namespace
}  // namespace sarvel::core::detail
