#include "core/digest/digest_bucket.hpp"
#include "core/util/errors.hpp"
#include "core/digest/varint.hpp"
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/iostreams/read.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/thread/mutex.hpp>
#include <cstring>
#include <list>
#include <map>
#include <windows.h>
#include <boost/bind/bind.hpp>
#include <boost/asio/placeholders.hpp>

namespace sarvel::core::detail {

const char bucket_version_text[15] = "2026.12.16.w32";

namespace {


// The open file; jobs in flight keep it open until they are done.
struct bucket_file {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~bucket_file() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
typedef boost::shared_ptr<bucket_file> file_ptr;

boost::system::error_code last_error() {
  return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

boost::system::error_code write_at(HANDLE h, std::uint64_t offset, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(h, bytes.data() + done, chunk, &written, &at)) return last_error();
    done += written;
  }
  return boost::system::error_code();
}

// Reads up to size bytes; fewer at the end of the file.
boost::system::error_code read_at(HANDLE h, std::uint64_t offset, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    if (!ReadFile(h, &out[done], static_cast<DWORD>(size - done), &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error();
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return boost::system::error_code();
}

std::string encode_record(std::uint64_t offset, const sha256_hash& sha, const md5_hash& md5,
                          const file_record& status) {
  std::string r;
  write_varint(r, offset);
  r.append(reinterpret_cast<const char*>(sha.data()), 32);
  r.append(reinterpret_cast<const char*>(md5.data()), 16);
  write_varint(r, status.id.volume_serial);
  write_varint(r, status.id.index_low);
  write_varint(r, status.id.index_high);
  write_varint(r, status.write_time);
  write_varint(r, status.size);
  return r;
}

std::string trailer_fields(std::uint64_t capacity) {
  std::string t;
  write_varint(t, 0);
  write_varint(t, capacity);
  return t;
}

std::string serialize(const digest_ptr& d) {
  std::string out;
  digest_stream_source source(d);
  char buffer[4096];
  for (std::streamsize n; (n = source.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

}  // namespace

class digest_bucket::implementation : public boost::enable_shared_from_this<implementation> {
public:
  struct entry {
    file_record status;
    md5_hash md5;
    std::uint64_t offset;
  };
  struct write_item {
    bool is_marker = false;
    std::string record;
    std::uint64_t offset = 0;  // 0 for a link item
    digest_ptr d;
    handler_type handler;
  };
  struct batch {
    std::string records;
    std::vector<handler_type> handlers;
  };

  implementation(boost::asio::io_context& io, std::ostream* log) : io_(io), log_(log) {}

  void post(const handler_type& h, const boost::system::error_code& ec) {
    if (h) boost::asio::post(io_, boost::bind(h, ec));
  }

  bool open_file(const boost::filesystem::path& path, DWORD disposition, boost::system::error_code& ec) {
    index_.clear();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      ec = last_error();
      return false;
    }
    file_ = boost::make_shared<bucket_file>();
    file_->handle = h;
    running_.reset();
    running_.update(bucket_version_text, 14);
    stats_ = bucket_stats();
    index_end_ = data_end_ = 0;
    return true;
  }

  void start_open(const boost::filesystem::path& path, const handler_type& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    boost::system::error_code ec;
    if (!open_file(path, OPEN_EXISTING, ec)) return post(handler, ec);
    boost::asio::post(io_, boost::bind(&implementation::scan, shared_from_this(), file_, handler));
  }

  // Reads the index in 4096-byte chunks until its trailer.
  void scan(const file_ptr& file, const handler_type& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    if (file_ != file) return post(handler, aborted_error());
    std::string buffer, chunk;
    std::uint64_t read_offset = 0;
    std::size_t pos = 0;
    bool at_end = false;
    for (;;) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(buffer.data());
      const auto* end = b + buffer.size();
      const auto* p = b + pos;
      std::uint64_t offset = 0;
      int n = read_varint(p, end, offset);
      if (n < 0) return fail_open(handler);
      bool need_more = n == 0;
      if (!need_more && offset != 0) {
        const auto* q = p + n;
        std::uint64_t words[5];
        if (end - q < 48) {
          need_more = true;
        } else {
          sha256_hash sha;
          md5_hash md5;
          std::memcpy(sha.data(), q, 32);
          std::memcpy(md5.data(), q + 32, 16);
          q += 48;
          const int limits[5] = {5, 5, 5, 10, 10};
          for (int i = 0; i < 5 && !need_more; ++i) {
            const int m = read_varint(q, end, words[i], limits[i]);
            if (m < 0 || (limits[i] == 5 && words[i] > 0xFFFFFFFFu)) return fail_open(handler);
            if (m == 0) need_more = true;
            q += m;
          }
          if (!need_more) {
            const std::size_t length = q - p;
            running_.update(p, length);
            file_id id;
            id.volume_serial = static_cast<std::uint32_t>(words[0]);
            id.index_low = static_cast<std::uint32_t>(words[1]);
            id.index_high = static_cast<std::uint32_t>(words[2]);
            index_.emplace(sha, entry{file_record(kind_file, id, words[4], words[3]), md5, offset});
            ++stats_.count;
            stats_.used += static_cast<std::uint32_t>(length);
            data_end_ = std::max(data_end_, offset + digest_serialized_size(words[4]));
            pos += length;
            continue;
          }
        }
      } else if (!need_more) {
        const auto* q = p + n;
        std::uint64_t capacity = 0;
        const int m = read_varint(q, end, capacity);
        if (m < 0) return fail_open(handler);
        if (m > 0 && end - (q + m) >= 32) {
          sha256_hasher check = running_;
          check.update(p, n + m);
          const sha256_hash& expected = check.final();
          // Records past the capacity would run into the data area.
          if (std::memcmp(expected.data(), q + m, 32) != 0 || stats_.used > capacity ||
              capacity > 0xFFFFFFFFu)
            return fail_open(handler);
          stats_.capacity = static_cast<std::uint32_t>(capacity);
          index_end_ = stats_.used;
          if (data_end_ == 0) data_end_ = n + m + 32 + capacity;
          return post(handler, boost::system::error_code());
        }
        need_more = true;
      }
      // Need more bytes: after a short read the file ended before its trailer.
      if (at_end) return fail_open(handler);
      const boost::system::error_code ec = read_at(file->handle, read_offset, 4096, chunk);
      if (ec) {
        close_locked();
        return post(handler, ec);
      }
      if (chunk.size() < 4096) at_end = true;
      if (chunk.empty()) return fail_open(handler);
      buffer.erase(0, pos);
      pos = 0;
      buffer += chunk;
      read_offset += chunk.size();
    }
  }

  void fail_open(const handler_type& handler) {
    index_.clear();
    stats_ = bucket_stats();
    close_locked();
    post(handler, invalid_error());
  }

  void start_create(const boost::filesystem::path& path, std::uint64_t capacity, const handler_type& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    boost::system::error_code ec;
    if (!open_file(path, CREATE_ALWAYS, ec)) return post(handler, ec);
    std::string trailer = trailer_fields(capacity);
    sha256_hasher check = running_;
    check.update(trailer.data(), trailer.size());
    trailer.append(reinterpret_cast<const char*>(check.final().data()), 32);
    writing_ = true;
    const file_ptr file = file_;
    auto self = shared_from_this();
    boost::asio::post(io_, [self, file, trailer, capacity, handler] {
      const boost::system::error_code ec = write_at(file->handle, 0, trailer);
      self->on_created(file, ec, trailer.size(), capacity, handler);
    });
  }

  void on_created(const file_ptr& file, const boost::system::error_code& ec, std::size_t trailer_length,
                  std::uint64_t capacity, const handler_type& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    writing_ = false;
    if (file_ != file) return post(handler, aborted_error());
    if (ec) {
      close_locked();
      return post(handler, ec);
    }
    stats_ = bucket_stats();
    stats_.capacity = static_cast<std::uint32_t>(capacity);
    index_end_ = 0;
    data_end_ = trailer_length + capacity;
    post(handler, boost::system::error_code());
  }

  bool add(const file_record& status, const sha256_hash& sha, const digest_ptr& d, const md5_hash* md5_in,
           const handler_type& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    if (!file_) return false;
    std::uint64_t offset = data_end_;
    md5_hash md5 = d ? d->md5 : md5_hash();
    bool found = false;
    auto range = index_.equal_range(sha);
    for (auto it = range.first; it != range.second; ++it) {
      if (same_file_status(it->second.status, status)) {
        post(handler, boost::system::error_code());
        return true;
      }
      if (!found) {
        offset = it->second.offset;
        md5 = it->second.md5;
        found = true;
      }
    }
    if (!d && !found) return false;
    (void)md5_in;
    const std::string record = encode_record(offset, sha, md5, status);
    if (std::uint64_t(stats_.used) + record.size() > stats_.capacity) return false;
    const bool new_content = !found;
    // The area reserved behind the records must match what the data write produces.
    if (new_content && d->serialized_size() != digest_serialized_size(status.size)) {
      post(handler, invalid_error());
      return true;
    }
    stats_.used += static_cast<std::uint32_t>(record.size());
    ++stats_.count;
    if (new_content) {
      data_end_ += digest_serialized_size(status.size);
      write_item item;
      item.record = record;
      item.offset = offset;
      item.d = d;
      item.handler = handler;
      queue_.push_back(item);
      pump();
      if (!batch_) arm_timer();
    } else {
      auto it = queue_.begin();
      for (; it != queue_.end(); ++it)
        if (!it->is_marker && it->d && it->d->sha256 == sha) break;
      if (it != queue_.end()) {
        write_item link;
        link.record = record;
        link.handler = handler;
        queue_.insert(std::next(it), link);
      } else {
        add_to_batch(record, handler);
      }
    }
    index_.emplace(sha, entry{status, md5, offset});
    return true;
  }

  void add_to_batch(const std::string& record, const handler_type& handler) {
    if (!batch_) {
      batch_ = batch();
      arm_timer();
    }
    batch_->records += record;
    batch_->handlers.push_back(handler);
  }

  void arm_timer() {
    if (timer_) return;
    timer_ = boost::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(200));
    timer_->async_wait(boost::bind(&implementation::on_timer, shared_from_this(), timer_,
                                   boost::asio::placeholders::error));
  }

  void on_timer(const boost::shared_ptr<boost::asio::steady_timer>& timer, const boost::system::error_code&) {
    boost::mutex::scoped_lock lock(mutex_);
    if (timer_ != timer) return;
    timer_.reset();
    flush_now_ = true;
    commit();
  }

  void pump() {
    if (!file_ || writing_) return;
    while (!queue_.empty()) {
      write_item& head = queue_.front();
      if (head.is_marker) {
        queue_.pop_front();
        if (batch_) {
          flush_now_ = true;
          break;
        }
        continue;
      }
      if (head.d) {
        writing_ = true;
        const std::string bytes = serialize(head.d);
        const file_ptr file = file_;
        const std::uint64_t offset = head.offset;
        auto self = shared_from_this();
        boost::asio::post(io_, [self, file, offset, bytes] {
          self->on_data_written(file, write_at(file->handle, offset, bytes));
        });
        return;
      }
      add_to_batch(head.record, head.handler);
      queue_.pop_front();
    }
    commit();
  }

  void on_data_written(const file_ptr& file, const boost::system::error_code& ec) {
    boost::mutex::scoped_lock lock(mutex_);
    writing_ = false;
    if (file_ != file || queue_.empty()) return;
    write_item head = queue_.front();
    queue_.pop_front();
    if (ec) {
      post(head.handler, ec);
      return commit();
    }
    add_to_batch(head.record, head.handler);
    if (flush_now_) commit();
    else pump();
  }

  void commit() {
    if (!file_ || !batch_ || writing_ || (timer_ && !flush_now_)) return;
    const std::string trailer = trailer_fields(stats_.capacity);
    sha256_hasher check = running_;
    check.update(batch_->records.data(), batch_->records.size());
    check.update(trailer.data(), trailer.size());
    std::string bytes = batch_->records + trailer;
    bytes.append(reinterpret_cast<const char*>(check.final().data()), 32);
    writing_ = true;
    flush_now_ = false;
    auto done = boost::make_shared<batch>(*batch_);
    batch_.reset();
    const file_ptr file = file_;
    const std::uint64_t offset = index_end_;
    auto self = shared_from_this();
    boost::asio::post(io_, [self, file, offset, bytes, done] {
      self->on_batch_written(file, write_at(file->handle, offset, bytes), done);
    });
  }

  void on_batch_written(const file_ptr& file, const boost::system::error_code& ec,
                        const boost::shared_ptr<batch>& done) {
    boost::mutex::scoped_lock lock(mutex_);
    writing_ = false;
    if (file_ != file) {
      for (const auto& h : done->handlers) post(h, aborted_error());
      return;
    }
    if (ec) {
      for (const auto& h : done->handlers) post(h, ec);
      for (const auto& item : queue_) post(item.handler, ec);
      queue_.clear();
      return;
    }
    running_.update(done->records.data(), done->records.size());
    index_end_ += done->records.size();
    for (const auto& h : done->handlers) post(h, boost::system::error_code());
    pump();
  }

  void read(const sha256_hash& sha, const read_handler& handler) {
    boost::mutex::scoped_lock lock(mutex_);
    if (!file_) return post_read(handler, aborted_error(), digest_ptr());
    auto it = index_.find(sha);
    if (it == index_.end()) return post_read(handler, invalid_error(), digest_ptr());
    for (const auto& item : queue_)
      if (!item.is_marker && item.d && item.d->sha256 == sha) return post_read(handler, {}, item.d);
    const std::uint64_t size = it->second.status.size;
    const std::uint64_t offset = it->second.offset;
    const file_ptr file = file_;
    auto self = shared_from_this();
    boost::asio::post(io_, [self, file, sha, size, offset, handler] {
      auto d = boost::make_shared<digest>(digest_block_size(size), size);
      std::string bytes;
      boost::system::error_code ec = read_at(file->handle, offset, digest_serialized_size(size), bytes);
      if (!ec) {
        try {
          digest_stream_sink sink(d);
          sink.write(bytes.data(), bytes.size());
          sink.close();
        } catch (...) {
          // A damaged form leaves the SHA-256 unset; the check below rejects it.
        }
      }
      boost::mutex::scoped_lock lock(self->mutex_);
      if (self->file_ != file) ec = aborted_error();
      else if (!ec && d->sha256 != sha) ec = invalid_error();
      self->post_read(handler, ec, ec ? digest_ptr() : d);
    });
  }

  void post_read(const read_handler& h, const boost::system::error_code& ec, const digest_ptr& d) {
    if (h) boost::asio::post(io_, boost::bind(h, ec, d));
  }

  void for_each(const visitor_type& visitor) const {
    boost::mutex::scoped_lock lock(mutex_);
    for (const auto& e : index_) {
      hash_pair pair;
      pair.sha256 = e.first;
      pair.md5 = e.second.md5;
      visitor(e.second.status, pair);
    }
  }

  void flush() {
    boost::mutex::scoped_lock lock(mutex_);
    if (!file_) return;
    if (!queue_.empty() && queue_.back().is_marker) return;
    if (queue_.empty() && !batch_) return;
    write_item marker;
    marker.is_marker = true;
    queue_.push_back(marker);
    pump();
  }

  bucket_stats stats() const {
    boost::mutex::scoped_lock lock(mutex_);
    return stats_;
  }

  void close() {
    boost::mutex::scoped_lock lock(mutex_);
    close_locked();
  }

  void close_locked() {
    file_.reset();
    if (timer_) timer_->cancel();
    timer_.reset();
    for (const auto& item : queue_) post(item.handler, aborted_error());
    queue_.clear();
    if (batch_)
      for (const auto& h : batch_->handlers) post(h, aborted_error());
    batch_.reset();
    flush_now_ = false;
  }

private:
  boost::asio::io_context& io_;
  std::ostream* log_;
  mutable boost::mutex mutex_;
  std::multimap<sha256_hash, entry> index_;
  file_ptr file_;
  bucket_stats stats_;
  std::uint64_t index_end_ = 0;
  std::uint64_t data_end_ = 0;
  sha256_hasher running_;
  boost::optional<batch> batch_;
  boost::shared_ptr<boost::asio::steady_timer> timer_;
  std::list<write_item> queue_;
  bool writing_ = false;
  bool flush_now_ = false;
};

digest_bucket::digest_bucket(boost::asio::io_context& io, std::ostream* log) : io_(io), log_(log) {}

digest_bucket::~digest_bucket() { close(); }

void digest_bucket::create(const boost::filesystem::path& path, std::uint64_t capacity,
                           const handler_type& handler) {
  if (impl_) impl_->close();
  impl_ = boost::make_shared<implementation>(io_, log_);
  impl_->start_create(path, capacity, handler);
}

void digest_bucket::open(const boost::filesystem::path& path, const handler_type& handler) {
  if (impl_) impl_->close();
  impl_ = boost::make_shared<implementation>(io_, log_);
  impl_->start_open(path, handler);
}

bool digest_bucket::add(const file_record& status, const digest_ptr& d, const handler_type& handler) {
  return impl_ && d && impl_->add(status, d->sha256, d, nullptr, handler);
}

bool digest_bucket::add_existing(const file_record& status, const sha256_hash& sha256, const handler_type& handler) {
  return impl_ && impl_->add(status, sha256, digest_ptr(), nullptr, handler);
}

void digest_bucket::read(const sha256_hash& sha256, const read_handler& handler) {
  if (!impl_) {
    if (handler) boost::asio::post(io_, boost::bind(handler, aborted_error(), digest_ptr()));
    return;
  }
  impl_->read(sha256, handler);
}

void digest_bucket::for_each(const visitor_type& visitor) const {
  if (impl_) impl_->for_each(visitor);
}

void digest_bucket::flush() {
  if (impl_) impl_->flush();
}

bucket_stats digest_bucket::stats() const { return impl_ ? impl_->stats() : bucket_stats(); }

void digest_bucket::close() {
  if (impl_) impl_->close();
}

}  // namespace sarvel::core::detail
