#pragma once
// The core's index of the sync root: for every path the local view, the cloud
// view and the synced record, the journal of entries changed since the last
// save, the identity index of twins, and the state stream devices.
#include "core/trinity/state_stream.hpp"
#include "core/trinity/trinity_item.hpp"
#include "core/trinity/tree_map.hpp"
#include "core/trinity/tree_name.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/intrusive/set_hook.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class sync_settings;
class default_exclusion_regex;

struct journal_record {
  std::vector<char> bytes;
  // Size of the leading removal record; 0 without one.
  std::uint32_t prefix_length = 0;
};

class trinity;
class trinity_twins;
struct trinity_patterns;

// The user's exclusion patterns as the index asks them: the records held for
// a cloud path, each led by a kind (1: an active move operation).
class user_exclusion_source {
public:
  struct record {
    std::int32_t kind = 0;
    std::string path;
  };
  virtual ~user_exclusion_source() = default;
  virtual void records_of(const std::string& cloud_path, std::vector<record>& out) const = 0;
};

// Told about the items of the index by cloud path.
class path_item_cache {
public:
  virtual ~path_item_cache() = default;
  virtual void add_item(const std::string& cloud_path, const boost::posix_time::ptime& modified,
                        const boost::filesystem::path& path, const trinity_item& item, bool included) = 0;
  // The item of that cloud path is gone.
  virtual void replace_item(const std::string& cloud_path) = 0;
  virtual void clear() = 0;
  // The whole index at once: after a swap, when set on a loaded index, after applied marks.
  virtual void on_item_changed(const trinity& index) = 0;
};

struct mark_entry {
  std::string path;
  boost::posix_time::ptime time;
  bool mark = false;
};

// An entry's part of the identity index of twins, held in the entry's node:
// the folds of its keys (0 for an absent key) and its place in the order by
// modification time. The hook is linked exactly while the entry is indexed.
struct twin_links {
  boost::posix_time::ptime modified;
  boost::intrusive::set_member_hook<boost::intrusive::optimize_size<true>> by_modified;
  std::uint32_t folds[5] = {};
};

class trinity {
public:
  using store_type = tree_map<tree_name, trinity_item, tree_name_less, twin_links>;
  using iterator = store_type::iterator;
  using const_iterator = store_type::const_iterator;
  using journal_type = tree_map<tree_path, journal_record>;

  // Action codes reported to the core.
  enum event : int {
    delete_local = 0,
    delete_remote = 1,
    download = 2,
    upload = 3,
    download_link = 4,
    upload_link = 5,
    create_local_directory = 6,
    create_remote_directory = 7,
    local_added = 8,
    digest_needed = 9,
    cancel_work = 10,
    remote_added = 11,
    remote_removed = 12,
    share_notice = 13,
    index_request = 14,
    verify_delete = 15,
    verify_operation = 16,
    reduce_after_listing = 17,
    reduce_after_index = 18,
    reduce_after_both = 19,
    conflict = 20,
    check_error = 21,
    overlay_synced = 22,
    overlay_busy = 23,
    overlay_error = 24,
    overlay_removed = 25,
    events_changed = 26,
  };
  using action_sink = boost::function<void(const_iterator, event)>;

  explicit trinity(std::ostream* log = nullptr);
  ~trinity();
  trinity(const trinity&) = delete;
  trinity& operator=(const trinity&) = delete;

  store_type store;
  journal_type journal;
  std::string index_version;
  bool dirty = false;
  bool loaded = false;
  std::int32_t suspend_count = 0;

  bool suspended() const { return suspend_count != 0; }
  void suspend() { ++suspend_count; }
  bool resume() { return --suspend_count == 0; }
  void set_index_version(const std::string& v) {
    if (!suspended()) index_version = v;
  }

  // Shape changes; each keeps the twins index and the journal in step.
  std::pair<iterator, bool> insert_child(const_iterator parent, const tree_path& name, const trinity_item& item);
  iterator insert_path(const boost::filesystem::path& p, const trinity_item& item);
  std::pair<iterator, bool> insert_top(const boost::filesystem::path& p, const trinity_item& item);
  iterator relocate(const_iterator entry, const tree_path& new_name);
  iterator erase_entry(const_iterator entry);
  iterator erase_to_sibling(const_iterator entry);
  iterator erase_path(const_iterator start, const boost::filesystem::path& p);

