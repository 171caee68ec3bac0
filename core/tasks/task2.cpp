// Transfer records: state changes, groups, the retry rule, log texts and the
// progress counts with their speed samples.
#include "core/tasks/task2.hpp"

#include "core/fs/path_rules.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/util/url_escape.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/mutex.hpp>

#include <algorithm>

namespace sarvel::core::detail {

namespace {

struct task2_speed_list {
  boost::mutex lock;
  speed_samples samples;
};

// One list per direction, shared by all trackers in the process, so a speed read from it is the
// sum over all transfers that way.
task2_speed_list& task2_speed_list_of(progress_tracker::direction of) {
  static task2_speed_list downloads, uploads;
  return of == progress_tracker::download_direction ? downloads : uploads;
}

const std::size_t task2_samples_kept = 200;

std::int64_t task2_nonneg(std::int64_t value) { return value < 0 ? 0 : value; }

}  // namespace

// ---- progress ----

void progress_tracker::update(std::int64_t value, direction to) {
  // Without a total yet nothing caps the count.
  const std::int64_t capped = (total >= 0 && value > total) ? total : value;
  // The sample is the change, not the position: with total 100 and done 90, a report of 130 is
  // capped to 100 and adds 10. A report below done adds a negative sample. The lock covers the
  // samples alone, not done and total.
  const std::int64_t delta = capped - done;
  done = capped;
  auto& list = task2_speed_list_of(to);
  boost::mutex::scoped_lock guard(list.lock);
  list.samples.emplace_back(delta, boost::posix_time::microsec_clock::universal_time());
  while (list.samples.size() > task2_samples_kept) list.samples.pop_front();
}

void progress_tracker::finish(direction to) {
  finished = true;
  update(total, to);
}

// Rounds down, so 199 of 200 gives 99. An unknown or zero total gives 0 and is never divided by,
// unless finished is set, which gives 100 first. The cap matters because set_done() can store more
// than the total.
std::int32_t progress_tracker::percent() const {
  if (finished) return 100;
  if (total <= 0) return 0;
  const std::int64_t value = done * 100 / total;
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, 100));
}

// An unfinished tracker is left as it is, with its count and resume offset.
void progress_tracker::reset() {
  if (!finished) return;
  finished = false;
  done = 0;
  total = -1;
  resume_offset = -1;
}

// Sums the changes less than 3 seconds old and divides by 3, even when they span less time: 600,
// 900 and -300 give 1200 / 3 = 400. A sum of zero or below gives 0. Two samples that are both too
// old also give 0, not none.
boost::optional<std::int64_t> speed_of_samples(const speed_samples& samples, boost::posix_time::ptime now) {
  if (samples.size() < 2) return boost::none;
  const boost::posix_time::time_duration window = boost::posix_time::seconds(3);
  std::int64_t sum = 0;
  for (const auto& sample : samples)
    if (sample.second + window > now) sum += sample.first;
  return sum > 0 ? sum / 3 : 0;
}

namespace {

boost::optional<std::int64_t> task2_speed_of(progress_tracker::direction of) {
  auto& list = task2_speed_list_of(of);
  const auto now = boost::posix_time::microsec_clock::universal_time();
  boost::mutex::scoped_lock guard(list.lock);
  return speed_of_samples(list.samples, now);
}

}  // namespace

boost::optional<std::int64_t> progress_tracker::download_speed() {
  return task2_speed_of(download_direction);
}

boost::optional<std::int64_t> progress_tracker::upload_speed() { return task2_speed_of(upload_direction); }

speed_samples copy_speed_samples(progress_tracker::direction of) {
  auto& list = task2_speed_list_of(of);
  boost::mutex::scoped_lock guard(list.lock);
  // The copy is made before the guard lets go of the lock, so no update can alter the list
  // halfway.
  return list.samples;
}

// ---- state and groups ----

