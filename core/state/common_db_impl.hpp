#pragma once
#include "core/state/common_db.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

class datasync_db;
class datasync_db_http_client;

class common_db_impl : public common_db, public boost::enable_shared_from_this<common_db_impl> {
public:
  common_db_impl(boost::shared_ptr<rest_api_stub> stub, boost::asio::io_service& io, std::ostream& log);
  ~common_db_impl() override;

  void on_database_revision(const std::string& id, std::int32_t revision) override;
  void refresh() override;
  std::vector<restore_entry> restore_entries() override;
  std::map<std::string, std::string> configuration(const std::string& mode) override;
  bool save(const boost::filesystem::path& path) override;
  void load(const boost::filesystem::path& path) override;
  void discard_unloaded() override;
  std::string file_name() const override { return "~db_common"; }

  // Called once by create(), after the object is owned by a shared pointer.
  void subscribe_clients();

  // [0] ".pub.sarvel@common", [1] ".ext.sarvel@common".
  const boost::shared_ptr<datasync_db>& database(int index) const { return databases_[index]; }
  const boost::shared_ptr<datasync_db_http_client>& client(int index) const { return clients_[index]; }
  bool update_cycle_running() const;

  static boost::optional<restore_entry> restore_entry_from_record(const boost::property_tree::ptree& record);

private:
  typedef boost::weak_ptr<common_db_impl> weak_cache;

  static void on_client_finished(const weak_cache& self, bool first_client, bool success);
  void finish_cycle_if_idle();
  void unsubscribe_clients();
  // The shared beginning of refresh and on_database_revision: false when a cycle runs.
  bool start_cycle();
  // The end of the shared beginning: both clients were asked.
  void cycle_started(bool any_request);

  mutable boost::recursive_mutex mutex_;
  const std::string restore_collection_ = "restore_db";
  const std::string configuration_collection_ = "config_v3";
  const std::string platform_record_ = "windows";
  const std::string common_record_ = "common";
  boost::shared_ptr<datasync_db> databases_[2];
  boost::shared_ptr<datasync_db_http_client> clients_[2];
  std::uint64_t listener_ids_[2] = {0, 0};
  bool update_cycle_running_ = false;
  bool cycle_starting_ = false;
  std::map<std::string, std::map<std::string, std::string>> config_cache_;
  bool loaded_ = false;
  boost::optional<std::int64_t> saved_revision_[2];
  const std::string tag_ = "REST_DB";
  std::ostream& log_;
};

}  // namespace sarvel::core::detail
