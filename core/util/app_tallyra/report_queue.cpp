// The reporter's queue of report parts: which part receives events, when a
// part is started, merged, taken for sending and released, and how the queue
// is loaded from and saved to the store.
#include "core/util/app_tallyra/reporter_impl.hpp"

namespace app_tallyra {

namespace {

// A week: older stored parts are not worth sending.
constexpr std::int64_t stored_part_age = 604800;

}  // namespace

std::shared_ptr<report_message> reporter_impl::current_message() {
  if (messages_.empty()) start_new_part();
  return messages_.back();
}

void reporter_impl::start_new_part() {
  auto part = std::make_shared<report_message>(app_info_.app_version_name, environment_.app_build_number, user_id_,
                                               environment_.locale);
  session_info info = fresh_session_info();
  if (!messages_.empty()) {
    const auto& current = messages_.back();
    if (current->is_session_expired()) current->add_alive_event();
    else info = current->session_info();
  }
  part->start_session(info, false);
  messages_.push_back(part);
}

void reporter_impl::rotate_if_full() {
  if (current_message()->event_count() < config_.max_report_events) return;
  start_new_part();
  merge_small_messages();
}

void reporter_impl::merge_small_messages() {
  if (messages_.size() <= 3) return;
  // The oldest part may be in flight and the newest receives events: neither
  // is merged into or away.
  auto part = std::next(messages_.begin());
  const auto newest = std::prev(messages_.end());
  while (part != newest && std::next(part) != newest) {
    const auto successor = std::next(part);
    if (report_message::merge(*part, *successor)) messages_.erase(successor);
    else ++part;
  }
}

std::shared_ptr<report_message> reporter_impl::take_message_for_sending() {
  std::lock_guard<std::mutex> lock(messages_mutex_);
  if (sending_ || messages_.empty()) return nullptr;
  if (messages_.size() == 1) {
    if (!messages_.front() || messages_.front()->event_count() == 0) return nullptr;
    start_new_part();
  }
  sending_ = true;
  return messages_.front();
}

void reporter_impl::release_sent_message() {
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    if (!sending_) return;
    if (!messages_.empty()) messages_.pop_front();
    sending_ = false;
  }
  save_events(true);
}

void reporter_impl::clear_sending() {
  std::lock_guard<std::mutex> lock(messages_mutex_);
  sending_ = false;
}

void reporter_impl::load_events() {
  log(2, "Loading events.");
  if (!storage_) {
    log(1, "Loading events. There is no local storage");
    return;
  }
  report_storage::data stored;
  storage_->get_data(stored);
  std::lock_guard<std::mutex> lock(messages_mutex_);
  const std::int64_t now = now_seconds();
  for (const auto& message : stored.messages) {
    if (!message) continue;
    auto part = std::make_shared<report_message>(*message, environment_.locale);
    if (seconds_between(now, part->session_info().start_time) < stored_part_age) messages_.push_back(part);
  }
  if (!messages_.empty()) {
    const auto& current = messages_.back();
    current->close_previous_session(environment_.previous_crash_description);
    if (current->app_version_name() != app_info_.app_version_name ||
        current->app_build_number() != environment_.app_build_number)
      start_new_part();
  }
  merge_small_messages();
}

void reporter_impl::save_events(bool async) {
  log(2, "Saving events.");
  if (!storage_) {
    log(1, "Saving events. There is no local storage");
    return;
  }
  const auto posted = async ? dispatcher() : nullptr;
  bool write_waiting;
  {
    std::lock_guard<std::mutex> pending_lock(pending_mutex_);
    // A write posted and not yet begun takes its snapshot when it begins, so
    // it saves this change too: events coming faster than the saves cost one
    // flag each, not a serialization of the newest part.
    write_waiting = write_posted_;
    changed_ = true;
    if (posted) write_posted_ = true;
  }
  if (!posted) {
    write_pending();
    return;
  }
  if (write_waiting) return;
  std::weak_ptr<reporter> weak = shared_from_this();
  posted->post([weak]() {
    if (const auto self = weak.lock()) static_cast<reporter_impl&>(*self).write_pending();
  });
}

void reporter_impl::write_pending() {
  // Writes reach the file in the order their snapshots were taken, and each
  // snapshot is taken after every change that asked for it.
  std::lock_guard<std::mutex> save_lock(save_mutex_);
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    write_posted_ = false;
    if (!changed_) return;
    changed_ = false;
  }
  report_storage::data snapshot;
  {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    for (const auto& part : messages_)
      if (part) snapshot.messages.push_back(part->stored_message());
  }
  storage_->set_data(snapshot);
}

}  // namespace app_tallyra
