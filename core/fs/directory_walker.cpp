#include "core/fs/directory_walker.hpp"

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
