// The REST view of the cloud compared with the index's at one revision; the
// first difference is logged, counted and reported to the service.
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/cloud_item.hpp"
#include "core/util/errors.hpp"
#include "core/util/url_escape.hpp"

#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

namespace {

// Used in two ways: appended to the base URL for the log, and passed without it to the stub.
const char* const tree_report_path = "/v1/case/disk/clients/desktop/monitoring";
const char* const tree_report_name = "Comparing tree report";

// Gives the kind the comparison should use. For a link, bit 2 is tested before bit 1, so a link
// with both set counts as a directory. With neither set it stays a link, which matches neither a
// REST file nor a REST directory and so fails the type check.
std::uint32_t remote_target_kind(const trinity_item& item) {
  const std::uint32_t kind = item.remote_kind();
  if (kind != item_kind_word::kind_link) return kind;
  // A link counts by its target.
  const std::uint32_t flags = item.remote_flags();
  if (flags & (1u << 2)) return item_kind_word::kind_directory;
  if (flags & (1u << 1)) return item_kind_word::kind_file;
  return item_kind_word::kind_link;
}

}  // namespace

// Needs a real entry. The root is represented by end() and does not get here, since
// compare_subtree skips compare_item for it.
std::string core_impl::tree_failure_prefix(trinity::const_iterator entry) const {
  return "Comparing trees failed: " + quote(trinity_index->cloud_url(entry));
}

// Calls done, if set, once before returning, with (compared, equal). Apart from the missing-root
// case this happens with the recursive mutex held, so done may call back into the engine on the
// same thread.
void core_impl::compare_trees(const boost::function<void(bool, bool)>& done, const cloud_item_ptr& root,
                              std::uint64_t revision) {
  if (!root) {
    if (done) done(false, false);
    return;
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Tested under the lock, so that the index, the state and the revision belong together for the
  // whole walk.
  if (!trinity_index->loaded || internal_state != 1) {
    if (done) done(false, false);
    return;
  }
  log << "Comparing trees, revision " << current_revision << std::endl;
  // The revisions are compared as text, so current_revision must be plain decimal digits: 11
  // becomes "11" and would not equal "011".
  const std::string rest_revision = std::to_string(revision);
  if (rest_revision != current_revision) {
    if (tree_comparison_pending) {
      log << "Comparing trees ignored on different revisions " << current_revision << " / " << rest_revision
          << std::endl;
    } else {
      log << "Comparing trees failed: different revisions " << current_revision << " / " << rest_revision
          << std::endl;
      // The function object may be empty, so it is tested before it is called.
      telemetry_event_id(operations_pending && operations_pending() ? 5125 : 5124, true);
      tree_comparison_pending = true;
      tree_comparison_revision = current_revision;
      // Keeps the REST revision of the first mismatch. Later mismatches take the branch above and
      // leave it alone, and clear_revision_note compares against it.
      noted_rest_revision = revision;
    }
    if (done) done(false, false);
    return;
  }
  // Matching revisions end the noted mismatch, so the next one is logged as a failure and counted
  // again.
  tree_comparison_pending = false;
  tree_report report;
  // The end iterator stands for the root, which has no entry of its own in the store.
  const bool equal = compare_subtree(*root, trinity_index->store.end(), report);
  if (equal) {
    log << "Comparing trees, revision " << rest_revision << " OK" << std::endl;
    telemetry_event_id(5122, true);
  } else {
    log << "Comparing trees, revision " << rest_revision << " FAIL" << std::endl;
    telemetry_event_id(5123, true);
    // Added here so that the comparison methods fill in just what describes the difference.
    report["comparing_tree_revision"] = current_revision;
    send_tree_report(report);
  }
  if (done) done(true, equal);
}

// Drops the note when another REST revision is given. With 12 noted, 12 keeps it and 14 clears it;
// without a note nothing changes.
void core_impl::clear_revision_note(std::uint64_t revision) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (tree_comparison_pending && revision != noted_rest_revision) tree_comparison_pending = false;
}

