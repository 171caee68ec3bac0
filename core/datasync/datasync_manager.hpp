#pragma once
// The client of the DataSync REST API: creates, describes, reads, changes and
// deletes one database per call, always asynchronously, and writes a dump of
// each request and answer to the owner's log sink when one is set.
#include "core/datasync/datasync_http_client.hpp"
#include "core/datasync/datasync_records.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::datasync {

class datasync_db_modifier;

enum database_context : std::int32_t { app = 0, user = 1 };

enum datasync_op_result : std::int32_t { success = 0, http_error = 1, failure = 2 };

class datasync_log_sink {
public:
  virtual ~datasync_log_sink() = default;
  // One finished text; it ends with a line break.
  virtual void write(const std::string& text) = 0;
};

class datasync_manager {
public:
  typedef boost::function<void(datasync_op_result, long, const boost::shared_ptr<database_info>&)> info_callback;
  typedef boost::function<void(datasync_op_result, long, const boost::shared_ptr<database_snapshot>&)>
      snapshot_callback;
  typedef boost::function<void(datasync_op_result, long, std::int32_t)> delta_callback;
  typedef boost::function<void(datasync_op_result, long)> delete_callback;

  virtual ~datasync_manager() = default;
  virtual void set_token(const std::string& token) = 0;
  virtual void set_log_sink(const boost::shared_ptr<datasync_log_sink>& sink) = 0;
  virtual void create_database(const std::string& id, database_context context, const info_callback& done) = 0;
  virtual void get_database_info(const std::string& id, database_context context, const info_callback& done) = 0;
  virtual void get_database_snapshot(const std::string& id, database_context context,
                                     const snapshot_callback& done) = 0;
  virtual void apply_delta(const std::string& id, database_context context, const database_delta& delta,
                           std::int32_t base_revision, const delta_callback& done) = 0;
  virtual boost::shared_ptr<datasync_db_modifier> create_modifier(const std::string& id, database_context context,
                                                                  std::int32_t base_revision,
                                                                  const delta_callback& done) = 0;
  virtual void delete_database(const std::string& id, database_context context, const delete_callback& done) = 0;
};

// Requests go to the process's REST origin (datasync_origin.hpp).
boost::shared_ptr<datasync_manager> make_datasync_manager(const boost::shared_ptr<datasync_http_client>& client,
                                                          const std::string& token);

// A database id that cannot leave its place in the path: not empty, no "/"
// or "\\", not "." or "..". Other ids are refused before anything is sent.
bool is_safe_database_id(const std::string& id);

}  // namespace sarvel::datasync
