// The selective-sync state file: its byte image, the deferred and immediate
// writes through the temporary-file writer, and the reads of the current and
// the first format into a fresh object that is swapped in only when the whole
// file checks out.
#include "core/state/sync_settings.hpp"

#include "core/digest/md5.hpp"
#include "core/digest/varint.hpp"
#include "core/fs/file_reader.hpp"
#include "core/fs/temp_file_writer.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/system_text.hpp"
#include "core/util/text.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_algorithms.hpp>

#include <algorithm>
#include <cstring>
#include <ostream>

namespace sarvel::core::detail {

namespace {

const wchar_t* const settings_file_leaf = L"~sync_settings";
const wchar_t* const unread_file_leaf = L"~sync_settings.unread";

// A longer length prefix does not fail the read: settings_take_text takes at most this many bytes
// of the text, which also bounds how much input is buffered while one field is incomplete.
constexpr std::size_t settings_max_text_field = 100000;
constexpr std::size_t settings_max_id_field = 1000;
constexpr int settings_max_varint_bytes = 5;

// Each format fault gets this same code, so a caller or a log line can't tell a bad length from a
// wrong checksum or a missing terminator.
boost::system::error_code settings_format_error() {
  return boost::system::error_code(10022, boost::system::system_category());
}

void settings_put_text(std::string& image, const std::string& text) {
  write_varint(image, static_cast<std::uint32_t>(text.size()));
  image += text;
}

// A record is three length-prefixed texts: path, url, id. An unknown id becomes an empty text, so
// the field is still present and the reader's position stays right.
void settings_put_record(std::string& image, const std::string& path, const std::string& url, const md5_hash& id) {
  settings_put_text(image, path);
  settings_put_text(image, url);
  if (id.is_zero())
    settings_put_text(image, std::string());
  else
    settings_put_text(image, std::string(reinterpret_cast<const char*>(id.data()), md5_hash::size()));
}

// One text at pos: false while it is incomplete or when it is malformed (bad set).
bool settings_take_text(const std::string& bytes, std::size_t& pos, std::size_t limit, std::string& out, bool& bad) {
  // pos moves only on success, so a caller can keep its old position and try again once more bytes
  // have arrived. With a one-byte prefix saying 100, pos advances by 101; if only 60 text bytes
  // are there, it stays put.
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::uint64_t length = 0;
  const int used = read_varint(begin + pos, begin + bytes.size(), length, settings_max_varint_bytes);
  if (used == 0) return false;
  // A negative count means malformed, unlike zero, which only asks for more input. The length is
  // decoded into 64 bits, so values beyond what the writer's 32-bit prefix can hold are rejected
  // here.
  if (used < 0 || length > 0xFFFFFFFFu) {
    bad = true;
    return false;
  }
  // A longer field is cut; what follows it is then read as the next fields.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, limit));
  if (bytes.size() - pos - static_cast<std::size_t>(used) < take) return false;
  out.assign(bytes, pos + static_cast<std::size_t>(used), take);
  pos += static_cast<std::size_t>(used) + take;
  return true;
}

// Swaps the rules of two objects under both their locks.
void settings_swap_locked(boost::mutex& a_lock, sync_rule_set& a_rules, bool& a_root, boost::mutex& b_lock,
                          sync_rule_set& b_rules, bool& b_root) {
  // Swapping an object with itself would lock one mutex twice, so it is treated as a no-op.
  if (&a_lock == &b_lock) return;
  boost::unique_lock<boost::mutex> a(a_lock, boost::defer_lock);
  boost::unique_lock<boost::mutex> b(b_lock, boost::defer_lock);
  // boost::lock takes both without a fixed order, so two threads swapping the same pair in
  // opposite directions can't deadlock.
  boost::lock(a, b);
  a_rules.swap(b_rules);
  std::swap(a_root, b_root);
}

}  // namespace

// Written as both path and url, this text separates the synced records from the excluded ones. The
// pair has no id field, so the reader must recognise it before it tries to take an id.
const char* const sync_settings::sync_settings_marker = "{E35ECA1F-D926-403E-9048-130736135341}";

// ---- devices

class sync_settings::sync_source {
public:
  using char_type = char;
  using category = boost::iostreams::source_tag;

