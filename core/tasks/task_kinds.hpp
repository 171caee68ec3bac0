#pragma once
// The 24 kinds of core task. A kind is told apart by the address of its
// static tag, never by run-time type information.
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/tasks/task.hpp"
#include "core/util/hash.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class digest;

// The local state of the file a digest or upload works on; trinity's local
// item hands its record over.
struct core_impl::task_local_item {
  task_local_item() = default;
  explicit task_local_item(const file_record& value) : record(value) {}
  std::uint64_t size() const { return record.size; }
  file_record record;
};

// Progress of a transfer or digest, registered with its owner's sums from
// construction until its release; a released one never registers again.
class core_impl::progress_info {
public:
  progress_info(progress_totals& owner, std::uint64_t done, std::uint64_t remaining);
  ~progress_info();
  progress_info(const progress_info&) = delete;
  progress_info& operator=(const progress_info&) = delete;
  // A moving transfer: its key is listed until the next adjust.
  void update(const std::string& key, std::uint64_t done, std::uint64_t remaining);
  void update(const std::string& key, std::uint64_t done, std::uint64_t remaining, const duration& elapsed);
  // Changes the sums only; the stored counts stay.
  void adjust(std::uint64_t done, std::uint64_t remaining);
  void release(std::uint64_t final_done, std::uint64_t final_remaining);
  std::uint64_t done() const { return done_; }
  std::uint64_t remaining() const { return remaining_; }
  // Since the transfer started, at the last update.
  const duration& elapsed() const { return elapsed_; }
  bool registered() const { return handle_ != 0; }

private:
  progress_totals* owner_;
  std::uint32_t handle_;
  std::uint64_t done_;
  std::uint64_t remaining_;
  duration elapsed_;
};

// The receivers of a share or query task's outcome, in the order they came.
class core_impl::share_task_base {
public:
  explicit share_task_base(const share_callback& callback) : callbacks(boost::make_shared<std::list<share_callback>>()) {
    append(callback);
  }
  explicit share_task_base(share_callback_list list)
      : callbacks(list ? std::move(list) : boost::make_shared<std::list<share_callback>>()) {}
  // A receiver without a function is never attached: calling it later would
  // throw on the core's I/O thread.
  void append(const share_callback& callback) {
    if (callback && *callback) callbacks->push_back(callback);
  }
  void append(const share_callback_list& list) {
    if (!list) return;
    for (const share_callback& callback : *list) append(callback);
  }
  void clear() { callbacks->clear(); }
  share_callback_list callbacks;
};

template <class T>
class core_impl::basic_task : public core_impl::task {
public:
  basic_task(boost::shared_ptr<start_function> start, std::string key_text)
      : task(std::move(start), std::move(key_text), task_order_key(T::kind_tag(), 0)) {}
  basic_task(boost::shared_ptr<start_function> start, std::string key_text, const task_order_key& order)
      : task(std::move(start), std::move(key_text), order) {}
  kind_type kind() const override { return T::kind_tag(); }
};

// The MD5 of a path's UTF-8 text with '/' separators: the key of ancestor walks.
md5_hash task_path_digest(const boost::filesystem::path& path);

template <class T>
class core_impl::path_task : public core_impl::basic_task<T> {
public:
  path_task(boost::shared_ptr<start_function> start, std::string key_text, const boost::filesystem::path& p)
      : basic_task<T>(std::move(start), std::move(key_text)), local_path(p), path_digest_value(task_path_digest(p)) {}
  path_task(boost::shared_ptr<start_function> start, std::string key_text, const task_order_key& order,
            const boost::filesystem::path& p)
      : basic_task<T>(std::move(start), std::move(key_text), order), local_path(p),
        path_digest_value(task_path_digest(p)) {}
  const boost::filesystem::path& path() const override { return local_path; }
  const md5_hash& path_digest() const override { return path_digest_value; }

  boost::filesystem::path local_path;
  md5_hash path_digest_value;
};

