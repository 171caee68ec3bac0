#include "core/managers/feature_managers.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace sarvel::core::detail {

space_monitors_manager::space_monitors_manager(thread_pool& pool) : pool_(pool) {}

void space_monitors_manager::set_limits(std::int64_t reserved_bytes, std::int64_t limit_bytes) {
  reserved = reserved_bytes;
  limit = limit_bytes;
}

void space_monitors_manager::reset_limits() { set_limits(0, 0); }

files_actions_manager::files_actions_manager(boost::asio::io_service& io, const boost::shared_ptr<core_impl>& engine,
                                             std::ostream&, const boost::shared_ptr<telemetry_manager>&,
                                             const boost::shared_ptr<directory_contents_getter>&,
                                             const boost::shared_ptr<cloud_operations>&,
                                             const boost::shared_ptr<rest_api_stub>&, status_function status,
                                             id_generator next_id, const boost::shared_ptr<space_monitors_manager>&)
    : io_(io), engine_(engine), status_(std::move(status)), next_id_(std::move(next_id)) {}

void files_actions_manager::set_sync_root(const boost::filesystem::path& root) { sync_root = root; }

void files_actions_manager::answer_conflict(std::uint32_t action_id, std::uint32_t answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.emplace_back(action_id, answer);
}

void files_actions_manager::move_items(const action_list& actions, const action_completion& completion) {
  hold(actions, file_action::move_kind, completion);
}

void files_actions_manager::copy_items(const action_list& actions, const action_completion& completion) {
  hold(actions, file_action::copy_kind, completion);
}

void files_actions_manager::hold(const action_list& actions, std::int32_t kind, const action_completion& completion) {
  for (const auto& action : actions) {
    if (!action) continue;
    action->kind = kind;
    if (action->id == 0 && next_id_) action->id = next_id_();
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(held_action{action, completion});
  }
}

std::vector<files_actions_manager::held_action> files_actions_manager::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

bool files_actions_manager::finish(std::uint32_t action_id, const boost::shared_ptr<action_base_result>& result) {
  held_action found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = std::find_if(held_.begin(), held_.end(),
                                 [action_id](const held_action& h) { return h.action->id == action_id; });
    if (at == held_.end()) return false;
    found = *at;
    held_.erase(at);
  }
  if (found.completion) found.completion(result, found.action);
  return true;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> files_actions_manager::answers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_;
}

void files_actions_manager::resume_deferred() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++resumes_;
}

std::uint32_t files_actions_manager::resume_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resumes_;
}

preview_manager::preview_manager(boost::asio::io_service& io, const ClientInfo&, const boost::shared_ptr<http_client>&,
                                 std::ostream&)
    : io_(io) {}

void preview_manager::stop() { stopped = true; }

void preview_manager::set_network_enabled(bool enabled) { network_enabled = enabled; }

gallerix_manager_impl::gallerix_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<rest_api_stub>& stub,
                                             const std::string& path, listing_function listing)
    : cloud_path(path), io_(io), stub_(stub), listing_(std::move(listing)) {}

void gallerix_manager_impl::start(bool whole_history) {
  if (!whole_history && !has_start_date) has_start_date = true;
  ++starts;
}

}  // namespace sarvel::core::detail
