#pragma once
// The emulator's cloud disk: one tree of folders and files with real
// contents, shared by the file store and the REST endpoints. Every change
// raises the disk-wide revision and is kept in a change log, from which
// snapshot and deltas pages are rendered. Changed under one lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sarvel::test {

struct cloud_entry_info {
  std::string name;
  std::string path;  // without "disk:/"; empty for the root
  bool directory = false;
  std::string sha256;  // lower-case hex; empty for folders
  std::string md5;
  std::uint64_t size = 0;
  std::string modified;  // "YYYY-MM-DDTHH:MM:SS+00:00", UTC
  std::uint64_t revision = 0;
  std::string resource_id;
  std::string public_url;
  // Kept across moves and content changes.
  std::string qfs_file_id;
  // Properties of "urn:quorin:disk:client:meta", by local name, as sent.
  std::map<std::string, std::string> client_properties;
  bool shared = false;  // a shared folder (or inside one)
  bool owned = true;
  bool read_only = false;
  std::optional<std::string> symlink;  // "korvex_symlink"
  // Header flag bits (2 to 23) of the item's index records.
  std::uint32_t index_flags = 0;
};

// Why a change of the disk was refused.
enum class change_result { ok, missing, parent_missing, exists, locked, read_only, replaced, started };

// How a folder's listing pages misbehave.
enum class listing_quirk {
  no_items,           // "_embedded" without "items"
  item_without_name,  // the first item lacks "name"
  endless_total,      // "total" always beyond the page: the listing never ends by count
};

// How "modified" values are written: "2024-05-01T12:00:00+00:00" (offset),
// "2024-05-01T12:00:00" (zoneless) or "2024-05-01 12:00:00" (spaced).
enum class modified_format { offset, zoneless, spaced };

// A user of the emulated service.
struct cloud_account {
  std::string login;
  std::string password;
  std::string uid;
  std::string token;
  std::string display_name;
  std::string country = "ru";
  bool paid = false;
  bool unlimited_upload = false;
  // POST /token with this login answers 403 "account_blocked".
  bool blocked = false;
  std::uint64_t total_space = 10ull << 30;
  std::uint64_t max_file_size = 1ull << 30;
  // User-info limits; unset ones are left out.
  std::optional<int> upload_concurrency, download_concurrency, concurrency;
};

// An operation the cloud runs on the disk. GET /v1/disk/operations lists
// those started with start_operation, PROPFIND /operations those added with
// add_operation; both are held in one list.
struct cloud_operation {
  std::string id;
  std::string type;    // "delete", "move", "copy", "upload", "trash"
  std::string status;  // "in-progress", "success", "failed"
  std::string path;    // REST: "disk:/..."; PROPFIND: "/disk/..." or "<uid>:/disk/..."
  std::string from;
  std::string href;         // PROPFIND: "/operations/<n>"
  std::string method;       // PROPFIND
  std::string destination;  // PROPFIND; empty for operations without a target
  // A MOVE or DELETE the disk runs slowly: its paths (as the tree names them)
  // are locked while it runs; `to` is empty for a DELETE.
  std::string change_from;
  std::string change_to;
  std::string dav_path;  // PROPFIND's "path" when it differs from `path`
  // An upload the disk took and finishes later: what a success stores at `change_to`.
  std::shared_ptr<const std::string> upload;
};

// Answers of PROPFIND /operations that a test scripts.
enum class operations_quirk {
  none,
  no_collection,  // 207 without the collection's own response
  malformed_xml,  // a body that does not parse
  status_200,     // 200 instead of 207
};

// Answers of GET /disk?index&v=1 that a test scripts (index_endpoint.cpp).
enum class index_quirk {
  none,
  no_etag,             // 200 without "ETag"
  no_item_count,       // without "Item-Count"
  text_item_count,     // "Item-Count" that is no number
  count_above,         // "Item-Count" one above the records sent
  count_below,         // one below
  cut_mid_record,      // the last record lacks its last bytes
  stop_mid_body,       // a kind-3 header after the first record
  long_string,         // a record whose path string counts 102401 bytes
  endless_varint,      // a header varint that never ends
  broken_gzip,         // gzip whose deflate data is damaged
};

class cloud_tree_model {
public:
  struct response {
    unsigned status = 200;
    std::string body;  // JSON
  };

