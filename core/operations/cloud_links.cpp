// Symbolic links kept in the cloud as empty items with a "link" property:
// the value of a local link, its decoding, the policy that never makes a
// link locally, and the tasks that read and set the property.
#include "core/operations/staged_exchange.hpp"

#include "core/digest/md5.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/symlinks.hpp"
#include "core/logging/log_stream.hpp"
#include "core/fix/xml_parser.hpp"
#include "core/protocol/multistatus.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/text.hpp"
#include "core/util/url_escape.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include <regex>
#include <sstream>

namespace sarvel::core::detail {

namespace {

// The 16 characters that tie an aliased value to its relative path.
std::string cloud_link_id(const std::string& text) { return sha256_hash::of_data(text).to_base32().substr(0, 16); }

// Windows form without dot segments or the long-path prefix.
boost::filesystem::path cloud_link_normal(const std::wstring& text) {
  // Each step works on the result of the one before. Paths are compared as text later on, so both
  // sides of a comparison must pass through here, or two spellings of one place would count as
  // different.
  std::wstring value = normalize_win_path(text);
  resolve_dot_segments(value);
  return boost::filesystem::path(strip_long_path_prefix(value));
}

const char* const link_propfind_body =
    "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><link xmlns=\"urn:quorin:disk:client:meta\"/></prop>"
    "</propfind>";

// A cloud record rewritten by the link code drops the index's move marks.
void cloud_link_clear_marks(item_kind_word& kind) {
  kind.set_flag(6, false);
  kind.set_flag(7, false);
}

}  // namespace

// The id is taken over prefix and relative path joined without a separator: for "disk" and
// "a/b.txt" it hashes "diska/b.txt" and the value reads %disk%, 16 characters, %a/b.txt.
// unalias_link_target recomputes the same hash, so a change here has to be made there too.
std::string core_impl::make_link_alias_id(const std::string& prefix, const std::string& relative) {
  const std::string value = "%" + prefix + "%" + cloud_link_id(prefix + relative) + "%" + relative;
  log << "SYMLINK " << relative << " aliased path \"" << value << "\"" << std::endl;
  return value;
}

// An empty result means that the path is not below the sync folder. Callers test for that before
// they use the result as a relative path.
boost::filesystem::path core_impl::relative_to_root(const boost::filesystem::path& path) const {
  const std::wstring root = cloud_link_normal(sync_folder.native()).native();
  const std::wstring target = cloud_link_normal(path.native()).native();
  if (!is_subpath(target, root, true)) return boost::filesystem::path();
  const std::wstring relative = relative_path_between(root, target);
  return boost::filesystem::path(relative);
}

// A target inside the sync folder becomes an alias relative to it, so the value still resolves
// where the sync folder lies elsewhere. Any other target is stored as its full path. An empty
// result means no link target could be read.
std::string core_impl::alias_link_target(const boost::filesystem::path& path) {
  const boost::filesystem::path full = sync_folder / path;
  const boost::filesystem::path raw = read_link_target(full);
  if (raw.empty()) return std::string();
  // A relative target counts from the link's own folder: for a link in D:\Sync\x, the target
  // ..\a.txt becomes D:\Sync\a.txt, which is then aliased as a.txt.
  const boost::filesystem::path target = cloud_link_normal(absolute_path_from(full.parent_path(), raw).native());
  const boost::filesystem::path relative = relative_to_root(target);
  if (!relative.empty()) return make_link_alias_id("disk", path_to_utf8(relative));
  const std::string value = path_to_utf8(target);
  log << "SYMLINK " << quote(path) << " aliased path \"" << quote(target) << "\"" << std::endl;
  return value;
}

boost::filesystem::path core_impl::unalias_link_target(const std::string& value) {
  if (value.empty()) return boost::filesystem::path();
  static const std::regex aliased("^%(.*)%(.{16})%(.*)$");
  std::smatch parts;
  boost::filesystem::path target;
  // An alias counts only if its prefix is "disk" and its id matches the hash of the rest. Any
  // other value, even one shaped like an alias, is taken whole as a literal path.
  if (std::regex_match(value, parts, aliased) && parts[1] == "disk" &&
      parts[2] == cloud_link_id(parts[1].str() + parts[3].str())) {
    target = cloud_link_normal((sync_folder / utf8_to_wide(parts[3].str())).native());
  } else {
    target = boost::filesystem::path(utf8_to_wide(value));
  }
  log << "SYMLINK unaliased path \"" << value << "\" -> " << quote(target) << std::endl;
  return target;
}

bool core_impl::link_violates_policy(const boost::filesystem::path& link, const boost::filesystem::path& target) const {
  // Only a target strictly inside the sync folder is in bounds: the folder
  // itself, an ancestor (a ".." value) or any other place would make the
  // link a loop or a door out of the folder.
  const std::wstring root = cloud_link_normal(sync_folder.native()).native();
  // The target is resolved against the link's folder before the test, so a relative value with
  // ".." is judged by where it ends up and not by how it is written.
  const std::wstring resolved = cloud_link_normal(absolute_path_from(link.parent_path(), target).native()).native();
  if (!is_subpath(resolved, root, true)) return true;
  // The core's data folder is no place a link of the user may lead to.
  const boost::filesystem::path relative = relative_to_root(resolved);
  // The emptiness test must come first, as an empty path has no first element to read. The
  // comparison ignores case, as Windows names do.
  return !relative.empty() && boost::algorithm::iequals((*relative.begin()).native(),
                                                     boost::filesystem::path(data_folder_name()).native());
}

// Turns the cloud record back into an ordinary file or folder and has the index decide about the
// path again. It does nothing if the path has no real cloud record, so callers need not check.
void core_impl::settle_link_item(const boost::filesystem::path& path) {
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end() || !entry->second.remote.is_real()) return;
  // Works on a copy, so the index sees the change only through apply_remote_record, and the early
  // return below leaves the entry as it was.
  trinity_item::remote_item record = *entry->second.remote.real();
  std::uint32_t kind = record.kind.kind();
  if (kind == item_kind_word::kind_none)
    kind = record.digests ? item_kind_word::kind_file : item_kind_word::kind_directory;
  // A link record the policy refused is the empty item it is stored as.
  if (kind == item_kind_word::kind_link)
    kind = record.kind.flag(2) ? item_kind_word::kind_directory : item_kind_word::kind_file;
  if (kind == item_kind_word::kind_file && record.size == 0) {
    // A record written for a link carries the hash of its target path in place of a content
    // digest. Size 0 means the content is known, so the digests of empty data replace it.
    record.digests = digests_ptr(content_digests{md5_of_data("", 0), sha256_hash::of_data(std::string())});
  } else if (kind == item_kind_word::kind_file) {
    // A file with content keeps its digests: it never was a link.
  } else if (kind == item_kind_word::kind_directory) {
    record.digests = digests_ptr();
  } else {
    return;
  }
  record.kind.assign(kind, record.kind.flags());
  cloud_link_clear_marks(record.kind);
  trinity_index->apply_remote_record(entry, record, 0, action_callback);
  save_state(false);
  trinity_index->reduce_at(path, 3, action_callback, 2);
}

