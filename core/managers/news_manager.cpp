#include "core/managers/news_manager.hpp"

#include "core/fs/file_names.hpp"
#include "core/fs/path_rules.hpp"
#include "core/http/generic_request_info.hpp"
#include "core/http/http_client.hpp"
#include "core/http/url.hpp"
#include "core/managers/disk_version.hpp"
#include "core/state/common_db.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <map>
#include <sstream>

namespace sarvel::core::detail {

namespace {

const char* const download_method = "news_manager_impl.download_resources";
const char* const downloaded_method = "news_manager_impl.on_download_next_resource";

// A text from outside used as one name in the resources folder: only a
// single valid local file name, never a separator, a drive, a dot name or a
// device name, so nothing is written outside the folder.
boost::optional<std::wstring> single_file_name(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > 4 * longest_file_name) return boost::none;
  const std::wstring name = utf8_to_wide(utf8);
  if (name.empty() || name.size() > longest_file_name || wide_to_utf8_strict(name) != utf8) return boost::none;
  if (make_valid_file_name(name) != name) return boost::none;
  return name;
}

// The last segment of the URL's path.
boost::optional<std::wstring> url_file_name(const std::string& text) {
  const sarvel::core::http::url parsed(text);
  if (parsed.empty() || parsed.host().empty()) return boost::none;
  const std::string target = parsed.request_target();
  return single_file_name(target.substr(target.rfind('/') + 1));
}

// Both resource folders of an item, as single names under a given root.
bool usable_folders(const boost::filesystem::path& root, const std::string& final_name) {
  return !root.empty() && single_file_name(final_name) && single_file_name(final_name + "_tmp");
}

// A missing folder is no error.
bool folder_exists(const boost::filesystem::path& folder, boost::system::error_code& error) {
  const auto status = boost::filesystem::status(folder, error);
  if (status.type() == boost::filesystem::file_not_found) {
    error.clear();
    return false;
  }
  return !error;
}

void remove_folder(const boost::filesystem::path& folder, boost::system::error_code& error) {
  if (folder_exists(folder, error)) boost::filesystem::remove_all(folder, error);
}

bool is_taken(const std::vector<std::wstring>& taken, const std::wstring& name) {
  return std::any_of(taken.begin(), taken.end(),
                     [&](const std::wstring& t) { return t == name || is_case_variant(t, name); });
}

// The local name of every URL of the item. Different URLs whose paths end
// alike get numbered names: sharing one file would append the second
// picture to the first (the client resumes into an existing file). Names
// are given in URL order, so a later check finds the same names.
boost::optional<std::map<std::string, std::wstring>> resource_names(const news_manager::news_params& p) {
  std::vector<std::string> urls;
  for (const auto* list : {&p.pending_resources, &p.downloaded_resources})
    for (const std::string* url : *list) urls.push_back(*url);
  std::sort(urls.begin(), urls.end());
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  std::map<std::string, std::wstring> names;
  std::vector<std::wstring> taken;
  for (const auto& url : urls) {
    auto name = url_file_name(url);
    if (!name) return boost::none;
    while (is_taken(taken, *name)) *name = numbered_name(*name, false, longest_file_name);
    taken.push_back(*name);
    names.emplace(url, *name);
  }
  return names;
}

// The filters of the id, the client's version range and the language; throws
// for a value that does not read or compare.
news_result applicability(const boost::property_tree::ptree& tree, const news_manager::news_params& p) {
  if (tree.get<std::int32_t>("news_id") < p.least_news_id) return news_result::not_applicable;
  const disk_version client_version(p.version);
  const auto min_text = tree.get<std::string>("min_target_version");
  if (!min_text.empty() && client_version < disk_version(min_text)) return news_result::not_applicable;
  const auto max_text = tree.get<std::string>("max_target_version");
  if (!max_text.empty() && client_version > disk_version(max_text)) return news_result::not_applicable;
  if (tree.get_child(p.language).empty()) return news_result::not_applicable;
  return news_result::success;
}

}  // namespace

news_manager_impl::news_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client)
    : io_(io), client_(client) {}

std::string news_manager_impl::resources_folder_name(std::int32_t id, const std::string& language) {
  return "news_resources_" + std::to_string(id) + "_" + language;
}

void news_manager_impl::set_sources(const boost::shared_ptr<disk_info>& info, const boost::shared_ptr<common_db>& db) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  disk_info_ = info;
  common_db_ = db;
}

