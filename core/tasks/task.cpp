/*
 * Gives each task a sort key and a text key, and tracks the step it is running. A kind maps to a
 * class number that ranks tasks first; secondary and value only break ties. The stored canceller
 * doubles as the running mark: attaching one begins a step, detaching ends it, and interrupting
 * calls it and marks the task interrupted. One timer slot serves both the wake-up of a sleeping
 * task and the time-out of a running step.
 */
#include "core/tasks/task.hpp"

#include "core/fs/path_rules.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/hash.hpp"

#include <cstring>

namespace sarvel::core::detail {

// ---- order keys ----

core_impl::task_order_key::task_order_key(kind_type kind, std::uint32_t secondary_value)
    : class_number(task_priority_class(kind)), secondary(secondary_value), value(0) {}

core_impl::task_order_key::task_order_key(kind_type kind, std::uint64_t value_value, std::uint32_t secondary_value)
    : class_number(task_priority_class(kind)), secondary(secondary_value), value(value_value) {}

// Classes 100 to 102 lie above the classes 1 to 11 given to kinds, so these keys sort behind every
// waiting task of a listed kind. is_delayed() and is_blocked() test the literals 101 and 102,
// which must change together with the ones here.
const core_impl::task_order_key& core_impl::task_order_key::running_key() {
  static const task_order_key key(100u, 0, 0);
  return key;
}
const core_impl::task_order_key& core_impl::task_order_key::delayed_key() {
  static const task_order_key key(101u, 0, 0);
  return key;
}
const core_impl::task_order_key& core_impl::task_order_key::blocked_key() {
  static const task_order_key key(102u, 0, 0);
  return key;
}

// Lower numbers sort first: a digest_task (3) goes ahead of a download_task (7) whatever their
// secondary values. An unlisted kind sorts last, even behind blocked tasks.
std::uint32_t core_impl::task_priority_class(kind_type kind) {
  if (kind == pending_task::kind_tag() || kind == trinity_reduce_task::kind_tag() || kind == fallback_task::kind_tag())
    return 1;
  if (kind == trinity_listing_task::kind_tag()) return 2;
  if (kind == digest_task::kind_tag()) return 3;
  if (kind == resolve_task::kind_tag() || kind == local_mkdir_task::kind_tag() || kind == local_move_task::kind_tag() ||
      kind == local_delete_task::kind_tag() || kind == link_update_task::kind_tag())
    return 4;
  if (kind == share_task::kind_tag() || kind == share_query_task::kind_tag()) return 5;
  if (kind == mkcol_task::kind_tag() || kind == link_propfind_task::kind_tag() ||
      kind == link_proppatch_task::kind_tag() || kind == propfind_task::kind_tag() ||
      kind == remote_move_task::kind_tag() || kind == remote_delete_task::kind_tag() ||
      kind == operations_listing_task::kind_tag())
    return 6;
  if (kind == download_task::kind_tag()) return 7;
  if (kind == upload_task::kind_tag()) return 8;
  if (kind == trinity_index_task::kind_tag()) return 9;
  if (kind == cloud_operation_task::kind_tag()) return 10;
  if (kind == activity_guard_task::kind_tag()) return 11;
  return 0xFFFFFFFFu;
}

// A kind not entered here counts as not relevant. Of those with a priority class, the pending,
// fallback, share, share query, link proppatch, cloud operation and activity guard tasks are left
// out.
bool core_impl::is_state_relevant_kind(kind_type kind) {
  return kind == trinity_listing_task::kind_tag() || kind == trinity_index_task::kind_tag() ||
         kind == trinity_reduce_task::kind_tag() || kind == digest_task::kind_tag() ||
         kind == resolve_task::kind_tag() || kind == local_mkdir_task::kind_tag() ||
         kind == download_task::kind_tag() || kind == local_move_task::kind_tag() ||
         kind == local_delete_task::kind_tag() || kind == link_update_task::kind_tag() ||
         kind == mkcol_task::kind_tag() || kind == upload_task::kind_tag() || kind == propfind_task::kind_tag() ||
         kind == remote_move_task::kind_tag() || kind == remote_delete_task::kind_tag() ||
         kind == link_propfind_task::kind_tag() || kind == operations_listing_task::kind_tag();
}

std::string core_impl::make_task_key(kind_type kind, const boost::filesystem::path& path) {
  // Only distinct per kind and stable during a run: the key never leaves the process.
  const std::uint32_t identity = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(kind));
  // The low byte goes first, so 0x12345678 becomes 78 56 34 12. Zero bytes can occur, so the key
  // must be handled by its length.
  std::string key(4, '\0');
  for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((identity >> (8 * i)) & 0xFF);
  if (!path.empty()) key += path_to_utf8(path);
  return key;
}

