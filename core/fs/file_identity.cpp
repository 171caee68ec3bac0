#include "core/fs/file_identity.hpp"
#include "core/fs/nt_types.hpp"

#include "core/fs/path_rules.hpp"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/functional/hash.hpp>
#include <winioctl.h>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace sarvel::core::detail {
namespace {

using nt::io_status_block;

struct counted_string {
  USHORT length;
  USHORT maximum_length;
  PWSTR buffer;
};

struct object_attributes {
  ULONG length;
  HANDLE root_directory;
  counted_string* object_name;
  ULONG attributes;
  PVOID security_descriptor;
  PVOID security_quality_of_service;
};

// The directory entry of information class 38.
struct id_full_dir_information {
  ULONG next_entry_offset;
  ULONG file_index;
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  LARGE_INTEGER end_of_file;
  LARGE_INTEGER allocation_size;
  ULONG file_attributes;
  ULONG file_name_length;
  ULONG ea_size;
  LARGE_INTEGER file_id;
  WCHAR file_name[1];
};

struct file_id_descriptor {
  DWORD size;
  DWORD type;
  union {
    LARGE_INTEGER file_id;
    GUID object_id;
  };
};
static_assert(sizeof(file_id_descriptor) == 24, "descriptor size");

using nt_query_directory_file_fn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, io_status_block*, PVOID, ULONG, ULONG,
                                               BOOLEAN, counted_string*, BOOLEAN);
using nt_create_file_fn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, object_attributes*, io_status_block*, PLARGE_INTEGER,
                                       ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using open_file_by_id_fn = HANDLE(WINAPI*)(HANDLE, file_id_descriptor*, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD);

constexpr LONG status_unmappable_character = LONG(0xC0000162);
constexpr ULONG file_id_full_directory_information = 38;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t max_name_units = 256;
constexpr DWORD reparse_buffer_bytes = 0x4008;
constexpr DWORD reparse_tag_mount_point = 0xA0000003;
constexpr DWORD reparse_tag_symlink = 0xA000000C;

// Looked up once; the first stored value wins when first uses race.
template <class Fn>
Fn lookup(std::atomic<void*>& slot, const wchar_t* library, const char* name) {
  void* known = slot.load();
  if (known) return reinterpret_cast<Fn>(known);
  HMODULE module = LoadLibraryW(library);
  if (!module) return nullptr;
  void* found = reinterpret_cast<void*>(GetProcAddress(module, name));
  // ntdll and kernel32 stay loaded for the life of the process.
  FreeLibrary(module);
  if (!found) return nullptr;
  void* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, found)) found = expected;
  return reinterpret_cast<Fn>(found);
}

std::atomic<void*> query_directory_slot{nullptr};
std::atomic<void*> create_file_slot{nullptr};
std::atomic<void*> open_by_id_slot{nullptr};

