/*
 * Splits streamed text into lines, stamps them, and appends them to a file that rotates into
 * numbered gzip archives. Text gathers without the lock in a string owned by the writing thread; a
 * CR or LF then takes the mutex and hands the finished line on. Without an executor the line goes
 * straight to the file. With one it is copied into a block, which a handler on the executor
 * writes, with at most one such write in flight per log. Rotation renames files under the same
 * mutex and leaves the gzip work to a separate pool.
 */
#include "core/logging/log_stream.hpp"

#include "core/logging/log_compression.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/text.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/tss.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <windows.h>

namespace sarvel::core::logging {

namespace fs = boost::filesystem;
using core::detail::thread_pool;

namespace {

constexpr std::uint32_t block_size = 0x40000;

// `fill` counts the valid bytes at the start of `data`; the rest is uninitialised. A block has one
// owner at a time: the pool, the log filling it, or the handler writing it.
struct write_block {
  char data[block_size];
  std::uint32_t fill = 0;
};

// Blocks are shared by every log of the process and never freed, so steady
// logging allocates nothing but the line texts.
class block_pool {
public:
  write_block* take() {
    {
      boost::mutex::scoped_lock lock(mutex_);
      if (!free_.empty()) {
        write_block* block = free_.back();
        free_.pop_back();
        return block;
      }
    }
    // Allocated after the lock is dropped. A new block starts with fill 0 from its initialiser, a
    // reused one from give_back.
    return new write_block;
  }
  void give_back(write_block* block) {
    block->fill = 0;
    boost::mutex::scoped_lock lock(mutex_);
    free_.push_back(block);
  }

private:
  boost::mutex mutex_;
  std::vector<write_block*> free_;
};

block_pool& blocks() {
  // Never destroyed, so a write handler still running during static destruction can return its
  // block.
  static block_pool* const pool = new block_pool;
  return *pool;
}

boost::posix_time::ptime local_clock() { return boost::posix_time::microsec_clock::local_time(); }

// Boost may be built with microsecond or nanosecond ticks. Six fractional digits give 1000 and
// nine give 1000000, so the quotient is milliseconds either way.
std::int32_t fraction_divisor() {
  std::int32_t divisor = 1;
  for (int digits = boost::posix_time::time_duration::num_fractional_digits(); digits > 3; --digits) divisor *= 10;
  return divisor;
}

// Renames without replacing: rotation never writes over an existing file.
bool rename_keeping(const fs::path& from, const fs::path& to) {
  // With flags 0 the call fails when `to` exists; that failure is what keeps the existing file.
  return ::MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

bool exists_quietly(const fs::path& p) {
  // The error-code overload keeps a failed lookup from throwing into a stream write or an executor
  // handler.
  boost::system::error_code ec;
  return fs::exists(p, ec);
}

fs::path with_gz(const fs::path& p) { return fs::path(p.native() + L".gz"); }

// Frees the compression slot when the last holder lets go.
struct compression_slot {
  boost::mutex mutex;
  boost::condition_variable freed;
  bool taken = false;

  // Blocks until the slot is free. The returned pointer holds no object: shared_ptr runs its
  // deleter even for a null pointer, so the last copy to go frees the slot. The captured `self`
  // keeps the mutex and condition alive when a compression outlasts the log.
  boost::shared_ptr<void> acquire(const boost::shared_ptr<compression_slot>& self) {
    boost::mutex::scoped_lock lock(mutex);
    while (taken) freed.wait(lock);
    taken = true;
    return boost::shared_ptr<void>(static_cast<void*>(nullptr), [self](void*) {
      boost::mutex::scoped_lock lock(self->mutex);
      self->taken = false;
      self->freed.notify_all();
    });
  }
};

}  // namespace

class log_streambuf::implementation : public boost::enable_shared_from_this<implementation> {
public:
  implementation(boost::asio::io_service* executor, std::uint64_t size_limit, std::int32_t kept_files,
                 bool announce_blocking)
      : size_limit(size_limit),
        kept_files(kept_files),
        announce_blocking(announce_blocking),
        executor(executor),
        slot(boost::make_shared<compression_slot>()),
        prefix_divisor(fraction_divisor()) {
    compression_pool.add_thread();
    compression_pool.add_thread();
  }

