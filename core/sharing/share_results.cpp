// Outcomes of publish requests and public link queries reach their receivers
// later, on the core's I/O thread, without the core mutex, each receiver once.
#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// A receiver whose function is empty would throw when its posted handler runs.
bool usable_share_callback(const share_callback& callback) { return callback && *callback; }

}  // namespace

share_callback_list core_impl::make_share_callbacks(const share_callback& callback) const {
  auto list = boost::make_shared<std::list<share_callback>>();
  if (usable_share_callback(callback)) list->push_back(callback);
  return list;
}

void core_impl::notify_share_result(const share_callback_list& list, const boost::filesystem::path& p,
                                    std::int32_t code) {
  deliver_share_event(list, core_share_event(0, detail::path(path_to_utf8(p), is_directory(p) ? 1 : 0), code));
}

void core_impl::notify_share_published(const share_callback_list& list, const boost::filesystem::path& p,
                                       const std::string& link) {
  deliver_share_event(list, core_share_event(1, detail::path(path_to_utf8(p), is_directory(p) ? 1 : 0), link));
}

void core_impl::notify_share_query_result(const share_callback_list& list, const boost::filesystem::path& p,
                                          std::int32_t query_code, const std::string& link) {
  deliver_share_event(list,
                      core_share_event(3, detail::path(path_to_utf8(p), is_directory(p) ? 1 : 0), query_code, link));
}

void core_impl::deliver_share_event(const share_callback_list& list, const core_share_event& event) {
  if (!list || list->empty()) return;
  const auto events = boost::make_shared<std::list<core_share_event>>(1, event);
  for (const share_callback& callback : *list)
    if (usable_share_callback(callback)) boost::asio::post(io, [callback, events] { invoke_share_callback(callback, events); });
  // A later notification of the same task reaches nobody.
  list->clear();
}

void core_impl::invoke_share_callback(const share_callback& callback,
                                      const boost::shared_ptr<std::list<core_share_event>>& events) {
  (*callback)(*events);
}

share_callback core_impl::adapt_share_callback(const share_callback& callback) {
  if (!usable_share_callback(callback)) return share_callback();
  return boost::make_shared<boost::function<void(const std::list<core_share_event>&)>>(
      [callback](const std::list<core_share_event>& events) { convert_query_events(callback, events); });
}

void core_impl::convert_query_events(const share_callback& wrapped, const std::list<core_share_event>& events) {
  std::list<core_share_event> converted;
  for (const core_share_event& event : events) {
    if (event.kind != 3)
      converted.push_back(event);
    else if (event.query_code == 0)
      converted.emplace_back(1, event.path, event.public_url);
    else
      converted.emplace_back(0, event.path, event.query_code == 3 ? 1 : 0);
  }
  (*wrapped)(converted);
}

void core_impl::notify_dropped_share_task(const task& t) {
  if (t.is_running() || t.is_interrupted()) return;
  if (t.kind() == share_task::kind_tag())
    notify_share_result(static_cast<const share_task&>(t).callbacks, t.path(), 0);
  else if (t.kind() == share_query_task::kind_tag())
    notify_share_query_result(static_cast<const share_query_task&>(t).callbacks, t.path(), 4, std::string());
}

}  // namespace sarvel::core::detail
