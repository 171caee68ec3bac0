#include "core/push/push_consumers.hpp"

#include "core/logging/log_stream.hpp"

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace ev = sarvel::websock::event;

namespace {

const std::string disk_root = "/disk/";
constexpr std::int32_t full_access = 660;

std::string utf8_of(const boost::filesystem::path& p) { return wide_to_utf8(p.generic_wstring()); }
boost::filesystem::path path_of(const std::string& text) { return boost::filesystem::path(utf8_to_wide(text)); }

// The last component of a path, without a trailing separator.
boost::filesystem::path last_component(const boost::filesystem::path& p) {
  std::wstring text = p.generic_wstring();
  while (!text.empty() && text.back() == L'/') text.pop_back();
  const auto slash = text.rfind(L'/');
  return boost::filesystem::path(slash == std::wstring::npos ? text : text.substr(slash + 1));
}

core_event share_event(const std::string& folder, const std::string& folder_text, share_event_type type,
                       const std::string& user, const detail::path& item = detail::path(),
                       const std::string& key = std::string(), const std::string& previous_path = std::string(),
                       const std::string& previous_key = std::string()) {
  return core_event(19, folder, folder_text, static_cast<std::int32_t>(type), user, item, key, previous_path,
                    previous_key);
}

}  // namespace

std::string relative_cloud_path(const std::string& key) {
  if (key.size() <= disk_root.size() || key.compare(0, disk_root.size(), disk_root) != 0) return std::string();
  std::string rest = key.substr(disk_root.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find('\\') != std::string::npos) return std::string();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string part = rest.substr(start, end - start);
    // A drive form or a stream name would leave the sync folder on Windows.
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return std::string();
    if (end == rest.size()) break;
    start = end + 1;
  }
  return rest;
}

bool record_change(std::map<std::string, change_record>& changes, const ev::file_folder_event& e) {
  change_record& record = changes[e.fid];
  record.mask |= 1 << static_cast<int>(e.change);
  if (e.change == ev::deleted)
    record.old_key = e.key;
  else
    record.new_key = e.key;
  if (e.resource_type != ev::other) record.is_dir = e.resource_type == ev::dir;
  return record.mask == 3;
}

// ---- the shared-folder events handler ----

struct share_events_handler::shared_state {
  boost::shared_ptr<message_set> messages = boost::make_shared<message_set>();
  boost::mutex mutex;
  notification_callback callback;
  // The core's service runs on several threads: new reports and the merge timers of the
  // waiting ones meet here, and the set and each report's counts and timer are theirs to share.
  boost::mutex messages_mutex;
  // The reports are taken one after another in the order they came, though the
  // service runs on several threads: the first report names a merged notice.
  boost::shared_ptr<boost::asio::io_context::strand> order;
  boost::mutex order_mutex;
};

share_events_handler::share_events_handler(const boost::weak_ptr<push_core>& core_value)
    : core(core_value), state(std::make_unique<shared_state>()) {}

share_events_handler::~share_events_handler() = default;

void share_events_handler::set_notification_callback(const notification_callback& callback) {
  boost::mutex::scoped_lock lock(state->mutex);
  state->callback = callback;
}

boost::shared_ptr<push_core> share_events_handler::ready_core() const {
  const auto c = core.lock();
  if (!c) return c;
  boost::recursive_mutex::scoped_lock lock(c->core_mutex());
  return c->can_sync() ? c : boost::shared_ptr<push_core>();
}

void share_events_handler::begin_push() { moved_in_push = false; }

void share_events_handler::on_file_folder_event(const ev::file_folder_event& e) {
  if (record_change(pending_changes, e)) moved_in_push = true;
}

void share_events_handler::on_invite_new(const ev::invite_new_event& e) {
  const auto c = ready_core();
  if (!c || e.addressee != ev::actor) return;
  post_share_event(c, share_event(e.folder.name, e.folder.name,
                                  e.folder.rights == full_access ? share_event_type::invite_full
                                                                 : share_event_type::invite_read_only,
                                  e.owner.name));
}

void share_events_handler::on_user_was_banned(const ev::user_was_banned_event& e) {
  const auto c = ready_core();
  if (!c || e.addressee != ev::actor) return;
  std::pair<boost::filesystem::path, std::string> prefix;
  {
    boost::recursive_mutex::scoped_lock lock(c->core_mutex());
    prefix = c->find_synced_prefix(relative_cloud_path(e.folder.path));
  }
  post_share_event(c, share_event(utf8_of(prefix.first), prefix.second, share_event_type::access_lost, ""));
}

