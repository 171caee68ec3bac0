// "~special": the special folder table across restarts. Records of varints
// closed by an MD5 over them and a fixed text; written through a temporary
// file and a rename, so a crash or a full disk never costs the old table.
#include "core/sharing/special_folders.hpp"

#include "core/digest/varint.hpp"
#include "core/fs/file_names.hpp"
#include "core/fs/file_reader.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/temp_file_writer.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/hash.hpp"
#include "core/util/text.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {

namespace {

// Checks the file against damage; it keeps no secret. Every build that reads
// another's "~special" shares these ten characters.
const char special_integrity_text[] = "28.01.2014";
constexpr std::size_t special_integrity_length = 10;
static_assert(sizeof(special_integrity_text) == special_integrity_length + 1, "ten characters");

constexpr std::uint64_t special_url_limit = 100000;
constexpr std::uint32_t special_chunk_size = 16384;

void put_special_varint(std::string& out, std::uint64_t value) { write_varint(out, value); }

}  // namespace

bool is_special_folder_name(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > 4 * 255) return false;
  const std::wstring name = utf8_to_wide(utf8);
  if (name.empty() || name.size() > 255 || wide_to_utf8_strict(name) != utf8) return false;
  if (name == L"." || name == L"..") return false;
  // The data folder in any letter case: a folder renamed onto it would be excluded and swept.
  const std::wstring data = utf8_to_wide(core_impl::data_folder_name());
  if (name == data || is_case_variant(name, data)) return false;
  return make_valid_file_name(name) == name;
}

class core_impl::special_source {
public:
  using char_type = char;
  using category = boost::iostreams::source_tag;

  explicit special_source(const special_folder_table& table) : bytes_(boost::make_shared<std::string>()) {
    std::string& out = *bytes_;
    for (const local_special_url& entry : table.get<special_type_tag>()) {
      put_special_varint(out, static_cast<std::uint32_t>(entry.kind) | (entry.customized ? 0x40u : 0u) |
                                  (entry.safe ? 0x20u : 0u));
      put_special_varint(out, entry.url.size());
      out += entry.url;
      put_special_varint(out, entry.inode.volume_serial);
      put_special_varint(out, entry.inode.index_low);
      put_special_varint(out, entry.inode.index_high);
    }
    md5_hasher hasher;
    hasher.update(out.data(), out.size());
    hasher.update(special_integrity_text, special_integrity_length);
    const md5_hash sum = hasher.final();
    out.push_back('\0');
    out.append(reinterpret_cast<const char*>(sum.data()), md5_hash::size());
  }

  std::streamsize read(char* s, std::streamsize n) {
    const std::size_t left = bytes_->size() - position_;
    if (left == 0) return -1;
    const std::size_t count = std::min<std::size_t>(left, static_cast<std::size_t>(n));
    std::memcpy(s, bytes_->data() + position_, count);
    position_ += count;
    return static_cast<std::streamsize>(count);
  }

private:
  // Shared: the stream keeps copies of its device.
  boost::shared_ptr<std::string> bytes_;
  std::size_t position_ = 0;
};

class core_impl::special_sink {
public:
  using char_type = char;
  using category = boost::iostreams::sink_tag;

  explicit special_sink(const boost::shared_ptr<special_folder_table>& target) : state_(boost::make_shared<state>()) {
    state_->target = target;
  }

  std::streamsize write(const char* s, std::streamsize n) {
    state& st = *state_;
    // Once done, later bytes are taken and not looked at, so the reader ends quietly.
    if (!st.target) return n;
    st.pending.append(s, static_cast<std::size_t>(n));
    parse(st);
    return n;
  }

private:
  struct state {
    boost::shared_ptr<special_folder_table> target;
    special_folder_table staging;
    std::string pending;
    md5_hasher hasher;
  };

  // Damage that no later byte can mend: the target stays as it was.
  static void give_up(state& st) {
    st.target.reset();
    st.pending.clear();
    throw boost::system::system_error(boost::system::error_code(10022, boost::system::system_category()));
  }

