#pragma once
// The consumer the push client reports to: writes "push.log", turns each push
// into one refresh request for the facade, feeds the shared-folder events
// handler and passes every notification on to the core's own handler.
#include "core/logging/log_stream.hpp"
#include "core/push/push_consumers.hpp"
#include "core/push/push_events.hpp"
#include "core/push/subscription_handler.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

class uploader_push_handler : public websock::subscription_handler,
                              public websock::event::event_visitor,
                              public boost::enable_shared_from_this<uploader_push_handler> {
public:
  typedef boost::function<void(const push_events&)> refresh_function;
  typedef boost::function<void(const std::string&, const std::string&, std::int32_t)> datasync_function;

  uploader_push_handler(boost::asio::io_service& io, const boost::shared_ptr<websock::subscription_handler>& next,
                        const boost::shared_ptr<share_events_handler>& shares);
  ~uploader_push_handler() override;

  void open_log(const boost::filesystem::path& path);
  void set_refresh_callback(const refresh_function& callback);
  void set_datasync_callback(const datasync_function& callback);
  void set_share_notification_callback(const share_events_handler::notification_callback& callback);

  void on_connected() override;
  void on_disconnected(disconnect_reason reason, int close_code) override;
  void on_push(const boost::shared_ptr<websock::event::push>& push) override;
  void on_text(const std::string& text) override;
  void on_ping(int) override {}

  void visit(const websock::event::trash_clean_event& e) override;
  void visit(const websock::event::log_event& e) override;
  void visit(const websock::event::datatsync_database_revision_event& e) override;
  void visit(const websock::event::rivule_notification_event& e) override;
  void visit(const websock::event::operation_event& e) override;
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
  template <class Work>
  void post(Work work);
  void report_connected();
  void report_disconnected(disconnect_reason reason, int close_code);
  void log_text(const std::string& text);
  void handle_push(const boost::shared_ptr<websock::event::push>& push);
  void mark_cloud_changed() { request.disk_info_changed = request.operations_changed = request.contents_changed = true; }

  boost::recursive_mutex mutex;
  boost::asio::io_service& io_service;
  boost::shared_ptr<websock::event::push> current_push;
  refresh_function refresh_callback;
  datasync_function datasync_callback;
  boost::shared_ptr<websock::subscription_handler> next_handler;
  boost::shared_ptr<share_events_handler> share_handler;
  push_events request;
  sarvel::core::logging::log_stream log;
};

}  // namespace sarvel::core::detail
