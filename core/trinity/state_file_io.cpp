// "~state2" on disk: the read at start, the install sequence, the save
// policy with its 15-second timer, appended frames, full images through a
// temporary file (built on the pool under the state lock when large), reset.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_reader.hpp"
#include "core/fs/file_service.hpp"
#include "core/fs/file_writer.hpp"
#include "core/fs/temp_file_writer.hpp"
#include "core/logging/log_stream.hpp"
#include "core/trinity/state_file.hpp"
#include "core/util/text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <windows.h>

#include <limits>

namespace sarvel::core::detail {

using boost::placeholders::_1;

namespace {

constexpr std::uint32_t state_io_buffer = 16384;
constexpr std::size_t state_image_threshold = 1000;

// The bytes of one write, handed out to the writer in pieces.
struct state_bytes_source {
  boost::shared_ptr<std::vector<char>> bytes;
  std::size_t position = 0;
  std::streamsize read(char* out, std::streamsize n) {
    const std::size_t left = bytes->size() - position;
    const std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(n));
    std::copy(bytes->data() + position, bytes->data() + position + take, out);
    position += take;
    return static_cast<std::streamsize>(take);
  }
};

bool state_file_locked(const boost::system::error_code& e) {
  // ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION: another program holds the file.
  return e.category() == boost::system::system_category() && (e.value() == 32 || e.value() == 33);
}

boost::optional<std::uint64_t> state_file_size(const boost::filesystem::path& p) {
  boost::system::error_code ec;
  const std::uint64_t size = boost::filesystem::file_size(p, ec);
  if (ec) return boost::none;
  return size;
}

}  // namespace

// One read of the file: the fresh index, what the sink reports, the reader.
struct core_impl::state_read_context {
  std::shared_ptr<trinity> fresh;
  std::shared_ptr<trinity_sink_data> data;
  std::unique_ptr<trinity_sink> sink;
  boost::system::error_code sink_error;
  boost::shared_ptr<file_reader> reader;
  std::unique_ptr<iocp_file> cut_file;
  std::uint32_t attempts = 0;
  int format_version = state_format_version;

  // The reader's target: damage of the image stops the copy.
  std::streamsize write(const char* bytes, std::streamsize n) {
    if (sink_error) return 0;
    sink->write(bytes, static_cast<std::size_t>(n), sink_error);
    return sink_error ? 0 : n;
  }
};

boost::filesystem::path core_impl::state_file_name(int format_version) const {
  (void)format_version;  // format 1 is the only one
  return local_path(data_path) / state_file_leaf;
}

void core_impl::read_state(int format_version) {
  auto context = boost::make_shared<state_read_context>();
  context->format_version = format_version;
  context->fresh = std::make_shared<trinity>(&log);
  context->data = std::make_shared<trinity_sink_data>();
  context->sink = std::make_unique<trinity_sink>(context->fresh, context->data, format_version);
  context->reader = boost::make_shared<file_reader>(io, state_file_name(format_version), state_io_buffer);
  add_async("read-state");
  context->reader->async_read(*context, file_reader::whole_file, 0,
                              strand.wrap(boost::bind(&core_impl::on_state_read, shared_from_this(), _1, context)));
}