  // The image is shared because Boost.Iostreams copies a device when it is pushed; a copy then
  // costs a pointer and not the whole file.
  explicit sync_source(boost::shared_ptr<const std::string> image) : image_(std::move(image)) {}

  std::streamsize read(char* s, std::streamsize n) {
    // Boost.Iostreams takes -1 as the end of the stream, so it is returned only when no byte is
    // left; a short last block is returned with its real count first.
    if (position_ >= image_->size()) return -1;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), image_->size() - position_);
    std::memcpy(s, image_->data() + position_, count);
    position_ += count;
    return static_cast<std::streamsize>(count);
  }

private:
  boost::shared_ptr<const std::string> image_;
  std::size_t position_ = 0;
};

// Parses the file as blocks arrive. Rules collect in the fresh object and reach the target in one
// swap after the checksum matches, so a file that breaks off or is damaged leaves the target as it
// was.
class sync_settings::sync_sink {
public:
  using char_type = char;
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};

  // Everything that changes sits behind one shared pointer: pushing the sink into a stream copies
  // it, and the copies must go on with the same buffer, digest and result.
  sync_sink(const boost::shared_ptr<sync_settings>& target, bool first_format)
      : state_(boost::make_shared<state>()) {
    state_->target = target;
    state_->fresh.reset(new sync_settings(collector_tag()));
    state_->fresh->log_ = target->log_.load();
    state_->first_format = first_format;
    state_->digest.reset();
  }

  std::streamsize write(const char* s, std::streamsize n) {
    state& st = *state_;
    // After the terminator or an error the remaining bytes are reported as consumed and dropped,
    // so data behind a valid checksum has no effect.
    if (!st.target || st.error) return n;
    st.pending.append(s, static_cast<std::size_t>(n));
    parse();
    return n;
  }

  // The end of the file: a file without its terminator is malformed.
  void close() {
    state& st = *state_;
    // A standard output stream may turn an exception from write into its bad state, so the stored
    // error is thrown again here, where the reader of the list can catch it.
    if (st.error) throw st.error;
    // The target is released only after a matching checksum. If it is still held, the terminator
    // never came, which is also the case for a file of zero bytes.
    if (st.target) {
      st.error = settings_format_error();
      throw st.error;
    }
  }