boost::system::error_code last_error() {
  return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

boost::system::error_code win_error(DWORD code) {
  return boost::system::error_code(static_cast<int>(code), boost::system::system_category());
}

std::uint64_t to_u64(const LARGE_INTEGER& value) { return static_cast<std::uint64_t>(value.QuadPart); }
std::uint64_t to_u64(const FILETIME& value) {
  return (std::uint64_t(value.dwHighDateTime) << 32) | value.dwLowDateTime;
}

const std::map<std::uint32_t, std::wstring>& volume_devices() {
  static const std::map<std::uint32_t, std::wstring> devices = [] {
    std::map<std::uint32_t, std::wstring> map;
    std::vector<wchar_t> buffer;
    DWORD needed = GetLogicalDriveStringsW(0, nullptr);
    while (needed != 0) {
      buffer.assign(needed + 1, 0);
      const DWORD got = GetLogicalDriveStringsW(DWORD(buffer.size()), buffer.data());
      if (got == 0) return map;
      if (got < buffer.size()) break;
      needed = got + 64;
    }
    for (const wchar_t* drive = buffer.data(); drive && *drive; drive += std::wcslen(drive) + 1) {
      const UINT type = GetDriveTypeW(drive);
      if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR || type == DRIVE_REMOVABLE) continue;
      DWORD serial = 0;
      if (!GetVolumeInformationW(drive, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) continue;
      const wchar_t* colon = std::wcschr(drive, L':');
      if (!colon) continue;
      map.emplace(serial, L"\\\\.\\" + std::wstring(drive, colon + 1));
    }
    return map;
  }();
  return devices;
}

// Wine answers a volume's serial through its mount manager, another process,
// some 0.7 ms a call against microseconds for the rest of a record, and every
// record read by path asks it of the parent folder. The serial is kept per
// folder path with the folder's own index, so that a folder replaced, or a
// junction now leading elsewhere, is asked again.
struct folder_serial {
  std::uint64_t folder_index = 0;
  std::uint32_t serial = 0;
};
constexpr std::size_t folder_serials_kept = 512;
struct folder_serial_list {
  std::mutex lock;
  std::unordered_map<std::wstring, folder_serial> known;
};

// Never destroyed: a record may be read by a thread that outlives the statics.
folder_serial_list& folder_serials() {
  static folder_serial_list* list = new folder_serial_list();
  return *list;
}

bool has_wildcard(const std::wstring& name) { return name.find_first_of(L"*?<>\"") != std::wstring::npos; }

}  // namespace

bool file_id::less(const file_id& other) const {
  if (volume_serial != other.volume_serial) return volume_serial < other.volume_serial;
  const std::uint64_t a = index();
  const std::uint64_t b = other.index();
  return a < b;
}

std::size_t file_id::hash() const {
  std::size_t seed = 0;
  boost::hash_combine(seed, volume_serial);
  boost::hash_combine(seed, index_high);
  boost::hash_combine(seed, index_low);
  return seed;
}

void file_id::save(std::ostream& out) const {
  write_varint32(out, volume_serial);
  write_varint32(out, index_low);
  write_varint32(out, index_high);
}

bool file_id::load(std::istream& in) {
  return read_varint32(in, volume_serial) && read_varint32(in, index_low) && read_varint32(in, index_high);
}

void write_varint32(std::ostream& out, std::uint32_t value) { write_varint64(out, value); }

void write_varint64(std::ostream& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.put(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.put(static_cast<char>(value));
}

namespace {
bool read_varint(std::istream& in, std::uint64_t& value, unsigned max_bytes) {
  std::uint64_t result = 0;
  for (unsigned i = 0; i < max_bytes; ++i) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) return false;
    result |= std::uint64_t(c & 0x7F) << (7 * i);
    if ((c & 0x80) == 0) {
      value = result;
      return true;
    }
  }
  // Too many continuation bytes: a damaged record, not a value.
  in.setstate(std::ios::failbit);
  return false;
}
}  // namespace

bool read_varint32(std::istream& in, std::uint32_t& value) {
  std::uint64_t wide = 0;
  if (!read_varint(in, wide, 5)) return false;
  value = static_cast<std::uint32_t>(wide);
  return true;
}

bool read_varint64(std::istream& in, std::uint64_t& value) { return read_varint(in, value, 10); }

file_record::file_record() { reset(); }

file_record::file_record(bool is_directory) {
  reset();
  if (is_directory) kind_word.assign(kind_directory, 0);
}

file_record::file_record(std::uint64_t size_value) {
  reset();
  kind_word.assign(kind_file, 0);
  size = size_value;
}

file_record::file_record(unsigned kind, const file_id& id_value, std::uint64_t size_value, std::uint64_t write) {
  reset();
  kind_word.assign(kind, 0);
  id = id_value;
  size = size_value;
  write_time = write;
}

file_record::file_record(boost::system::error_code& error, const boost::filesystem::path& p, bool follow_links) {
  reset();
  read(error, p, boost::none, follow_links ? follow_depth : 0);
}

