// The facade's start values: what configure builds for the account, and the
// switches the service sets through the common database.
#include "core/engine/core_application.hpp"

#include "core/engine/core_impl.hpp"
#include "core/engine/core_index_hooks.hpp"
#include "core/engine/engine_files_actions_core.hpp"
#include "core/engine/facade_quick_access_sources.hpp"
#include "core/engine/trinity_folder_lister.hpp"
#include "core/http/connection_detector.hpp"
#include "core/http/http_client.hpp"
#include "core/http/rest_caller.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/public_url_manager.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/common_db.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "core/telemetry/telemetry_manager.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>

namespace sarvel::core::detail {

namespace {

// A group switch is on when the service's bound reaches the client's group.
bool rest_group_switch(const boost::property_tree::ptree& config, const char* key, std::int32_t group) {
  // A missing or unreadable key leaves the switch off, and so does -1 on either side. With a bound
  // of 30, group 12 is on and group 31 is off.
  const boost::optional<std::int32_t> bound = config.get_optional<std::int32_t>(key);
  return bound && *bound != -1 && group != -1 && *bound >= group;
}

}  // namespace

// Builds the account's services from the bottom up: client and log first, then the REST stub and
// what is made from it, then the listeners, and the engine last. The order matters because most
// constructors take objects made just above them.
void core_application::configure(const ClientInfo& info) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  client_info = info;
  // Missing values are filled in before ToJson, so the identification sent as the user agent
  // carries them. setup_push later uses the same session id.
  if (client_info.session_id.empty()) client_info.session_id = new_uuid32();
  if (client_info.gallerix_enabled && client_info.gallerix_folder.empty())
    client_info.gallerix_folder = (boost::filesystem::path(client_info.tmp_folder) / L"gallerix").wstring();
  const std::string identification = ClientInfo::ToJson(client_info);
  http_client_value->set_user_agent(identification);
  const boost::weak_ptr<core_application> weak = weak_from_this();
  // Captured by value: a refusal reports the token this handler was made with, so on_token_refused
  // can tell an old token from the current one.
  const std::string token = client_info.token;
  http_client_value->set_unauthorized_handler([weak, token] {
    if (auto self = weak.lock()) self->on_token_refused(token);
  });
  telemetry->set_user_agent(identification);
  boost::system::error_code ignored;
  // Done before open_log; a failure is ignored here, and a folder that already exists is no error.
  boost::filesystem::create_directories(client_info.settings_folder, ignored);
  open_log();

  boost::asio::io_service& pool_io = pool.get_io_service();
  rest_stub = make_rest_api(true);
  // The listing and the file-action manager below both take operations, and the manager takes the
  // listing as well, so these three must be made in this order.
  operations = make_cloud_operations(pool_io, http_client_value, rest_stub, client_info.token, log, operations_timing);
  contents_getter = boost::make_shared<directory_contents_getter_impl>(
      pool_io, rest_stub, operations, telemetry, &log, boost::make_shared<core_index_hooks>(engine));
  files_actions = detail::files_actions_manager::create(
      rest_stub, operations, contents_getter, telemetry, &log, boost::make_shared<engine_files_actions_core>(engine),
      pool_io,
      // The manager may report from the engine's threads: the facade's work is posted.
      [weak](const boost::system::error_code& error, const std::string& operation) {
        // The pointer is locked twice: once to reach engine_calls, and again when the posted call
        // runs, since the facade may go away between the two.
        if (auto self = weak.lock())
          boost::asio::post(self->engine_calls, [weak, error, operation] {
            if (auto again = weak.lock()) again->on_operation_status(error, operation);
          });
      },
      [weak]() -> std::uint32_t {
        // Once the facade is gone the answer is 0, a value next_task_id does not hand out.
        auto self = weak.lock();
        return self ? self->next_task_id() : 0;
      },
      space_monitors);
  public_links = make_public_url_manager(rest_stub, telemetry, log);
  previews = detail::preview_manager::create(http_client_value, client_info.token, pool_io,
                                             boost::make_shared<trinity_folder_lister>(pool_io, log), rest_origin,
                                             previews_timing);
  disk_information = make_disk_info(rest_stub, pool_io);
  quick_access = quick_access_item_manager::create(
      pool_io, boost::make_shared<facade_quick_access_sources>(weak), client_info.settings_folder);
  make_common_db();
  read_retry_policy();
  apply_dispatch_period();
  // disk_information has just been replaced by a new object, so updates and news must be given it
  // again or they would go on using the former one.
  updates->set_sources(disk_information, database);
  news->set_sources(disk_information, database);
  // A listener id of 0 means none is registered. The test keeps a repeated configure from adding a
  // second one to the same detector.
  if (detector && network_listener == 0)
    network_listener = detector->add_listener([weak](const connection_state_param& param) {
      if (auto self = weak.lock()) self->on_network_state(param);
    });
  if (operations && operations_listener == 0)
    operations_listener = operations->add_listener([weak](const operation_info& info) {
      if (auto self = weak.lock()) self->on_cloud_operations(info);
    });
  // The getter may call from inside the engine's work (its marks follow the engine's deletions):
  // both only post.
  contents_getter->set_updated_handler([weak](std::uint64_t revision) {
    if (auto self = weak.lock())
      boost::asio::post(self->engine_calls, [weak, revision] {
        if (auto again = weak.lock()) again->on_contents_revision(revision);
      });
  });
  contents_getter->set_marks_changed_handler([weak] {
    if (auto self = weak.lock())
      boost::asio::post(self->engine_calls, [weak] {
        if (auto again = weak.lock()) again->on_contents_changed();
      });
  });
  engine->configure_account(client_info);
  core_impl::index_handlers handlers;
  // Unlike the getter's handlers above, these call the facade directly on the engine's calling
  // thread, without posting.
  handlers.cloud_moved = [weak](const std::string& from, const std::string& to) {
    if (auto self = weak.lock()) self->on_cloud_item_moved(from, to);
  };
  handlers.item_changed = [weak](const std::string& path) {
    if (auto self = weak.lock()) self->on_cloud_item_changed(path);
  };
  engine->set_index_handlers(handlers);
}

