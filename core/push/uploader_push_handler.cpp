#include "core/push/uploader_push_handler.hpp"

#include <boost/asio/post.hpp>

namespace sarvel::core::detail {

namespace ev = sarvel::websock::event;

namespace {

// Like the other direct logs: 10 MiB in each of 3 files.
constexpr std::uint32_t push_log_limit = 10485760;
constexpr std::int32_t push_log_files = 3;
const std::string gallerix_root = "/gallerix/";

}  // namespace

uploader_push_handler::uploader_push_handler(boost::asio::io_service& io,
                                             const boost::shared_ptr<websock::subscription_handler>& next,
                                             const boost::shared_ptr<share_events_handler>& shares)
    : io_service(io), next_handler(next), share_handler(shares), log(push_log_limit, 0, push_log_files) {}

uploader_push_handler::~uploader_push_handler() {
  if (!log.is_open()) return;
  log << "PULSEN resetting event handler" << std::endl;
  log.flush();
  log.close();
}

void uploader_push_handler::open_log(const boost::filesystem::path& path) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (log.is_open()) {
    log.flush();
    log.close();
  }
  log.open(path);
}

void uploader_push_handler::set_refresh_callback(const refresh_function& callback) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  refresh_callback = callback;
}

void uploader_push_handler::set_datasync_callback(const datasync_function& callback) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  datasync_callback = callback;
}

void uploader_push_handler::set_share_notification_callback(
    const share_events_handler::notification_callback& callback) {
  if (share_handler) share_handler->set_notification_callback(callback);
}

template <class Work>
void uploader_push_handler::post(Work work) {
  const boost::weak_ptr<uploader_push_handler> weak = shared_from_this();
  boost::asio::post(io_service, [weak, work] {
    if (const auto self = weak.lock()) work(*self);
  });
}

void uploader_push_handler::on_connected() {
  post([](uploader_push_handler& self) { self.report_connected(); });
  if (next_handler) next_handler->on_connected();
}

void uploader_push_handler::on_disconnected(disconnect_reason reason, int close_code) {
  post([reason, close_code](uploader_push_handler& self) { self.report_disconnected(reason, close_code); });
  if (next_handler) next_handler->on_disconnected(reason, close_code);
}

void uploader_push_handler::on_push(const boost::shared_ptr<ev::push>& push) {
  post([push](uploader_push_handler& self) { self.handle_push(push); });
  if (next_handler) next_handler->on_push(push);
}

void uploader_push_handler::on_text(const std::string& text) {
  post([text](uploader_push_handler& self) { self.log_text(text); });
  if (next_handler) next_handler->on_text(text);
}

void uploader_push_handler::report_connected() {
  log << "PULSEN server connected" << std::endl;
  refresh_function callback;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    callback = refresh_callback;
  }
  if (!callback) return;
  push_events subscribed(true);
  subscribed.reload_config = true;
  callback(subscribed);
}

void uploader_push_handler::report_disconnected(disconnect_reason reason, int close_code) {
  if (close_code != 0)
    log << "PULSEN disconnect reason: " << websock::disconnect_reason_name(reason)
        << ", remote_close_code: " << close_code << std::endl;
  else
    log << "PULSEN disconnect reason: " << websock::disconnect_reason_name(reason) << std::endl;
  if (reason != client_unsubscribed) log << "PULSEN going to reconnect" << std::endl;
}

void uploader_push_handler::log_text(const std::string& text) { log << text << std::endl; }

void uploader_push_handler::handle_push(const boost::shared_ptr<ev::push>& push) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  request = push_events();
  current_push = push;
  if (share_handler) share_handler->begin_push();
  for (const auto& e : push->events)
    if (e) e->accept(*this);
  if (request != push_events() && refresh_callback) refresh_callback(request);
  if (share_handler) share_handler->end_push(push->committer_username);
  current_push.reset();
}

void uploader_push_handler::visit(const ev::trash_clean_event&) {
  request.disk_info_changed = true;
  request.trash_cleaned = true;
}

void uploader_push_handler::visit(const ev::log_event&) { request.logs_requested = true; }

void uploader_push_handler::visit(const ev::datatsync_database_revision_event& e) {
  if (datasync_callback) datasync_callback(e.service, e.database_id, e.revision);
}

void uploader_push_handler::visit(const ev::rivule_notification_event& e) {
  request.feed_notifications.push_back(e.text);
}

void uploader_push_handler::visit(const ev::operation_event& e) {
  if (e.type == 0) request.operations_changed = true;
}

void uploader_push_handler::visit(const ev::folder_unshared_event& e) {
  if (e.addressee == ev::user) mark_cloud_changed();
  if (share_handler) share_handler->on_folder_unshared(e);
}

void uploader_push_handler::visit(const ev::rights_changed_event& e) {
  if (e.addressee == ev::actor) mark_cloud_changed();
  if (share_handler) share_handler->on_rights_changed(e);
}

void uploader_push_handler::visit(const ev::user_was_banned_event& e) {
  if (e.addressee == ev::actor) mark_cloud_changed();
  if (share_handler) share_handler->on_user_was_banned(e);
}

void uploader_push_handler::visit(const ev::user_has_left_event& e) {
  if (e.addressee == ev::actor) mark_cloud_changed();
}

void uploader_push_handler::visit(const ev::invite_approved_event& e) {
  if (e.addressee == ev::actor) mark_cloud_changed();
}

void uploader_push_handler::visit(const ev::invite_new_event& e) {
  if (e.addressee == ev::owner) mark_cloud_changed();
  if (share_handler) share_handler->on_invite_new(e);
}

void uploader_push_handler::visit(const ev::publication_event&) { mark_cloud_changed(); }

void uploader_push_handler::visit(const ev::file_folder_event& e) {
  mark_cloud_changed();
  if (e.key.compare(0, gallerix_root.size(), gallerix_root) == 0) request.gallerix_changed = true;
  if (share_handler) share_handler->on_file_folder_event(e);
}

}  // namespace sarvel::core::detail