  cloud_tree_model();
  ~cloud_tree_model();

  // Paths are "a/b", "/a/b" or "disk:/a/b". Missing parents become folders;
  // a file in the way of a parent is replaced by a folder.
  void put_file(const std::string& path, std::string bytes);
  void make_folder(const std::string& path);
  bool remove(const std::string& path);
  void publish(const std::string& path, const std::string& url);
  void set_modified(const std::string& path, const std::string& modified);
  // Changes a WebDAV client makes: a missing parent is refused, nothing is
  // overwritten, locked paths and read-only shares are checked.
  change_result create_folder(const std::string& path);
  // With `overwrite` an item at `to` is replaced (answer replaced).
  change_result move(const std::string& from, const std::string& to, bool overwrite = false);
  // The subtree goes to the trash; its file sizes count in trash_size().
  change_result trash(const std::string& path);
  std::uint64_t trash_size() const;
  // ok, locked or read_only for a change of `path` (or below it).
  change_result may_change(const std::string& path) const;
  // Client properties; an empty value removes one. False for a missing item.
  bool set_client_property(const std::string& path, const std::string& name, const std::string& value);
  // Share flags of a folder; the items below inherit them.
  void share(const std::string& path, bool owned, bool read_only);
  void lock(const std::string& path);
  void unlock(const std::string& path);
  void set_symlink(const std::string& path, const std::string& text);
  // The names of the system folders: kind "downloads", "photostream" or
  // "screenshots"; empty for an unknown kind.
  void set_system_folder(const std::string& kind, const std::string& name);
  std::string system_folder(const std::string& kind) const;
  // System folder values as "/v1/disk" sends them: "disk:/" and the name
  // unless a test set the value to any text, or left the key out (nullopt).
  void set_system_folder_value(const std::string& kind, std::optional<std::string> text);
  std::optional<std::string> system_folder_value(const std::string& kind) const;
  // The server renames a system folder: the folder moves in the tree (when
  // there) and the value names the new place.
  change_result rename_system_folder(const std::string& kind, const std::string& name);
  // A total space for every account's answer, also below the used space; nullopt: the account's.
  void set_total_space(std::optional<std::uint64_t> total);
  std::optional<std::uint64_t> total_space_override() const;
  // A child whose name no path can reach ("", "..", "a/b"): it shows only in listings.
  void add_entry_named(const std::string& folder, const std::string& name, bool directory);
  // REST calls then need "Authorization: OAuth <token>"; without one set, any passes.
  void require_token(const std::string& token);
  bool authorized(const std::string& authorization) const;
  void script_listing(const std::string& folder, listing_quirk quirk);
  void clear_listing_quirks();