void core_impl::on_state_read(const boost::system::error_code& error,
                              const boost::shared_ptr<state_read_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  context->reader.reset();
  if (run_ending()) {
    // The run that asked for the state is being stopped: nothing may be installed or queued
    // after its stop, and the stop waits for this key.
    end_async("read-state");
    return;
  }
  const boost::filesystem::path file = state_file_name(context->format_version);
  if (state_file_locked(error) && context->attempts < state_read_retries) {
    // Nothing was read yet: the same context starts over once the pause is up; the key stays held.
    ++context->attempts;
    log << "STATE read" << error.message() << ", retrying" << std::endl;
    auto pause = boost::make_shared<timer>(io, state_read_retry_pause);
    boost::weak_ptr<core_impl> weak = shared_from_this();
    pause->async_wait(strand.wrap([weak, context, pause, file](const boost::system::error_code&) {
      auto self = weak.lock();
      if (!self) return;
      boost::recursive_mutex::scoped_lock relock(self->mutex);
      if (self->run_ending()) {
        self->end_async("read-state");
        return;
      }
      context->reader = boost::make_shared<file_reader>(self->io, file, state_io_buffer);
      context->reader->async_read(*context, file_reader::whole_file, 0,
                                  self->strand.wrap(boost::bind(&core_impl::on_state_read, self, _1, context)));
    }));
    return;
  }
  const boost::system::error_code copy_error = context->sink_error ? context->sink_error : error;
  const state_read_decision decision =
      decide_state_read(copy_error, *context->fresh, *context->data, state_file_size(file));
  log << decision.log_line << std::endl;
  // The unread file stays for inspection; the empty state is saved in its place.
  state_keep_aside_pending = decision.keep_aside;
  switch (decision.action) {
    case state_read_decision::install_empty: install_state(std::make_shared<trinity>(&log), true); break;
    case state_read_decision::install_read: install_state(context->fresh, false); break;
    case state_read_decision::cut_and_install: {
      add_async("state-resize");
      context->cut_file = std::make_unique<iocp_file>(io);
      const std::uint64_t length = decision.cut_length;
      context->cut_file->async_open(file, false,
                                    strand.wrap([self = shared_from_this(), context, length](
                                                    const boost::system::error_code& open_error) {
                                      boost::recursive_mutex::scoped_lock relock(self->mutex);
                                      if (open_error) {
                                        self->log << state_file_cut(open_error).log_line << std::endl;
                                        self->full_image_due = true;
                                        self->resize_state(context, 0);
                                        return;
                                      }
                                      self->resize_state(context, length);
                                    }));
      break;
    }
  }
  // Ended only now: the install (or the cut) holds the key of its own first.
  end_async("read-state");
}

void core_impl::resize_state(const boost::shared_ptr<state_read_context>& context, std::uint64_t length) {
  if (length != 0) {
    context->cut_file->truncate(length, strand.wrap([self = shared_from_this(), context](
                                                        const boost::system::error_code& cut_error) {
      boost::recursive_mutex::scoped_lock relock(self->mutex);
      const state_write_outcome outcome = state_file_cut(cut_error);
      if (!outcome.log_line.empty()) self->log << outcome.log_line << std::endl;
      if (outcome.full_image_due) self->full_image_due = true;
      self->resize_state(context, 0);
    }));
    return;
  }
  try {
    context->cut_file->close();
  } catch (const std::exception&) {
    // The cut is done or not; the handle goes either way.
  }
  context->cut_file.reset();
  // A cut that failed leaves bytes behind the last good frame: a full image replaces them.
  if (!run_ending()) install_state(context->fresh, full_image_due);
  end_async("state-resize");
}

void core_impl::install_state(const std::shared_ptr<trinity>& fresh, bool forced_save) {
  // Until the index holds the state the read is not over: a stop waits for it, a second read is not begun.
  add_async("read-state");
  io.post(strand.wrap(boost::bind(&core_impl::on_state_installed, shared_from_this(), fresh, forced_save)));
}

void core_impl::on_state_installed(const std::shared_ptr<trinity>& fresh, bool forced_save) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (run_ending()) {
    // Installed into a stopped engine, the state would queue listings and requests nobody ends.
    end_async("read-state");
    return;
  }
  trinity_index->swap(*fresh);
  // A channel that came up before the index was there catches up now.
  reapply_push_state();
  on_notifications_revision(0);
  if (forced_save) save_state(true);
  full_index_requested_at = time_point(boost::posix_time::neg_infin);
  delta_index_requested_at = time_point(boost::posix_time::neg_infin);
  current_revision = trinity_index->index_version;
  apply_index_diffs();
  if (held_disk_answer) {
    const boost::shared_ptr<disk_info> held = held_disk_answer;
    const bool then_idle = held_disk_then_idle;
    held_disk_answer.reset();
    held_disk_then_idle = false;
    apply_disk_info(held, then_idle);
  }
  if (on_state_installed_hook) on_state_installed_hook();
  // Watched before the first listing, so that no change made during it is missed.
  if (!sync_folder.empty()) monitor_add(sync_folder, boost::filesystem::path());
  if (queue_root_listing_hook) queue_root_listing_hook();
  if (state_ready_callback) {
    // Once: a later install (after a reset) finds it used.
    const boost::function<void()> ready = state_ready_callback;
    state_ready_callback.clear();
    io.post(ready);
  }
  end_async("read-state");
}

