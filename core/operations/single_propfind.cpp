// The single-item PROPFIND: asks the cloud for one item (Depth 0) and records
// in the index what it is: a folder, a file with its size and digests, a
// link, or gone.
#include "core/operations/staged_exchange.hpp"

#include "core/digest/md5.hpp"
#include "core/fix/xml_parser.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/multistatus.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/url_escape.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <limits>
#include <sstream>

namespace sarvel::core::detail {

namespace {

// Keeps one queued task per path and carries it through a chain of steps that share a staged
// exchange. Starting the task fills the exchange and sends the request; the common steps then call
// back with the answer head, the body, or an exhausted retry. The result step sorts by status: a
// multistatus body is parsed into an index record, a 404 removes the cloud side, and other
// statuses lead to a fallback or a delay. The index is updated before the waiters are called, and
// the task ends after them.
const char* const single_propfind_body =
    "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\" xmlns:Q=\"urn:quorin:disk:meta\"><prop><resourcetype/>"
    "<getetag/><getcontentlength/><Q:sha256/><Q:qfs_file_id/><link xmlns=\"urn:quorin:disk:client:meta\"/>"
    "</prop></propfind>";

// A size as the cloud writes it: decimal digits only, within a signed 64-bit value.
boost::optional<std::uint64_t> single_propfind_size(const std::string& text) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so the loop
  // below cannot wrap.
  if (text.empty() || text.size() > 19) return boost::none;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return boost::none;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // "9223372036854775808" has 19 digits and passes the loop, but is one above the signed limit and
  // is refused here.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return boost::none;
  return value;
}

// Exactly 32 hex digits: a quoted or short value is not an MD5.
boost::optional<md5_hash> single_propfind_md5(const std::string& text) {
  md5_hash value;
  if (text.size() != 32 || !md5_from_hex(text, value)) return boost::none;
  return value;
}

// A property missing from the answer arrives as empty text and fails the length test, so the
// caller sees it as no digest.
boost::optional<sha256_hash> single_propfind_sha256(const std::string& text) {
  if (text.size() != 64) return boost::none;
  return sha256_hash::from_hex(text);
}

}  // namespace

std::string core_impl::queue_propfind_with_callback(const boost::filesystem::path& path,
                                                    boost::function<void()> callback) {
  // An empty path files no task: the caller gets an empty key and the callback is not run.
  if (path.empty()) return std::string();
  const std::string key = make_task_key(propfind_task::kind_tag(), path);
  if (auto filed = find_task(key)) {
    // The key is built from this kind's tag and the path, so what is filed under it is taken as a
    // propfind_task. The new caller joins that task's waiters, and one request serves both.
    if (callback) static_cast<propfind_task&>(*filed).add_waiter(std::move(callback));
    return key;
  }
  // The bound `this` is a bare pointer and does not keep the core alive, so the core must outlive
  // the start function.
  auto start = boost::make_shared<start_function>(boost::bind(&core_impl::start_propfind, this, boost::placeholders::_1));
  if (callback) return queue_task(boost::make_shared<propfind_task>(start, key, path, std::move(callback)));
  return queue_task(boost::make_shared<propfind_task>(start, key, path));
}

void core_impl::start_propfind(const std::string& key) {
  const auto t = find_task(key);
  // Tasks are passed by key, and one that is no longer filed by the time it starts sends nothing.
  if (!t) return;
  const boost::filesystem::path path = t->path();
  if (queue_fallback_task(key)) return;
  const auto x = new_staged_exchange(key, path, quote(path) + " PROPFIND");
  if (!x) return;
  // WebDAV reads a missing Depth as infinity, which would ask for the whole tree under a folder.
  x->headers.emplace("Depth", "0");
  set_staged_body(x, single_propfind_body);
  x->receive_failure_plain = true;
  // `on_failure` stays unset, so a network failure takes the default retry and reaches this code
  // once the retries run out.
  x->on_head = &core_impl::on_propfind_response;
  x->on_body = &core_impl::on_propfind_result;
  x->on_exhausted = &core_impl::on_propfind_exhausted;
  const std::string url = request_url(path, false);
  if (url.empty()) {
    // Neither ended nor delayed: the task stays until it is interrupted.
    park_request(x->request, key);
    log << quote(path) << " PROPFIND invalid UNICODE code point" << std::endl;
    set_sync_error(path, 4, false);
    return;
  }
  send_staged(x, "PROPFIND", url, boost::posix_time::seconds(30));
  log << quote(path) << " PROPFIND" << std::endl;
}

void core_impl::on_propfind_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage) {
  // A failure while the body was being read also interrupts the path's cloud tasks; the earlier
  // stages just record the error.
  if (stage == staged_stage::receive) interrupt_cloud_tasks(x->path);
  set_sync_error(x->path, 6, false);
}

void core_impl::on_propfind_response(const boost::shared_ptr<staged_exchange>& x, long status) {
  // The status is not judged yet: the body is read first, and on_propfind_result gets both.
  read_staged_body(x, status);
}

