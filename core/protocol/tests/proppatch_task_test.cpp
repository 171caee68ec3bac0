/*
 * Drives a PROPPATCH task against an emulated cloud over HTTPS and checks each run from three
 * sides: the number the task ends with, the callback of its value, and the log. The bench owns the
 * emulator and the host; its run method files a task under a fresh key, starts it and waits for
 * the end, while the callback fills an outcome from another thread. Faults have to be scripted in
 * the emulator before run is called, because the first request goes out inside it. When a bench
 * goes away it stops the host and searches the whole log for the token and the cookie value.
 */
#include "core/protocol/proppatch_task.hpp"

#include "core/http/tests/test_log.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "tools/test_support/wait_until.hpp"

#include <gtest/gtest.h>
#include <atomic>
#include <boost/make_shared.hpp>
#include "core/protocol/tests/webdav_test_host.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

namespace sarvel::core::detail {
namespace {

// Written by the task's thread: `called` is set last and read first.
struct proppatch_outcome {
  // Being atomic, it also publishes the two plain fields: a reader that has seen true here sees
  // the values written before it.
  std::atomic<bool> called{false};
  bool success = false;
  // Stays -1 until the callback runs, so a missing call cannot be mistaken for code 0.
  int code = -1;
};

struct proppatch_bench {
  // The check sits in the destructor so that it also runs when a failed ASSERT leaves the test
  // early.
  ~proppatch_bench() {
    host->stop();
    std::string text;
    for (const auto& line : host->log()) text += line + "\n";
    EXPECT_TRUE(test::log_holds_no_secret(text, {"tok-pp", "s3cr3t"}));
  }
  proppatch_bench() {
    emulator.tree().require_token("tok-pp");
    emulator.tree().put_file("Docs/a b.txt", "x");
  }
  // Runs one task to its end; nullopt when it never ended.
  std::optional<int> run(const std::string& path, const std::string& value, proppatch_outcome& out,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The callback writes through a reference, so the caller's outcome must still exist when it
    // runs.
    auto pv = boost::make_shared<proppatch_value>("link", value, path,
                                                  [&out](const proppatch_value_ptr&, bool ok, int code) {
                                                    out.success = ok;
                                                    out.code = code;
                                                    out.called = true;
                                                  });
    // The counter keeps keys apart when a path is used twice: the first run gives "proppatch
    // Docs/a b.txt1", the second ends in 2, so waiting for the second cannot match the end of the
    // first.
    const std::string key = "proppatch " + path + std::to_string(++runs);
    // The filed closure makes the same call as the direct start below. It holds its own copies of
    // host, key and value, so it can start the task again after this method has returned.
    host->file_task(key, [h = host, key, pv] { start_proppatch(h, key, pv); });
    start_proppatch(host, key, pv);
    last_key = key;
    return host->wait_for_end(key, limit);
  }
  // Compares whole lines; a test that knows only the beginning of a line has to search the log
  // itself.
  bool logged(const std::string& line) {
    for (const auto& l : host->log())
      if (l == line) return true;
    return false;
  }