  // Accounts: a known account's "OAuth <token>" is authorized too.
  void add_account(cloud_account account);
  std::optional<cloud_account> account_for(const std::string& authorization) const;
  std::optional<cloud_account> account_by_login(const std::string& login) const;
  // Sum of the file sizes.
  std::uint64_t used_space() const;
  // Extra keys of GET /v1/disk/clients/config: name to JSON value text.
  void set_client_config(const std::string& key, const std::string& json_value);
  std::map<std::string, std::string> client_config() const;
  // Running operations: started, finished and dropped by the test.
  std::string start_operation(const std::string& type, const std::string& path, const std::string& from = "");
  void finish_operation(const std::string& id, const std::string& status);
  void drop_operation(const std::string& id);
  std::vector<cloud_operation> operations() const;
  // MOVE and DELETE of a scripted path, or of a subtree of at least `items`
  // items (0: none), start a running operation instead of acting (started);
  // so does an upload link's body for a scripted path (slow_upload).
  void script_slow_change(const std::string& path);
  void script_slow_changes_from(std::size_t items);
  void clear_slow_changes();
  change_result slow_move(const std::string& from, const std::string& to, bool overwrite);
  change_result slow_trash(const std::string& path);
  // A copy of the item with everything below it at `to`; with `overwrite` an
  // item there is replaced (answer replaced). A scripted path starts a running
  // operation instead (slow_copy, started).
  change_result copy(const std::string& from, const std::string& to, bool overwrite = false);
  change_result slow_copy(const std::string& from, const std::string& to, bool overwrite);
  // The trash emptied: its size drops to 0.
  void empty_trash();
  // The body of an upload to `path`: stored at once (ok), or, for a scripted path, held by the
  // running upload operation `id` (the one the link answer named) until end_change (started).
  change_result slow_upload(const std::string& id, const std::string& path, std::string content);
  // The id of the operation the last started change runs as; empty when none.
  std::string last_started_operation() const;
  // Ends a running change: success applies it (the revision rises; a held upload is
  // stored), failure leaves the tree as it was. The operation stays listed until dropped.
  change_result end_change(const std::string& id, bool success);
  // Items per page of PUT /v1/disk/resources/snapshot.
  void set_snapshot_page_size(std::size_t size);
  std::size_t snapshot_page_size() const;
  // POST /token then asks for a captcha unless its answer is `answer`.
  void require_captcha(const std::string& key, const std::string& answer);
  std::optional<std::pair<std::string, std::string>> captcha() const;
  // Captcha challenges of one login: its next `challenges` token requests answer 403 with a new
  // "x_captcha_key" each; after them a request passes only with the key of the last challenge and
  // `answer` (the script then ends), anything else is a new challenge.
  void script_captcha_challenges(const std::string& login, unsigned challenges, const std::string& answer);
  // The token endpoint's check: empty when the request passes, else the key of a new challenge.
  std::optional<std::string> captcha_challenge(const std::string& login, const std::string& key,
                                               const std::string& answer);
  // Challenges given since the start.
  unsigned captcha_challenges_given() const;
  // Operations in progress; a slow MOVE or DELETE adds and removes its own.
  std::string add_operation(const std::string& method, const std::string& path, const std::string& destination);
  bool remove_operation(const std::string& href);
  // Without the service PROPFIND /operations answers 404.
  void set_operations_service(bool present);
  bool operations_service() const;
  void script_operations(operations_quirk quirk);
  operations_quirk operations_answer_quirk() const;

  // ---- switches and operation states the facade's requests meet ----
  // (unlimited_autoupload_endpoint.cpp, operation_status_script.cpp)
  // The unlimited photo upload switch of the account of `authorization`, as
  // PUT /v1/case/disk/unlimited-autoupload/set-state sets it and /v1/disk
  // reports it; a caller without a known account shares one switch.
  void set_unlimited_autoupload(const std::string& authorization, bool enabled);
  bool unlimited_autoupload(const std::string& authorization) const;
  // What GET /v1/disk/operations/<id> answers for an id the test names:
  // "in-progress", "success" or "failed" (a new id is added as an upload
  // operation of `path`); nullopt drops it, so the service no longer knows it (404).
  void script_operation_status(const std::string& id, const std::optional<std::string>& status,
                               const std::string& path = "disk:/");

  // ---- the cloud index (index_endpoint.cpp) ----
  // The revision counter from now on; versions before it are unknown.
  void set_revision(std::uint64_t value);
  // Flag bits of the item's index records; a change of the item. False when missing.
  bool set_index_flags(const std::string& path, std::uint32_t bits);
  // Forgets the changes up to `revision`: earlier versions become unknown.
  void trim_changes(std::uint64_t revision);
  // Every item but the root, with hashes, parents first.
  std::vector<cloud_entry_info> all_entries() const;
  // The paths changed after `base`, in path order; none when the log does not reach back to it.
  std::optional<std::vector<std::string>> changed_since(std::uint64_t base) const;
  void script_index(index_quirk quirk);
  index_quirk index_answer_quirk() const;

  std::optional<cloud_entry_info> find(const std::string& path) const;
  std::shared_ptr<const std::string> content(const std::string& path) const;
  // Names of a folder's children, in name order; empty for a file or a missing path.
  std::vector<std::string> children(const std::string& path) const;
  std::uint64_t revision() const;

  // GET /v1/disk/resources?path=&limit=&offset= (path already decoded).
  // `file_fields` adds fields (",\"name\":value...") to each file item; it
  // runs under the model's lock.
  using item_fields = std::function<std::string(const cloud_entry_info&)>;
  response resources(const std::string& path, std::int64_t limit, std::int64_t offset,
                     const item_fields& file_fields = nullptr) const;
  // The whole tree in pre-order, root first, in pages: {"items":[...]}.
  std::string snapshot_page(std::size_t offset, std::size_t limit) const;
  // Changes after `base_revision`, oldest first: {"items":[...]}.
  std::string deltas_page(std::uint64_t base_revision) const;

