#include "core/state/directory_contents_getter.hpp"

#include "core/protocol/rest_api_stub.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/state/project_archive.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/serialization/shared_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>

namespace sarvel::core::detail {

namespace {

enum : std::uint64_t {
  snapshot_bad_json = 5300,
  snapshot_http_ok = 5301,
  snapshot_http_bad = 5302,
  snapshot_completed = 5303,
  snapshot_no_revision = 5304,
  deltas_bad_json = 5305,
  deltas_http_ok = 5306,
  deltas_http_bad = 5307,
  deltas_http_410 = 5308,
  deltas_http_410_410 = 5309,
  deltas_completed = 5310,
  snapshot_bad_other = 5345,
};

// The run goes on while the page names a next one.
bool getter_next_key(const boost::property_tree::ptree& answer, std::string& key) {
  auto found = answer.get_optional<std::string>("iteration_key");
  if (!found || found->empty() || *found == "null") return false;
  key = *found;
  return true;
}

}  // namespace

directory_contents_getter_impl::directory_contents_getter_impl(boost::asio::io_service& io,
                                                               boost::shared_ptr<rest_api_stub> stub,
                                                               boost::shared_ptr<telemetry_events> telemetry,
                                                               std::ostream* log,
                                                               boost::shared_ptr<cloud_index_hooks> core)
    : directory_contents_getter_impl(io, std::move(stub), nullptr, std::move(telemetry), log, std::move(core)) {}

directory_contents_getter_impl::directory_contents_getter_impl(boost::asio::io_service& io,
                                                               boost::shared_ptr<rest_api_stub> stub,
                                                               boost::shared_ptr<cloud_operations> operations,
                                                               boost::shared_ptr<telemetry_events> telemetry,
                                                               std::ostream* log,
                                                               boost::shared_ptr<cloud_index_hooks> core)
    : directory_contents_getter(io), io_(io), stub_(std::move(stub)), telemetry_(std::move(telemetry)), log_(log),
      core_(std::move(core)), operations_(std::move(operations)) {
  tree_.set_log(log_);
  // The tree is a member: it calls back only while the getter lives.
  tree_.set_on_change([this](const std::string& path, const boost::posix_time::ptime& modified, bool flag,
                             std::uint64_t revision) { on_item_changed(path, modified, flag, revision); });
}

void directory_contents_getter_impl::line(const std::string& text) const {
  if (log_) *log_ << text << std::endl;
}

void directory_contents_getter_impl::request_update() { request_deltas(std::string(), 0, 0); }

void directory_contents_getter_impl::on_cloud_revision(std::uint64_t revision,
                                                       boost::weak_ptr<directory_contents_getter_impl> getter) {
  auto self = getter.lock();
  if (!self) return;
  boost::asio::post(self->io_, [getter, revision] {
    auto live = getter.lock();
    if (!live) return;
    if (revision != 0)
      live->request_deltas(std::string(), 0, revision);
    else
      live->request_snapshot(std::string(), 0);
  });
}

void directory_contents_getter_impl::set_updated_handler(updated_handler handler) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  updated_ = std::move(handler);
}

bool directory_contents_getter_impl::deltas_unavailable() const {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  return deltas_unavailable_;
}

std::string directory_contents_getter_impl::revision_text() const {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  return tree_.valid() ? std::to_string(tree_.revision()) : std::string();
}

void directory_contents_getter_impl::apply_tree_to_index() {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  core_->apply_cloud_tree(tree_.find(""), std::to_string(tree_.revision()));
}

void directory_contents_getter_impl::request_snapshot(const std::string& body, std::uint64_t revision) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (body.empty()) {
    if (tree_.updating()) return;
    if (tree_.revision() == 0) telemetry_->count_event_id(snapshot_no_revision);
    tree_.clear();
    line("DIFF request_snapshot");
    revision = 0;
  } else {
    line("DIFF request_snapshot, revision " + std::to_string(revision));
  }
  tree_.set_updating(true);
  deltas_unavailable_ = false;
  auto self = shared_from_this();
  stub_->async_call(
      "/v1/disk/resources/snapshot", "PUT", {},
      [self, revision](const rest_api_result& result, const boost::property_tree::ptree& answer) {
        self->on_snapshot(result, answer, revision);
      },
      "DIFF", 0, body, rest_retry_policy(true));
}