  // 1 read, 0 incomplete; damage gives up.
  static int field(state& st, std::size_t& at, std::uint64_t& value, int max_bytes) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(st.pending.data());
    const int used = read_varint(begin + at, begin + st.pending.size(), value, max_bytes);
    if (used < 0) give_up(st);
    if (used == 0) return 0;
    at += static_cast<std::size_t>(used);
    return 1;
  }

  static void parse(state& st) {
    std::size_t consumed = 0;
    while (st.target) {
      std::size_t at = consumed;
      std::uint64_t head = 0;
      if (!field(st, at, head, 10)) break;
      if (head == 0) {
        if (st.pending.size() - at < md5_hash::size()) break;
        st.hasher.update(special_integrity_text, special_integrity_length);
        const md5_hash sum = st.hasher.final();
        if (std::memcmp(sum.data(), st.pending.data() + at, md5_hash::size()) != 0) give_up(st);
        st.target->swap(st.staging);
        // Whatever follows the digest is not looked at.
        st.target.reset();
        st.pending.clear();
        return;
      }
      std::uint64_t length = 0;
      if (!field(st, at, length, 5)) break;
      if (length > special_url_limit) length = special_url_limit;
      // Nothing is held beyond the bytes that came.
      if (st.pending.size() - at < length) break;
      local_special_url entry;
      entry.url.assign(st.pending, at, static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
      std::uint64_t words[3] = {0, 0, 0};
      if (!field(st, at, words[0], 5) || !field(st, at, words[1], 5) || !field(st, at, words[2], 5)) break;
      if (words[0] > 0xFFFFFFFFu || words[1] > 0xFFFFFFFFu || words[2] > 0xFFFFFFFFu) give_up(st);
      entry.kind = static_cast<std::int32_t>(head & 0x1F);
      entry.safe = (head & 0x20) != 0;
      entry.customized = (head & 0x40) != 0;
      entry.inode.volume_serial = static_cast<std::uint32_t>(words[0]);
      entry.inode.index_low = static_cast<std::uint32_t>(words[1]);
      entry.inode.index_high = static_cast<std::uint32_t>(words[2]);
      const bool named = !entry.url.empty();
      const bool on_disk = !entry.inode.equals(file_id());
      // A stored name is checked like the server's: it becomes a rename target.
      if (entry.kind >= 1 && entry.kind <= 3 && (named || on_disk) && (!named || is_special_folder_name(entry.url)))
        st.staging.insert(entry);
      st.hasher.update(st.pending.data() + consumed, at - consumed);
      consumed = at;
    }
    if (st.target) st.pending.erase(0, consumed);
  }

  boost::shared_ptr<state> state_;
};

core_impl::duration core_impl::special_write_delay() { return boost::posix_time::seconds(15); }

boost::filesystem::path core_impl::special_file_path() const {
  boost::filesystem::path folder = data_path.is_absolute() ? data_path : sync_folder / data_path;
  return folder / L"~special";
}

void core_impl::read_special(const boost::filesystem::path& root, const boost::function<void()>& continuation) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::filesystem::path normal(normalize_win_path(root.wstring()));
  if (!special_list_root.empty() && normal == special_list_root) {
    if (continuation) boost::asio::post(io, boost::asio::bind_executor(strand, continuation));
    return;
  }
  const auto table = boost::make_shared<special_folder_table>();
  const auto stream = boost::make_shared<boost::iostreams::filtering_ostream>();
  stream->push(special_sink(table));
  const boost::shared_ptr<std::ostream> sink_stream = stream;
  const auto reader =
      boost::make_shared<file_reader>(worker_pool.get_io_service(), special_file_path(), special_chunk_size);
  const boost::shared_ptr<core_impl> self = shared_from_this();
  reader->async_read(*stream, file_reader::whole_file, 0,
                     boost::asio::bind_executor(strand, [self, table, sink_stream, reader, root, continuation](
                                                            const boost::system::error_code& error, std::uint64_t bytes) {
                       self->on_special_read(error, bytes, table, sink_stream, reader, root, continuation);
                     }));
  add_async("read-special");
  pending_special_continuation = boost::make_shared<boost::function<void()>>(continuation);
}