void core_impl::save_state(bool forced) {
  if (!trinity_index->loaded) return;
  if (!forced) {
    if (!trinity_index->dirty) return;
    if (!save_timer) {
      save_timer = boost::make_shared<timer>(io, boost::posix_time::seconds(15));
      save_timer->async_wait(strand.wrap(boost::bind(&core_impl::on_save_timer, shared_from_this(), _1,
                                                     boost::weak_ptr<timer>(save_timer))));
    }
    return;
  }
  if (image_writer || frame_writer) {
    save_pending = true;
    save_timer.reset();
    return;
  }
  if (!keep_state_aside()) {
    trinity_index->dirty = true;
    save_timer.reset();
    save_state(false);
    return;
  }
  const bool big = static_cast<std::size_t>(trinity_index->store.size()) > state_image_threshold;
  bool started = false;
  if (!state_save_pending && !full_image_due) started = write_state_frame(big);
  if (!started) {
    if (!big) {
      write_state_image(false);
      state_save_pending = false;
    } else if (state_relevant_running) {
      state_save_pending = true;
      return;
    } else {
      write_state_image(true);
    }
  }
  trinity_index->dirty = false;
  save_pending = false;
  add_async("write-state");
  save_timer.reset();
}

bool core_impl::write_state_frame(bool big) {
  auto frame = boost::make_shared<std::vector<char>>();
  if (!trinity_index->write_journal_frame(*frame)) return false;
  const boost::filesystem::path file = state_file_name(state_format_version);
  const boost::optional<std::uint64_t> size = state_file_size(file);
  if (!size) return false;
  const std::uint64_t limit =
      static_cast<std::uint32_t>(500u * static_cast<std::uint32_t>(trinity_index->store.size()));
  if (*size + frame->size() > limit) {
    if (!(state_relevant_running && big)) return false;
    state_save_pending = true;
  }
  frame_writer = boost::make_shared<file_writer>(io, file, state_io_buffer);
  auto source = boost::make_shared<state_bytes_source>();
  source->bytes = frame;
  frame_writer->async_write(
      *source, frame->size(), *size,
      strand.wrap([self = shared_from_this(), source, frame, version = trinity_index->index_version,
                   writer = boost::weak_ptr<file_writer>(frame_writer)](const boost::system::error_code& error,
                                                                         std::uint64_t) {
        self->on_state_frame_written(error, frame, version, writer);
      }));
  return true;
}

bool core_impl::keep_state_aside() {
  if (!state_keep_aside_pending) return true;
  const boost::filesystem::path file = state_file_name(state_format_version);
  boost::system::error_code error;
  boost::filesystem::rename(file, file.parent_path() / state_damaged_leaf, error);
  if (error && boost::filesystem::exists(file)) {
    // Still held by another program: no image replaces it until it is kept.
    log << "STATE write" << error.message() << std::endl;
    return false;
  }
  state_keep_aside_pending = false;
  return true;
}

void core_impl::write_state_image(bool big) {
  image_writer = boost::make_shared<tmp_writer>(io, state_file_name(state_format_version),
                                                local_path(data_path), state_io_buffer);
  const std::string version = trinity_index->index_version;
  auto image = boost::make_shared<std::vector<char>>();
  if (!big) {
    trinity_index->write_image(*image);
    start_state_image_write(image, version, false);
    return;
  }
  log << "STATE lock" << std::endl;
  trinity_index->suspend();
  // The store does not change while the index is suspended: the pool reads it without the mutex.
  const trinity* index = trinity_index.get();
  boost::weak_ptr<core_impl> weak = shared_from_this();
  io.post([weak, index, image, version] {
    auto self = weak.lock();
    if (!self) return;
    index->write_image(*image);
    self->io.post(self->strand.wrap(
        boost::bind(&core_impl::start_state_image_write, self, image, version, true)));
  });
}

void core_impl::start_state_image_write(const boost::shared_ptr<std::vector<char>>& image,
                                        const std::string& version, bool locked) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Every item is in the image: the journal's records need no frame of their own.
  trinity_index->journal.clear();
  if (image_writer) {
    auto source = boost::make_shared<state_bytes_source>();
    source->bytes = image;
    image_writer->async_write(
        *source, image->size(), 0,
        strand.wrap([self = shared_from_this(), source, image, version,
                     writer = boost::weak_ptr<tmp_writer>(image_writer)](const boost::system::error_code& error,
                                                                         std::uint64_t) {
          self->on_state_image_written(error, image, version, writer, false);
        }));
  }
  if (!locked) return;
  log << "STATE unlock" << std::endl;
  state_save_pending = false;
  if (trinity_index->resume()) {
    if (!resume_lifecycle_step(1)) {
      run_deferred_operations();
      schedule();
    }
  }
}

