// The sweep of the data folder once the core is idle: everything in "tmp" and
// the leftover temporary files go; shadows that cannot go yet are tried again
// every second.
#include "core/engine/core_impl.hpp"
#include "core/fs/attributes.hpp"
#include "core/fs/directory_remover.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <regex>

namespace sarvel::core::detail {

using boost::placeholders::_1;
using boost::placeholders::_2;

namespace {

const char* const garbage_key = "collect-garbage";

// A "~" and 26 base-32 digits: the names of the core's temporary files.
const std::regex& temporary_file_expression() {
  static const std::regex expression("~[0-9a-v]{26}");
  return expression;
}

}  // namespace

struct core_impl::garbage_sweep {
  explicit garbage_sweep(boost::asio::io_context& io) : remover(io) {}
  directory_remover_impl remover;
};

void core_impl::garbage_collect() {
  if (!can_sync() || garbage_remover) return;
  log << "GARBAGE looking for obsolete files" << std::endl;
  garbage_remover = boost::make_shared<garbage_sweep>(worker_pool.get_io_service());
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  // The data folder itself stays, and links in it are removed as links, never entered.
  garbage_remover->remover.async_remove(
      local_path(data_path),
      strand.wrap(boost::bind(&core_impl::on_garbage_swept, shared_from_this(), _1)),
      [weak](const boost::system::error_code& error, const boost::filesystem::path& relative) {
        const auto self = weak.lock();
        return self && self->is_garbage(error, relative);
      },
      true);
  add_async(garbage_key);
}

bool core_impl::is_garbage(const boost::system::error_code& error, const boost::filesystem::path& relative) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (relative.empty()) return false;
  const bool in_tmp = to_lower_utf8(path_to_utf8(*relative.begin())) == "tmp";
  if (error) {
    if (in_tmp) {
      const boost::filesystem::path name = relative.filename();
      collect_garbage_step(name);
      log << "GARBAGE Shadow " << quote(name) << std::endl;
    }
    return false;
  }
  if (in_tmp) {
    log << "GARBAGE " << quote(relative) << " tmp garbage to be removed" << std::endl;
    return true;
  }
  if (std::regex_match(to_lower_utf8(path_to_utf8(relative)), temporary_file_expression())) {
    log << "GARBAGE " << quote(relative) << " match by regex" << std::endl;
    return true;
  }
  return false;
}

void core_impl::on_garbage_swept(const boost::system::error_code&) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  garbage_remover.reset();
  end_async(garbage_key);
}

void core_impl::collect_garbage_step(const boost::filesystem::path& name) {
  if (!can_sync() || garbage_shadows.count(name)) return;
  garbage_shadows.insert(name);
  if (shadow_timer) return;
  start_shadow_timer();
  add_async(garbage_key);
}

void core_impl::forget_shadow(const boost::filesystem::path& name) {
  garbage_shadows.erase(name);
  if (garbage_shadows.empty()) shadow_timer.reset();
}

void core_impl::stop_garbage_collection() {
  if (garbage_remover) garbage_remover->remover.cancel();
  garbage_remover.reset();
  shadow_timer.reset();
  garbage_shadows.clear();
}

void core_impl::start_shadow_timer() {
  const auto armed = boost::make_shared<timer>(io, boost::posix_time::seconds(1));
  shadow_timer = armed;
  armed->async_wait(strand.wrap(boost::bind(&core_impl::on_garbage_shadow_timer, shared_from_this(), _1,
                                            boost::weak_ptr<timer>(armed))));
}

void core_impl::on_garbage_shadow_timer(const boost::system::error_code&, const boost::weak_ptr<timer>& armed) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto current = armed.lock();
  if (current && current == shadow_timer && !garbage_shadows.empty()) {
    remove_garbage_shadow(*garbage_shadows.begin());
    return;
  }
  // A pass that ends here must not leave its spent timer behind: the next
  // shadow would find it and never start a pass of its own.
  if (current && current == shadow_timer) shadow_timer.reset();
  end_async(garbage_key);
}

void core_impl::remove_garbage_shadow(const boost::filesystem::path& name) {
  const boost::filesystem::path full = tmp_path(name);
  remove_shadow_file(full);
  strand.post(boost::bind(&core_impl::on_garbage_shadow_removed, shared_from_this(), name));
  if (!path_exists(full)) {
    log << "GARBAGE Shadow " << quote(name) << " removed" << std::endl;
    garbage_shadows.erase(name);
  }
}

void core_impl::on_garbage_shadow_removed(const boost::filesystem::path& name) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto next = garbage_shadows.upper_bound(name);
  if (next != garbage_shadows.end()) {
    remove_garbage_shadow(*next);
  } else if (garbage_shadows.empty()) {
    shadow_timer.reset();
    end_async(garbage_key);
  } else {
    start_shadow_timer();
  }
}

void core_impl::remove_shadow_file(const boost::filesystem::path& full) {
  boost::system::error_code error;
  const file_record shadow(error, full, false);
  bool read_only_cleared = false;
  if (!error && shadow.kind() != kind_none) {
    const int attributes = get_file_attributes(full);
    if (attributes >= 0 && (attributes & attribute_read_only)) {
      set_file_attributes(full, 0, attribute_read_only);
      read_only_cleared = true;
    }
  }
  boost::system::error_code ignored;
  remove_entry(long_path_of(full.native(), false), ignored);
  if (!read_only_cleared) return;
  // A shadow is a second name of a synced file: clearing read-only through it
  // cleared it for the synced file too, which gets it back here.
  for (auto it = trinity_index->store.begin(); it != trinity_index->store.end(); ++it) {
    if (!(it->second.local_file_id() == shadow.id)) continue;
    const boost::filesystem::path synced = local_path(trinity_index->store.path_of(it));
    boost::system::error_code read_error;
    const file_record found(read_error, synced, false);
    if (read_error || found.kind() == kind_none || !(found.id == shadow.id)) continue;
    set_file_attributes(synced, attribute_read_only, 0);
    break;
  }
}

}  // namespace sarvel::core::detail
