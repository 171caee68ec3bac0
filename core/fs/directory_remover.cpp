#include "core/fs/directory_remover.hpp"
#include "core/util/errors.hpp"

#include "core/fs/path_rules.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <windows.h>

namespace sarvel::core::detail {
namespace fs = boost::filesystem;
namespace {

fs::path long_form(const fs::path& p) { return long_path_of(p.native(), false); }

bool is_reparse_point(const fs::path& p) {
  const DWORD attributes = GetFileAttributesW(long_form(p).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

void remove_entry(const fs::path& p, boost::system::error_code& error) {
  error.clear();
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      error.assign(static_cast<int>(code), boost::system::system_category());
    return;
  }
  // Both calls remove a link itself and never touch what it points to.
  const BOOL removed =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
  if (!removed) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      error.assign(static_cast<int>(code), boost::system::system_category());
  }
}

directory_remover_impl::directory_remover_impl(boost::asio::io_context& io) : io_(io) {}

directory_remover_impl::~directory_remover_impl() = default;

void directory_remover_impl::async_remove(const fs::path& root, done_handler done, filter_handler filter,
                                          bool keep_root) {
  current_ = boost::make_shared<task>(io_, root);
  current_->keep_root = keep_root;
  const boost::weak_ptr<task> weak_task(current_);
  if (is_reparse_point(root)) {
    if (keep_root) {
      boost::asio::post(io_, [done] { done(boost::system::error_code()); });
      return;
    }
    // A linked root goes as the link alone; walking it would empty its target.
    boost::asio::post(io_, [weak_task, done, filter] {
      on_entry(weak_task, done, filter, fs::path(), boost::system::error_code());
    });
    return;
  }
  current_->walker.async_walk_tree(
      root, boost::bind(&directory_remover_impl::on_entry, weak_task, done, filter, boost::placeholders::_1,
                        boost::placeholders::_2));
}

void directory_remover_impl::cancel() { current_.reset(); }

bool directory_remover_impl::on_entry(const boost::weak_ptr<task>& weak_task, const done_handler& done,
                                      const filter_handler& filter, const fs::path& p,
                                      const boost::system::error_code&) {
  const boost::shared_ptr<task> current = weak_task.lock();
  if (!current) {
    done(aborted_error());
    return false;
  }
  while (!current->last_entry.empty() && p.parent_path() != current->last_entry) {
    boost::system::error_code e;
    if (filter(e, current->last_entry)) {
      remove_entry(long_form(current->root / current->last_entry), e);
      if (e) filter(e, current->last_entry);
    }
    if (e && !current->first_error) current->first_error = e;
    current->last_entry = current->last_entry.parent_path();
  }
  current->last_entry = p;
  if (p.empty()) {
    if (!current->first_error && !current->keep_root) remove_entry(long_form(current->root), current->first_error);
    done(current->first_error);
    return true;
  }
  // Links and junctions are removed as entries; their targets are never entered.
  return !is_reparse_point(current->root / p);
}

}  // namespace sarvel::core::detail
