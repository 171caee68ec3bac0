// Bodies of the 409 and 507 answers of an upload: the word matching.
#include "core/upload/upload_values.hpp"

#include "core/engine/core_impl.hpp"
#include "core/http/http_handlers.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/limited_text_sink.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/system_text.hpp"
#include "core/util/text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <vector>

namespace sarvel::core::detail {

namespace {

// Reads the text of a 409 or 507 answer and settles the upload by what it says.
// read_upload_error_body starts a capped read into a shared sink, and on_upload_error_body takes
// over once the read ends: a 409 is searched for a phrase with response_text_matches, a 507 goes
// to on_quota_exceeded, which files the path by whose space ran out. The completion comes through
// the strand and locks the core's mutex before it touches the task.
std::vector<std::string> answer_words_of(const std::string& text) {
  std::vector<std::string> words;
  boost::algorithm::split(words, text, boost::algorithm::is_any_of(" ,.:-\"'"), boost::algorithm::token_compress_on);
  return words;
}

}  // namespace

// The pattern's words must appear in the answer in the same order, but other words may stand
// between them: "parent not found" matches "parent folder was not found" and fails on "not found:
// parent". A pattern without any word matches every text.
bool response_text_matches(const std::string& text, const std::string& pattern) {
  const std::vector<std::string> words = answer_words_of(text);
  const std::vector<std::string> wanted = answer_words_of(pattern);
  std::size_t next = 0;
  auto word = words.begin();
  while (next < wanted.size()) {
    // The split yields an empty word where a text begins or ends with a separator; the pattern's
    // are passed over so that they ask nothing of the answer.
    if (wanted[next].empty()) {
      ++next;
      continue;
    }
    if (word == words.end()) break;
    // The answer's words in the form names are compared in; the pattern is taken as written.
    if (replace_invalid_chars_utf8(*word++) == wanted[next]) ++next;
  }
  return next == wanted.size();
}

namespace {
constexpr std::size_t upload_error_body_limit = 64 * 1024;
}  // namespace

void core_impl::read_upload_error_body(const std::string& method, long status, const std::string& key,
                                       const boost::filesystem::path& path,
                                       const boost::shared_ptr<request_context>& request, bool close) {
  // Bound into the completion as a shared pointer, so the sink outlives this call while the read
  // fills it.
  const auto body = boost::make_shared<limited_text_sink>(upload_error_body_limit);
  request->stream->async_read_body(
      *body, strand.wrap(boost::bind(&core_impl::on_upload_error_body, shared_from_this(), boost::placeholders::_1,
                                     method, status, key, path, body, request, close)));
}

void core_impl::on_upload_error_body(const boost::system::error_code& error, const std::string& method, long status,
                                     const std::string& key, const boost::filesystem::path& path,
                                     const boost::shared_ptr<limited_text_sink>& body,
                                     const boost::shared_ptr<request_context>& request, bool close) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    forget_request(request, key);
    log << method << " " << quote(path) << " response body cancelled" << std::endl;
    return;
  }
  // A body past the limit is read no further: its start decides, the connection is closed.
  const bool cut = body->overflowed();
  // An error that comes with a cut body does not count as a failed read: the text kept so far is
  // still judged below.
  if (error && !cut) {
    forget_request(request, key);
    log << method << " " << quote(path) << " response body" << error_log_text(error) << std::endl;
    end_pending_tasks(path);
    if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      end_task(key, 2);
      set_sync_error(path, 6, true);
    }
    return;
  }
  const std::string text = body->text();
  if (status == 409) {
    // Unread bytes on a kept connection would be taken for the start of the next answer, so a cut
    // body closes it.
    release_request(request, cut);
    log << method << " " << quote(path) << " " << http_status_text(static_cast<std::int32_t>(status))
        << " response body: \"" << upload_log_text(text) << "\"" << std::endl;
    end_pending_tasks(path);
    // handle_missing_parent is called only on a match; when it returns true, the task is left to
    // it and must not be ended here.
    if (response_text_matches(text, "parent not found") && handle_missing_parent(key, path)) return;
    end_task(key, 3);
    set_sync_error(path, 6, true);
    report_fault(4);
    return;
  }
  release_request(request, close || cut);
  // A task gone meanwhile files nothing. The pointer held here keeps the upload alive while
  // on_quota_exceeded uses it by reference and ends its key.
  if (const auto task = find_upload_task(key)) on_quota_exceeded(key, path, *task, method, text);
}

void core_impl::on_quota_exceeded(const std::string& key, const boost::filesystem::path& path, const upload_task& task,
                                  const std::string& method, const std::string& body) {
  const bool owner = parse_error_code(body);
  log << method << " " << quote(path) << " " << http_status_text(507) << (owner ? " on owner" : "") << std::endl;
  end_pending_tasks(path);
  const std::uint64_t size = task.local_item.size();
  if (owner) {
    owner_quota_map.file(path, size);
    // A running drain keeps its own time; the owner may have space again in 10 minutes.
    if (!pending_paths_timer) arm_pending_paths_timer();
  } else {
    quota_queue.file(path, size);
  }
  end_task(key, 3);
  set_sync_error(path, owner ? 9 : 8, false);
}

}  // namespace sarvel::core::detail
