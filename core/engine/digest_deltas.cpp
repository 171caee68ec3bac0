// The digest task's delta route and the table of digest deltas: the new
// content as runs over the cloud version, which the upload sends as a delta.
#include "core/digest/digest.hpp"
#include "core/digest/digest_bank.hpp"
#include "core/digest/digest_match.hpp"
#include "core/digest/progress_filter.hpp"
#include "core/engine/core_impl.hpp"
#include "core/engine/digest_stream.hpp"
#include "core/fs/attributes.hpp"
#include "core/fs/file_reader.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/upload/upload_values.hpp"
#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <vector>

namespace sarvel::core::detail {

using boost::placeholders::_1;
using boost::placeholders::_2;

namespace {

const boost::posix_time::time_duration delta_retry_pause = boost::posix_time::seconds(5);
const std::uint32_t delta_attempts = 12;

std::string delta_prefix(const sha256_hash& value) { return value.to_hex().substr(0, 8); }

// Either end is enough to keep a delta. One from A to B stays while some entry has A in the cloud,
// even if its local content is now C. Both sides are tested for null before their hash is read.
bool delta_index_refers(const trinity& index, const sha256_hash& from, const sha256_hash& to) {
  // The index keeps no table by content, so this walks it; the table holds few deltas.
  for (auto it = index.store.begin(); it != index.store.end(); ++it) {
    const trinity_item& item = it->second;
    if (!item.remote.is_null() && item.remote_sha256() == from) return true;
    if (!item.local.is_null() && item.local_sha256() == to) return true;
  }
  return false;
}

}  // namespace

// The order of the two hashes matters: A to B and B to A get different ids. Both have a fixed
// length, so no separator is needed between them.
sha256_hash upload_delta_id(const sha256_hash& base, const sha256_hash& content) {
  sha256_hasher hasher;
  hasher.reset();
  hasher.update(base.data(), base.size());
  hasher.update(content.data(), content.size());
  return hasher.final();
}

// Files the delta under the pair of base and new content, replacing an entry already there for the
// same pair. False means that nothing was filed, which callers may take as a normal outcome.
bool core_impl::compute_digest_delta(const boost::shared_ptr<const digest_diff>& diff,
                                     const boost::shared_ptr<digest>& built, const sha256_hash& from) {
  // A diff of one literal run reuses nothing; one whole copy run changes nothing.
  if (!diff || !built || !diff->is_partial_match(built->size)) return false;
  digest_delta delta;
  delta.diff = diff;
  delta.new_digest = built;
  delta.from = from;
  delta.to = built->sha256;
  digest_deltas[upload_delta_id(from, delta.to)] = delta;
  return true;
}

// The pointer leads into the table itself, so it must not be kept beyond the entry's life;
// prune_digest_deltas may erase it.
const core_impl::digest_delta* core_impl::find_digest_delta(const sha256_hash& from, const sha256_hash& to) const {
  const auto found = digest_deltas.find(upload_delta_id(from, to));
  return found == digest_deltas.end() ? nullptr : &found->second;
}

// First step of the delta route: the bank is asked for the digest of the cloud version, and
// on_reference_digest_read goes on from there through the strand.
void core_impl::start_delta_digest(const std::string& key, const boost::filesystem::path& path,
                                   const file_record& record, const sha256_hash& cloud) {
  bank->async_read(cloud, strand.wrap(boost::bind(&core_impl::on_reference_digest_read, shared_from_this(), _1, _2,
                                                  path, key, record)));
  // The bank read is not cancelled: its completion finds the task gone.
  begin_async(key, [] {});
}

// Second step of the route. Without a reference digest it falls back to compute_digest, so a miss
// in the bank costs the delta but not the digest.
void core_impl::on_reference_digest_read(const boost::system::error_code& error,
                                         const boost::shared_ptr<digest>& reference,
                                         const boost::filesystem::path& path, const std::string& key,
                                         const file_record& record) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Asked before the task is touched, since it may have been cancelled during the bank read.
  if (!continue_async(key)) {
    log << "DIGEST " << quote(path) << " read cancelled" << std::endl;
    return;
  }
  if (error || !reference) {
    log << "DIGEST " << quote(path) << " read" << error_log_text(error) << std::endl;
    compute_digest(key, path, record);
    return;
  }
  // The index may have moved on during the bank read. If it no longer holds this record, a digest
  // for it would have no entry to go to.
  const trinity::const_iterator entry = trinity_index->store.find(path);
  const file_record* known = entry == trinity_index->store.end() ? nullptr : entry->second.local_record();
  if (!known || !same_file_record(*known, record)) {
    end_task(key, 0);
    return;
  }
  // The disk is asked as well as the index, because the index can lag behind a file that has just
  // changed.
  const boost::filesystem::path full = local_path(path);
  boost::system::error_code status;
  const file_record now_record = digest_read_record(*this, status, full);
  if (status) {
    log << "DIGEST " << quote(path) << " read status" << error_log_text(status) << std::endl;
    // A file that is gone ends the task without a mark on the path. One that exists but cannot be
    // read is tried again, and is marked as denied once delay_task refuses another attempt.
    if (!path_exists(full)) {
      end_task(key, 0);
    } else if (!delay_task(key, delta_retry_pause, true, delta_attempts)) {
      end_task(key, 2);
      set_access_denied(path);
    }
    return;
  }
  if (!same_file_record(now_record, record)) {
    log << "DIGEST " << quote(path) << " read status changed" << std::endl;
    end_task(key, 0);
    return;
  }
  const std::uint64_t size = record.size;
  const auto built = boost::make_shared<digest>(digest_block_size(size), size);
  const auto diff = boost::make_shared<digest_diff>();
  const auto stream = boost::make_shared<digest_stream>();
  // The filter has to go in before the sink: a Boost filtering chain is complete once a device is
  // pushed. One pass over the file then feeds progress, the new digest and the diff.
  stream->chain.push(progress_filter(strand.wrap(boost::bind(&core_impl::on_digest_progress, shared_from_this(), _1,
                                                             size, path, key)),
                                     boost::posix_time::milliseconds(300), worker_pool.get_io_service()),
                     digest_stream::match_buffer);
  // The match walks every byte twice (digest, then window): small pieces stay in the first-level cache.
  stream->chain.push(digest_diff_sink(diff, built, reference, make_digest_hook()), digest_stream::match_buffer);
  // Without a shadow the task ends here; the live file is not read in its place.
  if (!open_digest_read(key, path, record, stream)) {
    end_task(key, 0);
    return;
  }
  stream->reader->async_read(stream->chain, size, 0,
                             strand.wrap(boost::bind(&core_impl::on_delta_digest_computed, shared_from_this(), _1,
                                                     diff, built, reference, path, key, record, stream)));
  // The cancel action looks the reader up when it runs, because digest_stream_close resets that
  // pointer once the read is over.
  begin_async(key, [stream] {
    if (const auto reader = stream->reader) reader->close();
  });
  log << "DIGEST " << quote(path) << " delta" << std::endl;
}