  ~implementation() {
    if (block) blocks().give_back(block);
  }

  void put(const char* s, std::size_t n) {
    // Checked once per call and without the lock; while the log is closed, text is dropped here
    // before any per-thread string is made.
    if (!has_file.load(std::memory_order_acquire)) return;
    while (n > 0) {
      const char* end = s;
      while (end != s + n && *end != '\r' && *end != '\n') ++end;
      // An empty piece creates no string, so an empty line gets no stamp. "two\r\n" therefore
      // gives a stamped "two" and then a bare line break.
      if (end != s) {
        std::string& text = thread_line();
        text.append(s, end);
      }
      if (end == s + n) return;
      end_line();
      // Skips the piece and its one terminator; CR and LF each end a line.
      n -= static_cast<std::size_t>(end - s) + 1;
      s = end + 1;
    }
  }

  void open(const fs::path& path) {
    boost::mutex::scoped_lock lock(buffer_mutex);
    open_locked(path);
  }

  void write_out() {
    boost::mutex::scoped_lock lock(buffer_mutex);
    if (!executor) return;
    // flush_block first waits for an earlier write, and the wait below covers the block just
    // posted. Direct mode needs neither, as it flushes after each line.
    if (file && block) flush_block(lock, false);
    wait_write_done(lock);
  }

  void close() {
    boost::mutex::scoped_lock lock(buffer_mutex);
    if (executor) {
      if (file && block) flush_block(lock, false);
      // A write in flight must land before the caller sees the log closed.
      wait_write_done(lock);
    }
    // Destroying the timer cancels its wait, so its handler gets an error and returns.
    flush_timer.reset();
    close_file();
  }

  bool is_open() {
    boost::mutex::scoped_lock lock(buffer_mutex);
    return static_cast<bool>(file);
  }

  bool is_empty() {
    boost::mutex::scoped_lock lock(buffer_mutex);
    // Counts the size found on opening and gathered lines that are not on disk yet.
    return written == 0;
  }

  void set_clock(clock_function c) { clock.store(c ? c : &local_clock); }

  void finish() { compression_pool.work_finished(); }

private:
  std::string& thread_line() {
    std::string* text = line.get();
    if (!text) {
      // The stamp is the time of the line's first piece, not of its end. The clock is read outside
      // the mutex, which is why it is atomic.
      text = new std::string(time_prefix((*clock.load())()));
      line.reset(text);
    }
    return *text;
  }

  void end_line() {
    boost::mutex::scoped_lock lock(buffer_mutex);
    if (executor)
      write_line(lock);
    else
      write_line_direct();
  }

  void write_line_direct() {
    std::string* text = line.get();
    const std::uint64_t size = (text ? text->size() : 0) + 2;  // the file writes CR LF
    // A line that lands exactly on the limit still fits: with a limit of 50, lines of 25 bytes go
    // two to a file.
    if (size_limit != 0 && written + size > size_limit) {
      reopen();
      // Replaces the size that reopen read. If the old file could not be moved, the next attempt
      // thus comes after another limit's worth of lines, not on the next line.
      written = 0;
    }
    if (file) {
      if (text) *file << *text;
      *file << std::endl;
    }
    line.reset();
    written += size;
  }

  void write_line(boost::mutex::scoped_lock& lock) {
    // An empty line has no string yet; it gets one without a stamp.
    if (!line.get()) line.reset(new std::string);
    std::string& text = *line;
    text += '\n';
    const std::uint64_t size = text.size() + 1;  // the CR that the text-mode file adds
    if (size_limit != 0 && written + size > size_limit) {
      // The gathered block is the tail of the old file, so it is written before the rename. The
      // counter restarts at once, since this line and those after it belong to the new file.
      flush_block(lock, true);
      written = 0;
    } else if (block && block->fill + size > block_size) {
      flush_block(lock, false);
    }
    // A line longer than a block goes out in block-sized pieces.
    const char* data = text.data();
    // With a 17-byte stamp, 0x50000 characters and the LF make 327698 bytes: one piece of 262144
    // and one of 65554.
    std::size_t left = text.size();
    while (left > 0) {
      if (!block) {
        block = blocks().take();
        // A timer that is already running will pick this block up as well.
        if (!flush_timer) arm_flush_timer();
      }
      const std::size_t n = std::min<std::size_t>(left, block_size - block->fill);
      std::memcpy(block->data + block->fill, data, n);
      block->fill += static_cast<std::uint32_t>(n);
      data += n;
      left -= n;
      if (left > 0) flush_block(lock, false);
    }
    written += size;
    line.reset();
  }

