// Publishing an item: the share task waits until the item stands in the cloud
// in its current local state, then one PROPPATCH sets its "public_url" and the
// answer carries the link.
#include "core/engine/core_impl.hpp"

#include "core/logging/log_stream.hpp"
#include "core/operations/staged_exchange.hpp"
#include "core/sharing/public_link_answer.hpp"
#include "core/sharing/staged_public_link.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <set>
#include <vector>

namespace sarvel::core::detail {

namespace {

const char* const publish_body =
    "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><set><prop><public_url "
    "xmlns=\"urn:quorin:disk:meta\">true</public_url></prop></set></propertyupdate>";

// The local side of an entry, read through the synced marker.
struct share_local_side {
  const file_record* record = nullptr;
  digests_ptr digests;
};

share_local_side share_local_side_of(const trinity_item& item) {
  share_local_side side;
  if (const trinity_item::local_item* local = item.local.real()) {
    side.record = &local->record;
    side.digests = local->digests;
  } else if (item.local.is_marker() && item.synced) {
    side.record = &item.synced->record;
    side.digests = item.synced->digests;
  }
  return side;
}

void boost_share_task_order(core_impl::task_container& tasks, const std::string& key) {
  auto& by_key = tasks.get<task_by_key>();
  const auto found = by_key.find(key);
  if (found == by_key.end()) return;
  // Through the container, so its order index stays sorted.
  by_key.modify(found, [](const boost::shared_ptr<core_impl::task>& t) { t->set_secondary(1); });
}

}  // namespace

void core_impl::setup_public_links() {
  start_share = [this](const std::string& key) {
    if (const auto t = share_task_by_key(key)) check_sharing_allowed(key, t->path());
  };
  start_share_query = [this](const std::string& key) {
    if (const auto t = share_query_task_by_key(key)) query_public_url(key, t->path());
  };
  find_share_task_hook = [this](const boost::filesystem::path& path) {
    const auto t = find_share_task(path);
    return t ? t->key() : std::string();
  };
  // The index hands over the new upload's key; the share task waits for it.
  boost_upload_priority_hook = [this](const boost::filesystem::path& path, const std::string&) {
    if (const auto t = find_share_task(path)) boost_upload_priority(path, t->key());
  };
}

boost::shared_ptr<core_impl::share_task> core_impl::share_task_by_key(const std::string& key) const {
  const auto t = find_task(key);
  if (!t || t->kind() != share_task::kind_tag()) return boost::shared_ptr<share_task>();
  return boost::static_pointer_cast<share_task>(t);
}

boost::shared_ptr<core_impl::share_task> core_impl::find_share_task(const boost::filesystem::path& path) const {
  return share_task_by_key(find_task_key(path, share_task::kind_tag()));
}

core_impl::canceller_function core_impl::share_task_completion(const boost::filesystem::path& path,
                                                               const share_callback_list& callbacks, bool query) {
  // Whatever takes the task out of the container (a cancelled step, a
  // removal while it ran) leaves no receiver waiting; those told already
  // are off the list.
  const boost::weak_ptr<core_impl> weak(shared_from_this());
  return [weak, path, callbacks, query] {
    const auto self = weak.lock();
    if (!self || !callbacks || callbacks->empty()) return;
    if (query)
      self->notify_share_query_result(callbacks, path, 4, std::string());
    else
      self->notify_share_result(callbacks, path, 0);
  };
}

std::string core_impl::queue_share_task(const boost::shared_ptr<share_task>& t) {
  return queue_task_with_completion(t, share_task_completion(t->path(), t->callbacks, false));
}

void core_impl::boost_share_priority(const boost::filesystem::path& path) {
  std::set<std::string> keys;
  find_tasks_under(keys, path, kind_set{digest_task::kind_tag(), mkcol_task::kind_tag(), upload_task::kind_tag()},
                   true);
  for (const std::string& key : keys) {
    boost_share_task_order(*tasks, key);
    log << quote(path) << " sharing boosting priority of " << task_description(key) << std::endl;
  }
}

bool core_impl::boost_path_task(const boost::filesystem::path& path, kind_type kind, const std::string& share_key) {
  const std::string key = find_task_key(path, kind);
  const auto t = find_task(key);
  if (!t) return false;
  boost_share_task_order(*tasks, key);
  log << quote(path) << " sharing boosting priority of " << task_description(key) << std::endl;
  if (has_dependencies(key))
    add_path_dependencies(key, share_key, false);
  else if (t->is_waiting())
    schedule();
  add_dependency(share_key, key);
  return true;
}

bool core_impl::boost_upload_priority(const boost::filesystem::path& path, const std::string& share_key) {
  return boost_path_task(path, upload_task::kind_tag(), share_key);
}

bool core_impl::boost_mkcol_priority(const boost::filesystem::path& path, const std::string& share_key) {
  return boost_path_task(path, mkcol_task::kind_tag(), share_key);
}

bool core_impl::boost_digest_priority(const boost::filesystem::path& path, const std::string& share_key) {
  return boost_path_task(path, digest_task::kind_tag(), share_key);
}

bool core_impl::wait_for_path_transfers(const std::string& key, const boost::filesystem::path& path) {
  const std::string transfer =
      find_task_key_in(path, kind_set{upload_task::kind_tag(), digest_task::kind_tag(), mkcol_task::kind_tag()});
  if (transfer.empty()) return false;
  add_dependency(key, transfer);
  return true;
}

bool core_impl::has_read_only_descendant(const boost::filesystem::path& path) const {
  const trinity::store_type& store = trinity_index->store;
  const auto entry = store.find(path);
  if (!path.empty() && entry == store.end()) return false;
  auto range = path.empty() ? std::make_pair(store.begin(), store.end()) : store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it) {
    if (!path.empty() && it == entry) continue;
    const std::uint32_t flags = it->second.remote_flags();
    if ((flags & (0x20 | 0x80)) && (flags & 0x40)) return true;
  }
  return false;
}

