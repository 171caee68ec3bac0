#pragma once
// The state of one generic request between its stages.
#include "core/engine/core_impl.hpp"
#include "core/engine/request_bodies.hpp"
#include "core/util/event_source.hpp"

namespace sarvel::core::detail {

struct core_impl::generic_request_context {
  boost::shared_ptr<generic_request_info> request;
  generic_request_options options;
  generic_completion completion;
  // The headers as sent, with "Content-Length" added.
  sarvel::core::http::http_headers sent_headers;
  boost::shared_ptr<request_canceller> canceller;
  boost::shared_ptr<generic_response_info> response;
};

}  // namespace sarvel::core::detail