#define SARVEL_TASK_KIND_TAG \
  static kind_type kind_tag() {  \
    static const char tag = 0;   \
    return &tag;                 \
  }

class core_impl::mkcol_task final : public core_impl::path_task<core_impl::mkcol_task> {
public:
  SARVEL_TASK_KIND_TAG
  mkcol_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p)
      : path_task(std::move(s), std::move(k), p) {}
};

class core_impl::propfind_task final : public core_impl::path_task<core_impl::propfind_task> {
public:
  SARVEL_TASK_KIND_TAG
  propfind_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p)
      : path_task(std::move(s), std::move(k), p) {}
  propfind_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
                boost::function<void()> waiter)
      : path_task(std::move(s), std::move(k), p), waiters(1, std::move(waiter)) {}
  void add_waiter(boost::function<void()> waiter) { waiters.push_back(std::move(waiter)); }
  void notify_waiters() {
    auto list = std::move(waiters);
    waiters.clear();
    for (auto& waiter : list)
      if (waiter) waiter();
  }
  std::vector<boost::function<void()>> waiters;
};

class core_impl::digest_task final : public core_impl::path_task<core_impl::digest_task>,
                                     public core_impl::progress_info {
public:
  SARVEL_TASK_KIND_TAG
  digest_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
              const task_local_item& item, progress_totals& owner, const duration& delay_value)
      : path_task(std::move(s), std::move(k), task_order_key(kind_tag(), item.size(), 0), p),
        progress_info(owner, 0, item.size()), local_item(item), delay(delay_value) {}
  task_local_item local_item;
  duration delay;
};

// A version to patch an upload against.
struct upload_delta_base {
  sha256_hash sha256;
  md5_hash md5;
  std::uint64_t size = 0;
  bool is_set = false;
};

class core_impl::upload_task final : public core_impl::path_task<core_impl::upload_task>,
                                     public core_impl::progress_info {
public:
  SARVEL_TASK_KIND_TAG
  upload_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
              const task_local_item& item, const md5_hash& md5_value, const sha256_hash& sha256_value,
              progress_totals& owner, const upload_delta_base& delta)
      : path_task(std::move(s), std::move(k), task_order_key(kind_tag(), upload_size(md5_value, item), 0), p),
        progress_info(owner, 0, upload_size(md5_value, item)), local_item(item), md5(md5_value),
        sha256(sha256_value), delta_base(delta), flag1(false), flag2(false), flag3(false), flag4(false),
        flag5(false), flag6(false) {}
  static std::uint64_t upload_size(const md5_hash& md5_value, const task_local_item& item) {
    return is_null_digest(md5_value) ? 0 : item.size();
  }
  task_local_item local_item;
  md5_hash md5;
  sha256_hash sha256;
  upload_delta_base delta_base;
  std::string content_type;
  boost::shared_ptr<void> data;
  bool flag1 : 1, flag2 : 1, flag3 : 1, flag4 : 1, flag5 : 1, flag6 : 1;

  // The block digest of the content the body is checked against; the PUT
  // reads it from the digest bank, or the digest task hands it over.
  void set_digest(const boost::shared_ptr<digest>& value) { digest_value = value; }
  boost::shared_ptr<digest> digest_value;
};

class core_impl::local_mkdir_task final : public core_impl::path_task<core_impl::local_mkdir_task> {
public:
  SARVEL_TASK_KIND_TAG
  local_mkdir_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p)
      : path_task(std::move(s), std::move(k), p) {}
};

