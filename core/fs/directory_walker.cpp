#include "core/fs/directory_walker.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <chrono>

namespace sarvel::util::detail {
namespace fs = boost::filesystem;
namespace {

// One slice of work; then the step is posted again so that other handlers run.
constexpr std::chrono::milliseconds slice{100};

fs::path long_form(const fs::path& p) { return core::detail::long_path_of(p.native(), false); }

directory_walker_impl::increment_fault walker_increment_fault = nullptr;

// One batch of entries per query; a folder of a thousand names takes a few.
constexpr std::size_t walker_batch_bytes = 64 * 1024;
constexpr long walker_no_more_files = long(0x80000006);

}  // namespace

directory_walker_impl::directory_walker_impl(boost::asio::io_context& io) : io_(io) {}

void directory_walker_impl::set_increment_fault_for_tests(increment_fault fault) { walker_increment_fault = fault; }

bool directory_walker_impl::advance(iterator_list& list) {
  boost::system::error_code error;
  if (walker_increment_fault) error = walker_increment_fault(list.back().folder);
  if (!error) list.back().it.increment(error);
  if (error) {
    // A folder read only in part must not pass for a complete one: the
    // entries not reached would count as gone.
    error_ = error;
    list.clear();
    return false;
  }
  return true;
}

void directory_walker_impl::async_walk(const fs::path& root, walk_handler handler) {
  iterators_ = boost::make_shared<iterator_list>();
  error_.clear();
  try {
    const fs::path folder = long_form(root);
    iterators_->push_back(level{fs::directory_iterator(folder), folder});
    if (iterators_->back().it == fs::directory_iterator()) iterators_->pop_back();
  } catch (const fs::filesystem_error& e) {
    error_ = e.code();
    iterators_->clear();
  } catch (...) {
    iterators_->clear();
  }
  boost::asio::post(io_, boost::bind(&directory_walker_impl::step, this, boost::weak_ptr<iterator_list>(iterators_),
                                     handler, &io_));
}

void directory_walker_impl::async_walk_tree(const fs::path& root, tree_handler handler) {
  iterators_ = boost::make_shared<iterator_list>();
  error_.clear();
  try {
    const fs::path folder = long_form(root);
    iterators_->push_back(level{fs::directory_iterator(folder), folder});
    if (iterators_->back().it == fs::directory_iterator()) iterators_->pop_back();
  } catch (...) {
    iterators_->clear();
  }
  boost::asio::post(io_, boost::bind(&directory_walker_impl::tree_step, this,
                                     boost::weak_ptr<iterator_list>(iterators_), handler, &io_));
}

directory_walker_impl::record_batch::~record_batch() {
  if (folder) CloseHandle(static_cast<HANDLE>(folder));
}

void directory_walker_impl::async_walk_records(const fs::path& root, record_handler handler) {
  records_ = boost::make_shared<record_batch>();
  error_.clear();
  record_batch& batch = *records_;
  batch.path = long_form(root);
  HANDLE folder = CreateFileW(batch.path.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::uint32_t serial = 0;
  if (folder == INVALID_HANDLE_VALUE) {
    error_ = boost::system::error_code(int(GetLastError()), boost::system::system_category());
    batch.done = true;
  } else {
    batch.folder = folder;
    if (sarvel::core::detail::folder_volume_serial(folder, batch.path.native(), serial)) {
      batch.volume_serial = serial;
      batch.buffer.resize(walker_batch_bytes);
    } else {
      error_ = boost::system::error_code(int(GetLastError()), boost::system::system_category());
      batch.done = true;
    }
  }
  boost::asio::post(io_, boost::bind(&directory_walker_impl::records_step, this, boost::weak_ptr<record_batch>(records_),
                                     handler, &io_));
}

bool directory_walker_impl::next_record(record_batch& batch) {
  if (batch.done) return false;
  // A folder read only in part must not pass for a complete one.
  if (batch.filled && walker_increment_fault) {
    const boost::system::error_code fault = walker_increment_fault(batch.path);
    if (fault) {
      error_ = fault;
      batch.done = true;
      return false;
    }
  }
  for (;;) {
    if (batch.filled) {
      const core::detail::directory_entry_view current =
          core::detail::directory_entry_at(&batch.buffer[batch.offset]);
      batch.filled = current.next_offset != 0;
      batch.offset += current.next_offset;
    }
    if (!batch.filled) {
      const long status = core::detail::query_directory_entries(
          static_cast<HANDLE>(batch.folder), batch.buffer.data(), static_cast<unsigned long>(batch.buffer.size()),
          batch.restart);
      batch.restart = false;
      if (status == walker_no_more_files) {
        batch.done = true;
        return false;
      }
      if (status != 0) {
        error_ = core::detail::ntstatus_to_error(status);
        batch.done = true;
        return false;
      }
      batch.filled = true;
      batch.offset = 0;
    }
    const std::wstring name = core::detail::directory_entry_at(&batch.buffer[batch.offset]).name;
    if (name != L"." && name != L"..") return true;
  }
}

void directory_walker_impl::records_step(directory_walker_impl* self, boost::weak_ptr<record_batch> weak_batch,
                                         record_handler handler, boost::asio::io_context* io) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    boost::shared_ptr<record_batch> batch = weak_batch.lock();
    // A dropped batch means the walker itself may be gone: its error is not read then.
    if (!batch) return handler(fs::path(), nullptr, boost::system::error_code());
    if (std::chrono::steady_clock::now() - start > slice) {
      boost::asio::post(*io, boost::bind(&directory_walker_impl::records_step, self, weak_batch, handler, io));
      return;
    }
    if (!self->next_record(*batch)) return handler(fs::path(), nullptr, self->error_);
    const void* entry = &batch->buffer[batch->offset];
    const core::detail::directory_entry_view view = core::detail::directory_entry_at(entry);
    core::detail::file_record record;
    const bool described = record.from_directory_entry(entry, batch->volume_serial);
    // The handler may stop or drop the walker; the batch is looked up afresh.
    batch.reset();
    handler(fs::path(view.name), described ? &record : nullptr, self->error_);
  }
}