  // Presence flags: 0x1 local, 0x2 local digests, 0x4 error code, 0x8 remote, 0x10 remote digests.
  unsigned index_entry(const_iterator entry);
  void unindex_entry(const_iterator entry, bool subtree);
  std::vector<const_iterator> items_by_local_file_id(const file_id& id) const;
  std::vector<const_iterator> items_by_cloud_md5(const md5_hash& key) const;
  std::vector<const_iterator> items_by_departed_digest(const md5_hash& key) const;
  std::vector<const_iterator> items_by_departed_file_id(const file_id& id) const;
  std::vector<const_iterator> items_by_local_sha256(const sha256_hash& h) const;
  std::vector<const_iterator> items_by_remote_sha256(const sha256_hash& h) const;
  // The entry whose error code ranks first, first in path order among equals; end() when none fails.
  const_iterator first_failing_entry() const;
  std::size_t twins_size() const;
  // Slots of the identity index's hash table (the memory benchmarks' layout report).
  std::size_t twins_capacity() const;
  // Entries by modification time, newest first, unknown times last; false from visit stops.
  void walk_by_modified(const boost::function<bool(const_iterator)>& visit) const;
  // Stores a new time, re-indexes and journals the entry; false when unchanged.
  bool set_modified(iterator entry, const boost::posix_time::ptime& t);

  void journal_item(const_iterator entry);
  // False when not loaded or nothing is journalled; else appends one frame.
  bool write_journal_frame(std::vector<char>& out);
  // The full image: every record in path order and the trailer with its digest.
  void write_image(std::vector<char>& out, int format_version = state_format_version) const;

  // Start flags of the core and its action sink.
  bool local_tree_listed = false;
  bool cloud_tree_indexed = false;
  bool initial_state_marked = false;
  action_sink action_callback;
  void set_start_flags(bool listed, bool indexed, bool marked) {
    local_tree_listed = listed;
    cloud_tree_indexed = indexed;
    initial_state_marked = marked;
  }
  void set_action_callback(const action_sink& callback) { action_callback = callback; }

  // State bits: 0x1 and 0x2 are inherited from the parent, 0x4 and 0x8 are
  // counted up the ancestors and reported as overlay codes.
  void update_state(iterator item, std::uint32_t set, std::uint32_t clear, const action_sink& callback,
                    bool keep = false);
  void set_state(iterator item, std::uint32_t bits);
  std::uint32_t clear_state(iterator item, std::uint32_t bits);
  void set_error(iterator item, std::int32_t code, const action_sink& callback);
  void clear_error(iterator item, const action_sink& callback) { set_error(item, 0, callback); }
  void detach_subtree_state(iterator item, const action_sink& callback);

  // Kind-word flag bit 7 of the cloud view (through an unchanged view, of the synced record).
  bool has_flag7(const_iterator item) const;
  bool has_flag7_on_path(const boost::filesystem::path& p) const;
  bool has_flag7_in_subtree(const boost::filesystem::path& p) const;

  // Children whose names equal the candidate but for letter case; the store
  // keeps case variants as separate keys, so this walks the folded range.
  std::vector<const_iterator> case_variants(const_iterator parent, const tree_path& name) const;
  // The first child that takes the candidate's name (letter case aside), end() when it is free.
  const_iterator find_name_collision(const_iterator parent, const tree_path& candidate, const md5_hash& key) const;
  // The local name a cloud name takes: empty when none can be made.
  std::wstring natural_local_name(const std::string& cloud_name, bool directory, std::size_t limit,
                                  bool top_level) const;
  std::wstring next_local_name(const std::wstring& current, const std::string& cloud_name, bool directory,
                               std::size_t limit, bool top_level) const;
  // A free local name for the wanted cloud name under the item's parent.
  std::wstring free_local_name(const_iterator item, const std::string& wanted) const;
  // Top-level names matching it are reserved ("[.]sync"); empty drops it.
  void set_ignore_pattern(const std::string& text);