class core_impl::download_task final : public core_impl::path_task<core_impl::download_task>,
                                       public core_impl::progress_info {
public:
  SARVEL_TASK_KIND_TAG
  download_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
                std::uint64_t size_value, const md5_hash& md5_value, const sha256_hash& sha256_value,
                progress_totals& owner, const boost::optional<sha256_hash>& base)
      : path_task(std::move(s), std::move(k), task_order_key(kind_tag(), size_value, 0), p),
        progress_info(owner, 0, size_value), size(size_value), md5(md5_value), sha256(sha256_value),
        base_sha256(base) {}
  std::uint64_t size;
  md5_hash md5;
  sha256_hash sha256;
  boost::optional<sha256_hash> base_sha256;
  boost::shared_ptr<void> data;
  bool flag = false;

  // The download's own record (download_task.cpp in core/download).
  // A non-empty digest also gives the task its size, MD5 and SHA-256.
  void set_remote_digest(const boost::shared_ptr<digest>& value);
  boost::shared_ptr<digest> remote_digest() const { return remote_digest_value; }
  void set_resume(bool value) { resume_value = value; }
  bool resume() const { return resume_value; }
  boost::shared_ptr<digest> remote_digest_value;
  bool resume_value = false;
  // Local copy sources whose content proved not to be the index's: until their refresh
  // the index still offers them, and copying them again would find the same.
  std::vector<boost::filesystem::path> stale_copy_sources;
};

class core_impl::local_move_task final : public core_impl::path_task<core_impl::local_move_task> {
public:
  SARVEL_TASK_KIND_TAG
  local_move_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& destination_value,
                  const boost::filesystem::path& source, std::int32_t conflict_rename_value)
      : path_task(std::move(s), std::move(k), source), destination(destination_value),
        conflict_rename(conflict_rename_value) {}
  const boost::filesystem::path& target_path() const override { return destination; }
  boost::filesystem::path destination;
  std::int32_t conflict_rename;
  // The copy moved aside is new to the cloud: it keeps no synced record.
  bool moves_aside_as_new = false;
  // The disk item the move was built for; another one at the source (a download replaced it
  // meanwhile) holds other contents than the destination asks for.
  file_id source_file;
};

class core_impl::local_delete_task final : public core_impl::path_task<core_impl::local_delete_task> {
public:
  SARVEL_TASK_KIND_TAG
  local_delete_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
                    std::int32_t option_value)
      : path_task(std::move(s), std::move(k), p), option(option_value) {}
  std::int32_t option;
  // Filed by the index for an item gone from the cloud (not to free a path or settle a conflict).
  bool mirrors_cloud_removal = false;
};

class core_impl::remote_move_task final : public core_impl::path_task<core_impl::remote_move_task> {
public:
  SARVEL_TASK_KIND_TAG
  remote_move_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& destination_value,
                   const boost::filesystem::path& source, const boost::optional<sha256_hash>& sha256_value,
                   std::int32_t conflict_rename_value)
      : path_task(std::move(s), std::move(k), source), destination(destination_value), sha256(sha256_value),
        conflict_rename(conflict_rename_value) {}
  const boost::filesystem::path& target_path() const override { return destination; }
  boost::filesystem::path destination;
  boost::optional<sha256_hash> sha256;
  std::int32_t conflict_rename;
  // A 404 made it wait for the cloud's index once: a second one means the source is gone.
  bool waited_for_index = false;
};

class core_impl::remote_delete_task final : public core_impl::path_task<core_impl::remote_delete_task> {
public:
  SARVEL_TASK_KIND_TAG
  remote_delete_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
                     std::int32_t option_value)
      : path_task(std::move(s), std::move(k), p), option(option_value), created(core_impl::now()) {}
  const boost::filesystem::path& target_path() const override { return second_path; }
  boost::filesystem::path second_path;
  std::int32_t option;
  time_point created;
  // Filed by the index for an item gone from the disk (not to free a path).
  bool mirrors_local_removal = false;
  // The cloud was asked whether it still holds the synced item (for a folder: its changes).
  bool cloud_confirmed = false;
};

#define SARVEL_PLAIN_PATH_KIND(name)                                                                   \
  class core_impl::name final : public core_impl::path_task<core_impl::name> {                        \
  public:                                                                                              \
    SARVEL_TASK_KIND_TAG                                                                               \
    name(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p)         \
        : path_task(std::move(s), std::move(k), p) {}                                                  \
  };

