// The entry of publish requests: refusals, then one share task per path that
// collects every receiver asking for the same item.
#include "core/engine/core_impl.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/text.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// The path comes from the facade and the control pipe: only a plain path
// below the sync folder, outside the core's data folder, may be published.
bool shareable_path(const boost::filesystem::path& path) {
  if (path.empty() || path.has_root_name() || path.has_root_directory()) return false;
  for (const boost::filesystem::path& element : path)
    if (element.empty() || element == L"." || element == L"..") return false;
  // The volume compares names without regard to case.
  return to_lower(path.begin()->wstring()) != utf8_to_wide(core_impl::data_folder_name());
}

}  // namespace

std::string core_impl::share_task_key(const boost::filesystem::path& path) {
  return make_task_key(share_task::kind_tag(), path);
}

std::string core_impl::share_query_task_key(const boost::filesystem::path& path) {
  return make_task_key(share_query_task::kind_tag(), path);
}

void core_impl::request_share(const share_callback& callback, const boost::filesystem::path& path) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!can_sync() || !shareable_path(path) ||
      (is_directory(path) ? is_excluded_directory(path) : is_excluded_file(path))) {
    notify_share_result(make_share_callbacks(callback), path, 0);
    return;
  }
  const std::string key = share_task_key(path);
  if (const boost::shared_ptr<task> filed = find_task(key)) {
    if (filed->kind() == share_task::kind_tag()) static_cast<share_task&>(*filed).append(callback);
    return;
  }
  const boost::shared_ptr<share_query_task> query = share_query_task_by_key(share_query_task_key(path));
  if (query && query->flag != 0) {
    // An upload publishes the item already; its query's answer serves this request too.
    static_cast<share_query_task&>(*query).append(adapt_share_callback(callback));
    return;
  }
  queue_share_task(boost::make_shared<share_task>(boost::make_shared<start_function>(start_share), key, path, callback));
  boost_share_priority(path);
}

}  // namespace sarvel::core::detail
