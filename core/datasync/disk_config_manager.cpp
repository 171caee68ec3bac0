/*
 * Fetches the configuration as a chain of asynchronous steps: information, then snapshot, first
 * for the public database (stage 0) and then for the user's (stage 1). The state of a request
 * travels in a context copied into each callback, so several requests can overlap without sharing
 * progress. A failure to fetch at stage 0 ends the request with an error code, while at stage 1 it
 * still delivers the public values. Steps that handle answers run under one recursive lock.
 */
#include "core/datasync/disk_config_manager_impl.hpp"

#include <boost/make_shared.hpp>
#include <boost/variant/get.hpp>

namespace sarvel::datasync {

namespace {

const char public_database_prefix[] = ".pub.";
const char config_database_name[] = "_sarvel_config_db_v1";
const char common_record[] = "common";

}  // namespace

// Both stages use the app context; the database name alone tells the public database from the
// user's.
disk_config_manager_impl::disk_config_manager_impl(const boost::shared_ptr<datasync_http_client>& client,
                                                   const std::string& token)
    : client_(make_datasync_manager(client, token)), context_(app) {}

void disk_config_manager_impl::set_log_sink(const boost::shared_ptr<datasync_log_sink>& sink) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  sink_ = sink;
  client_->set_log_sink(sink);
}

void disk_config_manager_impl::request_config(const std::string& platform, const std::string& owner,
                                              const std::string& prefix, completion done) {
  context request{platform, owner, prefix, 0, nullptr, std::move(done)};
  // The lock is recursive because handlers run while it is held: one that calls request_config
  // again on the same thread would otherwise deadlock.
  boost::recursive_mutex::scoped_lock lock(lock_);
  request_info(request);
}

// With owner "o" and prefix "p" stage 0 gives ".pub.o@p_sarvel_config_db_v1"; an empty owner drops
// the "@" too. Stage 1 ignores both and uses the bare name.
std::string disk_config_manager_impl::database_id(const context& request) {
  if (request.stage == 1) return config_database_name;
  std::string id = public_database_prefix;
  if (!request.owner.empty()) id += request.owner + "@";
  return id + request.prefix + config_database_name;
}

// Completions hold the manager weakly and keep it while they run: its owner
// may let it go from inside the handler.
boost::weak_ptr<disk_config_manager_impl> disk_config_manager_impl::weak_self() { return shared_from_this(); }

void disk_config_manager_impl::request_info(const context& request) {
  client_->get_database_info(
      database_id(request), context_,
      [weak = weak_self(), request](datasync_op_result result, long status, const boost::shared_ptr<database_info>&) {
        // self is released only after on_info has returned and dropped its lock, so the mutex is
        // never destroyed while held. If the manager is already gone, the handler is not called.
        if (const auto self = weak.lock()) self->on_info(result, status, request);
      });
}

void disk_config_manager_impl::on_info(datasync_op_result result, long status, const context& request) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  if (result == success) return request_snapshot(request);
  // The user's database is optional: the public values stand alone.
  if (request.stage == 1) return request.handler(ok, request.config);
  // Past this line only http_error is left, so the status is meaningful: 404 becomes
  // database_not_found, and 500, say, becomes info_http_error.
  if (result == failure) return request.handler(info_failed, nullptr);
  request.handler(status == 404 ? database_not_found : info_http_error, nullptr);
}

void disk_config_manager_impl::request_snapshot(const context& request) {
  client_->get_database_snapshot(
      database_id(request), context_,
      [weak = weak_self(), request](datasync_op_result result, long,
                                    const boost::shared_ptr<database_snapshot>& snapshot) {
        if (const auto self = weak.lock()) self->on_snapshot(result, snapshot, request);
      });
}

void disk_config_manager_impl::on_snapshot(datasync_op_result result,
                                           const boost::shared_ptr<database_snapshot>& snapshot,
                                           const context& request) {
  boost::recursive_mutex::scoped_lock lock(lock_);
  // A success without a snapshot counts as a failure, which keeps the dereference below valid; at
  // stage 0 it is reported as snapshot_failed.
  if (result != success || !snapshot) {
    if (request.stage == 1) return request.handler(ok, request.config);
    return request.handler(result == http_error ? snapshot_http_error : snapshot_failed, nullptr);
  }
  boost::shared_ptr<sarvel_config> built;
  try {
    built = read_config(*snapshot, request);
    // The merge writes into the stage 0 object, which is the one handed to the handler; the
    // configuration built from the user's snapshot is only a source.
    if (request.stage == 1) merge_config_values(*built, *request.config);
  } catch (const std::exception&) {
    // When read_config throws, built is still null, so the handler gets no configuration. This
    // holds at stage 1 as well: a non-text value there ends the request with snapshot_invalid
    // rather than ok.
    return request.handler(snapshot_invalid, built);
  }
  if (request.stage == 1) return request.handler(ok, request.config);
  // The public values wait in the context while the user's database is read.
  context next = request;
  // Must be set before request_info, since database_id picks the user's database by it and the
  // callbacks copy the context.
  next.stage = 1;
  next.config = built;
  request_info(next);
}

boost::shared_ptr<sarvel_config> disk_config_manager_impl::read_config(const database_snapshot& snapshot,
                                                                       const context& request) {
  auto config = boost::make_shared<sarvel_config>();
  if (snapshot.records)
    for (const database_record& record : *snapshot.records) {
      // For platform "win", the records "common" and "win" are read and others skipped. When both
      // carry the same field, the one later in the list wins.
      if (record.record_id != common_record && record.record_id != request.platform) continue;
      if (!record.fields) continue;
      for (const database_record_field& field : *record.fields)
        config->values[field.field_id] = boost::get<std::string>(field.value.value);
    }
  config->revision = snapshot.revision;
  config->database_id = snapshot.database_id;
  config->prefix = request.prefix;
  return config;
}

// Merging {b: 3} into {a: 1, b: 2} gives {a: 1, b: 3}. Only values are touched, so revision,
// database_id and prefix stay those of the public database.
void disk_config_manager_impl::merge_config_values(const sarvel_config& from, sarvel_config& into) {
  for (const auto& value : from.values) into.values[value.first] = value.second;
}

boost::shared_ptr<disk_config_manager> disk_config_manager::create(
    const boost::shared_ptr<datasync_http_client>& client, const std::string& token) {
  // The manager has to be owned by a shared_ptr, because weak_self relies on shared_from_this.
  return boost::make_shared<disk_config_manager_impl>(client, token);
}

}  // namespace sarvel::datasync