private:
  struct state {
    boost::shared_ptr<sync_settings> target;  // dropped once the file checked out
    boost::shared_ptr<sync_settings> fresh;
    std::string pending;
    md5_hasher digest;
    // Set at the marker pair and not cleared again: records before it are synced rules, records
    // after it excluded ones.
    bool excluded_section = false;
    bool first_format = false;
    boost::system::error_code error;
  };

  // The error is stored before the throw because write and close both look at it later.
  [[noreturn]] void fail() {
    state_->error = settings_format_error();
    state_->pending.clear();
    throw state_->error;
  }

  // Works through as many whole records as the buffer holds. A record cut by a block boundary
  // stays in pending from start on and is parsed again from its beginning with the next block.
  void parse() {
    state& st = *state_;
    std::size_t start = 0;
    while (st.target) {
      std::size_t pos = start;
      std::string path_field, url_field;
      bool bad = false;
      if (!settings_take_text(st.pending, pos, settings_max_text_field, path_field, bad) ||
          !settings_take_text(st.pending, pos, settings_max_text_field, url_field, bad)) {
        // Without the bad flag the field is merely incomplete, so the loop stops and waits for the
        // next write.
        if (bad) fail();
        break;
      }
      // The first format has no sections, so there such a pair would be read as an ordinary
      // record. The marker bytes go into the digest because the writer's sum covers them.
      if (!st.first_format && path_field == sync_settings_marker && url_field == sync_settings_marker) {
        st.excluded_section = true;
        st.digest.update(st.pending.data() + start, pos - start);
        start = pos;
        continue;
      }
      // Two empty texts end the list, and the raw MD5 sum follows without a length prefix.
      if (path_field.empty() && url_field.empty()) {
        // This check must come before the digest update: start has not moved, so the terminator is
        // parsed again when the sum is complete, and it must be hashed only once.
        if (st.pending.size() - pos < md5_hash::size()) break;
        st.digest.update(st.pending.data() + start, pos - start);
        const md5_hash& sum = st.digest.final();
        if (std::memcmp(sum.data(), st.pending.data() + pos, md5_hash::size()) != 0) fail();
        sync_settings& target = *st.target;
        sync_settings& fresh = *st.fresh;
        settings_swap_locked(target.mutex_, target.rules_, target.root_excluded_, fresh.mutex_, fresh.rules_,
                             fresh.root_excluded_);
        // Dropping the target ends the loop, makes later writes ignore their data and tells close
        // that the file was complete.
        st.target.reset();
        st.pending.clear();
        return;
      }
      std::string id_field;
      if (!settings_take_text(st.pending, pos, settings_max_id_field, id_field, bad)) {
        if (bad) fail();
        break;
      }
      md5_hash id;
      // An id of exactly the hash size is taken as it is. One of another length is reduced to its
      // MD5, so a 20-byte id becomes the hash of those 20 bytes, and an empty one leaves the id
      // unset.
      if (id_field.size() == md5_hash::size())
        std::memcpy(id.data(), id_field.data(), md5_hash::size());
      else if (!id_field.empty())
        id = md5_of_data(id_field.data(), id_field.size());
      // The root is stored as "/" twice, since its real keys are both empty and would read as the
      // terminator. They are turned back into empty keys here.
      if (path_field == "/" && url_field == "/") {
        path_field.clear();
        url_field.clear();
      }
      {
        // add_rule expects its caller to hold the mutex of the object it changes, which here is
        // the fresh one.
        boost::mutex::scoped_lock lock(st.fresh->mutex_);
        st.fresh->add_rule(boost::filesystem::path(utf8_to_wide(path_field)), url_field, id,
                           st.first_format || st.excluded_section);
      }
      // Hashed only after the whole record was taken, so bytes that are parsed twice over a block
      // boundary still count once.
      st.digest.update(st.pending.data() + start, pos - start);
      start = pos;
    }
    st.pending.erase(0, start);
  }

  boost::shared_ptr<state> state_;
};

// Makes each record an excluded rule, as the first format lists nothing else, and treats no pair
// as a section marker.
class sync_settings::sync_sink_v1 : public sync_settings::sync_sink {
public:
  explicit sync_sink_v1(const boost::shared_ptr<sync_settings>& target) : sync_sink(target, true) {}
};

// ---- plumbing

template <class Handler>
auto sync_settings::in_strand(Handler handler) {
  // The wrapper keeps only a pointer to the strand, so the handler passed in must keep this object
  // alive; the ones here do so by capturing self. Arguments are copied, as the handler may run
  // after the caller's values are gone.
  boost::asio::io_service::strand* strand = &strand_;
  return [strand, handler](auto... args) {
    boost::asio::dispatch(*strand, [handler, args...]() { handler(args...); });
  };
}

// Posted and not called, because start_read gets here with mutex_ held, and a callback that used
// this object would block on it.
void sync_settings::post_callback(const callback_type& callback) {
  if (callback) boost::asio::post(pool_.get_io_service(), callback);
}

void sync_settings::post_save_callback(const save_callback_type& callback, const boost::system::error_code& error) {
  if (callback) boost::asio::post(pool_.get_io_service(), [callback, error] { callback(error); });
}

void sync_settings::set_data_folder(const boost::filesystem::path& folder) {
  boost::mutex::scoped_lock lock(mutex_);
  data_folder_ = folder;
}

void sync_settings::set_temp_folder(const boost::filesystem::path& folder) {
  boost::mutex::scoped_lock lock(mutex_);
  temp_folder_ = folder;
}

// Takes no lock, since save and read paths call it while they hold mutex_, which is not recursive.
boost::filesystem::path sync_settings::file_name() const { return data_folder_ / settings_file_leaf; }