void share_events_handler::on_rights_changed(const ev::rights_changed_event& e) {
  const auto c = ready_core();
  if (!c || e.addressee != ev::actor) return;
  const std::string relative = relative_cloud_path(e.folder.path);
  post_share_event(c, share_event(relative, relative,
                                  e.folder.rights == full_access ? share_event_type::access_full
                                                                 : share_event_type::access_read_only,
                                  e.owner.name));
}

void share_events_handler::on_folder_unshared(const ev::folder_unshared_event& e) {
  const auto c = ready_core();
  if (!c || e.addressee != ev::user) return;
  boost::recursive_mutex::scoped_lock lock(c->core_mutex());
  const auto prefix = c->find_synced_prefix(relative_cloud_path(e.folder.path));
  // Straight to the interface as a core event: no notice, no log line.
  c->post_event(share_event(utf8_of(prefix.first), prefix.second, share_event_type::access_lost, ""));
}

void share_events_handler::end_push(const std::string& committer) {
  const auto c = ready_core();
  if (!c) return;
  std::map<std::string, change_record> changes;
  changes.swap(pending_changes);
  if (committer.empty()) return;
  for (const auto& entry : changes) {
    const change_record& record = entry.second;
    share_event_type type;
    std::string cloud_path;
    std::string previous;
    switch (record.mask) {
      case 1:
        if (moved_in_push) continue;
        type = share_event_type::item_created;
        cloud_path = record.new_key;
        break;
      case 2:
        type = share_event_type::item_deleted;
        cloud_path = record.old_key;
        break;
      case 3:
        type = share_event_type::item_moved;
        cloud_path = record.new_key;
        previous = relative_cloud_path(record.old_key);
        break;
      case 4:
        type = share_event_type::item_changed;
        cloud_path = record.new_key;
        break;
      default:
        continue;
    }
    const std::string relative = relative_cloud_path(cloud_path);
    std::pair<boost::filesystem::path, std::string> prefix;
    {
      boost::recursive_mutex::scoped_lock lock(c->core_mutex());
      prefix = c->find_synced_prefix(relative);
    }
    post_share_event(c, share_event(utf8_of(prefix.first), prefix.second, type, committer,
                                    detail::path(relative, record.is_dir ? 1 : 0), relative, previous, previous));
  }
}

boost::shared_ptr<boost::asio::io_context::strand> share_events_handler::report_order(
    const boost::shared_ptr<push_core>& c) {
  boost::mutex::scoped_lock lock(state->order_mutex);
  if (!state->order || &state->order->context() != &c->core_io_service())
    state->order = boost::make_shared<boost::asio::io_context::strand>(c->core_io_service());
  return state->order;
}

void share_events_handler::post_share_event(const boost::shared_ptr<push_core>& c, const core_event& event) {
  const boost::weak_ptr<share_events_handler> weak = shared_from_this();
  boost::asio::post(*report_order(c), [weak, event] { dispatch_share_event(weak, event); });
}

void share_events_handler::dispatch_share_event(const boost::weak_ptr<share_events_handler>& weak,
                                                const core_event& event) {
  const auto self = weak.lock();
  if (!self || event.event != 19) return;
  self->on_share_event(event);
}

void share_events_handler::on_share_event(const core_event& event) {
  const auto c = core.lock();
  if (!c) return;
  const auto message = boost::make_shared<share_event_msg>();
  message->folder = path_of(event.folder());
  message->folder_text = event.folder_text();
  message->type = static_cast<share_event_type>(event.share_event_type());
  message->user = event.user();
  message->item = event.path();
  message->key = event.path_text();
  message->previous_path = path_of(event.target());
  message->previous_key = event.target_text();
  {
    boost::recursive_mutex::scoped_lock lock(c->core_mutex());
    if (!c->can_sync()) return;
    const std::string F = utf8_of(message->folder);
    const std::string& I = message->item.text;
    const std::string Q = utf8_of(message->previous_path);
    const std::string& U = message->user;
    const std::string kind = message->item.kind ? "directory " : "file ";
    auto& log = c->core_log();
    switch (message->type) {
      case share_event_type::invite_full:
        log << "on_share_event() : invite from \"" << U << "\" to " << F << std::endl;
        break;
      case share_event_type::invite_read_only:
        log << "on_share_event() : invite from \"" << U << "\" to read " << F << std::endl;
        break;
      case share_event_type::access_lost:
        log << "on_share_event() : banned from " << F << std::endl;
        break;
      case share_event_type::item_created:
        log << "on_share_event() : new " << kind << I << " in " << F << " from \"" << U << "\"" << std::endl;
        break;
      case share_event_type::item_changed:
        log << "on_share_event() : " << kind << I << " changed in " << F << " by \"" << U << "\"" << std::endl;
        break;
      case share_event_type::item_moved:
        log << "on_share_event() : " << kind << Q << " moved to " << I << " in " << F << " by \"" << U << "\""
            << std::endl;
        break;
      case share_event_type::item_deleted:
        log << "on_share_event() : " << kind << I << " deleted in " << F << " by \"" << U << "\"" << std::endl;
        break;
      case share_event_type::access_full:
        log << "on_share_event() : granted all access to " << F << std::endl;
        break;
      case share_event_type::access_read_only:
        log << "on_share_event() : read-only access to " << F << std::endl;
        break;
    }
  }
  const boost::weak_ptr<share_events_handler> weak = shared_from_this();
  boost::asio::post(*report_order(c), [weak, message] { accept_share_message(weak, message); });
}

