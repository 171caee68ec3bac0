#include "core/state/common_db_impl.hpp"

#include "core/protocol/bounded_json.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/datasync_db.hpp"
#include "core/state/datasync_db_http_client.hpp"
#include "core/state/project_archive.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/lock_guard.hpp>

#include <fstream>
#include <sstream>

namespace sarvel::core::detail {

using boost::property_tree::ptree;

boost::shared_ptr<common_db> common_db::create(boost::shared_ptr<rest_api_stub> stub, boost::asio::io_service& io,
                                               std::ostream& log) {
  auto cache = boost::make_shared<common_db_impl>(std::move(stub), io, log);
  cache->subscribe_clients();
  return cache;
}

common_db_impl::common_db_impl(boost::shared_ptr<rest_api_stub> stub, boost::asio::io_service& io,
                               std::ostream& log)
    : common_db(io), log_(log) {
  databases_[0] = boost::make_shared<datasync_db>(".pub.sarvel@common");
  databases_[1] = boost::make_shared<datasync_db>(".ext.sarvel@common");
  clients_[0] = boost::make_shared<datasync_db_http_client>(databases_[0], stub, io, log_, tag_, false);
  clients_[1] = boost::make_shared<datasync_db_http_client>(databases_[1], stub, io, log_, tag_, true);
}

common_db_impl::~common_db_impl() { unsubscribe_clients(); }

void common_db_impl::subscribe_clients() {
  weak_cache self = shared_from_this();
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  for (int i = 0; i < 2; ++i) {
    if (listener_ids_[i] != 0) continue;
    const bool first = i == 0;
    listener_ids_[i] = clients_[i]->add_listener([self, first](bool success) {
      on_client_finished(self, first, success);
    });
  }
}

void common_db_impl::unsubscribe_clients() {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  for (int i = 0; i < 2; ++i) {
    if (listener_ids_[i] != 0) clients_[i]->remove_listener(listener_ids_[i]);
    listener_ids_[i] = 0;
  }
}

bool common_db_impl::update_cycle_running() const {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  return update_cycle_running_;
}

bool common_db_impl::start_cycle() {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  if (update_cycle_running_) return false;
  update_cycle_running_ = true;
  cycle_starting_ = true;
  return true;
}

// The first database's answer can come before the second's request is out:
// the cycle ends only once both were asked.
void common_db_impl::cycle_started(bool any_request) {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  cycle_starting_ = false;
  if (!any_request) {
    // No request went out, so no completion will end this cycle.
    update_cycle_running_ = false;
    return;
  }
  finish_cycle_if_idle();
}

void common_db_impl::on_database_revision(const std::string& id, std::int32_t revision) {
  if (!start_cycle()) return;
  const bool first = clients_[0]->check_revision(id, revision);
  const bool second = clients_[1]->check_revision(id, revision);
  cycle_started(first || second);
}

void common_db_impl::refresh() {
  if (!start_cycle()) return;
  clients_[0]->refresh();
  clients_[1]->refresh();
  cycle_started(true);
}

void common_db_impl::on_client_finished(const weak_cache& self, bool /*first_client*/, bool /*success*/) {
  if (auto cache = self.lock()) cache->finish_cycle_if_idle();
}

void common_db_impl::finish_cycle_if_idle() {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  if (!update_cycle_running_ || cycle_starting_) return;
  for (const auto& database : databases_) {
    auto lock = database->lock();
    if (database->in_progress()) return;
  }
  update_cycle_running_ = false;
  config_cache_.clear();
  notify(shared_from_this());
}

boost::optional<restore_entry> common_db_impl::restore_entry_from_record(const ptree& record) {
  const auto fields = record.get_child_optional("fields");
  if (!fields) return boost::none;
  restore_entry entry;
  bool have_md5 = false, have_sha256 = false, have_size = false;
  for (const auto& element : *fields) {
    const std::string id = element.second.get("field_id", std::string());
    if (id == "size") {
      if (const auto value = element.second.get_optional<std::int64_t>("value.integer")) {
        entry.size = *value;
        have_size = true;
      }
    } else if (id == "sha256") {
      if (const auto value = element.second.get_optional<std::string>("value.string")) {
        entry.sha256 = *value;
        have_sha256 = true;
      }
    } else if (id == "md5") {
      if (const auto value = element.second.get_optional<std::string>("value.string")) {
        entry.md5 = *value;
        have_md5 = true;
      }
    }
  }
  if (!have_md5 || !have_sha256 || !have_size) return boost::none;
  return entry;
}

std::vector<restore_entry> common_db_impl::restore_entries() {
  std::vector<restore_entry> entries;
  for (const auto& database : databases_) {
    auto lock = database->lock();
    for (const ptree* record : database->find_records(restore_collection_))
      if (auto entry = restore_entry_from_record(*record)) entries.push_back(*entry);
  }
  return entries;
}

std::map<std::string, std::string> common_db_impl::configuration(const std::string& mode) {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  const auto cached = config_cache_.find(mode);
  if (cached != config_cache_.end()) return cached->second;
  const std::string collection = mode.empty() ? configuration_collection_ : configuration_collection_ + "_" + mode;
  std::map<std::string, std::string> values;
  for (const auto& database : databases_) {
    auto lock = database->lock();
    for (const ptree* record : database->find_records(collection)) {
      const std::string id = record->get("record_id", std::string());
      if (id != platform_record_ && id != common_record_) continue;
      const auto fields = record->get_child_optional("fields");
      if (!fields) continue;
      for (const auto& element : *fields) {
        const auto key = element.second.get_optional<std::string>("field_id");
        const auto value = element.second.get_optional<std::string>("value.string");
        // The first value seen for a key wins.
        if (key && value) values.emplace(*key, *value);
      }
    }
  }
  config_cache_[mode] = values;
  return values;
}

bool common_db_impl::save(const boost::filesystem::path& path) {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  auto lock0 = databases_[0]->lock();
  auto lock1 = databases_[1]->lock();
  const boost::optional<std::int64_t> revisions[2] = {databases_[0]->revision(), databases_[1]->revision()};
  if (!revisions[0] && !revisions[1]) return false;
  bool changed = false;
  for (int i = 0; i < 2; ++i)
    if (revisions[i] && (!saved_revision_[i] || *saved_revision_[i] < *revisions[i])) changed = true;
  if (!changed) return false;

  std::ofstream out(path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // Built in memory first: the archive never meets a failing file stream.
  std::ostringstream bytes(std::ios::out | std::ios::binary);
  try {
    const std::string texts[2] = {databases_[0]->to_json(), databases_[1]->to_json()};
    project_oarchive archive(bytes);
    archive << texts[0] << texts[1];
  } catch (const std::exception&) {
    return false;
  }
  const std::string data = bytes.str();
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  // A write that failed (a full disk) must not count as saved.
  if (!out) return false;
  for (int i = 0; i < 2; ++i) saved_revision_[i] = revisions[i];
  return true;
}

void common_db_impl::load(const boost::filesystem::path& path) {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  if (loaded_ || saved_revision_[0] || saved_revision_[1]) return;
  std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
  if (!in) return;
  std::string texts[2];
  {
    project_iarchive archive(in);
    archive >> texts[0] >> texts[1];
  }
  in.close();
  for (int i = 0; i < 2; ++i) {
    auto lock = databases_[i]->lock();
    ptree tree;
    // The file is outside input: a text nested too deeply is damage, not a stack overflow.
    read_bounded_json(texts[i], tree);
    databases_[i]->set_snapshot(tree);
    saved_revision_[i] = databases_[i]->revision();
  }
  config_cache_.clear();
  loaded_ = true;
}

void common_db_impl::discard_unloaded() {
  boost::lock_guard<boost::recursive_mutex> guard(mutex_);
  if (loaded_) return;
  for (int i = 0; i < 2; ++i) {
    auto lock = databases_[i]->lock();
    databases_[i]->reset();
    saved_revision_[i].reset();
  }
  // Records read before would otherwise still be answered.
  config_cache_.clear();
}

}  // namespace sarvel::core::detail
