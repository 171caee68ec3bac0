#pragma once
// The feature managers as the facade builds and drives them. Least shapes:
// each keeps what it is given; the work of each comes with its subsystem.
#include "core/managers/news_manager.hpp"
#include "core/managers/quick_access_item_manager.hpp"
#include "core/managers/update_manager.hpp"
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
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class action_base_result;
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

  // One copy or move of a local item to a cloud place inside the sync folder.
  struct file_action {
    enum action_kind : std::int32_t { move_kind = 1, copy_kind = 2 };
    file_action() = default;
    file_action(std::int32_t kind_value, boost::filesystem::path source_value, std::string target_value)
        : kind(kind_value), source(std::move(source_value)), target(std::move(target_value)) {}

    // Where the item went, with the " (N)" of a numbered name when one was needed.
    const std::string& destination_path() const { return destination; }
    const boost::filesystem::path& local_destination_path() const { return local_destination; }
    bool has_destination() const { return kind == 1 || kind == 2 || kind == 3; }
    bool is_item_action() const { return kind != 5; }

    std::uint32_t id = 0;
    std::int32_t kind = 0;
    boost::filesystem::path source;
    std::string target;  // the cloud folder
    std::string destination;
    boost::filesystem::path local_destination;
  };
  typedef boost::function<void(const boost::shared_ptr<action_base_result>&, const boost::shared_ptr<file_action>&)>
      action_completion;
  typedef std::list<boost::shared_ptr<file_action>> action_list;

  files_actions_manager(boost::asio::io_service& io, const boost::shared_ptr<core_impl>& engine, std::ostream& log,
                        const boost::shared_ptr<telemetry_manager>& telemetry,
                        const boost::shared_ptr<directory_contents_getter>& contents,
                        const boost::shared_ptr<cloud_operations>& operations,
                        const boost::shared_ptr<rest_api_stub>& stub, status_function status, id_generator next_id,
                        const boost::shared_ptr<space_monitors_manager>& monitors);
  void set_sync_root(const boost::filesystem::path& root);
  void answer_conflict(std::uint32_t action_id, std::uint32_t answer);
  // Actions without an id get one from the generator.
  void move_items(const action_list& actions, const action_completion& completion);
  void copy_items(const action_list& actions, const action_completion& completion);
  void resume_deferred();

  // Least shape: queued actions are held until a test finishes them with a result.
  struct held_action {
    boost::shared_ptr<file_action> action;
    action_completion completion;
  };
  std::vector<held_action> held() const;
  bool finish(std::uint32_t action_id, const boost::shared_ptr<action_base_result>& result);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> answers() const;
  // How often the deferred actions were resumed.
  std::uint32_t resume_count() const;

  boost::filesystem::path sync_root;

private:
  void hold(const action_list& actions, std::int32_t kind, const action_completion& completion);

  boost::asio::io_service& io_;
  boost::weak_ptr<core_impl> engine_;
  status_function status_;
  id_generator next_id_;
  mutable std::mutex mutex_;
  std::vector<held_action> held_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> answers_;
  std::uint32_t resumes_ = 0;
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

// One photo of the unlimited-photo store as its listing names it.
struct gallerix_item {
  std::string name;
  std::uint64_t size = 0;
  std::string link;  // the download link, fetched with "GET"
  std::string sha256;
  std::string cloud_path;
};

class gallerix_manager_impl {
public:
  // (cursor of the listing, the photos it names)
  typedef boost::function<void(const std::string&, const std::list<gallerix_item>&)> listing_function;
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
