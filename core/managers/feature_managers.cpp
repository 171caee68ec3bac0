#include "core/managers/feature_managers.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

space_monitors_manager::space_monitors_manager(thread_pool& pool) : pool_(pool) {}

void space_monitors_manager::set_limits(std::int64_t reserved_bytes, std::int64_t limit_bytes) {
  reserved = reserved_bytes;
  limit = limit_bytes;
}

void space_monitors_manager::reset_limits() { set_limits(0, 0); }

files_actions_manager::files_actions_manager(boost::asio::io_service& io, const boost::shared_ptr<core_impl>& engine,
                                             std::ostream&, const boost::shared_ptr<telemetry_manager>&,
                                             const boost::shared_ptr<directory_contents_getter>&,
                                             const boost::shared_ptr<cloud_operations>&,
                                             const boost::shared_ptr<rest_api_stub>&, status_function status,
                                             id_generator next_id, const boost::shared_ptr<space_monitors_manager>&)
    : io_(io), engine_(engine), status_(std::move(status)), next_id_(std::move(next_id)) {}

void files_actions_manager::set_sync_root(const boost::filesystem::path& root) { sync_root = root; }

void files_actions_manager::answer_conflict(std::uint32_t, std::uint32_t) {}

void files_actions_manager::resume_deferred() {}

preview_manager::preview_manager(boost::asio::io_service& io, const ClientInfo&, const boost::shared_ptr<http_client>&,
                                 std::ostream&)
    : io_(io) {}

void preview_manager::stop() { stopped = true; }

void preview_manager::set_network_enabled(bool enabled) { network_enabled = enabled; }

boost::shared_ptr<quick_access_item_manager> quick_access_item_manager::create(
    boost::asio::io_service&, const boost::weak_ptr<void>&, const boost::filesystem::path& settings_folder,
    std::ostream&) {
  auto manager = boost::make_shared<quick_access_item_manager_ex>();
  manager->settings_folder = settings_folder;
  return manager;
}

void quick_access_item_manager::attach_disk_info(const boost::shared_ptr<quick_access_item_manager>& manager,
                                                 const boost::shared_ptr<disk_info>& info) {
  if (auto own = boost::dynamic_pointer_cast<quick_access_item_manager_ex>(manager)) own->disk_information = info;
}

void quick_access_item_manager_ex::on_item_moved(const std::string&, const std::string&) {}

void quick_access_item_manager_ex::on_items_changed(const std::list<std::string>&) {}

source_manager::source_manager(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client)
    : io_(io), client_(client) {}

void source_manager::set_sources(const boost::shared_ptr<disk_info>& info, const boost::shared_ptr<common_db>& db) {
  disk_information = info;
  database = db;
}

void source_manager::stop() { stopped = true; }

gallerix_manager_impl::gallerix_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<rest_api_stub>& stub,
                                             const std::string& path, listing_function listing)
    : cloud_path(path), io_(io), stub_(stub), listing_(std::move(listing)) {}

void gallerix_manager_impl::start(bool whole_history) {
  if (!whole_history && !has_start_date) has_start_date = true;
  ++starts;
}

}  // namespace sarvel::core::detail
