#pragma once
// The user's file operations on cloud items: create a folder, delete, rename,
// move, copy, empty the trash, and local items moved or copied into a synced
// cloud folder. An item of the synced tree with a local copy is changed in the
// sync folder (its local twin) and the engine mirrors the change; anything
// else goes to the REST API. Deletions, renames, moves and copies pass one
// queue, at most ten at a time; a taken target waits for the user's answer.
#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class action_base_result;
class cloud_operations;
class directory_contents_getter;
class request_canceller;
class rest_api_stub;
class space_monitor;
class space_monitors_manager;
class telemetry_events;

// What the manager asks of the sync engine, which implements it. Once the
// engine is gone every test answers false and every path is empty, so the
// actions go to the cloud.
class files_actions_core {
public:
  virtual ~files_actions_core() = default;
  // The item's copy exists in the sync folder. With `synced_below` a folder
  // switched off whose sub-folders are partly switched on counts as well.
  virtual bool has_local_copy(const std::string& cloud_path, bool synced_below) = 0;
  virtual bool is_cloud_path_synced(const std::string& cloud_path, bool check_exclusions, bool as_folder,
                                    bool option) = 0;
  // The path relative to the sync folder that the engine keeps for the cloud
  // path, every component as the disk writes it; empty when it knows none.
  virtual boost::filesystem::path local_sync_path(const std::string& cloud_path) = 0;
  // Asks the engine to look at a changed folder of the sync folder at once.
  virtual void refresh_local_path(const boost::filesystem::path& folder, bool recursive, bool check_content) = 0;
};

class files_actions_manager {
public:
  typedef boost::function<void(const boost::system::error_code&, const std::string&)> local_operation_callback;
  typedef boost::function<std::uint32_t()> id_source;

  struct file_action;
  typedef boost::function<void(const boost::shared_ptr<action_base_result>&, const boost::shared_ptr<file_action>&)>
      action_callback;

  // One user action. Cloud paths are UTF-8 with "/" separators.
  struct file_action {
    enum action_kind : std::int32_t {
      delete_kind = 0,
      rename_kind = 1,
      move_kind = 2,
      copy_kind = 3,
      create_dir_kind = 4,
      clean_trash_kind = 5,
    };
    enum solution_flag : std::uint32_t {
      solution_cancel = 1,
      solution_overwrite = 2,
      solution_copy = 4,
      solution_for_all = 8,
    };

    file_action(std::int32_t kind, std::string source, std::string destination, action_callback callback,
                std::uint32_t id, bool local);
    file_action(std::int32_t kind, std::string source, std::string destination, boost::filesystem::path local_source,
                boost::filesystem::path local_destination, action_callback callback, std::uint32_t id,
                std::uint32_t group_id);
    file_action(std::int32_t kind, std::string source, std::string destination, action_callback callback,
                std::uint32_t id, std::uint32_t group_id);

    bool has_group() const { return group_id != 0; }
    bool has_destination() const { return kind == rename_kind || kind == move_kind || kind == copy_kind; }
    bool is_item_action() const { return kind != clean_trash_kind; }
    bool has_solution() const { return solution != 0; }
    bool cancel_chosen() const { return (solution & solution_cancel) != 0; }
    bool overwrite_chosen() const { return (solution & solution_overwrite) != 0; }
    bool copy_chosen() const { return (solution & solution_copy) != 0; }
    // With the copy answer " (N)" goes before the extension of the last
    // component ("a (2).txt", "archive.tar (2).gz"), or at the end.
    std::string destination_path() const;
    boost::filesystem::path local_destination_path() const;

    std::int32_t kind;
    std::uint32_t id;
    std::uint32_t group_id = 0;
    std::string source;       // empty for the trash and for local items brought in
    std::string destination;  // without a number
    bool local = false;
    boost::filesystem::path local_source;
    boost::filesystem::path local_destination;  // without a number
    action_callback callback;
    // Local items brought in hear of their end only through this one.
    action_callback local_done;
    std::uint32_t solution = 0;
    std::uint32_t copy_number = 1;
    // Copies into the sync folder: the free space of the target's volume.
    boost::shared_ptr<space_monitor> monitor;
  };

  typedef std::list<std::pair<boost::filesystem::path, std::string>> local_items;

  // Empty when the stub, the operations, the listing or the telemetry is.
  static boost::shared_ptr<files_actions_manager> create(
      const boost::shared_ptr<rest_api_stub>& stub, const boost::shared_ptr<cloud_operations>& operations,
      const boost::shared_ptr<directory_contents_getter>& listing, const boost::shared_ptr<telemetry_events>& telemetry,
      std::ostream* log, const boost::shared_ptr<files_actions_core>& core, boost::asio::io_service& executor,
      local_operation_callback local_operation_done, id_source next_id,
      const boost::shared_ptr<space_monitors_manager>& monitors);

  virtual ~files_actions_manager() = default;
  virtual void set_sync_folder(const boost::filesystem::path& folder) = 0;
  // Empty when the folder is made in the sync folder.
  virtual boost::shared_ptr<request_canceller> create_directory(const std::string& folder,
                                                                const action_callback& callback) = 0;
  virtual void delete_items(const std::string& path, const action_callback& callback) = 0;
  virtual void rename_item(const std::string& path, const std::string& new_name, const action_callback& callback) = 0;
  virtual void move_items(const std::vector<std::string>& sources, const std::string& folder,
                          const action_callback& callback) = 0;
  virtual void copy_items(const std::vector<std::string>& sources, const std::string& folder,
                          const action_callback& callback) = 0;
  virtual boost::shared_ptr<request_canceller> clean_trash(const action_callback& callback) = 0;
  // The user's answer to a conflict: solution flags of file_action.
  virtual void resolve_conflict(std::uint32_t action_id, std::uint32_t solution) = 0;
  // Runs again what failed for a passing reason (network, 5xx but 507).
  virtual void retry_postponed() = 0;
  // (local path, cloud path of the item) pairs; results reach the callback
  // as the work of each ends.
  virtual void move_local_items(const local_items& items, const action_callback& callback) = 0;
  virtual void copy_local_items(const local_items& items, const action_callback& callback) = 0;
};

// The log and result name of an action kind.
const char* action_kind_name(std::int32_t kind);

}  // namespace sarvel::core::detail
