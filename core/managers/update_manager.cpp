#include "core/managers/update_manager.hpp"

#include "core/digest/digest_calculator.hpp"
#include "core/http/http_client.hpp"
#include "core/http/url.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/common_db.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>

namespace sarvel::core::detail {

namespace {

const char* const installer_offer_target = "/v1/disk/clients/win86/installer";

// A configuration number written in full; anything else counts as missing.
boost::optional<std::int32_t> rollout_number(const std::string& text) {
  const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.size() == digits || text.size() > 11 || text.find_first_not_of("0123456789", digits) != std::string::npos)
    return boost::none;
  const long long value = std::stoll(text);
  if (value < INT32_MIN || value > INT32_MAX) return boost::none;
  return static_cast<std::int32_t>(value);
}

// The HTTP client's URL parser throws on some texts, on the client's own
// thread; such a link offers nothing.
bool usable_installer_link(const std::string& text) {
  const sarvel::core::http::url parsed(text);
  return !parsed.empty() && (parsed.scheme() == "https" || parsed.scheme() == "http") && !parsed.host().empty();
}

boost::filesystem::path installer_local_path(const std::string& utf8) {
  return boost::filesystem::path(utf8_to_wide(utf8));
}

}  // namespace

std::int32_t parse_build_number(const std::string& text) {
  const std::size_t dot = text.rfind('.');
  try {
    return static_cast<std::int32_t>(std::stoi(dot == std::string::npos ? text : text.substr(dot + 1)));
  } catch (const std::exception&) {
    return 0;
  }
}

update_manager_impl::update_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                                         const std::string& rest_origin)
    : io_(io), client_(client), rest_origin_(rest_origin) {}

std::string update_manager_impl::channel(const std::string& prefix) {
  if (prefix == "test") return "alpha";
  if (prefix == "staff") return "beta";
  return "stable";
}

void update_manager_impl::set_sources(const boost::shared_ptr<disk_info>& info,
                                      const boost::shared_ptr<common_db>& db) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  disk_info_ = info;
  common_db_ = db;
}

void update_manager_impl::stop() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  in_flight_.reset();
}

void update_manager_impl::check(const update_params& params) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (in_flight_) return;
  auto context = boost::make_shared<check_context>();
  context->params = boost::make_shared<update_params>(params);
  if (context->params->prefix != "test")
    if (const auto info = disk_info_.lock())
      if (const auto prefix = info->config_db_prefix()) context->params->prefix = *prefix;
  in_flight_ = context;
  request_update_info(context);
}

void update_manager_impl::request_update_info(const context_ptr& context) {
  generic_request_info::parameters query;
  query["build"] = channel(context->params->prefix);
  boost::recursive_mutex::scoped_lock lock(mutex_);
  context->stub = make_rest_api_stub(client_, context->params->token, rest_origin_);
  if (!context->stub) {
    fail("update_manager_impl.on_update_version", context, make_core2_error_code(3));
    return;
  }
  context->step = context->stub->async_call(installer_offer_target, "GET", query,
                                            boost::bind(&update_manager_impl::on_update_version, shared_from_this(),
                                                        boost::placeholders::_1, boost::placeholders::_2, context),
                                            tag_, 0, std::string(), rest_retry_policy(true));
}

void update_manager_impl::on_update_version(const rest_api_result& result, const boost::property_tree::ptree& answer,
                                            const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  context->step.reset();
  context->stub.reset();
  if (!result.succeeded()) {
    fail("update_manager_impl.on_update_version", context, make_core2_error_code(3));
    return;
  }
  update_params& params = *context->params;
  if (const auto version = answer.get_optional<std::string>("version"))
    params.server_build = parse_build_number(*version);
  if (const auto sha256 = answer.get_optional<std::string>("sha256")) params.sha256 = *sha256;
  if (const auto file = answer.get_optional<std::string>("file")) params.file = *file;

  const bool newer = params.server_build != 0 &&
                     static_cast<std::uint32_t>(params.server_build) > static_cast<std::uint32_t>(params.current_build);
  if (newer && !params.sha256.empty() && !params.file.empty()) {
    read_rollout(params);
    // A client on the stable build moves on only inside the rollout group;
    // one on any other build moves at once; without both values nobody does.
    const bool offered =
        params.cfg_update_group != -1 && params.cfg_stable_build != 0 &&
        (params.current_build != params.cfg_stable_build || params.update_group <= params.cfg_update_group);
    if (offered && params.download && usable_installer_link(params.file)) {
      download_installer(context);
      return;
    }
  }
  finish(context);
}