void sync_settings::set_delays(boost::posix_time::time_duration write_delay,
                               boost::posix_time::time_duration first_retry_pause) {
  boost::mutex::scoped_lock lock(mutex_);
  write_delay_ = write_delay;
  first_retry_pause_ = first_retry_pause;
  // The current pause starts over with the new value. A timer that is already armed keeps its old
  // wait.
  retry_pause_ = first_retry_pause;
}

bool sync_settings::has_pending_save() const {
  boost::mutex::scoped_lock lock(mutex_);
  // Tells whether a deferred write or a retry is armed. A write that is already running does not
  // count by itself.
  return static_cast<bool>(delay_timer_);
}

void sync_settings::swap_rules(sync_settings& other) {
  settings_swap_locked(mutex_, rules_, root_excluded_, other.mutex_, other.rules_, other.root_excluded_);
}

// ---- writing

std::string sync_settings::build_image() const {
  // The layout is synced records, marker pair, excluded records, two empty texts, MD5 sum. With a
  // syncing root and one excluded folder "a" that gives the root record, the marker pair, the
  // record of "a", the terminator and the sum.
  std::string image;
  const path_index& index = rules_.get<by_local_path>();
  const auto put_rules = [&](bool excluded) {
    for (const sync_rule& rule : index) {
      // A rule with neither path nor url can't be written, even if it has an id: its two empty
      // texts would end the list for the reader. The root is carried by root_excluded_ instead.
      if (rule.excluded != excluded || (rule.local_path.empty() && rule.url.empty())) continue;
      settings_put_record(image, path_text(rule.local_path), rule.url, rule.id);
    }
  };
  if (!root_excluded_) settings_put_record(image, "/", "/", md5_hash());
  put_rules(false);
  settings_put_text(image, sync_settings_marker);
  settings_put_text(image, sync_settings_marker);
  if (root_excluded_) settings_put_record(image, "/", "/", md5_hash());
  put_rules(true);
  settings_put_text(image, std::string());
  settings_put_text(image, std::string());
  // Computed after the terminator was added, because the reader hashes those two empty texts
  // before it compares.
  const md5_hash sum = md5_of_data(image.data(), image.size());
  image.append(reinterpret_cast<const char*>(sum.data()), md5_hash::size());
  return image;
}

bool sync_settings::save(bool immediate, const save_callback_type& callback) {
  boost::mutex::scoped_lock lock(mutex_);
  return write_list(immediate, callback);
}

// Returns true when the settings file may be written or removed, and false when the unread one is
// still in the way; error then says why.
bool sync_settings::set_aside_unread_file(boost::system::error_code& error) {
  error.clear();
  if (!unread_file_) return true;
  const boost::filesystem::path file = file_name();
  boost::system::error_code status_error;
  // Only a clear "not found" ends the rescue. If the status can't be read, the rename is tried and
  // its error decides.
  if (boost::filesystem::status(file, status_error).type() == boost::filesystem::file_not_found) {
    unread_file_ = false;
    return true;
  }
  // Never over an earlier copy: each may hold choices the user still wants.
  boost::filesystem::path aside = data_folder_ / unread_file_leaf;
  // Each pass tests the current name and moves on if it is taken: with "~sync_settings.unread"
  // present, the next candidate is "~sync_settings.unread.2". A name whose status can't be read
  // counts as taken.
  for (int n = 2; n < 100; ++n) {
    boost::system::error_code exists_error;
    if (boost::filesystem::status(aside, exists_error).type() == boost::filesystem::file_not_found) break;
    aside = data_folder_ / (std::wstring(unread_file_leaf) + L"." + std::to_wstring(n));
  }
  boost::filesystem::rename(file, aside, error);
  // The flag stays set, so the next attempt to write tries the move again before it touches the
  // file.
  if (error) {
    log_line("SYNC_SETTINGS unread list set aside" + error_text(error));
    return false;
  }
  unread_file_ = false;
  log_line("SYNC_SETTINGS unread list set aside as \"" + path_text(aside.filename()) + "\"");
  return true;
}