  std::string quoted_path(const_iterator item) const;
  static std::string quoted(const std::string& text) { return "\"" + text + "\""; }
  static std::string short_hex(const sha256_hash& h);
  static std::string short_hex(const md5_hash& h);

  // Pending entries: work of the core's own that the cloud should confirm.
  bool has_pending_key(const boost::filesystem::path& p, const pending_entry& key) const;
  bool has_pending_entries(const boost::filesystem::path& p) const;
  void add_pending_entry(const boost::filesystem::path& p, const pending_entry& key);
  void clear_pending(const boost::filesystem::path& p, bool recursive);

  // Records both sides as synchronised after finished work; false when the
  // entry is unknown, still pending or its sides disagree (or while suspended).
  bool commit(const boost::filesystem::path& p, const action_sink& sink);
  bool is_settled(const_iterator entry) const;

  // The entry of a '/'-separated cloud path (aliases and local names applied); end() when unknown.
  const_iterator lookup_path(const std::string& cloud_path) const;
  // The child of start whose name equals the name but for letter case.
  const_iterator find_by_cloud_name(const_iterator start, const tree_path& name) const;
  bool known_in_cloud(const std::string& cloud_path) const;
  bool has_remote_difference(const boost::filesystem::path& p) const;
  // Kind (1 file, 2 folder, 3 link) of another entry with this entry's cloud identity; 0 when none.
  std::uint32_t twin_kind(const boost::filesystem::path& p) const;

  // The decision for one entry; mode 0 upload side, 1 download side, 2 both.
  // False when the entry became empty and the caller erases it.
  bool reduce(iterator entry, const action_sink& sink, int mode);
  iterator reduce_path(iterator entry, std::uint32_t bits, const action_sink& sink, int mode);
  void reduce_children(iterator entry, std::uint32_t bits, const action_sink& sink, int mode);
  void reduce_all(std::uint32_t bits, const action_sink& sink);
  bool reduce_at(const boost::filesystem::path& p, std::uint32_t bits, const action_sink& sink, int mode);
  std::uint32_t grantable_bits(std::uint32_t bits, std::uint32_t flags, const_iterator entry) const;
  void drop_synced_below(iterator entry, std::uint32_t bits);
  // As drop_synced_below, but only for the items at or below the entry whose view on one side
  // (the cloud's when `cloud_side`) is a record of its own, and for the folders between them and
  // the entry: an unchanged item keeps its synced record. False when no item had changed.
  bool drop_synced_toward_changes(iterator entry, std::uint32_t bits, bool cloud_side);
  // Decides again, in the mode given, the subtrees below the entry that hold no change of that side.
  void reduce_unchanged_below(iterator entry, bool cloud_side, const action_sink& sink, int mode);
  // Asked by a task before it acts: false while suspended, for an unknown path,
  // or while the entry's views still call for `action`; otherwise the entry is
  // reduced again, so the sink hears what it needs now, and the answer is true.
  // Only the local-side actions (download, create_local_directory, download_link)
  // can become obsolete here; any other action is taken as still called for.
  bool action_obsolete(const boost::filesystem::path& p, event action, const action_sink& sink);
  // Digests of uploads the core finished, by path; a cloud view matching one is no conflict.
  void add_confirmed_upload(const boost::filesystem::path& p, const sha256_hash& h);
  bool enabled = true;

  // Cloud observations (all dropped while suspended).
  bool set_remote_url_item(const std::string& cloud_path, const trinity_item::remote_item& item,
                           const action_sink& sink);
  bool apply_remote_listing(const std::string& cloud_path, const std::map<std::string, trinity_item::remote_item>& listing,
                            const std::string& version, const action_sink& sink);
  bool remove_remote_url_item(const std::string& cloud_path, const std::string& version, const action_sink& sink);
  void apply_remote_record(iterator entry, const trinity_item::remote_item& record, std::uint32_t bits,
                           const action_sink& sink, bool reduce_after = true);
  void remove_remote_entry(iterator entry, const std::string& version, const action_sink& sink);
  void drop_remote_below(iterator entry, const action_sink& sink);
  iterator reduce_remote(iterator entry, const action_sink& sink);