file_record::file_record(const boost::filesystem::path& p, bool follow_links) {
  reset();
  boost::system::error_code ignored;
  read(ignored, p, boost::none, follow_links ? follow_depth : 0);
}

file_record::file_record(boost::system::error_code& error, const boost::filesystem::path& p,
                         const boost::filesystem::path& root) {
  reset();
  read(error, p, root, follow_depth);
}

file_record::file_record(const boost::filesystem::path& p, const boost::filesystem::path& root) {
  reset();
  boost::system::error_code ignored;
  read(ignored, p, root, follow_depth);
}

file_record::file_record(const file_id& id_value) {
  reset();
  boost::system::error_code ignored;
  read_by_id(ignored, id_value);
}

file_record::file_record(HANDLE handle) {
  reset();
  boost::system::error_code ignored;
  read_by_handle(ignored, handle);
}

void file_record::reset() {
  kind_word.assign(kind_none, 0);
  id.clear();
  write_time = change_time = access_time = size = 0;
}

unsigned file_record::kind() const { return kind_word.kind(); }
bool file_record::has_flag(unsigned flag) const { return kind_word.flag(flag); }

HANDLE file_record::open_directory(boost::system::error_code& error, const boost::filesystem::path& p) {
  HANDLE folder = CreateFileW(p.empty() ? L"." : p.c_str(), FILE_READ_DATA, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) error = last_error();
  return folder;
}

bool file_record::read(boost::system::error_code& error, const boost::filesystem::path& p,
                       const boost::optional<boost::filesystem::path>& root, int depth) {
  const std::wstring& text = p.native();
  const unsigned root_units = root_length(text);
  if (root_units != 0 && root_units == text.size()) {
    std::wstring folder_text = text;
    if (folder_text.back() != L'\\' && folder_text.back() != L'/') folder_text.push_back(L'\\');
    HANDLE folder = open_directory(error, folder_text);
    if (folder == INVALID_HANDLE_VALUE) return false;
    read_by_handle(error, folder);
    CloseHandle(folder);
    return true;
  }
  HANDLE folder = open_directory(error, p.parent_path());
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool ok = query_in_directory(error, folder, p, root, depth);
  CloseHandle(folder);
  return ok;
}

bool file_record::from_directory_entry(const void* data, std::uint32_t volume_serial) {
  const auto* entry = static_cast<const id_full_dir_information*>(data);
  if (entry->file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  id.volume_serial = volume_serial;
  id.index_low = static_cast<std::uint32_t>(to_u64(entry->file_id));
  id.index_high = static_cast<std::uint32_t>(to_u64(entry->file_id) >> 32);
  write_time = to_u64(entry->last_write_time);
  change_time = to_u64(entry->change_time);
  access_time = to_u64(entry->last_access_time);
  if (entry->file_attributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind_word.assign(kind_directory, 0);
    kind_word.set_flag(flag_directory, true);
  } else {
    kind_word.assign(kind_file, 0);
    kind_word.set_flag(flag_file, true);
    size = to_u64(entry->end_of_file);
  }
  return true;
}

long query_directory_entries(HANDLE folder, void* buffer, unsigned long size, bool restart) {
  const auto query = lookup<nt_query_directory_file_fn>(query_directory_slot, L"ntdll.dll", "NtQueryDirectoryFile");
  if (!query) return LONG(0xC0000002);  // STATUS_NOT_IMPLEMENTED
  io_status_block status_block{};
  return query(folder, nullptr, nullptr, nullptr, &status_block, buffer, size, file_id_full_directory_information,
               FALSE, nullptr, restart ? TRUE : FALSE);
}

directory_entry_view directory_entry_at(const void* data) {
  const auto* entry = static_cast<const id_full_dir_information*>(data);
  directory_entry_view view;
  view.next_offset = entry->next_entry_offset;
  view.name.assign(entry->file_name, entry->file_name_length / sizeof(wchar_t));
  return view;
}

bool file_index_of(HANDLE handle, std::uint64_t& index) {
  const auto query = nt::query_information_file();
  if (!query) return false;
  LARGE_INTEGER internal{};
  io_status_block status_block{};
  constexpr ULONG file_internal_information = 6;
  if (query(handle, &status_block, &internal, sizeof(internal), file_internal_information) != 0) return false;
  index = to_u64(internal);
  return true;
}

bool folder_volume_serial(HANDLE folder, const std::wstring& path, std::uint32_t& serial) {
  std::uint64_t index = 0;
  const bool indexed = file_index_of(folder, index);
  folder_serial_list& list = folder_serials();
  if (indexed) {
    std::lock_guard<std::mutex> guard(list.lock);
    const auto known = list.known.find(path);
    if (known != list.known.end() && known->second.folder_index == index) {
      serial = known->second.serial;
      return true;
    }
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder, &info)) return false;
  serial = info.dwVolumeSerialNumber;
  if (indexed) {
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.known.size() >= folder_serials_kept) list.known.clear();
    list.known[path] = folder_serial{index, serial};
  }
  return true;
}

