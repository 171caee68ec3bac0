// Progress totals of the digest, upload and download tasks, and the two
// operations by task key that finish or restart a task's progress.
#include "core/tasks/progress_totals.hpp"

#include "core/tasks/task_kinds.hpp"

namespace sarvel::core::detail {

std::uint32_t core_impl::progress_totals::add(std::uint64_t done, std::uint64_t remaining) {
  std::uint32_t handle;
  if (!free_handles_.empty()) {
    handle = free_handles_.back();
    free_handles_.pop_back();
  } else {
    handle = static_cast<std::uint32_t>(entries_.size() + 1);
  }
  entries_[handle] = std::make_pair(done, remaining);
  done_sum_ += done;
  remaining_sum_ += remaining;
  return handle;
}

void core_impl::progress_totals::remove(std::uint32_t handle, std::uint64_t final_done, std::uint64_t final_remaining) {
  const auto found = entries_.find(handle);
  if (found == entries_.end()) return;
  done_sum_ = done_sum_ - found->second.first + final_done;
  remaining_sum_ = remaining_sum_ - found->second.second + final_remaining;
  entries_.erase(found);
  keys_.erase(handle);
  free_handles_.push_back(handle);
}

void core_impl::progress_totals::set(std::uint32_t handle, std::uint64_t done, std::uint64_t remaining) {
  const auto found = entries_.find(handle);
  if (found == entries_.end()) return;
  done_sum_ = done_sum_ - found->second.first + done;
  remaining_sum_ = remaining_sum_ - found->second.second + remaining;
  found->second = std::make_pair(done, remaining);
  keys_.erase(handle);
}

void core_impl::progress_totals::set_with_key(std::uint32_t handle, const std::string& key, std::uint64_t done,
                                              std::uint64_t remaining) {
  const auto found = entries_.find(handle);
  if (found == entries_.end()) return;
  done_sum_ = done_sum_ - found->second.first + done;
  remaining_sum_ = remaining_sum_ - found->second.second + remaining;
  found->second = std::make_pair(done, remaining);
  keys_.emplace(handle, key);
}

void core_impl::progress_totals::snapshot(std::uint64_t& done, std::uint64_t& remaining, std::size_t& count,
                                          std::vector<std::string>& moving) const {
  done = done_sum_;
  remaining = remaining_sum_;
  count = entries_.size();
  for (const auto& key : keys_) moving.push_back(key.second);
}

void core_impl::progress_totals::reset() {
  done_sum_ = 0;
  remaining_sum_ = 0;
  keys_.clear();
  // A transfer still registered counts from zero too, so its later report cannot take the sums below zero.
  for (auto& entry : entries_) entry.second = std::make_pair(std::uint64_t(0), std::uint64_t(0));
}

core_impl::progress_info::progress_info(progress_totals& owner, std::uint64_t done, std::uint64_t remaining)
    : owner_(&owner), handle_(owner.add(done, remaining)), done_(done), remaining_(remaining) {}

core_impl::progress_info::~progress_info() {
  if (handle_ != 0) owner_->remove(handle_);
}

void core_impl::progress_info::update(const std::string& key, std::uint64_t done, std::uint64_t remaining) {
  done_ = done;
  remaining_ = remaining;
  if (handle_ != 0) owner_->set_with_key(handle_, key, done, remaining);
}

void core_impl::progress_info::update(const std::string& key, std::uint64_t done, std::uint64_t remaining,
                                      const duration& elapsed) {
  elapsed_ = elapsed;
  update(key, done, remaining);
}

void core_impl::progress_info::adjust(std::uint64_t done, std::uint64_t remaining) {
  if (handle_ != 0) owner_->set(handle_, done, remaining);
}

void core_impl::progress_info::release(std::uint64_t final_done, std::uint64_t final_remaining) {
  if (handle_ == 0) return;
  owner_->remove(handle_, final_done, final_remaining);
  handle_ = 0;
}

namespace {

core_impl::progress_info* task_progress_of(const boost::shared_ptr<core_impl::task>& t) {
  if (!t) return nullptr;
  if (t->kind() == core_impl::download_task::kind_tag()) return static_cast<core_impl::download_task*>(t.get());
  if (t->kind() == core_impl::upload_task::kind_tag()) return static_cast<core_impl::upload_task*>(t.get());
  if (t->kind() == core_impl::digest_task::kind_tag()) return static_cast<core_impl::digest_task*>(t.get());
  return nullptr;
}

}  // namespace

void core_impl::finish_task_progress(const std::string& key) {
  if (auto* p = task_progress_of(find_task(key))) p->release(p->done(), 0);
}

void core_impl::progress_on_retry(const std::string& key) {
  const auto t = find_task(key);
  auto* p = task_progress_of(t);
  if (!p) return;
  if (t->kind() == digest_task::kind_tag()) {
    // Hashing starts again from zero.
    const std::uint64_t whole = p->done() + p->remaining();
    p->adjust(0, whole);
    p->update(key, 0, whole);
  } else {
    p->adjust(p->done(), p->remaining());
  }
}

void core_impl::reset_task_progress(const std::string& key) {
  auto* p = task_progress_of(find_task(key));
  if (!p) return;
  const std::uint64_t whole = p->done() + p->remaining();
  p->update(key, 0, whole);
  // Waiting for the next attempt, nothing moves.
  p->adjust(0, whole);
}

}  // namespace sarvel::core::detail
