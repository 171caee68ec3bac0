// The scheduler pass: what runs is counted against each group's budget, the
// waiting tasks are started in order-key order, and the core state follows.
#include "core/logging/log_stream.hpp"
#include "core/protocol/webdav_task_host.hpp"
#include "core/util/errors.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_engine_detail.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <algorithm>
#include <map>

namespace sarvel::core::detail {

namespace {

// Starts waiting tasks within per-group limits and derives the core's state from what is left.
// schedule() posts at most one pending pass to the strand; the pass, holding the mutex, fills a
// fresh set of budgets, subtracts the work already in progress and then starts tasks class by
// class. Nothing is carried over between passes in the budgets, so a slot becomes free simply
// because its task no longer counts. The last part of the pass picks busy, indexing or idle, and
// set_status tells the outside when the public number changes.
struct scheduler_budgets {
  std::uint32_t listing = 1;
  std::uint32_t digest = 0;
  // Extra slot for one flagged task, beside the normal budget, so that flagged work can start
  // while ordinary work fills the group. The cloud and upload groups have one too.
  std::uint32_t digest_flagged = 1;
  std::uint32_t local = 2;
  std::uint32_t cloud = 3;
  std::uint32_t cloud_flagged = 1;
  std::uint32_t download = 3;
  std::uint32_t upload = 3;
  std::uint32_t upload_flagged = 1;
  // Largest size in flight in each group. It starts at 0, so in an empty group any waiting task
  // reaches it and the largest-first rule applies to the first start.
  std::uint64_t digest_largest = 0;
  std::uint64_t download_largest = 0;
  std::uint64_t upload_largest = 0;
  bool changes_running = false;  // local, cloud, download or upload work runs or started
  // Content hash to the key of the task that is fetching it, used to hold back a second download
  // of the same content.
  std::map<sha256_hash, std::string, bool (*)(const sha256_hash&, const sha256_hash&)> downloads{
      [](const sha256_hash& a, const sha256_hash& b) { return a.compare(b) < 0; }};
};

// Flagged work is charged to its own slot only and never to the budget. Both counters stop at 0:
// more may be running than a lowered limit allows, and an unsigned counter going below 0 would
// become a huge budget.
void scheduler_take(std::uint32_t& slot, std::uint32_t& budget, bool flagged) {
  if (flagged) {
    if (slot > 0) --slot;
  } else if (budget > 0) {
    --budget;
  }
}

bool scheduler_is_local_kind(core_impl::kind_type kind) {
  return kind == core_impl::resolve_task::kind_tag() || kind == core_impl::local_mkdir_task::kind_tag() ||
         kind == core_impl::local_move_task::kind_tag() || kind == core_impl::local_delete_task::kind_tag() ||
         kind == core_impl::link_update_task::kind_tag();
}

bool scheduler_is_cloud_kind(core_impl::kind_type kind) {
  return kind == core_impl::share_task::kind_tag() || kind == core_impl::share_query_task::kind_tag() ||
         kind == core_impl::mkcol_task::kind_tag() || kind == core_impl::link_propfind_task::kind_tag() ||
         kind == core_impl::link_proppatch_task::kind_tag() || kind == core_impl::propfind_task::kind_tag() ||
         kind == core_impl::remote_move_task::kind_tag() || kind == core_impl::remote_delete_task::kind_tag() ||
         kind == core_impl::operations_listing_task::kind_tag();
}

// Kinds without a size give 0, which leaves the largest value of a group unchanged.
std::uint64_t scheduler_size_of(const core_impl::task& t) {
  if (t.kind() == core_impl::digest_task::kind_tag())
    return static_cast<const core_impl::digest_task&>(t).local_item.size();
  if (t.kind() == core_impl::upload_task::kind_tag())
    return static_cast<const core_impl::upload_task&>(t).local_item.size();
  if (t.kind() == core_impl::download_task::kind_tag()) return static_cast<const core_impl::download_task&>(t).size;
  return 0;
}

}  // namespace

// Leaves one hardware thread free where there are more than two: 8 threads give 7 digests, 2 give
// 1. A reported count of 0 also gives 1, where a plain subtraction would wrap around.
std::uint32_t core_impl::digest_budget(std::uint32_t hardware_threads) {
  return hardware_threads <= 2 ? 1 : hardware_threads - 1;
}

// Many calls in a row lead to a single pass, because pass_pending stays set until that pass
// begins. The bound shared pointer keeps the core alive until the handler has run.
void core_impl::schedule() {
  if (pass_pending) return;
  pass_pending = true;
  boost::asio::post(io, strand.wrap(boost::bind(&core_impl::scheduler_pass, shared_from_this())));
}

void core_impl::scheduler_pass() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Cleared before any work, so a schedule() call made by a task started below posts another pass
  // and is not lost. The idle decision at the end relies on this as well.
  pass_pending = false;
  ++passes_run;
  if (!digest_budget_value)
    digest_budget_value = digest_budget(hardware_threads_override ? *hardware_threads_override
                                                                  : thread_pool::hardware_threads());
  const std::uint32_t d = *digest_budget_value;
  scheduler_budgets b;
  b.digest = d;
  // The account's limits, as the user information answer gave them.
  const concurrency_limits& limits = userinfo_limits();
  // The cloud budget never drops below 3: a limit of 1 still gives 3, a limit of 8 gives 8.
  // Downloads and uploads have no such floor, so a limit of 0 starts none.
  b.cloud = std::max<std::uint32_t>(3, static_cast<std::uint32_t>(limits.concurrency()));
  b.download = static_cast<std::uint32_t>(limits.download_slots());
  b.upload = static_cast<std::uint32_t>(limits.upload_slots());
  state_relevant_running = false;