// ---- the task base ----

core_impl::task::task(boost::shared_ptr<start_function> start_callback, std::string key_text,
                      const task_order_key& order)
    : key_(std::move(key_text)), start_(std::move(start_callback)), construction_key_(order) {}

core_impl::task::~task() {
  if (canceller_) {
    auto canceller = std::move(canceller_);
    (*canceller)();
  }
}

const boost::filesystem::path& core_impl::task::path() const {
  static const boost::filesystem::path empty;
  return empty;
}

const md5_hash& core_impl::task::path_digest() const {
  static const md5_hash zero;
  return zero;
}

const boost::filesystem::path& core_impl::task::target_path() const {
  static const boost::filesystem::path empty;
  return empty;
}

// Changes the construction key only; while an override is set, order_key() keeps returning that.
std::uint32_t core_impl::task::set_secondary(std::uint32_t value) {
  const std::uint32_t previous = construction_key_.secondary;
  construction_key_.secondary = value;
  return previous;
}

void core_impl::task::start() const {
  if (start_ && *start_) (*start_)(key_);
}

// wake_time_ survives this. arm_timeout() ignores deadlines that are not later than it, until
// clear_wake_time() drops it before the step or clear_timeout() during it.
void core_impl::task::attach_canceller(const canceller_function& canceller) {
  canceller_ = boost::make_shared<canceller_function>(canceller);
  timer_.reset();
  timeout_timer_ = false;
  interrupted_ = false;
}

void core_impl::task::detach_canceller() {
  canceller_.reset();
  timer_.reset();
  timeout_timer_ = false;
  interrupted_ = false;
}

// Does nothing to a task without a canceller, so a sleeping task keeps its timer. The canceller is
// taken out before the call, so is_running() is already false while it runs.
void core_impl::task::interrupt() {
  auto canceller = std::move(canceller_);
  canceller_.reset();
  if (!canceller) return;
  if (*canceller) (*canceller)();
  timer_.reset();
  timeout_timer_ = false;
  interrupted_ = true;
}

void core_impl::task::set_canceller(const canceller_function& canceller) {
  auto previous = std::move(canceller_);
  // The new canceller is in place before the old one is called, so the task counts as running
  // throughout. Unlike attach_canceller(), this keeps an armed time-out.
  canceller_ = boost::make_shared<canceller_function>(canceller);
  if (previous && *previous) (*previous)();
  interrupted_ = false;
}

void core_impl::task::clear_wake_time() {
  // While a step runs, the timer is that step's time-out, which only clear_timeout() may drop.
  if (is_running()) return;
  wake_time_.reset();
  timer_.reset();
  timeout_timer_ = false;
}

bool core_impl::task::clear_timeout() {
  if (!is_running()) return false;
  wake_time_.reset();
  timer_.reset();
  timeout_timer_ = false;
  return true;
}

void core_impl::task::set_completion(const canceller_function& completion) {
  completion_ = boost::make_shared<canceller_function>(completion);
}

void core_impl::task::run_completion() const {
  if (completion_ && *completion_) (*completion_)();
}

// ---- kinds ----

md5_hash task_path_digest(const boost::filesystem::path& path) {
  const std::string text = path_to_utf8(path);
  return md5_of_data(text.data(), text.size());
}

}  // namespace sarvel::core::detail
