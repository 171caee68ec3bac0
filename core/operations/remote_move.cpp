// The MOVE task: a local move or rename mirrored in the cloud with one
// WebDAV MOVE, sent only when the source is really gone from the disk and
// never onto an item that stands at the destination.
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/operations/staged_exchange.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/upload/upload_values.hpp"

#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

namespace {

const boost::posix_time::seconds remote_move_retry_pause(5);

}  // namespace

void core_impl::setup_remote_changes() {
  const boost::weak_ptr<core_impl> self(shared_from_this());
  const auto bind_step = [self](void (core_impl::*step)(const std::string&)) {
    return [self, step](const std::string& key) {
      if (auto core = self.lock()) {
        boost::recursive_mutex::scoped_lock lock(core->mutex);
        ((*core).*step)(key);
      }
    };
  };
  start_remote_move = bind_step(&core_impl::start_remote_move_step);
  start_remote_delete = bind_step(&core_impl::start_remote_delete_step);
}

core_impl::duration core_impl::operation_timeout(const boost::filesystem::path& path) const {
  std::uint64_t n = 1;
  const trinity::store_type& store = trinity_index->store;
  const trinity::const_iterator entry = path.empty() ? store.end() : store.find(path);
  if (!path.empty() && entry != store.end()) {
    const auto range = store.subtree_range(entry);
    for (auto it = range.first; it != range.second;) {
      const trinity_item& item = it->second;
      // Items still to be moved or confirmed make the cloud's work longer.
      const bool counted = !item.local_record() || (item.status && !item.status->pending.empty());
      if (counted) {
        ++n;
        ++it;
      } else {
        it = store.subtree_range(it).second;
      }
    }
  }
  return boost::posix_time::minutes(1) + boost::posix_time::seconds(static_cast<long>(n / 3));
}

bool core_impl::cloud_change_refused_offline(const std::string& key) {
  // An unplugged volume is not the removal of what was on it.
  if (sync_root_intact()) return false;
  if (find_task(key)) retry_later(key, remote_move_retry_pause, false, 3);
  return true;
}

void core_impl::clear_subtree_bits(const boost::filesystem::path& path, std::uint32_t bits) {
  const trinity::iterator entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end()) return;
  trinity_index->clear_state(entry, bits);
  const auto range = trinity_index->store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it) trinity_index->clear_state(it, bits);
  if (queue_reduce_task_hook) queue_reduce_task_hook(path, 3);
}

// ---- start step ----