void core_impl::check_sharing_allowed(const std::string& key, const boost::filesystem::path& path) {
  if (!trinity_index->loaded) {
    retry_later(key, boost::posix_time::seconds(1), false, 3);
    return;
  }
  if (!local_tree_listed) {
    const std::string listing = find_busy_task_key(trinity_listing_task::kind_tag());
    if (listing.empty() || !add_dependency(key, listing)) retry_later(key, boost::posix_time::seconds(1), false, 3);
    return;
  }
  const auto t = share_task_by_key(key);
  if (!t) return;
  const auto refuse = [&](std::int32_t code) {
    notify_share_result(t->callbacks, path, code);
    end_task(key, 2);
  };
  const trinity::store_type& store = trinity_index->store;
  if (is_sync_excluded(path)) {
    if (boost_upload_priority(path, key)) return;
    const auto entry = store.find(path);
    if (entry != store.end() && !entry->second.remote.is_null() && entry->second.remote_is_directory())
      return refuse(0);
    return publish_item(key, path, t->callbacks, request_url(path, false));
  }
  boost::system::error_code error;
  const file_record disk(error, local_path(path), false);
  if (error || disk.kind() == item_kind_word::kind_none) return refuse(0);
  const bool folder = disk.kind() == item_kind_word::kind_directory;
  if (!path.parent_path().empty() && has_read_only_ancestor(path.parent_path())) {
    log << quote(path) << " sharing parent read-only" << std::endl;
    return refuse(3);
  }
  if (folder && has_read_only_ancestor(path)) {
    log << quote(path) << " sharing read-only" << std::endl;
    return refuse(2);
  }
  if (folder && has_read_only_descendant(path)) {
    log << quote(path) << " sharing child read-only" << std::endl;
    return refuse(4);
  }
  auto entry = store.find(path);
  if (entry == store.end() || entry->second.local.is_null()) {
    boost::filesystem::path prefix;
    for (const boost::filesystem::path& element : path) {
      prefix /= element;
      update_local_status(prefix, false, false, false);
    }
    entry = store.find(path);
  }
  if (entry == store.end()) return;  // the index takes the item up first
  const trinity_item& item = entry->second;
  if (item.local_is_directory() && !folder) {
    add_dependency(key, queue_trinity_listing(path.parent_path(), false, boost::posix_time::seconds(0)));
    return;
  }
  if (!item.local_is_directory()) {
    const share_local_side side = share_local_side_of(item);
    if (!side.digests || !side.record || !side.record->same_local_state(disk)) {
      request_digest(path, disk, boost::posix_time::seconds(0));
      boost_digest_priority(path, key);
      return;
    }
  }
  if (folder) {
    if (boost_mkcol_priority(path, key)) return;
  } else {
    if (boost_digest_priority(path, key) || boost_upload_priority(path, key)) return;
  }
  for (boost::filesystem::path ancestor = path.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path())
    if (boost_mkcol_priority(ancestor, key)) return;
  if (!remote_index_received) return;
  if (item.local.is_marker() && item.remote.is_marker())
    publish_item(key, path, t->callbacks, request_url(path, false));
}

