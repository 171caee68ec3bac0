#pragma once
// The selective-sync rules: which cloud folders are kept on this computer,
// their state file "~sync_settings" (and the first format "~exclude"), the
// upkeep of the rules when folders move, and the ignore list and switch marks
// of the switching code.
#include "core/digest/md5.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/hash.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service_strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::detail {

class file_reader;
class tmp_writer;

// One rule: a folder named by any non-empty subset of its three keys, synced
// or excluded together with what inherits from it.
struct sync_rule {
  boost::filesystem::path local_path;  // relative to the sync root
  std::string url;                     // cloud path, no leading '/'
  md5_hash id;                         // cloud identity; all zero when unknown
  bool excluded = false;
  // Set on the old rules of a folder that got a new local name; not a key,
  // never saved.
  mutable bool stale = false;
};

// The three keys of a folder as callers pass them.
struct sync_rule_keys {
  std::string url;
  boost::filesystem::path local_path;
  md5_hash id;
};

// Byte-wise order that also looks up candidates given as views.
struct sync_rule_url_less {
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

struct by_local_path {};
struct by_url {};
struct by_id {};

using sync_rule_set = boost::multi_index_container<
    sync_rule,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_non_unique<
            boost::multi_index::tag<by_local_path>,
            boost::multi_index::member<sync_rule, boost::filesystem::path, &sync_rule::local_path>>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<by_url>,
                                               boost::multi_index::member<sync_rule, std::string, &sync_rule::url>,
                                               sync_rule_url_less>,
        boost::multi_index::hashed_non_unique<boost::multi_index::tag<by_id>,
                                              boost::multi_index::member<sync_rule, md5_hash, &sync_rule::id>,
                                              md5_hash_hash, md5_hash_equal>>>;

// What a switch operation did.
namespace switch_code {
constexpr std::int32_t already_syncing = 0;
constexpr std::int32_t already_excluded = 1;
constexpr std::int32_t parent_is_syncing = 2;
constexpr std::int32_t parent_is_excluded = 3;
constexpr std::int32_t added_new = 4;
constexpr std::int32_t removed_existing = 5;
constexpr std::int32_t updated_existing = 6;
constexpr std::int32_t invalid_result = 7;
}  // namespace switch_code

struct switch_result {
  std::int32_t code = switch_code::invalid_result;
  bool changed = false;
};

inline bool operator==(const switch_result& a, const switch_result& b) {
  return a.code == b.code && a.changed == b.changed;
}

// The answer of url_state and path_state.
enum sync_state : std::int32_t {
  state_synced = 1,                 // nothing below is excluded
  state_synced_excluded_below = 2,  // some rule below is excluded
  state_excluded = 3,               // nothing below is synced
  state_excluded_synced_below = 4,  // some rule below is synced
};

class sync_settings : public boost::enable_shared_from_this<sync_settings> {
public:
  using callback_type = boost::function<void()>;
  // A save's completion hears the write's result: nothing may rely on a rule
  // that did not reach the disk.
  using save_callback_type = boost::function<void(const boost::system::error_code&)>;
  using ignore_value = boost::shared_ptr<void>;
  using clock_type = boost::posix_time::ptime (*)();

  class sync_source;
  class sync_sink;
  class sync_sink_v1;

  static const char* const sync_settings_marker;
  static constexpr std::uint32_t chunk_size = 0x4000;

  sync_settings();
  ~sync_settings();
  sync_settings(const sync_settings&) = delete;
  sync_settings& operator=(const sync_settings&) = delete;

  void set_log(logging::log_stream* log);

  // Queries.
  bool is_url_synced(const std::string& url, bool exact_only) const;
  bool is_url_excluded(const std::string& url, bool exact_only) const;
  bool is_path_excluded(const boost::filesystem::path& local_path, bool exact_only) const;
  bool is_url_fully_excluded(const std::string& url, bool exact_only) const;
  bool is_path_fully_excluded(const boost::filesystem::path& local_path, bool exact_only) const;
  sync_state url_state(const std::string& url) const;
  sync_state path_state(const boost::filesystem::path& local_path) const;

