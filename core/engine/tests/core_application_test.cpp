// The facade driven as the user interface drives it: create, install info,
// configure, event handler, start and reset, with its real engine on real
// folders against the emulator; its start values, remote switches and proxy.
#include "core/engine/core_application.hpp"
#include "core/engine/tests/facade_fixture.hpp"

#include "core/engine/tests/facade_fixture.hpp"

#include "core/engine/core_event_handler.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/connection_detector.hpp"
#include "core/http/rest_caller.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/common_db.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/fs/path_rules.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own. Emulator, folders,
// token and log readers come from the fixture.
class core_application_test : public facade_fixture {};

// Takes one facade through configure, handler, start and reset, and repeats start and reset to
// show that the second call changes nothing. The core log is checked last because reset writes its
// final lines.
TEST_F(core_application_test, starts_the_engine_and_resets_once) {
  auto facade = make_facade();
  EXPECT_TRUE(facade->is_application_state(core_application::application_state_stopped));
  facade->configure(start_values());
  const ClientInfo values = facade->client_info;
  // The id expected here is 32 lowercase hex digits; the next test passes one in another form and
  // finds it unchanged.
  EXPECT_TRUE(std::regex_match(values.session_id, std::regex("[0-9a-f]{32}"))) << values.session_id;

  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  // start returns 2 on a running facade, also when repeated, and stop returns 1 on a stopped one.
  EXPECT_EQ(2, facade->start(true, true));
  // Two states are joined in one mask: it is enough that the facade is in one of them.
  EXPECT_TRUE(facade->is_application_state(core_application::application_state_started |
                                           core_application::application_state_stopping));
  // Kept to compare after the second start, which must not build another monitor.
  const auto monitor = facade->monitor;
  EXPECT_EQ(2, facade->start(true, true)) << "a second start changes nothing";
  EXPECT_EQ(monitor, facade->monitor);

  // The engine's log reaches its file with a delay, so it is polled instead of read once.
  ASSERT_TRUE(wait_until([&] { return engine_log().find("Syncing enabled") != std::string::npos; })) << engine_log();
  EXPECT_NE(std::string::npos, engine_log().find("Install id: abcd9876543210FEDCBA9876543210FE"));
  // The folder bears the first four characters of the install id logged above.
  EXPECT_TRUE(boost::filesystem::is_directory(root / L".sync" / L"abcd")) << "the data folder of the install id";
  // The engine's requests carry the account and the client's identification.
  ASSERT_TRUE(wait_until([&] { return !emulator.requests_seen().empty(); }));
  // The User-Agent is the whole client info as JSON. The expected text is therefore built from the
  // facade's copy, which holds the session id in use.
  const std::string agent = ClientInfo::ToJson(values);
  EXPECT_NE(std::string::npos, agent.find("\"session_id\":\"" + values.session_id + "\""));
  for (const auto& request : emulator.requests_seen()) {
    // The push subscription names the account in its query, as its service asks.
    if (request.path == "/v2/subscribe/websocket") continue;
    EXPECT_EQ(std::string("OAuth ") + token, request.header("Authorization")) << request.target;
    EXPECT_EQ(agent, request.header("User-Agent")) << request.target;
  }

  facade->reset();
  EXPECT_TRUE(facade->is_application_state(core_application::application_state_stopped));
  // A thread that is still running and owned would be joinable, so reset has already dealt with it
  // when it returns.
  EXPECT_FALSE(facade->io_thread.joinable());
  EXPECT_TRUE(facade->engine->sync_folder.empty() && !facade->engine->requests_accepted)
      << "reset returns once the engine stopped";
  EXPECT_TRUE(wait_until([&] { return engine_log().find("Stopped") != std::string::npos; })) << engine_log();
  facade->reset();
  EXPECT_EQ(1, facade->stop()) << "a stopped facade stays stopped";

  const std::string text = core_log();
  const std::string start_line = "Starting (3.0.8.2489), uid: 4711, token: 1, settings_folder: " +
                                 wide_to_utf8(settings.wstring()) + ", tmp_folder: " + wide_to_utf8(tmp.wstring()) +
                                 ", sync_folder: " + wide_to_utf8(root.wstring()) + "\n";
  // The reset line comes before the stopping states: reset stops the running facade itself and
  // closes the log as its last step.
  expect_in_order(text, {start_line, "core_application::set_event_handler: 1\n",
                         "APP: application_state_starting\n", "APP: application_state_started\n",
                         "core_application::reset\n", "APP: application_state_stopping\n",
                         "APP: application_state_stopped\n", "core_application::close_log\n"});
  EXPECT_EQ(1u, count_of(text, "core_application::reset")) << "the second reset does nothing";
  EXPECT_EQ(1u, count_of(text, "APP: application_state_starting")) << "the second start logs nothing";
  // The start line tells only that a token was given, as "token: 1"; its text must be in neither
  // log.
  EXPECT_EQ(std::string::npos, text.find(token));
  EXPECT_EQ(std::string::npos, engine_log().find(token));
}