  void wait_write_done(boost::mutex::scoped_lock& lock) {
    if (write_done) return;
    boost::optional<thread_pool::blocking_scope> blocking;
    // Built just when a wait is really due, and gone with it. The wait itself releases the mutex,
    // which write_block_out needs before it can set write_done.
    if (announce_blocking) blocking.emplace();
    while (!write_done) write_done_changed.wait(lock);
  }

  // Called with the lock held, but the wait may release it for a while. Waiting for the earlier
  // write keeps blocks in order and limits a log to one block in flight and one being filled.
  void flush_block(boost::mutex::scoped_lock& lock, bool rotate) {
    wait_write_done(lock);
    // Looked at after the wait, as another thread may have flushed the block meanwhile.
    if (block) {
      write_block* full = block;
      block = nullptr;
      if (file) {
        write_done = false;
        boost::weak_ptr<implementation> weak = shared_from_this();
        // The handler's own reference keeps the file open until the block is written, even if the
        // log goes first.
        boost::shared_ptr<std::ofstream> target = file;
        boost::asio::post(*executor, [weak, target, full, rotate]() mutable {
          write_block_out(weak, std::move(target), full, rotate);
        });
      } else {
        blocks().give_back(full);
      }
      return;
    }
    // With nothing gathered, rotation needs no handler and runs on this thread. Otherwise the
    // timer found the log idle and is dropped; the next block arms a new one.
    if (rotate)
      reopen();
    else
      flush_timer.reset();
  }

  // Writes without the lock, so other threads can keep filling the next block meanwhile. If the
  // log is gone, what remains is to return the block.
  static void write_block_out(const boost::weak_ptr<implementation>& weak, boost::shared_ptr<std::ofstream> target,
                              write_block* full, bool rotate) {
    target->write(full->data, full->fill);
    target->flush();
    // An open handle keeps rotation from renaming the file: once written, only
    // the log may hold it.
    target.reset();
    if (auto self = weak.lock()) {
      boost::mutex::scoped_lock lock(self->buffer_mutex);
      if (rotate) {
        // Lines counted since the rotation began already belong to the new file.
        const std::uint64_t counted = self->written;
        // reopen sets `written` to the size of the file it opens, which would lose the lines
        // gathered during the write; hence the saved count.
        self->reopen();
        self->written = counted;
      }
      // Set after the rotation, so the next block takes the new file as its target and not the old
      // one.
      self->write_done = true;
      self->write_done_changed.notify_all();
      if (self->file) self->arm_flush_timer();
    }
    blocks().give_back(full);
  }

  // Replaces and thereby cancels an earlier timer. The handler holds weak references: a strong one
  // to the timer would be a cycle, one to the log would prolong its life.
  void arm_flush_timer() {
    auto timer = boost::make_shared<boost::asio::deadline_timer>(*executor, boost::posix_time::milliseconds(500));
    flush_timer = timer;
    boost::weak_ptr<boost::asio::deadline_timer> weak_timer = timer;
    boost::weak_ptr<implementation> weak = shared_from_this();
    timer->async_wait([weak, weak_timer](const boost::system::error_code& ec) {
      if (ec) return;
      auto self = weak.lock();
      auto timer = weak_timer.lock();
      if (!self || !timer) return;
      boost::mutex::scoped_lock lock(self->buffer_mutex);
      // A handler already queued when its timer was replaced fails the comparison. During a write
      // it does nothing either, because write_block_out arms a new timer afterwards.
      if (self->flush_timer == timer && self->write_done) self->flush_block(lock, false);
    });
  }

