// The dispatcher reads the service's JSON: what each text produces, in
// order, and which texts it refuses by throwing.
#include "core/push/push_dispatcher.hpp"
#include "core/push/tests/push_recorder.hpp"

#include <gtest/gtest.h>

namespace sarvel::websock {
namespace {

using testing::push_recorder;

// A service message around a payload, the payload as a JSON string.
std::string message(const std::string& service, const std::string& payload) {
  std::string escaped;
  for (char c : payload) {
    // The payloads below span several lines, and JSON forbids a raw line break inside a string.
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    // The payload is JSON within JSON, so its quotes and backslashes are escaped: {"a":1} travels
    // as {\"a\":1} and is parsed by the dispatcher in a second step.
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // The service name goes in unescaped, so it must hold no quote or backslash.
  return "{\"operation\":\"message\",\"service\":\"" + service + "\",\"message\":\"" + escaped + "\"}";
}

std::vector<std::string> run(const std::string& text) {
  push_recorder recorder;
  push_dispatcher_impl dispatcher(&recorder);
  dispatcher.dispatch(text);
  return recorder.calls();
}

// An interval that is missing, negative, not a number or too large is told as -1, and the ping is
// still reported. 4294967296 is 2^32, which cut down to 32 bits would look like 0. A text lacking
// operation, service or message produces no call at all, whereas an unknown service still gives
// the raw text and a push without events.
TEST(push_dispatcher, pings_and_outer_message) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> calls;
  } cases[] = {
      {"ping without interval", R"({"operation":"ping"})", {"ping -1"}},
      {"ping as number", R"({"operation":"ping","server-interval-sec":60})", {"ping 60"}},
      {"ping as text", R"({"operation":"ping","server-interval-sec":"60"})", {"ping 60"}},
      {"ping negative", R"({"operation":"ping","server-interval-sec":-5})", {"ping -1"}},
      {"ping beyond 32 bits", R"({"operation":"ping","server-interval-sec":4294967296})", {"ping -1"}},
      {"ping not a number", R"({"operation":"ping","server-interval-sec":"soon"})", {"ping -1"}},
      {"no operation", R"({"service":"disk-json","message":"{}"})", {}},
      {"no message", R"({"operation":"message","service":"disk-json"})", {}},
      {"no service", R"({"operation":"message","message":"{}"})", {}},
      {"other operation is a message", R"({"operation":"x","service":"nobody","message":"{\"a\":1}"})",
       {"text {\"a\":1}", "push ''"}},
      {"unknown service", message("nobody", R"({"root":{"tag":"diff"}})"),
       {"text {\"root\":{\"tag\":\"diff\"}}", "push ''"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.calls, run(c.text));
  }
}

// Two outcomes must be kept apart: an empty push column means the payload was dropped after its
// raw text, while "push ''" means a push was delivered with no events in it. A user context, a
// missing revision or a missing tag leads to the first, an unknown tag or share kind to the
// second.
TEST(push_dispatcher, service_payloads) {
  const std::string db = R"({"database_id":".ext.notifier@notifications_disk","context":"app","revision":7})";
  const struct {
    const char* name;
    // In the diff row twelve values give eight events, in the order of the values. The change
    // without a key, the type teleported, the tag other and the value without a tag are skipped,
    // and reading goes on after them. A missing fid is kept as empty text and a missing resource
    // type as 2.
    std::string text;
    // In the share rows actor is told as 1, user as 3 and an unknown addressee as 0; rights that
    // are no number become 0. Revision 2147483648 is 2^31, one past the largest signed 32-bit
    // value, so that push is dropped instead of wrapping to a negative revision.
    std::string push;  // the last call; empty: no push at all
  } cases[] = {
      {"datasync", message("datasync", db), "push '' [db datasync .ext.notifier@notifications_disk 7]"},
      {"broadcast", message("datasync-broadcast", R"({"database_id":"d","context":"app","revision":"9"})"),
       "push '' [db datasync-broadcast d 9]"},
      {"datasync user context", message("datasync", R"({"database_id":"d","context":"user","revision":1})"), ""},
      {"datasync without revision", message("datasync", R"({"database_id":"d","context":"app"})"), ""},
      {"datasync revision out of range",
       message("datasync", R"({"database_id":"d","context":"app","revision":2147483648})"), ""},
      {"disk without tag", message("disk-json", R"({"root":{}})"), ""},
      {"unknown tag", message("disk-json", R"({"root":{"tag":"weather"}})"), "push ''"},
      {"diff",
       message("disk-json", R"({"root":{"tag":"diff","parameters":{"committer_username":"ann"}},"values":[
         {"tag":"op","parameters":{"type":"new","key":"/disk/a","fid":"1","resource_type":"file"}},
         {"tag":"op","parameters":{"type":"deleted","key":"/disk/a","fid":"2","resource_type":"dir"}},
         {"tag":"op","parameters":{"type":"changed","key":"/disk/b"}},
         {"tag":"op","parameters":{"type":"changed","fid":"3"}},
         {"tag":"op","parameters":{"type":"published","key":"/disk/p","fid":"4","resource_type":"dir"}},
         {"tag":"op","parameters":{"type":"unpublished","key":"/disk/p","fid":"4"}},
         {"tag":"op","parameters":{"type":"log","key":"x"}},
         {"tag":"op","parameters":{"type":"clean","key":"x"}},
         {"tag":"op","parameters":{"type":"operation","key":"x"}},
         {"tag":"op","parameters":{"type":"teleported","key":"x"}},
         {"tag":"other","parameters":{"type":"new","key":"/disk/z"}},
         {"parameters":{"type":"new","key":"/disk/z"}}]})"),
       "push 'ann' [file 0 /disk/a '1' 0] [file 1 /disk/a '2' 1] [file 2 /disk/b '' 2] "
       "[publication 3 0 /disk/p '4' 0] [publication 3 1 /disk/p '4' 0] [log] [clean] [operation 0 '']"},
      {"operation root", message("disk-json", R"({"root":{"tag":"operation","parameters":{"oid":"op-1"}}})"),
       "push '' [operation 0 'op-1']"},
      {"feed", message("disk-notifier", R"({"root":{"tag":"notification_web_desktop_v1"},"n":5})"),
       R"(push '' [feed {"root":{"tag":"notification_web_desktop_v1"},"n":"5"}])"},
      {"share invite",
       message("disk-json", R"({"root":{"tag":"share","parameters":{"type":"invite_new","for":"actor"}},"values":[
         {"tag":"owner","parameters":{"name":"bob","uid":"42"}},
         {"tag":"folder","parameters":{"name":"Team","hash":"h","rights":660,"gid":"g","path":"/disk/Team"}},
         {"parameters":{"name":"ignored"}}]})"),
       "push '' [invite_new for 1 owner 'bob' '42' folder 'Team' 'h' 660 'g' '/disk/Team']"},
      {"share other addressee, rights as text, missing keys",
       message("disk-json", R"({"root":{"tag":"share","parameters":{"type":"rights_changed","for":"someone"}},
         "values":[{"tag":"folder","parameters":{"name":"T","rights":"x"}}]})"),
       "push '' [rights_changed for 0 owner '' '' folder 'T' '' 0 '' '']"},
      {"share for user",
       message("disk-json", R"({"root":{"tag":"share","parameters":{"type":"folder_unshared","for":"user"}},
         "values":[]})"),
       "push '' [folder_unshared for 3 owner '' '' folder '' '' 0 '' '']"},
      {"share unknown kind",
       message("disk-json", R"({"root":{"tag":"share","parameters":{"type":"gift"}},"values":[]})"), "push ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto calls = run(c.text);
    // Stops the test here, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(0u, calls.front().rfind("text ", 0)) << "the raw text goes first";
    if (c.push.empty())
      EXPECT_EQ(1u, calls.size()) << calls.back();
    else
      EXPECT_EQ(c.push, calls.back());
  }
}

