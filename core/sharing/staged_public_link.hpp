#pragma once
// The first steps both share answers take with their body: inflate it and
// read the item's link. Included after core_impl.hpp and staged_exchange.hpp.
#include "core/logging/log_stream.hpp"
#include "core/sharing/public_link_answer.hpp"

#include <boost/bind/bind.hpp>

#include <string>

namespace sarvel::core::detail {

// False when the whole body does not inflate: then "<path> <what> response body
// stream error" is logged and the receive retried. A body cut short has no response.
inline bool read_staged_public_link(core_impl& core, const boost::shared_ptr<core_impl::staged_exchange>& x,
                                    const char* what, public_link_answer& found, std::string& link) {
  std::string text = x->body_text;
  if (!x->body_cut && public_link_body_is_gzip(x->response) &&
      !inflate_public_link_body(x->body_text, text, core_impl::staged_exchange::body_limit)) {
    core.log << core_impl::quote(x->path) << " " << what << " response body stream error \a" << std::endl;
    core.staged_retry(x, staged_stage::receive);
    return false;
  }
  found = x->body_cut ? public_link_answer::no_response
                      : read_public_link(text,
                                         boost::bind(&core_impl::request_url, &core, boost::placeholders::_1,
                                                     boost::placeholders::_2),
                                         x->path, link);
  return true;
}

}  // namespace sarvel::core::detail
