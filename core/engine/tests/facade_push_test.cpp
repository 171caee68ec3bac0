// The facade's push channel: built with the account and the proxy, replaced
// and stopped, and what its three kinds of event make the facade do, driven
// as the push handler drives them.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/http/http_client.hpp"
#include "core/http/http_connection.hpp"
#include "core/push/push_events.hpp"
#include "core/push/reconnectable_disk_pusher.hpp"
#include "core/push/uploader_push_handler.hpp"
#include "core/state/common_db.hpp"
#include "core/state/common_db_impl.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/pointer_cast.hpp>

namespace sarvel::core::detail {
namespace {

using sarvel::websock::reconnectable_disk_pusher_impl;

sarvel::websock::event::datatsync_database_revision_event revision_event(const std::string& service,
                                                                         const std::string& database,
                                                                         std::int32_t revision) {
  sarvel::websock::event::datatsync_database_revision_event e;
  e.service = service;
  e.database_id = database;
  e.revision = revision;
  return e;
}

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
    EXPECT_FALSE(facade->push_handler);
    EXPECT_FALSE(facade->pusher);
    facade->reset();
    EXPECT_FALSE(boost::filesystem::exists(settings / L"push.log")) << "no log file either";
  }
}

// The channel subscribes with the account and the session, through the proxy
// when one is set; a second set-up stops the first channel; no secret reaches its log.
TEST_F(facade_push_test, channel_set_up_replaced_and_stopped) {
  const auto handler = boost::make_shared<recording_handler>();
  auto facade = make_facade();
  facade->configure(start_values());
  facade->set_event_handler(handler);
  emulator.require_proxy_auth("push-proxy-user", "push-proxy-pass");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(emulator.proxy_port());
  facade->set_proxy({proxy_url, "push-proxy-user", "push-proxy-pass"});
  facade->setup_push();

  ASSERT_TRUE(facade->push_handler);
  const auto first = boost::dynamic_pointer_cast<reconnectable_disk_pusher_impl>(facade->pusher);
  ASSERT_TRUE(first);
  EXPECT_EQ(60, first->min_reconnect_delay());
  EXPECT_EQ(300, first->max_reconnect_delay());
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30))) << "subscribed through the proxy";
  const auto through_proxy = emulator.push().subscriptions().back();
  EXPECT_EQ(token, through_proxy.value("oauth_token"));
  EXPECT_EQ("4711", through_proxy.value("uid"));
  EXPECT_EQ(facade->client_info.session_id, through_proxy.value("session"));
  EXPECT_EQ("disk_desktop_win", through_proxy.value("client"));
  std::size_t connects = 0;
  for (const auto& r : emulator.requests_seen())
    if (r.method == "CONNECT" && r.listener == "proxy") {
      ++connects;
      EXPECT_EQ(0u, r.header("Proxy-Authorization").find("Basic ")) << "credentials go to the proxy";
    }
  EXPECT_EQ(1u, connects);

  facade->set_no_proxy();
  const auto old_handler = facade->push_handler;
  facade->setup_push();
  const auto second = boost::dynamic_pointer_cast<reconnectable_disk_pusher_impl>(facade->pusher);
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_NE(old_handler, facade->push_handler);
  ASSERT_TRUE(wait_until([&] {
    const auto all = emulator.push().subscriptions();
    return all.size() >= 2 && all.front().closed && emulator.push().live() == 1;
  })) << "at most one channel runs";

  facade->stop_push();
  EXPECT_FALSE(facade->pusher);
  EXPECT_FALSE(facade->push_handler);
  EXPECT_TRUE(wait_until([&] { return emulator.push().live() == 0; }));
  facade->reset();

  const std::string text = read(settings / L"push.log");
  EXPECT_NE(std::string::npos, text.find("PULSEN resetting event handler")) << text;
  for (const std::string& secret : {std::string(token), std::string("push-proxy-user"), std::string("push-proxy-pass")}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, core_log().find(secret)) << secret;
  }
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
    // A cycle can end before the next line runs: count the cycles' ends.
    const auto cycles = boost::make_shared<std::atomic<int>>(0);
    facade->common_db()->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
    push_events events;
    events.reload_config = true;
    facade->on_push_events(events);
    EXPECT_TRUE(wait_until([&] { return *cycles == 1; })) << "the common database is read again";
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
  ASSERT_TRUE(facade->push_handler);
  for (const auto& c : ignored) {
    SCOPED_TRACE(std::string(c.service) + " " + c.database);
    facade->push_handler->visit(revision_event(c.service, c.database, revision));
    EXPECT_FALSE(database->update_cycle_running());
  }
  EXPECT_EQ(0, *cycles);

  facade->push_handler->visit(revision_event("datasync", external, revision));
  ASSERT_TRUE(wait_until([&] { return *cycles == 1; })) << "the common database followed the revision";
  EXPECT_EQ("1", facade->common_db()->configuration("").at("UseRestDiffsForce"));
  ASSERT_TRUE(wait_until([&] { return handler->config_updates > 0; }));
  EXPECT_TRUE(facade->diffs_force) << "the switches were read again";
  facade->reset();
}

