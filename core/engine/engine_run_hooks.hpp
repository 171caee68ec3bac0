#pragma once
// The HTTP client's request entry as the engine keeps it from one start to the next.
#include "core/engine/core_impl.hpp"
#include "core/http/http_client.hpp"

namespace sarvel::core::detail {

struct core_impl::kept_request_entry {
  boost::shared_ptr<detail::http_client> client;
  detail::http_client::request_function run;
};

}  // namespace sarvel::core::detail