void task2::set_state(std::int32_t code) {
  // Repeating the current state must not reach the group again, and it leaves the stored error
  // alone.
  if (code == state) return;
  const std::int32_t old_state = state;
  auto group_task = parent.lock();
  if (group_task) group_task->on_child_state(old_state, code);
  state = code;
  if (code == 5) {
    // finish() changes progress in place, so the group needs the earlier figures to work out the
    // difference: going from 70 to 100 of 100 adds 30 to its count.
    const progress_tracker before(progress);
    // Type 10 counts as a download here, as it does in remove_temp_download().
    progress.finish(type == 2 || type == 10 ? progress_tracker::download_direction
                                            : progress_tracker::upload_direction);
    if (group_task) group_task->on_child_progress(before, progress);
    link_href.clear();
    link_method.clear();
    operation_id.clear();
    operation_text.clear();
    if (!open_after_download) clear_digests();
  }
  // The error lives only as long as state 6, so can_retry() has to be asked before the task is
  // queued again; afterwards it judges by an empty error.
  if (code != 6) error.reset();
}

void task2::set_paused(bool on) {
  paused = on;
  // A completed task only takes the flag. Resuming moves a task on only from state 1, to 9 for an
  // upload that still has an operation id, otherwise to 7.
  if (on && state != 5)
    set_state(1);
  else if (!on && state == 1)
    set_state(type == 4 && !operation_id.empty() ? 9 : 7);
}

// A group's own state 3 wins. Otherwise a state shared by all children is the answer, and a
// mixture gives the first match in the preference list: children in 5, 7 and 2 give 2. A mixture
// with no listed state gives -1.
std::int32_t task2::effective_state() const {
  if (!group || child_states.empty()) return state;
  if (state == 3) return 3;
  std::vector<std::int32_t> present;
  for (const auto& entry : child_states)
    if (entry.second > 0) present.push_back(entry.first);
  if (present.size() == 1) return present.front();
  for (std::int32_t preferred : {6, 2, 7, 0, 1, 5})
    if (std::find(present.begin(), present.end(), preferred) != present.end()) return preferred;
  return -1;
}

void task2::set_parent(const boost::weak_ptr<task2>& new_parent) {
  // Compares owners without locking, so it works for expired parents too. Naming the same parent
  // again must stop here, or the child would be taken out and counted in once more.
  if (!parent.owner_before(new_parent) && !new_parent.owner_before(parent)) return;
  if (auto old_group = parent.lock()) {
    // Leaving takes off exactly what joining added: one count for the current state, and the
    // current figures against an empty tracker, which counts as zero.
    old_group->on_child_state(state, boost::none);
    old_group->on_child_progress(progress, progress_tracker());
  }
  parent = new_parent;
  if (auto group_task = parent.lock()) {
    parent_id = group_task->id;
    group_task->group = true;
    group_task->on_child_state(boost::none, state);
    group_task->on_child_progress(progress_tracker(), progress);
  }
}

void task2::on_child_state(const boost::optional<std::int32_t>& old_state,
                           const boost::optional<std::int32_t>& new_state) {
  if (old_state) {
    auto found = child_states.find(*old_state);
    // A count that reaches zero is erased.
    if (found != child_states.end() && --found->second < 1) child_states.erase(found);
  }
  if (new_state) ++child_states[*new_state];
}

void task2::on_child_progress(const progress_tracker& old_tracker, const progress_tracker& new_tracker) {
  // Negative figures count as 0: a group with total -1 whose child goes from -1 to 500 gets 0 +
  // 500 - 0 = 500. The old tracker must hold the figures counted before, or the sums drift.
  progress.total = task2_nonneg(progress.total) + task2_nonneg(new_tracker.total) - task2_nonneg(old_tracker.total);
  progress.done = task2_nonneg(progress.done) + task2_nonneg(new_tracker.done) - task2_nonneg(old_tracker.done);
}

bool task2::set_progress(std::int64_t new_total) {
  if (progress.total == new_total) return false;
  progress_tracker tracker(progress);
  tracker.total = new_total;
  set_progress_tracker(tracker);
  return true;
}

void task2::set_progress_tracker(const progress_tracker& tracker) {
  // The group is told first, while progress still holds the old figures. The assignment also
  // replaces the callback with the tracker's own.
  if (auto group_task = parent.lock()) group_task->on_child_progress(progress, tracker);
  progress = tracker;
}