void directory_walker_impl::step(directory_walker_impl* self, boost::weak_ptr<iterator_list> weak_list,
                                 walk_handler handler, boost::asio::io_context* io) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    boost::shared_ptr<iterator_list> list = weak_list.lock();
    // A dropped list means the walker itself may be gone: its error is not read then.
    if (!list) return handler(fs::path(), boost::system::error_code());
    if (list->empty()) return handler(fs::path(), self->error_);
    if (std::chrono::steady_clock::now() - start > slice) {
      boost::asio::post(*io, boost::bind(&directory_walker_impl::step, self, weak_list, handler, io));
      return;
    }
    handler(list->back().it->path().filename(), self->error_);
    // The handler may have started another walk or dropped the walker.
    list.reset();
    list = weak_list.lock();
    if (!list) continue;
    if (self->advance(*list) && list->back().it == fs::directory_iterator()) list->pop_back();
  }
}

bool directory_walker_impl::is_open_ancestor(const iterator_list& list, const fs::path& folder) {
  for (const auto& open : list) {
    boost::system::error_code error;
    if (fs::equivalent(open.folder, folder, error) && !error) return true;
  }
  return false;
}

void directory_walker_impl::tree_step(directory_walker_impl* self, boost::weak_ptr<iterator_list> weak_list,
                                      tree_handler handler, boost::asio::io_context* io) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    boost::shared_ptr<iterator_list> list = weak_list.lock();
    if (!list) {
      handler(fs::path(), boost::system::error_code());
      return;
    }
    if (list->empty()) {
      handler(fs::path(), self->error_);
      return;
    }
    if (std::chrono::steady_clock::now() - start > slice) {
      boost::asio::post(*io, boost::bind(&directory_walker_impl::tree_step, self, weak_list, handler, io));
      return;
    }
    fs::path relative;
    for (const auto& open : *list) relative /= open.it->path().filename();
    const fs::directory_entry entry = *list->back().it;
    const bool enter = handler(relative, self->error_);
    // The handler may have started another walk or dropped the walker.
    list.reset();
    list = weak_list.lock();
    if (!list) continue;

    if (enter) {
      boost::system::error_code status_error;
      if (fs::is_directory(entry.status(status_error)) && !status_error) {
        try {
          const fs::path folder = long_form(entry.path());
          // A link back to a folder that is open above would never end.
          if (!is_open_ancestor(*list, folder)) {
            list->push_back(level{fs::directory_iterator(folder), folder});
            if (list->back().it != fs::directory_iterator()) continue;
            list->pop_back();
          }
        } catch (...) {
        }
      }
    }

    while (!list->empty()) {
      if (!self->advance(*list)) break;
      if (list->back().it != fs::directory_iterator()) break;
      list->pop_back();
    }
  }
}

}  // namespace sarvel::util::detail
