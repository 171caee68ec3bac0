// The digest bank opens before the index state is read, so the first reads of
// the index find the stored digests; the user's exclusion list reaches the
// index; cloud paths named by messages are traced into the index.
#include "core/digest/digest_bank.hpp"
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

namespace {

// Flags 5 to 7 of an item's flag set: the walk ends at such a node.
constexpr std::uint32_t walk_end_flags = 0xE0;

}  // namespace

namespace {

// A save of the last run still being written would be read half: the read waits for it.
void read_saved_state(const boost::weak_ptr<core_impl>& weak) {
  auto self = weak.lock();
  if (!self) return;
  boost::recursive_mutex::scoped_lock lock(self->mutex);
  if (self->sync_folder.empty() || self->stop_pending() || self->trinity_index->loaded ||
      self->async_set.count("read-state") || self->async_set.count("state-resize"))
    return;
  if (!self->async_set.count("write-state")) {
    self->read_state(1);
    return;
  }
  auto pause = boost::make_shared<core_impl::timer>(self->io, boost::posix_time::milliseconds(20));
  pause->async_wait(self->strand.wrap([weak, pause](const boost::system::error_code&) { read_saved_state(weak); }));
}

}  // namespace

void core_impl::initialize_digests() {
  add_async("initialize-digests");
  const boost::filesystem::path folder = local_path(data_path);
  if (!bank) {
    io.post(strand.wrap(boost::bind(&core_impl::on_digests_initialized, shared_from_this(),
                                    boost::system::error_code(boost::system::errc::bad_file_descriptor,
                                                              boost::system::generic_category()))));
    return;
  }
  bank->async_open(folder, strand.wrap(boost::bind(&core_impl::on_digests_initialized, shared_from_this(),
                                                   boost::placeholders::_1)));
}

void core_impl::on_digests_initialized(const boost::system::error_code& error) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (error)
    log << "Failed to initialize digest bank" << error_text(error) << std::endl;
  else
    log << "Digest bank initialized" << std::endl;
  end_async("initialize-digests");
  // Without the bank the index is still wanted: digests are then computed again.
  read_saved_state(shared_from_this());
}

void core_impl::set_exclusion_patterns(const std::shared_ptr<user_exclusion_source>& list) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  user_exclusion_list = list;
  if (trinity_index) trinity_index->set_user_exclusions(user_exclusion_list);
}

std::pair<boost::filesystem::path, std::string> core_impl::find_synced_prefix(const std::string& cloud_path) const {
  std::pair<boost::filesystem::path, std::string> reached;
  if (!trinity_index) return reached;
  const trinity& index = *trinity_index;
  std::string prefix;
  std::size_t start = 0;
  while (start < cloud_path.size()) {
    std::size_t end = cloud_path.find('/', start);
    if (end == std::string::npos) end = cloud_path.size();
    const std::string component = cloud_path.substr(start, end - start);
    start = end + 1;
    // Empty components ("a//b", a trailing "/") name nothing to look up.
    if (component.empty()) break;
    const std::string next = prefix.empty() ? component : prefix + "/" + component;
    const trinity::const_iterator child = index.lookup_path(next);
    if (child == index.store.end()) break;
    prefix = next;
    reached.first = index.store.path_of(child);
    reached.second = prefix;
    // A node without a cloud side, or whose cloud side (the synced record when
    // marked unchanged) carries flags 5 to 7, ends the walk and stays in the result.
    const trinity_item& item = child->second;
    if (item.remote.is_null()) break;
    if (item.remote_flags() & walk_end_flags) break;
  }
  return reached;
}

}  // namespace sarvel::core::detail
