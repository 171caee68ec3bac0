#pragma once
// The core's model of the cloud disk kept current from the REST snapshot and
// deltas, and its file "~core_snapshot3"; the folder listings answered from
// it or paged from the REST listing; the marks of pending deletions.
#include "core/state/cloud_index_hooks.hpp"
#include "core/util/directory_contents_item.hpp"
#include "core/util/event_source.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class rest_api_stub;
class rest_api_result;
class telemetry_events;
class cloud_operations;
struct operation_info;

// Listing status: 0 listed, 2 not found, 5 failed; the index's local view
// may bring 3 and 7.
struct directory_contents_info {
  directory_contents_info(std::string path_value, int status_value, boost::shared_ptr<directory_contents> value)
      : path(std::move(path_value)), status(status_value), contents(std::move(value)) {}
  std::string path;
  int status = 0;
  boost::shared_ptr<directory_contents> contents;
};

using directory_contents_callback =
    boost::function<void(const std::string& path, int status, boost::shared_ptr<directory_contents>)>;

// 0 when either is 0, else 3 when either is 3, else 2 when either is 2, else the first.
int combine_listing_status(int status, int local_status);

class directory_contents_getter
    : public event_source_base<boost::function<void(boost::shared_ptr<directory_contents_info>)>,
                               boost::shared_ptr<directory_contents_info>> {
public:
  typedef boost::function<void(std::uint64_t)> updated_handler;

  explicit directory_contents_getter(boost::asio::io_service& io) : event_source_base(io) {}
  virtual ~directory_contents_getter() = default;

  virtual void list_path_chain(const std::string& root, const std::string& target, bool background) = 0;
  virtual void refresh_contents(const std::string& path, bool background) = 0;
  virtual void get_contents(directory_contents_callback callback, const std::string& path, bool background) = 0;
  virtual void request_update() = 0;
  // The snapshot file's path in UTF-8.
  virtual bool save_snapshot(const std::string& file_path) = 0;
  virtual void load_snapshot(const std::string& file_path) = 0;
  virtual void reset_if_not_loaded() = 0;
  virtual void set_updated_handler(updated_handler handler) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual std::string resource_id(const std::string& path) = 0;
  virtual void mark_queued(const std::string& path) = 0;
  virtual void mark_running(const std::string& path) = 0;
  virtual void unmark_done(const std::string& path) = 0;
  virtual void mark_done(const std::string& path) = 0;
  virtual void set_marks_changed_handler(boost::function<void()> handler) = 0;
  virtual void apply_tree_to_index() = 0;
  virtual void on_cloud_revision(std::uint64_t revision, boost::weak_ptr<directory_contents_getter> getter) = 0;
  virtual tree_comparison compare_with_index() = 0;
  virtual bool deltas_unavailable() const = 0;
  virtual std::string revision_text() const = 0;
};

