// The client configuration the service publishes: asked for at the start of
// a sync run while none is held, asked again some random time after the push
// channel reports a newer database, and the few values the engine obeys.
#include "core/datasync/datasync_http_client_impl.hpp"
#include "core/datasync/datasync_origin.hpp"
#include "core/datasync/disk_config_manager.hpp"
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/build_values.hpp"
#include "core/util/text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <limits>

namespace sarvel::core::detail {

namespace {

const char config_platform[] = "windows";
const char shared_config_database[] = "_sarvel_config_db_v1";
constexpr std::int32_t forced_diff_delay_minimum = 15;
constexpr std::int32_t config_update_default_seconds = 1800;

// A whole decimal text within the 32-bit signed range; anything else is absent.
bool parse_decimal_i32(const std::string& text, std::int32_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

const std::string* config_value(const sarvel::datasync::sarvel_config* config, const char* key) {
  if (!config) return nullptr;
  const auto found = config->values.find(key);
  return found == config->values.end() ? nullptr : &found->second;
}

}  // namespace

void core_impl::post_remote_config_request(const std::string& prefix, const config_completion& completion) {
  io.post(boost::bind(&core_impl::request_remote_config, shared_from_this(), prefix, completion));
}

void core_impl::request_remote_config(const std::string& prefix, const config_completion& completion) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  config_update_timer.reset();
  // A fresh manager per request: its lock and the core mutex are taken in
  // opposite orders, which only a manager with no other request can afford.
  auto client = boost::make_shared<sarvel::datasync::datasync_http_client_impl<core_impl>>(this);
  auto manager = sarvel::datasync::disk_config_manager::create(client, credentials);
  const std::string used = test_mode ? test_mode_text : prefix;
  log << "Requesting config for platform: " << quote(std::string(config_platform)) << " and prefix: " << quote(used)
      << std::endl;
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  manager->request_config(config_platform, sarvel::util::build_values::oauth_client_id(), used,
                          [weak, manager, completion](config_result error,
                                                      const boost::shared_ptr<sarvel::datasync::sarvel_config>& c) {
                            if (auto self = weak.lock()) self->on_remote_config(error, c, manager, completion);
                          });
}

void core_impl::on_remote_config(config_result error, const boost::shared_ptr<sarvel::datasync::sarvel_config>& config,
                                 const boost::shared_ptr<sarvel::datasync::disk_config_manager>& manager,
                                 const config_completion& completion) {
  (void)manager;  // kept alive until here
  boost::recursive_mutex::scoped_lock lock(mutex);
  // The request dropped the timer when it left: one armed since is for a revision announced
  // while it ran, which this answer may predate, and stays.
  if (error == 0 && config && !config->values.count("StableBuild")) {
    log << "Empty config error \x07" << std::endl;
    error = sarvel::datasync::disk_config_manager::snapshot_failed;
  }
  if (completion && *completion) (*completion)(error, config);
  if (error != 0) return;
  if (config) remote_config = config;
  const sarvel::datasync::sarvel_config* held = config.get();

  std::int32_t diff_delay = 0;
  const std::string* text = config_value(held, "ForcedDiffDelay");
  forced_diff_delay = text && parse_decimal_i32(*text, diff_delay) && diff_delay >= forced_diff_delay_minimum
                          ? boost::posix_time::seconds(diff_delay)
                          : duration(0, 0, 0);

  // Mismatches of one path that end quietly before the restore report; 0 reports the first.
  std::uint32_t policy = 0;
  text = config_value(held, "RetryPolicy");
  download_mismatch_limit = text && parse_decimal_u32(*text, policy) ? policy : 0;

  // Kept for the push client, which is still made with its fixed longest delay.
  std::int32_t reconnect = 0;
  text = config_value(held, "PulsenMaxReconnectDelaySec");
  push_max_reconnect_delay = text && parse_decimal_i32(*text, reconnect) && reconnect > 0 ? reconnect : 300;

  text = config_value(held, "DeltaRangeHeaderMaxLength");
  apply_delta_range_header_max_length(text ? boost::optional<std::string>(*text) : boost::none);
}

void core_impl::request_remote_config_if_none() {
  if (remote_config) return;
  post_remote_config_request(std::string(), config_completion());
}

void core_impl::on_config_db_revision(const std::string& database_id, std::int32_t revision) {
  const bool newer_held =
      remote_config && remote_config->database_id == database_id && remote_config->revision < revision;
  if (newer_held || database_id == shared_config_database) schedule_config_update();
}

void core_impl::schedule_config_update() {
  config_update_timer = boost::make_shared<timer>(io);
  std::int32_t bound = config_update_default_seconds;
  std::int32_t configured = 0;
  const std::string* text = config_value(remote_config.get(), "ConfigUpdateDelaySec");
  if (text && parse_decimal_i32(*text, configured)) bound = configured;
  const duration limit = boost::posix_time::seconds(bound > 0 ? bound : 0);
  // A pause of the engine's own: the test-only clock scale shortens it.
  config_update_timer->expires_from_now(scaled(random_duration_up_to(limit)));
  // Holds the engine weakly: a stopped or dropped engine must not wait for it.
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  const boost::weak_ptr<timer> armed = config_update_timer;
  config_update_timer->async_wait(strand.wrap([weak, armed](const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->on_config_update_timer(error, armed);
  }));
}

void core_impl::on_config_update_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed) {
  if (error) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::shared_ptr<timer> still = armed.lock();
  if (!still || still != config_update_timer) return;
  if (remote_config) post_remote_config_request(remote_config->prefix, config_update_completion);
}

void core_impl::set_rest_origin(const std::string& origin) { sarvel::datasync::set_rest_origin(origin); }

}  // namespace sarvel::core::detail
