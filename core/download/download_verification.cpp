// Verification of downloaded content: the partial file is read once more and
// its hashes compared with the task's before anything is placed.
#include "core/digest/digest.hpp"
#include "core/digest/digest_match.hpp"
#include "core/download/download_pass.hpp"
#include "core/download/download_placing_hold.hpp"
#include "core/engine/core_impl.hpp"
#include "core/managers/restore_reporter.hpp"
#include "core/fs/file_service.hpp"
#include "core/fs/local_path_exists.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/pool_steps.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/errors.hpp"
#include "core/util/stream_buffers.hpp"
#include "core/util/system_text.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <map>

namespace sarvel::core::detail {

// Takes a partial file from received to proven. on_download_received settles the transfer and has
// the size read on the pool; a wrong size is looked at again after a short wait, then
// start_download_pass reads the file through a hashing sink, against a known digest when one is
// given. Both endings compare the hashes with the task's and either hand the file to
// finish_checked_file or treat it as a mismatch, counted by path. Completions take the mutex and
// first ask whether the task still goes on, since it may have ended while they were under way.
boost::function<void()> received_calls_hold;

namespace {

// Shared by every core of the process; its own lock, as two cores may count at once.
struct download_mismatch_table {
  boost::mutex lock;
  std::map<boost::filesystem::path, std::uint32_t> counts;
};

// The table is made at first use and nothing lowers a count, so a path keeps its mismatches across
// tasks until the process ends.
download_mismatch_table& download_mismatches() {
  static download_mismatch_table table;
  return table;
}

// The pass reads in large pieces: under Wine every asynchronous file read costs
// a thread hop, and 16384-byte reads spent as long on those as on the hashing.
constexpr std::uint32_t verification_chunk = 0x100000;

// The read's handler and the task's cancel action share one holder, so that either can drop the
// reader for both. With a reader pointer copied into each, a reset in one would leave the file
// open through the other.
struct verification_reader_holder {
  boost::shared_ptr<file_reader> reader;
};

}  // namespace

std::uint32_t core_impl::download_mismatch_count(const boost::filesystem::path& path) {
  auto& table = download_mismatches();
  boost::lock_guard<boost::mutex> guard(table.lock);
  const auto found = table.counts.find(path);
  // Looked up with find, so that asking about a path does not add it.
  return found == table.counts.end() ? 0 : found->second;
}

void core_impl::count_download_mismatch(const boost::filesystem::path& path) {
  auto& table = download_mismatches();
  boost::lock_guard<boost::mutex> guard(table.lock);
  // A path not yet in the table starts from zero here.
  ++table.counts[path];
}

void core_impl::clear_download_flag(const boost::filesystem::path& path) {
  const auto entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) trinity_index->clear_state(entry, trinity_item::cloud_ready);
}