void share_events_handler::accept_share_message(const boost::weak_ptr<share_events_handler>& weak,
                                                const boost::shared_ptr<share_event_msg>& message) {
  const auto self = weak.lock();
  if (!self) return;
  const auto t = static_cast<std::int32_t>(message->type);
  if (t < 3 || t > 6) return self->deliver_notification(make_notification(*message, 1));
  boost::mutex::scoped_lock lock(self->state->messages_mutex);
  for (const auto& live : *self->state->messages) {
    if (live->folder == message->folder && live->user == message->user) {
      if (live->count == 0) {
        live->type = message->type;
        live->item = message->item;
      }
      ++live->count;
      if (!live->first_wait) self->arm(live, live->repeat_delay, false);
      return;
    }
  }
  const auto messages = self->state->messages;
  messages->insert(message);
  const boost::weak_ptr<share_event_msg> weak_message = message;
  message->remover = [messages, weak_message] {
    if (const auto m = weak_message.lock()) messages->erase(m);
  };
  message->on_ready = [weak](const share_notification_msg& notification) {
    if (const auto h = weak.lock()) h->deliver_notification(notification);
  };
  self->arm(message, message->first_delay, true);
}

void share_events_handler::arm(const boost::shared_ptr<share_event_msg>& message,
                               const boost::posix_time::time_duration& delay, bool first) {
  const auto c = core.lock();
  if (!c) return;
  message->timer = boost::make_shared<boost::asio::deadline_timer>(c->core_io_service());
  message->timer->expires_from_now(delay);
  const boost::weak_ptr<share_events_handler> weak = shared_from_this();
  const boost::weak_ptr<share_event_msg> weak_message = message;
  const boost::weak_ptr<boost::asio::deadline_timer> armed = message->timer;
  message->timer->async_wait([weak, weak_message, armed, first](const boost::system::error_code& error) {
    if (const auto self = weak.lock()) self->on_message_timer(error, weak_message, armed, first);
  });
}

void share_events_handler::on_message_timer(const boost::system::error_code& error,
                                            const boost::weak_ptr<share_event_msg>& weak_message,
                                            const boost::weak_ptr<boost::asio::deadline_timer>& armed, bool first) {
  const auto message = weak_message.lock();
  const auto timer = armed.lock();
  if (error || !message || !timer) return;
  share_notification_msg notification;
  boost::function<void(const share_notification_msg&)> on_ready;
  {
    boost::mutex::scoped_lock lock(state->messages_mutex);
    if (timer != message->timer) return;
    if (first || (message->last_count == 1 && message->count > 0)) {
      notification = fire(message);
      on_ready = message->on_ready;
    } else {
      message->timer.reset();
      const auto remover = message->remover;
      if (remover) remover();
      return;
    }
  }
  // Told outside the lock: the notice's receiver may report again.
  if (on_ready) on_ready(notification);
}

share_notification_msg share_events_handler::fire(const boost::shared_ptr<share_event_msg>& message) {
  message->first_wait = false;
  const share_notification_msg notification = make_notification(*message, message->count);
  message->last_count = message->count;
  message->count = 0;
  arm(message, message->repeat_delay, false);
  return notification;
}

