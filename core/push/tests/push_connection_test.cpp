// One push connection and the reconnecting client, over TLS against the
// emulator's push service: the subscription as sent, how each ending is
// reported, what the watchdog does, and stopping at awkward moments.
#include "core/push/disk_pusher.hpp"
#include "core/push/reconnectable_disk_pusher.hpp"
#include "core/push/tests/push_recorder.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iterator>
#include <functional>
#include <set>
#include <chrono>
#include <thread>

namespace sarvel::websock {
namespace {

using sarvel::test::cloud_emulator;
using sarvel::test::push_fault;
using testing::push_recorder;

// Accepts a chain that holds the emulator's pinned authority, as the core's pins do.
bool pinned(bool, boost::asio::ssl::verify_context& context) {
  // Computed on the first call and kept; initialising a local static is synchronised, so
  // handshakes on several connection threads can share it. The library's own verdict, the unnamed
  // first argument, is not consulted: the match alone decides.
  static const std::string wanted = sarvel::test::fixtures::spki_sha256_hex(sarvel::test::fixtures::ca_cert_pem());
  // Both pointers are borrowed from the verification context and must not be freed here.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.native_handle());
  X509* current = X509_STORE_CTX_get_current_cert(context.native_handle());
  if (!chain && !current) return false;
  const auto matches = [&](X509* cert) {
    // The fixture hashes PEM text, so the certificate is written out to a memory BIO first.
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copied before the BIO is freed, because data points into the BIO's own buffer.
    const std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return sarvel::test::fixtures::spki_sha256_hex(pem) == wanted;
  };
  // Each depth is asked in turn: accept the authority and what it issued.
  if (chain)
    for (int i = 0; i < sk_X509_num(chain); ++i)
      if (matches(sk_X509_value(chain, i))) return true;
  // Reached when there is no chain yet or none of its members matched; the certificate being asked
  // about may still be the authority itself.
  return current && matches(current);
}

// Polls every 10 ms on the calling thread. The condition is tested before the clock, so one that
// already holds succeeds at once; false means the limit passed without it.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Compares whole lines: "connected" does not match "disconnected 2 0".
bool has(const std::vector<std::string>& calls, const std::string& line) {
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// Gives each test its own emulator and recorder. Pushers are locals of the tests, so they are gone
// before these members are destroyed.
class push_connection_test : public ::testing::Test {
protected:
  // The time scale outlives a test, so it is put back on both sides. A test that shrank it and
  // then stopped at a failed ASSERT still leaves 1.0 behind, since TearDown runs anyway.
  void SetUp() override { set_push_time_scale_for_test(1.0); }
  void TearDown() override { set_push_time_scale_for_test(1.0); }

  boost::shared_ptr<disk_pusher_impl> connection(const std::string& token = "push-token",
                                                 const std::string& uid = "4711",
                                                 disk_pusher_impl::verify_function verify = pinned) {
    // Returned unstarted, so a test can script a fault or take a count before the first byte goes
    // out.
    auto c = boost::make_shared<disk_pusher_impl>(token, recorder, uid, "session-1", verify);
    c->set_endpoint(endpoint());
    return c;
  }
  std::string endpoint() const { return emulator.https_origin() + "/v2/subscribe/websocket"; }
  // The payload of a service message as the recorder writes its raw text.
  static std::string text_line(const std::string& payload) { return "text " + payload; }

  // Declared before the recorder and therefore destroyed after it.
  cloud_emulator emulator;
  boost::shared_ptr<push_recorder> recorder = boost::make_shared<push_recorder>();
};

// The URL and query as the service expects them, over TLS 1.2 or later.
TEST_F(push_connection_test, subscription_as_sent) {
  // The second row holds the characters that would break a query apart. In "a&b=c d" the ampersand
  // becomes %26, the equals sign %3D and the space %20 rather than a plus sign.
  const struct {
    const char* name;
    std::string token;
    std::string uid;
    std::string escaped_token;
    std::string escaped_uid;
  } cases[] = {
      {"plain", "push-token", "4711", "push-token", "4711"},
      {"token and uid with query characters", "a&b=c d", "1&x=2", "a%26b%3Dc%20d", "1%26x%3D2"},
  };
  // The emulator keeps its subscriptions across the rows, so the expected size is 1 after the
  // first and 2 after the second.
  std::size_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pusher = connection(c.token, c.uid);
    pusher->start();
    ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
    const auto subscriptions = emulator.push().subscriptions();
    ASSERT_EQ(++number, subscriptions.size());
    const auto& s = subscriptions.back();
    const std::string services =
        "disk-json%2Cdisk-notifier%3Adesktop%2Cdatasync%3Aapp_.ext.notifier_notifications_disk%2C"
        "datasync%3Aapp_.ext.sarvel_common%2Cdatasync%3Aapp__sarvel_config_db_v1%2Cdatasync-broadcast%3A";
    // The comparison is a prefix match that stops at the broadcast item; what follows the prefix
    // is checked below on the decoded list.
    EXPECT_EQ(0u, s.request_line.find("GET /v2/subscribe/websocket?oauth_token=" + c.escaped_token +
                                      "&client=disk_desktop_win&uid=" + c.escaped_uid +
                                      "&session=session-1&service=" + services))
        << s.request_line;
    EXPECT_EQ(c.token, s.value("oauth_token"));
    EXPECT_EQ(c.uid, s.value("uid")) << "one parameter, whatever the uid holds";
    // The five are oauth_token, client, uid, session and service. An unescaped uid of "1&x=2"
    // would add x as a sixth.
    EXPECT_EQ(5u, s.query.size());
    const auto items = s.services();
    ASSERT_EQ(6u, items.size());
    EXPECT_EQ("datasync:app_.ext.notifier_notifications_disk", items[2]);
    EXPECT_EQ(0u, items[5].find("datasync-broadcast:app_.pub.")) << items[5];
    // Two plus signs separate three parts inside the one broadcast item.
    EXPECT_EQ(2, std::count(items[5].begin(), items[5].end(), '+'));
    EXPECT_TRUE(s.tls_version == "TLSv1.2" || s.tls_version == "TLSv1.3") << s.tls_version;
    // No text was sent, so the recorder must not hold "connected". The sole report is reason 4,
    // unknown_error, with code 0 because the server sent no close code.
    pusher->stop();
    pusher.reset();
    // The thread's exit step tells that it ended before a subscription was confirmed.
    EXPECT_EQ(std::vector<std::string>{"disconnected 4 0"}, recorder->calls());
    recorder->clear();
    // The server notices the end a little later. Without this wait the next row's wait_for_live
    // could be satisfied by the old subscription.
    EXPECT_TRUE(wait_until([&] { return emulator.push().live() == 0; }));
  }
}

// Every way a connection ends reaches the handler with its reason and the
// server's close code.
TEST_F(push_connection_test, endings_are_reported) {
  // Reasons are the numbers of disconnect_reason: 1 is a network problem, 2 a close by the server,
  // 4 unknown. The 1011 row expects two reports: the close itself, then the thread's exit, which
  // adds reason 4 because no text had confirmed the subscription. The second repeats 1011, as the
  // last nonzero code is kept. Once a text has arrived, the close is reported alone.
  const struct {
    const char* name;
    push_fault fault;
    bool send_text;
    std::vector<std::string> expected;  // in order, at the end of the calls
  } cases[] = {
      {"close 1000 after a text", {push_fault::close_after, 503, 1, {}, 1000}, true,
       {"connected", "disconnected 2 1000"}},
      {"close 4000 after a text", {push_fault::close_after, 503, 1, {}, 4000}, true,
       {"connected", "disconnected 2 4000"}},
      {"close 1011 before any text", {push_fault::close_after, 503, 0, {}, 1011}, false,
       {"disconnected 2 1011", "disconnected 4 1011"}},
      {"upgrade refused 401", {push_fault::refuse, 401}, false, {"disconnected 1 0"}},
      {"upgrade refused 503", {push_fault::refuse, 503}, false, {"disconnected 1 0"}},
      {"connection reset", {push_fault::reset}, false, {"disconnected 1 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->clear();
    emulator.push().script_fault(c.fault);
    // Taken before start, because refused upgrades are counted too and the list grows from row to
    // row.
    const std::size_t before = emulator.push().subscriptions().size();
    auto pusher = connection();
    pusher->start();
    ASSERT_TRUE(emulator.push().wait_for_subscriptions(before + 1, std::chrono::seconds(30)));
    if (c.send_text) {
      ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
      // Serves as the first text, which is what turns an open connection into a "connected"
      // report. It is sent after the subscription is live, so that there is someone to receive it.
      emulator.push().ping(std::nullopt);
    }
    ASSERT_TRUE(wait_until([&] { return recorder->calls().size() >= c.expected.size(); })) << c.name;
    // A late second report would follow at once: let the thread end first.
    pusher->stop();
    pusher.reset();
    auto calls = recorder->calls();
    // The recorder also notes pings, which are the means here and not the subject; rfind with
    // position 0 tests for the prefix.
    calls.erase(std::remove_if(calls.begin(), calls.end(), [](const std::string& l) { return l.rfind("ping", 0) == 0; }),
                calls.end());
    EXPECT_EQ(c.expected, calls);
  }
}

// While the service requires a token, only a known one is upgraded.
TEST_F(push_connection_test, unknown_token_is_refused) {
  // Set before the connections start. A wrong token must end in 401, the right one in 101, the
  // HTTP status for a completed switch to WebSocket.
  emulator.tree().require_token("the-right-token");
  const struct {
    std::string token;
    unsigned status;
  } cases[] = {{"a-wrong-token", 401}, {"the-right-token", 101}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::size_t before = emulator.push().subscriptions().size();
    auto pusher = connection(c.token);
    pusher->start();
    ASSERT_TRUE(emulator.push().wait_for_subscriptions(before + 1, std::chrono::seconds(30)));
    // The newest entry belongs to this row, since the wait above saw the count rise by one.
    EXPECT_EQ(c.status, emulator.push().subscriptions().back().status);
    pusher->stop();
  }
}

// The off-line switch resets every subscription; the connection reports it as a
// close by the server without a code (the reset comes after the open, so the close handler hears it).
TEST_F(push_connection_test, offline_switch_ends_the_subscription) {
  auto pusher = connection();
  pusher->start();
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
  // Confirms the subscription first. An unconfirmed one would end with a further report of reason
  // 4, and the last call would no longer be the close.
  emulator.push().ping(60);
  ASSERT_TRUE(wait_until([&] { return has(recorder->calls(), "connected"); }));
  emulator.set_offline(true);
  // Calling back() is allowed here because "connected" is already on record, so the list is not
  // empty.
  ASSERT_TRUE(wait_until([&] { return recorder->calls().back().rfind("disconnected", 0) == 0; }));
  EXPECT_EQ("disconnected 2 0", recorder->calls().back());
  EXPECT_EQ(0u, emulator.push().live());
  emulator.set_offline(false);
  pusher.reset();
}

// Malformed texts are dropped one by one; the next good one still acts, on the same connection.
TEST_F(push_connection_test, malformed_texts_keep_the_connection) {
  auto pusher = connection();
  pusher->start();
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
  auto& push = emulator.push();
  // The bad frames fail at different depths: no JSON at all, a broken inner message, a diff
  // without values, a share without its details, an item without attributes, and a binary frame.
  // The inner message is JSON inside a JSON string, hence the doubled quoting.
  push.frame("not json at all");
  push.frame(R"({"operation":"message","service":"disk-json","message":"{broken"})");
  push.frame(R"({"operation":"message","service":"disk-json","message":"{\"root\":{\"tag\":\"diff\"}}"})");
  push.frame(R"({"operation":"message","service":"disk-json","message":"{\"root\":{\"tag\":\"share\",\"parameters\":{\"type\":\"invite_new\"}}}"})");
  push.frame(R"({"operation":"message","service":"disk-json","message":"{\"root\":{\"tag\":\"diff\"},\"values\":[{\"tag\":\"op\"}]}"})");
  push.frame("binary bytes", true);
  push.diff("ann", {{"new", "/disk/a.txt", "fid-1", "file"}});
  // Reads as change created (0), key, fid and resource type file (0). Frames arrive in order, so
  // once this line is there the six before it have been dealt with.
  ASSERT_TRUE(wait_until([&] { return has(recorder->calls(), "push 'ann' [file 0 /disk/a.txt 'fid-1' 0]"); }))
      << ::testing::PrintToString(recorder->calls());
  // The first text counts even though it was not JSON: the connection is confirmed by its arrival,
  // not by its content.
  EXPECT_EQ("connected", recorder->calls().front());
  for (const auto& call : recorder->calls()) EXPECT_EQ(std::string::npos, call.find("disconnected")) << call;
  // Still one subscription, so dropping a text did not cost the connection.
  EXPECT_EQ(1u, push.subscriptions().size());
  EXPECT_EQ(1u, push.live());
  pusher->stop();
}

// The emulator pushes its own changes: each call or client's request one push
// by its committer, items as the dispatcher reads them, a DataSync commit to
// the subscribers of that database.
TEST_F(push_connection_test, the_emulators_changes_arrive_as_pushes) {
  // From here the emulator's tree and databases send pushes of their own; the other tests send
  // theirs by hand.
  emulator.push().set_model_pushes(true);
  auto pusher = connection();
  pusher->start();
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
  auto& tree = emulator.tree();
  namespace ds = sarvel::test;
  const ds::datasync_db_ref notifications(".ext.notifier@notifications_disk");
  const std::string public_config =
      ds::datasync_model::public_config_id(sarvel::util::build_values::oauth_client_id(), "");
  // Created ahead of the rows. Creation takes revision 1, which is why the first insert below
  // returns 2 and the unviewed count after it 3.
  ASSERT_TRUE(emulator.datasync().create_database(notifications, "notifications"));
  std::string fid;
  // The rows build on one another and must keep their order: the first sets fid, the move turns
  // a.txt into b.txt, and publishing and trashing use the result. Expected lines are functions
  // because fid is unknown until the first change has run.
  const struct {
    const char* name;
    std::function<void()> change;
    std::function<std::string()> expected;
  } cases[] = {
      {"created by a named client",
       [&] {
         // Names the committer for as long as this object lives. It ends with the lambda, so the
         // next row expects an empty name.
         ds::cloud_tree_model::acting_as other(tree, "other.user");
         // Also creates the folder p, so the one push carries two items.
         tree.put_file("p/a.txt", "1");
         fid = tree.find("p/a.txt")->qfs_file_id;
       },
       [&] {
         // The last number of an item is its resource type: 1 for the folder, 0 for the file.
         return "push 'other.user' [file 0 /disk/p '" + tree.find("p")->qfs_file_id + "' 1] [file 0 /disk/p/a.txt '" +
                fid + "' 0]";
       }},
      {"changed", [&] { tree.put_file("p/a.txt", "2"); }, [&] { return "push '' [file 2 /disk/p/a.txt '" + fid + "' 0]"; }},
      {"moved", [&] { tree.move("p/a.txt", "p/b.txt"); },
       [&] { return "push '' [file 1 /disk/p/a.txt '" + fid + "' 0] [file 0 /disk/p/b.txt '" + fid + "' 0]"; }},
      {"published", [&] { tree.publish("p/b.txt", "https://127.0.0.1/public/b"); },
       [&] { return "push '' [publication 3 0 /disk/p/b.txt '" + fid + "' 0]"; }},
      {"trash emptied", [&] { tree.trash("p"); tree.empty_trash(); }, [&] { return std::string("push '' [clean]"); }},
      {"DataSync commit",
       [&] {
         ds::datasync_record meta;
         meta.collection_id = "meta";
         meta.record_id = "meta";
         meta.fields = {{"unviewed_count", ds::datasync_value::integer(3)}};
         // Returns the database's new revision, the same number the push must carry.
         ASSERT_EQ(2, emulator.datasync().insert_record(notifications, meta));
       },
       [&] { return std::string("push '' [db datasync .ext.notifier@notifications_disk 2]"); }},
      {"unviewed count", [&] { ASSERT_EQ(3, emulator.datasync().set_unviewed_count(ds::datasync_value::integer(5))); },
       [&] { return std::string("push '' [db datasync .ext.notifier@notifications_disk 3]"); }},
      {"public configuration commit is broadcast",
       [&] {
         ASSERT_TRUE(emulator.datasync().create_database(public_config, "config"));
         // This database counts for itself: revision 1 for its creation, 2 for the record,
         // whatever the notifications database has reached.
         ASSERT_EQ(2, emulator.datasync().set_record(public_config, {"config", "common", {}}));
       },
       [&] { return "push '' [db datasync-broadcast " + public_config + " 2]"; }},
      {"broadcast by test call", [&] { ASSERT_EQ(1u, emulator.push().broadcast_revision(public_config, 7)); },
       [&] { return "push '' [db datasync-broadcast " + public_config + " 7]"; }},
      {"share",
       [&] {
         // The 1u is the number of subscriptions reached. The line then shows the addressee actor
         // as 1, and the empty pairs of quotes around 660 are the folder's hash and gid, which
         // this share does not set.
         ASSERT_EQ(1u, emulator.push().share({"invite_new", "actor", "bob", "b-1", "Team", "/disk/Team", 660}));
       },
       [&] { return std::string("push '' [invite_new for 1 owner 'bob' 'b-1' folder 'Team' '' 660 '' '/disk/Team']"); }},
      {"share without rights",
       [&] { ASSERT_EQ(1u, emulator.push().share({"folder_unshared", "user", "", "", "Team", "/disk/Team", {}})); },
       [&] { return std::string("push '' [folder_unshared for 3 owner '' '' folder 'Team' '' 0 '' '/disk/Team']"); }},
      {"feed notification", [&] { ASSERT_EQ(1u, emulator.push().feed_notification(R"({"n":1})")); },
       [&] {
         // The number 1 comes out as the string "1", and the body is wrapped in a root with a tag
         // and parameters. Consumers therefore cannot rely on JSON number types in a feed
         // notification.
         return std::string(
             R"(push '' [feed {"root":{"tag":"notification_web_desktop_v1","parameters":{"n":"1"}}}])");
       }},
      {"logs requested", [&] { ASSERT_EQ(1u, emulator.push().request_logs()); },
       [&] { return std::string("push '' [log]"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before the change, so a line left by an earlier row cannot satisfy this one.
    recorder->clear();
    c.change();
    // Evaluated after the change for the sake of fid, which the first row fills in.
    const std::string expected = c.expected();
    // Looks for the line anywhere in the calls. Further pushes by the same row, such as one for
    // trashing p before the trash is emptied, do not disturb it.
    ASSERT_TRUE(wait_until([&] { return has(recorder->calls(), expected); }))
        << expected << "\n" << ::testing::PrintToString(recorder->calls());
  }
  // The push log keeps every frame in the order it went out, numbered upwards.
  const auto frames = emulator.push().frames_sent();
  // A lower bound, because a row may send more than one frame.
  ASSERT_GE(frames.size(), std::size(cases));
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_LT(frames[i - 1].sequence, frames[i].sequence);
    // The whole test runs on one connection, so a second subscription number would reveal a
    // reconnect.
    EXPECT_EQ(1u, frames[i].subscription);
  }
  // The message travels as an escaped string, so a backslash stands before each quote in the
  // frame. The last row asked for logs, hence the last frame.
  EXPECT_NE(std::string::npos, frames.back().text.find("\\\"type\\\":\\\"log\\\"")) << frames.back().text;
  pusher->stop();
}

// Silence ends a connection: after a text, after a ping's doubled interval,
// and also when it opened and never got a text.
TEST_F(push_connection_test, watchdog) {
  // 120 s become 1.2 s, a ping of 10 s allows 0.2 s.
  set_push_time_scale_for_test(0.01);
  // The ping of 10 s is doubled to 20 s, which the scale of 0.01 turns into 0.2 s. The other rows
  // run on the full 120 s, or 1.2 s here.
  const struct {
    const char* name;
    std::optional<int> ping;  // sent as the first text; nullopt: a diff
    bool send;
  } cases[] = {
      {"silence after a text", std::nullopt, true},
      {"silence after a ping with an interval", 10, true},
      {"silence after a ping without an interval", 0, true},
      {"opened, never a text", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->clear();
    auto pusher = connection();
    pusher->start();
    ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
    if (c.send) {
      // Tests whether the optional holds a value, not the value: the row with 0 still sends a
      // ping, and nullopt sends an empty diff.
      if (c.ping)
        emulator.push().ping(*c.ping);
      else
        emulator.push().diff("", {});
    }
    // Reason 3 is not_connected_in_time; the watchdog reports it for a connection that had been
    // confirmed as well.
    ASSERT_TRUE(wait_until([&] { return has(recorder->calls(), "disconnected 3 0"); }))
        << ::testing::PrintToString(recorder->calls());
    const auto calls = recorder->calls();
    // The row without a text must lack "connected", the others must have it.
    EXPECT_EQ(c.send, has(calls, "connected"));
    // Without a close frame: the socket goes with the connection object.
    pusher.reset();
    // The report alone does not close the socket, so the server's count is checked after the
    // object is gone.
    EXPECT_TRUE(wait_until([&] { return emulator.push().live() == 0; })) << "the connection was closed";
  }
}

// Texts that come more often than the watchdog's time keep the connection
// past several such times; the silence after the last one ends it, no sooner
// than that time.
TEST_F(push_connection_test, texts_keep_the_watchdog_away) {
  // 120 s become 2.4 s.
  set_push_time_scale_for_test(0.02);
  // Sending for 7.5 s spans just over three watchdog periods of 2.4 s, while the gaps of 0.3 s
  // stay at an eighth of one. A watchdog that counted from the open would fire inside the loop.
  auto pusher = connection();
  pusher->start();
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
  const auto begin = std::chrono::steady_clock::now();
  auto last_text = begin;
  // The texts themselves are spaced: each 0.3 s for 7.5 s.
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(7500)) {
    emulator.push().diff("", {});
    // Noted after the send and renewed each round, so the value left behind belongs to the final
    // text.
    last_text = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(has(recorder->calls(), "disconnected 3 0")) << "ended while texts still came";
  }
  ASSERT_TRUE(wait_until([&] { return has(recorder->calls(), "disconnected 3 0"); }))
      << ::testing::PrintToString(recorder->calls());
  const double quiet = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_text).count();
  // The limit is 2.3 s and not 2.4 s because the clock is read just after the send, when the
  // connection may already have the text. Polling in wait_until can only lengthen the measured
  // time.
  EXPECT_GE(quiet, 2.3) << "the watchdog's time counts from the last text";
  pusher.reset();
}

TEST_F(push_connection_test, certificate_and_verification) {
  {
    SCOPED_TRACE("unpinned certificate");
    // A second emulator whose certificate does not come from the authority that pinned accepts.
    cloud_emulator other({true});
    auto pusher = boost::make_shared<disk_pusher_impl>("t", recorder, "1", "s", pinned);
    pusher->set_endpoint(other.https_origin() + "/v2/subscribe/websocket");
    pusher->start();
    ASSERT_TRUE(wait_until([&] { return !recorder->calls().empty(); }));
    // A failed handshake counts as a network problem, with code 0 as no WebSocket existed to be
    // closed.
    EXPECT_EQ("disconnected 1 0", recorder->calls().front());
    EXPECT_TRUE(other.push().subscriptions().empty()) << "no upgrade reached the server";
  }
  {
    SCOPED_TRACE("no verification function");
    // The first block's pusher is already destroyed here, so no late report of its own can follow
    // the clear.
    recorder->clear();
    auto pusher = connection("t", "1", disk_pusher_impl::verify_function());
    pusher->start();
    // Read without waiting: with an empty verification function start reports the failure before
    // it returns. The client relies on its recursive mutex for such a report.
    EXPECT_EQ(std::vector<std::string>{"disconnected 1 0"}, recorder->calls());
    EXPECT_TRUE(emulator.push().subscriptions().empty()) << "nothing was connected";
  }
}

// The client: bounds, waits, reconnects and its stop.
class reconnecting_client_test : public push_connection_test {
protected:
  void SetUp() override {
    push_connection_test::SetUp();
    // Runs the timers of the client on a thread of their own, as reports come from the
    // connection's thread and the test calls from a third.
    worker = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // Dropping the work object lets run return when idle, and stop makes it return even with a
    // wait still armed. The join has to come before the fixture is destroyed, since destroying a
    // joinable std::thread ends the process.
    work.reset();
    io.stop();
    worker.join();
    push_connection_test::TearDown();
  }
  // Goes through the factory, so its limits on the bounds and its immediate first attempt are part
  // of what is tested. The cast back gives access to the delays, which disk_pusher does not offer.
  boost::shared_ptr<reconnectable_disk_pusher_impl> client(std::int32_t min_delay = 60, std::int32_t max_delay = 300) {
    return boost::dynamic_pointer_cast<reconnectable_disk_pusher_impl>(make_reconnectable_disk_pusher(
        io, "push-token", recorder, "4711", "session-1", pinned, min_delay, max_delay, boost::none, endpoint()));
  }

  boost::asio::io_service io;
  // Keeps run from returning at the start, when no timer is pending yet.
  std::unique_ptr<boost::asio::io_service::work> work = std::make_unique<boost::asio::io_service::work>(io);
  std::thread worker;
};

// Traced by row: 30 and 20 both become 60; setting 59 is below the minimum and leaves 300; setting
// 60 equals the minimum and is taken; 200 may exceed the original 100. A set value of 0 means the
// setter is not called.
TEST_F(reconnecting_client_test, delay_bounds) {
  const struct {
    std::int32_t min, max, set, expected_min, expected_max;
  } cases[] = {
      {30, 20, 0, 60, 60}, {60, 300, 59, 60, 300}, {60, 300, 60, 60, 60}, {90, 100, 200, 90, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + " " + std::to_string(c.max) + " " + std::to_string(c.set));
    emulator.push().script_fault({push_fault::silent});
    auto pusher = client(c.min, c.max);
    if (c.set) pusher->set_max_reconnect_delay(c.set);
    EXPECT_EQ(c.expected_min, pusher->min_reconnect_delay());
    EXPECT_EQ(c.expected_max, pusher->max_reconnect_delay());
    pusher->stop();
  }
}

// A refused attempt waits 5 to 60 s; after a connection that lived less than
// 28 minutes the waits grow to 5 to 300 s; each wait leads to one new attempt.
TEST_F(reconnecting_client_test, waits_and_reconnects) {
  // At this scale a draw of 5 waits 25 ms and one of 300 waits 1.5 s.
  set_push_time_scale_for_test(0.005);  // 60 s are 0.3 s
  emulator.push().script_fault({push_fault::refuse, 401});
  auto pusher = client();
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30))) << "a new attempt followed the refusal";
  // One refused and one accepted: the scripted fault applied to a single attempt.
  EXPECT_EQ(2u, emulator.push().subscriptions().size());
  EXPECT_GE(pusher->last_delay(), 5);
  EXPECT_LE(pusher->last_delay(), 60);
  // The refused attempt was never confirmed, so there is no connection time to measure and the
  // short bound stays.
  EXPECT_EQ(60, pusher->current_bound());

  emulator.push().ping(30);
  // Has to be seen before the close. on_connected records the time from which the connection's
  // life is measured; without it the bound would stay at 60.
  ASSERT_TRUE(wait_until([&] { return has(recorder->calls(), "connected"); }));
  EXPECT_FALSE(has(recorder->calls(), "ping 30")) << "pings stay with the connection";
  emulator.push().close_all(1000);
  // Refused, accepted and closed, and now the attempt after the second wait.
  ASSERT_TRUE(wait_until([&] { return emulator.push().subscriptions().size() >= 3; }));
  // Still raised although the third connection is up: it has had no text yet, and the bound falls
  // back with on_connected.
  EXPECT_EQ(300, pusher->current_bound()) << "the connection lived less than 28 minutes";
  EXPECT_GE(pusher->last_delay(), 5);
  EXPECT_LE(pusher->last_delay(), 300);
  pusher->stop();
  // Counted once stop has returned; an attempt made before that is legitimate.
  const std::size_t after_stop = emulator.push().subscriptions().size();
  EXPECT_TRUE(wait_until([&] { return emulator.push().live() == 0; }));
  EXPECT_EQ(after_stop, emulator.push().subscriptions().size()) << "no upgrade after stop";
}

TEST_F(reconnecting_client_test, seeds_differ_between_clients) {
  // Each client seeds itself once; the test seam fixes the seed.
  const auto first_delay = [&] {
    // A refusal is the quickest way to make the client draw a wait.
    emulator.push().script_fault({push_fault::refuse, 503});
    auto pusher = client();
    // last_delay is -1 until the first draw, so any value from 0 up means it has happened.
    EXPECT_TRUE(wait_until([&] { return pusher->last_delay() >= 0; }));
    // The scale is 1.0 here, so the wait lasts at least 5 s and no second draw replaces the value
    // before it is read and the client stopped.
    const std::int32_t delay = pusher->last_delay();
    pusher->stop();
    return delay;
  };
  set_push_seed_for_test(boost::none);
  std::set<std::int32_t> unseeded;
  for (int i = 0; i < 6; ++i) unseeded.insert(first_delay());
  // There are 56 possible waits, from 5 to 60, so six equal draws by chance come about once in 550
  // million runs.
  EXPECT_GT(unseeded.size(), 1u) << "six clients drew the same first wait";
  set_push_seed_for_test(7u);
  const std::int32_t a = first_delay();
  const std::int32_t b = first_delay();
  // The fixed seed would carry over into later tests, so it is removed as soon as both draws are
  // done.
  set_push_seed_for_test(boost::none);
  EXPECT_EQ(a, b);
}

// Stopping at awkward moments: no upgrade follows, every thread ends, no deadlock.
TEST_F(reconnecting_client_test, stop_at_any_moment) {
  set_push_time_scale_for_test(0.005);
  // The last row neither scripts a fault nor waits, so stop can meet the first attempt at whatever
  // stage it has reached.
  const struct {
    const char* name;
    std::optional<push_fault> fault;
    bool wait_live;
  } cases[] = {
      {"during a wait", push_fault{push_fault::refuse, 503}, false},
      {"during a stall", push_fault{push_fault::stall_after, 503, 1, std::chrono::seconds(30)}, true},
      {"while texts arrive", std::nullopt, true},
      {"right after the factory", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) emulator.push().script_fault(*c.fault);
    const std::size_t before = emulator.push().subscriptions().size();
    auto pusher = client();
    if (c.wait_live) {
      ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
      // Twenty pushes leave reports on their way while stop runs, which tries the order of locks
      // between the client and its connection.
      for (int i = 0; i < 20; ++i) emulator.push().diff("ann", {{"new", "/disk/x" + std::to_string(i), "f", "file"}});
    } else if (c.fault) {
      // A refused attempt does not become live, so its arrival is awaited by count instead.
      ASSERT_TRUE(emulator.push().wait_for_subscriptions(before + 1, std::chrono::seconds(30)));
    }
    pusher->stop();
    // Taken after stop has returned, because the attempt under way may or may not have reached the
    // server by then.
    const std::size_t at_stop = emulator.push().subscriptions().size();
    pusher.reset();
    EXPECT_TRUE(wait_until([&] { return emulator.push().live() == 0; }));
    // Longer than the longest scaled wait (300 s become 1.5 s): no new subscription.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    // A timer that survived stop would have fired during the 1.6 s and added a subscription.
    EXPECT_EQ(at_stop, emulator.push().subscriptions().size()) << "no upgrade after stop";
  }
}

}  // namespace
}  // namespace sarvel::websock