namespace {

// The rest of the received body's checks with the partial file's size read:
// on to the verification pass, or a recheck of a size still short.
void check_partial_size(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                        const boost::shared_ptr<digest>& delta_digest, std::uint32_t attempt,
                        const core_impl::download_task& t, std::uint64_t size,
                        const boost::system::error_code& size_error) {
  // Worked out before the task can be ended below, as t may not outlive that.
  const boost::filesystem::path partial = core.download_partial_path(t);
  if (size_error) {
    core.log << "GET " << core_impl::quote(path) << " -> " << core_impl::quote(partial) << " file size read"
             << error_log_text(size_error) << std::endl;
    core.end_task(key, 3);
    core.set_sync_error(path, 1, false);
    core.clear_download_flag(path);
    return;
  }
  // A size that differs may still settle, so attempts below 3 wait and look again: a count
  // starting at 0 gives three waits of 300 ms. At 3 the pass runs whatever the size, and the
  // hashes decide.
  if (attempt < 3 && size != t.size) {
    core.log << "GET " << core_impl::quote(path) << " file size mismatch " << size << " / " << t.size << std::endl;
    auto recheck = boost::make_shared<core_impl::timer>(core.worker_pool.get_io_service(),
                                                        boost::posix_time::milliseconds(300));
    recheck->async_wait(core.strand.wrap(
        boost::bind(&core_impl::on_size_recheck, core.shared_from_this(), boost::placeholders::_1, key, path,
                    delta_digest, attempt)));
    // The cancel action also keeps the timer alive. If its last pointer went when this function
    // returned, the wait would be cancelled and the recheck would run at once.
    core.begin_async(key, [recheck] {
      boost::system::error_code ignored;
      recheck->cancel(ignored);
    });
    return;
  }
  core.start_download_pass(key, path, delta_digest, size);
}

void on_partial_size_read(const boost::shared_ptr<core_impl>& core, const std::string& key,
                          const boost::filesystem::path& path, const boost::shared_ptr<digest>& delta_digest,
                          std::uint32_t attempt, const boost::weak_ptr<core_impl::task>& filed, std::uint64_t size,
                          const boost::system::error_code& size_error) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // The task is held only weakly while the pool works, so a read under way does not keep a removed
  // task alive.
  if (!step_goes_on_after_pool(*core, key, filed)) {
    core->log << "GET " << core_impl::quote(path) << " receive cancelled" << std::endl;
    return;
  }
  const core_impl::download_task* t = core->find_download_task(key);
  if (!t) return;
  check_partial_size(*core, key, path, delta_digest, attempt, *t, size, size_error);
}

}  // namespace

