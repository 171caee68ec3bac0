// Stand-ins for members other rooms define; this program records their calls.
#include "core/download/tests/download_stand_ins.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/tasks/thread_pool.hpp"

namespace sarvel::core::detail {

// Gives core_impl neutral answers for the work around a download: no delay, no wait, an empty
// index task key and a local file left where it is. State saves and local status refreshes go into
// one shared record, which nothing here resets, so its counts add up across tests.
download_stand_in_calls download_stand_ins;

thread_pool& core_impl::worker_pool() {
  // Made on the first call and shared by all cores of the process, so it outlives a single test's
  // core.
  static thread_pool pool = [] {
    thread_pool p;
    p.add_thread();
    return p;
  }();
  return pool;
}

core_impl::duration core_impl::index_request_delay(std::uint8_t) const { return boost::posix_time::seconds(0); }
void core_impl::reschedule_index_task(const std::string&, const duration&) {}
std::string core_impl::create_index_task(const std::string&, std::uint8_t, const duration&, const std::string&, bool) {
  return std::string();
}
void core_impl::save_state(bool) { ++download_stand_ins.saves; }
void core_impl::replay_local_status_backlog() {}
void core_impl::post_local_status_pass() {}
void core_impl::update_local_status(const boost::filesystem::path& path, std::uint32_t, std::uint32_t, std::uint32_t) {
  download_stand_ins.status_refreshes.push_back(path);
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

bool core_impl::task_must_wait(const std::string&) { return false; }
bool core_impl::clear_local_first(const boost::filesystem::path&, const std::string&, bool) { return false; }

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

// No shadow: the copy reads the file itself.
boost::filesystem::path core_impl::make_shadow(const boost::filesystem::path& local, const std::string&,
                                               const file_record&) {
  return local;
}
// make_shadow hands out the local file itself, so there is no copy to remove here.
void core_impl::release_shadow(const std::string&) {}

}  // namespace sarvel::core::detail