  // PUT /v1/disk/resources/snapshot: an empty key starts a run, which freezes
  // the tree and its revision; later pages of the run answer from that copy.
  // An unknown key answers 400.
  response snapshot_run_page(const std::string& iteration_key);
  // The last page's "iteration_key": absent (nullopt), "" or "null" (JSON null).
  void set_last_snapshot_key(std::optional<std::string> key);
  // GET /v1/disk/resources/deltas: pages of the changes after `base_revision`
  // up to the revision of the run's first page; 410 when the base is older
  // than the kept window of changes.
  response deltas(std::uint64_t base_revision, const std::string& iteration_key) const;
  // How many of the latest changes deltas can serve; 0 keeps all.
  void set_change_window(std::size_t changes);
  void set_deltas_page_size(std::size_t size);
  void set_modified_format(modified_format format);
  // Upload side: content already held (by SHA-256 and MD5 in lower-case
  // hex; a zero size or empty SHA-256 matches any), and the partial uploads
  // kept per URL and content identity.
  std::shared_ptr<const std::string> content_with(const std::string& sha256, const std::string& md5,
                                                  std::optional<std::uint64_t> size) const;
  std::shared_ptr<const std::string> partial_upload(const std::string& key) const;
  void set_partial_upload(const std::string& key, std::string bytes);
  void drop_partial_upload(const std::string& key);
  // Content sent again for restoration: held by its hashes at no path;
  // content_with finds it as well.
  void keep_restored(std::string bytes);
  std::shared_ptr<const std::string> restored(const std::string& sha256) const;
  // What clients reported they could not fetch: the reason (the last path
  // segment) and the query as received.
  struct restore_report {
    std::string reason;
    std::string query;
  };
  void add_restore_report(restore_report report);
  std::vector<restore_report> restore_reports() const;

  // ---- the REST view apart from the WebDAV view ----
  // What the REST snapshot says of one path instead of the tree.
  struct rest_divergence {
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;  // any text, also one that is no hex
    std::optional<bool> directory;      // the other kind
    bool missing = false;               // left out with its subtree
    std::vector<std::string> extra_children;  // empty files the tree does not hold
    std::string extra_type = "file";          // "type" of the extra children ("file", "dir" or another word)
  };
  void diverge_rest_view(const std::string& path, rest_divergence divergence);
  // Snapshot pages (not deltas) carry the revision plus `lead`, ahead of the index.
  void set_rest_revision_lead(std::uint64_t lead);
  void clear_rest_divergence();

  // ---- pushes (push_endpoint.cpp turns them into frames) ----
  // One item of a change as the push service names it.
  struct push_item {
    std::string type;  // "new", "deleted", "changed", "published", "unpublished", "clean"
    std::string path;  // as the tree names it; empty for "clean"
    std::string fid;   // the entry's file id
    bool directory = false;
  };
  // What one call, or one client request, changed.
  struct change_notice {
    std::string committer;  // login of the account that made it; empty when unknown
    std::vector<push_item> items;
    std::vector<std::string> finished_operations;  // operation ids, in order
  };
  // Told on the changing thread after the model's lock is released.
  using change_listener = std::function<void(const change_notice&)>;
  void set_change_listener(change_listener listener);
  // While one lives, the changes this thread makes in `model` are told as one
  // notice, made by `committer`, when it ends. A nested one joins the outer.
  class acting_as {
  public:
    acting_as(cloud_tree_model& model, std::string committer);
    ~acting_as();
    acting_as(const acting_as&) = delete;
    acting_as& operator=(const acting_as&) = delete;

  private:
    friend class cloud_tree_model;
    cloud_tree_model& model_;
    bool outer_;
    change_notice notice_;
    acting_as* previous_ = nullptr;
  };

  struct node;

private:
  // The model's one lock; releasing it tells what the call changed.
  class change_mutex {
  public:
    explicit change_mutex(cloud_tree_model& owner) : owner_(owner) {}
    void lock() { mutex_.lock(); }
    void unlock();

  private:
    cloud_tree_model& owner_;
    std::mutex mutex_;
  };
  void note_deleted(const node& n, const std::string& path);
  change_notice pending_;
  change_listener listener_;

