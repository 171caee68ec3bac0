#pragma once
// The feature managers as the facade builds and drives them. Least shapes:
// each keeps what it is given; the work of each comes with its subsystem.
#include "core/tasks/thread_pool.hpp"
#include "core/util/client_info.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

class cloud_operations;
class common_db;
class core_impl;
class directory_contents_getter;
class disk_info;
class http_client;
class rest_api_stub;
class telemetry_manager;

// The free-space limits every space monitor of the facade's requests gets.
class space_monitors_manager {
public:
  explicit space_monitors_manager(thread_pool& pool);
  void set_limits(std::int64_t reserved, std::int64_t limit);
  void reset_limits();

  std::int64_t reserved = 0;
  std::int64_t limit = 0;

private:
  thread_pool pool_;
};

class files_actions_manager {
public:
  typedef boost::function<void(const boost::system::error_code&, const std::string&)> status_function;
  typedef boost::function<std::uint32_t()> id_generator;
  files_actions_manager(boost::asio::io_service& io, const boost::shared_ptr<core_impl>& engine, std::ostream& log,
                        const boost::shared_ptr<telemetry_manager>& telemetry,
                        const boost::shared_ptr<directory_contents_getter>& contents,
                        const boost::shared_ptr<cloud_operations>& operations,
                        const boost::shared_ptr<rest_api_stub>& stub, status_function status, id_generator next_id,
                        const boost::shared_ptr<space_monitors_manager>& monitors);
  void set_sync_root(const boost::filesystem::path& root);
  void answer_conflict(std::uint32_t action_id, std::uint32_t answer);
  void resume_deferred();

  boost::filesystem::path sync_root;

private:
  boost::asio::io_service& io_;
  boost::weak_ptr<core_impl> engine_;
  status_function status_;
  id_generator next_id_;
};

class preview_manager {
public:
  preview_manager(boost::asio::io_service& io, const ClientInfo& info, const boost::shared_ptr<http_client>& client,
                  std::ostream& log);
  void stop();
  void set_network_enabled(bool enabled);

  bool stopped = false;
  bool network_enabled = true;

private:
  boost::asio::io_service& io_;
};

class quick_access_item_manager {
public:
  virtual ~quick_access_item_manager() = default;
  // The facade is held weakly and never called yet.
  static boost::shared_ptr<quick_access_item_manager> create(boost::asio::io_service& io,
                                                             const boost::weak_ptr<void>& facade,
                                                             const boost::filesystem::path& settings_folder,
                                                             std::ostream& log);
  static void attach_disk_info(const boost::shared_ptr<quick_access_item_manager>& manager,
                               const boost::shared_ptr<disk_info>& info);

  boost::filesystem::path settings_folder;
  boost::shared_ptr<disk_info> disk_information;
};

class quick_access_item_manager_ex : public quick_access_item_manager {
public:
  void on_item_moved(const std::string& old_path, const std::string& new_path);
  void on_items_changed(const std::list<std::string>& paths);
};

// The update and news managers take the same two sources.
class source_manager {
public:
  source_manager(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client);
  void set_sources(const boost::shared_ptr<disk_info>& info, const boost::shared_ptr<common_db>& db);
  void stop();

  boost::shared_ptr<disk_info> disk_information;
  boost::shared_ptr<common_db> database;
  bool stopped = false;

private:
  boost::asio::io_service& io_;
  boost::shared_ptr<http_client> client_;
};

class update_manager_impl : public source_manager {
public:
  using source_manager::source_manager;
};

class news_manager_impl : public source_manager {
public:
  using source_manager::source_manager;
};

class gallerix_manager_impl {
public:
  typedef boost::function<void(const std::string&)> listing_function;
  gallerix_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<rest_api_stub>& stub,
                        const std::string& cloud_path, listing_function listing);
  // When the flag is false and no start date is held, only what changes from now on is listed.
  void start(bool whole_history);

  std::string cloud_path;
  bool has_start_date = false;
  std::uint32_t starts = 0;

private:
  boost::asio::io_service& io_;
  boost::shared_ptr<rest_api_stub> stub_;
  listing_function listing_;
};

}  // namespace sarvel::core::detail
