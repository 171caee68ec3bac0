// What the facade hands the engine: the account, the client's texts, the REST
// switches, the proxy, the WebDAV origin, the recent-files list and the
// telemetry manager. A new account drops the services bound to the old one.
#include "core/engine/core_impl.hpp"
#include "core/http/http_client.hpp"
#include "core/http/http_connection.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/disk_info.hpp"
#include "core/state/recent_list.hpp"
#include "core/managers/restore_reporter.hpp"
#include "core/state/sync_settings.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/trinity/trinity_recent_items.hpp"
#include "core/util/client_info.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

namespace {

// The host the proxy-kind detection connects to on port 443.
const char probe_host_name[] = "disk.quorin.net";

}  // namespace

void core_impl::set_token(const std::string& token) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  switch_account(token);
}

void core_impl::switch_account(const std::string& token) {
  credentials = token;
  if (token.empty() || token == last_token) return;
  if (!last_token.empty()) {
    // Another account: a new run, and its own disk information.
    new_run_id();
    disk_information.reset();
  }
  last_token = token;
  rest_stub_value.reset();
  restore_reporter_value.reset();
  restore_uploader_value.reset();
}

void core_impl::configure_account(const ClientInfo& info) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  switch_account(info.token);
  user_agent = ClientInfo::ToJson(info);
  if (http_client_value) http_client_value->set_user_agent(user_agent);
  uid = info.uid;
  install_id = info.id2;
  // One data folder per installation, so that two installations sharing a
  // sync folder keep their states apart.
  data_path = data_path_of_install_id(install_id);
  settings_folder = info.settings_folder;
  if (settings) settings->set_data_folder(settings_folder);
  open_core_log();
}

void core_impl::set_uid(const std::string& value) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  uid = value;
}

void core_impl::set_install_info(const std::string& first, const std::string& second, const std::string& third) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  install_info[0] = first;
  install_info[1] = second;
  install_info[2] = third;
  if (http_client_value) http_client_value->set_client_info(first, second, third);
}

void core_impl::set_rest_switches(bool diffs, bool deltas) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (diffs == use_rest_diffs && deltas == use_rest_deltas) return;
  if (log.is_open())
    log << "Use REST diffs: " << (diffs ? 1 : 0) << ", deltas: " << (deltas ? 1 : 0) << std::endl;
  use_rest_diffs = diffs;
  use_rest_deltas = deltas;
}

void core_impl::set_proxy(const std::string& kind, const std::string& host, std::int32_t port,
                          const boost::optional<std::string>& user, const boost::optional<std::string>& password) {
  proxy_kind = kind;
  proxy_host = host;
  proxy_port = port;
  proxy_user = user.value_or(std::string());
  proxy_password = password.value_or(std::string());
  // Credentials only when both are given: a user alone gives the tunnel none.
  const bool credentials_given = user && password;
  const std::uint16_t connection_port = port > 0 && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
  connection_factory = boost::make_shared<sarvel::core::http::http_connection>(sarvel::core::http::make_http_connection(
      kind, host, connection_port, credentials_given ? proxy_user : std::string(),
      credentials_given ? proxy_password : std::string()));
  if (http_client_value) http_client_value->set_proxy(kind, host, connection_port, user, password);
  reapply_push_state();
}

sarvel::core::http::http_connection_impl core_impl::request_connection() const {
  return connection_factory ? *connection_factory : sarvel::core::http::http_connection();
}

void core_impl::set_proxy_locked(const std::string& kind, const std::string& host, std::int32_t port,
                                 const boost::optional<std::string>& user,
                                 const boost::optional<std::string>& password) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  set_proxy(kind, host, port, user, password);
}

void core_impl::set_webdav_base(const std::string& url) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const std::size_t authority = url.find("//");
  const std::size_t from = authority == std::string::npos ? 0 : authority + 2;
  const std::size_t slash = url.find('/', from);
  webdav_base = slash == std::string::npos ? url : url.substr(0, slash);
}

void core_impl::set_recent_list(const boost::shared_ptr<recent_list>& list) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  recent_files = list;
  // The index fills the list; a loaded index hands over what it holds at once.
  trinity_index->set_item_cache(list ? std::make_shared<recent_list_cache>(list, *trinity_index)
                                     : std::shared_ptr<path_item_cache>());
}

void core_impl::set_telemetry_manager(const boost::shared_ptr<telemetry_manager>& manager) {
  std::lock_guard<std::mutex> lock(telemetry_mutex);
  if (telemetry) telemetry->set_tree_hash_provider(telemetry_manager::tree_hash_provider());
  telemetry = manager;
  if (telemetry) {
    telemetry_tree_hash_receiver = telemetry->tree_hash_receiver();
    const boost::weak_ptr<core_impl> weak = shared_from_this();
    telemetry->set_tree_hash_provider([weak](const telemetry_manager::tree_hash_answer& answer) {
      if (auto self = weak.lock()) self->on_telemetry_hash_request(answer);
    });
  } else {
    telemetry_tree_hash_receiver.clear();
  }
}

void core_impl::on_telemetry_hash_request(const boost::function<void(const std::string&)>& answer) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (sync_folder.empty()) {
    // No tree to hash.
    io.post(boost::bind(answer, std::string()));
    return;
  }
  pending_tree_hash_answer = answer;
  tree_hash_activity(true);
}

void core_impl::telemetry_event(const std::string& name, bool send) {
  std::lock_guard<std::mutex> lock(telemetry_mutex);
  if (!telemetry) return;
  if (send)
    telemetry->report_event(name);
  else
    telemetry->count_event(name);
}

void core_impl::telemetry_event_id(std::uint32_t id, bool send) { telemetry_event(std::to_string(id), send); }

bool core_impl::telemetry_has_event(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(telemetry_mutex);
  return telemetry && telemetry->has_event(id);
}

std::string core_impl::probe_host() const { return probe_host_name; }

}  // namespace sarvel::core::detail