// Covers a facade that is configured but never started: defaults are filled in, handlers can be
// set and taken away, and stop and reset have nothing running to end.
TEST_F(core_application_test, stop_and_handler_before_start) {
  auto facade = make_facade();
  ClientInfo info = start_values();
  // These empty values change the start line: no version in brackets, nothing after "uid:" and
  // "token: 0".
  info.token.clear();
  info.uid.clear();
  info.vsn.clear();
  info.session_id = "kept-session";
  info.gallerix_enabled = 1;
  facade->configure(info);
  EXPECT_EQ("kept-session", facade->client_info.session_id);
  EXPECT_EQ((tmp / L"gallerix").wstring(), facade->client_info.gallerix_folder)
      << "the unlimited-photo folder defaults under the temporary base";

  EXPECT_EQ(1, facade->stop()) << "never started: nothing to stop";
  {
    // The facade takes the handler as a weak pointer, so this one is gone at the end of the block
    // and must not be kept alive by the facade. The log shows 1 for a handler and 0 for an empty
    // pointer.
    const auto gone = boost::make_shared<recording_handler>();
    facade->set_event_handler(gone);
  }
  facade->set_event_handler(boost::weak_ptr<core_event_handler>());
  facade->reset();
  const std::string text = core_log();
  EXPECT_NE(std::string::npos, text.find("Starting, uid: , token: 0, settings_folder: ")) << text;
  EXPECT_NE(std::string::npos, text.find("core_application::set_event_handler: 1\n"));
  EXPECT_NE(std::string::npos, text.find("core_application::set_event_handler: 0\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("APP: ")) << "stop on a stopped facade logs nothing";
  expect_in_order(text, {"core_application::reset\n", "core_application::close_log\n"});

  ClientInfo off = start_values();
  off.gallerix_enabled = 0;
  auto second = make_facade();
  second->configure(off);
  EXPECT_TRUE(second->client_info.gallerix_folder.empty()) << "a disabled copy keeps no folder";
}

// The switches the service sets in the common database, read as integers.
TEST_F(core_application_test, remote_switches_from_the_common_database) {
  auto facade = make_facade();
  facade->configure(start_values());
  // The listener holds the counter by value of its pointer, so the counter lives as long as the
  // listener does, even if the test ends first.
  const auto cycles = boost::make_shared<std::atomic<int>>(0);
  facade->database->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
  const std::string db = sarvel::test::datasync_model::public_id();
  using sarvel::test::datasync_value;
  // Replaces the whole record, so no field of the previous case is left over, then waits for a
  // database cycle. The count is read before refresh, so a cycle that ends at once is not missed.
  auto set_config = [&](const std::vector<std::pair<std::string, datasync_value>>& fields) {
    emulator.datasync().delete_record(db, "config_v3", "windows");
    sarvel::test::datasync_fields record;
    for (const auto& f : fields) record.push_back(f);
    emulator.datasync().insert_record(db, {"config_v3", "windows", record});
    const int before = *cycles;
    facade->database->refresh();
    return wait_until([&] { return *cycles > before; });
  };
  const auto text = [](const char* v) { return datasync_value::string(v); };

  // A bound of 5000 admits groups 4999 and 5000 and keeps out 5001; a group of -1 is never
  // admitted, nor does a bound of -1 admit group 1. A force value has to be positive. Text that is
  // no integer, such as 5000.5, or too large, such as 99999999999, counts as not set, and so does
  // a value stored as an integer instead of text.
  const struct {
    const char* name;
    std::int32_t group;
    std::vector<std::pair<std::string, datasync_value>> fields;
    // The first two are the group checks alone and force is the override. effective is what the
    // engine is told about diffs; in these rows only force makes it true, since no index receipt
    // has matched yet.
    bool diffs_group, deltas_group, force, effective;
  } cases[] = {
      {"bound above the group", 4999, {{"UseRestDiffsGroup", text("5000")}}, true, false, false, false},
      {"bound below the group", 5001, {{"UseRestDiffsGroup", text("5000")}}, false, false, false, false},
      {"bound at the group", 5000,
       {{"UseRestDiffsGroup", text("5000")}, {"UseRestDeltasGroup", text("5000")}}, true, true, false, false},
      {"no group", -1,
       {{"UseRestDiffsGroup", text("5000")}, {"UseRestDeltasGroup", text("5000")}}, false, false, false, false},
      {"bound -1", 1, {{"UseRestDiffsGroup", text("-1")}}, false, false, false, false},
      {"forced", 5000, {{"UseRestDiffsForce", text("1")}}, false, false, true, true},
      {"force 0", 5000, {{"UseRestDiffsForce", text("0")}}, false, false, false, false},
      {"force negative", 5000, {{"UseRestDiffsForce", text("-2")}}, false, false, false, false},
      {"not integers", 1,
       {{"UseRestDiffsGroup", text("abc")}, {"UseRestDeltasGroup", text("5000.5")},
        {"UseRestDiffsForce", text("99999999999")}},
       false, false, false, false},
      {"integer-typed values are not texts", 1,
       {{"UseRestDiffsGroup", datasync_value::integer(5000)}, {"UseRestDiffsForce", datasync_value::integer(1)}},
       false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_config(c.fields));
    // The group is written straight into the facade's copy and read again by the next call, so one
    // facade serves all rows.
    facade->client_info.group = c.group;
    facade->read_rest_settings();
    EXPECT_EQ(c.diffs_group, facade->diffs_group);
    EXPECT_EQ(c.deltas_group, facade->deltas_group);
    EXPECT_EQ(c.force, facade->diffs_force);
    EXPECT_EQ(c.effective, facade->use_rest_diffs());
    EXPECT_EQ(c.effective, facade->engine->use_rest_diffs);
    // Deltas follow their group check at once; unlike diffs they wait for no receipts.
    EXPECT_EQ(c.deltas_group, facade->engine->use_rest_deltas);
  }

  // Three matching index receipts in a row unlock the group's REST diffs.
  ASSERT_TRUE(set_config({{"UseRestDiffsGroup", text("5000")}}));
  // Group 10 is within the bound of 5000, so only the missing receipts hold the diffs back.
  facade->client_info.group = 10;
  facade->read_rest_settings();
  EXPECT_FALSE(facade->engine->use_rest_diffs);
  // The count goes 1, 2, back to 0 at the mismatch, then 1, 2, still 2 after the receipt with a
  // revision, and 3 at the last one, which unlocks.
  facade->on_index_received("", true);
  facade->on_index_received("", true);
  facade->on_index_received("", false);  // restarts the count
  facade->on_index_received("", true);
  facade->on_index_received("", true);
  facade->on_index_received("other revision", true);  // neither counts nor restarts
  EXPECT_FALSE(facade->index_match);
  facade->on_index_received("", true);
  EXPECT_TRUE(facade->index_match);
  EXPECT_TRUE(facade->engine->use_rest_diffs);
  // The unlock also leaves a file in the settings folder.
  EXPECT_TRUE(boost::filesystem::exists(settings / L"~tree_compare"));

  // The retry policy and the analytics period; absent keys leave them unset.
  ASSERT_TRUE(set_config({{"RestAPIRetryCount", text("3")},
                          {"RestAPIRetryMinPause", text("150")},
                          {"RestAPIRetryMaxPause", text("900")},
                          {"AppTallyraDispatchPeriodSec", text("42")}}));
  facade->read_retry_policy();
  facade->apply_dispatch_period();
  // value_or(-1) turns an unset value into an ordinary mismatch, as none of the expected numbers
  // is negative.
  rest_retry_policy policy = current_rest_retry_policy();
  EXPECT_EQ(3, policy.retry_count.value_or(-1));
  EXPECT_EQ(150, policy.min_pause_ms.value_or(-1));
  EXPECT_EQ(900, policy.max_pause_ms.value_or(-1));
  EXPECT_EQ(42, recorded_telemetry(facade)->dispatch_period().value_or(-1));
  // This record holds only the period, so the three retry keys are gone. The retry policy is built
  // anew and loses its values, while the dispatch period keeps the last readable one.
  ASSERT_TRUE(set_config({{"AppTallyraDispatchPeriodSec", text("soon")}}));
  facade->read_retry_policy();
  facade->apply_dispatch_period();
  policy = current_rest_retry_policy();
  EXPECT_FALSE(policy.retry_count);
  EXPECT_FALSE(policy.min_pause_ms);
  EXPECT_FALSE(policy.max_pause_ms);
  EXPECT_EQ(42, recorded_telemetry(facade)->dispatch_period().value_or(-1)) << "an unreadable period changes nothing";
  // The policy is reached through free functions and belongs to no facade, so an empty one is put
  // back for the tests that follow.
  set_rest_retry_policy(rest_retry_policy());
  facade->reset();
}

// The proxy reaches the HTTP client, the engine and the telemetry manager; the
// internal proxy only replaces no proxy; no credentials reach a log.
TEST_F(core_application_test, proxy_choices) {
  auto facade = make_facade();
  facade->configure(start_values());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(emulator.proxy_port());
  // Holds the engine's fields and the recorded telemetry proxy against one expectation. A null
  // user or password means that the optional must be unset, which differs from an empty string.
  const auto expect_senders = [&](const char* kind, const std::string& host, std::int32_t port, const char* user,
                                  const char* password) {
    EXPECT_EQ(kind, facade->engine->proxy_kind);
    EXPECT_EQ(host, facade->engine->proxy_host);
    EXPECT_EQ(port, facade->engine->proxy_port);
    const auto sent = recorded_telemetry(facade)->proxy();
    EXPECT_EQ(kind, sent.kind);
    EXPECT_EQ(host, sent.host);
    EXPECT_EQ(port, sent.port);
    EXPECT_EQ(user ? boost::optional<std::string>(user) : boost::none, sent.user);
    EXPECT_EQ(password ? boost::optional<std::string>(password) : boost::none, sent.password);
  };

  facade->set_proxy({proxy_url, "proxy-user", "proxy-pass"});
  expect_senders("connect", "127.0.0.1", emulator.proxy_port(), "proxy-user", "proxy-pass");
  // Empty credentials arrive as unset ones: none at all here, and only the user in the call after
  // it.
  facade->set_proxy({proxy_url, "", ""});
  expect_senders("connect", "127.0.0.1", emulator.proxy_port(), nullptr, nullptr);
  facade->set_proxy({proxy_url, "proxy-user", ""});
  expect_senders("connect", "127.0.0.1", emulator.proxy_port(), "proxy-user", nullptr);

  // A proxy change writes a line, so an unchanged log length shows that the call was passed over.
  const std::size_t before = core_log().size();
  facade->on_internal_proxy_on("proxy.internal", 443);
  EXPECT_EQ(before, core_log().size()) << "a proxy the user chose wins";
  expect_senders("connect", "127.0.0.1", emulator.proxy_port(), "proxy-user", nullptr);

  facade->set_no_proxy();
  expect_senders("", "", 0, nullptr, nullptr);
  EXPECT_TRUE(facade->proxy.url.empty());

  // Now that no proxy is set, the internal one is taken. Its kind is https, its URL is put
  // together from host and port, and it has no credentials.
  facade->on_internal_proxy_on("proxy.internal", 443);
  expect_senders("https", "proxy.internal", 443, nullptr, nullptr);
  EXPECT_EQ("https://proxy.internal:443", facade->proxy.url);
  // Switching off names a URL and acts only if that is the proxy in use, so a notice about another
  // address leaves the current one in place.
  facade->on_internal_proxy_off("https://elsewhere:443");
  EXPECT_EQ("https://proxy.internal:443", facade->proxy.url) << "not the proxy in use";
  facade->on_internal_proxy_off("https://proxy.internal:443");
  expect_senders("", "", 0, nullptr, nullptr);

  // Started: the connection is tested again through the new proxy.
  emulator.require_proxy_auth("proxy-user", "proxy-pass");
  // The facade starts without a proxy, so a request at the proxy listener can only come after the
  // change below.
  facade->start(false, false);
  emulator.clear_requests();
  facade->set_proxy({proxy_url, "proxy-user", "proxy-pass"});
  EXPECT_TRUE(wait_until([&] {
    for (const auto& request : emulator.requests_seen())
      if (request.listener == "proxy") return true;
    return false;
  })) << "the connection test goes through the proxy";
  facade->reset();

  const std::string text = core_log();
  // Seven changes: three proxies of the user, none, the internal one on and off, and the one set
  // after the start. The internal proxy is logged without its address.
  expect_in_order(text, {"PROXY changed to " + proxy_url + "\n", "PROXY changed to " + proxy_url + "\n",
                         "PROXY changed to " + proxy_url + "\n", "PROXY no proxy\n", "PROXY changed to internal\n",
                         "PROXY no proxy\n", "PROXY changed to " + proxy_url + "\n"});
  EXPECT_EQ(2u, count_of(text, "PROXY no proxy")) << "the other internal address changed nothing";
  for (const char* secret : {"proxy-user", "proxy-pass"}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, engine_log().find(secret)) << secret;
  }
}

// The unlimited-photo listing's queries as the emulator received them.
std::vector<std::string> gallerix_queries(const sarvel::test::cloud_emulator& emulator) {
  std::vector<std::string> out;
  for (const auto& r : emulator.requests_seen()) {
    // The emulator records all requests of the facade and its engine, so the listing's are picked
    // out by path.
    if (r.path != "/v1/disk/gallerix/resources/last-modified") continue;
    const auto question = r.target.find('?');
    // A request without a query is kept as an empty string, so that it still counts; a
    // whole-history run begins with one.
    out.push_back(question == std::string::npos ? std::string() : r.target.substr(question + 1));
  }
  return out;
}

// The key the facade keeps in its gallerix task; empty without one.
std::string gallerix_cursor(core_application& facade) {
  // The listing may be moving the key on from another thread, hence the facade's mutex.
  boost::recursive_mutex::scoped_lock lock(facade.mutex);
  return facade.gallerix_task ? facade.gallerix_task->cloud_path : std::string();
}

// Follows the switch from a stopped facade through a first listing, a second one, a held refresh
// and switching off. In the emulator's keys the number goes up with the photos passed: gk-1 after
// the old photo, gk-2 and gk-3 after the two added later.
TEST_F(core_application_test, unlimited_photo_switches) {
  auto facade = make_facade();
  facade->configure(start_values());
  facade->set_gallerix(true, tmp / L"photos", false);
  EXPECT_FALSE(facade->gallerix) << "nothing while stopped";
  EXPECT_FALSE(facade->client_info.gallerix_enabled);
  EXPECT_TRUE(gallerix_queries(emulator).empty());

  // A photo from before the switch: a first run lists only what changes from now on.
  emulator.put_gallerix_file("gallerix:/old.jpg", "old", "2020-01-01T00:00:00Z");
  facade->start(false, false);
  facade->set_gallerix(true, tmp / L"photos", false);
  ASSERT_TRUE(facade->gallerix);
  ASSERT_TRUE(facade->gallerix_task);
  // Both are kept so that the second call can be shown to reuse the manager and the task instead
  // of making new ones.
  const auto manager = facade->gallerix;
  const auto task = facade->gallerix_task;
  EXPECT_EQ(10, task->type);
  EXPECT_EQ(tmp / L"photos", task->path);
  ASSERT_TRUE(wait_until([&] { return gallerix_cursor(*facade) == "gk-1"; })) << gallerix_cursor(*facade);
  auto queries = gallerix_queries(emulator);
  ASSERT_EQ(1u, queries.size());
  // rfind with position 0 looks only at the beginning, so the query has to start with this text.
  EXPECT_EQ(0u, queries[0].rfind("start_date=", 0)) << queries[0];
  EXPECT_EQ(5, task->state) << "nothing listed";

  emulator.put_gallerix_file("gallerix:/new.jpg", "new");
  facade->set_gallerix(true, tmp / L"photos", true);
  EXPECT_EQ(manager, facade->gallerix) << "one manager";
  EXPECT_EQ(task, facade->gallerix_task) << "one task";
  EXPECT_TRUE(facade->client_info.gallerix_whole_history);
  ASSERT_TRUE(wait_until([&] { return gallerix_cursor(*facade) == "gk-2"; })) << gallerix_cursor(*facade);
  queries = gallerix_queries(emulator);
  // The second run asks with gk-1, receives the new photo and asks again with gk-2, which ends it.
  // Whole history is requested this time, yet the kept key wins and the listing does not begin
  // again from the oldest photo.
  EXPECT_EQ((std::vector<std::string>{queries[0], "iteration_key=gk-1", "iteration_key=gk-2"}), queries)
      << "the kept key goes on";

  // A pending refresh is resumed only while the network is up.
  facade->gallerix_refresh_pending = true;
  facade->network_up = false;
  facade->resume_gallerix();
  EXPECT_TRUE(facade->gallerix_refresh_pending);
  facade->network_up = true;
  // The network is up again here, so the pause alone must hold the refresh back. Either condition
  // is enough, and the pending flag has to survive both refusals.
  task->paused = true;  // held by the user
  facade->resume_gallerix();
  EXPECT_TRUE(facade->gallerix_refresh_pending);
  task->paused = false;
  emulator.put_gallerix_file("gallerix:/newer.jpg", "newer");
  facade->resume_gallerix();
  EXPECT_FALSE(facade->gallerix_refresh_pending);
  ASSERT_TRUE(wait_until([&] { return gallerix_cursor(*facade) == "gk-3"; })) << gallerix_cursor(*facade);
  // Three queries from before and two of this run, with gk-2 and then gk-3. The two refused
  // resumes sent none.
  EXPECT_EQ(5u, gallerix_queries(emulator).size());
  EXPECT_EQ(task, facade->gallerix_task);

  facade->set_gallerix(false, tmp / L"photos", false);
  EXPECT_FALSE(facade->gallerix);
  EXPECT_FALSE(facade->gallerix_task);
  // The whole map is empty, so no photo download outlives the parent task either.
  EXPECT_TRUE(facade->tasks.empty()) << "disabling deletes the task";
  facade->reset();
}

// The listing's pages become one gallerix task with a download task per
// photo, each with the link, digest and size the listing gave.
TEST_F(core_application_test, gallerix_pages_become_download_tasks) {
  // Two photos to a page split the three over two pages, so the third is reached only by following
  // the key of the first page.
  emulator.set_gallerix_page_size(2);
  std::map<std::string, std::string> photos = {
      {"gallerix:/2026/a.jpg", "first photo"}, {"gallerix:/2026/b.jpg", "second"}, {"gallerix:/2026/c.jpg", "third one"}};
  for (const auto& [path, bytes] : photos) emulator.put_gallerix_file(path, bytes);
  auto facade = make_facade();
  facade->configure(start_values());
  facade->start(false, false);
  facade->set_gallerix(true, tmp / L"photos", true);
  ASSERT_TRUE(wait_until([&] { return gallerix_cursor(*facade) == "gk-3"; })) << gallerix_cursor(*facade);
  // With whole history and no kept key the first query has no parameters. Its page ends at gk-2,
  // the next at gk-3, and the query with gk-3 ends the run.
  EXPECT_EQ((std::vector<std::string>{"", "iteration_key=gk-2", "iteration_key=gk-3"}), gallerix_queries(emulator));

  // Held while the tasks are read, as work on the facade's threads can change them.
  boost::recursive_mutex::scoped_lock lock(facade->mutex);
  const auto parent = facade->gallerix_task;
  ASSERT_TRUE(parent);
  EXPECT_EQ(10, parent->type);
  std::map<std::string, boost::shared_ptr<task2>> children;
  // Sorted by cloud path, so each photo finds its task whatever the ids are. The parent is left
  // out: its cloud_path holds the listing key, not a photo.
  for (const auto& [id, t] : facade->tasks)
    if (t && t != parent) children[t->cloud_path] = t;
  ASSERT_EQ(3u, children.size());
  for (const auto& [path, bytes] : photos) {
    SCOPED_TRACE(path);
    // A photo without a task gives a null pointer here, which the ASSERT below reports.
    const auto child = children[path];
    ASSERT_TRUE(child);
    EXPECT_EQ(10, child->type);
    // Only the file name is kept from the cloud path: gallerix:/2026/a.jpg goes to photos/a.jpg,
    // without the 2026 folder.
    EXPECT_EQ(tmp / L"photos" / utf8_to_wide(path.substr(path.rfind('/') + 1)), child->path);
    EXPECT_EQ(sarvel::test::hex_digest(EVP_sha256(), bytes), child->sha256.value_or(""));
    EXPECT_EQ(0u, child->link_href.rfind(emulator.https_origin() + sarvel::test::cloud_emulator::download_link_prefix(), 0))
        << child->link_href;
    EXPECT_EQ("GET", child->link_method);
  }
  // Released before reset, which ends the facade's thread and must not wait for work that in turn
  // waits for this mutex.
  lock.unlock();
  facade->reset();
}

// Shows that a call on a stopped facade is dropped together with its completion, and that later
// calls switch the account on, off and on again.
TEST_F(core_application_test, unlimited_autoupload_switch) {
  auto facade = make_facade();
  facade->configure(start_values());
  // The completion holds both pointers by value, since it runs on another thread and may come
  // after a failed ASSERT has left the test.
  const auto results = boost::make_shared<std::vector<std::int32_t>>();
  const auto guard = boost::make_shared<std::mutex>();
  const auto completion = [results, guard](const rest_api_result& result) {
    std::lock_guard<std::mutex> lock(*guard);
    results->push_back(result.status);
  };
  const auto result_count = [&] {
    std::lock_guard<std::mutex> lock(*guard);
    return results->size();
  };
  // The facade is not started yet, so this call must send nothing and never complete. That is why
  // three requests and three results are expected below, not four.
  facade->set_unlimited_autoupload(true, completion);
  facade->start(false, false);
  // Reads the switch from the emulator's account, so the check sees what the service took over and
  // not merely what was sent.
  const auto enabled = [&] { return emulator.tree().account_for(std::string("OAuth ") + token)->unlimited_upload; };
  const struct {
    bool activate;
    std::uint64_t body_size;
  } cases[] = {{true, 18}, {false, 19}, {true, 18}};
  std::size_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activate);
    facade->set_unlimited_autoupload(c.activate, completion);
    // Each answer is awaited before the next call. The account therefore shows this row's value,
    // and the recorded requests can be matched with the rows by their order.
    ASSERT_TRUE(wait_until([&] { return result_count() > answered; }));
    ++answered;
    EXPECT_EQ(c.activate, enabled()) << "the service took the exact body";
  }
  std::size_t sent = 0;
  for (const auto& request : emulator.requests_seen())
    if (request.method == "PUT" && request.path == "/v1/case/disk/unlimited-autoupload/set-state") {
      EXPECT_EQ(cases[sent].body_size, request.body_size);
      ++sent;
    }
  EXPECT_EQ(3u, sent) << "nothing is sent while the facade is stopped";
  for (const auto status : *results) EXPECT_EQ(action_status::success, status);
  facade->reset();
  EXPECT_EQ(3u, result_count()) << "the call before start never completes";
}