  // Count every task with a step in progress or being cancelled, wherever its
  // order key puts it: a running task made to wait still uses its slot.
  for (const auto& key : async_set) {
    auto t = find_task(key);
    // A key whose task is gone, or is neither running nor being cancelled, takes no slot.
    if (!t || !(t->is_running() || t->is_interrupted())) continue;
    const kind_type kind = t->kind();
    if (kind == trinity_listing_task::kind_tag()) {
      if (b.listing > 0) --b.listing;
    } else if (kind == digest_task::kind_tag()) {
      b.digest_largest = std::max(b.digest_largest, scheduler_size_of(*t));
      scheduler_take(b.digest_flagged, b.digest, t->is_flagged());
    } else if (scheduler_is_local_kind(kind)) {
      if (b.local > 0) --b.local;
      b.changes_running = true;
    } else if (scheduler_is_cloud_kind(kind)) {
      scheduler_take(b.cloud_flagged, b.cloud, t->is_flagged());
      b.changes_running = true;
    } else if (kind == download_task::kind_tag()) {
      const auto& download = static_cast<const download_task&>(*t);
      // If two running downloads have the same hash, emplace keeps the first key, and later
      // duplicates wait for that one.
      b.downloads.emplace(download.sha256, key);
      b.download_largest = std::max(b.download_largest, download.size);
      if (b.download > 0) --b.download;
      b.changes_running = true;
    } else if (kind == upload_task::kind_tag()) {
      b.upload_largest = std::max(b.upload_largest, scheduler_size_of(*t));
      scheduler_take(b.upload_flagged, b.upload, t->is_flagged());
      b.changes_running = true;
    }
    if (!state_relevant_running && is_state_relevant_kind(kind)) state_relevant_running = true;
  }

  // A postponed state save is made up for once no running task matters to it. It comes before the
  // new starts, which could postpone it again, and before the suspension test, so it also happens
  // while the index is suspended.
  if (!state_relevant_running && state_save_pending && save_state_hook) save_state_hook(true);
  // While the index is suspended nothing new starts and the state stays as it is; running work
  // goes on.
  if (trinity_index->suspended()) return;

  auto& by_order = tasks->get<task_by_order>();