void news_manager_impl::stop() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  download_.reset();
  download_record_.reset();
}

void news_manager_impl::report(const params_ptr& p, news_result code, const char* method,
                               const boost::system::error_code& error) {
  if (!p->callback) return;
  p->result = static_cast<std::int32_t>(code);
  if (error) p->error = core2_error(method ? method : "", error);
  boost::asio::post(io_, [p] { p->callback(p); });
}

void news_manager_impl::check(const news_params& params) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (download_) return;
  auto p = boost::make_shared<news_params>(params);
  // What a reused record still holds of an earlier check refers into that
  // check's item.
  p->result = 0;
  p->error = core2_error();
  p->news.reset();
  p->pending_resources.clear();
  p->downloaded_resources.clear();
  p->resources_folder.clear();

  if (p->config_group != "test")
    if (const auto info = disk_info_.lock())
      if (const auto prefix = info->config_db_prefix()) p->config_group = *prefix;
  const auto db = common_db_.lock();
  if (!db) {
    report(p, news_result::config_unavailable);
    return;
  }
  const auto values = db->configuration(p->config_group);
  const auto value = values.find("News");
  if (value == values.end()) {
    report(p, news_result::no_news_value);
    return;
  }

  news_result outcome = news_result::success;
  try {
    boost::property_tree::ptree tree;
    std::istringstream text(value->second);
    boost::property_tree::read_json(text, tree);
    outcome = applicability(tree, *p);
    if (outcome == news_result::success) {
      p->news = boost::make_shared<news>(tree, p->language);
      p->news_id = p->news->id;
    }
  } catch (...) {
    p->news.reset();
    outcome = news_result::bad_news_value;
  }
  if (outcome != news_result::success) {
    report(p, outcome);
    return;
  }
  download_resources(p);
}

boost::filesystem::path news_manager_impl::resource_file(const params_ptr& p, const std::string& url) const {
  const auto names = resource_names(*p);
  if (!names) return {};
  const auto name = names->find(url);
  if (name == names->end()) return {};
  return p->resources_root / utf8_to_wide(p->resources_folder) / name->second;
}

namespace {

void write_file_fields(news_manager::news_params& p,
                       const std::function<boost::filesystem::path(const std::string&)>& file_of) {
  for (std::string* url : p.downloaded_resources) {
    const std::string local = wide_to_utf8(file_of(*url).native());
    for (news_block* block : {&p.news->menu_block, &p.news->balloon_block, &p.news->advanced_balloon_block}) {
      if (url == &block->icon.url) block->icon.url_file = local;
      if (url == &block->icon.url_sd) block->icon.url_sd_file = local;
    }
  }
}

}  // namespace

void news_manager_impl::download_resources(const params_ptr& p) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  for (news_block* block : {&p->news->menu_block, &p->news->balloon_block, &p->news->advanced_balloon_block}) {
    news_icon& icon = block->icon;
    if (icon.type != news_icon_type::custom) continue;
    if (!icon.url.empty()) p->pending_resources.push_back(&icon.url);
    if (!icon.url_sd.empty()) p->pending_resources.push_back(&icon.url_sd);
  }
  std::stable_sort(p->pending_resources.begin(), p->pending_resources.end(),
                   [](const std::string* a, const std::string* b) { return *a < *b; });
  if (p->pending_resources.empty()) {
    report(p, news_result::success);
    return;
  }

  const std::string final_name = resources_folder_name(p->news_id, p->language);
  if (!resource_names(*p) || !usable_folders(p->resources_root, final_name)) {
    report(p, news_result::resource_error, download_method, invalid_error());
    return;
  }
  const auto file_of = [this, p](const std::string& url) { return resource_file(p, url); };
  boost::system::error_code error;
  p->resources_folder = final_name;
  const boost::filesystem::path final_folder = p->resources_root / utf8_to_wide(final_name);
  if (folder_exists(final_folder, error)) {
    p->downloaded_resources = p->pending_resources;
    const bool complete =
        std::all_of(p->downloaded_resources.begin(), p->downloaded_resources.end(), [&](const std::string* url) {
          boost::system::error_code ignored;
          return boost::filesystem::is_regular_file(file_of(*url), ignored);
        });
    if (complete) {
      p->pending_resources.clear();
      write_file_fields(*p, file_of);
      report(p, news_result::success);
      return;
    }
    p->downloaded_resources.clear();
    boost::filesystem::remove_all(final_folder, error);
  }
  if (!error) {
    p->resources_folder = final_name + "_tmp";
    const boost::filesystem::path temporary = p->resources_root / utf8_to_wide(p->resources_folder);
    // Whatever an earlier check left there is stale.
    remove_folder(temporary, error);
    if (!error) boost::filesystem::create_directories(temporary, error);
  }
  if (error) {
    report(p, news_result::resource_error, download_method, error);
    return;
  }
  download_next_resource(p);
}