class directory_contents_getter_impl : public directory_contents_getter,
                                       public boost::enable_shared_from_this<directory_contents_getter_impl> {
public:
  directory_contents_getter_impl(boost::asio::io_service& io, boost::shared_ptr<rest_api_stub> stub,
                                 boost::shared_ptr<telemetry_events> telemetry, std::ostream* log,
                                 boost::shared_ptr<cloud_index_hooks> core);
  directory_contents_getter_impl(boost::asio::io_service& io, boost::shared_ptr<rest_api_stub> stub,
                                 boost::shared_ptr<cloud_operations> operations,
                                 boost::shared_ptr<telemetry_events> telemetry, std::ostream* log,
                                 boost::shared_ptr<cloud_index_hooks> core);
  ~directory_contents_getter_impl() override;

  void list_path_chain(const std::string& root, const std::string& target, bool background) override;
  void refresh_contents(const std::string& path, bool background) override;
  void get_contents(directory_contents_callback callback, const std::string& path, bool background) override;
  void request_update() override;
  void reset_if_not_loaded() override;
  bool exists(const std::string& path) override;
  std::string resource_id(const std::string& path) override;
  void mark_queued(const std::string& path) override;
  void mark_running(const std::string& path) override;
  void unmark_done(const std::string& path) override;
  void mark_done(const std::string& path) override;
  void set_marks_changed_handler(boost::function<void()> handler) override;
  void on_cloud_revision(std::uint64_t revision, boost::weak_ptr<directory_contents_getter> getter) override;
  tree_comparison compare_with_index() override;
  // Posted to the I/O service, so a caller holding the core mutex never
  // takes the tree lock after it.
  static void on_cloud_revision(std::uint64_t revision, boost::weak_ptr<directory_contents_getter_impl> getter);
  void set_updated_handler(updated_handler handler) override;
  bool deltas_unavailable() const override;
  std::string revision_text() const override;
  void apply_tree_to_index() override;

  bool save_snapshot(const std::string& file_path) override;
  void load_snapshot(const std::string& file_path) override;

  // Subscribes to the operations service (when there is one) and republishes it.
  void subscribe_operations();
  // The deletion marks, path to state (0 queued, 1 running, 2 done).
  std::map<std::string, int> marks() const;

  // Under the tree lock: for tests and the facade.
  template <class F>
  auto with_tree(F f) {
    std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
    return f(tree_);
  }

  void request_snapshot(const std::string& body, std::uint64_t revision);
  void request_deltas(const std::string& iteration_key, std::uint64_t page_revision, std::uint64_t base_revision);

private:
  void on_snapshot(const rest_api_result& result, const boost::property_tree::ptree& answer,
                   std::uint64_t revision);
  void on_deltas(const rest_api_result& result, const boost::property_tree::ptree& answer,
                 std::uint64_t page_revision, std::uint64_t base_revision);
  void on_item_changed(const std::string& path, const boost::posix_time::ptime& modified, bool flag,
                       std::uint64_t revision);
  void line(const std::string& text) const;

  // The listing side.
  struct request_info {
    std::string path;
    std::uint64_t priority = 0;
    directory_contents_callback callback;
  };
  struct listing_context {
    directory_contents_callback callback;
    directory_contents items;
    std::string path;
    std::uint64_t limit = 100;
    std::uint64_t offset = 0;
  };
  struct path_chain {
    std::string folder;
    std::list<std::string> components;
    bool background = false;
  };
  bool answer_from_tree(const directory_contents_callback& callback, const std::string& path);
  void enqueue_request(directory_contents_callback callback, const std::string& path, bool background);
  void pump_requests(const std::optional<std::string>& finished);
  std::uint64_t next_priority() const;
  static void start_listing(boost::weak_ptr<directory_contents_getter_impl> getter,
                            directory_contents_callback callback, const std::string& path, std::uint64_t page_size);
  void request_listing_page(const boost::shared_ptr<listing_context>& context);
  void on_listing(const rest_api_result& result, const boost::property_tree::ptree& answer,
                  const boost::shared_ptr<listing_context>& context);
  void on_listing_done(const directory_contents_callback& callback, const std::string& path, int status,
                       boost::shared_ptr<directory_contents> contents);
  void filter_contents(const std::string& path, int& status, const boost::shared_ptr<directory_contents>& contents,
                       const local_folder_view& view);
  void advance_chains(const std::string& path, int status);
  void set_mark(const std::string& path, int state);
  bool is_marked(const std::string& path) const;
  void purge_done_marks();
  static void on_operation(directory_contents_getter_impl* raw, boost::weak_ptr<directory_contents_getter_impl> getter,
                           const operation_info& operation);
  void call_marks_changed();

  mutable std::recursive_mutex tree_mutex_;
  cloud_tree tree_;
  boost::asio::io_service& io_;
  boost::shared_ptr<rest_api_stub> stub_;
  boost::shared_ptr<telemetry_events> telemetry_;
  std::ostream* log_;
  boost::shared_ptr<cloud_index_hooks> core_;
  updated_handler updated_;
  bool deltas_unavailable_ = false;
  cloud_change_map changed_paths_;

  boost::shared_ptr<cloud_operations> operations_;
  std::uint64_t operations_listener_ = 0;
  std::mutex chains_mutex_;
  std::vector<path_chain> chains_;
  mutable std::mutex marks_mutex_;
  std::map<std::string, int> marks_;
  boost::function<void()> marks_changed_;
  // Queued listings by path, and their paths by priority, highest first
  // (equal priorities in the order they were queued).
  std::map<std::string, request_info> queued_;
  std::multimap<std::uint64_t, std::string, std::greater<std::uint64_t>> queue_order_;
  std::set<std::string> in_flight_;
};

// Empty when the stub or the telemetry is. Subscribes to `operations` when
// given and has it republish, so running deletions reach the marks.
boost::shared_ptr<directory_contents_getter> make_directory_contents_getter(
    boost::asio::io_service& io, boost::shared_ptr<rest_api_stub> stub, boost::shared_ptr<cloud_operations> operations,
    boost::shared_ptr<telemetry_events> telemetry, std::ostream* log, boost::shared_ptr<cloud_index_hooks> core);

// The facade's save of "~core_snapshot3" in `folder`: a temporary file first,
// then the backup and rename steps, each only when the one before went well.
// A failed write leaves no temporary file behind.
bool save_cloud_snapshot_file(directory_contents_getter_impl& getter, const std::string& folder);

}  // namespace sarvel::core::detail
