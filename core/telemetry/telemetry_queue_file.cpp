// The click-counter queue file as the 32-bit program's Boost binary archive
// writes it: the header with its type sizes, the manager's class information,
// the list, and each entry through a shared pointer. Written and read by hand
// so that a 64-bit build keeps the 4-byte lengths and counts of the product.
#include "core/telemetry/telemetry_manager_impl.hpp"

#include <boost/make_shared.hpp>

#include <cstring>
#include <ostream>

namespace sarvel::core::detail {

namespace {

const std::string signature = "serialization::archive";
// The archive library version of the product's Boost; newer ones are refused.
constexpr std::uint16_t archive_version = 14;
// The list's items are shared pointers, whose class version is 1.
constexpr std::uint32_t shared_pointer_version = 1;
// Class ids in the order the archive meets the classes: the manager, the
// list, the shared pointer, the entry.
constexpr std::int16_t entry_class_id = 3;

class archive_writer {
public:
  explicit archive_writer(std::ostream& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.put(static_cast<char>(v)); }
  void u16(std::uint16_t v) { bytes(&v, 2); }
  void u32(std::uint32_t v) { bytes(&v, 4); }
  void text(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.write(s.data(), static_cast<std::streamsize>(s.size()));
  }

private:
  // Little-endian, as the product's x86 writes them.
  void bytes(const void* v, std::size_t n) { out_.write(static_cast<const char*>(v), static_cast<std::streamsize>(n)); }
  std::ostream& out_;
};

class archive_reader {
public:
  explicit archive_reader(const std::string& bytes) : bytes_(bytes) {}
  bool u8(std::uint8_t& v) { return take(&v, 1); }
  bool u16(std::uint16_t& v) { return take(&v, 2); }
  bool u32(std::uint32_t& v) { return take(&v, 4); }
  bool text(std::string& s) {
    std::uint32_t n = 0;
    if (!u32(n) || n > left()) return false;
    s.assign(bytes_, at_, n);
    at_ += n;
    return true;
  }
  std::size_t left() const { return bytes_.size() - at_; }

private:
  bool take(void* v, std::size_t n) {
    if (n > left()) return false;
    std::memcpy(v, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

void write_queue_archive(std::ostream& out, const telemetry_manager_impl::queue_type& queue) {
  archive_writer w(out);
  w.text(signature);
  w.u16(archive_version);
  // sizeof int, long, float, double and 1 as an int: the reader's check of the native format.
  w.u8(4);
  w.u8(4);
  w.u8(4);
  w.u8(8);
  w.u32(1);
  // The manager and its list: not tracked, class version 0.
  w.u8(0);
  w.u32(0);
  w.u8(0);
  w.u32(0);
  std::uint32_t count = 0;
  for (const auto& entry : queue)
    if (entry) ++count;
  w.u32(count);
  w.u32(shared_pointer_version);
  std::uint32_t object_id = 0;
  for (const auto& entry : queue) {
    if (!entry) continue;
    if (object_id == 0) {
      // The first shared pointer: its class information, the entry's class
      // id, and the entry's (tracked through the pointer, version 0).
      w.u8(0);
      w.u32(shared_pointer_version);
      w.u16(static_cast<std::uint16_t>(entry_class_id));
      w.u8(1);
      w.u32(0);
    } else {
      w.u16(static_cast<std::uint16_t>(entry_class_id));
    }
    w.u32(object_id++);
    w.u32(entry->retry_count);
    w.text(entry->url);
  }
}

bool read_queue_archive(const std::string& bytes, telemetry_manager_impl::queue_type& queue) {
  archive_reader r(bytes);
  std::string text;
  std::uint16_t version = 0, class_id = 0;
  std::uint8_t int_size = 0, long_size = 0, float_size = 0, double_size = 0, tracking = 0;
  std::uint32_t one = 0, class_version = 0, count = 0, item_version = 0;
  if (!r.text(text) || text != signature || !r.u16(version) || version > archive_version || version < 8) return false;
  if (!r.u8(int_size) || !r.u8(long_size) || !r.u8(float_size) || !r.u8(double_size) || !r.u32(one)) return false;
  if (int_size != 4 || long_size != 4 || float_size != 4 || double_size != 8 || one != 1) return false;
  if (!r.u8(tracking) || !r.u32(class_version) || !r.u8(tracking) || !r.u32(class_version)) return false;
  if (!r.u32(count) || !r.u32(item_version)) return false;
  telemetry_manager_impl::queue_type read;
  // Entries are read one at a time: a damaged count costs what the file holds, no more.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i == 0) {
      std::uint32_t pointer_version = 0, entry_version = 0;
      std::uint8_t entry_tracking = 0;
      if (!r.u8(tracking) || !r.u32(pointer_version) || !r.u16(class_id) || !r.u8(entry_tracking) ||
          !r.u32(entry_version))
        return false;
      if (static_cast<std::int16_t>(class_id) != entry_class_id || entry_tracking != 1) return false;
    } else if (!r.u16(class_id) || static_cast<std::int16_t>(class_id) != entry_class_id) {
      return false;
    }
    std::uint32_t object_id = 0;
    auto entry = boost::make_shared<telemetry_manager_impl::send_params>();
    // Each entry is its own object: a reference back to an earlier one is not written by the manager.
    if (!r.u32(object_id) || object_id != i || !r.u32(entry->retry_count) || !r.text(entry->url)) return false;
    read.push_back(entry);
  }
  queue.swap(read);
  return true;
}

}  // namespace sarvel::core::detail