  std::vector<std::uint32_t> unbudgeted_classes;
  // Unbudgeted kinds: each waiting task is started once per pass, so a start
  // routine that leaves its task waiting cannot hold the core thread.
  for (kind_type kind : {pending_task::kind_tag(), fallback_task::kind_tag(), cloud_operation_task::kind_tag(),
                         trinity_index_task::kind_tag(), trinity_reduce_task::kind_tag()}) {
    const task_order_key at(task_priority_class(kind), 0, 0);
    // Class 1 holds pending, fallback and reduce tasks: it is walked once.
    if (std::find(unbudgeted_classes.begin(), unbudgeted_classes.end(), at.class_number) != unbudgeted_classes.end())
      continue;
    unbudgeted_classes.push_back(at.class_number);
    // Collected before the first start, because start() can refile or remove tasks and so upset an
    // iterator into the order index.
    std::vector<boost::shared_ptr<task>> waiting;
    // One search: the waiting tasks of the class all carry exactly this key.
    for (auto it = by_order.lower_bound(at); it != by_order.end() && (*it)->order_key() == at; ++it)
      waiting.push_back(*it);
    // An earlier start in this loop may have ended, replaced or refiled a later task, so each one
    // must still be the filed task and carry the same key.
    for (const auto& t : waiting)
      if (find_task(t->key()) == t && t->order_key() == at) t->start();
  }

  while (b.listing > 0) {
    auto it = by_order.lower_bound(task_order_key(2u, 0, 0));
    // lower_bound may land in a later class when class 2 is empty, hence the tests of kind and
    // class.
    if (it == by_order.end() || (*it)->kind() != trinity_listing_task::kind_tag() ||
        (*it)->order_key().class_number != 2)
      break;
    auto t = *it;
    t->start();
    // A task that is gone right after its start has used no slot, so the next one gets its turn in
    // the same pass. The other groups count in the same way.
    if (find_task(t->key())) --b.listing;
  }

  // Digests, downloads and uploads: smallest first, or the largest waiting
  // when the group runs several at once and the smallest is not smaller than
  // what is in flight.
  auto start_sized = [&](std::uint32_t class_number, kind_type kind, std::uint32_t& slot, std::uint32_t& budget,
                         std::uint64_t& largest, bool largest_rule) {
    bool started = false;
    while (slot > 0 || budget > 0) {
      auto it = by_order.lower_bound(task_order_key(class_number, 0, slot > 0 ? 1 : 0));
      if (it == by_order.end() || (*it)->order_key().class_number != class_number) break;
      // While the flagged slot is free, the search begins at the key for flagged tasks. Meeting an
      // unflagged one shows that none is waiting, so the slot is given up, and the task found may
      // only start on the normal budget.
      if (slot > 0 && !(*it)->is_flagged()) {
        slot = 0;
        if (budget == 0) break;
      }
      if ((*it)->kind() != kind) break;
      boost::shared_ptr<task> t = *it;
      std::uint64_t size = scheduler_size_of(*t);
      // With 5, 40 and 900 waiting and nothing in flight, 5 >= 0 holds and 900 starts first. After
      // that 5 is below 900, so 5 and then 40 start beside it. One big item thus moves along while
      // small ones pass through the other places.
      if (largest_rule && !t->is_flagged() && size >= largest) {
        // The position before the next class is the last task of this one. Stepping back cannot
        // leave the index, since the task just found is in this class; the kind is still checked.
        auto last = by_order.lower_bound(task_order_key(class_number + 1, 0, 0));
        --last;
        if ((*last)->kind() == kind) {
          t = *last;
          size = scheduler_size_of(*t);
        }
      }
      // Read before start(), which may change or end the task, so that the right counter is
      // charged.
      const bool flagged = t->is_flagged();
      t->start();
      started = true;
      if (!find_task(t->key())) continue;
      largest = std::max(largest, size);
      scheduler_take(slot, budget, flagged);
    }
    return started;
  };

  (void)start_sized(3, digest_task::kind_tag(), b.digest_flagged, b.digest, b.digest_largest, d > 1);

  while (b.local > 0) {
    auto it = by_order.lower_bound(task_order_key(4u, 0, 0));
    if (it == by_order.end() || (*it)->order_key().class_number != 4 || !scheduler_is_local_kind((*it)->kind()))
      break;
    auto t = *it;
    t->start();
    // Set even if the task finished within start(), so this pass reports busy and leaves idle to a
    // later one.
    b.changes_running = true;
    if (find_task(t->key())) --b.local;
  }