void update_manager_impl::read_rollout(update_params& params) {
  std::int32_t group = -1;
  std::int32_t stable_build = 0;
  if (const auto db = common_db_.lock()) {
    const auto values = db->configuration(params.prefix);
    const auto group_text = values.find("UpdateGroup");
    if (group_text != values.end()) group = rollout_number(group_text->second).value_or(-1);
    const auto stable_text = values.find("StableBuild");
    if (stable_text != values.end()) stable_build = parse_build_number(stable_text->second);
  }
  params.cfg_update_group = group;
  params.cfg_stable_build = stable_build;
}

void update_manager_impl::download_installer(const context_ptr& context) {
  const update_params& params = *context->params;
  boost::system::error_code ignored;
  boost::filesystem::create_directories(installer_local_path(params.installer_path).parent_path(), ignored);

  // The installer comes without the token: its link is no REST resource.
  sarvel::core::http::http_headers headers;
  headers.emplace("Accept-Encoding", "gzip");
  auto request = boost::make_shared<generic_request_info>("GET", params.file, headers, std::string(), false,
                                                          boost::shared_ptr<transfer_filter>(), false);
  request->full_url = params.file;
  request->log_tag = tag_;
  const http_client::request_options options(true, params.installer_path, 5, 0, 0, std::string());
  boost::recursive_mutex::scoped_lock lock(mutex_);
  context->step = client_->async_request(request, options,
                                         boost::bind(&update_manager_impl::on_update_downloaded, shared_from_this(),
                                                     boost::placeholders::_1, boost::placeholders::_2, context),
                                         false);
}

void update_manager_impl::on_update_downloaded(const boost::system::error_code& error,
                                               const boost::shared_ptr<generic_response_info>& response,
                                               const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  context->step.reset();
  // 416: the file of an earlier run is complete already.
  const bool complete_before = !error && response && response->status == 416;
  if (!complete_before && check_response("update_manager_impl.on_update_downloaded", error, response, context)) return;
  context->step = calculate_file_digest(io_, installer_local_path(context->params->installer_path),
                                        boost::bind(&update_manager_impl::on_hash_calculated, shared_from_this(),
                                                    boost::placeholders::_1, boost::placeholders::_2, context));
}

bool update_manager_impl::check_response(const char* method, const boost::system::error_code& error,
                                         const boost::shared_ptr<generic_response_info>& response,
                                         const context_ptr& context) {
  if (error) {
    fail(method, context, error);
    return true;
  }
  if (!response) {
    fail(method, context, make_core2_error_code(4));
    return true;
  }
  if (response->status == 0 || (response->status >= 200 && response->status <= 299)) return false;
  context->params->error =
      core2_error(method, make_core2_error_code(3), response->status, response->body, context->params->file);
  finish(context);
  return true;
}

void update_manager_impl::on_hash_calculated(const boost::system::error_code& error,
                                             const boost::shared_ptr<digest>& value, const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  context->step.reset();
  update_params& params = *context->params;
  if (error || !value) {
    fail("update_manager_impl.on_hash_calculated", context, error ? error : make_core2_error_code(9));
    return;
  }
  if (value->sha256.to_hex() == params.sha256) {
    params.downloaded = true;
    finish(context);
    return;
  }
  const boost::filesystem::path file = installer_local_path(params.installer_path);
  boost::system::error_code removal;
  boost::filesystem::remove(file, removal);
  if (removal) {
    // Once more, then give up: a file with the wrong bytes must not stay as
    // if it were the installer.
    removal.clear();
    boost::filesystem::remove(file, removal);
  } else if (params.download_attempts == 0) {
    params.download_attempts = 1;
    download_installer(context);
    return;
  }
  fail("update_manager_impl.on_hash_calculated", context, make_core2_error_code(9));
}

void update_manager_impl::fail(const char* method, const context_ptr& context, const boost::system::error_code& code) {
  context->params->error = core2_error(method, code);
  finish(context);
}

void update_manager_impl::finish(const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (in_flight_ == context) in_flight_.reset();
  const params_ptr params = context->params;
  if (params->completion) boost::asio::post(io_, [params] { params->completion(params); });
}

}  // namespace sarvel::core::detail