SARVEL_PLAIN_PATH_KIND(link_propfind_task)
SARVEL_PLAIN_PATH_KIND(link_proppatch_task)
SARVEL_PLAIN_PATH_KIND(link_update_task)
SARVEL_PLAIN_PATH_KIND(resolve_task)

class core_impl::trinity_listing_task final : public core_impl::path_task<core_impl::trinity_listing_task> {
public:
  SARVEL_TASK_KIND_TAG
  trinity_listing_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
                       std::uint8_t recursive, std::uint8_t reduce_after)
      : path_task(std::move(s), std::move(k), p), option1(recursive), option2(reduce_after) {}
  std::uint8_t option1;
  std::uint8_t option2;
  std::set<boost::filesystem::path, path_less_nocase> flagged_paths;
  std::map<boost::filesystem::path, std::uint8_t, path_less_nocase> subfolders;
};

class core_impl::trinity_index_task final : public core_impl::basic_task<core_impl::trinity_index_task> {
public:
  SARVEL_TASK_KIND_TAG
  trinity_index_task(boost::shared_ptr<start_function> s, std::string k, std::uint8_t mode, std::uint8_t apply_only)
      : basic_task(std::move(s), std::move(k)), option1(mode), option2(apply_only) {}
  std::string text;
  std::uint8_t option1;
  std::uint8_t flag = 0;
  std::uint8_t option2;
  time_point time;  // not-a-date-time until set
};

#define SARVEL_PATHLESS_KIND(name)                                                                     \
  class core_impl::name final : public core_impl::basic_task<core_impl::name> {                       \
  public:                                                                                              \
    SARVEL_TASK_KIND_TAG                                                                               \
    name(boost::shared_ptr<start_function> s, std::string k) : basic_task(std::move(s), std::move(k)) {} \
  };

SARVEL_PATHLESS_KIND(cloud_operation_task)
SARVEL_PATHLESS_KIND(activity_guard_task)
SARVEL_PATHLESS_KIND(fallback_task)
SARVEL_PATHLESS_KIND(operations_listing_task)

class core_impl::trinity_reduce_task final : public core_impl::path_task<core_impl::trinity_reduce_task> {
public:
  SARVEL_TASK_KIND_TAG
  trinity_reduce_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
                      std::int32_t option_value)
      : path_task(std::move(s), std::move(k), p), option(option_value) {}
  std::int32_t option;
};

class core_impl::share_task final : public core_impl::path_task<core_impl::share_task>,
                                    public core_impl::share_task_base {
public:
  SARVEL_TASK_KIND_TAG
  share_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
             const share_callback& callback)
      : path_task(std::move(s), std::move(k), task_order_key(kind_tag(), 0, 1), p), share_task_base(callback) {}
  share_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
             share_callback_list list)
      : path_task(std::move(s), std::move(k), task_order_key(kind_tag(), 0, 1), p), share_task_base(std::move(list)) {}
};

class core_impl::share_query_task final : public core_impl::path_task<core_impl::share_query_task>,
                                          public core_impl::share_task_base {
public:
  SARVEL_TASK_KIND_TAG
  share_query_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p,
                   share_callback_list list, std::uint8_t flag_value)
      : path_task(std::move(s), std::move(k), task_order_key(share_task::kind_tag(), 0, 1), p),
        share_task_base(std::move(list)), flag(flag_value) {}
  std::uint8_t flag;
};

class core_impl::pending_task final : public core_impl::path_task<core_impl::pending_task> {
public:
  SARVEL_TASK_KIND_TAG
  pending_task(boost::shared_ptr<start_function> s, std::string k, const boost::filesystem::path& p)
      : path_task(std::move(s), std::move(k), p) {}
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
};

#undef SARVEL_PATHLESS_KIND
#undef SARVEL_PLAIN_PATH_KIND

}  // namespace sarvel::core::detail
