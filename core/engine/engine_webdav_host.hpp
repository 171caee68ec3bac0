#pragma once
// The engine as the protocol layer's WebDAV steps see it (the PROPPATCH task,
// the user-information request).
#include "core/protocol/webdav_task_host.hpp"

#include <boost/shared_ptr.hpp>

namespace sarvel::core::detail {

class core_impl;

boost::shared_ptr<webdav_task_host> make_engine_webdav_host(const boost::shared_ptr<core_impl>& core);

}  // namespace sarvel::core::detail