share_notification_msg make_notification(const share_event_msg& m, std::int32_t count) {
  share_notification_msg n;
  n.user = m.user;
  const auto t = static_cast<std::int32_t>(m.type);
  if (t >= 3 && t <= 6) {
    const boost::filesystem::path item = path_of(m.item.text);
    n.name = last_component(item);
    if (count > 1) {
      n.notification_type = share_notification_type::many_changes;
      n.action_type = 3;
      n.action_path = m.folder;
      n.action_url = m.folder_text;
    } else {
      const bool dir = m.item.kind != 0;
      const boost::filesystem::path parent = item.parent_path();
      n.folder = last_component(parent);
      const auto slash = m.key.rfind('/');
      n.action_url = slash == std::string::npos ? m.key : m.key.substr(0, slash);
      n.action_type = 2;
      n.action_path = item;
      switch (m.type) {
        case share_event_type::item_created:
          n.notification_type = dir ? share_notification_type::folder_created : share_notification_type::file_created;
          break;
        case share_event_type::item_changed:
          n.notification_type = dir ? share_notification_type::folder_changed : share_notification_type::file_changed;
          break;
        case share_event_type::item_moved:
          if (m.previous_path.parent_path() != parent)
            n.notification_type = dir ? share_notification_type::folder_moved : share_notification_type::file_moved;
          else
            n.notification_type =
                dir ? share_notification_type::folder_renamed : share_notification_type::file_renamed;
          break;
        default:
          n.notification_type = dir ? share_notification_type::folder_deleted : share_notification_type::file_deleted;
          n.action_type = 3;
          n.action_path = parent;
          break;
      }
    }
    if (n.folder.empty()) n.folder = last_component(m.folder);
    return n;
  }
  n.folder = last_component(m.folder);
  switch (m.type) {
    case share_event_type::invite_full:
      n.notification_type = share_notification_type::invite;
      n.action_type = 1;
      break;
    case share_event_type::invite_read_only:
      n.notification_type = share_notification_type::invite_read_only;
      n.action_type = 1;
      break;
    case share_event_type::access_lost:
      n.notification_type = share_notification_type::access_lost;
      n.action_type = 0;
      break;
    case share_event_type::access_full:
      n.notification_type = share_notification_type::access_full;
      n.action_type = 3;
      n.action_path = m.folder;
      break;
    default:
      n.notification_type = share_notification_type::access_read_only;
      n.action_type = 3;
      n.action_path = m.folder;
      break;
  }
  return n;
}

void share_events_handler::deliver_notification(const share_notification_msg& n) {
  notification_callback callback;
  {
    boost::mutex::scoped_lock lock(state->mutex);
    callback = state->callback;
  }
  if (callback)
    callback(utf8_of(n.folder), static_cast<int>(n.notification_type), n.user, n.action_type, utf8_of(n.action_path),
             n.action_url, utf8_of(n.name));
}

// ---- the notifications and configuration handler ----

push_notification_handler::push_notification_handler(const boost::weak_ptr<push_core>& core_value)
    : core(core_value) {}

template <class Step>
void push_notification_handler::post(const boost::shared_ptr<push_core>& c, Step step) {
  const boost::weak_ptr<push_notification_handler> weak = shared_from_this();
  boost::asio::post(c->pool_io_service(), [weak, step] {
    if (const auto self = weak.lock()) step(*self);
  });
}

void push_notification_handler::on_connected() {
  const auto c = core.lock();
  if (!c) return;
  post(c, [](push_notification_handler& self) { self.handle_connected(); });
}

void push_notification_handler::on_disconnected(disconnect_reason reason, int) {
  const auto c = core.lock();
  if (!c) return;
  post(c, [reason](push_notification_handler& self) { self.handle_disconnect(reason); });
}

void push_notification_handler::on_push(const boost::shared_ptr<websock::event::push>& push) {
  const auto c = core.lock();
  if (!c || !push) return;
  post(c, [push](push_notification_handler& self) { self.process_push(push); });
}

void push_notification_handler::handle_connected() {
  if (const auto c = core.lock()) c->on_push_state_changed(true, false);
}

void push_notification_handler::handle_disconnect(disconnect_reason reason) {
  const auto c = core.lock();
  // The client's own unsubscription says nothing about the channel.
  if (c && reason != client_unsubscribed) c->on_push_state_changed(false, false);
}

void push_notification_handler::process_push(const boost::shared_ptr<websock::event::push>& push) {
  const auto c = core.lock();
  if (!c) return;
  boost::recursive_mutex::scoped_lock lock(c->core_mutex());
  refresh_needed = false;
  current_push = push;
  moved_in_push = false;
  visiting = c.get();
  for (const auto& e : push->events)
    if (e) e->accept(*this);
  end_push(*c);
  visiting = nullptr;
}