void core_impl::start_remote_move_step(const std::string& key) {
  const boost::shared_ptr<task> t = find_task(key);
  if (!t) return;
  const boost::filesystem::path source = t->path();
  const boost::filesystem::path destination = t->target_path();
  if (source.empty() || destination.empty()) {
    // The empty path's URL is the disk's root.
    log << quote(source) << " MOVE to " << quote(destination) << " refused for the sync root" << std::endl;
    end_task(key, 2);
    return;
  }
  if (precheck_task(key) || queue_fallback_task(key)) return;
  if (move_source_left_the_cloud(key, source, destination)) return;
  if (cloud_change_refused_offline(key)) return;
  if (move_source_still_local(key, source)) return;
  // A cloud item at the destination that changed since the last sync is never
  // deleted to make room; the MOVE below refuses to replace it instead.
  if (!has_unsynced_cloud_change(destination) && queue_cloud_removal_for(destination, key, false)) return;
  const std::string prefix = quote(source) + " MOVE to " + quote(destination);
  const std::string source_url = request_url(source, false);
  const std::string destination_url = request_url(destination, false);
  if (source_url.empty() || destination_url.empty()) {
    log << prefix << " invalid UNICODE code point" << std::endl;
    interrupt_cloud_tasks(destination);
    set_sync_error(destination, 4, true);
    return;
  }
  const bool destination_read_only = has_read_only_ancestor(destination.parent_path());
  const bool source_read_only = has_read_only_ancestor(source.parent_path());
  if (destination_read_only || source_read_only ||
      (contains_shared_folder(source) && inside_shared_folder(destination))) {
    log << prefix
        << (destination_read_only ? " shared folder read-only"
                                  : source_read_only ? " source shared folder read-only" : " nested shared folders")
        << std::endl;
    clear_subtree_bits(source, trinity_item::local_ready);
    if (destination_read_only)
      set_sync_error(destination, 5, true);
    else
      clear_subtree_bits(destination, trinity_item::local_ready);
    if (save_state_hook) save_state_hook(false);
    interrupt_tasks(destination, 3);
    interrupt_tasks(source, 3);
    return;
  }
  const auto x = new_staged_exchange(key, source, prefix);
  if (!x) return;
  x->destination = destination;
  x->headers.emplace("Destination", destination_url);
  // Without it a MOVE replaces whatever the cloud holds at the destination.
  x->headers.emplace("Overwrite", "F");
  x->forget_when_cancelled = true;
  x->receive_text = " response body";
  x->on_sent = &core_impl::on_remote_move_sent;
  x->on_head = &core_impl::on_remote_move_response;
  x->on_body = &core_impl::on_remote_move_response_body;
  x->on_failure = &core_impl::on_remote_move_failure;
  x->on_exhausted = &core_impl::on_remote_move_exhausted;
  send_staged(x, "MOVE", source_url, operation_timeout(source));
  log << prefix << std::endl;
}

bool core_impl::move_source_still_local(const std::string& key, const boost::filesystem::path& source) {
  const trinity::iterator entry = trinity_index->store.find(source);
  if (entry == trinity_index->store.end()) return false;
  const trinity_item& item = entry->second;
  const file_record* record = item.local_record();
  if (!record || same_file_record(*record, file_record())) return false;
  if (record->kind() == kind_file) {
    // A rename in letter case only: the other spelling is the new item.
    for (trinity::const_iterator other :
         trinity_index->case_variants(trinity_index->store.parent(entry), source.filename().native()))
      if (other != trinity::const_iterator(entry) && other->second.local.is_real()) return false;
    boost::system::error_code error;
    const boost::filesystem::path full = local_path(source);
    const file_record now = read_file_record ? read_file_record(error, full, false) : file_record(error, full, false);
    if (error || now.kind() != kind_file) return false;
    update_local_file(source, now, false);
  } else if (record->kind() == kind_none) {
    return false;
  } else if (record->kind() == kind_directory && !cloud_view_is_directory(item)) {
    // A folder now stands where the file was: it is another item, and a folder has no digest to
    // ask for (asking again and again for one kept the move waiting for good).
    return false;
  }
  const trinity::iterator again = trinity_index->store.find(source);
  if (again != trinity_index->store.end()) {
    const trinity_item::local_item* local = again->second.local.real();
    const bool has_data = local ? static_cast<bool>(local->digests)
                                : (again->second.synced && static_cast<bool>(again->second.synced->digests));
    if (has_data) {
      end_task(key, 2);
      return true;
    }
  }
  std::string digest_key = find_task_key(source, digest_task::kind_tag());
  if (digest_key.empty()) {
    boost::system::error_code error;
    request_digest(source, file_record(error, local_path(source), false), boost::posix_time::seconds(0));
    digest_key = find_task_key(source, digest_task::kind_tag());
  }
  add_dependency(key, digest_key);
  return true;
}

// ---- answers ----

pending_entry core_impl::move_expected_record(const std::string& key) const {
  pending_entry record;
  const boost::shared_ptr<task> t = find_task(key);
  if (t && t->kind() == remote_move_task::kind_tag()) {
    const auto& move = static_cast<const remote_move_task&>(*t);
    if (move.sha256) record.key.reset(new sha256_hash(*move.sha256));
  }
  return record;
}

