/*
 * Supplies the engine's current time, its exclusion tests for files and folders, and the scaling
 * of its pauses. The two tests share one pattern object and differ only in the folder flag they
 * pass; neither takes a lock.
 */
#include "core/engine/core_impl.hpp"

#include "core/digest/digest_bank.hpp"
#include "core/digest/file_tree_hash.hpp"
#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/cpu_load_limiter.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/util/url_escape.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

// UTC wall time, the clock that Boost's deadline_timer also reads; a change of the system clock
// moves it.
core_impl::time_point core_impl::now() { return boost::posix_time::microsec_clock::universal_time(); }


// Without a pattern nothing is excluded.
bool core_impl::is_excluded_file(const boost::filesystem::path& path) const {
  return exclusion_pattern && exclusion_pattern->matches(path, false);
}

bool core_impl::is_excluded_directory(const boost::filesystem::path& path) const {
  return exclusion_pattern && exclusion_pattern->matches(path, true);
}

core_impl::duration core_impl::scaled(const duration& pause) const {
  if (test_clock_scale == 1.0) return pause;
  // The cast drops fractions: 5 s at scale 0.01 gives 50000 microseconds, but 50 microseconds give
  // 0.
  return boost::posix_time::microseconds(
      static_cast<std::int64_t>(static_cast<double>(pause.total_microseconds()) * test_clock_scale));
}


}  // namespace sarvel::core::detail