  // Switches; none saves (the caller asks for a save when changed is set).
  switch_result turn_on_url(const std::string& url, const boost::filesystem::path& local_path, const md5_hash& id);
  switch_result turn_off_url(const std::string& url, const boost::filesystem::path& local_path, const md5_hash& id);
  switch_result turn_on_path(const boost::filesystem::path& local_path, const std::string& url, const md5_hash& id);
  switch_result turn_off_path(const boost::filesystem::path& local_path, const std::string& url, const md5_hash& id);

  // The state file.
  void set_data_folder(const boost::filesystem::path& folder);
  void set_temp_folder(const boost::filesystem::path& folder);
  boost::filesystem::path file_name() const;
  // True only when the request was served on the spot (nothing to write).
  bool save(bool immediate, const save_callback_type& callback);
  bool has_pending_save() const;
  void read_list(const callback_type& callback);
  void read_list_v1(const boost::filesystem::path& file, const callback_type& callback);
  // (url, local path) of the folders an older version kept excluded.
  void migrate_root(const std::vector<std::pair<std::string, boost::filesystem::path>>& excluded);
  // Exchanges the rules and the root state, nothing else.
  void swap_rules(sync_settings& other);

  // Upkeep when folders change.
  std::size_t remove_path(const boost::filesystem::path& local_path, bool with_children);
  std::size_t remove_url(const std::string& url, bool with_children);
  void on_local_rename(const boost::filesystem::path& old_path, const boost::filesystem::path& new_path);
  void on_remote_move(const std::string& old_url, const std::string& new_url, const md5_hash& id);
  void map_url(const std::vector<sync_rule_keys>& entries);
  void flush(const std::set<md5_hash>& existing_ids);
  // Flips the folder's state while its direct children keep theirs; the caller saves.
  bool invert(const sync_rule_keys& folder, const std::vector<sync_rule_keys>& children, bool expected);
  std::vector<std::string> mapped_urls() const;
  std::vector<md5_hash> rule_ids() const;

  // The ignore list has a lock of its own.
  std::string add_to_ignore_list(const boost::filesystem::path& local_path, const ignore_value& value);
  bool is_ignored(const boost::filesystem::path& local_path) const;
  std::pair<boost::filesystem::path, ignore_value> remove_from_ignore_list(const std::string& ticket);

  // Switch marks: 1 while a folder is being switched on, 0 while off.
  void set_mark(const boost::filesystem::path& local_path, std::int32_t value);
  void erase_mark(const boost::filesystem::path& local_path);
  bool should_sync_new_local_path(const boost::filesystem::path& local_path);

  // Tests shorten the waits and pin the ticket clock; the product keeps the
  // defaults (15 s before a deferred write, 1 s doubling to it between retries).
  void set_delays(boost::posix_time::time_duration write_delay, boost::posix_time::time_duration first_retry_pause);
  void set_clock(clock_type clock);

  // Copies for inspection, under the lock.
  std::vector<sync_rule> rules_in_path_order() const;
  std::vector<sync_rule> removed_rules_in_path_order() const;
  bool root_is_excluded() const;

private:
  struct collector_tag {};
  // The fresh objects a read fills: no pool, no files.
  explicit sync_settings(collector_tag);

  using path_index = sync_rule_set::index<by_local_path>::type;
  using url_index = sync_rule_set::index<by_url>::type;

