#include "core/util/app_tallyra/storage.hpp"

#include "core/util/app_tallyra/config.hpp"
#include "core/util/build_values.hpp"

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>

namespace app_tallyra {

// A byte vector as the store writes it: count, item version 0, the bytes.
// It takes a class id like any object but writes no class information.
struct stored_bytes {
  std::vector<char> bytes;
};

namespace {

// The text being read and its length, so that a count can be checked
// against the bytes left before anything is allocated for it.
thread_local std::istream* reading = nullptr;
thread_local std::uint64_t reading_size = 0;
// The file being written, for the byte runs written past the archive.
thread_local std::ostream* writing = nullptr;

// Whether a file is there; a missing one leaves `ec` clear, whatever the
// system's not-found code.
bool present(const boost::filesystem::path& p, boost::system::error_code& ec) {
  const auto status = boost::filesystem::status(p, ec);
  if (status.type() == boost::filesystem::file_not_found) {
    ec.clear();
    return false;
  }
  return !ec && status.type() != boost::filesystem::status_error;
}

// One byte token as `>> short` reads it: blanks, an optional sign, digits, in
// the short's range. A large store holds millions of them, and the stream's
// formatted input took seconds for one read at start.
bool read_byte_token(std::streambuf& in, char& out) {
  using traits = std::streambuf::traits_type;
  const auto blank = [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto digit = [](int c) { return c >= '0' && c <= '9'; };
  int c = in.sgetc();
  while (c != traits::eof() && blank(c)) c = in.snextc();
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = in.snextc();
  if (c == traits::eof() || !digit(c)) return false;
  long value = 0;
  do {
    value = value * 10 + (c - '0');
    if (value > 32768) return false;
    c = in.snextc();
  } while (c != traits::eof() && digit(c));
  if (negative) value = -value;
  if (value > 32767) return false;
  out = static_cast<char>(static_cast<short>(value));
  return true;
}

void check_count(std::uint64_t count) {
  if (!reading) return;
  const auto at = reading->tellg();
  if (at < 0 || count > reading_size - static_cast<std::uint64_t>(at))
    throw std::length_error("a count larger than the rest of the file");
}

template <class Archive>
void save_count(Archive& ar, std::size_t n, unsigned int item_version) {
  const boost::serialization::collection_size_type count(n);
  const boost::serialization::item_version_type version(item_version);
  ar << count << version;
}

template <class Archive>
std::size_t load_count(Archive& ar) {
  boost::serialization::collection_size_type count;
  ar >> count;
  if (boost::archive::library_version_type(3) < ar.get_library_version()) {
    boost::serialization::item_version_type version;
    ar >> version;
  }
  check_count(count);
  return count;
}

// Boost's pointer load trusts the class id it reads: an id beyond the known
// ones makes it write past its class table, and the id of a class never loaded
// through a pointer makes it call through a null serializer. So the text is
// walked once in the store's own layout before the archive sees it, and refused
// unless every pointer names the message class by the id that the archive will
// give it. A record type that claims tracking is refused too: its object id
// could then be named by a message pointer and handed out as a message.
class archive_check {
public:
  explicit archive_check(const std::string& text) : in_(text), size_(text.size()) {
    in_.imbue(std::locale::classic());
  }

  void run() {
    std::string signature;
    read_text(signature);
    if (signature != "serialization::archive") fail("another signature");
    library_version_ = read<unsigned short>();
    record_class();  // storage::data
    record_class();  // startup_storage::data
    read<std::int64_t>();
    read_text_skipped();
    record_class();  // the list of scrambled URLs
    const std::size_t urls = read_count();
    for (std::size_t i = 0; i < urls; ++i) read_bytes();
    // The byte vector type takes its id at the first URL, so the message class
    // comes one later when there is one.
    message_class_ = urls > 0 ? 7 : 6;
    record_class();  // report_storage::data
    record_class();  // its list
    const std::size_t messages = read_count();
    if (messages > 0) record_class();  // the shared pointer type
    for (std::size_t i = 0; i < messages; ++i) read_message_pointer();
  }

private:
  [[noreturn]] static void fail(const char* what) { throw std::runtime_error(what); }

  template <class T>
  T read() {
    T value{};
    if (!(in_ >> value)) fail("the archive ends early or holds a malformed token");
    return value;
  }

  std::uint64_t left() {
    const auto at = in_.tellg();
    return at < 0 ? 0 : size_ - static_cast<std::uint64_t>(at);
  }

  std::size_t checked(std::uint64_t count) {
    if (count > left()) fail("a count larger than the rest of the file");
    return static_cast<std::size_t>(count);
  }

  // Length, one separating character, the bytes, as the archive reads a text.
  void read_text(std::string& out) {
    const std::size_t size = checked(read<std::uint64_t>());
    in_.get();
    out.resize(size);
    if (size > 0 && !in_.read(&out[0], static_cast<std::streamsize>(size))) fail("a text ends early");
  }

  void read_text_skipped() {
    std::string ignored;
    read_text(ignored);
  }

  std::size_t read_count() {
    const auto count = read<std::uint64_t>();
    if (library_version_ > 3) read<unsigned int>();
    return checked(count);
  }

  void read_bytes() {
    const std::size_t count = read_count();
    char ignored;
    for (std::size_t i = 0; i < count; ++i)
      if (!read_byte_token(*in_.rdbuf(), ignored)) fail("a byte token is malformed or out of range");
  }

  void record_class() {
    if (read<bool>()) fail("a record type claims tracking");
    read<unsigned int>();
  }

  void read_message_pointer() {
    const short id = read<short>();
    if (id == -1) return;
    if (id != message_class_) fail("an unexpected class id");
    if (!message_class_read_) {
      message_tracked_ = read<bool>();
      read<unsigned int>();
      message_class_read_ = true;
    }
    if (message_tracked_) {
      const auto object = read<std::uint32_t>();
      if (object < messages_read_) return;  // shares a message read before
    }
    ++messages_read_;
    read_text_skipped();
    read_text_skipped();
    read_bytes();
  }

  std::istringstream in_;
  const std::uint64_t size_;
  unsigned short library_version_ = 0;
  short message_class_ = 0;
  bool message_class_read_ = false;
  bool message_tracked_ = false;
  std::uint32_t messages_read_ = 0;
};

// The store is a text file with CR LF line ends. The C runtime's text mode
// hands the system a couple of kilobytes per write, which made the write of a
// large store several times slower than its formatting: the file is opened in
// binary mode and the line ends are made here, a large block per write.
class crlf_writer : public std::streambuf {
public:
  explicit crlf_writer(std::filebuf& file) : file_(file), buffer_(1 << 18) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return drain() && file_.pubsync() == 0 ? 0 : -1; }

private:
  bool put(const char* bytes, std::size_t count) {
    return file_.sputn(bytes, static_cast<std::streamsize>(count)) == static_cast<std::streamsize>(count);
  }

  bool drain() {
    const char* at = pbase();
    const char* const end = pptr();
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    while (at != end) {
      const auto* line_end = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* stop = line_end ? line_end : end;
      if (!put(at, static_cast<std::size_t>(stop - at))) return false;
      if (!line_end) break;
      if (!put("\r\n", 2)) return false;
      at = line_end + 1;
    }
    return true;
  }

  std::filebuf& file_;
  std::vector<char> buffer_;
};

}  // namespace

// The tokens the archive writes for the bytes after the first: a space and the
// byte as a signed number each. One formatted output per byte made a save of a
// few thousand events take longer than the events themselves.
void write_byte_tokens(std::ostream& out, const char* bytes, std::size_t count) {
  // Each token padded to 8 bytes: a copy of a fixed size is two moves, a
  // copy of the token's own size a call or a string instruction.
  struct token_table {
    char text[256][8] = {};
    unsigned char size[256] = {};
    token_table() {
      for (int v = -128; v < 128; ++v) {
        const auto at = static_cast<unsigned char>(v);
        const std::string token = " " + std::to_string(v);
        token.copy(text[at], token.size());
        size[at] = static_cast<unsigned char>(token.size());
      }
    }
  };
  static const token_table table;
  char block[16384];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = static_cast<unsigned char>(bytes[i]);
    if (used > sizeof block - sizeof table.text[0]) {
      out.write(block, static_cast<std::streamsize>(used));
      used = 0;
    }
    std::memcpy(block + used, table.text[at], sizeof table.text[0]);
    used += table.size[at];
  }
  out.write(block, static_cast<std::streamsize>(used));
}

