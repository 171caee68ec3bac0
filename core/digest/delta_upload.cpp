/*
 * Turns a diff into the byte stream of a delta upload, works out its length without producing it,
 * and holds a pattern watcher and a base64 encoder for the same upload. Construction moves to the
 * start byte and may already issue a file read; after that, read() drains the front buffer and has
 * fill() add the next one. A file read completes on another path, which stores the outcome in its
 * buffer and sets an event that read() waits for. lock_ guards the buffer list and the progress
 * through the runs, and the completion never takes it.
 */
#include "core/digest/delta_upload.hpp"
#include "core/digest/varint.hpp"
#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <algorithm>

namespace sarvel::core::detail {

namespace {

// A copied run takes up only its header in the body: with a 2-byte header, a literal run of 100
// bytes counts 102 and a copied one 2.
std::uint64_t record_size(const digest_diff::run& run, std::uint64_t header) {
  return run.is_literal() ? header + run.length : header;
}

}  // namespace

void patch_source::task_type::read(const boost::shared_ptr<buffer_type>& buffer, std::uint64_t n,
                                   const read_handler& handler) {
  // Keeps the use of the offset and its advance below in one step.
  boost::lock_guard<boost::mutex> guard(lock);
  reader->async_read(*buffer, n, position + offset, handler);
  // Counts what was asked for, not what arrived: a short read marks the end.
  offset += n;
}

patch_source::patch_source(const boost::filesystem::path& file, const boost::shared_ptr<const digest_diff>& diff,
                           std::uint64_t start_offset, boost::asio::io_context& io)
    : task_(boost::make_shared<task_type>()) {
  task_->diff = diff;
  task_->reader = boost::make_shared<file_reader>(io, file, buffer_size);
  start(start_offset);
}

patch_source::patch_source(const boost::filesystem::path& file, const boost::shared_ptr<const digest_diff>& diff,
                           const boost::shared_ptr<const digest>& file_digest, std::uint64_t start_offset,
                           boost::asio::io_context& io)
    : task_(boost::make_shared<task_type>()) {
  task_->diff = diff;
  task_->reader = boost::make_shared<file_reader>(io, file, file_digest, buffer_size);
  start(start_offset);
}

patch_source::patch_source(const patch_source& other) {
  // Only the source needs locking; no other thread can know the new object yet.
  boost::lock_guard<boost::mutex> guard(other.lock_);
  buffers_ = other.buffers_;
  task_ = other.task_;
}

patch_source& patch_source::operator=(const patch_source& other) {
  if (this == &other) return *this;
  // The two locks are taken one after the other, never together, so two objects assigned to each
  // other at once cannot deadlock. These locals end up with the old state and release it after the
  // second lock is dropped.
  std::list<boost::shared_ptr<buffer_type>> buffers;
  boost::shared_ptr<task_type> task;
  {
    boost::lock_guard<boost::mutex> guard(other.lock_);
    buffers = other.buffers_;
    task = other.task_;
  }
  boost::lock_guard<boost::mutex> guard(lock_);
  buffers_.swap(buffers);
  task_.swap(task);
  return *this;
}

// Skips the records wholly before the start and produces the rest of the one
// the start lies in, so that the body continues exactly at that byte.
void patch_source::start(std::uint64_t start_offset) {
  // record_start counts bytes of the body, task.position bytes of the local file. A start at or
  // past the end of the body skips every record and leaves no buffer, so the first read() reports
  // the end.
  boost::lock_guard<boost::mutex> guard(lock_);
  task_type& task = *task_;
  const auto& runs = task.diff->runs;
  std::uint64_t record_start = 0;
  while (task.index < runs.size()) {
    const digest_diff::run& run = runs[task.index];
    const std::string header = patch_record_header(run);
    const std::uint64_t h = header.size();
    const std::uint64_t record_end = record_start + record_size(run, h);
    // Equality skips too: after a 5-byte record, start 5 belongs to the next record's first byte.
    if (start_offset >= record_end) {
      record_start = record_end;
      // Moves by the run length for copied runs as well, since both kinds cover a stretch of the
      // local file.
      task.position += run.length;
      ++task.index;
      continue;
    }
    if (buffers_.empty()) buffers_.push_back(boost::make_shared<buffer_type>());
    buffer_type& last = *buffers_.back();
    // A literal header never ends a buffer: its first data byte goes with it.
    if (run.is_literal() ? last.bytes.free_space() <= h : last.bytes.free_space() < h) return;
    const std::uint64_t data_start = record_start + h;
    if (start_offset < data_start) {
      // Writes only the tail of a header that is cut by the start: with 5 header bytes and a start
      // 3 bytes in, the last 2 are written. For later records the difference is larger than h, so
      // the whole header goes in.
      const std::uint64_t part = std::min(h, data_start - start_offset);
      last.bytes.write(header.data() + (h - part), static_cast<std::streamsize>(part));
    }
    if (!run.is_literal()) {
      record_start = data_start;
      task.position += run.length;
      ++task.index;
      continue;
    }
    // With data starting at body byte 102 and a start of 110, the file read begins 8 bytes into
    // the run.
    if (start_offset > data_start) task.offset = start_offset - data_start;
    const std::uint64_t n = std::min<std::uint64_t>(last.bytes.free_space(), run.length - task.offset);
    // Ends the buffer's filling: the bytes arrive later, so nothing may be written behind them
    // now.
    issue_read(buffers_.back(), n);
    return;
  }
}

// Appends one buffer and fills it from the current entry on; stops at the
// first file read issued into it or when the next header does not fit.
void patch_source::fill() {
  auto buffer = boost::make_shared<buffer_type>();
  buffers_.push_back(buffer);
  task_type& task = *task_;
  const auto& runs = task.diff->runs;
  while (task.index < runs.size()) {
    const digest_diff::run& run = runs[task.index];
    if (!run.is_literal()) {
      const std::string header = patch_record_header(run);
      // The index has not moved, so the next buffer begins with this same header.
      if (buffer->bytes.free_space() < header.size()) return;
      buffer->bytes.write(header.data(), static_cast<std::streamsize>(header.size()));
      task.position += run.length;
      ++task.index;
      continue;
    }
    // A zero offset means that the header is still to be written. That is why the check below
    // wants room for at least one data byte: a header alone would leave the offset at zero and be
    // written again in the next buffer.
    if (task.offset == 0) {
      const std::string header = patch_record_header(run);
      if (buffer->bytes.free_space() <= header.size()) return;
      buffer->bytes.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    const std::uint64_t remaining = run.length - std::min(run.length, task.offset);
    // A literal run is left only here, on the fill after its last read was issued. If it was the
    // final run, this buffer stays empty and read() drops it.
    if (remaining == 0) {
      task.offset = 0;
      task.position += run.length;
      ++task.index;
      continue;
    }
    // A literal run of 40000 bytes with a 4-byte header is read as 16380, 16384 and 7236 bytes.
    issue_read(buffer, std::min<std::uint64_t>(buffer->bytes.free_space(), remaining));
    return;
  }
}

void patch_source::issue_read(const boost::shared_ptr<buffer_type>& buffer, std::uint64_t n) {
  auto event = boost::make_shared<completion_event>();
  buffer->pending = event;
  // A weak reference, so that a read under way does not keep the producer alive; on_read() sees
  // from it whether the producer is gone.
  const boost::weak_ptr<task_type> weak = task_;
  task_->read(buffer, n, [buffer, n, event, weak](const boost::system::error_code& error, std::uint64_t bytes) {
    on_read(error, bytes, buffer, n, event, weak);
  });
}

// On a thread of the reader's I/O service; touches only the buffer.
void patch_source::on_read(const boost::system::error_code& error, std::uint64_t bytes,
                           const boost::shared_ptr<buffer_type>& buffer, std::uint64_t asked,
                           const boost::shared_ptr<completion_event>& event, const boost::weak_ptr<task_type>& task) {
  // A vanished producer takes precedence over the read's own error, and a short count becomes end
  // of file.
  if (!task.lock()) buffer->error = boost::system::error_code(995, boost::system::system_category());
  else if (error) buffer->error = error;
  else if (bytes < asked) buffer->error = boost::asio::error::eof;
  // Comes last, because read() looks at the bytes and the error as soon as the event is set.
  event->set();
}

std::streamsize patch_source::read(char* s, std::streamsize n) {
  boost::lock_guard<boost::mutex> guard(lock_);
  if (!task_) return -1;
  const boost::system::error_code eof = boost::asio::error::eof;
  std::streamsize total = 0;
  while (n > 0) {
    bool at_end = false;
    // The error may be looked at only when nothing is pending, as the completion could still be
    // writing it. After end of file no further buffer is added, but bytes left in the front one
    // are still delivered.
    if (!buffers_.empty() && !buffers_.front()->pending && buffers_.front()->error) {
      if (buffers_.front()->error != eof) throw buffers_.front()->error;
      at_end = true;
    }
    // Two buffers at most: one being drained and one being filled ahead.
    if (!at_end && buffers_.size() < 2 && task_->index < task_->diff->runs.size()) fill();
    if (buffers_.empty()) break;
    buffer_type& front = *buffers_.front();
    if (front.pending) {
      // Waits with lock_ held, which cannot block the completion because on_read() does not take
      // that lock.
      front.pending->wait();
      front.pending.reset();
    }
    const std::streamsize got = front.bytes.read(s, n);
    if (got > 0) {
      s += got;
      n -= got;
      total += got;
    }
    if (front.bytes.size() == 0) {
      if (front.error && front.error != eof) throw front.error;
      // The buffer stays, so that every later read ends at once.
      if (front.error) break;
      buffers_.pop_front();
    }
  }
  // -1 marks the end for Boost.Iostreams, so a request for zero bytes must return 0 instead.
  return (total > 0 || n == 0) ? total : -1;
}

// Has to agree with patch_record_header(): the 1 is the kind byte, and only copied runs carry a
// source offset.
std::uint64_t patch_size(const digest_diff& diff) {
  std::uint64_t total = 0;
  for (const auto& r : diff.runs)
    total += 1 + varint_size(r.length) + (r.is_literal() ? r.length : varint_size(r.source_offset));
  return total;
}

std::string patch_record_header(const digest_diff::run& run) {
  std::string header;
  write_varint(header, run.is_literal() ? 1 : 0);
  write_varint(header, run.length);
  if (!run.is_literal()) write_varint(header, run.source_offset);
  return header;
}

search_filter::search_filter(const boost::function<void(bool)>& callback, const std::string& pattern)
    : callback_(callback), pattern_(pattern) {}

void search_filter::scan(const char* s, std::size_t n) {
  // Nothing is scanned after the first match, so the callback runs at most once, and only with
  // true.
  if (n == 0 || found_ || pattern_.empty()) return;
  const char* end = s + n;
  const char* p = s;
  // matched_ survives between calls, so a pattern split over two writes is found: for "abc", the
  // write "xab" leaves 2 and a following "c" completes it.
  if (!(matched_ > 0 && *p == pattern_[matched_])) {
    matched_ = 0;
    p = std::find(p, end, pattern_[0]);
  }
  while (p != end) {
    ++p;
    ++matched_;
    if (matched_ == pattern_.size()) {
      found_ = true;
      break;
    }
    // The piece ended inside a possible match; matched_ is kept for the next write.
    if (p == end) break;
    if (*p != pattern_[matched_]) {
      // Restart at the mismatching byte itself, never inside the dropped match.
      matched_ = 0;
      p = std::find(p, end, pattern_[0]);
    }
  }
  if (found_ && callback_) callback_(true);
}

std::string base64_encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended into the higher bits.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four groups of 6: "Man" becomes "TWFu".
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left over gives two characters and two pads: "M" becomes "TQ==".
  if (i + 1 == bytes.size()) {
    const unsigned v = byte(i) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left over give three characters and one pad: "Ma" becomes "TWE=".
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace sarvel::core::detail
