// Delta assembly: after the indexing, the runs the local data holds are put
// into the partial file (copied from a shadow of the target, or moved within
// the partial file itself); the ranged answer then fills the rest.
#include "core/digest/digest.hpp"
#include "core/digest/digest_match.hpp"
#include "core/download/download_pass.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_sink.hpp"
#include "core/fs/local_path_exists.hpp"
#include "core/fs/patch_copier.hpp"
#include "core/fs/range_sink.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/http/http_message.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity_item.hpp"
#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <algorithm>
#include <cstdint>
#include <ios>

namespace sarvel::core::detail {

namespace {

// Goes through all Content-Type headers, since the container may hold several. The comparison
// ignores case and includes the semicolon, so a bare type without parameters does not count.
bool delta_assembly_is_multipart(const sarvel::core::http::http_headers& headers) {
  const auto found = headers.equal_range("Content-Type");
  for (auto it = found.first; it != found.second; ++it)
    if (boost::algorithm::istarts_with(it->second, "multipart/byteranges;")) return true;
  return false;
}

// The whole value has to match, ignoring case: "GZIP" counts, a list such as "gzip, br" does not.
bool delta_assembly_is_gzip(const sarvel::core::http::http_headers& headers) {
  const auto found = headers.find("Content-Encoding");
  return found != headers.end() && boost::algorithm::iequals(found->second, "gzip");
}

// The multipart reader, with a refused or failed write made visible to the chain's owner:
// the reader alone only takes fewer bytes, which the chain's buffering would hide.
struct delta_assembly_parts {
  typedef char char_type;
  // closable_tag makes the chain pass its close on to the reader, which sees the end of the body
  // that way.
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};
  range_sink parts;
  // Shared because the chain keeps its own copy of this device; a plain bool would be set in the
  // copy, out of the owner's sight.
  boost::shared_ptr<bool> refused;
  std::streamsize write(const char* s, std::streamsize n) {
    if (parts.write(s, n) == n) return n;
    *refused = true;
    // The flag is set before the throw, so the refusal stays visible even if the stream swallows
    // the exception.
    throw std::ios_base::failure("multipart body refused");
  }
  void close() { parts.close(); }
};

// Uses the status overload that takes an error code, so a missing or unreadable path gives false
// instead of an exception.
bool delta_assembly_regular(const boost::filesystem::path& p) {
  boost::system::error_code error;
  return boost::filesystem::is_regular_file(boost::filesystem::status(p, error));
}

// Without a monitor the room counts as sufficient.
bool delta_assembly_room(const boost::shared_ptr<space_monitor>& monitor, std::uint64_t size) {
  return !monitor || monitor->has_space_for(size);
}

// Blocks follow each other in the order of the new file, and no target offset is set, so remote
// pieces must stay in the list to hold their place. With local 100, remote 50 and local 30 bytes,
// the third block belongs at offset 150.
boost::shared_ptr<const patch_copier::block_list> delta_assembly_blocks(const digest_patch& plan) {
  auto blocks = boost::make_shared<patch_copier::block_list>();
  for (const auto& piece : plan.pieces) {
    patch_block b;
    b.size = piece.length;
    b.source_offset = piece.from_remote ? 0 : piece.offset;
    b.remote = piece.from_remote;
    blocks->push_back(b);
  }
  return blocks;
}

}  // namespace

