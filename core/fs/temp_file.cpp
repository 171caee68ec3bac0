#include "core/fs/temp_file.hpp"
#include "core/util/errors.hpp"

#include "core/fs/path_rules.hpp"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/errc.hpp>
#include <boost/thread/locks.hpp>
#include <openssl/evp.h>
#include <windows.h>
#include <boost/filesystem/operations.hpp>

namespace sarvel::core::detail {

namespace {


// The garbage collector recognises leftovers by exactly this alphabet.
std::string base32_of(const unsigned char (&digest)[16]) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuv";
  std::string text;
  for (unsigned i = 0; i < 26; ++i) {
    unsigned value = 0;
    for (unsigned b = 0; b < 5; ++b) {
      const unsigned bit = 5 * i + b;
      if (bit < 128 && (digest[bit / 8] >> (bit % 8)) & 1) value |= 1u << b;
    }
    text += digits[value];
  }
  return text;
}

}  // namespace

boost::filesystem::path tmp_file_name(const boost::filesystem::path& folder, const std::string& text) {
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
  const std::int64_t ticks = static_cast<std::int64_t>(now.date().day_number()) * 86400000000LL +
                             now.time_of_day().total_microseconds();
  std::string input(8, '\0');
  for (int i = 0; i < 8; ++i) input[i] = static_cast<char>((static_cast<std::uint64_t>(ticks) >> (8 * i)) & 0xFF);
  input += text;
  unsigned char digest[16] = {};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
  return folder / boost::filesystem::path("~" + base32_of(digest) + ".tmp");
}

tmp_file::tmp_file(boost::asio::io_context& io) : io_(io) {}

tmp_file::~tmp_file() { close(); }

void tmp_file::async_open(const boost::filesystem::path& folder, open_handler handler) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  task_ = boost::make_shared<task>(io_);
  const boost::filesystem::path name = tmp_file_name(folder, std::string());
  boost::weak_ptr<task> weak = task_;
  task_->file.create(name, false, [name, weak, handler](const boost::system::error_code& error) {
    on_created(error, name, weak, handler);
  });
}

void tmp_file::on_created(const boost::system::error_code& error, const boost::filesystem::path& name,
                          const boost::weak_ptr<task>& weak_task, const open_handler& handler) {
  boost::shared_ptr<task> t = weak_task.lock();
  if (!t) {
    // Closed while the creation ran: the file is on disk but was never
    // recorded, so the close could not delete it.
    if (!error) {
      boost::system::error_code ignored;
      boost::filesystem::remove(name, ignored);
    }
    return handler(aborted_error(), name);
  }
  if (error == boost::system::errc::file_exists) {
    const boost::filesystem::path next = tmp_file_name(name.parent_path(), name.string());
    t->file.create(next, false, [next, weak_task, handler](const boost::system::error_code& error) {
      on_created(error, next, weak_task, handler);
    });
    return;
  }
  if (!error) {
    boost::lock_guard<boost::mutex> lock(t->mutex);
    t->path = name;
  }
  handler(error, name);
}

void tmp_file::async_write_at(const void* data, std::uint32_t size, std::uint64_t offset, io_handler handler) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (task_) {
    boost::lock_guard<boost::mutex> task_lock(task_->mutex);
    if (!task_->path.empty()) {
      task_->file.async_write_at(data, size, offset, handler);
      return;
    }
  }
  boost::asio::post(io_, [handler] { handler(aborted_error(), 0); });
}

void tmp_file::commit_file(const boost::filesystem::path& target, const commit_handler& handler) {
  cancel();
  boost::system::error_code result = aborted_error();
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (task_) {
    {
      boost::lock_guard<boost::mutex> task_lock(task_->mutex);
      if (!task_->path.empty()) {
        const std::wstring to = long_path_of(target.wstring(), false);
        const DWORD attributes = ::GetFileAttributesW(to.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          // A folder at the target is the user's data: never removed to make room.
          result = boost::system::errc::make_error_code(boost::system::errc::is_a_directory);
        } else {
          // One move replaces an existing file, so the old content stays until the new one is in place.
          const std::wstring from = long_path_of(task_->path.wstring(), false);
          if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            result = boost::system::error_code();
          } else {
            result = boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
          }
        }
      }
    }
    if (!result) task_.reset();
  }
  boost::asio::post(io_, [handler, result] { handler(result); });
}

void tmp_file::cancel() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!task_) return;
  try {
    task_->file.close();
  } catch (const boost::system::system_error&) {
  }
}

void tmp_file::close() {
  cancel();
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!task_) return;
  boost::filesystem::path created;
  {
    boost::lock_guard<boost::mutex> task_lock(task_->mutex);
    created = task_->path;
  }
  if (created.empty()) return;
  try {
    task_->file.close();
  } catch (const boost::system::system_error&) {
  }
  boost::system::error_code error;
  boost::filesystem::remove(created, error);
  if (!error) task_.reset();
}

}  // namespace sarvel::core::detail
