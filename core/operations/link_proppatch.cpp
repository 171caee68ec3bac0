// The "link" property of a local link's cloud item, set through the protocol
// layer's PROPPATCH task on the core's own services, and the probe it leaves.
#include "core/engine/core_impl.hpp"
#include "core/engine/engine_webdav_host.hpp"

#include "core/http/http_request.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/proppatch_task.hpp"
#include "core/protocol/webdav_task_host.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

std::string core_impl::start_link_proppatch(const boost::filesystem::path& path, const std::string& value,
                                            const sha256_hash& digest) {
  const boost::weak_ptr<core_impl> weak(shared_from_this());
  const auto patch = boost::make_shared<proppatch_value>(
      "link", value, path, [weak, digest](const proppatch_value_ptr& done, bool success, int code) {
        if (auto self = weak.lock()) self->on_link_proppatch_sent(done, success, code, digest);
      });
  const webdav_host_ptr host = make_engine_webdav_host(shared_from_this());
  const std::string key = unique_task_key(path, link_proppatch_task::kind_tag(), path_to_utf8_strict(path));
  return queue_task(boost::make_shared<link_proppatch_task>(
      boost::make_shared<start_function>([host, patch](const std::string& k) { start_proppatch(host, k, patch); }),
      key, path));
}

void core_impl::on_link_proppatch_sent(const boost::shared_ptr<proppatch_value>& value, bool success,
                                       std::int32_t code, const sha256_hash& digest) {
  // The task reports once: confirmed, or given up after its attempts (the
  // request went out, its effect is unknown), or never sent (code 4). The
  // first two may have changed the cloud, so the probe checks for the link.
  if (value->name != "link" || (!success && code == 4)) return;
  queue_pending_task(value->path, std::string(), pending_entry::content(digest));
}

}  // namespace sarvel::core::detail
