#pragma once
// Keeps one DataSync database current with the service: a snapshot when there
// is nothing to start from, deltas (paged) from its revision otherwise, a
// snapshot again when the service no longer keeps the deltas (410).
#include "core/util/event_source.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

class datasync_db;
class rest_api_result;
class rest_api_stub;

// Listeners hear true when an update ended with the database current, false
// when it failed; exactly once per update.
class datasync_db_http_client : public event_source_base<boost::function<void(bool)>, bool>,
                                public boost::enable_shared_from_this<datasync_db_http_client> {
public:
  // `retry` false: every request is sent once; true: the stub's defaults apply.
  datasync_db_http_client(boost::shared_ptr<datasync_db> database, boost::shared_ptr<rest_api_stub> stub,
                          boost::asio::io_service& io, std::ostream& log, std::string tag, bool retry);

  void refresh();
  // Asks for an update when `id` is this database's and `revision` is newer
  // than the snapshot's. True when an update will report its end (one was
  // started, or the running one will take this ask along).
  bool check_revision(const std::string& id, std::int32_t revision);
  void request_snapshot();
  void request_deltas(boost::optional<std::int64_t> base, bool force);

  const boost::shared_ptr<datasync_db>& database() const { return database_; }

private:
  typedef boost::weak_ptr<datasync_db_http_client> weak_client;

  static void on_snapshot(const weak_client& self, const rest_api_result& result,
                          const boost::property_tree::ptree& tree);
  static void on_deltas(const weak_client& self, const rest_api_result& result,
                        const boost::property_tree::ptree& tree);
  void take_snapshot(const rest_api_result& result, const boost::property_tree::ptree& tree);
  void take_deltas(const rest_api_result& result, const boost::property_tree::ptree& tree);
  std::ostream& line();

  std::string tag_;
  std::ostream& log_;
  boost::shared_ptr<datasync_db> database_;
  boost::shared_ptr<rest_api_stub> stub_;
  bool retry_;
};

}  // namespace sarvel::core::detail
