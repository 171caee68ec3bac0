#pragma once
// The core's consumers of the push channel: the shared-folder events handler,
// which turns share events and other users' changes into notices for the
// interface, and the notifications and configuration handler, which turns
// pushes into index requests, core events and database-revision routes.
#include "core/push/push_core.hpp"
#include "core/push/push_event.hpp"
#include "core/push/share_notification.hpp"
#include "core/push/subscription_handler.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace sarvel::core::detail {

// The file changes of one push for one fid.
struct change_record {
  std::string old_key;
  std::string new_key;
  // Bit 0 "new", bit 1 "deleted", bit 2 "changed".
  std::int32_t mask = 0;
  bool is_dir = false;
};

// The path below the "/disk/" root; empty for any other text and for a path
// that could name a place outside the sync folder (empty, "." or ".."
// components, backslashes, drive forms).
std::string relative_cloud_path(const std::string& key);

// Records one change into the per-fid map; true when the fid was both created and deleted.
bool record_change(std::map<std::string, change_record>& changes, const websock::event::file_folder_event& e);

struct share_notification_msg {
  boost::filesystem::path folder;
  share_notification_type notification_type = share_notification_type::invite;
  std::string user;
  std::int32_t action_type = 0;
  boost::filesystem::path action_path;
  std::string action_url;
  boost::filesystem::path name;
};

// A report waiting to become a notice, merged with the later ones of its folder and user.
struct share_event_msg {
  boost::filesystem::path folder;
  std::string folder_text;
  share_event_type type = share_event_type::invite_full;
  std::string user;
  detail::path item;
  std::string key;
  boost::filesystem::path previous_path;
  std::string previous_key;
  std::int32_t count = 1;
  std::int32_t last_count = 1;
  bool first_wait = true;
  boost::function<void()> remover;
  boost::function<void(const share_notification_msg&)> on_ready;
  boost::posix_time::time_duration first_delay = boost::posix_time::seconds(2);
  boost::posix_time::time_duration repeat_delay = boost::posix_time::seconds(5);
  boost::shared_ptr<boost::asio::deadline_timer> timer;
};

share_notification_msg make_notification(const share_event_msg& message, std::int32_t count);

class share_events_handler : public boost::enable_shared_from_this<share_events_handler> {
public:
  // Folder, notification type, user, action type, action path, action URL, name.
  typedef boost::function<void(const std::string&, int, const std::string&, int, const std::string&,
                               const std::string&, const std::string&)>
      notification_callback;

  explicit share_events_handler(const boost::weak_ptr<push_core>& core);
  ~share_events_handler();

  void set_notification_callback(const notification_callback& callback);
  void begin_push();
  void on_file_folder_event(const websock::event::file_folder_event& e);
  void on_invite_new(const websock::event::invite_new_event& e);
  void on_user_was_banned(const websock::event::user_was_banned_event& e);
  void on_rights_changed(const websock::event::rights_changed_event& e);
  void on_folder_unshared(const websock::event::folder_unshared_event& e);
  void end_push(const std::string& committer_username);

private:
  struct shared_state;
  typedef std::set<boost::shared_ptr<share_event_msg>> message_set;

  boost::shared_ptr<push_core> ready_core() const;
  boost::shared_ptr<boost::asio::io_context::strand> report_order(const boost::shared_ptr<push_core>& core);
  void post_share_event(const boost::shared_ptr<push_core>& core, const core_event& event);
  static void dispatch_share_event(const boost::weak_ptr<share_events_handler>& weak, const core_event& event);
  void on_share_event(const core_event& event);
  static void accept_share_message(const boost::weak_ptr<share_events_handler>& weak,
                                   const boost::shared_ptr<share_event_msg>& message);
  // The notice of the waiting reports, the counts started again; the messages' lock held.
  share_notification_msg fire(const boost::shared_ptr<share_event_msg>& message);
  void arm(const boost::shared_ptr<share_event_msg>& message, const boost::posix_time::time_duration& delay,
           bool first);
  void on_message_timer(const boost::system::error_code& error, const boost::weak_ptr<share_event_msg>& weak_message,
                        const boost::weak_ptr<boost::asio::deadline_timer>& armed, bool first);
  void deliver_notification(const share_notification_msg& notification);

  boost::weak_ptr<push_core> core;
  std::map<std::string, change_record> pending_changes;
  bool moved_in_push = false;
  std::unique_ptr<shared_state> state;
};

class push_notification_handler : public websock::subscription_handler,
                                  public websock::event::event_visitor,
                                  public boost::enable_shared_from_this<push_notification_handler> {
public:
  explicit push_notification_handler(const boost::weak_ptr<push_core>& core);

  void on_connected() override;
  void on_disconnected(disconnect_reason reason, int close_code) override;
  void on_push(const boost::shared_ptr<websock::event::push>& push) override;
  void on_text(const std::string&) override {}
  void on_ping(int) override {}

  void visit(const websock::event::trash_clean_event&) override {}
  void visit(const websock::event::log_event& e) override;
  void visit(const websock::event::datatsync_database_revision_event& e) override;
  void visit(const websock::event::rivule_notification_event& e) override;
  void visit(const websock::event::operation_event&) override {}
  void visit(const websock::event::folder_unshared_event& e) override;
  void visit(const websock::event::rights_changed_event& e) override;
  void visit(const websock::event::user_was_banned_event& e) override;
  void visit(const websock::event::user_has_left_event& e) override;
  void visit(const websock::event::invite_approved_event& e) override;
  void visit(const websock::event::invite_rejected_event&) override {}
  void visit(const websock::event::invite_removed_event&) override {}
  void visit(const websock::event::invite_new_event& e) override;
  void visit(const websock::event::publication_event& e) override;
  void visit(const websock::event::file_folder_event& e) override;

private:
  template <class Step>
  void post(const boost::shared_ptr<push_core>& core, Step step);
  void handle_connected();
  void handle_disconnect(disconnect_reason reason);
  void process_push(const boost::shared_ptr<websock::event::push>& push);
  void end_push(push_core& core);
  // The pair of the deepest synced place of a folder path, as a lost access names it.
  void post_access_lost(push_core& core, const websock::event::sharing_event& e);

  std::map<std::string, change_record> pending_changes;
  bool moved_in_push = false;
  boost::weak_ptr<push_core> core;
  bool refresh_needed = false;
  boost::shared_ptr<websock::event::push> current_push;
  // The core being visited, set by process_push for its visits.
  push_core* visiting = nullptr;
};

}  // namespace sarvel::core::detail