template <class Archive>
void save(Archive& ar, const stored_bytes& v, unsigned int) {
  save_count(ar, v.bytes.size(), 0);
  if (v.bytes.empty()) return;
  // The first byte through the archive settles its pending separator; after
  // it the archive writes a space before each item, as the tokens carry.
  ar << v.bytes.front();
  if (writing) {
    write_byte_tokens(*writing, v.bytes.data() + 1, v.bytes.size() - 1);
    return;
  }
  for (std::size_t i = 1; i < v.bytes.size(); ++i) ar << v.bytes[i];
}

template <class Archive>
void load(Archive& ar, stored_bytes& v, unsigned int) {
  v.bytes.resize(load_count(ar));
  if (!reading) {
    for (char& c : v.bytes) ar >> c;
    return;
  }
  for (char& c : v.bytes)
    if (!read_byte_token(*reading->rdbuf(), c)) throw std::runtime_error("a byte token is malformed or out of range");
}

template <class Archive>
void serialize(Archive& ar, stored_bytes& v, unsigned int version) {
  boost::serialization::split_free(ar, v, version);
}

// Lists are written as the collection library writes them; their counts are
// checked on the way in.
template <class Archive, class T>
void save_list(Archive& ar, const std::list<T>& list) {
  save_count(ar, list.size(), boost::serialization::version<T>::value);
  for (const auto& item : list) ar << item;
}

