// What the facade hands the engine: a new account drops the old account's
// services, the WebDAV origin keeps scheme and host, the REST switches log
// their changes, the proxy kind picks the connection, and telemetry reaches
// the installed manager only.
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/engine/tests/engine_lifecycle_fixture.hpp"
#include "core/engine/tests/kept_restore_uploads.hpp"
#include "core/util/client_info.hpp"

#include "core/managers/restore_reporter.hpp"
#include "core/managers/restore_uploader.hpp"
#include "core/http/http_client.hpp"
#include "core/http/http_connection.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/telemetry/telemetry_manager.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

class kept_reports : public reporter {
public:
  void report(const values&) override {}
};

class engine_settings_test : public engine_fixture {};

TEST_F(engine_settings_test, a_new_account_drops_the_services_of_the_old_one) {
  thread_pool pool;
  const auto client = http_client::create(pool, {}, {});
  struct step_t {
    const char* token;
    bool run_changes;
    bool stub_dropped;  // with the restore reporter and uploader
    bool disk_dropped;
  };
  const step_t steps[] = {
      {"", false, false, false},
      {"t1", false, true, false},  // the first account after start keeps the run
      {"t1", false, false, false},
      {"t2", true, true, true},
      {"", false, false, false},   // no account: nothing to drop
      {"t2", false, false, false},  // the same account again
  };
  core->new_run_id();
  for (const step_t& s : steps) {
    SCOPED_TRACE(s.token);
    const auto stub = make_rest_api_stub(client, "x");
    ASSERT_TRUE(stub);
    core->rest_stub_value = stub;
    core->disk_information = make_disk_info(stub, io);
    core->restore_reporter_value = boost::make_shared<kept_reports>();
    core->restore_uploader_value = boost::make_shared<kept_restore_uploads>();
    const std::string run = core->run_id;
    core->set_token(s.token);
    EXPECT_EQ(s.token, core->credentials);
    EXPECT_EQ(s.run_changes, core->run_id != run);
    EXPECT_EQ(32u, core->run_id.size());
    EXPECT_EQ(s.stub_dropped, !core->rest_stub_value);
    EXPECT_EQ(s.stub_dropped, !core->restore_reporter_value);
    EXPECT_EQ(s.stub_dropped, !core->restore_uploader_value);
    EXPECT_EQ(s.disk_dropped, !core->disk_information);
  }
  core->rest_stub_value.reset();
  core->disk_information.reset();
  client->cancel_all();
}

TEST_F(engine_settings_test, small_settings) {
  const struct {
    const char* given;
    const char* kept;
  } bases[] = {
      {"https://webdav.example:8443/some/path?q", "https://webdav.example:8443"},
      {"http://host", "http://host"},
      {"https://host/", "https://host"},
      {"host/path", "host"},
  };
  for (const auto& b : bases) {
    core->set_webdav_base(b.given);
    EXPECT_EQ(b.kept, core->webdav_base) << b.given;
  }

  take_log();
  core->set_rest_switches(false, false);
  EXPECT_EQ("", take_log()) << "unchanged switches log nothing";
  core->set_rest_switches(true, false);
  core->set_rest_switches(true, false);
  core->set_rest_switches(false, true);
  const std::string text = take_log();
  const std::size_t first = text.find(" Use REST diffs: 1, deltas: 0\n");
  const std::size_t second = text.find(" Use REST diffs: 0, deltas: 1\n");
  ASSERT_NE(std::string::npos, first) << text;
  ASSERT_NE(std::string::npos, second) << text;
  EXPECT_LT(first, second);
  EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << "the repeated value logs nothing";
  EXPECT_TRUE(core->use_rest_deltas);
  EXPECT_FALSE(core->use_rest_diffs);

  namespace http = sarvel::core::http;
  const void* direct = http::http_connection().kind_tag();
  const void* tunnel = http::make_http_connection("connect", "p", 1, "", "").kind_tag();
  const void* plain = http::make_http_connection("http", "p", 1, "", "").kind_tag();
  const struct {
    const char* kind;
    const void* connection;
  } proxies[] = {
      {"HTTPS", tunnel}, {"Connect", tunnel}, {"HTTP", plain}, {"socks", direct}, {"", direct},
  };
  for (const auto& p : proxies) {
    core->set_proxy_locked(p.kind, "proxy.local", 3128, std::string("user"), boost::none);
    ASSERT_TRUE(core->connection_factory) << p.kind;
    EXPECT_EQ(p.connection, core->connection_factory->kind_tag()) << p.kind;
    EXPECT_EQ("user", core->proxy_user);
    EXPECT_EQ("", core->proxy_password) << "an absent password is kept empty";
    EXPECT_EQ(3128, core->proxy_port);
  }
}