  void open_locked(const fs::path& path) {
    file.reset();
    file_path.clear();
    boost::system::error_code ec;
    // Opening appends, so bytes already there count towards the limit; a file that does not exist
    // yet counts as 0.
    const auto size = fs::file_size(path, ec);
    written = ec ? 0 : size;
    // Text mode: the C runtime writes each "\n" as CR LF; the file is shared
    // for reading and writing by others.
    auto stream = boost::make_shared<std::ofstream>(path.c_str(), std::ios::out | std::ios::app);
    if (!stream->is_open()) {
      has_file.store(false, std::memory_order_release);
      return;
    }
    file = stream;
    file_path = path;
    has_file.store(true, std::memory_order_release);
  }

  void close_file() {
    has_file.store(false, std::memory_order_release);
    file.reset();
    file_path.clear();
  }

  void reopen() {
    // A copy, because file_path is cleared before its value is used again.
    const fs::path path = file_path;
    // has_file stays set: writers of unfinished lines check it without the
    // lock, and their text belongs to the new file.
    file.reset();
    file_path.clear();
    rotate(path);
    open_locked(path);
  }

  // Moves names up from the oldest archive down to the live file, so that
  // no archive is written over before the live file leaves its name.
  void rotate(const fs::path& p) {
    // A name can exist plain or with ".gz". When neither is there, the chain of archives ends and
    // nothing above it needs to move.
    bool compressed = false;
    if (!exists_quietly(p)) {
      if (!exists_quietly(with_gz(p))) return;
      compressed = true;
    }
    const std::string stem = core::detail::wide_to_utf8(p.stem().native());
    const std::string extension = core::detail::wide_to_utf8(p.extension().native());
    std::size_t digits = stem.size();
    while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
    // kept_files includes the live file: 3 leaves room for archives 1 and 2. Zero and negative
    // values act like 1.
    const std::uint64_t limit = kept_files > 0 ? static_cast<std::uint64_t>(kept_files) - 1 : 0;
    const fs::path folder = p.parent_path();
    const fs::path current = compressed ? with_gz(p) : p;

    // "gui-1" is an archive name. "core2" is not, as no '-' stands before its digits.
    if (digits < stem.size() && digits > 0 && stem[digits - 1] == '-') {
      // Archive number d: long digit runs only happen in names we did not make.
      const std::string number = stem.substr(digits);
      const std::uint64_t d = number.size() > 9 ? limit : std::stoull(number);
      // With kept_files 3, "gui-2" is removed here, which frees the name that "gui-1" moves to.
      if (d >= limit) {
        boost::system::error_code ignored;
        fs::remove(current, ignored);
        return;
      }
      const fs::path q =
          folder / core::detail::utf8_to_wide(stem.substr(0, digits) + std::to_string(d + 1) + extension);
      // The next higher name must be vacated first, or the rename below would find it taken and
      // fail.
      rotate(q);
      rename_keeping(current, compressed ? with_gz(q) : q);
      return;
    }

    if (limit == 0) {
      boost::system::error_code ignored;
      fs::remove(current, ignored);
      return;
    }
    if (compressed) return;  // no live file to move
    const fs::path q = folder / core::detail::utf8_to_wide(stem + "-1" + extension);
    // Waits for the previous compression, so that its finished archive moves up rather than a
    // half-written one. Each early return below frees the slot again as `held` goes out of scope.
    auto held = slot->acquire(slot);
    rotate(q);
    // A temporary file left by an earlier run keeps its name: it may hold the
    // only copy of that run's log.
    fs::path temporary;
    do {
      ++compression_counter;
      temporary = archive_name(q, true, std::to_string(compression_counter));
    } while (exists_quietly(temporary));
    // On failure the live file keeps its name and reopen goes on appending to it.
    if (!rename_keeping(p, temporary)) return;
    start_log_compression(compression_pool.get_io_service(), temporary, archive_name(q, false, ""), held);
  }

