// Least shapes of the push channel's consumers.
#include "core/push/push_consumers.hpp"

namespace sarvel::core::detail {

push_notification_handler::push_notification_handler(const boost::shared_ptr<core_impl>& engine_value, bool flag_value)
    : engine(engine_value), flag(flag_value) {}

share_events_handler::share_events_handler(const boost::shared_ptr<core_impl>& engine_value, bool flag_value)
    : engine(engine_value), flag(flag_value) {}

}  // namespace sarvel::core::detail
