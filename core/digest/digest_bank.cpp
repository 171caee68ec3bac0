/*
 * Keeps digests in bucket files inside one folder and finds them again by file id or SHA-256.
 * Opening lists the folder, then opens its buckets one after another and indexes the entries that
 * still match their files. An add waits in pending_ until pump() hands it to a bucket with room or
 * has a new one created; the bucket's completion turns it into a record. One mutex guards the
 * state; bucket and walker callbacks take it themselves, and user handlers are posted to the
 * core's io_context. close() raises generation_, by which late callbacks see that they are stale.
 */
#include "core/digest/digest_bank.hpp"
#include "core/util/errors.hpp"
#include "core/fs/directory_walker.hpp"
#include "core/util/system_text.hpp"
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/thread/mutex.hpp>
#include <algorithm>
#include <chrono>
#include <cwctype>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace sarvel::core::detail {

namespace {

namespace fs = boost::filesystem;

const boost::system::error_code not_found(3, boost::system::system_category());

const wchar_t bucket_prefix[] = L"~digest-";
constexpr std::size_t bucket_prefix_length = 8;

// New buckets reserve a fifth of the record space in use, at least this much.
constexpr std::uint32_t min_bucket_capacity = 102400;
// Buckets that take new digests at the same time.
constexpr std::size_t active_bucket_limit = 5;
// Names tried for a new bucket before giving up on a folder whose entries
// cannot be checked.
constexpr std::uint32_t max_bucket_names = 100000;
// A present file is not looked up again within this time.
constexpr std::chrono::milliseconds presence_cache{3000};

std::string short_hex(const sha256_hash& h) { return h.to_hex().substr(0, 8); }

// A record whose id is the default one names no file: load_entry takes it without a check against
// the disk, and already_stored matches it by content alone.
bool has_identity(const file_record& s) { return !s.id.equals(file_id()); }

}  // namespace

std::wstring digest_bank::bucket_name(std::uint32_t number) {
  std::wstring digits = std::to_wstring(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), L'0');
  return bucket_prefix + digits;
}

