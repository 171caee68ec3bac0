#include "core/monitor/win_iocp_dir_monitor_service.hpp"

#include "core/fs/path_rules.hpp"

#include <boost/asio/windows/overlapped_ptr.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <cstring>
#include <string>
#include <windows.h>

namespace sarvel::core::win {

namespace {

using detail::dir_monitor_event;

// The error every failed open is reported with, whatever the system said:
// users only need to know that the watch is not running.
constexpr int open_failed = 10022;

// Offsets of FILE_NOTIFY_INFORMATION.
constexpr std::size_t record_header = 12;

std::uint32_t read_u32(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool kind_of_action(std::uint32_t action, dir_monitor_event::event_type& kind) {
  switch (action) {
    case FILE_ACTION_ADDED:
      kind = dir_monitor_event::event_create;
      return true;
    case FILE_ACTION_REMOVED:
      kind = dir_monitor_event::event_delete;
      return true;
    case FILE_ACTION_MODIFIED:
      kind = dir_monitor_event::event_modify;
      return true;
    // The two rename halves cross over: users rely on 4 being the new name.
    case FILE_ACTION_RENAMED_OLD_NAME:
      kind = dir_monitor_event::event_rename_old;
      return true;
    case FILE_ACTION_RENAMED_NEW_NAME:
      kind = dir_monitor_event::event_rename_new;
      return true;
    default:
      return false;
  }
}

bool escapes_base(const std::wstring& relative) {
  return relative == L".." || relative.compare(0, 3, L"..\\") == 0 || detail::root_length(relative) != 0 ||
         detail::long_prefix_length(relative) != 0;
}

boost::filesystem::path relative_name(const boost::filesystem::path& directory, const std::wstring& name) {
  std::wstring relative = detail::relative_path_between(directory.native(), name);
  // A reported name always lies inside the directory. A result outside it only
  // means that the long form of the directory and of the joined name disagree
  // (the item is gone and the directory was given in another form): the
  // name itself is then the best answer.
  if (escapes_base(relative)) {
    relative = name;
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
  }
  return relative;
}

boost::system::error_code system_error_code(DWORD code) {
  return boost::system::error_code(static_cast<int>(code), boost::system::system_category());
}

}  // namespace

void decode_notifications(const unsigned char* data, std::size_t bytes, const boost::filesystem::path& directory,
                          std::deque<dir_monitor_event>& batch) {
  std::size_t remaining = bytes;
  const unsigned char* record = data;
  while (remaining > 0) {
    // The byte count bounds every read: a record cut short is not decoded.
    if (remaining < record_header) break;
    const std::uint32_t next = read_u32(record);
    const std::uint32_t action = read_u32(record + 4);
    const std::uint32_t name_bytes = read_u32(record + 8);
    if (name_bytes > remaining - record_header) break;

    dir_monitor_event::event_type kind;
    if (kind_of_action(action, kind)) {
      std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
      if (!name.empty()) std::memcpy(&name[0], record + record_header, name.size() * sizeof(wchar_t));
      batch.emplace_back(kind, relative_name(directory, name));
    }

    if (next == 0 || next > remaining) break;
    remaining -= next;
    record += next;
  }
}

win_iocp_dir_monitor_service::event_handler::event_handler(const boost::filesystem::path& directory)
    : buffer_(new std::uint32_t[buffer_size / sizeof(std::uint32_t)]()), path_(directory) {}

win_iocp_dir_monitor_service::event_handler::~event_handler() = default;

win_iocp_dir_monitor_service::basic_event_handler::basic_event_handler(const boost::filesystem::path& directory,
                                                                      handler_type handler)
    : event_handler(directory), handler_(std::move(handler)) {}

void win_iocp_dir_monitor_service::basic_event_handler::on_complete(const boost::system::error_code& error,
                                                                   std::size_t bytes) {
  std::deque<dir_monitor_event> batch;
  decode_notifications(reinterpret_cast<const unsigned char*>(buffer_.get()),
                       std::min<std::size_t>(bytes, buffer_size), path_, batch);
  handler_(error, batch);
}

win_iocp_dir_monitor_service::win_iocp_dir_monitor_service(boost::asio::io_context& io)
    : boost::asio::io_context::service(io) {}

win_iocp_dir_monitor_service::~win_iocp_dir_monitor_service() = default;

void win_iocp_dir_monitor_service::construct(implementation_type& impl) {
  impl.handle.reset();
  impl.path.clear();
  impl.recursive = true;
  boost::mutex::scoped_lock lock(mutex_);
  impl.prev = nullptr;
  impl.next = impl_list_;
  if (impl_list_) impl_list_->prev = &impl;
  impl_list_ = &impl;
}

void win_iocp_dir_monitor_service::destroy(implementation_type& impl) {
  // One lock for both steps: the shut-down may be closing the same
  // implementation on another thread.
  boost::mutex::scoped_lock lock(mutex_);
  try {
    close(impl);
  } catch (const boost::system::system_error&) {
  }
  if (impl_list_ == &impl) impl_list_ = impl.next;
  if (impl.prev) impl.prev->next = impl.next;
  if (impl.next) impl.next->prev = impl.prev;
  impl.prev = impl.next = nullptr;
}

void win_iocp_dir_monitor_service::set_recursive(implementation_type& impl, bool recursive) {
  impl.recursive = recursive;
}

void win_iocp_dir_monitor_service::async_monitor(implementation_type& impl,
                                                 const boost::filesystem::path& directory, handler_type handler) {
  auto request = boost::make_shared<basic_event_handler>(directory, std::move(handler));

  boost::mutex::scoped_lock lock(mutex_);
  boost::asio::windows::overlapped_ptr operation(
      get_io_context(), [request](const boost::system::error_code& error, std::size_t bytes) {
        request->on_complete(error, bytes);
      });

  if (impl.handle && impl.path != directory) close(impl);

  if (!impl.handle) {
    // No FILE_SHARE_DELETE: the watched directory cannot be renamed or removed
    // under the watch.
    const HANDLE native = ::CreateFileW(directory.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr);
    if (native == INVALID_HANDLE_VALUE) {
      operation.complete(system_error_code(open_failed), 0);
      return;
    }
    auto handle = std::make_unique<boost::asio::windows::stream_handle>(get_io_context());
    try {
      handle->assign(native);
    } catch (...) {
      ::CloseHandle(native);
      throw;
    }
    impl.handle = std::move(handle);
  }
  impl.path = directory;

  DWORD returned = 0;
  const BOOL started = ::ReadDirectoryChangesW(impl.handle->native_handle(), request->buffer(), buffer_size,
                                               impl.recursive ? TRUE : FALSE, notify_filter, &returned,
                                               operation.get(), nullptr);
  const DWORD last_error = started ? ERROR_SUCCESS : ::GetLastError();
  if (started || last_error == ERROR_IO_PENDING) {
    operation.release();
  } else {
    operation.complete(system_error_code(last_error), 0);
  }
}

void win_iocp_dir_monitor_service::shutdown() {
  boost::mutex::scoped_lock lock(mutex_);
  for (implementation_type* impl = impl_list_; impl; impl = impl->next) {
    try {
      close(*impl);
    } catch (const boost::system::system_error&) {
    }
  }
}

void win_iocp_dir_monitor_service::close(implementation_type& impl) {
  if (!impl.handle) return;
  // A request still pending on the handle completes once more, with no records.
  std::unique_ptr<boost::asio::windows::stream_handle> handle = std::move(impl.handle);
  impl.path.clear();
  handle->close();
}

}  // namespace sarvel::core::win
