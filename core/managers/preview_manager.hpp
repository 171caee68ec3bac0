#pragma once
// Small pictures of cloud files for the windows. A preview is answered from
// the disk cache "preview_cache" under the caller's folder when it is there;
// otherwise its link is asked of the REST API, the picture is downloaded into
// the cache and the listeners hear of it.
#include "core/managers/preview_cleaner.hpp"
#include "core/util/event_source.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <vector>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace sarvel::core::detail {

class http_client;
class rest_api_result;
class rest_api_stub;
struct generic_response_info;

// One requested preview.
struct preview_info {
  enum status_value : std::int32_t { ok = 0, not_found = 1, changed = 2, failed = 3 };

  std::string path;  // cloud path as the caller gave it
  std::string sha256;
  std::string preview_size;  // "<width>x<height>"
  std::int32_t width = 0;    // the caller's, carried to the listener
  std::int32_t height = 0;
  boost::filesystem::path local_path;  // the cache file; empty while unknown and after a failure
  std::string preview_url;
  bool no_preview = false;  // the media type has no previews
  bool retry_pending = false;
  std::int32_t status = ok;
  std::int32_t priority = 0;  // lower first; 999 for background requests
  std::string key;            // sha256 followed by preview_size, made on first use

  const std::string& cache_key();
  // A new content: its key and cache file are another's.
  void set_sha256(const std::string& value);
};

// The retry delays of a file without its picture yet (2, 6, 15 s), how long a
// cache file counts as in use (10 min) and the cleaner's period (600 s); tests
// shorten them.
struct preview_timing {
  std::chrono::milliseconds first_retry{2000};
  std::chrono::milliseconds last_retry{15000};
  std::chrono::milliseconds recent_use{600000};
  std::chrono::milliseconds walk_period{600000};
};

class preview_manager : public event_source_base<boost::function<void(const boost::shared_ptr<preview_info>&)>,
                                                 boost::shared_ptr<preview_info>> {
public:
  typedef boost::shared_ptr<preview_info> info_ptr;

  // Empty without a client. `rest_origin` empty: the build's REST origin.
  static boost::shared_ptr<preview_manager> create(const boost::shared_ptr<http_client>& client,
                                                   const std::string& token, boost::asio::io_service& io,
                                                   const boost::shared_ptr<preview_folder_lister>& lister,
                                                   const std::string& rest_origin = {}, preview_timing timing = {});

  virtual ~preview_manager() = default;
  virtual void stop() = 0;
  virtual void set_network_enabled(bool enabled) = 0;
  // The cache goes to `folder` / "preview_cache"; false when it cannot be made.
  virtual bool set_cache_folder(const boost::filesystem::path& folder) = 0;
  // The cached preview, or empty while it is fetched (a listener hears of it).
  // A SHA-256 other than 64 hexadecimal digits or a size other than
  // "<digits>x<digits>" is answered at once with status 3.
  virtual info_ptr get_preview(const std::string& path, const std::string& preview_size, const std::string& sha256,
                               std::int32_t width, std::int32_t height, bool background) = 0;
  virtual void request_folder_previews(const std::string& folder, const std::string& preview_size,
                                       std::int32_t width, std::int32_t height) = 0;

protected:
  explicit preview_manager(boost::asio::io_service& io) : event_source_base(io) {}
};

class preview_manager_impl : public preview_manager, public boost::enable_shared_from_this<preview_manager_impl> {
public:
  struct listing_context {
    std::int64_t limit = 1000;
    std::int64_t offset = 0;
    std::string preview_crop = "false";
    std::string path;
    std::string preview_size;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string key;
  };
  typedef boost::shared_ptr<listing_context> listing_ptr;

  static constexpr std::size_t most_in_flight = 10;
  // Background requests leave the last places to what the user waits for.
  static constexpr std::size_t most_background_in_flight = 8;
  static constexpr std::int32_t background_priority = 999;

  preview_manager_impl(const boost::shared_ptr<http_client>& client, const std::string& token,
                       boost::asio::io_service& io, const boost::shared_ptr<preview_folder_lister>& lister,
                       const std::string& rest_origin, preview_timing timing);

  void stop() override;
  void set_network_enabled(bool enabled) override;
  bool set_cache_folder(const boost::filesystem::path& folder) override;
  info_ptr get_preview(const std::string& path, const std::string& preview_size, const std::string& sha256,
                       std::int32_t width, std::int32_t height, bool background) override;
  void request_folder_previews(const std::string& folder, const std::string& preview_size, std::int32_t width,
                               std::int32_t height) override;

  // The names the cache is made of: only these become file names.
  static bool is_cache_sha256(const std::string& text);
  static bool is_preview_size(const std::string& text);

private:
  struct retry_record {
    boost::shared_ptr<boost::asio::deadline_timer> timer;
    std::int64_t delay_ms = 0;
  };
  typedef std::multimap<std::int32_t, info_ptr> queue_type;

  void assign_local_path(preview_info& info);
  void enqueue(const info_ptr& info, bool background);
  std::int32_t next_priority() const;
  void remove_queued(const std::string& key);
  void pump();
  void request_metadata(const info_ptr& info);
  void on_metadata(const rest_api_result& result, const boost::property_tree::ptree& tree, const info_ptr& info,
                   const std::string& key);
  bool on_preview_link(const boost::property_tree::ptree& tree, const info_ptr& info, std::string& key);
  bool schedule_retry(const info_ptr& info);
  void on_retry(const boost::system::error_code& error, const info_ptr& info);
  void finish(const info_ptr& info, const std::string& key);
  void download(const info_ptr& info);
  void send_download(const info_ptr& info, const boost::filesystem::path& target);
  void on_downloaded(const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response,
                     const info_ptr& info, const boost::filesystem::path& target);
  void request_page(const listing_ptr& listing);
  void on_page(const rest_api_result& result, const boost::property_tree::ptree& tree, const listing_ptr& listing);
  void add_listed(const listing_ptr& listing, const boost::property_tree::ptree& item);
  bool delete_cache_file(const boost::filesystem::path& file);
  void send(const info_ptr& info);
  void send_snapshot(const preview_info& info, std::int32_t status);

  // The manager's lock; the downloads started under it go out when its
  // outermost holder lets go.
  class state_lock;
  boost::recursive_mutex mutex_;
  int lock_depth_ = 0;
  std::vector<std::pair<info_ptr, boost::filesystem::path>> unsent_;
  boost::shared_ptr<rest_api_stub> stub_;
  boost::shared_ptr<http_client> client_;
  std::string token_;
  boost::filesystem::path cache_folder_;
  const std::string tag_ = "PREVIEW";
  std::map<std::string, info_ptr> items_;
  std::map<std::string, boost::posix_time::ptime> last_access_;
  queue_type queue_;  // by priority, equal ones in arrival order
  std::map<std::string, queue_type::iterator> queued_;  // by key
  std::map<std::string, listing_ptr> listings_;
  boost::shared_ptr<preview_cleaner> cleaner_;
  boost::shared_ptr<preview_folder_lister> lister_;
  bool network_enabled_ = false;
  std::set<std::string> in_flight_;
  std::map<std::string, retry_record> retries_;
  preview_timing timing_;
};

}  // namespace sarvel::core::detail
