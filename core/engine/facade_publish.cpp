// Public links asked for by the user interface, through the REST service or,
// for items of the synced tree, through the engine's share task; and the
// screenshot that goes into the sync folder, optionally published.
#include "core/engine/core_application.hpp"

#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/protocol/public_url_manager.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/core_event.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

const char disk_prefix[] = "disk:/";

// The folder, or a folder below it: "Screenshots2" is not inside "Screenshots".
bool inside_cloud_folder(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.empty() || folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace

void core_application::publish_item(const std::string& cloud_path, const publish_completion& completion) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started) || !public_links || !contents_getter) return;
  if (contents_getter->exists(cloud_path)) {
    public_links->publish(cloud_path, completion);
    return;
  }
  // Not in the REST listing: an item of the synced tree, published by the engine.
  const auto task = boost::make_shared<task2>(4, 0);
  task->cloud_path = cloud_path;
  task->path = engine->indexed_local_path(cloud_path);
  task->publish_after_upload = true;
  publish_synced_item(task, local_path_for_cloud_path(cloud_path));
}

boost::filesystem::path core_application::local_path_for_cloud_path(const std::string& cloud_path) {
  boost::filesystem::path sync_folder;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    sync_folder = client_info.sync_folder;
  }
  const std::size_t slash = cloud_path.rfind('/');
  if (slash == std::string::npos) {
    boost::filesystem::path local = engine->indexed_local_path(cloud_path);
    if (local.empty()) local = utf8_to_wide(cloud_path);
    return sync_folder / local;
  }
  const boost::filesystem::path parent = engine->indexed_local_path(cloud_path.substr(0, slash));
  if (parent.empty()) return boost::filesystem::path();
  return sync_folder / parent / utf8_to_wide(cloud_path.substr(slash + 1));
}

void core_application::publish_synced_item(const boost::shared_ptr<task2>& task,
                                           const boost::filesystem::path& local_path) {
  const boost::weak_ptr<core_application> weak = weak_from_this();
  const share_callback completion = boost::make_shared<boost::function<void(const std::list<share_result>&)>>(
      [weak, task](const std::list<share_result>& results) { on_share_result(weak, task, results); });
  boost::filesystem::path sync_folder;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    sync_folder = client_info.sync_folder;
  }
  boost::filesystem::path shared;
  if (!local_path.empty()) {
    boost::system::error_code error;
    shared = boost::filesystem::relative(local_path, sync_folder, error);
    if (error) shared.clear();
  }
  if (shared.empty()) shared = utf8_to_wide(task->remote_path());
  engine->request_share(completion, shared);
}

void core_application::on_share_result(const boost::weak_ptr<core_application>& weak,
                                       const boost::shared_ptr<task2>& task, const std::list<share_result>& results) {
  const auto self = weak.lock();
  if (!self || !task) return;
  for (const share_result& result : results) {
    if (result.public_url.empty()) continue;
    // The engine's thread never waits for the facade mutex: the rest runs on the facade's thread.
    const std::string link = result.public_url;
    boost::asio::post(self->io, [weak, task, link] {
      const auto facade = weak.lock();
      if (!facade) return;
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      task->set_state(5);
      task->public_url = link;
      facade->post_task_event(task, 4);
    });
    return;
  }
}

void core_application::on_publish_result(const rest_api_result& result, const std::string& link, std::uint32_t id) {
  // The REST answer comes on the pool, which a stop waits for while it holds the facade mutex.
  const boost::weak_ptr<core_application> weak = weak_from_this();
  boost::asio::post(io, [weak, result, link, id] {
    if (auto self = weak.lock()) self->apply_publish_result(result, link, id);
  });
}

void core_application::apply_publish_result(const rest_api_result& result, const std::string& link,
                                            std::uint32_t id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) return;
  const auto found = tasks.find(id);
  if (found != tasks.end() && found->second) {
    task2& task = *found->second;
    if (result.succeeded()) {
      task.public_url = link;
      log << "PUBLISH " << result.http_status << ", " << task.to_string() << std::endl;
    } else {
      const core2_error error("", result);
      log << "PUBLISH ERROR: " << error.to_string() << ", " << task.to_string() << std::endl;
    }
  }
  post_task_event_by_id(4, id);
}

void core_application::upload_screenshot(const std::string& cloud_path, const boost::filesystem::path& file,
                                         bool publish, bool after_copy) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  log << "USER: UPLOAD screenshot " << quote_path(file) << " to \"" << cloud_path << "\", publish=" << (publish ? 1 : 0)
      << ", after_copy=" << (after_copy ? 1 : 0) << std::endl;
  const auto task = boost::make_shared<task2>(9, 0);
  task->cloud_path = cloud_path;
  task->path = file;
  task->publish_after_upload = publish;
  if (disk_information) {
    if (const boost::optional<std::string> screenshots = disk_information->screenshots_folder()) {
      std::string folder = *screenshots;
      if (folder.compare(0, sizeof disk_prefix - 1, disk_prefix) == 0) folder.erase(0, sizeof disk_prefix - 1);
      if (!inside_cloud_folder(cloud_path, folder)) {
        // A refused screenshot is the user's lost picture: it is told as a failed upload.
        log << "Screenshot refused: \"" << cloud_path << "\" is outside the screenshots folder \"" << folder << "\""
            << std::endl;
        task->set_state(6);
        task->set_error(core2_error("core_application::upload_screenshot", make_core2_error_code(22)));
        post_task_event(task, 5);
        return;
      }
    }
  }
  core_impl::move_request request;
  request.source = file;
  request.target = cloud_path;
  const boost::filesystem::path moved = engine->move_and_start_sync_locked(request);

  std::int32_t event = 4;
  std::int32_t state = 5;
  const bool failed = request.error || moved.empty();
  if (failed) {
    event = 5;
    state = 6;
  } else if (publish) {
    publish_synced_item(task, moved);
    return;
  }
  if (after_copy && !failed) return;
  task->set_state(state);
  if (failed) {
    // A move refused without a system error still reaches the user as a failure.
    const boost::system::error_code code = request.error ? request.error : make_core2_error_code(23);
    task->set_error(core2_error("core_application::upload_screenshot", code));
  }
  post_task_event(task, event);
}

}  // namespace sarvel::core::detail