void core_impl::on_remote_move_sent(const boost::shared_ptr<staged_exchange>& x) {
  queue_pending_pair(x->destination, x->path, x->key, move_expected_record(x->key));
}

void core_impl::end_move_paths(const boost::shared_ptr<staged_exchange>& x) {
  interrupt_tasks(x->destination, 3);
  interrupt_tasks(x->path, 3);
  end_pending_task_pair(x->destination, x->path);
}

bool core_impl::move_settled_meanwhile(const boost::shared_ptr<staged_exchange>& x) const {
  const pending_entry expected = move_expected_record(x->key);
  return expected.key && !trinity_index->has_pending_key(x->destination, expected);
}

// A source the cloud no longer holds was moved or removed there since the index was read (its
// folder moved, say), or moved by an earlier try whose answer was lost. Taken as gone at once, the
// disk's item would go up again under its old folder beside the cloud's moved one: the cloud's
// changes are read first, once, and the move runs again on what they show.
bool core_impl::move_waits_for_cloud_index(const boost::shared_ptr<staged_exchange>& x) {
  const boost::shared_ptr<task> t = find_task(x->key);
  if (!t || t->kind() != remote_move_task::kind_tag() || !trinity_index->loaded) return false;
  auto& move = static_cast<remote_move_task&>(*t);
  if (move.waited_for_index) return false;
  const std::string index = queue_root_index_request(1, boost::posix_time::seconds(0));
  if (index.empty()) return false;
  move.waited_for_index = true;
  end_pending_task_pair(x->destination, x->path);
  end_task(x->key, 1);
  add_dependency(x->key, index);
  return true;
}

void core_impl::end_move_of_gone_source(const std::string& key, const boost::filesystem::path& source,
                                        const boost::filesystem::path& destination) {
  end_task(key, 0);
  const pending_entry removal = pending_entry::fixed(0);
  if (trinity_index->has_pending_key(destination, removal)) {
    trinity_index->clear_pending(destination, false);
    pending_entry again = removal;
    again.text = trinity_index->index_version;
    trinity_index->add_pending_entry(destination, again);
  }
  end_pending_task_pair(destination, source);
  trinity_index->remove_remote_item(source, trinity_index->index_version, action_callback);
  trinity_index->reduce_at(destination, 3, action_callback, 2);
  if (save_state_hook) save_state_hook(false);
}

// Once the index read for a 404 no longer shows the source in the cloud, that is the answer: the
// request is not sent again.
bool core_impl::move_source_left_the_cloud(const std::string& key, const boost::filesystem::path& source,
                                           const boost::filesystem::path& destination) {
  const boost::shared_ptr<task> t = find_task(key);
  if (!t || t->kind() != remote_move_task::kind_tag() || !static_cast<remote_move_task&>(*t).waited_for_index)
    return false;
  const trinity::iterator entry = trinity_index->store.find(source);
  if (entry != trinity_index->store.end() && !entry->second.remote.is_null()) return false;
  log << quote(source) << " MOVE to " << quote(destination) << " source gone from the cloud" << std::endl;
  end_move_of_gone_source(key, source, destination);
  return true;
}

void core_impl::on_remote_move_failure(const boost::shared_ptr<staged_exchange>& x, staged_stage stage) {
  // A PENDING probe found the move done while its answer was lost.
  if (stage != staged_stage::request && move_settled_meanwhile(x)) {
    end_task(x->key, 0);
    return;
  }
  if (stage != staged_stage::request && queue_fallback_task(x->key)) return;
  staged_retry(x, stage);
}

void core_impl::on_remote_move_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage) {
  if (stage == staged_stage::request) {
    interrupt_cloud_tasks(x->destination);
    set_sync_error(x->destination, 6, true);
    return;
  }
  set_sync_error(x->destination, 6, true);
  end_move_paths(x);
}