  // Caller holds the mutex.
  bool nearest_url_walk(const std::string& url, bool exact_only, bool with_removed, bool& decided) const;
  bool url_excluded_locked(const std::string& url, bool exact_only) const;
  bool path_excluded_locked(const boost::filesystem::path& local_path, bool exact_only, bool& decided) const;
  bool url_has_below(const std::string& url, bool excluded) const;
  bool path_has_below(const boost::filesystem::path& local_path, bool excluded) const;
  std::pair<const sync_rule*, bool> add_rule(const boost::filesystem::path& local_path, const std::string& url,
                                             const md5_hash& id, bool excluded);
  void remove_partial_rules(const boost::filesystem::path& local_path, const std::string& url, const md5_hash& id,
                            bool excluded);
  std::size_t erase_children(const boost::filesystem::path& local_path, const std::string& url, bool keep);
  std::string describe_rule(const sync_rule& rule) const;
  static std::string path_text(const boost::filesystem::path& p);
  static bool path_starts_with(const boost::filesystem::path& p, const boost::filesystem::path& prefix);
  void log_removed_on_adding(const sync_rule& old_rule, const sync_rule& new_rule);
  void log_result(const switch_result& result, const std::string& url, const boost::filesystem::path& local_path,
                  const md5_hash& id, const char* operation);
  std::int32_t update_by_url(const std::string& url, boost::filesystem::path& local_path, md5_hash& id,
                             bool excluded);
  std::int32_t update_by_path(const boost::filesystem::path& local_path, std::string& url, md5_hash& id,
                              bool excluded);
  switch_result root_switch(bool on, bool removed);
  // The keys are completed from the stored rule, as the log line shows them.
  switch_result switch_url(bool on, const std::string& url, boost::filesystem::path& local_path, md5_hash& id);
  switch_result switch_path(bool on, const boost::filesystem::path& local_path, std::string& url, md5_hash& id);
  std::size_t erase_path_rules(const boost::filesystem::path& local_path, sync_rule_set* keep);
  void copy_rules_on_move(const sync_rule_set& set, const std::string& old_url, const std::string& new_url,
                          bool same_parent, bool& inserted);
  void log_line(const std::string& text) const;

  // The file; caller holds the mutex unless said otherwise.
  std::string build_image() const;
  bool write_list(bool immediate, const save_callback_type& callback);
  void arm_timer(boost::posix_time::time_duration wait);
  bool set_aside_unread_file(boost::system::error_code& error);
  void on_write_timer(const boost::weak_ptr<boost::asio::deadline_timer>& timer);
  void on_list_written(const boost::system::error_code& error, const boost::shared_ptr<std::istream>& stream,
                       const boost::weak_ptr<tmp_writer>& writer);
  void start_read(const boost::filesystem::path& file, bool first_format, const callback_type& callback);
  void on_list_read(const boost::system::error_code& error, const boost::shared_ptr<sync_settings>& target,
                    const boost::shared_ptr<std::ostream>& stream, const boost::shared_ptr<file_reader>& reader,
                    bool first_format, const callback_type& callback);
  void post_callback(const callback_type& callback);
  void post_save_callback(const save_callback_type& callback, const boost::system::error_code& error);
  template <class Handler>
  auto in_strand(Handler handler);

  // Read without the lock by the ignore-list operations.
  std::atomic<logging::log_stream*> log_{nullptr};
  sync_rule_set rules_;
  bool root_excluded_ = true;
  sync_rule_set removed_rules_;
  boost::filesystem::path data_folder_;
  boost::filesystem::path temp_folder_;
  thread_pool pool_;
  boost::asio::io_service::strand strand_;
  mutable boost::mutex mutex_;
  bool read_ = false;
  bool rewrite_ = false;
  boost::shared_ptr<tmp_writer> writer_;
  std::deque<save_callback_type> waiting_callbacks_;
  boost::shared_ptr<boost::asio::deadline_timer> delay_timer_;
  // An existing file that failed to read is moved aside before the first
  // write, so the user's choices in it are never lost unread.
  bool unread_file_ = false;
  boost::posix_time::time_duration write_delay_;
  boost::posix_time::time_duration first_retry_pause_;
  boost::posix_time::time_duration retry_pause_;
  bool counts_work_ = true;

  mutable boost::mutex ignore_mutex_;
  std::map<boost::filesystem::path, ignore_value> ignored_paths_;
  std::map<std::string, boost::filesystem::path> ignore_tickets_;
  std::atomic<bool> ignore_list_empty_{true};
  clock_type clock_;

  std::map<boost::filesystem::path, std::int32_t> switch_marks_;
};

}  // namespace sarvel::core::detail
