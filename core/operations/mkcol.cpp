// The MKCOL task: one new local folder created in the cloud, with the
// recovery of a missing cloud parent and the probe every sent MKCOL leaves.
#include "core/operations/staged_exchange.hpp"

#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/upload/upload_values.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

// Creates one folder in the cloud: start_mkcol_step rules out the cases where no request should go
// out, then hands a staged exchange to the shared steps, which come back through the on_mkcol
// handlers. Once the request is sent, a pending task is queued under the task's key, and the later
// outcomes either leave it to settle the result, extend it or end it. A 409 is the one status
// whose body is read, because a missing parent is recognised by its text. Recovery then waits for
// the task creating the parent, or lists the parent again and reduces from there.
void core_impl::start_mkcol_step(const std::string& key) {
  const auto t = find_task(key);
  if (!t || t->kind() != mkcol_task::kind_tag()) return;
  const boost::filesystem::path path = t->path();
  const auto entry = trinity_index->store.find(path);
  if (precheck_task(key)) return;
  if (queue_fallback_task(key)) return;
  if (mkcol_obsolete(path)) {
    end_task(key, 2);
    return;
  }
  // A cloud file where the folder goes is deleted first.
  if (defer_for_cloud_change(path, key, false)) return;
  if (entry != trinity_index->store.end() && entry->second.error_code() == 22) {
    log << quote(path) << " won't be uploaded due to local access error" << std::endl;
    end_task(key, 2);
    return;
  }
  const bool special = is_special_folder(path);
  const std::string base = request_url(path, special);
  // An empty URL means the path could not be encoded, so a retry would not help and the path gets
  // a sync error at once.
  if (base.empty()) {
    log << quote(path) << " MKCOL invalid UNICODE code point" << std::endl;
    interrupt_cloud_tasks(path);
    set_sync_error(path, 4, true);
    return;
  }
  // Caught before sending, this ends in the same error 5 that a 403 answer sets.
  if (has_read_only_ancestor(path)) {
    log << quote(path) << " MKCOL parent read-only" << std::endl;
    interrupt_cloud_tasks(path);
    set_sync_error(path, 5, true);
    return;
  }
  const auto x = new_staged_exchange(key, path, quote(path) + " MKCOL");
  if (!x) return;
  x->special = special;
  // The leading space matters: the shared steps append this text directly to the line, giving for
  // example "MKCOL response body cancelled".
  x->receive_text = " response body";
  x->forget_when_cancelled = true;
  // An answer without a status is passed on to on_mkcol_response, which has its own branch for
  // status <= 0, instead of going through on_mkcol_failure.
  x->no_status_fails = false;
  x->on_sent = &core_impl::on_mkcol_request_sent;
  x->on_head = &core_impl::on_mkcol_response;
  x->on_body = &core_impl::on_mkcol_response_body;
  x->on_failure = &core_impl::on_mkcol_failure;
  x->on_exhausted = &core_impl::on_mkcol_exhausted;
  send_staged(x, "MKCOL", special ? base + "?default" : base, boost::posix_time::seconds(30));
  log << quote(path) << " MKCOL" << std::endl;
}

// Tells whether the index no longer calls for this folder. While the index is suspended, or when
// it has no entry for the path, the task goes ahead. Otherwise the entry is reduced again before
// true is returned, so the caller only has to end the task.
bool core_impl::mkcol_obsolete(const boost::filesystem::path& path) {
  if (trinity_index->suspended()) return false;
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end()) return false;
  const trinity_item& item = entry->second;
  // Still wanted while the disk holds a folder the cloud does not.
  if (!item.local.is_null() && local_view_is_directory(item) && !item.remote_is_directory()) return false;
  trinity_index->reduce_at(path, 3, action_callback, 2);
  return true;
}

void core_impl::on_mkcol_request_sent(const boost::shared_ptr<staged_exchange>& x) {
  // A lost answer is settled against the index, not by repeating blindly.
  queue_pending_task(x->path, x->key, pending_entry::fixed(1));
}

// Decides whether a broken exchange is repeated. In the request stage nothing has been queued by
// this attempt, so it always retries. Later, a missing pending key means the matter is already
// settled and the task ends; if the key is still there, the retry goes ahead.
void core_impl::on_mkcol_failure(const boost::shared_ptr<staged_exchange>& x, staged_stage stage) {
  // After the request went out the probe may have seen the folder already.
  if (stage != staged_stage::request && !trinity_index->has_pending_key(x->path, pending_entry::fixed(1))) {
    end_task(x->key, 0);
    return;
  }
  staged_retry(x, stage);
}

void core_impl::on_mkcol_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage) {
  // This attempt never reached on_mkcol_request_sent, so there is no pending task of its own to
  // end, unlike in the later stages.
  if (stage == staged_stage::request) {
    interrupt_cloud_tasks(x->path);
    set_sync_error(x->path, 6, true);
    return;
  }
  set_sync_error(x->path, 6, true);
  close_mkcol(x->path);
}

void core_impl::close_mkcol(const boost::filesystem::path& path) {
  interrupt_cloud_tasks(path);
  end_pending_tasks(path);
}

