// Least shape of the push channel's client.
#include "core/push/disk_pusher.hpp"

#include "core/push/push_dispatcher.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::websock {

reconnectable_disk_pusher::reconnectable_disk_pusher(
    boost::asio::io_service& io, const std::string& token, const boost::shared_ptr<push_dispatcher_impl>& dispatcher,
    const std::string& uid, const std::string& session_id,
    const boost::shared_ptr<sarvel::core::http::http_connection_impl>& connection_factory,
    std::int32_t shortest_delay_s, std::int32_t longest_delay_s, const push_proxy_settings& proxy)
    : io_(io), token_(token), dispatcher_(dispatcher), uid_(uid), session_id_(session_id),
      connection_factory_(connection_factory), shortest_delay_(shortest_delay_s), longest_delay_(longest_delay_s),
      proxy_(proxy) {
  // The channel's log names the account and whether a proxy is used, never the token or the proxy's credentials.
  if (dispatcher_)
    dispatcher_->write_log("PUSHER created, uid: " + uid_ + ", proxy: " + (proxy_.host.empty() ? "0" : "1"));
}

void reconnectable_disk_pusher::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (dispatcher_) dispatcher_->write_log("PUSHER stopped, uid: " + uid_);
}

boost::shared_ptr<disk_pusher> make_reconnectable_disk_pusher(
    boost::asio::io_service& io, const std::string& token, const boost::shared_ptr<push_dispatcher_impl>& dispatcher,
    const std::string& uid, const std::string& session_id,
    const boost::shared_ptr<sarvel::core::http::http_connection_impl>& connection_factory,
    std::int32_t shortest_delay_s, std::int32_t longest_delay_s, const push_proxy_settings& proxy) {
  return boost::make_shared<reconnectable_disk_pusher>(io, token, dispatcher, uid, session_id, connection_factory,
                                                       shortest_delay_s, longest_delay_s, proxy);
}

}  // namespace sarvel::websock
