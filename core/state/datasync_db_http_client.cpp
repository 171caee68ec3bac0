#include "core/state/datasync_db_http_client.hpp"

#include "core/protocol/rest_api_stub.hpp"
#include "core/state/datasync_db.hpp"

#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

datasync_db_http_client::datasync_db_http_client(boost::shared_ptr<datasync_db> database,
                                                 boost::shared_ptr<rest_api_stub> stub, boost::asio::io_service& io,
                                                 std::ostream& log, std::string tag, bool retry)
    : event_source_base(io), tag_(std::move(tag)), log_(log), database_(std::move(database)),
      stub_(std::move(stub)), retry_(retry) {}

std::ostream& datasync_db_http_client::line() { return log_ << tag_ << ' ' << database_->short_id(); }

void datasync_db_http_client::refresh() {
  auto lock = database_->lock();
  request_deltas(boost::none, false);
}

bool datasync_db_http_client::check_revision(const std::string& id, std::int32_t revision) {
  auto lock = database_->lock();
  if (id != database_->id()) return false;
  const auto current = database_->revision();
  if (current && *current >= static_cast<std::int64_t>(revision)) return false;
  request_deltas(boost::none, false);
  return true;
}

void datasync_db_http_client::request_snapshot() {
  auto lock = database_->lock();
  if (database_->in_progress()) return;
  line() << " request_snapshot" << std::endl;
  database_->reset();
  database_->set_in_progress(true);
  weak_client self = shared_from_this();
  stub_->async_call(
      database_->snapshot_url(), "GET", {},
      [self](const rest_api_result& result, const boost::property_tree::ptree& tree) {
        on_snapshot(self, result, tree);
      },
      tag_, 0, std::string(), rest_retry_policy(retry_));
}

void datasync_db_http_client::request_deltas(boost::optional<std::int64_t> base, bool force) {
  auto lock = database_->lock();
  if (!base) base = database_->revision();
  if (!base) {
    request_snapshot();
    return;
  }
  if (!force && database_->in_progress()) {
    database_->set_pending(true);
    return;
  }
  database_->set_pending(false);
  database_->set_in_progress(true);
  line() << " request_deltas, base_revision " << *base << std::endl;
  weak_client self = shared_from_this();
  stub_->async_call(
      database_->deltas_url(), "GET", {{"base_revision", std::to_string(*base)}},
      [self](const rest_api_result& result, const boost::property_tree::ptree& tree) {
        on_deltas(self, result, tree);
      },
      tag_, 0, std::string(), rest_retry_policy(retry_));
}

void datasync_db_http_client::on_snapshot(const weak_client& self, const rest_api_result& result,
                                          const boost::property_tree::ptree& tree) {
  if (auto client = self.lock()) client->take_snapshot(result, tree);
}

void datasync_db_http_client::on_deltas(const weak_client& self, const rest_api_result& result,
                                        const boost::property_tree::ptree& tree) {
  if (auto client = self.lock()) client->take_deltas(result, tree);
}

void datasync_db_http_client::take_snapshot(const rest_api_result& result, const boost::property_tree::ptree& tree) {
  auto lock = database_->lock();
  if (result.succeeded()) {
    try {
      database_->set_snapshot(tree);
    } catch (const std::exception&) {
      database_->reset();
      database_->set_in_progress(false);
      line() << " on_snapshot, \a ERROR - bad json" << std::endl;
      notify(false);
      return;
    }
    if (const auto revision = database_->revision()) {
      line() << " snapshot updated, revision " << *revision << std::endl;
      database_->set_in_progress(false);
      // The deltas request that follows completes the update.
      request_deltas(boost::none, false);
      return;
    }
  }
  line() << " on_snapshot, \a ERROR: " << result.status << ", http: " << result.http_status << std::endl;
  database_->set_in_progress(false);
  notify(false);
}

void datasync_db_http_client::take_deltas(const rest_api_result& result, const boost::property_tree::ptree& tree) {
  auto lock = database_->lock();
  if (result.succeeded()) {
    database_->set_last_deltas_status(result.http_status);
    bool applied = false;
    try {
      applied = database_->apply_deltas(tree);
    } catch (const std::exception&) {
      database_->reset();
      database_->set_in_progress(false);
      line() << " on_deltas, \a ERROR - bad json" << std::endl;
      notify(false);
      return;
    }
    if (!applied) {
      line() << " on_deltas, \a ERROR - cannot apply delta" << std::endl;
      database_->set_in_progress(false);
      database_->set_pending(false);
      request_snapshot();
      return;
    }
    if (const auto next = database_->pending_revision()) {
      // One page of several: go on from where it ended.
      request_deltas(next, true);
      return;
    }
    if (database_->pending()) {
      line() << " on_deltas, pending_update" << std::endl;
      database_->set_pending(false);
      database_->set_in_progress(false);
      request_deltas(boost::none, false);
      return;
    }
    line() << " updated, revision " << database_->revision().value_or(0) << std::endl;
    database_->set_updated(true);
    notify(true);
    return;
  }
  line() << " on_deltas, \a ERROR: " << result.http_status << std::endl;
  if (result.http_status == 410) {
    database_->set_pending(false);
    database_->set_in_progress(false);
    if (database_->last_deltas_status() != 410) {
      database_->set_last_deltas_status(410);
      request_snapshot();
    } else {
      line() << " on_deltas, ERROR: no deltas. 410 -> snapshot -> 410." << std::endl;
      database_->set_last_deltas_status(0);
      notify(false);
    }
    return;
  }
  database_->set_in_progress(false);
  database_->set_last_deltas_status(result.http_status);
  notify(false);
}

}  // namespace sarvel::core::detail
