#pragma once
// The emulator's cloud disk: one tree of folders and files with real
// contents, shared by the file store and the REST endpoints. Every change
// raises the disk-wide revision and is kept in a change log, from which
// snapshot and deltas pages are rendered. Changed under one lock.
#include <cstdint>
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
};

// How a folder's listing pages misbehave.
enum class listing_quirk {
  no_items,           // "_embedded" without "items"
  item_without_name,  // the first item lacks "name"
  endless_total,      // "total" always beyond the page: the listing never ends by count
};

// An operation the cloud runs on the disk, as PROPFIND /operations lists it.
struct cloud_operation {
  std::string href;  // "/operations/<n>"
  std::string method;
  std::string path;         // "/disk/..." or "<uid>:/disk/..."
  std::string destination;  // empty for operations without a target
};

// Answers of PROPFIND /operations that a test scripts.
enum class operations_quirk {
  none,
  no_collection,  // 207 without the collection's own response
  malformed_xml,  // a body that does not parse
  status_200,     // 200 instead of 207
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
  // A child whose name no path can reach ("", "..", "a/b"): it shows only in listings.
  void add_entry_named(const std::string& folder, const std::string& name, bool directory);
  // REST calls then need "Authorization: OAuth <token>"; without one set, any passes.
  void require_token(const std::string& token);
  bool authorized(const std::string& authorization) const;
  void script_listing(const std::string& folder, listing_quirk quirk);
  void clear_listing_quirks();

  // Operations in progress; a slow MOVE or DELETE adds and removes its own.
  std::string add_operation(const std::string& method, const std::string& path, const std::string& destination);
  bool remove_operation(const std::string& href);
  std::vector<cloud_operation> operations() const;
  // Without the service PROPFIND /operations answers 404.
  void set_operations_service(bool present);
  bool operations_service() const;
  void script_operations(operations_quirk quirk);
  operations_quirk operations_answer_quirk() const;

  std::optional<cloud_entry_info> find(const std::string& path) const;
  std::shared_ptr<const std::string> content(const std::string& path) const;
  std::uint64_t revision() const;

  // GET /v1/disk/resources?path=&limit=&offset= (path already decoded).
  response resources(const std::string& path, std::int64_t limit, std::int64_t offset) const;
  // The whole tree in pre-order, root first, in pages: {"items":[...]}.
  std::string snapshot_page(std::size_t offset, std::size_t limit) const;
  // Changes after `base_revision`, oldest first: {"items":[...]}.
  std::string deltas_page(std::uint64_t base_revision) const;

  struct node;

private:
  node* walk(const std::string& path, bool make);
  const node* lookup(const std::string& path) const;
  void touch(node& n, const std::string& path, const char* change);
  cloud_entry_info info_of(const node& n, const std::string& name, const std::string& path,
                           bool hashes = true) const;

  mutable std::mutex mutex_;
  std::unique_ptr<node> root_;
  std::uint64_t revision_ = 1;
  std::uint64_t next_resource_ = 1;
  struct change {
    std::uint64_t revision;
    std::string path;
    std::string type;  // "new", "update", "deleted"
    cloud_entry_info info;
    std::shared_ptr<const std::string> content;
  };
  std::vector<change> changes_;
  std::map<std::string, listing_quirk> quirks_;
  std::optional<std::string> token_;
  std::vector<cloud_operation> operations_;
  std::uint64_t next_operation_ = 1;
  bool operations_service_ = true;
  operations_quirk operations_quirk_ = operations_quirk::none;
};

}  // namespace sarvel::test
