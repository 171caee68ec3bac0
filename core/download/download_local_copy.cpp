// Local copy from identical content: a file of the sync folder with the
// wanted SHA-256 is copied instead of fetched. The copy takes the verified
// name only once its own SHA-256 and MD5 are the task's.
#include "core/digest/digest.hpp"
#include "core/download/download_pass.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/fs/stream_buffer.hpp"
#include "core/fs/symlinks.hpp"
#include "core/fs/temp_file.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <algorithm>

namespace sarvel::core::detail {

namespace {

struct local_copy_copier_holder {
  boost::shared_ptr<file_copier> copier;
};

struct local_copy_reader_holder {
  boost::shared_ptr<file_reader> reader;
};

}  // namespace

bool core_impl::start_local_copy(const std::string& key, const boost::filesystem::path& path) {
  download_task* t = find_download_task(key);
  if (!t) return false;
  for (const auto& candidate : trinity_index->items_by_local_sha256(t->sha256)) {
    const boost::filesystem::path source = item_path(candidate);
    if (source == path) continue;
    if (std::find(t->stale_copy_sources.begin(), t->stale_copy_sources.end(), source) != t->stale_copy_sources.end())
      continue;
    boost::system::error_code error;
    const file_record status(error, local_path(source), false);
    if (error || status.kind() != kind_file || local_file_changed(source)) continue;
    if (!ensure_local_directory(tmp_path())) return false;
    const boost::filesystem::path shadow = make_shadow(local_path(source), key, status);
    if (shadow.empty()) continue;
    const boost::filesystem::path copy = tmp_file_name(tmp_path(), key);
    if (disk_space && !disk_space->has_space_for(status.size)) {
      // The completion step ends the task with the disk-low error; nothing is copied.
      begin_async(key, [] {});
      strand.post(boost::bind(&core_impl::on_local_copy_done, shared_from_this(), make_core_error_code(7),
                              std::uint64_t(0), std::uint64_t(0), key, path, source, copy));
      return true;
    }
    auto holder = boost::make_shared<local_copy_copier_holder>();
    holder->copier = boost::make_shared<file_copier>(worker_pool.get_io_service());
    auto self = shared_from_this();
    holder->copier->async_copy(
        copy, shadow, tmp_path(),
        strand.wrap([self, holder, key, path, source, copy](const boost::system::error_code& error,
                                                            std::uint64_t copied, std::uint64_t size) {
          // The copier closes the copy before the step hashes, renames or removes it.
          if (error != boost::system::error_code(10036, boost::system::system_category())) holder->copier.reset();
          self->on_local_copy_done(error, copied, size, key, path, source, copy);
        }),
        boost::posix_time::milliseconds(300));
    begin_async(key, [holder] {
      if (holder->copier) holder->copier->cancel();
    });
    log << "GET " << quote(path) << " copying from " << quote(source) << std::endl;
    return true;
  }
  return false;
}

void core_impl::on_local_copy_done(const boost::system::error_code& error, std::uint64_t, std::uint64_t,
                                   const std::string& key, const boost::filesystem::path& path,
                                   const boost::filesystem::path& source, const boost::filesystem::path& copy) {
  if (error == boost::system::error_code(10036, boost::system::system_category())) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  release_shadow(key);
  boost::system::error_code ignored;
  if (error == make_core_error_code(7)) {
    boost::filesystem::remove(copy, ignored);
    end_task(key, 3);
    set_sync_error(path, 7, false);
    return;
  }
  if (!continue_async(key)) {
    boost::filesystem::remove(copy, ignored);
    log << "GET " << quote(path) << " copy from " << quote(source) << " cancelled" << std::endl;
    return;
  }
  if (local_file_changed(source)) {
    // What was copied may be neither the old nor the new content: it is not kept.
    boost::filesystem::remove(copy, ignored);
    log << "GET " << quote(path) << " copy from " << quote(source) << " modified" << std::endl;
    end_task(key, 1);
    return;
  }
  if (error) {
    boost::filesystem::remove(copy, ignored);
    log << "GET " << quote(path) << " copy from " << quote(source) << error_log_text(error) << std::endl;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_access_denied(path);
    }
    return;
  }
  const std::uint64_t size = boost::filesystem::file_size(copy, ignored);
  auto pass = boost::make_shared<download_pass>();
  auto holder = boost::make_shared<local_copy_reader_holder>();
  holder->reader = boost::make_shared<file_reader>(worker_pool.get_io_service(), copy, 0x4000);
  const auto built = boost::make_shared<digest>(digest_block_size(size), size);
  pass->stream.push(digest_build_sink(built));
  // The reader lets go of the copy before the step renames or removes it.
  auto self = shared_from_this();
  holder->reader->async_read(pass->stream, file_reader::whole_file, 0,
                             strand.wrap([self, holder, key, path, source, copy, built, pass](
                                             const boost::system::error_code& error, std::uint64_t) {
                               holder->reader.reset();
                               self->on_local_copy_hashed(error, key, path, source, copy, built, pass);
                             }));
  begin_async(key, [holder] { holder->reader.reset(); });
}

void core_impl::on_local_copy_hashed(const boost::system::error_code& error, const std::string& key,
                                     const boost::filesystem::path& path, const boost::filesystem::path& source,
                                     const boost::filesystem::path& copy, const boost::shared_ptr<digest>& built,
                                     const boost::shared_ptr<download_pass>& pass) {
  bool stream_failed = false;
  boost::system::error_code result = error;
  if (pass) {
    const auto close_error = pass->close(stream_failed);
    if (!result) result = close_error;
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  boost::system::error_code ignored;
  if (!continue_async(key)) {
    boost::filesystem::remove(copy, ignored);
    log << "GET " << quote(path) << " copy from " << quote(source) << " cancelled" << std::endl;
    return;
  }
  download_task* t = find_download_task(key);
  if (!t) return;
  if (result || stream_failed || built->sha256 != t->sha256 || built->md5 != t->md5) {
    boost::filesystem::remove(copy, ignored);
    log << "GET " << quote(path) << " copy from " << quote(source) << " modified" << std::endl;
    // The index's hashes of the source are wrong: it is looked at again, or the next start copies it anew.
    if (!result && !stream_failed) {
      request_local_status(source, false, false, false, false, false);
      t->stale_copy_sources.push_back(source);
    }
    end_task(key, 1);
    return;
  }
  const boost::filesystem::path verified = download_verified_path(t->sha256);
  boost::system::error_code error_code;
  if (!rename_local(copy, verified, error_code, true)) {
    boost::filesystem::remove(copy, ignored);
    log << "GET " << quote(path) << " copy from " << quote(source) << error_log_text(error_code) << std::endl;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_access_denied(path);
    }
    return;
  }
  if (wait_for_activity_guard(key)) return;
  symlink_resolution resolver;
  file_record new_record;
  if (!overwrite_target(resolver, new_record, key, path, t->sha256)) {
    log << "GET " << quote(path) << " copy from " << quote(source) << " overwrite error \a" << std::endl;
    return;
  }
  t = find_download_task(key);
  if (!t) return;
  trinity_item::local_item placed;
  placed.record = new_record;
  placed.digests.assign(content_digests{t->md5, t->sha256});
  trinity_index->update_local_item(path, placed, action_callback, trinity_item::adopt_local);
  save_state(false);
  write_digest_by_hash(t->sha256, new_record);
  log << "GET " << quote(path) << " copied from " << quote(source) << std::endl;
  finish_task_progress(key);
  update_tree_hash(path);
  end_task(key, 0);
}

}  // namespace sarvel::core::detail
