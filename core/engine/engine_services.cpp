// Services the core builds on first use, the exclusion pattern, and the
// scan that offers local copies of contents the cloud lost.
#include "core/engine/core_impl.hpp"

#include "core/managers/restore_reporter.hpp"
#include "core/managers/restore_uploader.hpp"
#include "core/fs/file_identity.hpp"
#include "core/http/http_client.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/common_db.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/util/text.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

boost::shared_ptr<detail::http_client> core_impl::http_client() {
  if (!http_client_value) {
    http_client_value = detail::http_client::create(worker_pool, {}, {});
    http_client_value->set_user_agent(user_agent);
    http_client_value->set_client_info(install_info[0], install_info[1], install_info[2]);
    // Credentials go along only as a pair, as set_proxy hands them to the connections.
    const bool credentials_given = !proxy_user.empty() && !proxy_password.empty();
    const std::uint16_t port =
        proxy_port > 0 && proxy_port <= 0xFFFF ? static_cast<std::uint16_t>(proxy_port) : std::uint16_t(0);
    http_client_value->set_proxy(proxy_kind, proxy_host, port,
                                 credentials_given ? boost::optional<std::string>(proxy_user) : boost::none,
                                 credentials_given ? boost::optional<std::string>(proxy_password) : boost::none);
    http_client_value->set_log(&log);
  }
  return http_client_value;
}

boost::shared_ptr<rest_api_stub> core_impl::rest_stub() {
  if (!rest_stub_value) rest_stub_value = make_rest_api_stub(http_client(), credentials);
  return rest_stub_value;
}

boost::shared_ptr<detail::restore_uploader> core_impl::restore_uploader() {
  if (!restore_uploader_value) {
    // The uploader makes its own stub, at the origin the engine's REST calls go to.
    const boost::shared_ptr<rest_api_stub> stub = rest_stub();
    restore_uploader_value = boost::make_shared<restore_uploader_impl>(
        worker_pool.get_io_service(), http_client(), credentials, log, stub ? stub->base_url() : std::string());
  }
  return restore_uploader_value;
}

boost::shared_ptr<reporter> core_impl::restore_reporter() {
  if (!restore_reporter_value) restore_reporter_value = boost::make_shared<reporter_impl>(rest_stub(), log);
  return restore_reporter_value;
}

void core_impl::restore_from_common_db(const boost::shared_ptr<common_db>& db) {
  if (!db) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!can_sync()) return;
  const auto uploader = restore_uploader();
  uploader->prune();
  for (const restore_entry& record : db->restore_entries()) {
    // Only the canonical lower-case text names a content.
    const boost::optional<sha256_hash> sha256 = sha256_hash::from_hex(record.sha256);
    if (!sha256 || sha256->to_hex() != record.sha256 || record.size < 0) continue;
    for (const auto& entry : trinity_index->items_by_local_sha256(*sha256)) {
      const boost::filesystem::path path = local_path(trinity_index->store.path_of(entry));
      boost::system::error_code error;
      const file_record on_disk(error, path, false);
      if (error || on_disk.size != static_cast<std::uint64_t>(record.size)) continue;
      const trinity_item::local_item* local = entry->second.local.real();
      const content_digests* digests = local ? local->digests.get() : nullptr;
      if (!digests || digests->md5.to_hex() != record.md5) continue;
      uploader->upload(path, record.md5, record.sha256, on_disk.size);
      break;
    }
  }
}

void core_impl::set_exclusion_regex(const std::string& pattern) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (pattern.empty()) {
    exclusion_pattern.reset();
  } else {
    try {
      exclusion_pattern = boost::make_shared<default_exclusion_regex>(boost::regex(to_lower_utf8(pattern)));
    } catch (const boost::regex_error&) {
      // A pattern that does not compile leaves the one in force.
      log << "Invalid exclusion pattern" << std::endl;
      return;
    }
  }
  trinity_index->set_exclusion_regex(exclusion_pattern);
}

bool core_impl::is_excluded(const boost::filesystem::path& path, bool is_directory) const {
  return is_directory ? is_excluded_directory(path) : is_excluded_file(path);
}

}  // namespace sarvel::core::detail
