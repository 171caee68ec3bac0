// What the facade hands the engine for its index (requester, listener, the
// move and change handlers), the request entry a start takes from the HTTP
// client, and the tree hash following the index's local records.
#include "core/engine/engine_run_hooks.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

void core_impl::keep_request_entry() {
  const auto kept = boost::make_shared<kept_request_entry>();
  kept->client = http_client();
  kept->run = detail::http_client::request_entry(kept->client);
  request_entry = kept;
}

void core_impl::set_index_handlers(const index_handlers& handlers) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  cloud_move_callback.clear();
  cloud_change_callback.clear();
  // The facade may be waiting under its own lock for a step of the engine: it hears on the event thread.
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  if (const auto moved = handlers.cloud_moved)
    cloud_move_callback = [weak, moved](const std::string& from, const std::string& to) {
      if (auto self = weak.lock()) boost::asio::post(self->event_io, [moved, from, to] { moved(from, to); });
    };
  if (const auto changed = handlers.item_changed)
    cloud_change_callback = [weak, changed](const std::string& path) {
      if (auto self = weak.lock()) boost::asio::post(self->event_io, [changed, path] { changed(path); });
    };
}

void core_impl::set_index_requester(const boost::function<void(std::int64_t)>& requester) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  rest_index_requester = requester;
}

void core_impl::set_index_listener(const boost::function<void(const std::string&)>& listener) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  revision_callback = listener;
}

void core_impl::on_local_record_changed(const boost::filesystem::path& path, const file_record* before,
                                        const file_record* after) {
  if (before && after && before->kind() == after->kind() && before->write_time == after->write_time &&
      before->size == after->size && before->access_time == after->access_time)
    return;
  if (before) tree_hash_remove(path, *before);
  if (after) tree_hash_add(path, *after);
}

}  // namespace sarvel::core::detail