void core_impl::on_download_received(const boost::system::error_code& error, const std::string& key,
                                     const boost::filesystem::path& path,
                                     const boost::shared_ptr<digest>& delta_digest,
                                     const boost::shared_ptr<download_pass>& body,
                                     const boost::shared_ptr<request_context>& request, std::uint32_t attempt) {
  bool stream_failed = false;
  // The body is closed before the mutex is taken. A close error comes back in as the error of the
  // step, with a null body so that nothing is closed twice.
  if (body) {
    const auto close_error = body->close(stream_failed);
    if (close_error)
      return on_download_received(close_error, key, path, delta_digest, boost::shared_ptr<download_pass>(), request,
                                  attempt);
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Released before the check for a cancelled task, so that the request is given back on that way
  // out as well. A recheck passes none, as the first round has already released it.
  if (request) release_request(request, error || stream_failed);
  if (!continue_async(key)) {
    log << "GET " << quote(path) << " receive cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  const boost::filesystem::path partial = download_partial_path(*t);
  if (error || stream_failed) {
    if (error)
      log << "GET " << quote(path) << " receive" << error_log_text(error) << std::endl;
    else
      log << "GET " << quote(path) << " stream error \a" << std::endl;
    // The order of the cases matters: a partial file that is gone after progress was made leaves
    // nothing to continue, and code 7 has its own sync error, so neither may reach the retry. Only
    // what is left is delayed by 5 seconds, and the task ends when delay_task refuses.
    if (t->done() != 0 && !local_path_exists(partial)) {
      end_task(key, 3);
      set_sync_error(path, 1, false);
      clear_download_flag(path);
    } else if (error == make_core_error_code(7)) {
      end_task(key, 3);
      set_sync_error(path, 7, false);
    } else if (delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      progress_on_retry(key);
    } else {
      end_task(key, 2);
      set_sync_error(path, 6, false);
    }
    return;
  }
  // The partial file's size is read on the pool, off the mutex.
  const boost::weak_ptr<task> filed = find_task(key);
  // Behind a shared pointer so that the handler, which must be copyable, can carry the scope and
  // let go of it early.
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  // Copied here, so the pool thread calls this copy even if a test assigns the global meanwhile.
  const boost::function<void()> hold = received_calls_hold;
  const auto self = shared_from_this();
  worker_pool.get_io_service().post([self, key, path, delta_digest, attempt, filed, partial, work, hold]() mutable {
    if (hold) hold();
    boost::system::error_code size_error;
    // On failure file_size returns the largest value, not zero, so size means something only while
    // size_error is clear; check_partial_size looks at the error first.
    const std::uint64_t size = boost::filesystem::file_size(partial, size_error);
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    self->strand.post(
        boost::bind(&on_partial_size_read, self, key, path, delta_digest, attempt, filed, size, size_error));
  });
}

// The timer's error is ignored on purpose: a cancelled wait arrives here too, and continue_async
// in on_download_received decides whether the task goes on. Body and request are null because the
// first round has dealt with them.
void core_impl::on_size_recheck(const boost::system::error_code&, const std::string& key,
                                const boost::filesystem::path& path, const boost::shared_ptr<digest>& delta_digest,
                                std::uint32_t attempt) {
  on_download_received(boost::system::error_code(), key, path, delta_digest, boost::shared_ptr<download_pass>(),
                       boost::shared_ptr<request_context>(), attempt + 1);
}

// Expects the mutex to be held, as its callers do. The handlers lock it before they call
// continue_async, so even a very quick read cannot get there before begin_async at the end has
// filed the step.
void core_impl::start_download_pass(const std::string& key, const boost::filesystem::path& path,
                                    const boost::shared_ptr<digest>& delta_digest, std::uint64_t size) {
  download_task* t = find_download_task(key);
  if (!t) return;
  auto pass = boost::make_shared<download_pass>();
  auto holder = boost::make_shared<verification_reader_holder>();
  // A small file gets pieces of its own size rather than a megabyte zeroed and freed per file.
  const std::streamsize chunk = chain_link_buffer(size, verification_chunk);
  holder->reader = boost::make_shared<file_reader>(worker_pool.get_io_service(), download_partial_path(*t),
                                                   static_cast<std::uint32_t>(chunk));
  // Block size and length come from the size found on disk, not from the task, so a file still of
  // the wrong size after the last recheck is read as it stands and fails on its hashes.
  const auto matcher = boost::make_shared<digest>(digest_block_size(size), size);
  // With a digest to compare against, the sink notes in runs which stretches match it, while
  // matcher gathers the hashes of the bytes really read. Without one only the digest is built.
  if (delta_digest) {
    auto runs = boost::make_shared<digest_patch>();
    pass->stream.push(digest_patch_sink(runs, matcher, delta_digest), chunk);
    auto self = shared_from_this();
    holder->reader->async_read(pass->stream, file_reader::whole_file, 0,
                               strand.wrap([self, holder, key, path, delta_digest, runs, matcher, pass](
                                               const boost::system::error_code& error, std::uint64_t) {
                                 // The partial file is renamed or removed next: the reader lets go first.
                                 holder->reader.reset();
                                 self->on_integrity_checked(error, key, path, delta_digest, runs, matcher, pass);
                               }));
    log << "GET " << quote(path) << " integrity check..." << std::endl;
  } else {
    pass->stream.push(digest_build_sink(matcher), chunk);
    auto self = shared_from_this();
    holder->reader->async_read(pass->stream, file_reader::whole_file, 0,
                               strand.wrap([self, holder, key, path, matcher, pass](
                                               const boost::system::error_code& error, std::uint64_t) {
                                 holder->reader.reset();
                                 self->on_download_indexed(error, key, path, matcher, pass);
                               }));
    log << "GET " << quote(path) << " indexing..." << std::endl;
  }
  // Cancelling means dropping the reader. The handler holds the same holder, so its own reset
  // afterwards does no harm.
  begin_async(key, [holder] { holder->reader.reset(); });
}

void core_impl::on_download_indexed(const boost::system::error_code& error, const std::string& key,
                                    const boost::filesystem::path& path, const boost::shared_ptr<digest>& built,
                                    const boost::shared_ptr<download_pass>& pass) {
  bool stream_failed = false;
  // The pass is closed before the lock and before the hashes are looked at. The second call has a
  // null pass, so the close happens once and its error takes the branch for a failed read.
  if (pass) {
    const auto close_error = pass->close(stream_failed);
    if (close_error) return on_download_indexed(close_error, key, path, built, boost::shared_ptr<download_pass>());
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    log << "GET " << quote(path) << " indexing cancelled " << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  // A failed read ends the task for good, while a stream failure further down is first tried again
  // after a delay.
  if (error) {
    log << "GET " << quote(path) << " indexing" << error_log_text(error) << std::endl;
    end_task(key, 3);
    clear_download_flag(path);
    set_sync_error(path, 1, false);
    return;
  }
  if (stream_failed) {
    log << "GET " << quote(path) << " indexing stream error \a" << std::endl;
    if (delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      progress_on_retry(key);
    } else {
      end_task(key, 2);
      set_sync_error(path, 1, false);
    }
    return;
  }
  // Both hashes must agree. The 2 tells this check apart from the integrity check, which passes 3,
  // when the problem is reported.
  if (built->sha256 != t->sha256 || built->md5 != t->md5) return on_download_mismatch(path, *t, built, 2);
  hand_over_checked_file(key, path, built);
  log << "GET " << quote(path) << " indexing completed" << std::endl;
}

void core_impl::on_integrity_checked(const boost::system::error_code& error, const std::string& key,
                                     const boost::filesystem::path& path,
                                     const boost::shared_ptr<digest>& delta_digest,
                                     const boost::shared_ptr<digest_patch>& runs,
                                     const boost::shared_ptr<digest>& matcher,
                                     const boost::shared_ptr<download_pass>& pass) {
  bool stream_failed = false;
  if (pass) {
    const auto close_error = pass->close(stream_failed);
    // The matcher can be passed as null because the error makes the second call return before any
    // hash is compared.
    if (close_error)
      return on_integrity_checked(close_error, key, path, delta_digest, runs, boost::shared_ptr<digest>(),
                                  boost::shared_ptr<download_pass>());
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    log << "GET " << quote(path) << " integrity check cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  if (error) {
    log << "GET " << quote(path) << " integrity check" << error_log_text(error) << std::endl;
    end_task(key, 0);
    clear_download_flag(path);
    return;
  }
  if (stream_failed) {
    log << "GET " << quote(path) << " integrity check stream error \a" << std::endl;
    if (delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      progress_on_retry(key);
    } else {
      end_task(key, 2);
      set_sync_error(path, 1, false);
    }
    return;
  }
  const auto& pieces = runs->pieces;
  // Only a single local run over the full size counts as whole. For a size of 1000, one local
  // piece of 1000 passes, while 600 local and 400 remote bytes fail, and so does an empty list.
  const bool whole = pieces.size() == 1 && !pieces[0].from_remote && pieces[0].length == t->size;
  if (!whole) {
    log << "GET " << quote(path) << " integrity check failed" << std::endl;
    for (const auto& piece : pieces)
      log << "GET " << quote(path) << " " << piece.length << (piece.from_remote ? " bytes missing" : " bytes OK")
          << std::endl;
    return on_download_mismatch(path, *t, delta_digest, 3);
  }
  // The file may match the given digest and still not be what the task wants, so the digest itself
  // is held against the task's hashes.
  if (delta_digest->sha256 != t->sha256 || delta_digest->md5 != t->md5)
    return on_download_mismatch(path, *t, delta_digest, 3);
  // Matching blocks are not yet the content: the hashes of the bytes read must be the task's too.
  if (!matcher || matcher->sha256 != t->sha256 || matcher->md5 != t->md5)
    return on_download_mismatch(path, *t, matcher ? matcher : delta_digest, 3);
  hand_over_checked_file(key, path, delta_digest);
  log << "GET " << quote(path) << " integrity check OK" << std::endl;
}

// The last step of both passes, reached only after the hashes have agreed. The digest is stored
// and set on the task before the file moves on, so a later attempt of this task finds it with
// remote_digest().
void core_impl::hand_over_checked_file(const std::string& key, const boost::filesystem::path& path,
                                       const boost::shared_ptr<digest>& proven) {
  download_task* t = find_download_task(key);
  if (!t) return;
  write_downloaded_digest(proven);
  t->set_remote_digest(proven);
  // The step is filed before the post, so that finish_checked_file finds it under way. Its cancel
  // action is empty, as a posted call has nothing to stop.
  begin_async(key, [] {});
  // Posted and not called, so it never runs inside this function. The bind copies the key, paths
  // and hash and holds the core, so nothing here depends on the task living until then.
  strand.post(boost::bind(&core_impl::finish_checked_file, shared_from_this(), boost::system::error_code(), key,
                          path, t->sha256, download_partial_path(*t)));
}

void core_impl::on_download_mismatch(const boost::filesystem::path& path, download_task& t,
                                     const boost::shared_ptr<digest>& compared, std::int32_t reason) {
  // A copy, because end_task below may destroy t while the key is still needed.
  const std::string key = t.key();
  // Counted by path and not by task, so a new download of the same path goes on from the old
  // count. With a limit of 2, the first two mismatches throw the partial file away and the third
  // is reported instead.
  if (download_mismatch_count(path) < download_mismatch_limit) {
    boost::system::error_code ignored;
    // A failed removal is ignored: the mismatch is counted and the task ended either way.
    boost::filesystem::remove(download_partial_path(t), ignored);
    end_task(key, 3);
    set_sync_error(path, 6, false);
    count_download_mismatch(path);
    return;
  }
  // Reported before end_task, since the report still reads the size and hashes from t.
  report_download_problem(reason, path, t, compared);
  end_task(key, 3);
  set_sync_error(path, 1, false);
  clear_download_flag(path);
  queue_root_index_request(1, boost::posix_time::seconds(0));
}

void core_impl::report_download_problem(std::int32_t reason, const boost::filesystem::path& path,
                                        const download_task& t, const boost::shared_ptr<digest>& compared) {
  const boost::shared_ptr<reporter> sender = restore_reporter();
  // Without a reporter the telemetry event at the end is left out as well, as on each early return
  // below.
  if (!sender) return;
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end()) return;
  const std::string cloud_path = trinity_index->cloud_url(entry);
  const trinity_item& item = entry->second;
  // Only a cloud file with a path and a known hash can be reported; directories, links and entries
  // without a remote side have nothing to compare.
  if (cloud_path.empty() || item.remote.is_null() || item.remote_is_directory() || item.remote_kind() == kind_link ||
      item.remote_sha256().is_zero())
    return;
  reporter::values v;
  v.reason = static_cast<report_reason>(reason);
  v.path = cloud_path;
  v.resource_id = item.remote_file_key().to_hex();
  v.file_revision = item.remote_version_tag();
  v.disk_revision = trinity_index->index_version;
  // Without a digest the local values stay unset and the comparison with the index is skipped.
  if (compared) {
    v.local_md5 = compared->md5.to_hex();
    v.local_sha256 = compared->sha256.to_hex();
    v.local_size = compared->size;
    // The local content is just what the index lists now, so the task's hashes were out of date
    // and the content is not at fault.
    if (v.local_md5 == item.remote_md5().to_hex() && v.local_sha256 == item.remote_sha256().to_hex()) return;
  }
  // Taken from the task and not from the index entry, as these are the values the download was
  // checked against.
  v.remote_md5 = t.md5.to_hex();
  v.remote_sha256 = t.sha256.to_hex();
  v.remote_size = t.size;
  sender->report(v);
  // Reason 2 gives event 5062 and reason 3 gives 5063. The range test comes before the cast, which
  // would turn a negative reason into a huge number.
  if (reason >= 0 && reason <= 3) telemetry_event_id(5060 + static_cast<std::uint32_t>(reason), false);
}

}  // namespace sarvel::core::detail