void core_impl::on_delta_digest_computed(const boost::system::error_code& read_error,
                                         const boost::shared_ptr<digest_diff>& diff,
                                         const boost::shared_ptr<digest>& built,
                                         const boost::shared_ptr<digest>& reference,
                                         const boost::filesystem::path& path, const std::string& key,
                                         const file_record& record, const boost::shared_ptr<digest_stream>& stream) {
  // Left unlocked on purpose: end_digest_read closes the chain first, which flushes the last
  // block, and takes the mutex after that.
  boost::recursive_mutex::scoped_lock lock(mutex, boost::defer_lock);
  // With false as the last argument, system errors 5 and 32 get the same attempt limit as other
  // errors on this route.
  if (!end_digest_read(lock, read_error, stream, key, path, " delta", false)) return;
  // A file that changed while it was read is tried again, as the full route does: the
  // change is no reason to report the file as denied.
  const auto self = shared_from_this();
  // The steps in the callback have an order. Progress is finished while the task can still be
  // found by its key, as deliver_digest ends it. The delta is filed before deliver_digest hands
  // the digest to a waiting upload, so the delta is in the table by then.
  settle_digest_record(
      key, path, local_path(path), record, " delta", [self, key, path, record, built, diff, reference](
                                                          const file_record& now_record) {
        self->log << "DIGEST " << quote(path) << " delta OK" << std::endl;
        self->finish_task_progress(key);
        self->write_digest(built, now_record);
        self->tree_hash_remove(path, record);
        self->tree_hash_add(path, now_record);
        const sha256_hash from = reference->sha256;
        if (self->compute_digest_delta(diff, built, from))
          self->log << "DIGEST " << quote(path) << " delta from " << delta_prefix(from) << " to "
                    << delta_prefix(built->sha256) << std::endl;
        self->deliver_digest(key, path, now_record, built);
      });
}

// Ids are collected first and erased afterwards, since erasing inside the loop would invalidate
// its iterator. The function takes no lock itself.
void core_impl::prune_digest_deltas() {
  std::vector<sha256_hash> gone;
  for (const auto& entry : digest_deltas) {
    const digest_delta& delta = entry.second;
    if (delta_index_refers(*trinity_index, delta.from, delta.to)) continue;
    log << "DIGEST delta from " << delta_prefix(delta.from) << " to " << delta_prefix(delta.to) << " removed"
        << std::endl;
    gone.push_back(entry.first);
  }
  for (const sha256_hash& id : gone) digest_deltas.erase(id);
}

}  // namespace sarvel::core::detail
