// The user-information request a sync run starts with: it learns the uid and
// the concurrency limits of the account.
#include "core/engine/core_impl.hpp"

#include "core/engine/engine_webdav_host.hpp"
#include "core/protocol/userinfo_request.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

void core_impl::send_userinfo() {
  auto context = boost::make_shared<userinfo_request_context>();
  context->url = webdav_base + "/?userinfo";
  context->timeout_ms = 120000;
  context->follow_up = false;
  send_userinfo_get(make_engine_webdav_host(shared_from_this()), context);
}

concurrency_limits& core_impl::userinfo_limits() {
  if (!userinfo_limit_values) userinfo_limit_values = boost::make_shared<concurrency_limits>();
  return *userinfo_limit_values;
}

}  // namespace sarvel::core::detail