// Replaces any armed timer. The handler holds the timer weakly, so dropping delay_timer_ destroys
// the timer and cancels its wait, while self keeps this object alive until the handler has run.
// The object must be owned by a shared_ptr.
void sync_settings::arm_timer(boost::posix_time::time_duration wait) {
  auto timer = boost::make_shared<boost::asio::deadline_timer>(pool_.get_io_service());
  timer->expires_from_now(wait);
  delay_timer_ = timer;
  const boost::shared_ptr<sync_settings> self = shared_from_this();
  const boost::weak_ptr<boost::asio::deadline_timer> weak_timer = timer;
  // The error code is ignored on purpose of design: a cancelled wait is recognised in
  // on_write_timer by the timer no longer being the current one.
  timer->async_wait(
      in_strand([self, weak_timer](const boost::system::error_code&) { self->on_write_timer(weak_timer); }));
}

bool sync_settings::write_list(bool immediate, const save_callback_type& callback) {
  // Only one writer runs at a time, and its image may lack the latest changes. rewrite_ makes
  // on_list_written start another write, and the queued callback waits for that one.
  if (immediate && writer_) {
    rewrite_ = true;
    if (callback) waiting_callbacks_.push_back(callback);
    delay_timer_.reset();
    return false;
  }
  // No rules and an excluded root is the state of a new object, and a missing file leaves that
  // state unchanged on reading, so the file is removed instead of written.
  if (immediate && rules_.empty() && root_excluded_) {
    // Written now: a deferred write armed before has nothing left to do.
    delay_timer_.reset();
    boost::system::error_code error;
    if (set_aside_unread_file(error)) boost::filesystem::remove(file_name(), error);
    if (!error)
      log_line("SYNC_SETTINGS empty list written");
    else
      log_line("SYNC_SETTINGS empty list write" + error_text(error));
    // Waiting callers get this outcome even if it is an error; there is no retry on this branch.
    // They are posted because the mutex is held.
    for (const save_callback_type& waiting : waiting_callbacks_) post_save_callback(waiting, error);
    waiting_callbacks_.clear();
    post_save_callback(callback, error);
    return true;
  }
  if (callback) waiting_callbacks_.push_back(callback);
  if (!immediate) {
    // A burst of changes is written once, one delay after the first of them.
    if (!delay_timer_) arm_timer(write_delay_);
    return false;
  }
  boost::system::error_code aside_error;
  if (!set_aside_unread_file(aside_error)) {
    // The unread file stays where it is; try again later, callbacks kept.
    arm_timer(retry_pause_);
    // From 1 s with a write delay of 15 s the pauses run 1, 2, 4, 8, 15, 15. The pause goes back
    // to its first value after a successful write.
    retry_pause_ = std::min(retry_pause_ * 2, write_delay_);
    return false;
  }
  auto stream = boost::make_shared<boost::iostreams::filtering_istream>();
  // The image is a snapshot built under the lock, so rules may change while the writer is still
  // reading from it.
  stream->push(sync_source(boost::make_shared<const std::string>(build_image())));
  // The deleter owns its own copy of the pool, so work_finished is paired with work_started when
  // the last reference to the writer goes, wherever that happens.
  thread_pool pool = pool_;
  pool.work_started();
  boost::shared_ptr<tmp_writer> writer(
      new tmp_writer(pool_.get_io_service(), file_name(), temp_folder_, chunk_size), [pool](tmp_writer* w) mutable {
        delete w;
        pool.work_finished();
      });
  writer_ = writer;
  const boost::shared_ptr<sync_settings> self = shared_from_this();
  const boost::weak_ptr<tmp_writer> weak_writer = writer;
  // The writer gets the stream by reference, so the handler holds it until the write is over. The
  // writer itself is held weakly there, and writer_ keeps it alive.
  const boost::shared_ptr<std::istream> source = stream;
  writer->async_write(*stream, tmp_writer::whole_stream, 0,
                      in_strand([self, source, weak_writer](const boost::system::error_code& error, std::uint64_t) {
                        self->on_list_written(error, source, weak_writer);
                      }));
  // The image just built has all rules up to now, so both an earlier rewrite request and an armed
  // deferred write are covered by it.
  rewrite_ = false;
  delay_timer_.reset();
  return false;
}