bool file_record::query_in_directory(boost::system::error_code& error, HANDLE folder,
                                     const boost::filesystem::path& p,
                                     const boost::optional<boost::filesystem::path>& root, int depth) {
  std::uint32_t volume_serial = 0;
  if (!folder_volume_serial(folder, p.parent_path().native(), volume_serial)) {
    error = last_error();
    return false;
  }
  id.volume_serial = volume_serial;

  const auto query = lookup<nt_query_directory_file_fn>(query_directory_slot, L"ntdll.dll", "NtQueryDirectoryFile");
  if (!query) {
    error = last_error();
    return false;
  }

  const std::wstring& text = p.native();
  const std::size_t cut = text.find_last_of(L"\\/");
  std::wstring name = cut == std::wstring::npos ? text : text.substr(cut + 1);
  if (name.empty() || name.size() > max_name_units) {
    error = win_error(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // The query takes a pattern: a wildcard would describe some other entry.
  if (has_wildcard(name)) {
    error = win_error(ERROR_INVALID_NAME);
    return false;
  }

  alignas(8) unsigned char buffer[598] = {};
  io_status_block status_block{};
  counted_string pattern{USHORT(name.size() * sizeof(wchar_t)), 512, name.data()};
  const LONG status = query(folder, nullptr, nullptr, nullptr, &status_block, buffer, sizeof(buffer),
                            file_id_full_directory_information, TRUE, &pattern, FALSE);
  if (status == status_unmappable_character) {
    error.clear();
    HANDLE item = CreateFileW(text.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (item != INVALID_HANDLE_VALUE) {
      read_by_handle(error, item);
      CloseHandle(item);
      return !error;
    }
  }
  if (status != 0) {
    error = ntstatus_to_error(status);
    return false;
  }

  const auto* entry = reinterpret_cast<const id_full_dir_information*>(buffer);
  if (from_directory_entry(entry, volume_serial)) {
    error.clear();
    return true;
  }

  boost::system::error_code reparse_error;
  boost::filesystem::path target = read_reparse_point(long_path_of(text, false), reparse_error);
  if (reparse_error) {
    error = reparse_error;
    return false;
  }
  target = absolute_path_from(p.parent_path(), target).lexically_normal();

  bool record_as_link = depth == 0;
  if (!record_as_link && root)
    record_as_link = is_subpath(target.native(), root->native(), true) || is_within_by_identity(*root, target);

  if (!record_as_link) {
    if (!read(error, target, root, depth - 1)) return false;
    kind_word.set_flag(flag_through_link, true);
    return true;
  }

  id.index_low = static_cast<std::uint32_t>(to_u64(entry->file_id));
  id.index_high = static_cast<std::uint32_t>(to_u64(entry->file_id) >> 32);
  write_time = to_u64(entry->last_write_time);
  change_time = to_u64(entry->change_time);
  access_time = to_u64(entry->last_access_time);
  size = to_u64(entry->end_of_file);
  kind_word.assign(kind_link, 0);
  const DWORD attributes = GetFileAttributesW(long_path_of(target.native(), false).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (depth > 0) {
      error = last_error();
      return false;
    }
    error.clear();
    return true;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) kind_word.set_flag(flag_through_link, true);
  kind_word.set_flag((attributes & FILE_ATTRIBUTE_DIRECTORY) ? flag_directory : flag_file, true);
  error.clear();
  return true;
}

void file_record::read_by_handle(boost::system::error_code& error, HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    error = last_error();
    return;
  }
  id.volume_serial = info.dwVolumeSerialNumber;
  id.index_low = info.nFileIndexLow;
  id.index_high = info.nFileIndexHigh;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    kind_word.assign(kind_link, 0);
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind_word.assign(kind_directory, 0);
    kind_word.set_flag(flag_directory, true);
  } else {
    kind_word.assign(kind_file, 0);
    kind_word.set_flag(flag_file, true);
  }
  write_time = to_u64(info.ftLastWriteTime);
  change_time = std::max(to_u64(info.ftCreationTime), write_time);
  access_time = to_u64(info.ftLastAccessTime);
  size = (std::uint64_t(info.nFileSizeHigh) << 32) + info.nFileSizeLow;
  error.clear();
}

void file_record::read_by_id(boost::system::error_code& error, const file_id& id_value) {
  HANDLE volume = open_volume_by_serial(error, id_value.volume_serial);
  if (volume == INVALID_HANDLE_VALUE) return;
  HANDLE file = open_file_by_id(error, volume, id_value.index_low, id_value.index_high);
  if (file != INVALID_HANDLE_VALUE) {
    read_by_handle(error, file);
    CloseHandle(file);
  }
  CloseHandle(volume);
}

bool file_record::operator==(const file_record& other) const {
  return kind_word.same_kind(other.kind_word) && id.equals(other.id) && write_time == other.write_time &&
         size == other.size;
}

bool file_record::same_local_state(const file_record& other) const {
  return kind_word.same_basic_kind(other.kind_word) && id.equals(other.id) && write_time == other.write_time &&
         size == other.size;
}

void file_record::save(std::ostream& out) const {
  write_varint32(out, kind_word.word());
  id.save(out);
  write_varint64(out, write_time);
  write_varint64(out, size);
}

bool file_record::load(std::istream& in) {
  std::uint32_t word = 0;
  if (!read_varint32(in, word)) return false;
  kind_word.assign(word & 7u, (word >> 3) & 0x3FFFFFu);
  if (!id.load(in)) return false;
  if (!read_varint64(in, write_time)) return false;
  if (!read_varint64(in, size)) return false;
  change_time = access_time = write_time;
  return true;
}

std::size_t file_record::hash() const {
  std::size_t seed = 0;
  boost::hash_combine(seed, id.hash());
  boost::hash_combine(seed, boost::hash<std::uint64_t>()(write_time));
  boost::hash_combine(seed, boost::hash<std::uint64_t>()(size));
  return seed;
}

boost::posix_time::ptime file_time_to_ptime(std::uint32_t low, std::uint32_t high) {
  FILETIME ft{low, high};
  return boost::posix_time::from_ftime<boost::posix_time::ptime>(ft);
}

HANDLE open_volume_by_serial(boost::system::error_code& error, std::uint32_t serial) {
  const auto& devices = volume_devices();
  const auto found = devices.find(serial);
  if (found == devices.end()) {
    error = win_error(ERROR_INVALID_DRIVE);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE volume = CreateFileW(found->second.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) error = last_error();
  return volume;
}

HANDLE open_file_by_id(boost::system::error_code& error, HANDLE volume, std::uint32_t index_low,
                       std::uint32_t index_high) {
  const LONGLONG index = static_cast<LONGLONG>((std::uint64_t(index_high) << 32) | index_low);
  // The system call exists from NT 6 on; its absence marks an NT 5 system.
  if (const auto open_by_id = lookup<open_file_by_id_fn>(open_by_id_slot, L"kernel32.dll", "OpenFileById")) {
    file_id_descriptor descriptor{};
    descriptor.size = sizeof(descriptor);
    descriptor.type = 0;
    descriptor.file_id.QuadPart = index;
    HANDLE file = open_by_id(volume, &descriptor, FILE_READ_ATTRIBUTES, share_all, nullptr, 0);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
      error = last_error();
      return INVALID_HANDLE_VALUE;
    }
    error.clear();
    return file;
  }
  const auto create = lookup<nt_create_file_fn>(create_file_slot, L"ntdll.dll", "NtCreateFile");
  if (!create) {
    error = win_error(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  LONGLONG index_bytes = index;
  counted_string name{8, 8, reinterpret_cast<PWSTR>(&index_bytes)};
  object_attributes attributes{sizeof(object_attributes), volume, &name, 0x40, nullptr, nullptr};
  io_status_block status_block{};
  HANDLE file = nullptr;
  const LONG status = create(&file, FILE_READ_ATTRIBUTES, &attributes, &status_block, nullptr, FILE_ATTRIBUTE_NORMAL,
                             share_all, 1, 0x2040, nullptr, 0);
  if (status != 0) {
    error = ntstatus_to_error(status);
    return INVALID_HANDLE_VALUE;
  }
  error.clear();
  return file;
}

boost::system::error_code ntstatus_to_error(long status) {
  OVERLAPPED overlapped{};
  overlapped.Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(status));
  DWORD transferred = 0;
  GetOverlappedResult(nullptr, &overlapped, &transferred, FALSE);
  return last_error();
}

boost::filesystem::path read_reparse_point(const boost::filesystem::path& p, boost::system::error_code& error) {
  HANDLE handle = CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    error = last_error();
    return boost::filesystem::path();
  }
  std::vector<unsigned char> buffer(reparse_buffer_bytes);
  DWORD returned = 0;
  std::wstring target;
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), reparse_buffer_bytes, &returned,
                       nullptr)) {
    error = last_error();
  } else {
    DWORD tag = 0;
    std::memcpy(&tag, buffer.data(), 4);
    std::size_t path_offset = 0;
    if (tag == reparse_tag_mount_point)
      path_offset = 16;
    else if (tag == reparse_tag_symlink)
      path_offset = 20;
    if (path_offset == 0) {
      error = win_error(ERROR_NOT_A_REPARSE_POINT);
    } else {
      USHORT fields[4] = {};
      std::memcpy(fields, buffer.data() + 8, sizeof(fields));
      const auto take = [&](USHORT offset, USHORT length) {
        const std::size_t start = path_offset + offset;
        if (start + length > buffer.size()) return std::wstring();
        std::wstring text(length / 2, L'\0');
        std::memcpy(&text[0], buffer.data() + start, length / 2 * 2);
        return text;
      };
      target = take(fields[2], fields[3]);
      // Some tools write junctions without a print name; the substitute name then says where it points.
      if (target.empty()) {
        target = take(fields[0], fields[1]);
        if (target.compare(0, 4, L"\\??\\") == 0) target.erase(0, 4);
      }
      error.clear();
    }
  }
  CloseHandle(handle);
  if (error) return boost::filesystem::path();
  boost::filesystem::path result(target);
  if (!target.empty() && (target.back() == L'\\' || target.back() == L'/') && root_length(target) != target.size())
    result = boost::filesystem::path(target.substr(0, target.size() - 1));
  return result;
}

boost::optional<plain_kind> plain_item(const boost::filesystem::path& p, std::uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return plain_kind::missing;
    return boost::none;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return boost::none;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return plain_kind::folder;
  if (size) *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return plain_kind::file;
}

}  // namespace sarvel::core::detail