void core_impl::on_special_read(const boost::system::error_code& error, std::uint64_t bytes,
                                const boost::shared_ptr<special_folder_table>& table,
                                const boost::shared_ptr<std::ostream>& stream,
                                const boost::shared_ptr<file_reader>& reader, const boost::filesystem::path& root,
                                const boost::function<void()>& continuation) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  end_async("read-special");
  reader->close();
  try {
    // Delivers what the stream still buffers.
    static_cast<boost::iostreams::filtering_ostream&>(*stream).reset();
  } catch (...) {
  }
  // A missing, unreadable, cut or damaged file leaves the table empty.
  if (table->empty()) {
    log << "SPEC Read empty" << std::endl;
  } else {
    for (const local_special_url& entry : table->get<special_type_tag>())
      log << "SPEC Read " << entry.kind << " / " << entry.url << " / "
          << (entry.customized ? "customized" : "uncustomized") << " / " << (entry.safe ? "safe" : "unsafe")
          << std::endl;
  }
  if (!special_folders) special_folders = boost::make_shared<special_folder_table>();
  special_folders->swap(*table);
  special_list_root = boost::filesystem::path(normalize_win_path(root.wstring()));
  pending_special_continuation.reset();
  if (continuation) continuation();
}

void core_impl::write_special(bool now) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (sync_folder.empty()) return;
  if (!now) {
    if (deferred_special_write) return;
    deferred_special_write = boost::make_shared<timer>(io);
    deferred_special_write->expires_from_now(scaled(special_write_delay()));
    const boost::weak_ptr<timer> armed = deferred_special_write;
    const boost::shared_ptr<core_impl> self = shared_from_this();
    deferred_special_write->async_wait(boost::asio::bind_executor(
        strand, [self, armed](const boost::system::error_code& error) { self->on_special_write_timer(error, armed); }));
    return;
  }
  deferred_special_write.reset();
  if (!special_folders || special_folders->empty()) {
    boost::system::error_code ignored;
    boost::filesystem::remove(special_file_path(), ignored);
    return;
  }
  const auto stream = boost::make_shared<boost::iostreams::filtering_istream>();
  stream->push(special_source(*special_folders));
  const boost::filesystem::path file = special_file_path();
  boost::system::error_code folder_error;
  boost::filesystem::create_directories(file.parent_path(), folder_error);
  const auto writer =
      boost::make_shared<tmp_writer>(worker_pool.get_io_service(), file, file.parent_path(), special_chunk_size);
  const boost::shared_ptr<std::istream> source = stream;
  const boost::shared_ptr<core_impl> self = shared_from_this();
  writer->async_write(*stream, tmp_writer::whole_stream, 0,
                      boost::asio::bind_executor(strand, [self, writer, source](const boost::system::error_code& error,
                                                                               std::uint64_t) {
                        if (error) {
                          self->on_special_written(error, writer, source);
                          return;
                        }
                        // The old file is replaced only by a complete new one.
                        writer->async_commit(boost::asio::bind_executor(
                            self->strand, [self, writer, source](const boost::system::error_code& commit_error) {
                              self->on_special_written(commit_error, writer, source);
                            }));
                      }));
  add_async("write-special");
}

void core_impl::on_special_write_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::shared_ptr<timer> still = armed.lock();
  if (still && still == deferred_special_write) write_special(true);
}

void core_impl::on_special_written(const boost::system::error_code& error, const boost::shared_ptr<tmp_writer>& writer,
                                   const boost::shared_ptr<std::istream>& stream) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  end_async("write-special");
}

}  // namespace sarvel::core::detail