void core_impl::publish_item(const std::string& key, const boost::filesystem::path& path,
                             const share_callback_list& callbacks, const std::string& url) {
  if (queue_fallback_task(key)) return;
  if (wait_for_path_transfers(key, path)) return;
  const auto x = new_staged_exchange(key, path, quote(path) + " sharing PROPPATCH");
  if (!x) return;
  if (url.empty()) {
    park_request(x->request, key);
    log << quote(path) << " sharing PROPPATCH invalid UNICODE code point" << std::endl;
    notify_share_result(callbacks, path, 0);
    end_task(key, 2);
    return;
  }
  set_staged_body(x, publish_body);
  x->receive_text = " response body";
  x->forget_when_cancelled = true;
  x->on_head = &core_impl::on_publish_response;
  x->on_body = &core_impl::on_publish_result;
  x->on_exhausted = &core_impl::on_publish_exhausted;
  send_staged(x, "PROPPATCH", url, boost::posix_time::seconds(30));
  log << quote(path) << " sharing PROPPATCH" << std::endl;
}

void core_impl::on_publish_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage) {
  if (const auto t = share_task_by_key(x->key)) notify_share_result(t->callbacks, x->path, 0);
  end_task(x->key, 2);
}

void core_impl::on_publish_response(const boost::shared_ptr<staged_exchange>& x, long status) {
  if (status == 207) return read_staged_body(x, status);
  release_staged_request(x);
  log << quote(x->path) << " sharing PROPPATCH " << http_status_text(static_cast<std::int32_t>(status))
      << std::endl;
  if (const auto t = share_task_by_key(x->key))
    notify_share_result(t->callbacks, x->path, status == 401 || status == 403 ? 1 : 0);
  end_task(x->key, 0);
}

void core_impl::on_publish_result(const boost::shared_ptr<staged_exchange>& x, long) {
  // An answer that came whole but does not inflate is a stream failure, retried.
  public_link_answer found;
  std::string link;
  if (!read_staged_public_link(*this, x, "sharing PROPPATCH", found, link)) return;
  const auto t = share_task_by_key(x->key);
  const share_callback_list callbacks = t ? t->callbacks : share_callback_list();
  // The link goes to the shell and the clipboard: anything but a plain web address is no link.
  if (found == public_link_answer::link && usable_public_link(link)) {
    log << quote(x->path) << " shared through \"" << link << "\"" << std::endl;
    notify_share_published(callbacks, x->path, link);
  } else {
    log << quote(x->path) << " sharing PROPPATCH invalid response body" << std::endl;
    notify_share_result(callbacks, x->path, 0);
  }
  end_task(x->key, 0);
}

void core_impl::move_share_tasks(const boost::filesystem::path& from, const boost::filesystem::path& to) {
  std::set<std::string> keys;
  find_tasks_under(keys, from, kind_set{share_task::kind_tag(), share_query_task::kind_tag()}, true);
  for (const std::string& key : keys) {
    const auto t = find_task(key);
    if (!t) continue;
    boost::filesystem::path moved = to;
    auto rest = t->path().begin();
    for (auto it = from.begin(); it != from.end() && rest != t->path().end(); ++it) ++rest;
    for (; rest != t->path().end(); ++rest) moved /= *rest;
    share_task_base& old = t->kind() == share_task::kind_tag() ? static_cast<share_task_base&>(static_cast<share_task&>(*t))
                                                               : static_cast<share_task_base&>(static_cast<share_query_task&>(*t));
    const share_callback_list handed = boost::make_shared<std::list<share_callback>>(*old.callbacks);
    if (t->kind() == share_task::kind_tag()) {
      const std::string new_key = share_task_key(moved);
      if (const auto filed = share_task_by_key(new_key)) {
        filed->append(handed);
      } else if (!find_task(new_key)) {
        queue_share_task(boost::make_shared<share_task>(boost::make_shared<start_function>(start_share), new_key,
                                                        moved, handed));
        add_path_dependencies(key, new_key, false);
      }
    } else {
      const std::string new_key = share_query_task_key(moved);
      if (const auto filed = share_query_task_by_key(new_key)) {
        filed->append(handed);
      } else if (!find_task(new_key)) {
        queue_share_query_task(boost::make_shared<share_query_task>(
            boost::make_shared<start_function>(start_share_query), new_key, moved, handed, 0));
        add_path_dependencies(key, new_key, false);
      }
    }
    old.clear();
    end_task(key, 2);
  }
}

}  // namespace sarvel::core::detail