  while (b.cloud_flagged > 0 || b.cloud > 0) {
    auto it = by_order.lower_bound(task_order_key(5u, 0, b.cloud_flagged > 0 ? 1 : 0));
    if (it == by_order.end()) break;
    if (b.cloud_flagged > 0 && !(*it)->is_flagged()) {
      b.cloud_flagged = 0;
      if (b.cloud == 0) break;
    }
    // Classes 5 and 6 share one budget. The search begins in class 5 and runs on into class 6 once
    // nothing is found there, so class 6 only gets what class 5 leaves over.
    const std::uint32_t class_number = (*it)->order_key().class_number;
    if (!scheduler_is_cloud_kind((*it)->kind()) || (class_number != 5 && class_number != 6)) break;
    auto t = *it;
    const bool flagged = t->is_flagged();
    t->start();
    b.changes_running = true;
    if (find_task(t->key())) scheduler_take(b.cloud_flagged, b.cloud, flagged);
  }

  const bool several_downloads = limits.download_concurrency() > 1;
  while (b.download > 0) {
    auto it = by_order.lower_bound(task_order_key(7u, 0, 0));
    if (it == by_order.end() || (*it)->kind() != download_task::kind_tag() || (*it)->order_key().class_number != 7)
      break;
    boost::shared_ptr<task> t = *it;
    // Same choice as in start_sized: the largest waiting download is taken if the smallest is at
    // least as large as the largest in flight, provided the account allows several at once.
    if (several_downloads && static_cast<const download_task&>(*t).size >= b.download_largest) {
      auto last = by_order.lower_bound(task_order_key(8u, 0, 0));
      --last;
      if ((*last)->kind() == download_task::kind_tag()) t = *last;
    }
    const auto& download = static_cast<const download_task&>(*t);
    auto same = b.downloads.find(download.sha256);
    if (same != b.downloads.end()) {
      // The same content is on its way: copy it once it is there.
      add_dependency(t->key(), same->second);
      // A duplicate costs a slot in this pass although it does not start, so a long row of
      // duplicates ends with the budget instead of being worked through in one go.
      --b.download;
      continue;
    }
    t->start();
    b.changes_running = true;
    // The reference into the task stays valid here even if the start ended it, because t still
    // owns it.
    if (!find_task(t->key())) continue;
    b.downloads.emplace(download.sha256, t->key());
    b.download_largest = std::max(b.download_largest, download.size);
    --b.download;
  }

  if (start_sized(8, upload_task::kind_tag(), b.upload_flagged, b.upload, b.upload_largest,
                  limits.upload_concurrency() > 1))
    b.changes_running = true;