void core_impl::on_mkcol_response(const boost::shared_ptr<staged_exchange>& x, long status) {
  const std::string& key = x->key;
  const boost::filesystem::path& path = x->path;
  // This must come before release_staged_request: the body is still unread and needs the
  // connection.
  if (status == 409) return read_staged_body(x, status);
  if (status <= 0) {
    forget_request(x->request, key);
    log << quote(path) << " MKCOL no response" << std::endl;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      set_sync_error(path, 6, true);
      close_mkcol(path);
    }
    return;
  }
  // From here on no branch reads the body. The headers stay in x, so Location can still be looked
  // up after the release.
  release_staged_request(x);
  const std::string text = http_status_text(static_cast<std::int32_t>(status));
  if (status == 200 || status == 201) {
    const auto location = x->response.find("Location");
    if (!x->special)
      log << quote(path) << " MKCOL OK" << std::endl;
    else if (location != x->response.end())
      log << quote(path) << " MKCOL OK / special \"" << upload_log_text(location->second) << "\"" << std::endl;
    else
      log << quote(path) << " MKCOL OK / special" << std::endl;
    // The pending task queued at sending is left in place here; it is not ended by a success.
    end_task(key, 0);
    return;
  }
  log << quote(path) << " MKCOL " << text << std::endl;
  if (status == 403) {
    end_task(key, 3);
    set_sync_error(path, 5, true);
    close_mkcol(path);
  } else if (status == 405) {
    // The folder is there already: as good as made, and the probe says so.
    extend_pending_task(path, key);
    end_task(key, 0);
  } else if (status == 423) {
    // The retry waits for the operations listing as well as for the delay, which is longer than
    // for other failures: 30 seconds instead of 5.
    add_dependency(key, queue_operations_listing());
    if (!delay_task(key, boost::posix_time::seconds(30), true, 10)) {
      set_sync_error(path, 16, true);
      close_mkcol(path);
    }
  } else {
    if (queue_fallback_task(key)) return;
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      set_sync_error(path, 6, true);
      close_mkcol(path);
    }
  }
}

void core_impl::on_mkcol_response_body(const boost::shared_ptr<staged_exchange>& x, long status) {
  const std::string& key = x->key;
  const boost::filesystem::path& path = x->path;
  log << quote(path) << " MKCOL " << http_status_text(static_cast<std::int32_t>(status)) << " response body: \""
      << upload_log_text(x->body_text) << "\"" << std::endl;
  // When handle_missing_parent returns true it has already ended the task, so nothing below may
  // run. It returns false only before touching the task, which leaves the ending to the lines
  // below.
  if (response_text_matches(x->body_text, "parent not found") && handle_missing_parent(key, path)) return;
  end_task(key, 3);
  set_sync_error(path, 6, true);
  report_fault(4);
  close_mkcol(path);
}

// Recovers from a parent the server does not have. For a/b/c with a live MKCOL for a/b, the task
// for c is made to depend on that one. With no such task, c is dropped and a/b is listed and
// reduced again.
bool core_impl::handle_missing_parent(const std::string& key, const boost::filesystem::path& path) {
  const auto entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) {
    std::string creator;
    // True with an empty key means the index believes the parent exists. The server has just said
    // otherwise, so that case falls through to the fresh listing.
    if (find_parent_creator(path, creator) && !creator.empty()) {
      // The parent is on its way: this task runs again after it.
      end_task(key, 1);
      add_dependency(key, creator);
      return true;
    }
  }
  const boost::filesystem::path parent = path.parent_path();
  if (parent.empty()) return false;
  end_task(key, 0);
  interrupt_cloud_tasks(parent);
  end_pending_tasks_below(parent);
  // What the cloud holds at the parent decides which folders the reduce step queues, parent first.
  const std::string propfind = queue_propfind_with_callback(parent, boost::function<void()>());
  // The reduce step depends on the PROPFIND, otherwise it would decide from the same outdated view
  // of the parent.
  add_dependency(queue_reduce_task(parent, 3), propfind);
  return true;
}

// Looks for whatever will provide the parent, in order: an MKCOL that is not interrupted, a
// pending task with a nonzero word2, then the index. True with a key names a task to wait for,
// true with an empty key means there is nothing to wait for, and false means no source is known.
bool core_impl::find_parent_creator(const boost::filesystem::path& path, std::string& key) const {
  key.clear();
  const boost::filesystem::path parent = path.parent_path();
  if (parent.empty()) return true;
  const std::string mkcol = find_task_key(parent, mkcol_task::kind_tag());
  if (auto t = find_task(mkcol)) {
    if (!t->is_interrupted()) {
      key = mkcol;
      return true;
    }
  }
  const std::string pending = find_task_key(parent, pending_task::kind_tag());
  if (auto t = find_task(pending)) {
    if (static_cast<const pending_task&>(*t).word2 != 0) {
      key = pending;
      return true;
    }
  }
  const auto entry = trinity_index->store.find(parent);
  return entry != trinity_index->store.end() && entry->second.remote_is_directory();
}

}  // namespace sarvel::core::detail
