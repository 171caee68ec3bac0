// The account's disk information: the space values the core keeps and logs,
// the server's system folders, and the uploads that waited for space.
#include "core/sharing/special_folders.hpp"

#include "core/logging/log_stream.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/url_escape.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Negative counts are no counts: they would wrap into huge unsigned values.
boost::optional<std::uint64_t> disk_count(const boost::optional<std::int64_t>& value) {
  if (!value || *value < 0) return boost::none;
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

void core_impl::set_disk_info(const boost::shared_ptr<disk_info>& info) {
  if (!info) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  disk_information = info;
  const boost::weak_ptr<core_impl> self(shared_from_this());
  info->add_listener([self](boost::shared_ptr<disk_info> answered) { on_disk_info(self, answered, false); });
}

void core_impl::request_quota_check(bool then_idle) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::weak_ptr<core_impl> self(shared_from_this());
  if (!disk_information) {
    // Without the account's disk information the figures held stand as the
    // answer, so the idle pass is not held up for ever.
    strand.post([self] {
      if (const auto core = self.lock()) {
        boost::recursive_mutex::scoped_lock held(core->mutex);
        core->set_quota(core->used_space, core->free_space, core->largest_file_size, core->trash_size);
      }
    });
    return;
  }
  // Forced: a failed answer must reach the handler too, and a check the core
  // asks for wants the server's figures, not the ones of a throttled minute.
  disk_information->refresh(
      [self, then_idle](boost::shared_ptr<disk_info> answered) { on_disk_info(self, answered, then_idle); }, true);
}

void core_impl::on_disk_info(const boost::weak_ptr<core_impl>& self, const boost::shared_ptr<disk_info>& info,
                             bool then_idle) {
  const auto core = self.lock();
  if (!core) return;
  // Answers arrive on the HTTP threads; the core works on its own strand.
  boost::asio::post(core->io, boost::asio::bind_executor(core->strand, [self, info, then_idle] {
                      if (const auto alive = self.lock()) alive->apply_disk_info(info, then_idle);
                    }));
}

void core_impl::apply_disk_info(const boost::shared_ptr<disk_info>& info, bool then_idle) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!info) {
    log << "Quota invalid response" << std::endl;
    return;
  }
  if (!trinity_index || !trinity_index->loaded) {
    // Dropped, the quota would stay unknown and no digest would ever start.
    held_disk_answer = info;
    held_disk_then_idle = held_disk_then_idle || then_idle;
    return;
  }
  const boost::optional<bool> unlimited = info->unlimited_autoupload_enabled();
  if (unlimited && *unlimited) post_event(core_event(27));

  std::uint64_t used = used_space;
  std::uint64_t free = free_space;
  std::uint64_t largest = largest_file_size;
  std::uint64_t trash = trash_size;
  const auto answered_used = disk_count(info->used_space());
  const auto answered_total = disk_count(info->total_space());
  if (answered_used) used = *answered_used;
  // Over quota nothing is free; the difference must not wrap.
  if (answered_used && answered_total) free = *answered_used >= *answered_total ? 0 : *answered_total - *answered_used;
  if (const auto value = disk_count(info->max_file_size())) largest = *value;
  if (const auto value = disk_count(info->trash_size())) trash = *value;

  if (can_sync()) {
    const auto list = boost::make_shared<system_folder_list>();
    add_system_folder(*list, info->downloads_folder(), 1, false);
    add_system_folder(*list, info->photostream_folder(), 2, true);
    add_system_folder(*list, info->screenshots_folder(), 3, false);
    system_folders = list;
    customize_special_folders();
  }

  bool released = false;
  const bool changed = !quota_known || used != used_space || free != free_space || largest != largest_file_size ||
                       trash != trash_size;
  if (changed) {
    if (can_sync() && !quota_queue.empty() && free > free_space) released = release_space_waiters(free);
    set_quota(used, free, largest, trash);
  }
  if (!system_folders_received) {
    system_folders_received = true;
    const auto range = tasks->get<task_by_kind>().equal_range(trinity_index_task::kind_tag());
    if (range.first != range.second) requeue_delayed_task((*range.first)->key());
  }
  log << "Quota OK " << used << " / " << free << " / " << largest << " / " << trash << std::endl;
  if (then_idle && !released) on_idle(false);
}

void core_impl::add_system_folder(system_folder_list& list, const boost::optional<std::string>& value,
                                  std::int32_t kind, bool classifies) {
  if (!value) return;
  std::string r = url_unescape(*value);
  const std::size_t c = !r.empty() && r[0] == '/' ? 1 : 0;
  if (r.size() <= 4 + c || r.compare(c, 4, "disk") != 0 || (r[c + 4] != ':' && r[c + 4] != '/')) return;
  std::size_t start = c + 5;
  while (start < r.size() && (r[start] == ':' || r[start] == '/')) ++start;
  r.erase(0, start);
  if (!r.empty() && r.back() == '/') r.pop_back();
  // The name becomes a rename target in the sync root: one plain top-level
  // name or nothing, so no value can steer a move outside the folder.
  if (!is_special_folder_name(r)) return;
  system_folder folder;
  folder.kind = kind;
  folder.url = r;
  folder.classifies = classifies;
  list.insert(folder);
}

void core_impl::reset_system_folders() {
  if (system_folders) system_folders->clear();
  system_folders_received = false;
}

void core_impl::clear_space_waiters() {
  quota_queue.clear();
  owner_quota_map.clear();
  pending_paths_waiting.clear();
  if (pending_paths_timer) pending_paths_timer->cancel();
  pending_paths_timer.reset();
}

}  // namespace sarvel::core::detail