// Task events reach the interface while started; failed transfers count one
// telemetry event by kind, folder and whether the error is retryable.
TEST_F(core_application_test, task_events_and_their_telemetry) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  // Makes a task in the wanted state without any transfer; code 0 leaves its error unset.
  auto make_task = [](std::int32_t type, bool folder, std::int32_t state, int code) {
    auto task = boost::make_shared<task2>(type, 0);
    task->directory = folder;
    task->state = state;
    if (code) task->set_error(core2_error("test", make_core2_error_code(code)));
    return task;
  };
  facade->relay_task_event(1, make_task(4, false, 6, 1));
  EXPECT_EQ(0, handler->task_events) << "nothing before start";
  facade->start(false, false);

  // The event id depends on the type, on file or folder and on the error: code 1 is retryable, 13
  // and 15 are final. Type 10 counts like type 2, so a file gives 5391 for both, and a failed task
  // without an error counts as retryable. State 5, code 12 and type 9 give no event at all.
  const struct {
    const char* name;
    std::int32_t type;
    bool folder;
    std::int32_t state;
    int code;                // core2 code; 0: none
    std::uint64_t event_id;  // 0: no telemetry
  } cases[] = {
      {"upload file retryable", 4, false, 6, 1, 5389},
      {"upload folder retryable", 4, true, 6, 1, 5388},
      {"upload file final", 4, false, 6, 13, 5393},
      {"upload folder final", 4, true, 6, 13, 5392},
      {"download file retryable", 2, false, 6, 1, 5391},
      {"download folder final", 2, true, 6, 15, 5394},
      {"photo download retryable", 10, false, 6, 1, 5391},
      {"photo folder retryable", 10, true, 6, 1, 5390},
      {"no error set", 2, false, 6, 0, 5391},
      {"already exists", 4, false, 6, 12, 0},
      {"not failed", 4, false, 5, 1, 0},
      {"file action", 9, false, 6, 1, 0},
  };
  int events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto task = make_task(c.type, c.folder, c.state, c.code);
    const std::size_t before = recorded_telemetry(facade)->reports().size();
    // Event 1 must reach the handler without being counted; event 5, sent next for the same task,
    // is the one that reports a failure. Both raise the handler's count.
    facade->relay_task_event(1, task);
    EXPECT_EQ(++events, handler->task_events);
    EXPECT_EQ(before, recorded_telemetry(facade)->reports().size()) << "an event other than the failure's counts nothing";
    facade->relay_task_event(5, task);
    EXPECT_EQ(++events, handler->task_events);
    const auto reports = recorded_telemetry(facade)->reports();
    // At most one report is added for each row, and the rows with id 0 add none.
    ASSERT_EQ(before + (c.event_id ? 1 : 0), reports.size());
    if (!c.event_id) continue;
    EXPECT_EQ(c.event_id, reports.back().first);
    const std::string text = c.code ? make_core2_error_code(c.code).message() : std::string("undefined error");
    EXPECT_EQ(text, reports.back().second);
  }
  facade->reset();
  // The handler is still set, so it is the stopped state that holds the event back. The count
  // stays at 24, two events for each of the twelve rows.
  facade->relay_task_event(5, make_task(4, false, 6, 1));
  EXPECT_EQ(events, handler->task_events) << "nothing after stop";
}