template <class Archive, class T>
void load_list(Archive& ar, std::list<T>& list) {
  list.clear();
  const std::size_t count = load_count(ar);
  for (std::size_t i = 0; i < count; ++i) {
    T item;
    ar >> item;
    list.push_back(std::move(item));
  }
}

template <class Archive>
void serialize(Archive& ar, std::list<stored_bytes>& list, unsigned int) {
  if constexpr (Archive::is_saving::value) save_list(ar, list);
  else load_list(ar, list);
}

template <class Archive>
void serialize(Archive& ar, std::list<std::shared_ptr<report_storage::message>>& list, unsigned int) {
  if constexpr (Archive::is_saving::value) save_list(ar, list);
  else load_list(ar, list);
}

template <class Archive>
void serialize(Archive& ar, report_storage::message& m, unsigned int) {
  ar & m.app_version_name;
  ar & m.app_build_number;
  stored_bytes scrambled;
  if constexpr (Archive::is_saving::value) {
    scramble(m.data, scrambled.bytes);
    ar << scrambled;
  } else {
    ar >> scrambled;
    scramble(scrambled.bytes, m.data);
  }
}

template <class Archive>
void serialize(Archive& ar, report_storage::data& d, unsigned int) {
  ar & d.messages;
}

template <class Archive>
void serialize(Archive& ar, startup_storage::data& d, unsigned int) {
  ar & d.update_time;
  ar & d.uuid;
  std::list<stored_bytes> urls;
  if constexpr (Archive::is_saving::value) {
    for (const auto& url : d.report_urls) {
      urls.emplace_back();
      scramble(std::vector<char>(url.begin(), url.end()), urls.back().bytes);
    }
    ar << urls;
  } else {
    ar >> urls;
    d.report_urls.clear();
    for (const auto& scrambled : urls) {
      std::vector<char> plain;
      scramble(scrambled.bytes, plain);
      d.report_urls.emplace_back(plain.begin(), plain.end());
    }
  }
}

template <class Archive>
void serialize(Archive& ar, storage::data& d, unsigned int) {
  ar & d.startup;
  ar & d.reports;
}

}  // namespace app_tallyra

BOOST_CLASS_IMPLEMENTATION(app_tallyra::stored_bytes, boost::serialization::object_serializable)
BOOST_CLASS_VERSION(app_tallyra::storage::data, 1)
BOOST_CLASS_VERSION(app_tallyra::startup_storage::data, 1)
BOOST_CLASS_VERSION(app_tallyra::report_storage::data, 1)
BOOST_CLASS_VERSION(app_tallyra::report_storage::message, 1)
BOOST_CLASS_TRACKING(app_tallyra::storage::data, boost::serialization::track_never)
BOOST_CLASS_TRACKING(app_tallyra::startup_storage::data, boost::serialization::track_never)
BOOST_CLASS_TRACKING(app_tallyra::report_storage::data, boost::serialization::track_never)

namespace app_tallyra {

void scramble(const std::vector<char>& in, std::vector<char>& out) {
  const std::string& key = sarvel::util::build_values::analytics_store_key();
  out.resize(in.size());
  // Key by key length rather than a division per byte: large stores are scrambled at every save.
  const std::size_t n = key.size();
  if (n == 0) {
    out = in;
    return;
  }
  for (std::size_t start = 0; start < in.size(); start += n) {
    const std::size_t end = std::min(in.size(), start + n);
    for (std::size_t i = start; i < end; ++i) out[i] = static_cast<char>(in[i] ^ key[i - start]);
  }
}

bool startup_storage::data::is_valid() const { return !report_urls.empty() && is_uuid(uuid, true); }

bool startup_storage::data::is_outdated() const {
  const std::int64_t difference = now_seconds() - update_time;
  return (difference < 0 ? -difference : difference) > 86400;
}

storage::storage(std::wstring path) : path_(std::move(path)) {
  load_failed_ = !load();
  // A read that failed part-way may have filled some fields.
  if (load_failed_) data_ = data();
}

void storage::set_logger(const std::shared_ptr<logger>& sink) { std::atomic_store(&sink_, sink); }

void storage::log(int level, const std::string& text) {
  if (const auto sink = std::atomic_load(&sink_)) sink->log(level, text);
}

void storage::close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  closed_ = true;
}