void sync_settings::on_write_timer(const boost::weak_ptr<boost::asio::deadline_timer>& timer) {
  boost::mutex::scoped_lock lock(mutex_);
  // A timer that was dropped or replaced may still deliver its handler. The expired check comes
  // first because a dead timer and an empty delay_timer_ would otherwise compare equal.
  if (timer.expired() || timer.lock() != delay_timer_) return;
  write_list(true, save_callback_type());
}

// Runs twice for a write that goes well: first with the stream, when the data is written and the
// commit is started, then with a null stream, when the commit is done. An error in either step
// ends the write.
void sync_settings::on_list_written(const boost::system::error_code& error,
                                    const boost::shared_ptr<std::istream>& stream,
                                    const boost::weak_ptr<tmp_writer>& weak_writer) {
  std::deque<save_callback_type> done;
  {
    boost::mutex::scoped_lock lock(mutex_);
    const boost::shared_ptr<tmp_writer> writer = weak_writer.lock();
    if (writer && writer == writer_ && stream && !error) {
      const boost::shared_ptr<sync_settings> self = shared_from_this();
      writer->async_commit(in_strand([self, weak_writer](const boost::system::error_code& commit_error) {
        self->on_list_written(commit_error, boost::shared_ptr<std::istream>(), weak_writer);
      }));
      return;
    }
    if (writer && writer == writer_) {
      // Must be cleared before write_list is called below, or that call would see a running writer
      // and only set rewrite_.
      writer_.reset();
      if (error) {
        log_line("SYNC_SETTINGS list write" + error_text(error));
        if (!waiting_callbacks_.empty() || rewrite_) {
          // Waiting callers get a retry soon, but never a busy loop.
          arm_timer(retry_pause_);
          retry_pause_ = std::min(retry_pause_ * 2, write_delay_);
        } else {
          // Nobody is waiting for the result, so the retry takes the normal deferred delay, or the
          // timer that is already armed.
          write_list(false, save_callback_type());
        }
      } else {
        log_line("SYNC_SETTINGS list written");
        retry_pause_ = first_retry_pause_;
        // If changes came in during the write, the callbacks stay queued and are answered after
        // the second write.
        if (rewrite_)
          write_list(true, save_callback_type());
        else
          done.swap(waiting_callbacks_);
      }
    } else {
      log_line("SYNC_SETTINGS list write cancelled");
    }
  }
  // Called after the lock is released, so a callback may ask for another save on this object.
  for (const save_callback_type& callback : done) callback(boost::system::error_code());
}

// ---- reading

void sync_settings::read_list(const callback_type& callback) {
  boost::mutex::scoped_lock lock(mutex_);
  start_read(file_name(), false, callback);
}

void sync_settings::read_list_v1(const boost::filesystem::path& file, const callback_type& callback) {
  boost::mutex::scoped_lock lock(mutex_);
  start_read(file, true, callback);
}

void sync_settings::start_read(const boost::filesystem::path& file, bool first_format,
                               const callback_type& callback) {
  // read_ is set only by a successful read of the current format, so a failed read or a
  // first-format read can be followed by another.
  if (read_) {
    log_line(first_format ? "SYNC_SETTINGS v1 list read: settings already have been read"
                          : "SYNC_SETTINGS list read: settings already have been read");
    post_callback(callback);
    return;
  }
  boost::system::error_code status_error;
  // A missing file is no error: the rules stay as they are, and read_ stays false.
  if (boost::filesystem::status(file, status_error).type() == boost::filesystem::file_not_found) {
    post_callback(callback);
    return;
  }
  // A second staging object between the sink and this one: the sink fills it once the checksum
  // matches, and on_list_read still refuses it if the read itself reported an error.
  boost::shared_ptr<sync_settings> target(new sync_settings(collector_tag()));
  target->log_ = log_.load();
  auto stream = boost::make_shared<boost::iostreams::filtering_ostream>();
  if (first_format)
    stream->push(sync_sink_v1(target));
  else
    stream->push(sync_sink(target, false));
  thread_pool pool = pool_;
  pool.work_started();
  boost::shared_ptr<file_reader> reader(new file_reader(pool_.get_io_service(), file, chunk_size),
                                        [pool](file_reader* r) mutable {
                                          delete r;
                                          pool.work_finished();
                                        });
  const boost::shared_ptr<sync_settings> self = shared_from_this();
  const boost::shared_ptr<std::ostream> sink_stream = stream;
  // The handler holds the reader, the stream and the target, so they live until the read
  // completes. This object is changed only then.
  reader->async_read(*stream, file_reader::whole_file, 0,
                     in_strand([self, target, sink_stream, reader, first_format, callback](
                                   const boost::system::error_code& error, std::uint64_t) {
                       self->on_list_read(error, target, sink_stream, reader, first_format, callback);
                     }));
}