  // The snapshot items of one entry as the REST view tells them.
  void rest_view_items(const cloud_entry_info& info, std::vector<std::string>& items) const;
  std::map<std::string, rest_divergence> rest_divergences_;
  std::uint64_t rest_revision_lead_ = 0;

  node* walk(const std::string& path, bool make);
  bool remove_locked(const std::string& path);
  const node* lookup(const std::string& path) const;
  void touch(node& n, const std::string& path, const char* change);
  void log_subtree_new(node& n, const std::string& path);
  change_result guard(const std::string& path) const;
  cloud_entry_info info_of(const node& n, const std::string& name, const std::string& path,
                           bool hashes = true) const;

  mutable change_mutex mutex_{*this};
  std::unique_ptr<node> root_;
  // The contents the tree holds, by their digests: every change that adds or
  // drops a file's content goes through these, so that lookups need no walk.
  struct content_index;
  std::unique_ptr<content_index> contents_;
  void set_content(node& n, std::shared_ptr<const std::string> bytes);
  void hold_subtree(const node& n);
  void release_subtree(const node& n);
  std::map<std::string, std::shared_ptr<const std::string>> partial_uploads_;
  struct restored_content {
    std::string md5;
    std::shared_ptr<const std::string> bytes;
  };
  std::map<std::string, restored_content> restored_;  // by SHA-256
  std::vector<restore_report> restore_reports_;
  std::uint64_t revision_ = 1;
  std::uint64_t next_resource_ = 1;
  std::uint64_t trash_size_ = 0;
  std::uint64_t next_file_id_ = 1;
  std::vector<std::string> locks_;
  std::map<std::string, std::string> system_folders_{
      {"downloads", "Downloads"}, {"photostream", "Photostream"}, {"screenshots", "Screenshots"}};
  struct change {
    std::uint64_t revision;
    std::string path;
    std::string type;  // "new", "update", "deleted"
    cloud_entry_info info;
    std::shared_ptr<const std::string> content;
  };
  std::vector<change> changes_;
  std::string delta_item_json(const change& c) const;
  std::vector<std::string> snapshot_items() const;
  struct frozen_snapshot {
    std::uint64_t revision = 0;
    std::vector<std::string> items;
  };
  std::map<std::uint64_t, frozen_snapshot> runs_;
  std::uint64_t next_run_ = 1;
  std::optional<std::string> last_snapshot_key_;
  std::size_t change_window_ = 0;
  // One kept history for the deltas and the index: false when changes after `base` were dropped.
  bool history_covers(std::uint64_t base, std::size_t& first_kept) const;
  std::size_t deltas_page_size_ = 1000;
  modified_format modified_format_ = modified_format::offset;
  std::map<std::string, listing_quirk> quirks_;
  std::optional<std::string> token_;
  std::vector<cloud_account> accounts_;
  // System folder values and total space as tests set them.
  std::map<std::string, std::optional<std::string>> system_folder_values_;
  std::optional<std::uint64_t> total_space_override_;
  std::map<std::string, std::string> client_config_;
  std::optional<std::pair<std::string, std::string>> captcha_;
  struct captcha_script {
    std::string login;
    unsigned remaining = 0;
    std::string answer;
    std::string last_key;
  };
  std::optional<captcha_script> captcha_script_;
  unsigned captcha_challenges_ = 0;
  std::size_t snapshot_page_size_ = 1000;
  std::vector<cloud_operation> operations_;
  std::uint64_t next_operation_ = 1;
  std::vector<std::string> slow_paths_;
  std::size_t slow_from_items_ = 0;
  std::string last_started_;
  bool slow_change_wanted(const std::string& path) const;
  std::string start_change(const std::string& method, const std::string& from, const std::string& to);
  change_result move_unlocked(const std::string& from, const std::string& to, bool overwrite);
  change_result copy_unlocked(const std::string& from, const std::string& to, bool overwrite);
  std::unique_ptr<node> clone_subtree(const node& n);
  bool operations_service_ = true;
  operations_quirk operations_quirk_ = operations_quirk::none;
  // The oldest version the change log still answers for.
  std::uint64_t oldest_known_revision_ = 1;
  index_quirk index_quirk_ = index_quirk::none;
  // ---- switches and operation states the facade's requests meet ----
  bool unlimited_autoupload_without_account_ = false;
};

}  // namespace sarvel::test
