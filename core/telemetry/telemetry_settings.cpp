// The facade's settings of the manager: they reach the manager's own HTTP
// client and the analytics SDK.
#include "core/telemetry/telemetry_manager_impl.hpp"

namespace sarvel::core::detail {

void telemetry_manager_impl::set_user_agent(const std::string& agent) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  client_->set_user_agent(agent);
}

void telemetry_manager_impl::set_proxy(const std::string& kind, const std::string& host, std::int32_t port,
                                       const boost::optional<std::string>& user,
                                       const boost::optional<std::string>& password) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  client_->set_proxy(kind, host, static_cast<std::uint16_t>(port), user, password);
}

bool telemetry_manager_impl::set_dispatch_period(std::int32_t seconds) {
  holder_.set_dispatch_period(seconds);
  // The holder gives no answer of its own: it has an SDK object from the
  // start's activation until stop.
  boost::recursive_mutex::scoped_lock lock(mutex_);
  return activated_ && !stopped_;
}

}  // namespace sarvel::core::detail