// A push service whose certificate the pins refuse: the attempt fails, the
// log says so, the core records the failed connection, and no upgrade is made.
TEST_F(facade_push_test, unpinned_push_service) {
  const auto handler = boost::make_shared<recording_handler>();
  auto facade = started_facade(handler);
  sarvel::test::cloud_emulator unpinned({true});
  facade->push_endpoint = unpinned.https_origin() + "/v2/subscribe/websocket";
  facade->setup_push();
  const auto log_has = [&](const std::string& text) {
    return wait_until([&] { return read(settings / L"push.log").find(text) != std::string::npos; });
  };
  EXPECT_TRUE(log_has("PULSEN disconnect reason: network problem\n"));
  EXPECT_TRUE(log_has("PULSEN going to reconnect\n"));
  EXPECT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->environment.push_state_code == 5039;
  }));
  EXPECT_TRUE(unpinned.push().subscriptions().empty());
  facade->reset();
}

// The network and the proxy switch (each sets the channel up again) while the
// service pushes: no deadlock, one channel at the end, and a reset joins it all.
TEST_F(facade_push_test, switches_while_the_service_pushes) {
  const auto handler = boost::make_shared<recording_handler>();
  auto facade = started_facade(handler);
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
  std::atomic<bool> pushing{true};
  std::thread service([&] {
    int n = 0;
    while (pushing) {
      emulator.push().diff("ann", {{"new", "/disk/p" + std::to_string(n++), "f", "file"}});
      emulator.push().message("disk-json", R"({"root":{"tag":"share","parameters":{"type":"invite_new","for":"actor"}},"values":[]})");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(emulator.proxy_port());
  for (int round = 0; round < 4; ++round) {
    facade->set_proxy({proxy_url, "", ""});
    facade->on_network_state(connection_state_param(false, nullptr));
    facade->on_network_state(connection_state_param(true, nullptr));
    facade->set_no_proxy();
  }
  ASSERT_TRUE(wait_until([&] { return emulator.push().live() == 1; })) << "one channel after the switches";
  pushing = false;
  service.join();
  facade->reset();
  EXPECT_TRUE(wait_until([&] { return emulator.push().live() == 0; }));
}

TEST_F(facade_push_test, events_after_the_facade_is_gone_are_ignored) {
  const auto handler = boost::make_shared<recording_handler>();
  boost::shared_ptr<uploader_push_handler> push_handler;
  {
    auto facade = started_facade(handler);
    push_handler = facade->push_handler;
    ASSERT_TRUE(push_handler);
    facade->reset();
  }
  // The callbacks hold the facade weakly. (Posting needs the facade's pool, which went with it:
  // the facade's stop of the channel joins every thread that could still post.)
  push_handler->visit(revision_event("datasync", ".ext.sarvel@common", 99));
  sarvel::websock::event::trash_clean_event cleaned;
  push_handler->visit(cleaned);
  EXPECT_EQ(0, handler->other_calls());
}

}  // namespace
}  // namespace sarvel::core::detail