void push_notification_handler::end_push(push_core& c) {
  if (refresh_needed && c.index_loaded()) c.queue_root_index_request(1, boost::posix_time::seconds(5));
  const std::string committer = current_push ? current_push->committer_username : std::string();
  if (!committer.empty()) {
    for (const auto& entry : pending_changes) {
      const change_record& record = entry.second;
      if (!c.can_sync()) continue;
      share_event_type type;
      std::string relative;
      std::string previous;
      switch (record.mask) {
        case 1:
          relative = relative_cloud_path(record.new_key);
          if (moved_in_push || relative.empty()) continue;
          type = share_event_type::item_created;
          break;
        case 2:
          relative = relative_cloud_path(record.old_key);
          if (relative.empty()) continue;
          type = share_event_type::item_deleted;
          break;
        case 3:
          relative = relative_cloud_path(record.new_key);
          previous = relative_cloud_path(record.old_key);
          type = share_event_type::item_moved;
          break;
        case 4:
          relative = relative_cloud_path(record.new_key);
          if (relative.empty()) continue;
          type = share_event_type::item_changed;
          break;
        default:
          continue;
      }
      const auto prefix = c.find_synced_prefix(relative);
      c.post_event(share_event(utf8_of(prefix.first), prefix.second, type, committer,
                               detail::path(relative, record.is_dir ? 1 : 0), relative, previous, previous));
    }
  }
  pending_changes.clear();
  current_push.reset();
}

void push_notification_handler::post_access_lost(push_core& c, const ev::sharing_event& e) {
  const auto prefix = c.find_synced_prefix(relative_cloud_path(e.folder.path));
  c.post_event(share_event(utf8_of(prefix.first), prefix.second, share_event_type::access_lost, ""));
}

void push_notification_handler::visit(const ev::log_event&) {
  if (visiting) visiting->post_event(core_event(5));
}

void push_notification_handler::visit(const ev::datatsync_database_revision_event& e) {
  if (!visiting || !visiting->can_sync()) return;
  if (e.service == "datasync" && e.database_id == ".ext.notifier@notifications_disk")
    visiting->on_notifications_revision(e.revision);
  else if (e.service == "datasync" && e.database_id == "_sarvel_config_db_v1")
    visiting->on_config_db_revision(e.database_id, e.revision);
  else if (e.service == "datasync-broadcast")
    visiting->on_config_db_revision(e.database_id, e.revision);
}

void push_notification_handler::visit(const ev::rivule_notification_event& e) {
  if (!visiting || !visiting->can_sync()) return;
  core_event feed(7);
  feed.text = e.text;
  visiting->post_event(feed);
}

void push_notification_handler::visit(const ev::folder_unshared_event& e) {
  if (!visiting) return;
  if (e.addressee == ev::owner) refresh_needed = true;
  if (e.addressee != ev::user) return;
  refresh_needed = true;
  if (visiting->can_sync()) post_access_lost(*visiting, e);
}

void push_notification_handler::visit(const ev::rights_changed_event& e) {
  if (!visiting || e.addressee != ev::actor) return;
  refresh_needed = true;
  if (visiting->can_sync())
    visiting->post_event(share_event(e.folder.name, e.folder.name,
                                     e.folder.rights == full_access ? share_event_type::access_full
                                                                    : share_event_type::access_read_only,
                                     e.owner.name));
}

void push_notification_handler::visit(const ev::user_was_banned_event& e) {
  if (!visiting || e.addressee != ev::actor) return;
  refresh_needed = true;
  if (visiting->can_sync()) post_access_lost(*visiting, e);
}

void push_notification_handler::visit(const ev::user_has_left_event& e) {
  if (e.addressee == ev::actor) refresh_needed = true;
}

void push_notification_handler::visit(const ev::invite_approved_event& e) {
  if (e.addressee == ev::actor) refresh_needed = true;
}

void push_notification_handler::visit(const ev::invite_new_event& e) {
  if (!visiting) return;
  if (e.addressee == ev::owner) refresh_needed = true;
  if (e.addressee != ev::actor || !visiting->can_sync()) return;
  visiting->post_event(share_event(e.folder.name, e.folder.name,
                                   e.folder.rights == full_access ? share_event_type::invite_full
                                                                  : share_event_type::invite_read_only,
                                   e.owner.name));
}

void push_notification_handler::visit(const ev::publication_event&) { refresh_needed = true; }

void push_notification_handler::visit(const ev::file_folder_event& e) {
  refresh_needed = true;
  if (record_change(pending_changes, e)) moved_in_push = true;
}

}  // namespace sarvel::core::detail