void core_impl::on_save_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed) {
  (void)error;
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto live = armed.lock();
  if (!live || live != save_timer) return;
  save_state(true);
}

void core_impl::on_state_frame_written(const boost::system::error_code& error,
                                       const boost::shared_ptr<std::vector<char>>& frame, const std::string& version,
                                       const boost::weak_ptr<file_writer>& writer) {
  (void)frame;
  boost::recursive_mutex::scoped_lock lock(mutex);
  end_async("write-state");
  const auto alive = writer.lock();
  if (!alive || alive != frame_writer) {
    log << "STATE incremental write cancelled" << std::endl;
    return;
  }
  frame_writer->close();
  frame_writer.reset();
  const state_write_outcome outcome = state_frame_written(version, error);
  log << outcome.log_line << std::endl;
  if (outcome.full_image_due) {
    // The frame's items are only in memory now: the next save writes them all.
    full_image_due = true;
    trinity_index->dirty = true;
    save_state(false);
  }
  if (save_pending || state_save_pending) save_state(true);
}

void core_impl::on_state_image_written(const boost::system::error_code& error,
                                       const boost::shared_ptr<std::vector<char>>& image, const std::string& version,
                                       const boost::weak_ptr<tmp_writer>& writer, bool committed) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto alive = writer.lock();
  const bool live = alive && alive == image_writer;
  if (live && !error && !committed) {
    alive->async_commit(strand.wrap([self = shared_from_this(), image, version, writer](
                                        const boost::system::error_code& commit_error) {
      self->on_state_image_written(commit_error, image, version, writer, true);
    }));
    return;
  }
  end_async("write-state");
  if (!live) {
    log << "STATE write cancelled" << std::endl;
    return;
  }
  image_writer.reset();
  if (error) {
    log << "STATE write" << error.message() << std::endl;
    // The journal went into the image that failed: only a full image holds those items now.
    full_image_due = true;
    trinity_index->dirty = true;
    save_state(save_pending);
    return;
  }
  log << "STATE version " << version << " written" << std::endl;
  full_image_due = false;
  if (save_pending) save_state(true);
  boost::system::error_code ignored;
  const boost::filesystem::path sync_data = sync_folder / L".sync";
  boost::filesystem::remove(sync_data / L"~index", ignored);
  boost::filesystem::remove(sync_data / L"~image", ignored);
}

void core_impl::reset_trinity() {
  trinity_index->clear();
  save_pending = false;
  state_relevant_running = false;
  state_save_pending = false;
  save_timer.reset();
  full_index_requested_at = time_point(boost::posix_time::neg_infin);
  delta_index_requested_at = time_point(boost::posix_time::neg_infin);
  current_revision.clear();
  deferred_operations.clear();
}

void core_impl::defer_operation(const boost::function<void()>& operation) { deferred_operations.push_back(operation); }

void core_impl::run_deferred_operations() {
  while (!deferred_operations.empty()) {
    const boost::function<void()> operation = deferred_operations.front();
    deferred_operations.erase(deferred_operations.begin());
    operation();
  }
}

void core_impl::bind_state_file_hooks() {
  save_state_hook = [this](bool forced) { save_state(forced); };
  reset_trinity_hook = [this] { reset_trinity(); };
  sync_path_of_cloud_path_hook = [this](const std::string& cloud_path) {
    // The deepest entry the index knows gives the local names; the rest is taken as it is.
    boost::filesystem::path known;
    std::string rest = cloud_path;
    std::string prefix;
    std::size_t start = 0;
    while (start <= cloud_path.size()) {
      const std::size_t end = std::min(cloud_path.find('/', start), cloud_path.size());
      const std::string candidate = cloud_path.substr(0, end);
      const trinity::const_iterator entry = trinity_index->lookup_path(candidate);
      if (entry == trinity_index->store.end()) break;
      known = trinity_index->store.path_of(entry);
      rest = end < cloud_path.size() ? cloud_path.substr(end + 1) : std::string();
      start = end + 1;
    }
    std::wstring wide = utf8_to_wide(rest);
    for (auto& c : wide)
      if (c == L'/') c = L'\\';
    return rest.empty() ? known : known / boost::filesystem::path(wide);
  };
}

}  // namespace sarvel::core::detail