void core_impl::on_remote_move_response(const boost::shared_ptr<staged_exchange>& x, long status) {
  const std::string& key = x->key;
  const boost::filesystem::path& source = x->path;
  const boost::filesystem::path& destination = x->destination;
  const std::string status_text = " " + http_status_text(static_cast<std::int32_t>(status));
  if (status == 409 || status == 507) {
    read_staged_body(x, status);
    return;
  }
  if (status == 200 || status == 201 || status == 202 || status == 403 || status == 404 || status == 412 ||
      status == 423)
    release_staged_request(x);
  else
    forget_request(x->request, key);
  switch (status) {
    case 200:
    case 201:
      log << x->line << " OK" << std::endl;
      if (trinity_index->has_pending_key(destination, move_expected_record(key))) {
        trinity_index->transfer_synced(source, destination);
        if (save_state_hook) save_state_hook(false);
      }
      end_task(key, 0);
      return;
    case 202:
      // The cloud runs the move as an operation: both paths stay pending until it ends.
      log << x->line << status_text << std::endl;
      ensure_pending_tasks(destination, source, key);
      end_task(key, 0);
      return;
    case 403:
      log << x->line << status_text << std::endl;
      end_task(key, 0);
      clear_subtree_bits(destination, trinity_item::local_ready);
      clear_subtree_bits(source, trinity_item::local_ready);
      if (save_state_hook) save_state_hook(false);
      end_move_paths(x);
      return;
    case 404: {
      log << x->line << status_text << std::endl;
      if (!move_waits_for_cloud_index(x)) end_move_of_gone_source(key, source, destination);
      return;
    }
    case 412:
      // The destination holds an item: nothing was replaced. Its cloud
      // state is asked for so that the reduce step sees what stands there.
      log << x->line << status_text << std::endl;
      end_task(key, 3);
      set_sync_error(destination, 16, true);
      if (queue_propfind) queue_propfind(destination, [] {});
      return;
    case 423: {
      log << x->line << status_text << std::endl;
      const std::string listing = queue_operations_listing();
      for (const boost::filesystem::path* p : {&destination, &source}) {
        const std::string pending = find_task_key(*p, pending_task::kind_tag());
        if (pending.empty()) continue;
        add_dependency(pending, listing);
        add_path_dependencies(key, pending, true);
      }
      end_task(key, 0);
      return;
    }
    default:
      log << x->line << status_text << std::endl;
      if (queue_fallback_task(key)) {
        end_pending_task_pair(destination, source);
        return;
      }
      if (!delay_task(key, remote_move_retry_pause, true, 3)) {
        set_sync_error(destination, 6, true);
        end_move_paths(x);
        return;
      }
      end_pending_task_pair(destination, source);
      return;
  }
}

void core_impl::on_remote_move_response_body(const boost::shared_ptr<staged_exchange>& x, long status) {
  const std::string& key = x->key;
  const boost::filesystem::path& destination = x->destination;
  const std::string status_text = " " + http_status_text(static_cast<std::int32_t>(status));
  // A body past the limit is no answer that can be read.
  const std::string body = x->body_cut ? std::string() : x->body_text;
  if (status == 507) {
    const bool owner = parse_error_code(body);
    log << x->line << status_text << (owner ? " on owner" : "") << std::endl;
    if (queue_fallback_task(key)) {
      end_pending_task_pair(destination, x->path);
      return;
    }
    if (!delay_task(key, boost::posix_time::seconds(60), true, 3)) {
      set_sync_error(destination, owner ? 9 : 8, true);
      end_move_paths(x);
      return;
    }
    end_pending_task_pair(destination, x->path);
    return;
  }
  log << x->line << status_text << " response body: \"" << body << "\"" << std::endl;
  if (status == 409 && response_text_matches(body, "parent not found") && handle_missing_parent(key, destination))
    return;
  end_task(key, 3);
  set_sync_error(destination, 6, true);
  if (status == 409) report_fault(4);
  end_move_paths(x);
}

}  // namespace sarvel::core::detail