  // State 0 is the paused one and is not left from here, whatever runs or waits.
  if (internal_state == 0) return;
  // The kinds filed, one search per distinct kind rather than one per kind
  // asked about: with a million waiting tasks each search costs cache misses.
  std::vector<kind_type> filed_kinds;
  // Needed only when no change is running but tasks remain; in the other cases the branches below
  // decide without it. upper_bound jumps from one kind to the next, so the loop takes one turn per
  // distinct kind.
  if (!b.changes_running && !tasks->empty()) {
    const auto& by_kind = tasks->get<task_by_kind>();
    for (auto it = by_kind.begin(); it != by_kind.end(); it = by_kind.upper_bound((*it)->kind()))
      filed_kinds.push_back((*it)->kind());
  }
  auto any_of_kinds = [&](std::initializer_list<kind_type> kinds) {
    for (kind_type kind : kinds)
      if (std::find(filed_kinds.begin(), filed_kinds.end(), kind) != filed_kinds.end()) return true;
    return false;
  };
  if (!b.changes_running && !tasks->empty()) release_start_index_request();
  // From here the first matching branch wins: running changes, then an empty task list, then the
  // waiting kinds from changes down to listings. Most branches test the state first, so that a
  // repeated pass does not announce it again.
  if (b.changes_running) {
    if (internal_state != 3) set_busy();
  } else if (tasks->empty()) {
    // An empty list does not mean everything is synced as long as the remote index has not
    // arrived, so the state is left alone.
    if (!remote_index_received) return;
    if (!quota_known) {
      // Idle is announced only if no further pass is pending, since a task started above may have
      // asked for one that brings new work.
      if (internal_state != 2) resume();
    } else if (!pass_pending) {
      on_idle(true);
    }
  } else if (any_of_kinds({resolve_task::kind_tag(), local_mkdir_task::kind_tag(), local_move_task::kind_tag(),
                           local_delete_task::kind_tag(), link_update_task::kind_tag(), share_task::kind_tag(),
                           share_query_task::kind_tag(), mkcol_task::kind_tag(), propfind_task::kind_tag(),
                           remote_move_task::kind_tag(), remote_delete_task::kind_tag(),
                           link_proppatch_task::kind_tag(), download_task::kind_tag(), upload_task::kind_tag()})) {
    if (internal_state != 3) set_busy();
  } else if (any_of_kinds({digest_task::kind_tag(), link_propfind_task::kind_tag(),
                           operations_listing_task::kind_tag()})) {
    if (internal_state != 2) resume();
  } else if (any_of_kinds({trinity_index_task::kind_tag()})) {
    if (index_request_idle() && queue_root_index_request_hook) {
      // The engine's own follow-up asks for nothing new.
      const time_point wanted = index_wanted_at;
      queue_root_index_request_hook(1, boost::posix_time::seconds(0));
      // Restores the time noted before the hook ran, so that this request does not pass for a new
      // wish for an index.
      index_wanted_at = wanted;
    }
    if (internal_state != 2) resume();
  } else if (any_of_kinds({trinity_listing_task::kind_tag()}) && internal_state == 5) {
    // With only listings waiting, nothing but the error state is left; any other state stays.
    resume();
  }
}

// True only if exactly one index task is filed and it sits at the delayed key with no attempt
// made. A second one, or one already tried, means a request is under way and must not be queued
// again.
bool core_impl::index_request_idle() const {
  auto range = tasks->get<task_by_kind>().equal_range(trinity_index_task::kind_tag());
  if (std::distance(range.first, range.second) != 1) return false;
  const auto& t = *range.first;
  return t->order_key() == task_order_key::delayed_key() && t->attempts() == 0;
}

// Translates the internal numbers for the outside: 5 becomes 4, while 0 and any number not listed
// become 0.
std::int32_t core_impl::public_status() const {
  switch (internal_state) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 5:
      return 4;
    default:
      return 0;
  }
}

// The new state is stored before it is published, so a callback that asks for the status gets the
// new one. Going from 5 to 5 with another error publishes no status, but the error event is still
// reported. Any state other than 5 drops the pending error retry.
void core_impl::set_status(std::int32_t new_state) {
  if (new_state != 5) error_retry_timer.reset();
  const std::int32_t before = public_status();
  internal_state = new_state;
  const std::int32_t after = public_status();
  if (before != after) publish_status(after);
  if (new_state == 5) report_sync_error_event();
}

void core_impl::publish_status(std::int32_t status) {
  // With syncing switched off every status goes out as 0, which also keeps error details out of
  // the record.
  if (!sync_enabled()) status = 0;
  status_record record;
  record.status = status;
  if (status == 4) {
    // Error code 10 goes out as status 5 of its own, without error or path. The local status
    // remains 4, so the log still gets the error line with its name.
    if (error_code == 10) {
      record.status = 5;
    } else {
      record.error = make_core_error_code(error_code);
      record.path = error_path;
    }
  }
  if (status_callback) status_callback(record);
  publish_sync_state(record);
  switch (status) {
    case 0:
      log << "Core PAUSED" << std::endl;
      break;
    case 1:
      log << "Core IDLE" << std::endl;
      break;
    case 2:
      log << "Core INDEX" << std::endl;
      break;
    case 3:
      log << "Core BUSY" << std::endl;
      break;
    case 4:
      log << "Core ERROR \a (\"" << error_name(error_code) << "\")";
      if (!error_path.empty()) log << " at " << quote(error_path);
      log << std::endl;
      break;
    default:
      break;
  }
}

}  // namespace sarvel::core::detail
