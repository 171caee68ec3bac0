// The UI push handler: its log lines, the refresh request each push makes,
// and that every notification is passed on to the next handler at once.
#include "core/push/uploader_push_handler.hpp"
#include "core/push/tests/push_recorder.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

namespace ev = sarvel::websock::event;

class uploader_push_handler_test : public ::testing::Test {
protected:
  uploader_push_handler_test() {
    handler = boost::make_shared<uploader_push_handler>(io, next, boost::shared_ptr<share_events_handler>());
    handler->open_log(folder.path() / L"push.log");
    handler->set_refresh_callback([this](const push_events& e) { requests.push_back(e); });
    handler->set_datasync_callback([this](const std::string& s, const std::string& d, std::int32_t r) {
      revisions.push_back(s + " " + d + " " + std::to_string(r));
    });
  }
  // Runs what the handler posted.
  void run() {
    io.restart();
    io.run();
  }
  std::string log_text() {
    handler.reset();
    std::string text = sarvel::test::temp_folder::read_file(folder.path() / L"push.log");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }

  sarvel::test::temp_folder folder;
  boost::asio::io_service io;
  boost::shared_ptr<sarvel::websock::testing::push_recorder> next =
      boost::make_shared<sarvel::websock::testing::push_recorder>();
  boost::shared_ptr<uploader_push_handler> handler;
  std::vector<push_events> requests;
  std::vector<std::string> revisions;
};

TEST_F(uploader_push_handler_test, log_lines) {
  const struct {
    const char* name;
    int reason;
    int code;
    std::string lines;
  } cases[] = {
      {"network problem", 1, 0, "PULSEN disconnect reason: network problem\nPULSEN going to reconnect\n"},
      {"closed with a code", 2, 1000,
       "PULSEN disconnect reason: closed by server, remote_close_code: 1000\nPULSEN going to reconnect\n"},
      {"unsubscribed", 0, 1000, "PULSEN disconnect reason: client unsubscribed, remote_close_code: 1000\n"},
      {"watchdog", 3, 0, "PULSEN disconnect reason: not connected in time\nPULSEN going to reconnect\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler = boost::make_shared<uploader_push_handler>(io, next, boost::shared_ptr<share_events_handler>());
    const auto log = folder.path() / (std::to_wstring(&c - cases) + L".log");
    handler->open_log(log);
    handler->on_disconnected(sarvel::websock::subscription_handler::disconnect_reason(c.reason), c.code);
    EXPECT_EQ("disconnected " + std::to_string(c.reason) + " " + std::to_string(c.code), next->calls().back())
        << "passed on at once";
    run();
    handler.reset();
    std::string text = sarvel::test::temp_folder::read_file(log);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    // Each line carries the log's time prefix.
    std::string bare;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      bare += line.substr(line.find(' ') + 1) + "\n";
      at = end + 1;
    }
    EXPECT_EQ(c.lines + "PULSEN resetting event handler\n", bare);
  }
}

TEST_F(uploader_push_handler_test, refresh_requests) {
  const auto file = [](const std::string& key) {
    auto e = boost::make_shared<ev::file_folder_event>();
    e->key = key;
    return e;
  };
  auto feed = boost::make_shared<ev::rivule_notification_event>();
  feed->text = "{}";
  auto invite_owner = boost::make_shared<ev::invite_new_event>();
  invite_owner->addressee = ev::owner;
  auto invite_actor = boost::make_shared<ev::invite_new_event>();
  invite_actor->addressee = ev::actor;
  auto database = boost::make_shared<ev::datatsync_database_revision_event>();
  database->service = "datasync";
  database->database_id = "d";
  database->revision = 3;

  push_events marked(true);
  push_events gallerix(true);
  gallerix.gallerix_changed = true;
  push_events feed_only;
  feed_only.feed_notifications = {"{}"};
  push_events operations;
  operations.operations_changed = true;
  push_events trash;
  trash.disk_info_changed = trash.trash_cleaned = true;
  push_events logs;
  logs.logs_requested = true;

  const struct {
    const char* name;
    std::vector<boost::shared_ptr<ev::base_event>> events;
    std::vector<push_events> expected;
  } cases[] = {
      {"file change", {file("/disk/a")}, {marked}},
      {"photo area", {file("/gallerix/a.jpg")}, {gallerix}},
      {"the word elsewhere", {file("/disk/gallerix/a.jpg")}, {marked}},
      {"feed only", {feed}, {feed_only}},
      {"operation", {boost::make_shared<ev::operation_event>()}, {operations}},
      {"trash", {boost::make_shared<ev::trash_clean_event>()}, {trash}},
      {"log", {boost::make_shared<ev::log_event>()}, {logs}},
      {"invite to the owner", {invite_owner}, {marked}},
      {"invite to the actor", {invite_actor}, {}},
      {"nothing", {}, {}},
      {"database revision", {database}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests.clear();
    auto push = boost::make_shared<ev::push>();
    push->events = c.events;
    handler->on_push(push);
    run();
    EXPECT_EQ(c.expected.size(), requests.size());
    if (requests.size() == c.expected.size())
      for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_TRUE(c.expected[i] == requests[i]) << i;
  }
  EXPECT_EQ(std::vector<std::string>{"datasync d 3"}, revisions);

  requests.clear();
  handler->on_connected();
  handler->on_text("{\"raw\":1}");
  handler->on_ping(30);
  run();
  push_events subscribed(true);
  subscribed.reload_config = true;
  ASSERT_EQ(1u, requests.size());
  EXPECT_TRUE(subscribed == requests[0]) << "the after-subscription refresh";
  const auto calls = next->calls();
  EXPECT_EQ("connected", calls[calls.size() - 2]);
  EXPECT_EQ("text {\"raw\":1}", calls.back()) << "pings are not passed on";
  const std::string text = log_text();
  EXPECT_NE(std::string::npos, text.find("PULSEN server connected\n"));
  EXPECT_NE(std::string::npos, text.find("{\"raw\":1}\n"));
}

}  // namespace
}  // namespace sarvel::core::detail
