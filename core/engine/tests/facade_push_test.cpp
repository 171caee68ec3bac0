// The facade's push channel: built with the account and the proxy, replaced
// and stopped, and what its three kinds of event make the facade do, driven
// as the dispatcher drives them.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/http/http_client.hpp"
#include "core/http/http_connection.hpp"
#include "core/push/disk_pusher.hpp"
#include "core/push/push_consumers.hpp"
#include "core/push/push_dispatcher.hpp"
#include "core/push/push_events.hpp"
#include "core/state/common_db.hpp"
#include "core/state/common_db_impl.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/pointer_cast.hpp>

namespace sarvel::core::detail {
namespace {

using sarvel::websock::reconnectable_disk_pusher;

class facade_push_test : public facade_fixture {
protected:
  // Started with the network up: the channel exists.
  boost::shared_ptr<core_application> started_facade(const boost::shared_ptr<recording_handler>& handler) {
    auto facade = make_facade();
    facade->configure(start_values());
    facade->set_event_handler(handler);
    facade->start(false, false);
    return facade;
  }

  std::size_t requests_to(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : emulator.requests_seen())
      if (request.method == method && request.path == path) ++count;
    return count;
  }
};

TEST_F(facade_push_test, no_channel_without_the_account) {
  const struct {
    const char* name;
    bool token;
    bool uid;
  } cases[] = {{"no token", false, true}, {"no uid", true, false}, {"neither", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto facade = make_facade();
    ClientInfo info = start_values();
    if (!c.token) info.token.clear();
    if (!c.uid) info.uid.clear();
    facade->configure(info);
    facade->setup_push();
    EXPECT_FALSE(facade->push_dispatcher);
    EXPECT_FALSE(facade->pusher);
    facade->reset();
    EXPECT_FALSE(boost::filesystem::exists(settings / L"push.log")) << "no log file either";
  }
}

// The channel takes the account, the session, the client's connection kind and the
// proxy; a second set-up stops the first channel; no secret reaches its log.
TEST_F(facade_push_test, channel_set_up_replaced_and_stopped) {
  const auto handler = boost::make_shared<recording_handler>();
  auto facade = make_facade();
  facade->configure(start_values());
  facade->set_event_handler(handler);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(emulator.proxy_port());
  facade->set_proxy({proxy_url, "push-proxy-user", "push-proxy-pass"});
  facade->setup_push();

  ASSERT_TRUE(facade->push_dispatcher);
  ASSERT_TRUE(facade->pusher);
  EXPECT_EQ(settings / L"push.log", facade->push_dispatcher->log_file());
  EXPECT_TRUE(boost::dynamic_pointer_cast<push_notification_handler>(facade->push_dispatcher->notification_handler()));
  EXPECT_TRUE(boost::dynamic_pointer_cast<share_events_handler>(facade->push_dispatcher->share_handler()));
  const auto first = boost::dynamic_pointer_cast<reconnectable_disk_pusher>(facade->pusher);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->holds_token(token));
  EXPECT_EQ("4711", first->uid());
  EXPECT_EQ(facade->client_info.session_id, first->session_id());
  EXPECT_EQ(60, first->shortest_delay());
  EXPECT_EQ(300, first->longest_delay());
  EXPECT_EQ(facade->push_dispatcher, first->dispatcher());
  EXPECT_EQ(proxy_url, first->proxy().host);
  EXPECT_EQ("push-proxy-user", first->proxy().user);
  EXPECT_EQ("push-proxy-pass", first->proxy().password);
  EXPECT_EQ(60000, first->proxy().timeout_ms);
  ASSERT_TRUE(first->connection_factory());
  EXPECT_TRUE(first->connection_factory()->equals(*facade->http_client()->connection_factory()))
      << "the channel connects the way the client's requests do";
  EXPECT_FALSE(first->connection_factory()->equals(sarvel::core::http::http_connection()))
      << "through the proxy, not directly";

  // The registrations reach the facade's handlers.
  push_events feed;
  feed.feed_notifications = {"{\"n\":1}"};
  facade->push_dispatcher->publish_events(feed);
  facade->push_dispatcher->publish_share_notification("/shared", share_notification_type(3), "friend",
                                                      share_notification_action_type(2), "/shared/a", "https://l/a",
                                                      "a.txt");
  EXPECT_EQ(std::vector<std::string>{"{\"n\":1}"}, handler->rivule_texts());
  EXPECT_EQ(std::vector<std::string>{"/shared|3|friend|2|/shared/a|https://l/a|a.txt"}, handler->share_texts());

  facade->set_no_proxy();
  const auto old_dispatcher = facade->push_dispatcher;
  facade->setup_push();
  const auto second = boost::dynamic_pointer_cast<reconnectable_disk_pusher>(facade->pusher);
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_NE(old_dispatcher, facade->push_dispatcher);
  EXPECT_TRUE(first->stopped()) << "at most one channel runs";
  EXPECT_FALSE(second->stopped());
  EXPECT_TRUE(second->proxy().host.empty());
  EXPECT_TRUE(second->proxy().user.empty());
  EXPECT_EQ(0, second->proxy().timeout_ms);
  EXPECT_TRUE(second->connection_factory()->equals(sarvel::core::http::http_connection())) << "direct again";

  facade->stop_push();
  EXPECT_FALSE(facade->pusher);
  EXPECT_FALSE(facade->push_dispatcher);
  EXPECT_TRUE(second->stopped());
  facade->reset();

  const std::string text = read(settings / L"push.log");
  EXPECT_EQ(2u, count_of(text, "PUSHER created, uid: 4711")) << text;
  EXPECT_EQ(2u, count_of(text, "PUSHER stopped, uid: 4711")) << text;
  for (const std::string secret : {std::string(token), std::string("push-proxy-user"), std::string("push-proxy-pass")})
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
}

// Each flag of a push batch does its one thing; feed notifications go to the
// interface one by one, in order.
TEST_F(facade_push_test, push_event_flags) {
  const auto handler = boost::make_shared<recording_handler>();
  auto facade = started_facade(handler);
  ASSERT_TRUE(facade->network_up);
  ASSERT_TRUE(wait_until([&] { return facade->common_db() &&
                                      !boost::dynamic_pointer_cast<common_db_impl>(facade->common_db())
                                           ->update_cycle_running(); }));

  // Feed notifications alone call the interface once per text and nothing else.
  {
    const std::size_t log_size = core_log().size();
    push_events events;
    events.feed_notifications = {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"};
    facade->on_push_events(events);
    EXPECT_EQ((std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}), handler->rivule_texts());
    EXPECT_EQ(3, handler->other_calls());
    EXPECT_EQ(log_size, core_log().size()) << "no request was started";
  }
  {
    push_events events;
    events.trash_cleaned = true;
    events.logs_requested = true;
    facade->on_push_events(events);
    EXPECT_EQ(1, handler->trash_cleaned);
    EXPECT_EQ(1, handler->logs_requested);
  }
  {
    facade->gallerix_refresh_pending = false;
    push_events events;
    events.gallerix_changed = true;
    facade->on_push_events(events);
    EXPECT_TRUE(facade->gallerix_refresh_pending) << "the minute timer acts on it";
  }
  {
    ASSERT_TRUE(facade->contents_refreshed_at.is_not_a_date_time());
    push_events events;
    events.contents_changed = true;
    facade->on_push_events(events);
    EXPECT_FALSE(facade->contents_refreshed_at.is_not_a_date_time());
    EXPECT_NE(std::string::npos, core_log().find("DIFF request_")) << "the cloud view is read again";
  }
  {
    push_events events;
    events.operations_changed = true;
    facade->on_push_events(events);
    EXPECT_TRUE(wait_until([&] { return requests_to("GET", "/v1/disk/operations") == 1; }));
  }
  {
    const std::size_t before = requests_to("GET", "/v1/disk");
    push_events events;
    events.disk_info_changed = true;
    facade->on_push_events(events);
    EXPECT_TRUE(wait_until([&] { return requests_to("GET", "/v1/disk") > before; }));
  }
  {
    push_events events;
    events.reload_config = true;
    facade->on_push_events(events);
    EXPECT_TRUE(boost::dynamic_pointer_cast<common_db_impl>(facade->common_db())->update_cycle_running())
        << "the common database is read again";
  }
  EXPECT_EQ((std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}), handler->rivule_texts());
  facade->reset();
}