// Decides what the property value means for the item. The result is the key of a queued link
// update, or an empty string when none was queued; with record set, an accepted link is also
// written to the index.
std::string core_impl::on_link_propfind_result(const std::string& value, const boost::filesystem::path& path,
                                               trinity_entry entry, bool record) {
  const std::string head = "SYMLINK " + quote(path);
  const boost::filesystem::path target = unalias_link_target(value);
  if (target.empty()) {
    log << head << " link PROPFIND OK - not a symlink" << std::endl;
    settle_link_item(path);
    return std::string();
  }
  const trinity_item::remote_item* pending = entry->second.remote.real();
  if (!pending) {
    log << head << " link PROPFIND OK - no remote item" << std::endl;
    return std::string();
  }
  const std::uint32_t kind = pending->kind.kind();
  // Goes on only for a record of no kind yet, one already known as a link, or one with flag 10
  // set. Any other kind is left untouched, without settling.
  if (kind != item_kind_word::kind_none && kind != item_kind_word::kind_link && !pending->kind.flag(10)) {
    log << head << " link PROPFIND OK - wrong remote type" << std::endl;
    return std::string();
  }
  const boost::filesystem::path link = sync_folder / path;
  const boost::filesystem::path local = cloud_link_normal(absolute_path_from(link.parent_path(), target).native());
  // The link's digest is the SHA-256 of its absolute target path in UTF-8. It is compared with the
  // local item's digest below, so both sides must be hashed from the same form of the path.
  const sha256_hash digest = sha256_hash::of_data(path_to_utf8(local));
  log << head << " -> " << quote(local) << " hashing to " << digest.to_hex().substr(0, 8) << std::endl;
  if (link_violates_policy(link, local)) {
    log << head << " link PROPFIND OK - policy conflict / symlinks not allowed" << std::endl;
    settle_link_item(path);
    return std::string();
  }
  std::string update;
  const trinity_item& item = entry->second;
  const file_record* on_disk = item.local_record();
  // The local link already leads to this target, so a link update still queued for the path has
  // nothing left to do and is ended.
  if (on_disk && on_disk->kind_word.kind() == item_kind_word::kind_link && item.local_sha256() == digest) {
    const std::string key = unique_task_key(path, link_update_task::kind_tag(), path_to_utf8_strict(path));
    if (find_task(key)) end_task(key, 2);
  } else if ((item.local.is_null() || item.local.is_marker()) && is_sync_fully_enabled(path)) {
    update = queue_link_update(path, local);
  }
  log << head << " link PROPFIND OK - symlink to " << quote(local) << std::endl;
  if (record) {
    // The new record has size 0, no MD5 and the target's hash as its SHA-256, which is the shape
    // settle_link_item later undoes.
    trinity_item::remote_item replaced(pending->identity.file_key, std::string(), item_kind_word::kind_link,
                                       pending->kind.flags(), pending->identity.version_tag.str(), 0,
                                       digests_ptr(content_digests{md5_hash(), digest}));
    // The constructor was given only the file key and the version tag; copying the whole identity
    // keeps its other parts.
    replaced.identity = pending->identity;
    cloud_link_clear_marks(replaced.kind);
    trinity_index->apply_remote_record(trinity_index->store.find(path), replaced, 0, action_callback);
    save_state(false);
  }
  return update;
}