void storage::get_data(startup_storage::data& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  out = data_.startup;
}

bool storage::set_data(const startup_storage::data& in) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  data_.startup = in;
  return save();
}

void storage::get_data(report_storage::data& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  out = data_.reports;
}

bool storage::set_data(const report_storage::data& in) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  data_.reports = in;
  return save();
}

bool storage::load() {
  if (path_.empty()) {
    log(0, "Loading events. Storage file path is empty!");
    return false;
  }
  log(1, "Loading events. An attempt to read a file");
  if (load_file(path_)) return true;
  log(1, "Loading events. An attempt to read a backup file");
  return load_file(path_ + L".bak");
}

bool storage::load_file(const std::wstring& file) {
  log(2, "Loading events. Checking if a file exists");
  boost::system::error_code ec;
  if (!present(boost::filesystem::path(file), ec)) {
    log(1, "Loading events. An events file is not exists");
    return false;
  }
  try {
    // The wide path: the settings folder may hold characters outside the ANSI code page.
    std::ifstream file_stream(file.c_str(), std::ios::in);
    if (!file_stream) throw std::runtime_error("the file cannot be opened");
    std::ostringstream text;
    text << file_stream.rdbuf();
    const std::string content = text.str();
    archive_check(content).run();
    std::istringstream in(content);
    reading = &in;
    reading_size = content.size();
    struct reset_reading {
      ~reset_reading() { reading = nullptr; }
    } reset;
    boost::archive::text_iarchive archive(in, 0);
    archive >> data_;
  } catch (const std::exception& e) {
    log(0, std::string("An error occurred during reading or parsing an events file: \"") + e.what() + "\"");
    return false;
  } catch (...) {
    log(0, "An unknown error occurred during reading or parsing an events file");
    return false;
  }
  log(2, "Loading events. Finished successfully");
  return true;
}

bool storage::save() {
  namespace fs = boost::filesystem;
  if (path_.empty()) {
    log(0, "Saving events. Storage file path is empty!");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (closed_) {
    log(1, "Saving events. The store is closed");
    return false;
  }
  log(2, "Saving events. Preparing files");
  const fs::path file(path_);
  const fs::path tmp(path_ + L".tmp");
  const fs::path bak(path_ + L".bak");
  const fs::path dir = file.parent_path();
  boost::system::error_code ec;
  auto error_text = [&ec]() { return ec ? ec.message() : std::string("an unknown error"); };

  if (!dir.empty() && !present(dir, ec)) {
    if (ec) {
      log(0, "Saving events. It cannot check if the directory exists");
      return false;
    }
    fs::create_directories(dir, ec);
    if (ec) {
      log(0, "Saving events. It cannot create the directory \"" + dir.generic_string() + "\"");
      return false;
    }
  }
  if (present(tmp, ec) && (!fs::remove(tmp, ec) || ec)) {
    log(0, "Saving events. The temp file cannot be deleted: " + error_text());
    return false;
  }
  if (present(file, ec)) {
    if (present(bak, ec) && (!fs::remove(bak, ec) || ec)) {
      log(0, "Saving events. The backup file cannot be deleted: " + error_text());
      return false;
    }
    fs::rename(file, bak, ec);
    if (ec) {
      log(0, "Saving events. The events file cannot be renamed: " + ec.message());
      return false;
    }
  }
  log(2, "Saving events. Saving data to the file");
  try {
    std::filebuf file;
    if (!file.open(tmp.c_str(), std::ios::out | std::ios::trunc | std::ios::binary))
      throw std::runtime_error("the file cannot be created");
    crlf_writer lines(file);
    std::ostream out(&lines);
    {
      boost::archive::text_oarchive archive(out, 0);
      writing = &out;
      struct reset_writing {
        ~reset_writing() { writing = nullptr; }
      } reset;
      const data& snapshot = data_;
      archive << snapshot;
    }
    out.flush();
    if (!file.close() || !out) throw std::runtime_error("the file cannot be written");
  } catch (...) {
    log(0, "Saving events. The temp file cannot be created: " + error_text());
    return false;
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    log(0, "Saving events. The temp file cannot be renamed: " + ec.message());
    return false;
  }
  log(2, "Saving events. Finished successfully");
  return true;
}

}  // namespace app_tallyra