  // Must be declared before the host, whose initialiser asks it for its origin.
  test::cloud_emulator emulator;
  // 5 s pauses take 250 ms, the 30 s time-out 1.5 s.
  boost::shared_ptr<webdav_test_host> host =
      boost::make_shared<webdav_test_host>(emulator.https_origin(), "tok-pp", 0.05);
  int runs = 0;
  std::string last_key;
};

// An empty value selects the remove form; other text is percent-escaped into a set form. Escaping
// < as %3C also keeps the value from opening an element in the XML around it.
TEST(ProppatchTask, BodiesEscapeTheValueOrRemove) {
  EXPECT_EQ(proppatch_body("link", "a b<c"),
            "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><set><prop><link "
            "xmlns=\"urn:quorin:disk:client:meta\">a%20b%3Cc</link></prop></set></propertyupdate>");
  // The colon is escaped, while the slash and the equals sign stay as they are.
  EXPECT_NE(proppatch_body("link", "C:/x=1").find(">C%3A/x=1<"), std::string::npos);
  // Escaping works on bytes: this one character is two bytes in UTF-8 and becomes two escapes.
  EXPECT_NE(proppatch_body("link", "\xC3\xA9").find(">%C3%A9<"), std::string::npos);
  EXPECT_EQ(proppatch_body("link", ""),
            "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><remove><prop><link "
            "xmlns=\"urn:quorin:disk:client:meta\"/></prop></remove></propertyupdate>");
}

// Each answer the server may give, and how the task ends.
TEST(ProppatchTask, EndsByTheAnswer) {
  struct {
    const char* what;
    std::string path, value;
    std::function<void(test::cloud_emulator&)> script;
    // 0 goes with a stored property and also with a 404 for a missing item; only the callback
    // columns tell these apart.
    int ending;
    bool called, success;
    int code;
    const char* line;  // after the quoted path and the name
    // 0 when the first answer settles the task, 1 when one bad answer precedes a good one, 3 when
    // the task gives up.
    unsigned attempts;
  } const cases[] = {
      {"set", "Docs/a b.txt", "a b<c", {}, 0, true, true, 0, " PROPPATCH OK", 0},
      {"remove", "Docs/a b.txt", "", {}, 0, true, true, 0, " PROPPATCH OK", 0},
      {"missing item", "Docs/none", "v", {}, 0, false, false, -1, " PROPPATCH 404 - Not Found", 0},
      {"path without a cloud form", "Docs/\xff", "v", {}, 2, true, false, 4,
       " PROPPATCH invalid UNICODE code point", 0},
      {"server error every time", "Docs/a b.txt", "v",
       [](test::cloud_emulator& e) {
         test::fault f;
         f.status_code = 500;
         // Zero keeps the fault in force for the repeats as well. Rows that leave this field alone
         // get the fault once and a normal answer next.
         f.times = 0;
         e.script_fault("/disk/Docs/a%20b.txt", f);
       },
       2, true, false, 6, " PROPPATCH 500 - Internal Server Error", 3},
      {"property only in a 404 group", "Docs/a b.txt", "v",
       [](test::cloud_emulator& e) {
         test::fault f;
         f.kind = test::fault::replace_body;
         f.times = 0;
         // Well-formed XML whose only propstat carries a 404, so nothing confirms the property.
         // The task has to look inside the body to notice this.
         f.body = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/disk/Docs/a%20b.txt</d:href><d:propstat>"
                  "<d:status>HTTP/1.1 404 Not Found</d:status><d:prop><link/></d:prop></d:propstat></d:response>"
                  "</d:multistatus>";
         e.script_fault("/disk/Docs/a%20b.txt", f);
       },
       2, true, false, 6, " PROPPATCH invalid response", 3},
      {"not XML, then a good answer", "Docs/a b.txt", "v",
       [](test::cloud_emulator& e) {
         test::fault f;
         f.kind = test::fault::replace_body;
         f.body = "<<<";
         e.script_fault("/disk/Docs/a%20b.txt", f);
       },
       0, true, true, 0, " PROPPATCH invalid response", 1},
      {"answer cut short, then a good one", "Docs/a b.txt", "v",
       [](test::cloud_emulator& e) {
         test::fault f;
         f.kind = test::fault::short_body;
         e.script_fault("/disk/Docs/a%20b.txt", f);
       },
       0, true, true, 0, " PROPPATCH OK", 1},
      {"nested 100,000 levels, then a good answer", "Docs/a b.txt", "v",
       [](test::cloud_emulator& e) {
         test::fault f;
         f.kind = test::fault::replace_body;
         // Reserves three characters a level, then overwrites them in place: level 0 fills 0 to 2,
         // level 99,999 fills 299,997 to 299,999. No tag is closed, and a reader that recursed for
         // each level could exhaust its stack.
         f.body = std::string(100000 * 3, '<');
         for (std::size_t i = 0; i < 100000; ++i) f.body->replace(i * 3, 3, "<a>");
         e.script_fault("/disk/Docs/a%20b.txt", f);
       },
       0, true, true, 0, " PROPPATCH invalid response", 1},
  };
  for (const auto& c : cases) {
    // A new bench for each row keeps faults, log lines and attempt counts from leaking into the
    // next.
    proppatch_bench b;
    if (c.script) c.script(b.emulator);
    proppatch_outcome out;
    EXPECT_EQ(b.run(c.path, c.value, out), std::optional<int>(c.ending)) << c.what;
    // The task may end on its thread a moment before the value hears of it.
    if (c.called) test::wait_until([&] { return out.called.load(); }, std::chrono::seconds(10));
    // Rows that expect no call skip the wait above, which would otherwise use up its full ten
    // seconds.
    EXPECT_EQ(out.called.load(), c.called) << c.what;
    EXPECT_EQ(out.success, c.success) << c.what;
    EXPECT_EQ(out.code, c.code) << c.what;
    // The whole log is searched, so the "<<<" row can name the line of its failed first attempt
    // although the run ends well.
    EXPECT_TRUE(b.logged("\"" + c.path + "\" link" + c.line)) << c.what;
    EXPECT_EQ(b.host->attempts(b.last_key), c.attempts) << c.what;
  }
}

TEST(ProppatchTask, StoresTheEscapedValueAndReusesTheConnection) {
  proppatch_bench b;
  test::fault cookie;
  // Only adds headers, so the answer itself still counts as a success and the run ends with 0.
  cookie.kind = test::fault::add_headers;
  cookie.headers = {{"Set-Cookie", "sess=s3cr3t; Path=/"}};
  b.emulator.script_fault("/disk/Docs/a%20b.txt", cookie);
  proppatch_outcome out;
  ASSERT_EQ(b.run("Docs/a b.txt", "a b<c", out), std::optional<int>(0));
  // The server holds the escaped text, while the log line checked next shows the value as it was
  // given.
  EXPECT_EQ(b.emulator.tree().find("Docs/a b.txt")->client_properties.at("link"), "a%20b%3Cc");
  EXPECT_TRUE(b.logged("\"Docs/a b.txt\" link PROPPATCH \"a b<c\""));
  ASSERT_EQ(b.run("Docs/a b.txt", "", out), std::optional<int>(0));
  EXPECT_EQ(b.emulator.tree().find("Docs/a b.txt")->client_properties.count("link"), 0u);
  const auto seen = b.emulator.requests_seen();
  ASSERT_EQ(seen.size(), 2u);
  // Equal connection numbers mean that the second task reused the first one's connection.
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_EQ(seen[0].header("Depth"), "0");
  EXPECT_EQ(seen[0].header("Authorization"), "OAuth tok-pp");
  // The cookie arrives with the first answer, so only the second request can carry it.
  EXPECT_FALSE(seen[0].has_header("Cookie"));
  EXPECT_EQ(seen[1].header("Cookie"), "sess=s3cr3t");
  // Neither the token nor the cookie reaches the log.
  for (const auto& line : b.host->log()) {
    EXPECT_EQ(line.find("OAuth"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
}

// The time-out closes the request; the stage then only cleans up and the
// engine decides what follows (the handler is not called).
TEST(ProppatchTask, TimeOutCancelsAStalledAnswer) {
  proppatch_bench b;
  test::fault f;
  f.kind = test::fault::stall;
  // The three times must keep their order: the scaled time-out of 1.5 s, then the 5 s wait of the
  // test, then the 8 s stall. Otherwise the stalled answer could arrive first and end the task.
  f.duration = std::chrono::milliseconds(8000);
  b.emulator.script_fault("/disk/Docs/a%20b.txt", f);
  proppatch_outcome out;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(b.run("Docs/a b.txt", "v", out, std::chrono::milliseconds(5000)), std::nullopt);
  EXPECT_FALSE(out.called);
  bool timed_out = false;
  for (const auto& l : b.host->log()) timed_out |= l.rfind("Timeout hit in task", 0) == 0;
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(b.logged("\"Docs/a b.txt\" link PROPPATCH response cancelled"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}


// Offline, the task waits behind the fallback task and sends nothing; back
// online it starts again and ends by the answer.
TEST(ProppatchTask, WaitsForTheFallbackTaskWhileOffline) {
  proppatch_bench b;
  b.host->set_network_enabled(false);
  proppatch_outcome out;
  // The short limit is enough here, as the run is expected not to end.
  EXPECT_EQ(b.run("Docs/a b.txt", "v", out, std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_TRUE(b.host->fallback_filed());
  EXPECT_EQ(b.host->waiting_for_fallback(), std::set<std::string>{b.last_key});
  EXPECT_TRUE(b.logged("Queueing fallback task until network enabled"));
  EXPECT_TRUE(b.emulator.requests_seen().empty());
  EXPECT_FALSE(out.called);
  b.host->set_network_enabled(true);
  // Waits for the same key without another run, so an end can only come from the task already
  // filed.
  EXPECT_EQ(b.host->wait_for_end(b.last_key, std::chrono::seconds(20)), std::optional<int>(0));
  EXPECT_TRUE(test::wait_until([&] { return out.called.load(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(out.success);
  EXPECT_FALSE(b.host->fallback_filed());
  EXPECT_TRUE(b.logged("Ending fallback task : 2"));
  // One request in total: going offline first left no half-sent attempt behind.
  ASSERT_EQ(b.emulator.requests_seen().size(), 1u);
  EXPECT_EQ(b.emulator.tree().find("Docs/a b.txt")->client_properties.at("link"), "v");
}

}  // namespace
}  // namespace sarvel::core::detail
