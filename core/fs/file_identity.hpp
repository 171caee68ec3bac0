#pragma once
// Identity and description of one local item, read without opening the item:
// through its parent folder, by file identity, or from an open handle.
#include "core/util/byte_buffer.hpp"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>
#include <windows.h>
#include <cstdint>
#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

struct file_id {
  std::uint32_t volume_serial = 0;
  std::uint32_t index_low = 0;
  std::uint32_t index_high = 0;

  void clear() { volume_serial = index_low = index_high = 0; }
  // The identity within the volume, as one number.
  std::uint64_t index() const { return (std::uint64_t(index_high) << 32) | index_low; }
  bool equals(const file_id& other) const {
    return volume_serial == other.volume_serial && index_low == other.index_low && index_high == other.index_high;
  }
  bool differs(const file_id& other) const { return !equals(other); }
  bool less(const file_id& other) const;
  std::size_t hash() const;
  void save(std::ostream& out) const;
  bool load(std::istream& in);

  bool operator==(const file_id& other) const { return equals(other); }
  bool operator!=(const file_id& other) const { return differs(other); }
  bool operator<(const file_id& other) const { return less(other); }
};

struct file_id_hash {
  std::size_t operator()(const file_id& id) const { return id.hash(); }
};

// Kind values of the record's kind word.
enum file_kind : unsigned { kind_none = 0, kind_file = 1, kind_directory = 2, kind_link = 3 };
// Flags of the kind word set by these reads.
enum file_kind_flag : unsigned { flag_through_link = 0, flag_file = 1, flag_directory = 2 };

class file_record {
public:
  // Depth of link following when links are followed.
  static constexpr int follow_depth = 10;

  file_record();
  explicit file_record(bool is_directory);
  explicit file_record(std::uint64_t size);
  file_record(unsigned kind, const file_id& id, std::uint64_t size, std::uint64_t write_time);
  file_record(boost::system::error_code& error, const boost::filesystem::path& p, bool follow_links);
  file_record(const boost::filesystem::path& p, bool follow_links);
  file_record(boost::system::error_code& error, const boost::filesystem::path& p, const boost::filesystem::path& root);
  file_record(const boost::filesystem::path& p, const boost::filesystem::path& root);
  explicit file_record(const file_id& id);
  explicit file_record(HANDLE handle);

  bool read(boost::system::error_code& error, const boost::filesystem::path& p,
            const boost::optional<boost::filesystem::path>& root, int depth);
  void read_by_handle(boost::system::error_code& error, HANDLE handle);
  // From one entry of a FileIdFullDirectoryInformation listing, as the read by
  // path gives it; false for a reparse point, which only that read describes.
  bool from_directory_entry(const void* entry, std::uint32_t volume_serial);
  void read_by_id(boost::system::error_code& error, const file_id& id);

  bool operator==(const file_record& other) const;
  bool operator!=(const file_record& other) const { return !(*this == other); }
  bool same_local_state(const file_record& other) const;

  void save(std::ostream& out) const;
  bool load(std::istream& in);
  std::size_t hash() const;

  unsigned kind() const;
  bool has_flag(unsigned flag) const;

  item_kind_word kind_word;
  file_id id;
  std::uint64_t write_time = 0;
  std::uint64_t change_time = 0;
  std::uint64_t access_time = 0;
  std::uint64_t size = 0;

private:
  void reset();
  bool query_in_directory(boost::system::error_code& error, HANDLE folder, const boost::filesystem::path& p,
                          const boost::optional<boost::filesystem::path>& root, int depth);
  static HANDLE open_directory(boost::system::error_code& error, const boost::filesystem::path& p);
};

boost::posix_time::ptime file_time_to_ptime(std::uint32_t low, std::uint32_t high);

// Handles from these are owned by the caller (INVALID_HANDLE_VALUE on failure).
HANDLE open_volume_by_serial(boost::system::error_code& error, std::uint32_t serial);
HANDLE open_file_by_id(boost::system::error_code& error, HANDLE volume, std::uint32_t index_low,
                       std::uint32_t index_high);

boost::system::error_code ntstatus_to_error(long status);

// The file index of an open item (its identity within the volume), without the
// volume's serial; false when it cannot be read.
bool file_index_of(HANDLE handle, std::uint64_t& index);

// The volume serial of an open folder, `path` the name it was opened by; false
// with the system's last error when it cannot be read.
bool folder_volume_serial(HANDLE folder, const std::wstring& path, std::uint32_t& serial);

// One batch of FileIdFullDirectoryInformation entries of an open folder; the
// NTSTATUS (0x80000006 when no entries are left).
long query_directory_entries(HANDLE folder, void* buffer, unsigned long size, bool restart);
struct directory_entry_view {
  unsigned long next_offset = 0;  // 0 for the batch's last entry
  std::wstring name;
};
directory_entry_view directory_entry_at(const void* entry);

// The print name a symbolic link or junction stores; empty on error.
boost::filesystem::path read_reparse_point(const boost::filesystem::path& p, boost::system::error_code& error);

void write_varint32(std::ostream& out, std::uint32_t value);
void write_varint64(std::ostream& out, std::uint64_t value);
bool read_varint32(std::istream& in, std::uint32_t& value);
bool read_varint64(std::istream& in, std::uint64_t& value);

// What an item is, asked without opening it: a record or a status opens the
// item, two calls into Wine's server, and for a name that is not there a search
// of its folder. None for a reparse point (a link is for the callers' own road)
// and for failures other than a missing name. `size` gets a file's size.
enum class plain_kind { missing, folder, file };
boost::optional<plain_kind> plain_item(const boost::filesystem::path& p, std::uint64_t* size = nullptr);

}  // namespace sarvel::core::detail