std::string core_impl::queue_link_tasks(const boost::filesystem::path& path) {
  const std::string key = make_task_key(link_propfind_task::kind_tag(), path);
  // The start function holds a plain pointer to the core, so it must not be called once the core
  // is gone.
  queue_task(boost::make_shared<link_propfind_task>(
      boost::make_shared<start_function>(boost::bind(&core_impl::start_link_propfind, this, boost::placeholders::_1)),
      key, path));
  if (path.empty()) return key;
  // It waits for the first other cloud change of the path.
  for (const auto& t : tasks_filed_under(path)) {
    if (t->key() == key || !is_cloud_change_kind(t->kind())) continue;
    add_dependency(key, t->key());
    break;
  }
  return key;
}

// Tells whether the cloud item could stand for a link. With flag 1 its size must be 0; with flag 2
// no item below it may have a cloud side, though entries that are only local do not count. With
// neither flag the question is left to the PROPFIND.
bool core_impl::is_link_candidate(trinity_entry entry) const {
  const trinity_item::remote_item* pending = entry->second.remote.real();
  if (!pending) return false;
  if (pending->kind.flag(1)) return pending->size == 0;
  if (pending->kind.flag(2)) {
    const auto range = trinity_index->store.subtree_range(entry);
    for (auto it = range.first; it != range.second; ++it)
      if (&it->second != &entry->second && !it->second.remote.is_null()) return false;
  }
  return true;
}

