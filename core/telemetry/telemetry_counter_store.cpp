#include "core/telemetry/telemetry_counter_store.hpp"

#include <windows.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

namespace sarvel::core::core_utils {

std::string activity_item::value_text() const {
  if (kind == valued) return value;
  if (kind == reported) return "1";
  return std::to_string(count);
}

namespace {

// The archive library version the companions' Boost writes; a newer one is
// refused as their reader would refuse it.
constexpr std::uint64_t newest_archive_version = 14;
const std::string archive_signature = "serialization::archive";

// Reads the tokens of a Boost text archive: decimal numbers between blanks,
// and texts as their length, one separator and the bytes. Every length is
// checked against what is left, so a damaged file costs no more memory than
// its own size.
class archive_text_reader {
public:
  explicit archive_text_reader(const std::string& text) : text_(text) {}

  bool number(std::uint64_t& out) {
    skip_blanks();
    std::size_t digits = 0;
    out = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(text_[at_] - '0');
      if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      out = out * 10 + digit;
      ++at_;
      ++digits;
    }
    return digits > 0;
  }

  bool signed_number(std::int64_t& out) {
    skip_blanks();
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    std::uint64_t magnitude = 0;
    if (!number(magnitude) || magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return false;
    out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  bool text(std::string& out) {
    std::uint64_t length = 0;
    if (!number(length) || at_ >= text_.size()) return false;
    ++at_;  // the one separator after the length
    if (length > text_.size() - at_) return false;
    out.assign(text_, at_, static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return true;
  }

  std::size_t left() const { return text_.size() - at_; }

private:
  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

bool read_chunk(archive_text_reader& in, telemetry_chunk& out) {
  std::string signature;
  std::uint64_t version = 0;
  if (!in.text(signature) || signature != archive_signature || !in.number(version) || version > newest_archive_version)
    return false;
  std::uint64_t tracking = 0, class_version = 0, count = 0, item_version = 0;
  // The chunk's and the list's class information, the list's length and item version.
  if (!in.number(tracking) || !in.number(class_version) || !in.number(tracking) || !in.number(class_version) ||
      !in.number(count))
    return false;
  if (version > 3 && !in.number(item_version)) return false;
  // An item takes at least eight bytes: no count larger is believed.
  if (count > in.left() / 8 + 1) return false;
  telemetry_chunk read;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i == 0 && (!in.number(tracking) || !in.number(class_version))) return false;
    activity_item item;
    std::int64_t kind = 0;
    std::uint64_t n = 0;
    if (!in.text(item.id) || !in.signed_number(kind) || !in.number(n) || !in.text(item.value)) return false;
    if (kind < std::numeric_limits<std::int32_t>::min() || kind > std::numeric_limits<std::int32_t>::max() ||
        n > std::numeric_limits<std::uint32_t>::max())
      return false;
    item.kind = static_cast<std::int32_t>(kind);
    item.count = static_cast<std::uint32_t>(n);
    // Of two items with one id the later wins.
    const std::string key = item.id;
    read[key] = std::make_shared<activity_item>(std::move(item));
  }
  out.swap(read);
  return true;
}

}  // namespace

telemetry_chunk parse_event_counters(const std::string& text) {
  telemetry_chunk chunk;
  archive_text_reader in(text);
  read_chunk(in, chunk);
  return chunk;
}

telemetry_chunk read_event_counters(const boost::filesystem::path& event_file) {
  try {
    std::ifstream file(event_file.wstring().c_str(), std::ios::in | std::ios::binary);
    if (!file) return {};
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parse_event_counters(text);
  } catch (...) {
    return {};
  }
}

file_locker::file_locker(const boost::filesystem::path& lock_file) : path_(lock_file), handle_(INVALID_HANDLE_VALUE) {
  handle_ = ::CreateFileW(lock_file.wstring().c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
}

file_locker::~file_locker() {
  if (!locked()) return;
  ::CloseHandle(handle_);
  ::DeleteFileW(path_.wstring().c_str());
}

bool file_locker::locked() const { return handle_ != INVALID_HANDLE_VALUE; }

std::shared_ptr<file_locker> acquire_file_lock(const boost::filesystem::path& event_file, int retries) {
  boost::filesystem::path lock_file = event_file.parent_path() / (event_file.filename().wstring() + L".lock");
  std::shared_ptr<file_locker> locker;
  while (!locker) {
    if (retries < 0) return {};
    --retries;
    try {
      locker = std::make_shared<file_locker>(lock_file);
    } catch (...) {
      continue;
    }
    if (!locker->locked()) {
      locker.reset();
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }
  return locker;
}

telemetry_chunk load_event_counters(const boost::filesystem::path& event_file, bool delete_after) {
  const auto lock = acquire_file_lock(event_file, 4);
  if (!lock) return {};
  telemetry_chunk chunk;
  boost::system::error_code error;
  if (boost::filesystem::exists(event_file, error)) {
    chunk = read_event_counters(event_file);
    if (delete_after) boost::filesystem::remove(event_file, error);
  }
  return chunk;
}

void merge_event_counters(telemetry_chunk& live, const telemetry_chunk& loaded) {
  if (live.empty()) {
    for (const auto& [id, record] : loaded)
      if (record) live.emplace(id, record);
    return;
  }
  for (const auto& [id, record] : loaded) {
    if (!record) continue;
    auto found = live.find(id);
    if (record->kind == activity_item::reported || record->kind == activity_item::valued) {
      if (found == live.end()) live.emplace(id, record);
    } else if (found != live.end() && found->second) {
      found->second->count += record->count;
    } else {
      live[id] = record;
    }
  }
}

}  // namespace sarvel::core::core_utils
