#pragma once
// The core's model of the cloud disk kept current from the REST snapshot and
// deltas, and its file "~core_snapshot3".
#include "core/state/cloud_index_hooks.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

class rest_api_stub;
class rest_api_result;
class telemetry_events;

class directory_contents_getter_impl : public boost::enable_shared_from_this<directory_contents_getter_impl> {
public:
  typedef boost::function<void(std::uint64_t)> updated_handler;

  directory_contents_getter_impl(boost::asio::io_service& io, boost::shared_ptr<rest_api_stub> stub,
                                 boost::shared_ptr<telemetry_events> telemetry, std::ostream* log,
                                 boost::shared_ptr<cloud_index_hooks> core);

  void request_update();
  // Posted to the I/O service, so a caller holding the core mutex never
  // takes the tree lock after it.
  static void on_cloud_revision(std::uint64_t revision, boost::weak_ptr<directory_contents_getter_impl> getter);
  void set_updated_handler(updated_handler handler);
  bool deltas_unavailable() const;
  std::string revision_text() const;
  void apply_tree_to_index();

  bool save_snapshot(const std::string& file_path);
  void load_snapshot(const std::string& file_path);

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
};

// The facade's save of "~core_snapshot3" in `folder`: a temporary file first,
// then the backup and rename steps, each only when the one before went well.
// A failed write leaves no temporary file behind.
bool save_cloud_snapshot_file(directory_contents_getter_impl& getter, const std::string& folder);

}  // namespace sarvel::core::detail