TEST_F(engine_settings_test, telemetry_reaches_the_installed_manager_only) {
  // The fixture installed its manager: ids go there, by name when reported.
  core->telemetry_event_id(5122, false);
  core->telemetry_event_id(5122, false);
  core->telemetry_event_id(5123, true);
  EXPECT_EQ(2u, telemetry->count_of(5122));
  EXPECT_EQ(std::vector<std::string>{"5123"}, telemetry->reported_events());
  EXPECT_TRUE(telemetry->has_event(5123));
  EXPECT_TRUE(telemetry->has_tree_hash_provider());

  // The manager's tree-hash question goes to the tree-hash activity; while a
  // creation runs it answers at once, here without a hash held.
  core->add_async("activity-create-tree-hash");
  telemetry->request_tree_hash();
  EXPECT_FALSE(core->pending_tree_hash_answer);
  core->telemetry_tree_hash_receiver("stale");
  run();
  EXPECT_EQ("", telemetry->last_tree_hash());
  core->end_async("activity-create-tree-hash");

  // Without a sync folder there is no tree: the answer comes at once, empty.
  core->sync_folder.clear();
  core->telemetry_tree_hash_receiver("stale");
  telemetry->request_tree_hash();
  run();
  EXPECT_EQ("", telemetry->last_tree_hash());

  const auto next = boost::make_shared<recording_telemetry_manager>();
  core->set_telemetry_manager(next);
  EXPECT_FALSE(telemetry->has_tree_hash_provider()) << "the old manager asks the engine no more";
  EXPECT_TRUE(next->has_tree_hash_provider());
  core->telemetry_event_id(5124, false);
  EXPECT_EQ(1u, next->count_of(5124));
  EXPECT_EQ(0u, telemetry->count_of(5124));

  core->set_telemetry_manager(nullptr);
  EXPECT_FALSE(core->telemetry_tree_hash_receiver);
  core->telemetry_event_id(5125, false);  // dropped
  EXPECT_FALSE(next->has_event(5125));
}


class engine_account_test : public engine_lifecycle_fixture {};

TEST_F(engine_account_test, configure_account_takes_the_start_values) {
  auto engine = make_engine("", "1.2.3");
  const boost::filesystem::path settings = folder.path() / L"settings";
  boost::filesystem::create_directories(settings);
  ClientInfo info;
  info.token = "account-token";
  info.uid = "4242";
  info.id2 = "9F3Bc0ffee";
  info.vsn = "3.0.8.2489";
  info.session_id = "0123456789abcdef0123456789abcdef";
  info.settings_folder = settings.wstring();
  engine->new_run_id();
  const std::string run = engine->run_id;
  locked(engine, [&] {
    engine->rest_stub();
    engine->restore_uploader();
  });
  engine->configure_account(info);
  EXPECT_EQ("account-token", engine->credentials);
  EXPECT_EQ("4242", engine->uid);
  EXPECT_EQ("9F3Bc0ffee", engine->install_id);
  EXPECT_EQ(boost::filesystem::path(L".sync") / L"9F3B", engine->data_path);
  EXPECT_EQ(settings, engine->settings_folder);
  EXPECT_EQ(ClientInfo::ToJson(info), engine->user_agent);
  EXPECT_EQ(run, engine->run_id) << "the first account keeps the run";
  EXPECT_FALSE(engine->rest_stub_value) << "the stub of no account is dropped";
  EXPECT_FALSE(engine->restore_uploader_value);

  // The engine log now lies in the settings folder and never holds the token.
  engine->log << "configured" << std::endl;
  EXPECT_TRUE(wait_until([&] {
    return sarvel::test::temp_folder::read_file(settings / L"sync_core.log").find("configured") != std::string::npos;
  }));

  // The same account again switches nothing; another one starts a new run.
  engine->configure_account(info);
  EXPECT_EQ(run, engine->run_id);
  info.token = "other-token";
  info.id2 = "ab";
  engine->configure_account(info);
  EXPECT_NE(run, engine->run_id);
  EXPECT_EQ(boost::filesystem::path(L".sync") / L"ab", engine->data_path) << "a short install id is taken whole";
  engine->shutdown();
  EXPECT_EQ(std::string::npos, sarvel::test::temp_folder::read_file(settings / L"sync_core.log").find("-token"));
}

}  // namespace
}  // namespace sarvel::core::detail