void core_impl::on_propfind_result(const boost::shared_ptr<staged_exchange>& x, long status) {
  const std::string& key = x->key;
  const boost::filesystem::path& path = x->path;
  const auto found = find_task(key);
  // With the task gone or of another kind, `t` is null: the answer still updates the index, but
  // there are no waiters to call.
  propfind_task* t =
      found && found->kind() == propfind_task::kind_tag() ? static_cast<propfind_task*>(found.get()) : nullptr;
  if (status == 200 || status == 207) {
    // A body over the 1 MiB limit is refused before parsing, since its text is just the start of
    // the answer.
    if (x->body_cut || !apply_propfind_answer(x)) {
      log << quote(path) << " PROPFIND invalid response" << std::endl;
      // A server that keeps answering nonsense must not hold the task for ever.
      if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        // Once no further delay is granted, waiters are released although the index learned
        // nothing, so a callback must not assume that the item was recorded.
        if (t) t->notify_waiters();
        end_task(key, 2);
      }
      return;
    }
  } else if (status == 404) {
    // A 404 is a valid answer, so it falls through to the normal end with code 0.
    trinity_index->remove_remote_item(path, trinity_index->index_version, action_callback);
    save_state(false);
    log << quote(path) << " PROPFIND " << http_status_text(404) << std::endl;
  } else {
    if (status > 0)
      log << quote(path) << " PROPFIND " << http_status_text(static_cast<std::int32_t>(status)) << std::endl;
    else
      log << quote(path) << " PROPFIND no response" << std::endl;
    // Without any answer (status 0 or less) the fallback is not tried and the request is delayed.
    // After an HTTP error such as 500 the fallback comes first, and the delay applies if it
    // declines. The waiters are not called here.
    if (status <= 0 || !queue_fallback_task(key)) delay_task(key, boost::posix_time::seconds(5), false, 3);
    return;
  }
  if (t) t->notify_waiters();
  end_task(key, 0);
}

// Returns false for an unusable answer, and every such return comes before the index is touched,
// so a retry starts from the old record.
bool core_impl::apply_propfind_answer(const boost::shared_ptr<staged_exchange>& x) {
  const boost::filesystem::path& path = x->path;
  xml_tree tree;
  try {
    std::istringstream in(x->body_text);
    read_xml(in, tree, 0);
  } catch (...) {
    return false;
  }
  const xml_tree* response =
      parse_multistatus(boost::bind(&core_impl::request_url, this, boost::placeholders::_1, boost::placeholders::_2),
                        path, tree);
  if (!response) return false;
  const xml_tree* prop = multistatus_ok_prop(*response);
  if (!prop) return false;
  const bool directory = multistatus_is_collection(*response);
  std::string file_id, link, etag, sha256_text;
  boost::optional<std::string> length;
  // A property given twice keeps its last value.
  for (const auto& child : *prop) {
    const std::string& name = child.first;
    const std::string& value = child.second.data();
    if (xml_name_matches(name, "qfs_file_id")) file_id = value;
    if (xml_name_matches(name, "link")) link = url_unescape(value);
    // Folders need just the id and the link, so an odd etag or a missing length cannot spoil their
    // answer. Properties read below this line are for files.
    if (directory) continue;
    if (xml_name_matches(name, "getetag")) etag = value;
    if (xml_name_matches(name, "getcontentlength")) length = value;
    if (xml_name_matches(name, "sha256")) sha256_text = value;
  }
  // The identity is a hash of the cloud's file id, not of the content; the content's MD5 comes
  // from the etag.
  const md5_hash identity = md5_of_string(file_id);
  const std::string& revision = trinity_index->index_version;
  if (directory) {
    if (!apply_propfind_link(path, link, identity, true)) {
      log << quote(path) << " PROPFIND directory" << std::endl;
      trinity_index->set_remote_item(
          path, trinity_item::remote_item(identity, std::string(), item_kind_word::kind_directory, 0, revision),
          action_callback);
      save_state(false);
    }
    return true;
  }
  boost::optional<std::uint64_t> size;
  if (length) size = single_propfind_size(*length);
  const auto md5 = single_propfind_md5(etag);
  const auto sha256 = single_propfind_sha256(sha256_text);
  // These test for presence, not for zero: a length of "0" is a valid empty file. A good size and
  // SHA-256 with a quoted etag still fail the whole answer.
  if (!size || !md5 || !sha256) return false;
  if (!apply_propfind_link(path, link, identity, false)) {
    log << quote(path) << " PROPFIND file " << *size << ", " << sha256->to_hex().substr(0, 8) << std::endl;
    trinity_index->set_remote_item(path,
                                   trinity_item::remote_item(identity, std::string(), item_kind_word::kind_file, 0,
                                                             revision, *size,
                                                             digests_ptr(content_digests{*md5, *sha256})),
                                   action_callback);
    save_state(false);
  }
  return true;
}

// Returns true when the item was recorded as a link; on false the caller writes the ordinary
// folder or file record instead.
bool core_impl::apply_propfind_link(const boost::filesystem::path& path, const std::string& link,
                                    const md5_hash& identity, bool directory) {
  const boost::filesystem::path target = unalias_link_target(link);
  if (target.empty()) return false;
  log << quote(path) << " PROPFIND link to " << (directory ? "directory" : "file") << std::endl;
  const std::string text = path_to_utf8(target);
  // A link's SHA-256 covers the UTF-8 text of its decoded target, not any content, and its size is
  // 0. A link to "C:/elsewhere/b.txt" gets the digest of that text, so a changed target shows as a
  // changed digest.
  trinity_index->set_remote_item(
      path,
      trinity_item::remote_item(identity, std::string(), item_kind_word::kind_link, directory ? 4u : 2u,
                                trinity_index->index_version, 0,
                                digests_ptr(content_digests{md5_hash(), sha256_hash::of_data(text)})),
      action_callback);
  save_state(false);
  return true;
}

}  // namespace sarvel::core::detail