void sync_settings::on_list_read(const boost::system::error_code& read_error,
                                 const boost::shared_ptr<sync_settings>& target,
                                 const boost::shared_ptr<std::ostream>& stream,
                                 const boost::shared_ptr<file_reader>& reader, bool first_format,
                                 const callback_type& callback) {
  boost::system::error_code error = read_error;
  if (reader) {
    reader->close();
    // Done before mutex_ is taken, as the last bytes are parsed here. An error from the parser
    // replaces the read error and is the one that gets logged.
    try {
      // Delivers what the stream still buffers, then the end of the file.
      static_cast<boost::iostreams::filtering_ostream&>(*stream).reset();
    } catch (const boost::system::error_code& close_error) {
      error = close_error;
    } catch (...) {
      error = settings_format_error();
    }
  }
  {
    boost::mutex::scoped_lock lock(mutex_);
    const char* const tag = first_format ? "SYNC_SETTINGS v1 " : "SYNC_SETTINGS ";
    if (!error) {
      {
        // Own mutex first, then the target's. No other code holds this target, so the order can't
        // meet its reverse.
        boost::mutex::scoped_lock other(target->mutex_);
        // The loaded rules replace the current ones without merging; the old ones go away with the
        // target.
        rules_.swap(target->rules_);
        std::swap(root_excluded_, target->root_excluded_);
      }
      if (first_format) {
        // A first-format list holds only exclusions, so what it does not name must count as
        // synced. read_ stays false, which leaves a later read of the current format possible.
        root_excluded_ = false;
      } else {
        read_ = true;
        unread_file_ = false;
      }
      if (log_.load()) {
        log_line(std::string(tag) + (root_excluded_ ? "root is excluded" : "root is syncing"));
        for (const sync_rule& rule : rules_.get<by_local_path>()) log_line(tag + describe_rule(rule));
      }
    } else {
      log_line(std::string(tag) + "list read" + error_text(error));
      // The rules are unchanged here, and the flag makes the next write move the file aside first.
      // A failed first-format file sets no flag, as saving writes to file_name() only.
      if (!first_format) unread_file_ = true;
    }
  }
  // The callback gets no error, so it means that the read is over and not that rules were loaded.
  // It runs without the lock and may use this object.
  if (callback) callback();
}

// Adds to the rules already present and does not save. The rules go in directly and not through
// add_rule, so existing ones are not completed or removed to fit them.
void sync_settings::migrate_root(const std::vector<std::pair<std::string, boost::filesystem::path>>& excluded) {
  boost::mutex::scoped_lock lock(mutex_);
  root_excluded_ = false;
  log_line("SYNC_SETTINGS root syncing on migration");
  for (const auto& entry : excluded) {
    if (entry.first.empty() && entry.second.empty()) continue;  // that would be the root itself
    sync_rule rule;
    rule.url = entry.first;
    rule.local_path = entry.second;
    rule.excluded = true;
    // None of the indexes is unique, so an entry that is passed twice is stored twice. The id
    // stays unset, as only url and path are given.
    const auto inserted = rules_.insert(rule);
    if (inserted.second) log_line("SYNC_SETTINGS added " + describe_rule(rule) + " on migration");
  }
}

}  // namespace sarvel::core::detail