  // Local observations (all dropped while suspended).
  using local_listing = std::map<tree_path, trinity_item::local_item, path_less_nocase>;
  bool update_local_item(const boost::filesystem::path& p, const trinity_item::local_item& record,
                         const action_sink& sink, std::uint32_t bits = 0);
  // A complete listing of one folder below the sync root.
  bool apply_local_listing(const boost::filesystem::path& folder, const boost::filesystem::path& sync_root,
                           const local_listing& listing, const action_sink& sink, bool force = false);
  bool remove_local_item(const boost::filesystem::path& p, const action_sink& sink);
  void apply_local_record(iterator entry, const trinity_item::local_item& record, std::uint32_t bits,
                          const action_sink& sink, bool identity_check = true);
  iterator reduce_local(iterator entry, const action_sink& sink);
  // Told when a local observation changes an entry's local record: the sync
  // path, the record before and the record now (null for none).
  typedef boost::function<void(const boost::filesystem::path&, const file_record*, const file_record*)>
      local_record_function;
  local_record_function local_record_observer;
  // The entry's local record as it is now, for a later note_local_record.
  boost::optional<file_record> local_record_copy(const_iterator entry) const;
  void note_local_record(const_iterator entry, const boost::optional<file_record>& before);
  // Every local record of the entry and its subtree leaves the index.
  void note_local_subtree_gone(const_iterator entry);

  // Merges one record read from a stream (a removal for kind 4).
  void merge_record(const std::string& path_text, std::uint32_t kind, const trinity_item& item);
  // The image's records come parents first: the hint keeps the last parent
  // looked up, so a record costs one child lookup. Only while nothing is erased.
  struct merge_hint {
    std::string parent_text;
    iterator parent;
    bool valid = false;
    bool found = false;
  };
  void merge_record(const std::string& path_text, std::uint32_t kind, trinity_item&& item, merge_hint& hint);
  std::pair<iterator, bool> insert_child(const_iterator parent, const tree_path& name, trinity_item&& item);

  void clear();
  // Takes the other's index and marks this one loaded.
  void swap(trinity& other);

  // The '/'-joined cloud names from the root down.
  std::string cloud_url(const_iterator entry) const;

  // Aliases: cloud names stored under another local name. The folder's
  // table remembers the name each aliased child would naturally take.
  void map_alias(const_iterator item);
  // True when another aliased child wants the item's own name.
  bool unmap_alias(const_iterator item, bool keep = false);
  const_iterator alias_child(const_iterator parent, const std::string& cloud_name) const;
  const_iterator find_name_collision(const_iterator parent, const tree_path& candidate) const;
  // A local name for a new cloud child; empty when none could be freed.
  std::wstring add_alias(const_iterator parent, const std::string& cloud_name, bool directory,
                         const action_sink& callback);
  bool release_alias(const_iterator parent, const tree_path& name, const action_sink& callback,
                     const md5_hash& keep_key = md5_hash());
  void remove_alias(const_iterator parent, const tree_path& freed, const action_sink& callback);
  bool move_alias(iterator item, const tree_path& new_name, const action_sink& callback);
  iterator erase_item_with_aliases(const_iterator item, const action_sink& callback);
  iterator erase_sibling_with_aliases(const_iterator item, const action_sink& callback);
  // The item's cloud name: its own, else its local name.
  std::string cloud_name_of(const_iterator item) const;
  // "PROP" line of the item's index record.
  void log_properties(const_iterator item) const;

  // Steps of a cloud record after its version gate and flag merge; the
  // reduce: 0 none, 1 both directions, 2 as a listing reduces (reduce_remote).
  void apply_remote_tail(iterator entry, const trinity_item::remote_item& record, std::uint32_t bits,
                         const action_sink& sink, int reduce_style);
  // Another holder of a cloud identity that left an entry is looked at again.
  void twin_reduce(const md5_hash& key, const action_sink& sink);