// Decides what follows the indexing: a retry, the end of the task, a plain GET, a finish without
// any transfer, or a copy of the local runs that continues in on_local_runs_copied. An existing
// partial file is preferred as the source over the target.
void core_impl::on_delta_indexed(const boost::system::error_code& error, const std::string& key,
                                 const boost::filesystem::path& path, const boost::shared_ptr<digest>& cloud,
                                 const boost::shared_ptr<digest_patch>& plan,
                                 const boost::shared_ptr<download_pass>& pass, const file_record& source_status,
                                 const boost::shared_ptr<digest>& built) {
  bool stream_failed = false;
  // The pass is closed before the mutex is taken. If closing fails, the function calls itself with
  // that error and an empty pass, so the pass is not closed again and the failure takes the
  // ordinary error path below.
  if (pass) {
    const auto close_error = pass->close(stream_failed);
    if (close_error)
      return on_delta_indexed(close_error, key, path, cloud, plan, boost::shared_ptr<download_pass>(), source_status,
                              built);
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Released ahead of the cancellation check, so a cancelled task does not keep its shadow.
  release_shadow(key);
  if (!continue_async(key)) {
    log << "GET delta " << quote(path) << " indexing cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  if (error || stream_failed) {
    if (error)
      log << "GET delta " << quote(path) << " indexing" << error_log_text(error) << std::endl;
    else
      log << "GET delta " << quote(path) << " indexing stream error \a" << std::endl;
    // A refused delay means no further retry: the task ends and the path is marked as access
    // denied.
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 0);
      set_access_denied(path);
    }
    return;
  }
  const boost::filesystem::path partial = download_partial_path(*t);
  // Selects the source for all that follows: a partial file supplies runs from within itself,
  // otherwise the target does.
  const bool in_place = delta_assembly_regular(partial);
  const boost::filesystem::path target = local_path(path);
  if (!in_place) {
    boost::system::error_code status_error;
    const file_record now(status_error, target, true);
    if (status_error) {
      log << "GET delta " << quote(path) << " status" << error_log_text(status_error) << std::endl;
      // The indexing step is still open: a delay ends it before the pause.
      if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        end_task(key, 0);
        set_access_denied(path);
      }
      return;
    }
    // The plan's offsets describe the target as it was indexed. If the file has changed since,
    // they would pick the wrong bytes, so the task ends before anything is copied.
    if (!same_file_record(now, source_status)) {
      log << "GET delta " << quote(path) << " status changed" << std::endl;
      end_task(key, 0);
      return;
    }
  }
  const auto& pieces = plan->pieces;
  if (pieces.size() == 1 && pieces[0].from_remote) {
    // Nothing local is of use: the whole file comes with a plain GET.
    const auto request = new_request(webdav_base);
    if (!request->stream) {
      forget_request(request, key);
      delay_task(key, boost::posix_time::seconds(5), false, 3);
      return;
    }
    start_plain_get(key, path, request);
    return;
  }
  // The size test is needed beside the plan: a source with extra bytes behind matching content is
  // not the cloud's file and must still go through assembly.
  if (!plan->differs_from_local(cloud->size) && source_status.size == cloud->size) {
    if (in_place) {
      // Every block matched; the partial file's own hashes decide before it takes the verified name.
      if (!built || built->sha256 != t->sha256 || built->md5 != t->md5)
        return on_download_mismatch(path, *t, cloud, 3);
      t->set_remote_digest(cloud);
      // No operation is running that a cancel could stop, so the old canceller is replaced by one
      // that does nothing.
      if (auto task = find_task(key)) task->set_canceller([] {});
      // Posted instead of called, so that the finishing step does not run nested inside this one.
      strand.post(boost::bind(&core_impl::finish_checked_file, shared_from_this(), boost::system::error_code(), key,
                              path, t->sha256, partial));
      return;
    }
    // The target already holds the cloud's content.
    write_downloaded_digest(cloud);
    end_task(key, 0);
    return;
  }
  boost::filesystem::path source = partial;
  if (!in_place) {
    ensure_local_directory(partial.parent_path());
    // The copy reads from a shadow and not from the target itself; source_status goes along to say
    // which state of the file is meant. An empty path means that there is no shadow, and the task
    // ends.
    source = make_shadow(target, key, source_status);
    if (source.empty()) {
      end_task(key, 0);
      return;
    }
  }
  // A lack of room is handed on as core error 7 to the same function that receives the copier's
  // result, which ends the task and sets the path's sync error.
  if (!delta_assembly_room(disk_space, source_status.size)) {
    strand.post(boost::bind(&core_impl::on_local_runs_copied, shared_from_this(), make_core_error_code(7), key, path,
                            cloud, plan));
    return;
  }
  // The completion handler and the canceller share the outer pointer. Once the handler has reset
  // the inner one, a late cancel finds it null and does nothing.
  auto copier = boost::make_shared<boost::shared_ptr<patch_copier>>(
      boost::make_shared<patch_copier>(worker_pool.get_io_service()));
  auto self = shared_from_this();
  (*copier)->async_copy(partial, source, delta_assembly_blocks(*plan),
                        strand.wrap([self, copier, key, path, cloud, plan](const boost::system::error_code& copied) {
                          // The copier has let go of both files before the step looks at them.
                          copier->reset();
                          self->on_local_runs_copied(copied, key, path, cloud, plan);
                        }));
  // The mutex is still held, so a copy that finishes early on another thread waits inside
  // on_local_runs_copied until this step has been opened.
  begin_async(key, [copier] {
    if (*copier) (*copier)->cancel();
  });
  log << "GET delta " << quote(path) << (in_place ? " moving unmodified parts in " : " copying unmodified parts to ")
      << quote(partial.filename()) << std::endl;
}