void news_manager_impl::download_next_resource(const params_ptr& p) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  const std::string url = *p->pending_resources.back();
  const boost::filesystem::path file = resource_file(p, url);
  if (!client_) {
    report(p, news_result::resource_error, downloaded_method, make_core2_error_code(4));
    return;
  }
  // The pictures are no REST resources: no token goes with them.
  sarvel::core::http::http_headers headers;
  headers.emplace("Accept-Encoding", "gzip");
  auto request = boost::make_shared<generic_request_info>("GET", url, headers, std::string(), false,
                                                          boost::shared_ptr<transfer_filter>(), false);
  request->full_url = url;
  request->log_tag = tag_;
  const http_client::request_options options(true, wide_to_utf8(file.native()), 5, 0, 0, std::string());
  auto handle = client_->async_request(request, options,
                                       boost::bind(&news_manager_impl::on_download_next_resource, shared_from_this(),
                                                   boost::placeholders::_1, boost::placeholders::_2, url, file, p),
                                       false);
  // A check forgotten by stop() goes on, but no longer guards new checks.
  if (!download_record_ || download_record_ == p) {
    download_record_ = p;
    download_ = handle;
  }
}

bool news_manager_impl::check_download_result(const boost::system::error_code& error,
                                              const boost::shared_ptr<generic_response_info>& response,
                                              const std::string& url, const params_ptr& p) {
  if (error) {
    report(p, news_result::resource_error, downloaded_method, error);
    return true;
  }
  if (!response) {
    report(p, news_result::resource_error, downloaded_method, make_core2_error_code(4));
    return true;
  }
  if (response->status == 0 || (response->status >= 200 && response->status <= 299)) return false;
  p->error = core2_error(downloaded_method, make_core2_error_code(3), response->status, response->body, url);
  report(p, news_result::resource_error);
  return true;
}

void news_manager_impl::on_download_next_resource(const boost::system::error_code& error,
                                                  const boost::shared_ptr<generic_response_info>& response,
                                                  const std::string& url, const boost::filesystem::path&,
                                                  const params_ptr& p) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (download_record_ == p) {
    download_.reset();
    download_record_.reset();
  }
  // 416: the file holds the whole picture already.
  const bool complete_before = !error && response && response->status == 416;
  if (!complete_before && check_download_result(error, response, url, p)) return;
  while (!p->pending_resources.empty() && *p->pending_resources.back() == url) {
    p->downloaded_resources.push_back(p->pending_resources.back());
    p->pending_resources.pop_back();
  }
  if (!p->pending_resources.empty()) {
    download_next_resource(p);
    return;
  }
  const boost::filesystem::path temporary = p->resources_root / utf8_to_wide(p->resources_folder);
  p->resources_folder = resources_folder_name(p->news_id, p->language);
  boost::system::error_code renamed;
  boost::filesystem::rename(temporary, p->resources_root / utf8_to_wide(p->resources_folder), renamed);
  if (renamed) {
    report(p, news_result::resource_error, downloaded_method, renamed);
    return;
  }
  write_file_fields(*p, [this, p](const std::string& u) { return resource_file(p, u); });
  report(p, news_result::success);
}

bool news_manager_impl::remove_resources(const news_params& params) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (download_) return false;
  auto p = boost::make_shared<news_params>(params);
  const std::vector<std::string> languages =
      p->language.empty() ? std::vector<std::string>{"ru", "en", "uk", "tr"} : std::vector<std::string>{p->language};
  for (const auto& language : languages) {
    p->language = language;
    const std::string final_name = resources_folder_name(p->news_id, language);
    // Only folders of this manager's own names are removed.
    if (!usable_folders(p->resources_root, final_name)) return false;
    for (const auto& name : {final_name, final_name + "_tmp"}) {
      boost::system::error_code error;
      remove_folder(p->resources_root / utf8_to_wide(name), error);
      if (error) return false;
    }
  }
  return true;
}

}  // namespace sarvel::core::detail