  // Cloud observations by local path (a PROPFIND answer never creates an
  // entry), index requests where the index lacks a parent, and the move of
  // a synced state the core brought about itself. All dropped while suspended.
  bool set_remote_item(const boost::filesystem::path& p, const trinity_item::remote_item& item,
                       const action_sink& sink);
  bool remove_remote_item(const boost::filesystem::path& p, const std::string& version, const action_sink& sink);
  void request_index_for_path(const boost::filesystem::path& p, const action_sink& sink);
  void request_index_for_url(const std::string& cloud_path, const action_sink& sink);
  void transfer_synced(iterator from, iterator to);
  bool transfer_synced(const boost::filesystem::path& from, const boost::filesystem::path& to);

  // Pending checks, delayed aliases and re-indexing of one entry.
  bool pending_checks(iterator entry, const action_sink& callback);
  void delayed_alias(iterator entry, const action_sink& callback);
  // Change flags: 0x1 file id, 0x2 local digest, 0x4 error, 0x8 cloud key,
  // 0x10 cloud digest, 0x20 departed key, 0x40 time.
  unsigned reindex_entry(const_iterator entry, bool quiet = false);

  // Handed in by the core: the user's exclusions, the item cache, the
  // exclusion regex; marks wait here for the index to catch up.
  std::shared_ptr<user_exclusion_source> user_exclusions;
  std::shared_ptr<path_item_cache> item_cache;
  std::map<std::string, std::list<mark_entry>> pending_marks;
  void set_user_exclusions(const std::shared_ptr<user_exclusion_source>& e) { user_exclusions = e; }
  void reset_user_exclusions() { user_exclusions.reset(); }
  void set_item_cache(const std::shared_ptr<path_item_cache>& cache);
  void notify_item_cache();
  // Applies the mark now (true) or keeps it for a later revision (false).
  bool mark_item(const std::string& cloud_path, const boost::posix_time::ptime& time, bool mark,
                 const std::string& revision, bool quiet = false);
  void apply_pending_marks(const std::string& version);

  // The core's selective-sync settings and exclusion pattern: the core's own
  // objects, shared and never copied; null means nothing is left out.
  boost::shared_ptr<sync_settings> settings;
  boost::shared_ptr<const default_exclusion_regex> exclusion_regex;
  void set_exclusion_regex(const boost::shared_ptr<const default_exclusion_regex>& regex) { exclusion_regex = regex; }
  bool is_excluded(const boost::filesystem::path& p, bool is_directory) const;
  // The user's rules leave out the entry's cloud URL and everything below it.
  bool is_url_excluded_entirely(const_iterator entry) const;

  std::ostream* log;

private:
  std::unique_ptr<trinity_twins> twins_;
  std::unique_ptr<trinity_patterns> patterns_;
  std::map<std::wstring, std::multiset<sha256_hash>> confirmed_uploads_;
  std::map<std::wstring, std::int32_t> retry_counts_;
};

// MD5 of a file id's three words as u32 varints; all zero for the zero id.
md5_hash file_id_digest(const file_id& id);

struct trinity_sink_data {
  std::uint64_t valid_length = 0;
  std::uint32_t frame_count = 0;
};

// Turns the bytes of a state stream back into an index. Damage before the
// image is complete fails the read (code 10022); later damage only stops it.
class trinity_sink {
public:
  trinity_sink(std::shared_ptr<trinity> target, std::shared_ptr<trinity_sink_data> data,
               int format_version = state_format_version);
  // Always takes every byte; error set when the image itself is damaged.
  std::size_t write(const char* bytes, std::size_t n, boost::system::error_code& error);
  bool gave_up() const { return !target_; }

private:
  stream_status parse_one(boost::system::error_code& error);

  std::shared_ptr<trinity> target_;
  std::shared_ptr<trinity_sink_data> data_;
  std::vector<char> input_;
  std::size_t input_pos_ = 0;
  std::uint64_t consumed_ = 0;
  md5_hasher hasher_;
  trinity::merge_hint hint_;
  bool image_complete_ = false;
  std::deque<std::pair<std::string, std::pair<std::uint32_t, trinity_item>>> waiting_;
  int format_version_;
};

}  // namespace sarvel::core::detail
