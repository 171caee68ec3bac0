#include "core/managers/preview_cleaner.hpp"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

preview_cleaner::preview_cleaner(boost::asio::io_service& io, const boost::shared_ptr<preview_folder_lister>& lister,
                                 const boost::filesystem::path& root, delete_function remove,
                                 std::chrono::milliseconds walk_period)
    : io_(io), lister_(lister), root_(root), remove_(std::move(remove)), walk_period_(walk_period) {}

preview_cleaner::~preview_cleaner() { stop(); }

void preview_cleaner::start() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  stopped_ = false;
  schedule();
}

void preview_cleaner::stop() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  stopped_ = true;
  walk_.reset();
  if (timer_) {
    boost::system::error_code ignored;
    timer_->cancel(ignored);
  }
  timer_.reset();
}

void preview_cleaner::schedule() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (timer_ || stopped_) return;
  timer_ = boost::make_shared<boost::asio::deadline_timer>(io_);
  timer_->expires_from_now(boost::posix_time::milliseconds(walk_period_.count()));
  const boost::weak_ptr<preview_cleaner> weak = shared_from_this();
  // The handler keeps the timer alive, so a dropped timer's wait still ends.
  const auto timer = timer_;
  timer_->async_wait([weak, timer](const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->on_timer(error, timer);
  });
}

void preview_cleaner::on_timer(const boost::system::error_code& error,
                               const boost::shared_ptr<boost::asio::deadline_timer>& timer) {
  if (error) return;
  boost::recursive_mutex::scoped_lock lock(mutex_);
  // A wait that had already ended when stop dropped its timer is not the armed one.
  if (timer != timer_) return;
  timer_.reset();
  if (stopped_) return;
  walk_ = boost::make_shared<listing_context>();
  walk_->folders.push_back(root_);
  list_next(walk_);
}

void preview_cleaner::list_next(const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (context->folders.empty()) {
    if (context->total > size_limit) {
      delete_pass(context);
      return;
    }
    walk_.reset();
    schedule();
    return;
  }
  const boost::filesystem::path folder = context->folders.front();
  context->folders.pop_front();
  const boost::weak_ptr<preview_cleaner> weak = shared_from_this();
  lister_->list(folder, [weak, context, folder](const boost::system::error_code& error,
                                                const boost::shared_ptr<const preview_folder_lister::listing>& entries) {
    if (auto self = weak.lock()) self->on_listed(error, entries, context, folder);
  });
}

void preview_cleaner::on_listed(const boost::system::error_code& error,
                                const boost::shared_ptr<const preview_folder_lister::listing>& entries,
                                const context_ptr& context, const boost::filesystem::path& folder) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_ || context != walk_) return;
  // A folder that cannot be listed counts as empty.
  if (!error && entries)
    for (const auto& [name, entry] : *entries) {
      if (entry.directory) {
        context->folders.push_back(folder / name);
        continue;
      }
      context->total += entry.size;
      context->files.emplace(entry.size, folder / name);
    }
  list_next(context);
}

void preview_cleaner::delete_pass(const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_ || context != walk_) return;
  // The goal is checked only between passes: a pass offers all its files.
  auto it = context->files.begin();
  for (std::size_t offered = 0; offered < files_per_pass && it != context->files.end(); ++offered) {
    if (remove_(it->second)) context->total -= it->first;
    it = context->files.erase(it);
  }
  if (!context->files.empty() && context->total > size_goal) {
    const boost::weak_ptr<preview_cleaner> weak = shared_from_this();
    boost::asio::post(io_, [weak, context] {
      if (auto self = weak.lock()) self->delete_pass(context);
    });
    return;
  }
  walk_.reset();
  schedule();
}

}  // namespace sarvel::core::detail