// True when the settings folder is known but the account has no token. A facade that was not
// configured has neither and answers false.
bool core_application::awaits_login() const {
  return client_info.token.empty() && !client_info.settings_folder.empty();
}

// Each call works out all three switches anew, so a key that has vanished from the configuration
// turns its switch off. The engine is told last, from the finished values.
void core_application::read_rest_settings() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::property_tree::ptree config = config_for_environment();
  diffs_group = rest_group_switch(config, "UseRestDiffsGroup", client_info.group);
  deltas_group = rest_group_switch(config, "UseRestDeltasGroup", client_info.group);
  const boost::optional<std::int32_t> force = config.get_optional<std::int32_t>("UseRestDiffsForce");
  diffs_force = force && *force > 0;
  engine->set_rest_switches(use_rest_diffs(), deltas_group);
}

// Absent keys stay empty in the policy instead of becoming 0, so set_rest_retry_policy can tell
// "not set" from a real zero.
void core_application::read_retry_policy() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::property_tree::ptree config = config_for_environment();
  rest_retry_policy policy;
  policy.retry_count = config.get_optional<std::int32_t>("RestAPIRetryCount");
  policy.min_pause_ms = config.get_optional<std::int64_t>("RestAPIRetryMinPause");
  policy.max_pause_ms = config.get_optional<std::int64_t>("RestAPIRetryMaxPause");
  set_rest_retry_policy(policy);
}

void core_application::apply_dispatch_period() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!telemetry) return;
  // Without the key, telemetry keeps the period it has.
  const boost::optional<std::int32_t> period =
      config_for_environment().get_optional<std::int32_t>("AppTallyraDispatchPeriodSec");
  if (period) telemetry->set_dispatch_period(*period);
}

// Force wins over everything else. Otherwise the group switch works only once index_match is set:
// group on with no match yet still gives false.
bool core_application::use_rest_diffs() const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return diffs_force || (diffs_group && index_match);
}

// Counts matching indexes until the local tree has proved itself. A failed reception starts the
// count again but leaves an index_match already reached; a received index that differs leaves the
// count unchanged.
void core_application::on_index_received(const std::string& version, bool received) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!received) {
    index_match_count = 0;
    return;
  }
  // An empty version counts as a match, but without a getter nothing does.
  const bool matches = contents_getter && (version.empty() || version == contents_getter->revision_text());
  if (!matches) return;
  ++index_match_count;
  // The third match turns the switch on, and the second test makes that happen once. The marker
  // file lets the next start load the result, and the engine is told because use_rest_diffs may
  // now answer differently.
  if (index_match_count > 2 && !index_match) {
    index_match = true;
    save_tree_compare_marker();
    engine->set_rest_switches(use_rest_diffs(), deltas_group);
  }
}

}  // namespace sarvel::core::detail
