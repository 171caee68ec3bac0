#pragma once
// One entry of the trinity index: what the disk has, what the cloud has and
// what both looked like when they last agreed, with state bits and counters.
#include "core/fs/file_identity.hpp"
#include "core/trinity/shared_text.hpp"
#include "core/trinity/tree_map.hpp"
#include "core/util/byte_buffer.hpp"
#include "core/util/hash.hpp"

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sarvel::core::detail {

struct content_digests {
  md5_hash md5;
  sha256_hash sha256;
};

// Digests held inline (no heap block per record). All zero means absent,
// as the state stream has it: no content hashes to zero MD5 and SHA-256.
class digests_ptr {
public:
  digests_ptr() = default;
  explicit digests_ptr(const content_digests& d) : value_(d) {}

  explicit operator bool() const { return !value_.md5.is_zero() || !value_.sha256.is_zero(); }
  const content_digests* get() const { return *this ? &value_ : nullptr; }
  void reset() { value_ = content_digests(); }
  void assign(const content_digests& d) { value_ = d; }
  // All zero when absent.
  md5_hash md5() const { return value_.md5; }
  sha256_hash sha256() const { return value_.sha256; }

private:
  content_digests value_;
};

// Two absent records are equal, an absent and a present one are not.
bool same_digests(const digests_ptr& a, const digests_ptr& b);
// Same kind word, file id, last-write time and size.
bool same_file_record(const file_record& a, const file_record& b);

struct remote_identity {
  md5_hash file_key;
  shared_text cloud_name;   // empty when it equals the local name
  shared_text version_tag;  // not part of the identity; one block shared by equal tags
  bool operator==(const remote_identity& o) const { return file_key == o.file_key && cloud_name == o.cloud_name; }
  bool operator!=(const remote_identity& o) const { return !(*this == o); }
};

// A folder's aliased children: the local name each would naturally take and
// the child's entry (a store value, see tree_map::iterator_of).
struct alias_record {
  struct entry {
    std::wstring natural;
    const void* child;
  };
  std::vector<entry> entries;
};

struct pending_entry {
  std::unique_ptr<sha256_hash> key;
  std::string text;
  pending_entry() = default;
  pending_entry(const pending_entry& o) : key(o.key ? new sha256_hash(*o.key) : nullptr), text(o.text) {}
  pending_entry(pending_entry&&) noexcept = default;
  bool same_key(const pending_entry& o) const;
  // The fixed keys 0, 1 and 2.
  static pending_entry fixed(unsigned char which, const std::string& text = std::string());
  // A file with that content (bit 0 of the first byte cleared).
  static pending_entry content(const sha256_hash& h, const std::string& text = std::string());
  // A moved item: the SHA-256 of its MD5 identity, bit 0 of the first byte set unless it is a file.
  static pending_entry identity(const md5_hash& key, bool file, const std::string& text = std::string());
};

struct status_record {
  std::int32_t busy_count = 0;   // count of state flag 4
  std::int32_t error_count = 0;  // count of state flag 8
  std::list<pending_entry> pending;
  std::int32_t error_code = 0;
  bool empty() const { return busy_count == 0 && error_count == 0 && pending.empty() && error_code == 0; }
};

class trinity_item {
public:
  struct local_item {
    digests_ptr digests;
    file_record record;
  };
  struct remote_item {
    digests_ptr digests;
    remote_identity identity;
    item_kind_word kind;
    std::uint64_t size = 0;

    remote_item() = default;
    // The builders add flag 1 for files and flag 2 for directories.
    remote_item(const md5_hash& key, const std::string& cloud_name, std::uint32_t kind, std::uint32_t flags,
                const std::string& version_tag, std::uint64_t size = 0, const digests_ptr& digests = digests_ptr());
  };
  struct synced_item {
    digests_ptr digests;
    file_record record;
    remote_identity identity;

    synced_item() = default;
    synced_item(const local_item& local, const remote_identity& id)
        : digests(local.digests), record(local.record), identity(id) {}
    // Every entry in sync holds one: pooled, without a heap header each.
    static void* operator new(std::size_t n);
    static void operator delete(void* p, std::size_t n) noexcept;
  };

  enum state_flags : std::uint32_t {
    local_ready = 0x1,
    cloud_ready = 0x2,
    busy = 0x4,
    error = 0x8,
    adopt_local = 0x10,
    flag_20 = 0x20,
    name_wanted = 0x40,
    delayed_alias = 0x80,
    flag_100 = 0x100,
    local_move = 0x200,
    cloud_move = 0x400,
  };

  // A view slot holds null, the same-as-synced marker or an owned object.
  template <class T>
  class slot {
  public:
    slot() = default;
    slot(const slot& o) : value_(o.is_marker() || !o.value_ ? o.value_ : new T(*o.value_)) {}
    slot(slot&& o) noexcept : value_(o.value_) { o.value_ = nullptr; }
    slot& operator=(const slot& o) {
      if (this != &o) set_raw(o.is_marker() || !o.value_ ? o.value_ : new T(*o.value_));
      return *this;
    }
    ~slot() { set_raw(nullptr); }

    bool is_null() const { return value_ == nullptr; }
    bool is_marker() const { return value_ == marker(); }
    bool is_real() const { return value_ && !is_marker(); }
    const T* real() const { return is_real() ? value_ : nullptr; }
    T* real() { return is_real() ? value_ : nullptr; }
    void reset() { set_raw(nullptr); }
    void set_marker() { set_raw(marker()); }
    void assign(const T& v) { set_raw(new T(v)); }

  private:
    static T* marker() { return reinterpret_cast<T*>(std::uintptr_t(1)); }
    void set_raw(T* v) {
      if (is_real()) delete value_;
      value_ = v;
    }
    T* value_ = nullptr;
  };

  trinity_item() : flags(0), mark(0) {}
  explicit trinity_item(const local_item& l) : trinity_item() { local.assign(l); }
  explicit trinity_item(const remote_item& r) : trinity_item() { remote.assign(r); }
  // Alias, mark and the pending list never travel with a copy.
  trinity_item(const trinity_item& o);
  trinity_item& operator=(const trinity_item& o);
  // A move keeps everything: the entry itself changes place (relocation).
  trinity_item(trinity_item&& o) = default;

  bool empty() const { return !local.is_real() && !remote.is_real() && !synced; }

  // Reads through the marker to the synced record.
  const file_record* local_record() const;
  bool local_is_directory() const;
  bool remote_is_directory() const;
  std::uint32_t remote_kind() const;
  std::uint32_t remote_flags() const;
  std::uint64_t remote_size() const;
  std::string remote_cloud_name() const;
  std::string remote_version_tag() const;
  md5_hash remote_file_key() const;
  file_id local_file_id() const;
  file_id synced_file_id() const;
  md5_hash local_md5() const;
  sha256_hash local_sha256() const;
  md5_hash remote_md5() const;
  sha256_hash remote_sha256() const;
  std::int32_t error_code() const { return status ? status->error_code : 0; }

  static local_item local_from_synced(const synced_item& s);
  static remote_item remote_from_synced(const synced_item& s);

  // Replaces markers by copies of the synced record.
  void materialise();
  // False when there was no synced record.
  bool forget_synced();
  // Each returns whether the entry changed.
  bool merge_local(const local_item& item);
  bool merge_remote(const remote_item& item);
  bool merge_synced(const synced_item& item);

  static bool same_remote_content(const remote_item& a, const remote_item& b);
  static bool remote_equals_synced(const remote_item& r, const synced_item& s);
  static bool local_equals_synced(const local_item& l, const synced_item& s);

  // Status record operations; the record exists only while it holds something.
  void add_busy_count(std::int32_t delta);
  void add_error_count(std::int32_t delta);
  std::int32_t busy_count() const { return status ? status->busy_count : 0; }
  std::int32_t error_count() const { return status ? status->error_count : 0; }
  bool set_error_code(std::int32_t code);
  void add_pending(const pending_entry& entry);
  bool has_pending(const pending_entry& key) const;
  bool consume_pending(const pending_entry& key);
  // Removes the first entry with that key alone.
  bool remove_pending(const pending_entry& key);
  const pending_entry& last_pending() const;
  std::string first_pending_text() const;
  void clear_pending();

  slot<local_item> local;
  slot<remote_item> remote;
  std::unique_ptr<synced_item> synced;
  std::unique_ptr<alias_record> alias;
  std::unique_ptr<status_record> status;
  // The state bits and the mark share one word: a million items would
  // otherwise each carry a padded word for one bool.
  std::uint32_t flags : 31;
  std::uint32_t mark : 1;
  boost::posix_time::ptime modified;

private:
  status_record& status_for_change();
  void drop_status_if_empty();
};

}  // namespace sarvel::core::detail