void directory_contents_getter_impl::on_snapshot(const rest_api_result& result,
                                                 const boost::property_tree::ptree& answer, std::uint64_t revision) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (!result.succeeded()) {
    telemetry_->count_event_id(result.status == action_status::bad_http_status ? snapshot_http_bad
                                                                               : snapshot_bad_other);
    line("DIFF on_snapshot, ERROR: " + core2_error(std::string(), result).to_string());
    tree_.set_updating(false);
    core_->on_index_snapshot(false, tree_.find(""), revision);
    return;
  }
  telemetry_->count_event_id(snapshot_http_ok);
  try {
    if (revision == 0) revision = answer.get<std::uint64_t>("revision");
    tree_.on_snapshot(answer);
    std::string key;
    if (getter_next_key(answer, key)) {
      request_snapshot("{\"iteration_key\": \"" + key + "\"}", revision);
      core_->on_diff_page(true);
      return;
    }
  } catch (...) {
    tree_.clear();
    tree_.set_updating(false);
    line("DIFF on_snapshot, ERROR - bad json");
    telemetry_->count_event_id(snapshot_bad_json);
    core_->on_index_snapshot(false, tree_.find(""), revision);
    return;
  }
  tree_.set_revision(revision);
  line("DIFF snapshot updated, revision " + std::to_string(tree_.revision()));
  telemetry_->count_event_id(snapshot_completed);
  tree_.set_updating(false);
  request_deltas(std::string(), 0, 0);
  core_->on_index_snapshot(true, tree_.find(""), revision);
  core_->apply_cloud_tree(tree_.find(""), std::to_string(revision));
}

void directory_contents_getter_impl::request_deltas(const std::string& iteration_key, std::uint64_t page_revision,
                                                    std::uint64_t base_revision) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (tree_.revision() == 0) {
    request_snapshot(std::string(), 0);
    return;
  }
  if (iteration_key.empty()) {
    if (tree_.updating()) {
      tree_.set_pending_update(true, base_revision);
      return;
    }
    tree_.set_pending_update(false, 0);
  }
  tree_.set_updating(true);
  deltas_unavailable_ = false;
  const std::uint64_t base = base_revision != 0 ? std::min(base_revision, tree_.revision()) : tree_.revision();
  generic_request_info::parameters query{{"base_revision", std::to_string(base)}};
  if (iteration_key.empty()) {
    line("DIFF request_deltas, base_revision " + std::to_string(base));
  } else {
    query["iteration_key"] = iteration_key;
    line("DIFF request_deltas, base_revision " + std::to_string(base) + ", revision " +
         std::to_string(page_revision));
  }
  auto self = shared_from_this();
  stub_->async_call(
      "/v1/disk/resources/deltas", "GET", query,
      [self, page_revision, base](const rest_api_result& result, const boost::property_tree::ptree& answer) {
        self->on_deltas(result, answer, page_revision, base);
      },
      "DIFF", 0, std::string(), rest_retry_policy(true));
}

void directory_contents_getter_impl::on_deltas(const rest_api_result& result,
                                               const boost::property_tree::ptree& answer,
                                               std::uint64_t page_revision, std::uint64_t base_revision) {
  updated_handler updated;
  std::uint64_t revision = page_revision;
  {
    std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
    if (result.succeeded()) {
      telemetry_->count_event_id(deltas_http_ok);
      tree_.set_last_error_status(result.http_status);
      try {
        if (revision == 0) revision = answer.get<std::uint64_t>("revision");
        cloud_change_map changes;
        tree_.on_deltas(answer, changes);
        changed_paths_.insert(changes.begin(), changes.end());
        std::string key;
        if (getter_next_key(answer, key)) {
          request_deltas(key, revision, base_revision);
          core_->on_diff_page(false);
          return;
        }
      } catch (...) {
        tree_.clear();
        tree_.set_updating(false);
        changed_paths_.clear();
        line("DIFF on_deltas, ERROR - bad json");
        telemetry_->count_event_id(deltas_bad_json);
        core_->on_index_deltas(false, cloud_change_map(), revision, base_revision, 0);
        return;
      }
      tree_.set_revision(revision);
      core_->on_index_deltas(true, changed_paths_, revision, base_revision, 0);
      changed_paths_.clear();
      const auto pending = tree_.pending_update();
      if (pending.first) {
        line("DIFF on_deltas, pending_update");
        tree_.set_pending_update(false, 0);
        tree_.set_updating(false);
        request_deltas(std::string(), 0, pending.second);
        return;
      }
      line("DIFF updated, revision " + std::to_string(tree_.revision()));
      telemetry_->count_event_id(deltas_completed);
      tree_.set_valid(true);
      updated = updated_;
    } else {
      line("DIFF on_deltas, ERROR: " + core2_error(std::string(), result).to_string());
      changed_paths_.clear();
      if (result.http_status == 410) {
        tree_.set_pending_update(false, 0);
        tree_.set_updating(false);
        if (tree_.last_error_status() == 410) {
          line("DIFF on_deltas, ERROR: no deltas. 410 -> snapshot -> 410.");
          telemetry_->count_event_id(deltas_http_410_410);
          tree_.set_last_error_status(0);
          deltas_unavailable_ = true;
        } else {
          telemetry_->count_event_id(deltas_http_410);
          tree_.set_last_error_status(410);
          request_snapshot(std::string(), 0);
        }
        core_->on_index_deltas(false, cloud_change_map(), revision, base_revision, 410);
        return;
      }
      telemetry_->count_event_id(deltas_http_bad);
      tree_.set_updating(false);
      tree_.set_last_error_status(result.http_status);
      core_->on_index_deltas(false, cloud_change_map(), revision, base_revision, result.http_status);
      return;
    }
  }
  if (updated) {
    updated(revision);
    purge_done_marks();
  }
}