// What the service should never send raises an error out of dispatch: the
// connection drops that one text.
TEST(push_dispatcher, refused_texts) {
  // The rows break one layer each: the outer text, the JSON inside message, the values list, or
  // the parameters of an item. The list may be empty, as in the share rows above, but not absent.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "hello"},
      {"message not JSON", message("disk-json", "{nope")},
      {"diff without values", message("disk-json", R"({"root":{"tag":"diff"}})")},
      {"share without values", message("disk-json", R"({"root":{"tag":"share","parameters":{"type":"invite_new"}}})")},
      {"item without parameters", message("disk-json", R"({"root":{"tag":"diff"},"values":[{"tag":"op"}]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    push_recorder recorder;
    push_dispatcher_impl dispatcher(&recorder);
    EXPECT_ANY_THROW(dispatcher.dispatch(c.text));
    // The raw text may already have been recorded, but a push must not be: the handler would get
    // one that was only partly read.
    for (const auto& call : recorder.calls()) EXPECT_NE(0u, call.rfind("push", 0)) << call;
  }
}

// Codes 0 to 3 have names of their own; 4 and the higher values tried share one text, so an
// unlisted code still gives something printable.
TEST(push_dispatcher, reason_names) {
  const struct {
    int reason;
    const char* text;
  } cases[] = {{0, "client unsubscribed"}, {1, "network problem"}, {2, "closed by server"},
               {3, "not connected in time"}, {4, "unknown error"}, {5, "unknown error"}, {1000, "unknown error"}};
  // Compares characters; EXPECT_EQ on two const char* would compare addresses.
  for (const auto& c : cases) EXPECT_STREQ(c.text, disconnect_reason_name(c.reason)) << c.reason;
}

}  // namespace
}  // namespace sarvel::websock