// The engine's callbacks take the facade mutex only on the facade's pool:
// starts and stops while they fire never wait on each other.
TEST_F(core_application_test, restarts_while_the_engine_calls_back) {
  auto facade = make_facade();
  facade->configure(start_values());
  // A file of the cloud to bring down, with the whole cloud synced as the service layer sets it up:
  // the engine has news to tell.
  emulator.tree().put_file("news.txt", "news");
  facade->migrate_state_files(root, root, {}, boost::function<void(bool)>());
  // The test holds the owning pointer, so the handler lives through all three rounds.
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A run without syncing between two synced ones: its saved-state read may still be open when
    // the stop comes.
    const bool enable = round != 1;
    EXPECT_EQ(2, facade->start(enable, true));
    if (enable) {
      EXPECT_TRUE(facade->engine->sync_enabled());
      EXPECT_TRUE(wait_until([&] { return handler->events_available > 0; })) << "the engine's news arrive";
    } else {
      // A start without syncing does not keep what the run before enabled.
      EXPECT_FALSE(facade->engine->sync_enabled());
    }
    // A stop that does not return within a minute fails: the engine's open steps are named and ended
    // by hand so that the test goes on.
    auto stopped = std::async(std::launch::async, [&] { return facade->stop(); });
    // stop runs on another thread so that this one can time it.
    if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The mutex is recursive, so end_async can be called below while this thread holds it.
      boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
      std::string open;
      for (const auto& key : facade->engine->async_set) open += " \"" + core_impl::printable_task_key(key) + "\"";
      ADD_FAILURE() << "the stop waits on" << open << "\n" << engine_log();
      // A copy is walked, because end_async may take entries out of the set during the loop.
      const std::multiset<std::string> keys = facade->engine->async_set;
      for (const auto& key : keys) facade->engine->end_async(key);
    }
    // Waits for the stop if it is still under way. The future of std::async would also wait in its
    // destructor, so open steps have to be ended before this point or the test would never return.
    EXPECT_EQ(1, stopped.get());
    EXPECT_FALSE(facade->io_thread.joinable());
  }
  facade->reset();
  const std::string text = core_log();
  EXPECT_EQ(3u, count_of(text, "APP: application_state_started"));
  EXPECT_EQ(3u, count_of(text, "APP: application_state_stopped"));
  // Two and not three, because round 1 started without syncing.
  EXPECT_TRUE(wait_until([&] { return count_of(engine_log(), "Syncing enabled") == 2; })) << engine_log();
}