// Continues once the local runs are in the partial file: checks that the file can still be read,
// then asks the server for the remote pieces through send_delta_get.
void core_impl::on_local_runs_copied(const boost::system::error_code& error, const std::string& key,
                                     const boost::filesystem::path& path, const boost::shared_ptr<digest>& cloud,
                                     const boost::shared_ptr<digest_patch>& plan) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  release_shadow(key);
  if (error == make_core_error_code(7)) {
    end_task(key, 3);
    set_sync_error(path, 7, false);
  }
  if (!continue_async(key)) {
    log << "GET delta " << quote(path) << " copy cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  if (error) {
    log << "GET delta " << quote(path) << " copy" << error_log_text(error) << std::endl;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 0);
      set_access_denied(path);
    }
    return;
  }
  const boost::filesystem::path partial = download_partial_path(*t);
  boost::system::error_code status_error;
  const file_record copied(status_error, partial, true);
  if (status_error) {
    log << "GET delta " << quote(path) << " copy status" << error_log_text(status_error) << std::endl;
    // A partial file that is gone cannot be helped by waiting, so the task ends at once. One that
    // exists but cannot be queried gets a delay first.
    if (!local_path_exists(partial)) {
      end_task(key, 0);
    } else if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 0);
      set_access_denied(path);
    }
    return;
  }
  const auto request = new_request(webdav_base);
  if (request->stream) {
    send_delta_get(key, path, cloud, plan, request);
    return;
  }
  // Without a stream the request is given back first. A queued fallback task then takes over, and
  // only when there is none is the failure logged and the task ended.
  forget_request(request, key);
  if (queue_fallback_task(key)) return;
  log << "GET delta " << quote(path) << " failed to allocate request" << std::endl;
  end_task(key, 0);
}

// Tells whether the received spans cover every remote piece. Spans are inclusive at both ends: for
// a remote piece at 100 to 149, the spans 100-119 and 120-149 move next to 120 and then 150, which
// is enough; with 121-149 as the second, byte 120 is missing and the answer is false.
bool core_impl::delta_delivered_all(const delta_delivery& delivered, const digest_patch& plan) {
  auto spans = delivered.spans();
  // The early break below relies on this order: once a span starts past next, no later one can
  // close the gap.
  std::sort(spans.begin(), spans.end());
  std::uint64_t offset = 0;
  for (const auto& piece : plan.pieces) {
    const std::uint64_t begin = offset;
    offset += piece.length;
    // The offset has already moved on, so skipped local and empty pieces still count towards the
    // position of the next one.
    if (!piece.from_remote || piece.length == 0) continue;
    // The piece is held when the sorted spans reach across it without a gap.
    std::uint64_t next = begin;
    for (const auto& span : spans) {
      if (span.first > next) break;
      // Moves forward only, so overlapping or repeated spans do no harm.
      if (span.second + 1 > next) next = span.second + 1;
      if (next >= offset) break;
    }
    if (next < offset) return false;
  }
  return true;
}

// Builds the chain a ranged answer is written through. Bytes pass the parts in the order they are
// pushed: the guard sees the body as received, gzip is undone next, and the last part writes
// decoded bytes to the partial file.
void core_impl::push_delta_body(download_pass& body, const sarvel::core::http::http_headers& headers,
                                const download_task& t, const boost::shared_ptr<delta_delivery>& delivered) {
  const auto partial = download_partial_path(t);
  ensure_local_directory(partial.parent_path());
  auto& chain = body.stream;
  download_get_guard guard;
  // The guard and the sinks share the pass's flag, so a refusal further down can be seen at the
  // front of the chain.
  guard.failed = body.refused;
  chain.push(guard);
  if (delta_assembly_is_gzip(headers)) chain.push(boost::iostreams::gzip_decompressor(15, 4096));
  if (delta_assembly_is_multipart(headers)) {
    // The sink refuses any part reaching past the size.
    range_sink parts(partial, worker_pool.get_io_service(), log, t.size);
    // Recording is set up before the sink is copied into the chain.
    if (delivered) parts.record_parts(delivered->parts);
    chain.push(delta_assembly_parts{parts, body.refused});
    return;
  }
  // An answer without a usable Content-Range is written from offset 0.
  const auto start = parse_content_range(headers);
  const std::uint64_t offset = start ? *start : 0;
  download_get_limit limit;
  // A range said to start past the end may write nothing at all.
  limit.left = boost::make_shared<std::uint64_t>(offset < t.size ? t.size - offset : 0);
  limit.refused = body.refused;
  if (delivered) {
    delivered->single_first = offset;
    delivered->single_room = *limit.left;
    // The same counter as in the limit, not a copy, so the delivery can later compare what is left
    // with the room it began with.
    delivered->single_left = limit.left;
  }
  chain.push(limit);
  chain.push(file_sink(partial, offset < t.size ? offset : t.size, worker_pool.get_io_service(),
                       boost::shared_ptr<space_monitor>()));
}

}  // namespace sarvel::core::detail