// ---- errors and retries ----

const core2_error& task2::get_error() const {
  static const core2_error none;
  return error ? *error : none;
}

bool task2::is_already_exists_error() const {
  const core2_error& e = get_error();
  return (e.result && e.result->error == "DiskResourceAlreadyExistsError") || e.is(12) || e.is(24);
}

// Rules out errors by type first, then compares retry_count, which it does not change, with a
// limit. An upload with error 9 may retry at counts 0 and 1 but not at 2; most other errors allow
// counts up to 8. For types 2 and 10 in state 6, error 9 at count 0 is refused outright.
bool task2::can_retry() const {
  const core2_error& e = get_error();
  if (type == 2) {
    if (e.get_http_status() == 404 || e.is(22) || (state == 6 && e.is(9) && retry_count == 0) ||
        e.code.value() == 123)
      return false;
  } else if (type == 10) {
    if (e.get_http_status() == 404 || (state == 6 && e.is(9) && retry_count == 0)) return false;
  } else if (type == 4) {
    if (is_already_exists_error() || e.is(13) || e.is(15) || e.is(14) ||
        (e.result && e.result->error == "DiskStorageQuotaExhaustedError"))
      return false;
  }
  const std::uint32_t limit = (e.is(9) || e.is_cloud_file_exists()) ? 2 : 9;
  return retry_count < limit;
}

// ---- files and paths ----

boost::filesystem::path task2::temp_download_path() const {
  boost::filesystem::path temp = path;
  temp += L".sarvel_download";
  return temp;
}

bool task2::remove_temp_download() const {
  // True means nothing is left to remove, not that a file was deleted. An empty path must stop
  // here, since the suffix alone would name a file in the current directory.
  if (info_received || (type != 2 && type != 10) || path.empty()) return true;
  const boost::filesystem::path temp(long_path_of(temp_download_path().native(), false));
  boost::system::error_code failure;
  boost::filesystem::remove(temp, failure);
  if (!failure) return true;
  failure.clear();
  boost::filesystem::remove(temp, failure);
  return !failure;
}

std::string task2::remote_path() const {
  if (type == 10) return without_prefix(cloud_path, "gallerix:/");
  return cloud_path;
}

std::string task2::display_path() const {
  // Type 10 keeps its prefix when shown; remote_path() takes it off.
  if (type == 10) return cloud_path;
  return to_disk_path(cloud_path);
}

// ---- log texts ----

std::string task2::to_string() const {
  std::string text;
  if (type == 2)
    text = "download";
  else if (type == 4)
    text = "upload";
  else
    text = "task type: " + std::to_string(type);
  text += "(" + std::to_string(id) + ")";
  switch (state) {
    case 0:
      text += " paused";
      break;
    case 1:
      text += " handbrake";
      break;
    case 2:
      text += " running";
      break;
    case 5:
      text += " completed";
      break;
    case 7:
      text += " queued";
      break;
    case 6:
      text += " error";
      if (get_error().failed()) text += " " + get_error().to_string();
      if (!link_method.empty() && !link_href.empty())
        text += ", " + link_method + " " + link_without_query(link_href);
      break;
    default:
      text += " state: " + std::to_string(state);
      break;
  }
  text += ", path \"" + path_to_utf8(path) + "\"";
  text += ", url \"" + cloud_path + "\"";
  if (sha256) text += ", sha256 " + *sha256;
  if (progress.total >= 0) text += ", size " + std::to_string(progress.total);
  if (!public_url.empty()) text += ", " + public_url;
  if (!operation_id.empty()) text += ", oid " + operation_id;
  return text;
}

std::string task2::direct_link_for_log() const { return link_without_query(link_href); }

// An upload is named by its local file, downloads by their remote path; other types get an empty
// prefix.
std::string task2::log_prefix() const {
  if (type == 2) return "DOWNLOAD \"" + remote_path() + "\"";
  if (type == 4) return "UPLOAD \"" + path_to_utf8(path) + "\"";
  if (type == 10) return "GALLERIX \"" + remote_path() + "\"";
  return std::string();
}

}  // namespace sarvel::core::detail