void core_impl::start_link_propfind(const std::string& key) {
  const auto t = find_task(key);
  if (!t) return;
  const boost::filesystem::path path = t->path();
  const std::string head = "SYMLINK " + quote(path);
  if (queue_fallback_task(key)) return;
  const std::string index = find_busy_task_key(trinity_index_task::kind_tag());
  if (!index.empty()) {
    // The candidate test below reads the index, so while an index task is busy this one waits for
    // it and does not judge by entries still being changed.
    add_dependency(key, index);
    return;
  }
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end() || !is_link_candidate(entry)) {
    log << head << " link PROPFIND precondition is not met" << std::endl;
    end_task(key, 2);
    settle_link_item(path);
    return;
  }
  const auto x = new_staged_exchange(key, path, head + " link PROPFIND");
  if (!x) return;
  // Depth 0 asks for the item itself without its children, so the answer to a folder's request
  // stays small.
  x->headers.emplace("Depth", "0");
  set_staged_body(x, link_propfind_body);
  x->on_head = &core_impl::on_propfind_response;
  x->on_body = &core_impl::on_link_propfind_body;
  x->on_exhausted = &core_impl::on_link_propfind_exhausted;
  const std::string url = request_url(path, false);
  // An empty URL means the path could not be encoded. The request is parked and the path gets a
  // sync error; the task is not ended here.
  if (url.empty()) {
    park_request(x->request, key);
    log << head << " link PROPFIND invalid UNICODE code point" << std::endl;
    set_sync_error(path, 4, false);
    return;
  }
  send_staged(x, "PROPFIND", url, boost::posix_time::seconds(30));
  log << head << " link PROPFIND" << std::endl;
}

void core_impl::on_link_propfind_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage) {
  interrupt_cloud_tasks(x->path);
  set_sync_error(x->path, 6, false);
}

void core_impl::on_link_propfind_body(const boost::shared_ptr<staged_exchange>& x, long status) {
  const std::string& key = x->key;
  const boost::filesystem::path& path = x->path;
  // The item is gone from the cloud, so the task ends without touching the index record.
  if (status == 404) {
    log << x->line << " " << http_status_text(404) << std::endl;
    end_task(key, 0);
    return;
  }
  if ((status != 200 && status != 207) || x->body_cut) {
    if (x->body_cut)
      log << x->line << " invalid response" << std::endl;
    else
      log << x->line << " " << http_status_text(static_cast<std::int32_t>(status)) << std::endl;
    // Only a complete answer with an unexpected status may be handed to the fallback task. A body
    // that was cut short goes straight to the retry.
    if (!x->body_cut && queue_fallback_task(key)) return;
    staged_retry(x, staged_stage::receive);
    return;
  }
  std::string value;
  xml_tree tree;
  try {
    std::istringstream in(x->body_text);
    read_xml(in, tree, 0);
  } catch (...) {
    // Drops whatever was parsed before the error. The value then stays empty and the item is
    // handled as no link, without another request.
    tree.clear();
  }
  const auto request_url_of = boost::bind(&core_impl::request_url, this, boost::placeholders::_1,
                                          boost::placeholders::_2);
  if (const xml_tree* response = parse_multistatus(request_url_of, path, tree))
    if (const xml_tree* prop = multistatus_ok_prop(*response))
      for (const auto& child : *prop)
        if (xml_name_matches(child.first, "link")) {
          // The property is stored URL-escaped and has to be decoded before the alias is parsed:
          // %25disk%25 becomes %disk%.
          value = url_unescape(child.second.data());
          break;
        }
  end_task(key, 0);
  // The entry is looked up only now, because the index may have changed while the request was
  // under way: the path can be missing or have lost its cloud record.
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end() || !entry->second.remote.is_real()) {
    log << x->line << " unexpected" << std::endl;
    return;
  }
  // A file with content is no link, whatever its property says.
  if (entry->second.remote.real()->size != 0) value.clear();
  on_link_propfind_result(value, path, entry, true);
}

// The target is not passed on, as the step that runs later makes no use of it. The key is built as
// in on_link_propfind_result, which is how that method finds a queued update to end.
std::string core_impl::queue_link_update(const boost::filesystem::path& path, const boost::filesystem::path&) {
  const std::string key = unique_task_key(path, link_update_task::kind_tag(), path_to_utf8_strict(path));
  return queue_task(boost::make_shared<link_update_task>(boost::make_shared<start_function>(start_link_update), key,
                                                         path));
}

void core_impl::start_link_update_step(const std::string& key) {
  const auto t = find_task(key);
  if (!t) return;
  const boost::filesystem::path path = t->path();
  // Links are never made in the sync folder: the cloud item syncs as the
  // ordinary empty file or folder it is.
  log << "SYMLINK " << quote(path) << " symlinks are not allowed" << std::endl;
  // The task is ended before settling, as in start_link_propfind, so the index decides about the
  // path without this task on it. A recorded link with flag 2 then becomes a folder, otherwise an
  // empty file.
  end_task(key, 2);
  settle_link_item(path);
}

}  // namespace sarvel::core::detail