// The account's user info held unanswered across starts and stops and at the end: every stop
// and the end of the facade go on, and nothing is left waiting.
TEST_F(core_application_test, restarts_and_the_end_with_the_user_info_unanswered) {
  // Holds back the answer to each GET whose query carries userinfo=all until the release at the
  // end, so every run has an open request when it is ended.
  sarvel::test::fault held;
  held.kind = sarvel::test::fault::hold;
  held.times = 0;
  held.method = "GET";
  held.query = std::string("userinfo=all");
  emulator.script_fault("/", held);
  auto facade = make_facade();
  // Without a uid every run asks for the user info.
  ClientInfo values = start_values();
  values.uid.clear();
  facade->configure(values);
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(2, facade->start(true, true));
    // Waits until this round's question is held too: one held answer in round 0, two in round 1,
    // three in round 2. Only then does the stop meet an unanswered request.
    ASSERT_TRUE(wait_until([&] { return emulator.held_answers() > static_cast<std::size_t>(round); }))
        << engine_log();
    auto stopped = std::async(std::launch::async, [&] { return facade->stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(60))) << engine_log();
    EXPECT_EQ(1, stopped.get());
  }
  EXPECT_EQ(2, facade->start(true, true));
  // This resets the pointer and not the facade, so the facade is destroyed while running, with no
  // stop before it.
  auto ended = std::async(std::launch::async, [&] { facade.reset(); });
  ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(60)));
  ended.get();
  // Let go only after the facade has ended, so the stops and the end above had to manage without
  // the answers.
  emulator.release_held_answers();
  // The engine's log gathers its lines and writes them out every half second
  // or when it closes, which may come after the facade let go of the engine.
  EXPECT_TRUE(wait_until([&] { return count_of(engine_log(), "User info GET\n") >= 4; })) << engine_log();
  // Three rounds and the last start make four. The wait above is content with four or more; this
  // line rules out a fifth.
  EXPECT_EQ(4u, count_of(engine_log(), "User info GET\n")) << "one question a run\n" << engine_log();
}