// Of the DataSync revisions, only the common configuration database of the
// "datasync" service is read again.
TEST_F(facade_push_test, datasync_routing) {
  const auto handler = boost::make_shared<recording_handler>();
  auto facade = started_facade(handler);
  const auto database = boost::dynamic_pointer_cast<common_db_impl>(facade->common_db());
  ASSERT_TRUE(database);
  ASSERT_TRUE(wait_until([&] { return !database->update_cycle_running(); }));
  const auto cycles = boost::make_shared<std::atomic<int>>(0);
  database->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
  const std::string external = sarvel::test::datasync_model::external_id();
  sarvel::test::datasync_fields fields;
  fields.push_back({"UseRestDiffsForce", sarvel::test::datasync_value::string("1")});
  const auto revision = static_cast<std::int32_t>(
      emulator.datasync().insert_record(external, {"config_v3", "windows", fields}));
  ASSERT_GT(revision, 1);

  const struct {
    const char* service;
    std::string database;
  } ignored[] = {
      {"datasync", ".ext.notifier@notifications_disk"},
      {"datasync", "_sarvel_config_db_v1"},
      {"datasync-broadcast", ".pub.sarvel@common"},
      {"datasync-broadcast", external},
      {"other", external},
      {"datasync", sarvel::test::datasync_model::public_id()},
  };
  ASSERT_TRUE(facade->push_dispatcher);
  for (const auto& c : ignored) {
    SCOPED_TRACE(std::string(c.service) + " " + c.database);
    facade->push_dispatcher->publish_database_revision(c.service, c.database, revision);
    EXPECT_FALSE(database->update_cycle_running());
  }
  EXPECT_EQ(0, *cycles);

  facade->push_dispatcher->publish_database_revision("datasync", external, revision);
  ASSERT_TRUE(wait_until([&] { return *cycles == 1; })) << "the common database followed the revision";
  EXPECT_EQ("1", facade->common_db()->configuration("").at("UseRestDiffsForce"));
  ASSERT_TRUE(wait_until([&] { return handler->config_updates > 0; }));
  EXPECT_TRUE(facade->diffs_force) << "the switches were read again";
  facade->reset();
}

TEST_F(facade_push_test, events_after_the_facade_is_gone_are_ignored) {
  const auto handler = boost::make_shared<recording_handler>();
  boost::shared_ptr<sarvel::websock::push_dispatcher_impl> dispatcher;
  {
    auto facade = started_facade(handler);
    dispatcher = facade->push_dispatcher;
    ASSERT_TRUE(dispatcher);
    facade->reset();
  }
  push_events events;
  events.trash_cleaned = true;
  events.feed_notifications = {"{}"};
  dispatcher->publish_events(events);
  dispatcher->publish_database_revision("datasync", ".ext.sarvel@common", 99);
  dispatcher->publish_share_notification("/f", share_notification_type(0), "u", share_notification_action_type(0), "",
                                         "", "n");
  EXPECT_EQ(0, handler->other_calls());
}

}  // namespace
}  // namespace sarvel::core::detail
