#include "core/managers/preview_manager.hpp"

#include "core/fs/path_rules.hpp"
#include "core/http/generic_request_info.hpp"
#include "core/http/http_client.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/weak_ptr.hpp>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace sarvel::core::detail {

namespace {

using boost::property_tree::ptree;

const char* const preview_resources_path = "/v1/disk/resources";
// A download goes to a file of its own until it is whole, so a cut transfer
// never stands in the cache as a picture.
const wchar_t* const preview_part_suffix = L".part";

// A file that is there and no folder, asked without opening it: the full
// status opens the file, two calls into Wine's server for every picture.
bool is_plain_file(const boost::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    boost::system::error_code error;
    return boost::filesystem::is_regular_file(file, error);
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

boost::posix_time::ptime preview_utc_now() { return boost::posix_time::microsec_clock::universal_time(); }

bool preview_digits(const std::string& text, std::size_t from, std::size_t to) {
  return from < to && std::all_of(text.begin() + from, text.begin() + to,
                                  [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD?HH:MM:SS", the character between date and time whatever it is;
// a fraction or zone after the seconds is not read.
boost::optional<boost::posix_time::ptime> preview_read_modified(const std::string& text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return boost::none;
  for (const auto& [from, to] : {std::pair<int, int>{0, 4}, {5, 7}, {8, 10}, {11, 13}, {14, 16}, {17, 19}})
    if (!preview_digits(text, from, to)) return boost::none;
  const auto number = [&](int from, int length) { return std::stoi(text.substr(from, length)); };
  try {
    const boost::gregorian::date day(number(0, 4), number(5, 2), number(8, 2));
    const int hours = number(11, 2), minutes = number(14, 2), seconds = number(17, 2);
    if (hours > 23 || minutes > 59 || seconds > 59) return boost::none;
    return boost::posix_time::ptime(day, boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes) +
                                             boost::posix_time::seconds(seconds));
  } catch (...) {
    return boost::none;
  }
}

// A file changed within the hour may still get its picture.
bool preview_modified_long_ago(const boost::optional<std::string>& text) {
  if (!text) return false;
  const auto when = preview_read_modified(*text);
  return when && *when + boost::posix_time::seconds(3600) <= preview_utc_now();
}

bool preview_media_previewable(const boost::optional<std::string>& media_type) {
  if (!media_type) return true;
  for (const char* kind : {"image", "book", "document", "video"})
    if (*media_type == kind) return true;
  return false;
}

}  // namespace

const std::string& preview_info::cache_key() {
  if (key.empty()) key = sha256 + preview_size;
  return key;
}

void preview_info::set_sha256(const std::string& value) {
  sha256 = value;
  key.clear();
  local_path.clear();
}

boost::shared_ptr<preview_manager> preview_manager::create(const boost::shared_ptr<http_client>& client,
                                                           const std::string& token, boost::asio::io_service& io,
                                                           const boost::shared_ptr<preview_folder_lister>& lister,
                                                           const std::string& rest_origin, preview_timing timing) {
  if (!client) return {};
  return boost::make_shared<preview_manager_impl>(client, token, io, lister, rest_origin, timing);
}

preview_manager_impl::preview_manager_impl(const boost::shared_ptr<http_client>& client, const std::string& token,
                                           boost::asio::io_service& io,
                                           const boost::shared_ptr<preview_folder_lister>& lister,
                                           const std::string& rest_origin, preview_timing timing)
    : preview_manager(io),
      stub_(make_rest_api_stub(client, token, rest_origin)),
      client_(client),
      token_(token),
      lister_(lister),
      timing_(timing) {}

bool preview_manager_impl::is_cache_sha256(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A download's send asks the system several times (the kept connection's
// check, the write), and its completion renames the picture into the cache:
// done under the lock, every other completion of the manager waited for them.
// The sends wait for the outermost holder to let go; the lock is recursive.
class preview_manager_impl::state_lock {
public:
  explicit state_lock(preview_manager_impl& owner) : owner_(owner), lock_(owner.mutex_) { ++owner_.lock_depth_; }
  ~state_lock() {
    std::vector<std::pair<info_ptr, boost::filesystem::path>> ready;
    if (--owner_.lock_depth_ == 0) ready.swap(owner_.unsent_);
    lock_.unlock();
    for (const auto& [info, target] : ready) {
      // A destructor lets nothing out: a send that throws ends as a failed download.
      try {
        owner_.send_download(info, target);
      } catch (...) {
        owner_.on_downloaded(boost::system::errc::make_error_code(boost::system::errc::io_error), {}, info, target);
      }
    }
  }
  state_lock(const state_lock&) = delete;
  state_lock& operator=(const state_lock&) = delete;

private:
  preview_manager_impl& owner_;
  boost::recursive_mutex::scoped_lock lock_;
};

bool preview_manager_impl::is_preview_size(const std::string& text) {
  const auto x = text.find('x');
  return x != std::string::npos && x <= 16 && text.size() - x - 1 <= 16 && preview_digits(text, 0, x) &&
         preview_digits(text, x + 1, text.size());
}

// ---- the cleaner's switches: its lock is never taken under the manager's ----

void preview_manager_impl::stop() {
  boost::shared_ptr<preview_cleaner> cleaner;
  {
    state_lock lock(*this);
    cleaner = cleaner_;
  }
  if (cleaner) cleaner->stop();
}

void preview_manager_impl::set_network_enabled(bool enabled) {
  boost::shared_ptr<preview_cleaner> cleaner;
  {
    state_lock lock(*this);
    network_enabled_ = enabled;
    cleaner = cleaner_;
  }
  if (!cleaner) return;
  if (enabled)
    cleaner->start();
  else
    cleaner->stop();
}

bool preview_manager_impl::set_cache_folder(const boost::filesystem::path& folder) {
  boost::shared_ptr<preview_cleaner> previous;
  boost::shared_ptr<preview_cleaner> cleaner;
  bool run = false;
  {
    state_lock lock(*this);
    const boost::filesystem::path cache = folder / L"preview_cache";
    boost::system::error_code error;
    boost::filesystem::create_directories(cache, error);
    if (error || !boost::filesystem::is_directory(cache, error)) return false;
    cache_folder_ = cache;
    const boost::weak_ptr<preview_manager_impl> weak = shared_from_this();
    cleaner = boost::make_shared<preview_cleaner>(
        io_service(), lister_, cache,
        [weak](const boost::filesystem::path& file) {
          auto self = weak.lock();
          return self && self->delete_cache_file(file);
        },
        timing_.walk_period);
    previous = cleaner_;
    cleaner_ = cleaner;
    run = network_enabled_;
  }
  if (previous) previous->stop();
  if (run) cleaner->start();
  return true;
}

// ---- asking for previews ----

preview_manager::info_ptr preview_manager_impl::get_preview(const std::string& path, const std::string& preview_size,
                                                            const std::string& sha256, std::int32_t width,
                                                            std::int32_t height, bool background) {
  state_lock lock(*this);
  if (cache_folder_.empty()) return {};
  auto made = boost::make_shared<preview_info>();
  made->path = path;
  made->sha256 = sha256;
  made->preview_size = preview_size;
  made->width = width;
  made->height = height;
  // Both become the names of the cache file and its folder.
  if (!is_cache_sha256(sha256) || !is_preview_size(preview_size)) {
    made->status = preview_info::failed;
    return made;
  }
  const std::string key = made->cache_key();
  last_access_[key] = preview_utc_now();
  const auto found = items_.find(key);
  if (found != items_.end() && found->second->no_preview) return boost::make_shared<preview_info>(*found->second);
  const info_ptr info = found != items_.end() ? found->second : made;
  boost::system::error_code error;
  if (info->local_path.empty() || !boost::filesystem::exists(info->local_path, error)) assign_local_path(*info);
  if (!info->local_path.empty() && boost::filesystem::is_regular_file(info->local_path, error)) {
    if (in_flight_.count(key)) return {};
    items_.emplace(key, info);
    return boost::make_shared<preview_info>(*info);
  }
  items_.erase(key);
  enqueue(info, background);
  pump();
  return {};
}

void preview_manager_impl::assign_local_path(preview_info& info) {
  if (info.sha256.empty()) return;
  const std::string& key = info.cache_key();
  info.local_path = cache_folder_;
  if (key.size() > 2) {
    info.local_path /= utf8_to_wide(key.substr(0, 2));
    // The folder is nearly always there already: one attribute query, which
    // opens nothing, instead of create_directories, whose walk opens the cache
    // folder twice (four calls into Wine's server) for every preview.
    const DWORD attributes = GetFileAttributesW(info.local_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      boost::system::error_code ignored;
      boost::filesystem::create_directories(info.local_path, ignored);
    }
  }
  info.local_path /= utf8_to_wide(key);
}

void preview_manager_impl::enqueue(const info_ptr& info, bool background) {
  const std::string key = info->cache_key();
  if (in_flight_.count(key)) return;
  const auto retry = retries_.find(key);
  if (retry != retries_.end()) {
    if (retry->second.timer) {
      boost::system::error_code ignored;
      retry->second.timer->cancel(ignored);
    }
    background = false;
  }
  const auto queued = queued_.find(key);
  if (queued != queued_.end()) {
    if (background) return;
    const std::int32_t priority = next_priority();
    if (priority == queued->second->first) return;
    remove_queued(key);
    info->priority = priority;
    queued_[key] = queue_.emplace(priority, info);
    return;
  }
  info->priority = background ? background_priority : next_priority();
  queued_[key] = queue_.emplace(info->priority, info);
}

std::int32_t preview_manager_impl::next_priority() const {
  if (queue_.empty() || queue_.begin()->first == background_priority) return 0;
  const std::int32_t first = queue_.begin()->first;
  return first == std::numeric_limits<std::int32_t>::min() ? first : first - 1;
}

void preview_manager_impl::remove_queued(const std::string& key) {
  const auto queued = queued_.find(key);
  if (queued == queued_.end()) return;
  queue_.erase(queued->second);
  queued_.erase(queued);
}

void preview_manager_impl::pump() {
  while (in_flight_.size() < most_in_flight && !queue_.empty()) {
    const auto first = queue_.begin();
    if (first->first == background_priority && in_flight_.size() >= most_background_in_flight) return;
    const info_ptr info = first->second;
    queued_.erase(info->cache_key());
    queue_.erase(first);
    if (info->preview_url.empty())
      request_metadata(info);
    else
      download(info);
  }
}

// ---- the metadata of one file ----

void preview_manager_impl::request_metadata(const info_ptr& info) {
  const std::string key = info->cache_key();
  in_flight_.insert(key);
  const generic_request_info::parameters query = {{"path", to_disk_path(info->path)},
                                                  {"preview_size", info->preview_size},
                                                  {"preview_crop", "false"},
                                                  {"limit", "0"}};
  const boost::weak_ptr<preview_manager_impl> weak = shared_from_this();
  stub_->async_call(
      preview_resources_path, "GET", query,
      [weak, info, key](const rest_api_result& result, const ptree& tree) {
        if (auto self = weak.lock()) self->on_metadata(result, tree, info, key);
      },
      tag_, 0, std::string(), rest_retry_policy(true));
}

void preview_manager_impl::on_metadata(const rest_api_result& result, const ptree& tree, const info_ptr& info,
                                       const std::string& key) {
  state_lock lock(*this);
  info->retry_pending = false;
  std::string flight_key = key;
  if (!result.succeeded()) {
    // The snapshot names no cache file: there is none.
    info->local_path.clear();
    send_snapshot(*info, result.http_status == 404 ? preview_info::not_found : preview_info::failed);
  } else if (tree.get_optional<std::string>("preview")) {
    if (!on_preview_link(tree, info, flight_key)) return;
  } else {
    const auto media_type = tree.get_optional<std::string>("media_type");
    const bool previewable = preview_media_previewable(media_type);
    if (!previewable) info->no_preview = true;
    if (!previewable || preview_modified_long_ago(tree.get_optional<std::string>("modified")) || !schedule_retry(info)) {
      info->local_path.clear();
      info->status = preview_info::ok;
      items_[key] = info;
      send(info);
    }
  }
  finish(info, flight_key);
}

// False while the download goes on; `key` is what the request holds in flight.
bool preview_manager_impl::on_preview_link(const ptree& tree, const info_ptr& info, std::string& key) {
  info->preview_url = tree.get<std::string>("preview");
  const auto sha256 = tree.get_optional<std::string>("sha256");
  if (sha256 && *sha256 != info->sha256) {
    // The server's value names the cache file: nothing else is written.
    if (!is_cache_sha256(*sha256)) {
      info->preview_url.clear();
      info->local_path.clear();
      send_snapshot(*info, preview_info::failed);
      return true;
    }
    if (!info->sha256.empty()) send_snapshot(*info, preview_info::changed);
    in_flight_.erase(key);
    if (!info->retry_pending) retries_.erase(key);
    info->set_sha256(*sha256);
    key = info->cache_key();
    // The new content is on its way already, for another caller.
    if (in_flight_.count(key)) {
      key.clear();
      return true;
    }
    in_flight_.insert(key);
  }
  assign_local_path(*info);
  if (info->local_path.empty()) return true;
  boost::system::error_code error;
  if (boost::filesystem::is_regular_file(info->local_path, error)) {
    info->status = preview_info::ok;
    items_[key] = info;
    send(info);
    return true;
  }
  download(info);
  return false;
}

bool preview_manager_impl::schedule_retry(const info_ptr& info) {
  retry_record& retry = retries_[info->cache_key()];
  if (!retry.timer) {
    retry.timer = boost::make_shared<boost::asio::deadline_timer>(io_service());
    retry.delay_ms = timing_.first_retry.count();
  } else if (retry.delay_ms >= timing_.last_retry.count()) {
    return false;
  } else {
    retry.delay_ms = std::min<std::int64_t>(retry.delay_ms * 3, timing_.last_retry.count());
  }
  info->retry_pending = true;
  retry.timer->expires_from_now(boost::posix_time::milliseconds(retry.delay_ms));
  const boost::weak_ptr<preview_manager_impl> weak = shared_from_this();
  retry.timer->async_wait([weak, info](const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->on_retry(error, info);
  });
  return true;
}

void preview_manager_impl::on_retry(const boost::system::error_code& error, const info_ptr& info) {
  if (error) return;
  state_lock lock(*this);
  enqueue(info, false);
  pump();
}

void preview_manager_impl::finish(const info_ptr& info, const std::string& key) {
  if (!key.empty()) {
    in_flight_.erase(key);
    if (!info->retry_pending) retries_.erase(key);
  }
  pump();
}

// ---- the picture ----

// Called under the lock: the key joins the flight now, the request goes out
// when the lock is let go.
void preview_manager_impl::download(const info_ptr& info) {
  in_flight_.insert(info->cache_key());
  unsent_.emplace_back(info, info->local_path);
}

// Outside the lock: the picture's own files and its request. `target` is the
// entry's cache file as it was when the download began.
void preview_manager_impl::send_download(const info_ptr& info, const boost::filesystem::path& target) {
  boost::filesystem::path part = target;
  part += preview_part_suffix;
  boost::system::error_code ignored;
  boost::filesystem::remove(part, ignored);
  sarvel::core::http::http_headers headers;
  headers.emplace("Accept-Encoding", "gzip");
  // The token never goes out in the clear.
  if (!token_.empty() && info->preview_url.compare(0, 8, "https://") == 0)
    headers.emplace("Authorization", "OAuth " + token_);
  auto request = boost::make_shared<generic_request_info>("GET", info->preview_url, headers, std::string(), false,
                                                          boost::shared_ptr<transfer_filter>(), false);
  request->full_url = info->preview_url;
  request->log_tag = tag_;
  const http_client::request_options options(true, path_to_utf8(part), 5, 0, 0, std::string());
  const boost::weak_ptr<preview_manager_impl> weak = shared_from_this();
  client_->async_request(
      request, options,
      [weak, info, target](const boost::system::error_code& error,
                           const boost::shared_ptr<generic_response_info>& response) {
        if (auto self = weak.lock()) self->on_downloaded(error, response, info, target);
      },
      false);
}

void preview_manager_impl::on_downloaded(const boost::system::error_code& error,
                                         const boost::shared_ptr<generic_response_info>& response,
                                         const info_ptr& info, const boost::filesystem::path& target) {
  // The picture's files first, outside the lock: its key is still in flight,
  // so no other download writes them and the cleaner leaves them be.
  boost::filesystem::path part = target;
  part += preview_part_suffix;
  boost::system::error_code file_error;
  bool good = !error && response && response->status >= 200 && response->status <= 299 && is_plain_file(part);
  if (good) {
    boost::filesystem::rename(part, target, file_error);
    good = !file_error;
  }
  if (!good) boost::filesystem::remove(part, file_error);
  state_lock lock(*this);
  const std::string key = info->cache_key();
  finish(info, key);
  if (good) {
    info->status = preview_info::ok;
  } else {
    info->preview_url.clear();
    info->local_path.clear();
    info->status = preview_info::failed;
  }
  items_[key] = info;
  send(info);
}

// ---- folder listings ----

void preview_manager_impl::request_folder_previews(const std::string& folder, const std::string& preview_size,
                                                   std::int32_t width, std::int32_t height) {
  state_lock lock(*this);
  if (cache_folder_.empty() || !is_preview_size(preview_size)) return;
  auto listing = boost::make_shared<listing_context>();
  listing->path = folder;
  listing->preview_size = preview_size;
  listing->width = width;
  listing->height = height;
  listing->key = folder + preview_size;
  if (!listings_.emplace(listing->key, listing).second) return;
  request_page(listing);
}

void preview_manager_impl::request_page(const listing_ptr& listing) {
  const generic_request_info::parameters query = {{"path", to_disk_path(listing->path)},
                                                  {"preview_size", listing->preview_size},
                                                  {"preview_crop", listing->preview_crop},
                                                  {"limit", std::to_string(listing->limit)},
                                                  {"offset", std::to_string(listing->offset)}};
  const boost::weak_ptr<preview_manager_impl> weak = shared_from_this();
  stub_->async_call(
      preview_resources_path, "GET", query,
      [weak, listing](const rest_api_result& result, const ptree& tree) {
        if (auto self = weak.lock()) self->on_page(result, tree, listing);
      },
      tag_, 0, std::string(), rest_retry_policy(true));
}

void preview_manager_impl::on_page(const rest_api_result& result, const ptree& tree, const listing_ptr& listing) {
  state_lock lock(*this);
  const auto items = tree.get_child_optional("_embedded.items");
  const bool readable =
      result.succeeded() && items && std::all_of(items->begin(), items->end(), [](const ptree::value_type& item) {
        return item.second.get_optional<std::string>("type") && item.second.get_optional<std::string>("name");
      });
  // A page without items ends the listing, whatever its "total" says.
  if (!readable || items->empty()) {
    listings_.erase(listing->key);
    return;
  }
  for (const auto& item : *items) add_listed(listing, item.second);
  const auto limit = tree.get_optional<std::int64_t>("_embedded.limit");
  const auto offset = tree.get_optional<std::int64_t>("_embedded.offset");
  const auto total = tree.get_optional<std::int64_t>("_embedded.total");
  if (limit && offset && total && *limit + *offset < *total) {
    listing->offset += listing->limit;
    request_page(listing);
    return;
  }
  listings_.erase(listing->key);
}

void preview_manager_impl::add_listed(const listing_ptr& listing, const ptree& item) {
  if (item.get<std::string>("type") == "dir") return;
  const auto link = item.get_optional<std::string>("preview");
  const auto sha256 = item.get_optional<std::string>("sha256");
  if (!link || !sha256) return;
  auto info = boost::make_shared<preview_info>();
  const std::string& folder = listing->path;
  info->path = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + item.get<std::string>("name");
  info->sha256 = *sha256;
  info->preview_size = listing->preview_size;
  info->preview_url = *link;
  info->priority = background_priority;
  info->width = listing->width;
  info->height = listing->height;
  if (!is_cache_sha256(*sha256)) {
    info->preview_url.clear();
    info->status = preview_info::failed;
    send(info);
    return;
  }
  assign_local_path(*info);
  if (info->local_path.empty()) return;
  const std::string& key = info->cache_key();
  if (in_flight_.count(key) || queued_.count(key)) return;
  boost::system::error_code error;
  if (boost::filesystem::is_regular_file(info->local_path, error)) {
    items_[key] = info;
    send(info);
    return;
  }
  enqueue(info, true);
  pump();
}

// ---- the cleaner's question ----

bool preview_manager_impl::delete_cache_file(const boost::filesystem::path& file) {
  std::wstring name = file.filename().native();
  state_lock lock(*this);
  const std::wstring suffix(preview_part_suffix);
  // A picture on its way is no leftover, nor is it once it has its name and
  // its download has not ended yet.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
      in_flight_.count(wide_to_utf8(name.substr(0, name.size() - suffix.size()))))
    return false;
  const std::string key = wide_to_utf8(name);
  if (in_flight_.count(key)) return false;
  const auto used = last_access_.find(key);
  const auto recent = boost::posix_time::milliseconds(timing_.recent_use.count());
  if (used != last_access_.end() && used->second + recent >= preview_utc_now()) return false;
  boost::system::error_code error;
  boost::filesystem::remove(file, error);
  if (error) return false;
  items_.erase(key);
  last_access_.erase(key);
  return true;
}

// Listeners and callers get copies: the entry stays the manager's, changed
// under its lock while they read what they were told on their own threads.
void preview_manager_impl::send(const info_ptr& info) { notify(boost::make_shared<preview_info>(*info)); }

void preview_manager_impl::send_snapshot(const preview_info& info, std::int32_t status) {
  auto copy = boost::make_shared<preview_info>(info);
  copy->status = status;
  notify(copy);
}

}  // namespace sarvel::core::detail