void directory_contents_getter_impl::on_item_changed(const std::string& path,
                                                     const boost::posix_time::ptime& modified, bool flag,
                                                     std::uint64_t revision) {
  auto core = core_;
  const std::string text = std::to_string(revision);
  boost::asio::post(io_, [core, path, modified, flag, text] { core->on_cloud_item_changed(path, modified, flag, text); });
}

bool directory_contents_getter_impl::save_snapshot(const std::string& file_path) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (!tree_.needs_save()) return false;
  line("DIFF save_snapshot to " + file_path);
  std::ofstream out(utf8_to_wide(file_path).c_str(), std::ios::binary | std::ios::trunc);
  if (!out) {
    line("DIFF ERROR saving - cannot open file " + file_path);
    return false;
  }
  try {
    project_oarchive archive(out);
    archive << static_cast<const cloud_tree&>(tree_);
    out.flush();
    if (!out) throw std::runtime_error("write failed");
    tree_.clear_dirty();
    line("DIFF saved, revision " + std::to_string(tree_.revision()));
    return true;
  } catch (const std::exception& e) {
    line(std::string("DIFF ERROR saving - ") + e.what());
    return false;
  }
}

void directory_contents_getter_impl::load_snapshot(const std::string& file_path) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  boost::system::error_code ignored;
  const boost::filesystem::path file(utf8_to_wide(file_path));
  if (!boost::filesystem::exists(file, ignored)) {
    line("DIFF load_snapshot - no such file " + file_path);
    return;
  }
  line("DIFF load_snapshot from " + file_path);
  std::ifstream in(file.c_str(), std::ios::binary);
  if (!in) {
    line("DIFF ERROR loading - cannot open file " + file_path);
    return;
  }
  try {
    project_iarchive archive(in);
    archive >> tree_;
    line("DIFF loaded, revision " + std::to_string(tree_.revision()));
    tree_.set_valid(true);
    tree_.set_loaded(true);
  } catch (const std::exception& e) {
    // The tree has emptied itself and kept its log and change handler.
    line(std::string("DIFF ERROR loading - ") + e.what());
  }
}

bool save_cloud_snapshot_file(directory_contents_getter_impl& getter, const std::string& folder) {
  namespace fs = boost::filesystem;
  static std::atomic<std::uint64_t> counter{0};
  const fs::path dir(folder);
  const fs::path target = dir / "~core_snapshot3";
  const fs::path backup = dir / "~core_snapshot3.bak";
  const fs::path temporary =
      dir / ("~core_snapshot3." +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "." +
             std::to_string(++counter));
  boost::system::error_code error;
  if (!getter.save_snapshot(wide_to_utf8(temporary.wstring()))) {
    // Nothing half-written stays behind.
    fs::remove(temporary, error);
    return false;
  }
  // A probe that fails is taken as "absent"; only the changes themselves stop the sequence.
  const auto present = [](const fs::path& p) {
    boost::system::error_code probe;
    return fs::exists(p, probe);
  };
  if (present(backup)) fs::remove(backup, error);
  if (!error && present(target)) fs::rename(target, backup, error);
  if (!error && present(temporary)) fs::rename(temporary, target, error);
  if (!error && present(backup)) fs::remove(backup, error);
  return !error;
}

}  // namespace sarvel::core::detail