bool digest_bank::is_bucket_name(const std::wstring& name) {
  // At least one digit must follow the prefix, whose letters match in either case: ~DIGEST-12
  // passes, ~digest- and ~digest-1a do not.
  if (name.size() <= bucket_prefix_length) return false;
  for (std::size_t i = 0; i < bucket_prefix_length; ++i)
    if (std::towlower(name[i]) != bucket_prefix[i]) return false;
  return std::all_of(name.begin() + bucket_prefix_length, name.end(),
                     [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Callbacks hold a shared pointer to this object, so it can outlive its digest_bank. The mutex is
// not recursive: helpers called with it held, such as pump, open_next, queue_add and retire, must
// not lock it, and no code holding it may call async_add or close.
class digest_bank::implementation : public boost::enable_shared_from_this<implementation> {
public:
  typedef std::chrono::steady_clock clock;
  typedef boost::shared_ptr<digest_bucket> bucket_ptr;

  // stats is the snapshot last counted into totals_ and covers dead records too, while live counts
  // the ones still current; count_dead weighs the difference.
  struct bucket {
    bucket_ptr object;
    fs::path path;
    bucket_stats stats;
    std::uint32_t live = 0;
  };

  struct bank_record {
    file_record status;
    digest_bucket::hash_pair pair;
    std::uint32_t bucket = 0;
    int presence = 1;  // 0 unknown, 1 present, 2 gone
    clock::time_point checked;
  };
  // List iterators stay valid while other records come and go, which lets both indexes hold them;
  // a record must leave the indexes before it leaves the list.
  typedef std::list<bank_record>::iterator record_iterator;

  struct pending_add {
    file_record status;
    digest_ptr d;
    handler_type handler;
    bool handed = false;  // given to a bucket, waiting for its completion
  };

  // State of an open in progress. names holds the bucket files still to open, statuses keeps one
  // disk lookup per file id across the buckets, and handlers collects the callers that asked for
  // the same folder meanwhile.
  struct open_context {
    fs::path folder;
    std::deque<std::wstring> names;
    bool listed = false;
    std::map<file_id, file_record> statuses;
    std::vector<handler_type> handlers;
  };

  implementation(boost::asio::io_context& core_io, std::ostream* log) : core_io_(core_io), log_(log) {}

  // ---- open

  void async_open(const fs::path& folder, const handler_type& handler) {
    boost::system::error_code error;
    const file_record status(error, folder, true);
    const bool is_folder = status.kind() == kind_directory || status.has_flag(flag_directory);
    boost::unique_lock<boost::mutex> lock(mutex_);
    if (!is_folder) {
      lock.unlock();
      close();
      return post(handler, invalid_error());
    }
    // A second call for the folder being opened joins the first; for the folder already open it
    // succeeds at once.
    if (context_ && context_->folder == folder) {
      context_->handlers.push_back(handler);
      return;
    }
    if (!context_ && !folder_.empty() && folder_ == folder) return post(handler, boost::system::error_code());
    // close() locks the mutex itself, so it must be released first. It also raises generation_,
    // which is why the value is captured further down.
    if (context_ || !folder_.empty()) {
      lock.unlock();
      close();
      lock.lock();
    }
    start_thread();
    context_ = std::make_shared<open_context>();
    context_->folder = folder;
    context_->handlers.push_back(handler);
    // The walk's handler keeps the walker alive until the walk has ended,
    // even when the bank is closed meanwhile.
    auto walker = boost::make_shared<util::detail::directory_walker_impl>(*io_);
    auto self = shared_from_this();
    const auto generation = generation_;
    walker->async_walk(folder, [self, generation, walker](const fs::path& name, const boost::system::error_code& e) {
      self->on_walk_entry(generation, name, e);
    });
  }

  void start_thread() {
    if (io_) return;
    io_ = std::make_shared<boost::asio::io_context>();
    // Without the work guard run() would return as soon as the service had nothing to do, and
    // later bucket work would not be carried out.
    work_.emplace(io_->get_executor());
    // The thread shares its service: a bank closed from this thread leaves
    // the service to the thread, which ends it once its last handler returns.
    const std::shared_ptr<boost::asio::io_context> io = io_;
    thread_ = std::thread([io] { io->run(); });
  }

  void on_walk_entry(std::uint64_t generation, const fs::path& name, const boost::system::error_code& error) {
    boost::unique_lock<boost::mutex> lock(mutex_);
    if (generation != generation_ || !context_ || context_->listed) return;
    // An empty name marks the end of the walk and carries its result; until then bucket names are
    // just collected.
    if (!name.empty()) {
      if (is_bucket_name(name.native())) context_->names.push_back(name.native());
      return;
    }
    context_->listed = true;
    if (error) {
      // The folder could not be listed: opening it empty would hide its
      // buckets. The bank stays closed.
      for (const auto& h : context_->handlers) post(h, error);
      context_.reset();
      return;
    }
    open_next();
  }

  void open_next() {
    if (context_->names.empty()) {
      // A non-empty folder_ together with a null context_ is what is_open() tests, so adds and
      // reads are refused until the last bucket is done.
      folder_ = context_->folder;
      for (const auto& h : context_->handlers) post(h, boost::system::error_code());
      context_.reset();
      return;
    }
    const fs::path path = context_->folder / context_->names.front();
    context_->names.pop_front();
    auto b = boost::make_shared<digest_bucket>(*io_, log_);
    auto self = shared_from_this();
    const auto generation = generation_;
    b->open(path, [self, generation, b, path](const boost::system::error_code& e) {
      self->on_bucket_opened(generation, b, path, e);
    });
  }

  void on_bucket_opened(std::uint64_t generation, const bucket_ptr& b, const fs::path& path,
                        const boost::system::error_code& error) {
    boost::mutex::scoped_lock lock(mutex_);
    if (generation != generation_ || !context_) return b->close();
    // A bucket that fails to open is logged and skipped, and the open goes on with the next name;
    // its digests are just not found.
    if (error) {
      log() << "DIGEST " << path << " open" << error_log_text(error) << std::endl;
      b->close();
      return open_next();
    }
    // This number is the bucket's key for this opening of the bank and is unrelated to the digits
    // in its file name.
    const std::uint32_t number = next_number();
    bucket& entry = buckets_[number];
    entry.object = b;
    entry.path = path;
    entry.stats = b->stats();
    // load_entry reads context_->statuses and raises live in the map entry, so the entry must
    // exist and context_ must still be set here.
    b->for_each([this, number](const file_record& status, const digest_bucket::hash_pair& pair) {
      load_entry(number, status, pair);
    });
    add_totals(entry.stats, bucket_stats());
    // The min keeps the unsigned difference from wrapping when used exceeds capacity; free space
    // is then 0.
    set_candidate(number, entry.stats.capacity - std::min(entry.stats.used, entry.stats.capacity));
    apply_active_limit();
    log() << "DIGEST " << path << " open OK (" << entry.stats.count << " / " << entry.stats.used << " / "
          << entry.stats.capacity << ")" << std::endl;
    open_next();
  }

  // Only entries that still describe their file become bank records; the
  // others stay in the file as dead records.
  void load_entry(std::uint32_t number, const file_record& status, const digest_bucket::hash_pair& pair) {
    if (has_identity(status)) {
      auto same_id = by_id_.find(status.id);
      // A loaded record of the same id has already been compared with the disk, so matching it is
      // enough; otherwise the file is looked up once and cached. An entry that differs is dropped
      // here but stays in stats.count, which makes it dead.
      if (same_id != by_id_.end()) {
        if (!same_file_status(same_id->second->status, status)) return;
      } else {
        auto cached = context_->statuses.find(status.id);
        if (cached == context_->statuses.end())
          cached = context_->statuses.emplace(status.id, file_record(status.id)).first;
        if (!same_file_status(cached->second, status)) return;
      }
    }
    add_record(status, pair, number);
    ++buckets_[number].live;
  }

  // ---- add

  void async_add(const file_record& status, const digest_ptr& d, const handler_type& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    if (!is_open() || !d) return post(handler, d ? aborted_error() : invalid_error());
    queue_add(status, d, handler);
    pump();
  }

  void queue_add(const file_record& status, const digest_ptr& d, const handler_type& handler) {
    // Ids start at 1, so 0 can stand for no pending add, and they grow, so map order is arrival
    // order.
    const std::uint64_t id = next_pending_++;
    pending_[id] = pending_add{status, d, handler, false};
    pending_by_sha_.emplace(d->sha256, id);
    pending_by_id_.emplace(status.id, id);
  }

  void erase_pending(std::uint64_t id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    // The index keys are read from the entry itself, so it is erased last. An unknown id, such as
    // 0, changes nothing.
    erase_index(pending_by_sha_, it->second.d->sha256, id);
    erase_index(pending_by_id_, it->second.status.id, id);
    pending_.erase(it);
  }

  // Removes one pair by key and value; several files or adds may share a key, so erasing by key
  // would take the others too.
  template <class Map, class Key, class Value>
  static void erase_index(Map& index, const Key& key, const Value& value) {
    auto range = index.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == value) {
        index.erase(it);
        return;
      }
  }

  bool already_stored(const pending_add& add) {
    const sha256_hash& h = add.d->sha256;
    // Without a file identity, one record of the content in whichever bucket is enough; with it,
    // the same file state must be recorded with the same hash.
    if (!has_identity(add.status)) return by_sha_.count(h) != 0;
    auto range = by_id_.equal_range(add.status.id);
    for (auto it = range.first; it != range.second; ++it)
      if (same_file_status(it->second->status, add.status) && it->second->pair.sha256 == h) return true;
    return false;
  }

  // Records of an older state of the same file stop counting as live.
  void retire_older_states(const pending_add& add) {
    if (!has_identity(add.status)) return;
    auto range = by_id_.equal_range(add.status.id);
    for (auto it = range.first; it != range.second; ++it) {
      bank_record& r = *it->second;
      // The record equal to the add is kept. One already marked gone fails is_present(), so live
      // is not lowered twice for it.
      if (same_file_status(r.status, add.status) && r.pair.sha256 == add.d->sha256) continue;
      if (is_present(r)) {
        r.presence = 2;
        count_dead(r.bucket);
      }
    }
  }

  // Runs under the lock after every change that may let an add go on.
  void pump() {
    for (;;) {
      // Takes the oldest add not yet handed over. A pass ends with that add handed over or
      // answered, with a candidate removed, or with a return, so the loop cannot spin.
      auto next = std::find_if(pending_.begin(), pending_.end(), [](const auto& p) { return !p.second.handed; });
      if (next == pending_.end()) return;
      if (candidates_.empty()) return create_bucket();
      // Candidates are sorted by free space, so the fullest is tried first: with 300 free in
      // bucket 2 and 9000 in bucket 1, bucket 2 is asked, and bucket 1 once 2 has refused.
      const std::uint32_t number = candidates_.begin()->second;
      auto b = buckets_.find(number);
      if (b == buckets_.end()) {
        drop_candidate(number);
        continue;
      }
      pending_add& add = next->second;
      retire_older_states(add);
      if (already_stored(add)) {
        post(add.handler, boost::system::error_code());
        erase_pending(next->first);
        continue;
      }
      auto self = shared_from_this();
      const auto generation = generation_;
      const std::uint64_t id = next->first;
      // Copies, because close() may empty pending_ and buckets_ before the bucket answers, and the
      // handler must still be told.
      const bucket_ptr object = b->second.object;
      const file_record status = add.status;
      const digest_bucket::hash_pair pair{add.d->sha256, add.d->md5};
      const handler_type handler = add.handler;
      // False means the bucket has refused and the add stays queued. The callback must not run
      // inside add(), since on_added locks the mutex held here.
      if (!object->add(status, add.d, [self, generation, id, number, object, status, pair,
                                       handler](const boost::system::error_code& e) {
            self->on_added(generation, id, number, object, status, pair, handler, e);
          })) {
        drop_candidate(number);
        log() << "DIGEST " << b->second.path << " is full" << std::endl;
        continue;
      }
      // The add stays in pending_ until on_added, so that find, contains and async_read can
      // already answer from it.
      add.handed = true;
    }
  }

  void on_added(std::uint64_t generation, std::uint64_t pending_id, std::uint32_t number, const bucket_ptr& object,
                const file_record& status, const digest_bucket::hash_pair& pair, const handler_type& handler,
                const boost::system::error_code& error) {
    boost::mutex::scoped_lock lock(mutex_);
    if (generation != generation_) return post(handler, aborted_error());
    erase_pending(pending_id);
    if (error) {
      log() << "DIGEST " << short_hex(pair.sha256) << " add" << error_log_text(error) << std::endl;
      post(handler, error);
      return pump();
    }
    auto b = buckets_.find(number);
    if (b == buckets_.end() || b->second.object != object) {
      post(handler, aborted_error());
      return pump();
    }
    add_record(status, pair, number);
    const bucket_stats now = object->stats();
    // Totals take the change since the last snapshot, so the old stats must be used before they
    // are replaced: used going from 1000 to 1200 adds 200.
    add_totals(now, b->second.stats);
    b->second.stats = now;
    ++b->second.live;
    // A bucket that earlier refused an add becomes a candidate again here, unless it has been
    // retired.
    if (!retired_.count(number)) set_candidate(number, now.capacity - std::min(now.used, now.capacity));
    post(handler, boost::system::error_code());
    log() << "DIGEST " << short_hex(pair.sha256) << " add OK" << std::endl;
    pump();
  }

  void async_add_content(const digest_ptr& d, const handler_type& handler) {
    if (!d) return post(handler, invalid_error());
    async_add(file_record(d->size), d, handler);
  }

  // Records a file state for content the bank already holds, without the caller having the digest.
  // It tries in turn an equal record, a candidate bucket that accepts the hash alone through
  // add_existing, a digest still pending, and last a read from the holding bucket followed by a
  // full add. Content without a record can come from a pending add or else gives not_found.
  void async_add_by_hash(const file_record& status, const sha256_hash& h, const handler_type& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    if (!is_open()) return post(handler, aborted_error());
    auto first = by_sha_.find(h);
    if (first == by_sha_.end()) {
      if (!queue_from_pending(status, h, handler)) post(handler, not_found);
      return;
    }
    // Same file in the same state with that content: nothing to record.
    auto range = by_id_.equal_range(status.id);
    for (auto it = range.first; it != range.second; ++it)
      if (same_file_status(it->second->status, status) && it->second->pair.sha256 == h)
        return post(handler, boost::system::error_code());

    const digest_bucket::hash_pair pair = first->second->pair;
    auto self = shared_from_this();
    const auto generation = generation_;
    for (const auto& candidate : candidates_) {
      const std::uint32_t number = candidate.second;
      auto b = buckets_.find(number);
      if (b == buckets_.end()) continue;
      const bucket_ptr object = b->second.object;
      // Nothing was queued for this add, so on_added gets pending id 0 and its erase_pending finds
      // nothing.
      if (object->add_existing(status, h, [self, generation, number, object, status, pair,
                                           handler](const boost::system::error_code& e) {
            self->on_added(generation, 0, number, object, status, pair, handler, e);
          }))
        return;
    }
    if (queue_from_pending(status, h, handler)) return;
    // The holding bucket may be retired and so missing from the candidates above; it can still be
    // read.
    auto b = buckets_.find(first->second->bucket);
    if (b == buckets_.end()) return post(handler, not_found);
    b->second.object->read(h, [self, generation, status, h, handler](const boost::system::error_code& e,
                                                                     const digest_ptr& d) {
      self->on_read_for_add(generation, status, h, handler, e, d);
    });
  }

  // A content that is still being stored lends its digest to the new add.
  bool queue_from_pending(const file_record& status, const sha256_hash& h, const handler_type& handler) {
    auto p = pending_by_sha_.find(h);
    if (p == pending_by_sha_.end()) return false;
    queue_add(status, pending_[p->second].d, handler);
    pump();
    return true;
  }

  void on_read_for_add(std::uint64_t generation, const file_record& status, const sha256_hash& h,
                       const handler_type& handler, const boost::system::error_code& error, const digest_ptr& d) {
    boost::mutex::scoped_lock lock(mutex_);
    if (generation != generation_ || !is_open()) return post(handler, aborted_error());
    if (error || !d) {
      log() << "DIGEST " << short_hex(h) << " add read" << error_log_text(error ? error : invalid_error()) << std::endl;
      return post(handler, error ? error : invalid_error());
    }
    queue_add(status, d, handler);
    pump();
  }

  // ---- read

  void async_read(const sha256_hash& h, const read_handler& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    if (!is_open()) return post_read(handler, aborted_error(), digest_ptr());
    // Pending adds come first: their digest is still in memory, and no bucket may hold it yet.
    auto p = pending_by_sha_.find(h);
    if (p != pending_by_sha_.end()) return post_read(handler, boost::system::error_code(), pending_[p->second].d);
    auto first = by_sha_.find(h);
    if (first == by_sha_.end()) return post_read(handler, not_found, digest_ptr());
    const std::uint32_t number = first->second->bucket;
    auto b = buckets_.find(number);
    if (b == buckets_.end()) return post_read(handler, not_found, digest_ptr());
    auto self = shared_from_this();
    const auto generation = generation_;
    const bucket_ptr object = b->second.object;
    object->read(h, [self, generation, number, object, h, handler](const boost::system::error_code& e,
                                                                   const digest_ptr& d) {
      self->on_read(generation, number, object, h, handler, e, d);
    });
  }

  void on_read(std::uint64_t generation, std::uint32_t number, const bucket_ptr& object, const sha256_hash& h,
               const read_handler& handler, const boost::system::error_code& error, const digest_ptr& d) {
    boost::mutex::scoped_lock lock(mutex_);
    if (error) {
      log() << "DIGEST " << short_hex(h) << " read" << error_log_text(error) << std::endl;
      // A content that cannot be read back is forgotten in that bucket.
      if (error != aborted_error() && generation == generation_) {
        auto b = buckets_.find(number);
        if (b != buckets_.end() && b->second.object == object) forget(h, number);
      }
      return post_read(handler, error, digest_ptr());
    }
    log() << "DIGEST " << short_hex(h) << " read OK" << std::endl;
    post_read(handler, error, d);
  }

  // ---- find

  digest_bucket::hash_pair find(const file_record& status) const {
    boost::mutex::scoped_lock lock(mutex_);
    // Finished records are searched before pending adds, and the file's present state on disk is
    // not looked at: the caller's status decides. No match gives a default hash_pair.
    auto range = by_id_.equal_range(status.id);
    for (auto it = range.first; it != range.second; ++it)
      if (same_file_status(it->second->status, status)) return it->second->pair;
    auto pending = pending_by_id_.equal_range(status.id);
    for (auto it = pending.first; it != pending.second; ++it) {
      const pending_add& add = pending_.at(it->second);
      if (same_file_status(add.status, status)) return digest_bucket::hash_pair{add.d->sha256, add.d->md5};
    }
    return digest_bucket::hash_pair();
  }

  bool contains(const sha256_hash& h) const {
    boost::mutex::scoped_lock lock(mutex_);
    return by_sha_.count(h) != 0 || pending_by_sha_.count(h) != 0;
  }

  // ---- stop

  void flush() {
    std::vector<bucket_ptr> open_buckets;
    {
      boost::mutex::scoped_lock lock(mutex_);
      for (const auto& b : buckets_) open_buckets.push_back(b.second.object);
    }
    // Outside the bank's lock: a bucket reports back through handlers that may take it.
    for (const auto& b : open_buckets) b->flush();
  }

  // ---- close

  void close() {
    std::thread thread;
    std::shared_ptr<boost::asio::io_context> io;
    {
      boost::mutex::scoped_lock lock(mutex_);
      // Raised first under the lock, so callbacks already on their way find another generation and
      // leave the cleared state alone.
      ++generation_;
      work_.reset();
      // An open still in progress ends here.
      if (context_)
        for (const auto& h : context_->handlers) post(h, aborted_error());
      context_.reset();
      folder_.clear();
      // Adds not yet given to a bucket would otherwise never hear back; the
      // others end through their bucket, which reports 995 once it is closed.
      for (const auto& p : pending_)
        if (!p.second.handed) post(p.second.handler, aborted_error());
      pending_.clear();
      pending_by_sha_.clear();
      pending_by_id_.clear();
      // A creation under way will return early on the generation test without clearing this, and
      // the bank could then not create buckets after a reopening.
      creating_ = false;
      retired_.clear();
      records_.clear();
      by_id_.clear();
      by_sha_.clear();
      candidates_.clear();
      candidate_free_.clear();
      for (auto& b : buckets_) b.second.object->close();
      buckets_.clear();
      totals_ = bucket_stats();
      // Moved out so that the join happens after the lock is released; the thread's last handlers
      // need it to finish. With io_ empty a later open starts a fresh thread.
      thread.swap(thread_);
      io.swap(io_);
    }
    if (!thread.joinable()) return;
    // The last owner of the bank's owner may let go inside a handler of the
    // bank's own thread, which cannot wait for itself.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }

private:
  bool is_open() const { return !folder_.empty() && !context_; }

  std::ostream& log() { return log_ ? *log_ : null_log_; }

  void post(const handler_type& h, const boost::system::error_code& e) {
    // Posted, not called: the caller may hold the mutex, and a handler that calls back into the
    // bank would block on it.
    if (h) boost::asio::post(core_io_, [h, e] { h(e); });
  }
  void post_read(const read_handler& h, const boost::system::error_code& e, const digest_ptr& d) {
    if (h) boost::asio::post(core_io_, [h, e, d] { h(e, d); });
  }

  std::uint32_t next_number() const { return buckets_.empty() ? 1 : buckets_.rbegin()->first + 1; }

  void add_totals(const bucket_stats& now, const bucket_stats& before) {
    totals_.count += now.count - before.count;
    totals_.used += now.used - before.used;
    totals_.capacity += now.capacity - before.capacity;
  }

  void add_record(const file_record& status, const digest_bucket::hash_pair& pair, std::uint32_t number) {
    // A new record counts as present from now, so no disk lookup is made for it within
    // presence_cache. Callers raise the bucket's live count themselves.
    records_.push_back(bank_record{status, pair, number, 1, clock::now()});
    const record_iterator it = std::prev(records_.end());
    by_id_.emplace(status.id, it);
    by_sha_.emplace(pair.sha256, it);
  }

  void forget(const sha256_hash& h, std::uint32_t number) {
    auto range = by_sha_.equal_range(h);
    for (auto it = range.first; it != range.second;) {
      if (it->second->bucket != number) {
        ++it;
        continue;
      }
      // The iterator is saved because both index entries go before the list node they point to.
      // Records of the same content in other buckets stay findable.
      const record_iterator record = it->second;
      erase_index(by_id_, record->status.id, record);
      it = by_sha_.erase(it);
      records_.erase(record);
    }
  }

  bool is_present(bank_record& r) {
    if (r.presence == 2) return false;
    const auto now = clock::now();
    // An answer of present holds for 3 seconds: after a check at 0 ms, a call at 2999 ms trusts it
    // and one at 3000 ms looks again. Gone is final for the record.
    if (r.presence == 1 && now - r.checked < presence_cache) return true;
    r.checked = now;
    r.presence = file_record(r.status.id).kind() == kind_file ? 1 : 2;
    return r.presence == 1;
  }

  void count_dead(std::uint32_t number) {
    auto b = buckets_.find(number);
    if (b == buckets_.end()) return;
    bucket& entry = b->second;
    if (entry.live > 0) --entry.live;
    const bucket_stats& s = entry.stats;
    if (s.used == 0) return;
    // Estimates how many records fit at the present average size, in 64 bits as the product may
    // exceed 32. With 100 records, 80000 used and a capacity of 100000 that is 125, so the bucket
    // is retired at 63 dead (126 > 125).
    const std::uint64_t can_hold = std::uint64_t(s.count) * s.capacity / s.used;
    const std::uint64_t dead = s.count - std::min(s.count, entry.live);
    if (2 * dead > can_hold) retire(number);
  }

  void retire(std::uint32_t number) {
    // A retired bucket stays in buckets_ and can still be read; it is just no longer chosen for
    // new digests.
    retired_.insert(number);
    drop_candidate(number);
  }

  void set_candidate(std::uint32_t number, std::uint32_t free_space) {
    // The old pair has to go first: its key holds the former free space, so it would remain in
    // candidates_ beside the new one.
    drop_candidate(number);
    candidates_.emplace(free_space, number);
    candidate_free_[number] = free_space;
  }

  void drop_candidate(std::uint32_t number) {
    auto it = candidate_free_.find(number);
    if (it == candidate_free_.end()) return;
    candidates_.erase(std::make_pair(it->second, number));
    candidate_free_.erase(it);
  }

  // Keeps at most five buckets taking new digests, retiring the smallest;
  // the last add candidate is never retired.
  void apply_active_limit() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> active;  // capacity, number
    for (const auto& b : buckets_)
      if (!retired_.count(b.first)) active.emplace_back(b.second.stats.capacity, b.first);
    if (active.size() <= active_bucket_limit) return;
    std::stable_sort(active.begin(), active.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // With 7 active buckets the two smallest are retired (i = 0 and 1); among equal capacities the
    // lower number goes first.
    for (std::size_t i = 0; active.size() - i > active_bucket_limit; ++i) {
      const std::uint32_t number = active[i].second;
      // pump() creates a bucket when no candidate is left, so the new one may be the single
      // candidate; retiring it would make pump() create another again and again.
      if (candidate_free_.count(number) && candidate_free_.size() == 1) break;
      retire(number);
    }
  }

  void create_bucket() {
    // pump() may run several times while a creation is under way; the flag keeps it to one new
    // bucket at a time.
    if (creating_) return;
    fs::path path;
    boost::system::error_code error;
    for (std::uint32_t n = 0;; ++n) {
      path = folder_ / bucket_name(n);
      // A name that cannot be checked is taken as used, never overwritten.
      if (fs::status(path, error).type() == fs::file_not_found) break;
      if (n == max_bucket_names) {
        log() << "DIGEST " << path << " create" << error_log_text(error ? error : invalid_error()) << std::endl;
        return fail_waiting_adds(error ? error : invalid_error());
      }
    }
    // With 1000000 in use a new bucket gets 200000; with 400000 a fifth is 80000, so the minimum
    // of 102400 applies.
    const std::uint64_t capacity = std::max<std::uint64_t>(totals_.used / 5, min_bucket_capacity);
    creating_ = true;
    auto b = boost::make_shared<digest_bucket>(*io_, log_);
    auto self = shared_from_this();
    const auto generation = generation_;
    b->create(path, capacity, [self, generation, b, path](const boost::system::error_code& e) {
      self->on_bucket_created(generation, b, path, e);
    });
  }

  // The adds that wait for a bucket to be created.
  void fail_waiting_adds(const boost::system::error_code& error) {
    // Ids are gathered first because erase_pending changes pending_ and would invalidate the
    // loop's iterator. Adds already handed over get their answer through their bucket.
    std::vector<std::uint64_t> waiting;
    for (const auto& p : pending_)
      if (!p.second.handed) waiting.push_back(p.first);
    for (const auto id : waiting) {
      post(pending_[id].handler, error);
      erase_pending(id);
    }
  }

  void on_bucket_created(std::uint64_t generation, const bucket_ptr& b, const fs::path& path,
                         const boost::system::error_code& error) {
    boost::mutex::scoped_lock lock(mutex_);
    // creating_ is left alone: close() has reset it, and it may by now belong to a newer creation.
    if (generation != generation_) return b->close();
    creating_ = false;
    if (error) {
      log() << "DIGEST " << path << " create" << error_log_text(error) << std::endl;
      b->close();
      // The waiting adds are failed instead of calling pump(), which would at once try the same
      // creation again.
      return fail_waiting_adds(error);
    }
    const std::uint32_t number = next_number();
    bucket& entry = buckets_[number];
    entry.object = b;
    entry.path = path;
    entry.stats = b->stats();
    add_totals(entry.stats, bucket_stats());
    set_candidate(number, entry.stats.capacity - std::min(entry.stats.used, entry.stats.capacity));
    apply_active_limit();
    log() << "DIGEST " << path << " created OK" << std::endl;
    pump();
  }

  boost::asio::io_context& core_io_;
  std::ostream* log_;
  std::ostream null_log_{nullptr};

  mutable boost::mutex mutex_;
  std::uint64_t generation_ = 1;
  std::shared_ptr<boost::asio::io_context> io_;
  boost::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;

  fs::path folder_;
  std::shared_ptr<open_context> context_;

  std::map<std::uint32_t, bucket> buckets_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> candidates_;  // free space, number
  std::map<std::uint32_t, std::uint32_t> candidate_free_;
  std::set<std::uint32_t> retired_;
  bucket_stats totals_;
  bool creating_ = false;

  std::list<bank_record> records_;
  std::multimap<file_id, record_iterator> by_id_;
  std::multimap<sha256_hash, record_iterator> by_sha_;

  std::uint64_t next_pending_ = 1;
  std::map<std::uint64_t, pending_add> pending_;  // arrival order
  std::multimap<sha256_hash, std::uint64_t> pending_by_sha_;
  std::multimap<file_id, std::uint64_t> pending_by_id_;
};

digest_bank::digest_bank(boost::asio::io_context& core_io, std::ostream* log)
    : impl_(boost::make_shared<implementation>(core_io, log)) {}

// Adds still waiting are answered with aborted_error; the implementation lives on while callbacks
// hold it.
digest_bank::~digest_bank() { impl_->close(); }

void digest_bank::async_open(const boost::filesystem::path& data_folder, const handler_type& handler) {
  impl_->async_open(data_folder, handler);
}

void digest_bank::async_add(const file_record& status, const digest_ptr& d, const handler_type& handler) {
  impl_->async_add(status, d, handler);
}

void digest_bank::async_add_content(const digest_ptr& d, const handler_type& handler) {
  impl_->async_add_content(d, handler);
}

void digest_bank::async_add_by_hash(const file_record& status, const sha256_hash& sha256,
                                    const handler_type& handler) {
  impl_->async_add_by_hash(status, sha256, handler);
}

void digest_bank::async_read(const sha256_hash& sha256, const read_handler& handler) {
  impl_->async_read(sha256, handler);
}

digest_bucket::hash_pair digest_bank::find(const file_record& status) const { return impl_->find(status); }

bool digest_bank::contains(const sha256_hash& sha256) const { return impl_->contains(sha256); }

// Records waiting for a bucket's batch timer are written now: the core may
// be torn down (and the bank closed, dropping them) right after it stops.
void digest_bank::stop() { impl_->flush(); }

void digest_bank::close() { impl_->close(); }

}  // namespace sarvel::core::detail