// A stop asked by a handler of the facade's own thread cannot wait for that thread: the thread
// ends by itself, and the next start and the end of the facade go on.
TEST_F(core_application_test, a_stop_on_the_facade_thread_lets_the_next_start_and_the_end_go_on) {
  auto facade = make_facade();
  facade->configure(start_values());
  // Runs a step on the facade's own thread and waits for its end, which puts stop where it cannot
  // join the thread it runs on.
  const auto on_its_thread = [&facade](const std::function<void()>& step) {
    // Shared with the handler: one that runs after a failed wait must not set a promise of a
    // returned call (its stack may hold the next call's by then) nor run a step that is gone.
    const auto done = std::make_shared<std::promise<void>>();
    boost::asio::post(facade->io, [done, step] {
      step();
      done->set_value();
    });
    // A failed ASSERT leaves only this lambda, so the test itself goes on with the next step.
    ASSERT_EQ(std::future_status::ready, done->get_future().wait_for(std::chrono::seconds(60)));
  };
  ASSERT_EQ(2, facade->start(false, false));
  // stop reports the stopped state although the thread that called it is still running this
  // handler.
  on_its_thread([&] { EXPECT_EQ(1, facade->stop()); });
  EXPECT_EQ(2, facade->start(false, false)) << "started again from another thread";
  // Stopped and started again by one handler: that thread goes on serving.
  on_its_thread([&] {
    EXPECT_EQ(1, facade->stop());
    EXPECT_EQ(2, facade->start(false, false));
  });
  // An empty step is enough to show that the thread still takes work after the stop and start
  // within one handler.
  on_its_thread([] {});
  on_its_thread([&] { EXPECT_EQ(1, facade->stop()); });
  // The last stop also came from the facade's own thread, so reset and the end of the object must
  // cope with a thread that stop could not join.
  facade->reset();
  facade.reset();
  // One start at the beginning, one from the test's thread and one inside a handler.
  EXPECT_EQ(3u, count_of(core_log(), "APP: application_state_started"));
}

}  // namespace
}  // namespace sarvel::core::detail