// Walks depth first and stops at the first difference, so the report describes a single one. The
// item itself is checked before its children. The caller holds the mutex, and the iterators rely
// on the store not changing during the walk.
bool core_impl::compare_subtree(const cloud_item& rest, trinity::const_iterator entry, tree_report& report) {
  const auto& store = trinity_index->store;
  const bool root = entry == store.end();
  if (!root && !compare_item(rest, entry, report)) return false;
  // Children without a remote side exist in the index alone and are left out. A folder with three
  // entries, one of them without a remote, counts 2 and agrees with two REST children.
  std::size_t with_cloud = 0;
  for (auto child = store.first_child(entry); child != store.end(); child = store.next_sibling(child))
    if (!child->second.remote.is_null()) ++with_cloud;
  const std::size_t rest_children = rest.children ? rest.children->size() : 0;
  // With equal counts the loop below has to search in one direction only, looking up REST names in
  // the index. An extra index entry shows up either here or as a REST name that is not found.
  if (rest_children != with_cloud) {
    log << "Comparing trees failed: " << (root ? std::string("root") : quote(trinity_index->cloud_url(entry)))
        << " children count " << with_cloud << " / " << rest_children << std::endl;
    report["comparing_tree_fail_url"] = root ? std::string() : trinity_index->cloud_url(entry);
    report["comparing_tree_fail_reason"] = "children_mismatch";
    report["comparing_tree_rest_children"] = std::to_string(rest_children);
    report["comparing_tree_webdav_children"] = std::to_string(with_cloud);
    return false;
  }
  if (rest_children == 0) return true;
  for (const auto& child : *rest.children) {
    if (!child.second) continue;
    // Names directly under the root are looked up as they are, such as "a.txt"; deeper ones get
    // the parent's URL in front, such as "d/b.txt".
    const trinity::const_iterator found = root ? trinity_index->lookup_path(child.first)
                                               : trinity_index->lookup_path(trinity_index->cloud_url(entry) + "/" +
                                                                            child.first);
    if (found == store.end()) {
      const std::string parent = root ? std::string() : trinity_index->cloud_url(entry);
      log << "Comparing trees failed: " << quote(root ? child.first : parent + "/" + child.first)
          << " not found in trinity" << std::endl;
      // The reported URL is the parent's, because the child has no index entry; the child's name
      // appears in the log line alone.
      report["comparing_tree_fail_url"] = parent;
      report["comparing_tree_fail_reason"] = "not_found";
      return false;
    }
    if (!compare_subtree(*child.second, found, report)) return false;
  }
  return true;
}