  // For "gui-1.log" gives "gui-1.log.1.tmp" with counter "1", or "gui-1.log.gz" when not
  // temporary.
  static fs::path archive_name(const fs::path& p, bool temporary, const std::string& counter) {
    if (!temporary) return p.parent_path() / (p.filename().native() + L".gz");
    return p.parent_path() / (p.filename().native() + L"." + core::detail::utf8_to_wide(counter) + L".tmp");
  }

public:
  // Guards the file, the block, the counters and the write state. Rotation also runs under it.
  boost::mutex buffer_mutex;
  fs::path file_path;
  boost::shared_ptr<std::ofstream> file;
  boost::thread_specific_ptr<std::string> line;
  std::uint64_t size_limit;
  std::uint64_t written = 0;
  std::int32_t kept_files;
  bool announce_blocking;
  boost::asio::io_service* executor;
  thread_pool compression_pool;
  write_block* block = nullptr;
  boost::shared_ptr<boost::asio::deadline_timer> flush_timer;
  boost::condition_variable write_done_changed;
  // False from the posting of a block until it is written and any rotation after it is finished.
  bool write_done = true;
  boost::shared_ptr<compression_slot> slot;
  std::uint64_t compression_counter = 0;
  std::int32_t prefix_divisor;
  // Read without the lock by writers of unfinished lines.
  std::atomic<bool> has_file{false};
  std::atomic<clock_function> clock{&local_clock};
};

// No executor selects direct mode. The two words join into one 64-bit limit, where 0 means no
// rotation.
log_streambuf::log_streambuf(std::uint32_t size_limit_low, std::uint32_t size_limit_high, std::int32_t kept_files)
    : impl_(boost::make_shared<implementation>(
          nullptr, (static_cast<std::uint64_t>(size_limit_high) << 32) | size_limit_low, kept_files, false)) {}

log_streambuf::log_streambuf(boost::asio::io_service& executor, std::uint32_t size_limit_low,
                             std::uint32_t size_limit_high, std::int32_t kept_files, bool announce_blocking)
    : impl_(boost::make_shared<implementation>(
          &executor, (static_cast<std::uint64_t>(size_limit_high) << 32) | size_limit_low, kept_files,
          announce_blocking)) {}

log_streambuf::~log_streambuf() {
  impl_->close();
  impl_->finish();
}

void log_streambuf::open(const boost::filesystem::path& path) { impl_->open(path); }

void log_streambuf::close() { impl_->close(); }

void log_streambuf::write_out() { impl_->write_out(); }

bool log_streambuf::is_open() const { return impl_->is_open(); }

bool log_streambuf::is_empty() const { return impl_->is_empty(); }

void log_streambuf::set_clock(clock_function clock) { impl_->set_clock(clock); }

// 7 March 2026, 14:05:09.042 gives "60307-140509.042 ", 17 characters. The milliseconds are cut
// off, not rounded.
std::string log_streambuf::time_prefix(const boost::posix_time::ptime& t) {
  static const std::int32_t divisor = fraction_divisor();
  const auto date = t.date();
  const auto time = t.time_of_day();
  char text[32];
  std::snprintf(text, sizeof text, "%d%02d%02d-%02d%02d%02d.%03d ", static_cast<int>(date.year() % 10),
                static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(time.hours()),
                static_cast<int>(time.minutes()), static_cast<int>(time.seconds()),
                static_cast<int>(time.fractional_seconds() / divisor));
  return text;
}

log_streambuf::int_type log_streambuf::overflow(int_type ch) {
  // An eof argument carries no character; not_eof reports success for it.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  impl_->put(&c, 1);
  return ch;
}

std::streamsize log_streambuf::xsputn(const char* s, std::streamsize n) {
  if (n > 0) impl_->put(s, static_cast<std::size_t>(n));
  // Reports the full count even when the log is closed, so a dropped line does not put the stream
  // into a failed state.
  return n;
}

log_stream::log_stream(std::uint32_t size_limit_low, std::uint32_t size_limit_high, std::int32_t kept_files)
    : std::ostream(nullptr), buffer_(size_limit_low, size_limit_high, kept_files) {
  // The base is built before buffer_ and so starts with a null buffer, which sets badbit; rdbuf
  // also clears that state.
  rdbuf(&buffer_);
}

log_stream::log_stream(boost::asio::io_service& executor, std::uint32_t size_limit_low, std::uint32_t size_limit_high,
                       std::int32_t kept_files, bool announce_blocking)
    : std::ostream(nullptr), buffer_(executor, size_limit_low, size_limit_high, kept_files, announce_blocking) {
  rdbuf(&buffer_);
}

// buffer_ is destroyed before the ostream base, which must not be left pointing at it.
log_stream::~log_stream() { rdbuf(nullptr); }

}  // namespace sarvel::core::logging
