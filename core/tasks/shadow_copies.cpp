// Shadow copies: hard links in the tmp folder that keep a file's content for
// its long readers while the user renames or replaces the file.
#include "core/digest/md5.hpp"
#include "core/fs/attributes.hpp"
#include "core/fs/delete_watcher.hpp"
#include "core/fs/hard_link.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Released shadows are pruned once this many are registered.
const std::size_t shadow_registry_limit = 101;

file_record shadow_read(core_impl& core, boost::system::error_code& error, const boost::filesystem::path& p) {
  if (core.read_file_record) return core.read_file_record(error, p, false);
  return file_record(error, p, false);
}

}  // namespace

boost::filesystem::path core_impl::shadow_name(const file_id& id) {
  return boost::filesystem::path(L"~" + boost::filesystem::path(md5_to_base32(file_id_digest(id))).native());
}

boost::filesystem::path core_impl::make_shadow(const boost::filesystem::path& source, const std::string& holder_key,
                                               const file_record& record) {
  if (!can_sync()) return source;
  boost::filesystem::path shown;
  {
    const std::wstring relative = relative_path_between(sync_folder.native(), source.native());
    if (is_subpath(source.native(), sync_folder.native(), true)) shown = relative;
  }
  const std::string shown_text = shown.empty() ? quote(source) : quote(shown);

  boost::system::error_code error;
  const file_record now_record = shadow_read(*this, error, source);
  if (error) {
    log << "SHADOW for " << shown_text << " source status" << error_log_text(error) << std::endl;
    return boost::filesystem::path();
  }
  if (!same_file_record(now_record, record)) {
    log << "SHADOW for " << shown_text << " source status changed" << std::endl;
    return boost::filesystem::path();
  }

  auto& by_holder = shadows->get<shadow_by_holder>();
  auto& by_identity = shadows->get<shadow_by_identity>();
  auto held = by_holder.find(holder_key);
  if (held != by_holder.end()) {
    if (held->identity == record.id) return tmp_path(shadow_name(record.id));
    const file_id old = held->identity;
    remove_shadow(old);
  }

  const boost::filesystem::path name = shadow_name(record.id);
  const boost::filesystem::path shadow = tmp_path(name);
  auto known = by_identity.find(record.id);
  bool reused = false;
  if (known != by_identity.end()) {
    boost::system::error_code shadow_error;
    const file_record existing = shadow_read(*this, shadow_error, shadow);
    if (!shadow_error && existing.id == record.id) {
      by_identity.erase(known);  // its release timer goes with it
      log << "SHADOW " << quote(name) << " for " << shown_text << " reused" << std::endl;
      reused = true;
    }
  }
  if (!reused) {
    boost::system::error_code folder_error;
    boost::filesystem::create_directories(shadow.parent_path(), folder_error);
    const boost::system::error_code link_error = sarvel::core::detail::create_hard_link(shadow, source);
    boost::system::error_code shadow_error;
    const file_record linked = shadow_read(*this, shadow_error, shadow);
    if (shadow_error || linked.id != record.id) {
      if (link_error) {
        log << "SHADOW " << quote(name) << " for " << shown_text << " status" << error_log_text(link_error)
            << std::endl;
        boost::system::error_code ignored;
        boost::filesystem::remove(shadow, ignored);
        file_delete_watcher().add(record.id);
        by_identity.erase(record.id);
        return source;
      }
      log << "SHADOW " << quote(name) << " for " << shown_text << " inode mismatch" << std::endl;
      return boost::filesystem::path();
    }
    log << "SHADOW " << quote(name) << " for " << shown_text << " created" << std::endl;
    by_identity.erase(record.id);
  }

  shadow_entry entry;
  entry.shown_path = shown;
  entry.holder_key = holder_key;
  entry.source_path = source;
  entry.identity = record.id;
  shadows->insert(entry);
  forget_shadow(name);

  if (shadows->size() >= shadow_registry_limit) {
    std::vector<file_id> released;
    for (auto it = by_identity.begin(); it != by_identity.end() && shadows->size() - released.size() >= shadow_registry_limit;
         ++it)
      if (it->holder_key.empty()) released.push_back(it->identity);
    for (const file_id& id : released) remove_shadow(id);
  }
  return shadow;
}

void core_impl::release_shadow(const std::string& holder_key) {
  if (holder_key.empty()) return;
  auto& by_holder = shadows->get<shadow_by_holder>();
  auto held = by_holder.find(holder_key);
  if (held == by_holder.end()) return;
  boost::system::error_code error;
  const file_record source = shadow_read(*this, error, held->source_path);
  if (error || source.id != held->identity) {
    remove_shadow(held->identity);
    return;
  }
  auto t = boost::make_shared<timer>(io, boost::posix_time::seconds(10));
  t->async_wait(strand.wrap(boost::bind(&core_impl::on_shadow_timer, shared_from_this(), boost::placeholders::_1,
                                        held->identity, boost::weak_ptr<timer>(t))));
  by_holder.modify(held, [&t](shadow_entry& e) {
    e.release_timer = t;
    e.holder_key.clear();
  });
}

void core_impl::on_shadow_timer(const boost::system::error_code& error, const file_id& id,
                                const boost::weak_ptr<timer>& t) {
  (void)error;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!t.lock()) return;
  auto& by_identity = shadows->get<shadow_by_identity>();
  if (by_identity.find(id) != by_identity.end()) remove_shadow(id);
}

void core_impl::remove_shadow(const file_id& id) {
  file_delete_watcher().remove(id);
  shadows->get<shadow_by_identity>().erase(id);
  const boost::filesystem::path name = shadow_name(id);
  const boost::filesystem::path shadow = tmp_path(name);
  boost::system::error_code ignored;
  boost::filesystem::remove(shadow, ignored);
  if (path_exists(shadow)) {
    log << "SHADOW " << quote(name) << " can't be removed" << std::endl;
    collect_garbage_step(name);
  } else {
    log << "SHADOW " << quote(name) << " removed" << std::endl;
  }
}

void core_impl::remove_all_shadows() {
  std::vector<file_id> all;
  for (const shadow_entry& entry : shadows->get<shadow_by_identity>()) all.push_back(entry.identity);
  for (const file_id& id : all) remove_shadow(id);
  shadows->clear();
}

void core_impl::check_shadow_sources() {
  std::vector<std::string> changed;
  for (const shadow_entry& entry : *shadows) {
    if (entry.holder_key.empty()) continue;
    boost::system::error_code error;
    const file_record source = shadow_read(*this, error, entry.source_path);
    if (error || source.id != entry.identity) changed.push_back(entry.holder_key);
  }
  for (const std::string& key : changed) end_task(key, 2);
}

}  // namespace sarvel::core::detail