// Checks from coarse to fine: remote side, kind, size, then hash. The first failure fills the
// report and ends the check. True means this item agrees and says nothing about its children.
bool core_impl::compare_item(const cloud_item& rest, trinity::const_iterator entry, tree_report& report) {
  const std::string path = trinity_index->cloud_url(entry);
  // Logs the failure, fills in the URL and the reason, and gives false. Simple cases return its
  // result directly; the others add their values to the report first.
  const auto fail = [&](const std::string& tail, const char* reason) {
    log << tree_failure_prefix(entry) << tail << std::endl;
    report["comparing_tree_fail_url"] = path;
    report["comparing_tree_fail_reason"] = reason;
    return false;
  };
  const trinity_item& item = entry->second;
  // Comes before the kind, size and hash, which are all read from the remote side.
  if (item.remote.is_null()) return fail(" remote is missing", "remote_not_found");
  if (rest.type == cloud_file) {
    const std::uint32_t kind = remote_target_kind(item);
    if (kind != item_kind_word::kind_file) return fail(" file type mismatch", "file_type_mismatch");
    // A negative size counts as 0. Cast directly, -1 would become 18446744073709551615 and be
    // reported as the REST size.
    const std::uint64_t rest_size = rest.size < 0 ? 0 : static_cast<std::uint64_t>(rest.size);
    if (item.remote_size() != rest_size) {
      fail(" size mismatch - " + std::to_string(item.remote_size()) + " / " + std::to_string(rest_size),
           "size_mismatch");
      report["comparing_tree_rest_size"] = std::to_string(rest_size);
      report["comparing_tree_webdav_size"] = std::to_string(item.remote_size());
      return false;
    }
    // A link to a file is compared by size only.
    if (item.remote_kind() == item_kind_word::kind_link) return true;
    const sha256_hash indexed = item.remote_sha256();
    // A zero hash in the index shares its reason with an unparsable REST hash. The key that goes
    // with it tells them apart: the webdav one here, the rest one below.
    if (indexed.is_zero()) {
      fail(" sha256 mismatch - empty hash", "invalid_sha256");
      report["comparing_tree_webdav_sha256"] = std::string();
      return false;
    }
    // Parsing first gives malformed text its own reason instead of a plain mismatch.
    const auto parsed = sha256_hash::from_hex(rest.sha256);
    if (!parsed) {
      fail(" invalid cloud item sha256 - " + rest.sha256, "invalid_sha256");
      report["comparing_tree_rest_sha256"] = rest.sha256;
      return false;
    }
    if (*parsed != indexed) {
      const std::string hex = indexed.to_hex();
      // The log gets the first eight digits of both hashes, while the report carries them in full.
      fail(" sha256 mismatch - " + hex.substr(0, 8) + " / " + rest.sha256.substr(0, 8), "sha256_mismatch");
      report["comparing_tree_rest_sha256"] = rest.sha256;
      report["comparing_tree_webdav_sha256"] = hex;
      return false;
    }
    return true;
  }
  if (rest.type == cloud_directory) {
    // A link whose target is a directory passes as well, since the kind was resolved through the
    // link.
    if (remote_target_kind(item) != item_kind_word::kind_directory)
      return fail(" directory type mismatch", "directory_type_mismatch");
    return true;
  }
  return fail(" unknown type", "unknown_type");
}

// The URL assembled here is for the log; the request gets the path and the report separately. The
// query in the log can thus differ in form, for instance "key=" for an empty value that the stub
// sends as a bare key.
void core_impl::send_tree_report(const tree_report& report) {
  const boost::shared_ptr<rest_api_stub> stub = rest_stub();
  std::string url = (stub ? stub->base_url() : std::string()) + tree_report_path;
  // The first pair follows '?' and the rest follow '&', as in "?a=1&b=2". An empty report leaves
  // the URL without a query.
  char separator = '?';
  for (const auto& item : report) {
    url += separator + url_escape(item.first, std::string()) + "=" + url_escape(item.second, std::string());
    separator = '&';
  }
  log << tree_report_name << " " << url << std::endl;
  // Without a stub the line above has still been logged, with the bare path as its URL, but
  // nothing is sent.
  if (!stub) return;
  // The callback holds a weak pointer, so a pending request does not keep the engine alive, and an
  // answer that comes after its end is dropped.
  boost::weak_ptr<core_impl> weak = shared_from_this();
  stub->async_call(tree_report_path, "GET", report,
                   [weak](const rest_api_result& result, const boost::property_tree::ptree&) {
                     if (auto self = weak.lock()) self->on_tree_report(result);
                   },
                   tree_report_name, 0, std::string(), rest_retry_policy());
}

// A delivered report leaves no trace in the log. A refused one gives a line such as "500 -
// InternalError, broken, try later", and nothing here sends it again.
void core_impl::on_tree_report(const rest_api_result& result) {
  if (result.succeeded()) return;
  log << tree_report_name << " on_report " << result.http_status << " - " << result.error << ", " << result.message
      << ", " << result.description << std::endl;
}


}  // namespace sarvel::core::detail
