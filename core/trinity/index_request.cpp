// The cloud index request: one GET of the cloud root with "?index&v=1", whole
// or since a version, its body parsed while it arrives and fed to the index.
#include "core/digest/progress_filter.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/http_connection.hpp"
#include "core/http/http_handlers.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/index_stream.hpp"
#include "core/util/core_event.hpp"
#include "core/util/system_text.hpp"
#include "core/util/text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/bind/bind.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/device/null.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

#include <cstdlib>
#include <streambuf>

namespace sarvel::core::detail {

using boost::placeholders::_1;
using boost::placeholders::_2;

namespace {

// Limit for one step of a request. on_index_progress extends it while the body is still arriving.
const boost::posix_time::time_duration index_step_timeout = boost::posix_time::minutes(30);

// The parser at the end of the body chain.
class index_parser_device {
public:
  // Boost.Iostreams reads these two types to accept the class as the sink that ends a chain.
  typedef char char_type;
  typedef boost::iostreams::sink_tag category;
  explicit index_parser_device(std::shared_ptr<trinity_remote_sink> sink) : sink_(std::move(sink)) {}
  // Reports the whole piece as taken, so the chain does not offer any of it again.
  std::streamsize write(const char* s, std::streamsize n) {
    sink_->write(s, static_cast<std::size_t>(n));
    return n;
  }

private:
  // Shared, because Boost.Iostreams stores a copy of the device it is given and the copies must
  // feed one parser.
  std::shared_ptr<trinity_remote_sink> sink_;
};

// A missing header and a blank one both come back as an empty string, so callers have a single
// case to test.
std::string index_header(const sarvel::core::http::http_headers& headers, const char* name) {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : boost::algorithm::trim_copy(it->second);
}

// Compares the whole value without regard to case: "GZIP" matches, a list such as "gzip, br" does
// not.
bool index_response_is_gzip(const sarvel::core::http::http_headers& headers) {
  return boost::algorithm::iequals(index_header(headers, "Content-Encoding"), "gzip");
}

// The cloud root: the WebDAV origin joined with "disk".
std::string index_root_url(const std::string& origin) {
  // Trailing slashes are dropped first, so an origin with or without them gives the same address.
  std::string url = origin;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/disk";
}

// Throughout these functions an empty version stands for the whole index.
std::string index_line(const std::string& version) {
  return version.empty() ? "Index GET" : "Index GET for version " + version;
}

}  // namespace

// The answer's head and the chain its body runs through. A failure anywhere
// in the chain (broken gzip) is kept and the rest of the body swallowed, so
// the answer ends as incomplete rather than as a transport error.
struct core_impl::index_body_chain : std::streambuf {
  // Filled by the response step before on_index_response builds the chain from it.
  sarvel::core::http::http_headers headers;
  std::shared_ptr<index_entry_queue> queue;
  std::shared_ptr<trinity_remote_sink> parser;
  boost::iostreams::filtering_ostream chain;
  bool broken = false;
  // Writes into this same object, so the body must stay alive until the read has ended; the bound
  // handlers hold it by shared pointer.
  std::ostream out{this};

  // Ends the chain: flushes the decompressor and tells the parser the body is over.
  void finish() {
    if (!broken) {
      try {
        // The reset pushes out what the decompressor still holds, so it has to come before the
        // parser is told that the body is over.
        chain.reset();
      } catch (...) {
        broken = true;
      }
    }
    if (parser) parser->finish();
    // Overrides the parser's verdict: a body that broke off may have looked whole to it.
    if (broken && queue) queue->complete = false;
  }

protected:
  // Returns n even when the bytes are dropped, because a short count would look like a write error
  // to the reader of the response. An empty chain swallows its input too.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (broken || chain.empty()) return n;
    try {
      chain.write(s, n);
      if (!chain) broken = true;
    } catch (...) {
      broken = true;
    }
    return n;
  }
  // Single characters take the same path as blocks. An eof argument carries no character and is
  // answered with a success value.
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    xsputn(&c, 1);
    return ch;
  }
};

// Queues the task and returns its key. The prefix is put in front until the key is free: with P
// taken the next task becomes PP, then PPP.
std::string core_impl::create_index_task(const std::string& version, std::uint8_t mode, const duration& delay,
                                         const std::string& busy_key, bool apply_only) {
  const std::string prefix = make_task_key(trinity_index_task::kind_tag(), boost::filesystem::path());
  std::string key = prefix;
  while (find_task(key)) key = prefix + key;
  // The task is constructed around a still empty function object, which is filled in once the task
  // exists.
  auto start = boost::make_shared<start_function>();
  // option1 carries the mode and option2 the apply-only mark, which run_index_task tests before
  // anything else.
  auto t = boost::make_shared<trinity_index_task>(start, key, mode, apply_only ? 1 : 0);
  // Later requests of the mode merge their versions into the waiting task's text.
  t->text = version;
  *start = boost::bind(&core_impl::run_index_task, this, _1, version, mode);
  queue_task(t);

  // The index is read once a pass of the server's operations has ended.
  const std::string operation_key = queue_operations_update(delay, 0);
  // Builds a chain: the index task waits for the operations update, and that one waits for
  // busy_key if there is one.
  add_dependency(key, operation_key);
  if (!busy_key.empty()) add_dependency(operation_key, busy_key);
  return key;
}

// Time left until a request of this mode may go out, measured from the last one of the same sort.
// A whole index asked for 4 minutes ago leaves 6 of the 10 minutes.
core_impl::duration core_impl::index_request_delay(std::uint8_t mode) const {
  const duration interval = mode == 1 ? (forced_diff_delay != duration(0, 0, 0) ? forced_diff_delay
                                                                                : boost::posix_time::seconds(15))
                                      : boost::posix_time::minutes(10);
  const time_point base = mode == 1 ? delta_index_requested_at : full_index_requested_at;
  const time_point at = now();
  // No request so far, or a clock that was set back, means no wait at all.
  if (base.is_special() || base > at) return duration(0, 0, 0);
  // The interval runs on the engine's clock; the wait returned is scaled again by whoever waits it out.
  const duration passed = at - base;
  if (passed >= scaled(interval)) return duration(0, 0, 0);
  if (test_clock_scale == 1.0) return interval - passed;
  // Converts the time passed back to unscaled time. At a scale of 10, 20 minutes on the engine's
  // clock count as 2, which leaves 8 of a 10-minute interval.
  return interval - boost::posix_time::microseconds(
                        static_cast<std::int64_t>(static_cast<double>(passed.total_microseconds()) / test_clock_scale));
}

// The spacing batches index requests with the work still to come. Once the first run
// since start has nothing left that can move, only the index work and the changes waiting
// for the index to confirm them, with whatever is blocked behind those, nothing is left
// to batch with: the request goes out now. Each such request serves the changes made
// before it went out, so a change that its answer does not show waits its ordinary
// course instead of asking again at once.
bool core_impl::release_start_index_request() {
  if (start_work_ended || !cloud_tree_indexed || !can_sync()) return false;
  const time_point sent = std::max(full_index_requested_at, delta_index_requested_at);
  // Goes on when the index was wanted after the last request went out; a wish from before it is
  // served by that request's answer. With no request sent yet, the wish alone is enough.
  if (index_wanted_at.is_special() || (!sent.is_special() && index_wanted_at <= sent)) return false;
  // Holds back a second release while the first one's task still waits for its run.
  if (!unspaced_index_key.empty() && find_task(unspaced_index_key)) return false;
  // Ready and running tasks sort first, then the delayed ones, then the blocked ones.
  for (const auto& t : tasks->get<task_by_order>()) {
    const task_order_key& at = t->order_key();
    // Blocked tasks sort last, so the scan can stop here: whatever they wait for has been looked
    // at already or is blocked itself.
    if (at.is_blocked()) break;
    const kind_type kind = t->kind();
    // Delayed tasks of these three kinds are tolerated; a ready task, or a delayed one of another
    // kind, means there is still work to batch with.
    if (!at.is_delayed() || (kind != pending_task::kind_tag() && kind != trinity_index_task::kind_tag() &&
                             kind != cloud_operation_task::kind_tag()))
      return false;
    // A step in flight; a task waiting out its delay counts as interrupted too.
    if (t->is_running() || (t->is_interrupted() && !t->is_delayed())) return false;
    // The whole index is still to come: it confirms everything.
    if (kind == trinity_index_task::kind_tag() && static_cast<const trinity_index_task&>(*t).option1 != 1)
      return false;
  }
  // Kept across the queueing call and put back, so the wish keeps its own time and the comparison
  // with the last request above still holds for it.
  const time_point wanted = index_wanted_at;
  const std::string key = queue_root_index_request(1, duration(0, 0, 0));
  index_wanted_at = wanted;
  unspaced_index_key = key;
  // Pulls the operations update the task depends on forward as well; moving the task alone would
  // leave it blocked.
  reschedule_index_task(key, duration(0, 0, 0));
  return true;
}

// Moves the wake time of an index task together with the cloud operation tasks it depends on.
void core_impl::reschedule_index_task(const std::string& key, const duration& delay) {
  const time_point wake = now() + delay;
  std::vector<std::string> keys;
  // The task's own records only: every change waiting for the index adds records of its own.
  const auto range = dependencies->get<dependency_by_dependent>().equal_range(key);
  for (auto d = range.first; d != range.second; ++d) {
    auto dep = find_task(d->dependency);
    if (dep && dep->kind() == cloud_operation_task::kind_tag()) keys.push_back(d->dependency);
  }
  // The keys are gathered before any task is touched, so the dependency range is not walked while
  // the queue changes. The task itself comes after those it waits for.
  keys.push_back(key);
  for (const auto& k : keys) {
    auto t = find_task(k);
    // Tasks that are gone, not delayed or already due at that moment stay as they are.
    if (!t || !t->is_delayed() || (t->wake_time() && *t->wake_time() == wake)) continue;
    if (delay == duration(0, 0, 0))
      requeue_delayed_task(k);
    else
      retry_later(k, delay, false, 3);
  }
}

// An empty version means none is known and gives way to the other one. Two empty ones stay empty,
// which in run_index_task leads to the whole index.
std::string core_impl::earlier_version(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return revision_less(b, a) ? b : a;
}

// Decides how one run goes on: apply what is already here, wait out the spacing, give way to a
// fallback or to another index task, and then ask over REST or with a plain GET.
void core_impl::run_index_task(const std::string& key, const std::string& version, std::uint8_t mode) {
  auto t = boost::dynamic_pointer_cast<trinity_index_task>(find_task(key));
  if (!t) return;
  if (t->option2) {
    boost::weak_ptr<core_impl> weak = shared_from_this();
    // Posted rather than called, because on_index_diffs_ready asks continue_async about a step
    // that is started just below. The weak pointer keeps a queued call from holding the engine
    // alive.
    io.post(strand.wrap([weak, key, version] {
      if (auto self = weak.lock()) {
        boost::recursive_mutex::scoped_lock lock(self->mutex);
        self->on_index_diffs_ready(true, key, version, 0);
      }
    }));
    begin_async_with_timeout(key, boost::bind(&core_impl::on_index_timeout, this, weak, key, version),
                             index_step_timeout);
    return;
  }
  const bool unspaced = key == unspaced_index_key;
  // The release from spacing holds for one run; clearing the key also lets
  // release_start_index_request queue another.
  if (unspaced) unspaced_index_key.clear();
  if (t->attempts() == 0 && !unspaced) {
    // Asked again when the wait is over, so a request of the same sort sent in the meantime pushes
    // this one back further.
    const duration wait = index_request_delay(mode);
    if (wait > duration(0, 0, 0)) {
      log << "Index request delayed for " << duration_text(wait) << std::endl;
      retry_later(key, wait, false, 3);
      return;
    }
  }
  if (queue_fallback_task(key)) return;
  // One index request at a time: this one waits for the one that runs or was interrupted.
  const std::string busy = find_busy_task_key(t->kind(), key);
  if (!busy.empty()) {
    add_dependency(key, busy);
    return;
  }
  std::string asked;
  // Takes the earliest of the merged request versions, the index's own and the current revision.
  // Starting from a later one would leave out the changes between the two.
  if (mode == 1)
    asked = earlier_version(earlier_version(t->text, trinity_index->index_version), current_revision);
  std::int64_t number = 0;
  if ((use_rest_diffs || use_rest_deltas) && !asked.empty()) {
    char* end = nullptr;
    number = std::strtoll(asked.c_str(), &end, 10);
    // The whole text has to be a number: "abc" fails the first test and "12a" the second. Either
    // one turns the request into one for the whole index.
    if (end == asked.c_str() || *end != '\0') {
      log << "Index GET invalid version " << asked << std::endl;
      asked.clear();
      number = 0;
    }
  }
  // The diffs interface is used with or without a version, the deltas interface with one alone; a
  // whole index beside deltas goes through the GET below.
  if (use_rest_diffs || (use_rest_deltas && !asked.empty())) {
    request_index_rest(key, asked, number);
    return;
  }
  auto request = new_request(index_root_url(webdav_base));
  if (!request->stream) {
    forget_request(request, key);
    end_task(key, 2);
    return;
  }
  request->task_key = key;
  index_get(key, asked, request);
}

// Sends the GET on a given request. run_index_task calls it with a new one, on_index_received once
// more with the one whose version was not found.
void core_impl::index_get(const std::string& key, const std::string& version,
                          const boost::shared_ptr<request_context>& request) {
  sarvel::core::http::http_headers headers;
  add_request_headers(headers, false);
  // This is an offer the server may ignore, so on_index_response looks at the answer's own header
  // before it adds a decompressor.
  headers.emplace("Accept-Encoding", "gzip");
  if (!version.empty()) headers.emplace("If-Match", version);
  log << index_line(version) << std::endl;
  // Stamped at sending time on the clock of the sort asked for, which index_request_delay reads.
  // The task's copy is what report_slow_index_failure measures from.
  const time_point at = now();
  (version.empty() ? full_index_requested_at : delta_index_requested_at) = at;
  if (auto t = boost::dynamic_pointer_cast<trinity_index_task>(find_task(key))) t->time = at;
  auto stream = request->stream;
  stream->async_request("GET", index_root_url(webdav_base) + "?index&v=1", headers,
                        strand.wrap(boost::bind(&core_impl::on_index_request_sent, shared_from_this(), _1, key,
                                                version, request)),
                        request_connection(), prepare_tls);
  begin_async_with_timeout(key, [stream] { stream->cancel(); }, index_step_timeout);
}

// No completion is bound here: the requester gets the number alone, with 0 for no version, and the
// result has to come in through on_index_diffs_ready under the same key.
void core_impl::request_index_rest(const std::string& key, const std::string& version, std::int64_t number) {
  // Tested first, since posting an empty function would fail later, away from this task.
  if (!rest_index_requester) {
    log << "Index GET empty requester" << std::endl;
    end_task(key, 2);
    return;
  }
  log << index_line(version) << std::endl;
  const time_point at = now();
  (version.empty() ? full_index_requested_at : delta_index_requested_at) = at;
  if (auto t = boost::dynamic_pointer_cast<trinity_index_task>(find_task(key))) {
    t->time = at;
    t->flag = 1;
  }
  io.post(boost::bind(rest_index_requester, number));
  boost::weak_ptr<core_impl> weak = shared_from_this();
  // With no stream to cancel on this path, the timeout handler delays the task itself.
  begin_async_with_timeout(key, boost::bind(&core_impl::on_index_timeout, this, weak, key, version),
                           index_step_timeout);
}

void core_impl::on_index_request_sent(const boost::system::error_code& error, const std::string& key,
                                      const std::string& version,
                                      const boost::shared_ptr<request_context>& request) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // The task may have been cancelled or timed out while the request was on its way. The request is
  // then forgotten, and the task's state is left to whoever ended it.
  if (!continue_async(key)) {
    log << index_line(version) << " request cancelled" << std::endl;
    forget_request(request, key);
    return;
  }
  if (error) {
    log << index_line(version) << " request" << error_log_text(error) << std::endl;
    forget_request(request, key);
    delay_task(key, boost::posix_time::seconds(5), true, 3);
    return;
  }
  // Created before the response is read, because the headers are written into it. The same object
  // then travels through the handlers until the body is done.
  auto body = boost::make_shared<index_body_chain>();
  request->stream->async_read_response(
      body->headers, strand.wrap(boost::bind(&core_impl::on_index_response, shared_from_this(), _1, _2, key, version,
                                             request, body)));
}

// Reads the status and headers and picks where the body goes: into the parser, into nothing, or
// nowhere, in which case the task is delayed or replaced right here.
void core_impl::on_index_response(const boost::system::error_code& error, long status, const std::string& key,
                                  const std::string& version, const boost::shared_ptr<request_context>& request,
                                  const boost::shared_ptr<index_body_chain>& body) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Comes before the checks, so cookies are stored for a cancelled task's answer as well.
  store_cookies(error, static_cast<std::int32_t>(status), body->headers);
  const std::string line = index_line(version);
  if (!continue_async(key)) {
    log << line << " response cancelled" << std::endl;
    forget_request(request, key);
    return;
  }
  if (error || status == 0) {
    log << line << " response" << error_log_text(error) << std::endl;
    forget_request(request, key);
    report_slow_index_failure(key, version);
    delay_task(key, boost::posix_time::seconds(5), true, 3);
    return;
  }
  const std::string etag = index_header(body->headers, "ETag");
  bool with_chain = false;
  // The ETag is the revision the index will stand at afterwards, so a 200 without one cannot be
  // used.
  if (status == 200 && !etag.empty()) {
    body->queue = std::make_shared<index_entry_queue>();
    body->parser = std::make_shared<trinity_remote_sink>(body->queue, etag, version.empty(),
                                                         parse_item_count(index_header(body->headers, "Item-Count")));
    boost::weak_ptr<core_impl> weak = shared_from_this();
    // Bytes pass the parts in the order they are pushed: progress is counted on the data as
    // received, then it is unpacked, then parsed. The parser is a sink and has to come last.
    body->chain.push(progress_filter(
        [weak, key](std::uint64_t) {
          // Runs in the middle of a body write, so the work is posted to the strand. The weak
          // pointer is locked twice because the engine may end before either call.
          if (auto self = weak.lock()) self->io.post(self->strand.wrap([weak, key] {
              if (auto alive = weak.lock()) alive->on_index_progress(key);
            }));
        },
        boost::posix_time::milliseconds(300), io));
    // Added for a gzip answer alone; plain data would fail at the gzip header and mark the chain
    // broken.
    if (index_response_is_gzip(body->headers)) body->chain.push(boost::iostreams::gzip_decompressor(15, 4096));
    body->chain.push(index_parser_device(body->parser));
    with_chain = true;
  } else if (status == 200) {
    log << line << " response with invalid headers" << std::endl;
  } else if (status == 404 && !version.empty()) {
    log << "Index version " << version << " not found" << std::endl;
    // The body of the 404 is read and dropped, which leaves the connection ready for the next
    // request on it.
    body->chain.push(boost::iostreams::null_sink());
    with_chain = true;
  } else {
    log << line << " " << status << std::endl;
    if (status >= 500 && status <= 509) {
      release_request(request, connection_close_requested(body->headers));
      report_slow_index_failure(key, version);
      // A failed whole index waits 10 to 15 minutes, a diff 15 to 20 seconds. The random part
      // spreads out clients that were turned away at the same moment.
      if (version.empty()) {
        delay_task(key, random_duration(boost::posix_time::minutes(10), boost::posix_time::minutes(15)), false, 3);
      } else if (!delay_task(key, random_duration(boost::posix_time::seconds(15), boost::posix_time::seconds(20)),
                             true, 100)) {
        // The diff has used up its tries, so a whole index (mode 0) is asked for in its place.
        if (queue_root_index_request_hook) queue_root_index_request_hook(0, duration(0, 0, 0));
        // The whole-index request takes over whatever waited for this one.
        for (const auto& other : boost::make_iterator_range(tasks->get<task_by_kind>().equal_range(
                 trinity_index_task::kind_tag())))
          if (other->key() != key) {
            // Has to happen before this task ends, or the tasks waiting for it would go on without
            // an index. The first other index task found takes them over.
            add_path_dependencies(key, other->key(), false);
            break;
          }
        end_task(key, 2);
      }
      return;
    }
  }
  if (!with_chain) {
    release_request(request, connection_close_requested(body->headers));
    // Reached by a 200 without an ETag, a 404 to a whole request and the statuses not handled
    // above. The fallback gets the first chance, then a retry after 5 seconds.
    if (!queue_fallback_task(key)) delay_task(key, boost::posix_time::seconds(5), true, 3);
    return;
  }
  request->stream->async_read_body(
      body->out, strand.wrap(boost::bind(&core_impl::on_index_received, shared_from_this(), _1, key, version,
                                         status == 200 ? etag : std::string(), request, body)));
}

void core_impl::on_index_progress(const std::string& key) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  auto t = find_task(key);
  // The call was posted, so by now the task may be gone, waiting or without a time limit.
  if (!t || t->kind() != trinity_index_task::kind_tag() || !t->is_running() || !t->wake_time()) return;
  // Extends the limit when less than 5 minutes are left: with 30 minutes given, that first happens
  // after 25. A transfer that stalls gets no more calls and runs out.
  if (*t->wake_time() - now() < boost::posix_time::minutes(5)) rearm_task_timeout(key, boost::posix_time::minutes(5));
}

void core_impl::on_index_received(const boost::system::error_code& error, const std::string& key,
                                  const std::string& version, const std::string& etag,
                                  const boost::shared_ptr<request_context>& request,
                                  const boost::shared_ptr<index_body_chain>& body) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Comes before each of the checks below, since the queue's complete mark is final once the chain
  // has been emptied.
  body->finish();
  const std::string line = index_line(version);
  if (!continue_async(key)) {
    log << line << " receive cancelled" << std::endl;
    forget_request(request, key);
    return;
  }
  if (error) {
    log << line << " receive" << error_log_text(error) << std::endl;
    forget_request(request, key);
    report_slow_index_failure(key, version);
    delay_task(key, boost::posix_time::seconds(5), true, 3);
    return;
  }
  if (etag.empty()) {
    // The 404's body is read: ask for the whole index on the same connection.
    if (!queue_fallback_task(key)) index_get(key, std::string(), request);
    return;
  }
  // Nothing has been fed yet, so an incomplete answer leaves the index as it was and the request
  // starts over.
  if (!body->queue->complete) {
    log << "Index GET incomplete version " << etag << " received" << std::endl;
    forget_request(request, key);
    delay_task(key, boost::posix_time::seconds(5), true, 3);
    return;
  }
  release_request(request, false);
  // A whole index without entries means an empty cloud. It still needs a root listing, or the feed
  // would have nothing to apply and old entries would remain.
  if (version.empty() && body->queue->empty()) body->queue->ensure_listing(std::string(), etag);
  // A pending comparison belongs to one revision and lapses when another arrives.
  if (tree_comparison_pending && tree_comparison_revision != etag) tree_comparison_pending = false;
  // Set before the feed, so the actions it sets off already run at the new revision.
  current_revision = etag;
  feed_index_entries(*body->queue, etag);
  if (!cloud_tree_indexed) on_first_index();
  // Modified times and publication seen at this revision or before wait no longer.
  trinity_index->apply_pending_marks(etag);
  log << "Index version " << etag << " received" << std::endl;
  if (version.empty()) telemetry_event_id(5127, false);
  if (revision_callback) io.post(boost::bind(revision_callback, current_revision));
  save_state(false);
  // Comes last, so tasks waiting for this one start after the entries are applied and the state
  // save has been asked for.
  end_task(key, 0);
}

// Runs once, after the first feed: both callers test cloud_tree_indexed, which is set here at the
// start.
void core_impl::on_first_index() {
  cloud_tree_indexed = true;
  remote_index_received = true;
  // Changes the cloud side alone and passes the other two marks through. It comes before the pass
  // over the index, which depends on both sides' readiness.
  trinity_index->set_start_flags(trinity_index->local_tree_listed, true, trinity_index->initial_state_marked);
  trinity_index->reduce_all(trinity_item::cloud_ready, action_callback);
  // Local changes seen while the index was awaited were held back; without a pass they would wait
  // forever and the engine would never be idle.
  post_local_status_pass();
  post_event(core_event(25, detail::path()));
}

void core_impl::on_index_timeout(const boost::weak_ptr<core_impl>& self, const std::string& key,
                                 const std::string& version) {
  // The call is bound to a plain this as well, so no member may be touched before the weak pointer
  // has been locked.
  const auto alive = self.lock();
  if (!alive) return;
  log << index_line(version) << " timeout or cancelled" << std::endl;
  delay_task(key, boost::posix_time::seconds(5), true, 3);
}

void core_impl::on_index_diffs_ready(bool ok, const std::string& key, const std::string& version,
                                     std::int32_t status) {
  const std::string line = index_line(version);
  const bool going_on = continue_async(key);
  if (!going_on) {
    log << line << " receive cancelled" << std::endl;
    // A cancelled task ends here on failure, but diffs that did arrive are still applied below;
    // they wait in pending_index_diffs and not in the task.
    if (!ok) return;
  }
  if (ok) {
    apply_index_diffs();
    if (going_on) end_task(key, 0);
    return;
  }
  log << line << " receive error";
  if (status != 0) log << ", http status = " << status;
  log << std::endl;
  // The server no longer serves changes from this version. With deltas alone the whole index is
  // fetched by a plain GET, unless a fallback was queued; in the other setups the task just ends.
  if (status == 410) {
    if (use_rest_deltas && !use_rest_diffs && !queue_fallback_task(key)) {
      auto request = new_request(index_root_url(webdav_base));
      if (!request->stream) {
        forget_request(request, key);
        end_task(key, 2);
      } else {
        request->task_key = key;
        index_get(key, std::string(), request);
      }
    } else if (!use_rest_deltas || use_rest_diffs) {
      end_task(key, 0);
    }
    return;
  }
  delay_task(key, boost::posix_time::seconds(5), true, 3);
}

// Works through the waiting diffs; each one applied can move current_revision on and so make the
// next one fit.
void core_impl::apply_index_diffs() {
  for (auto& [target, diffs] : pending_index_diffs) {
    for (auto& diff : diffs) {
      const std::string base = std::to_string(diff.base);
      // A diff has to start at or before the current revision. At 100, one from 90 is applied and
      // one from 120 is skipped, since the changes between 100 and 120 would be lost. A snapshot
      // needs no base.
      if (!diff.snapshot && (current_revision.empty() || revision_less(current_revision, base))) {
        log << "Index apply diffs: ignore unappliable deltas from " << base << " to " << target
            << " (current revision \"" << current_revision << "\")" << std::endl;
        continue;
      }
      if (diff.queue) apply_index_diff(std::to_string(target), *diff.queue);
    }
  }
  // Skipped diffs are dropped too and do not wait for a later revision.
  pending_index_diffs.clear();
}

void core_impl::apply_index_diff(const std::string& target, index_entry_queue& queue) {
  // Moves forward only, so an older diff that overlaps does not set the revision back.
  if (revision_less(current_revision, target)) current_revision = target;
  feed_index_entries(queue, target);
  if (!cloud_tree_indexed) on_first_index();
  trinity_index->apply_pending_marks(target);
  log << "Index version " << target << " received" << std::endl;
  // Saves when the index has changed, unlike the GET path, which asks for a save after each
  // complete answer.
  if (trinity_index->dirty) save_state(false);
}

void core_impl::feed_index_entries(index_entry_queue& queue, const std::string& revision) {
  // The handlers of codes 11 and 12 pair appearances and removals of one batch here.
  appearance_map.emplace();
  // Both maps exist for the length of one feed; an appearance in this batch is not matched with a
  // removal from an earlier one.
  disappearance_map.emplace();
  // Single items and removals are the changes of a diff; listings carry a whole index.
  std::vector<std::string> changed;
  while (!queue.empty()) {
    // A reference into the queue, so the path is copied and the entry applied before the pop.
    index_entry& e = queue.front();
    if (cloud_change_callback && e.kind != index_entry::listing) changed.push_back(e.path);
    switch (e.kind) {
      case index_entry::removal:
        trinity_index->remove_remote_url_item(e.path, e.text, action_callback);
        break;
      case index_entry::item: trinity_index->set_remote_url_item(e.path, *e.remote, action_callback); break;
      default: trinity_index->apply_remote_listing(e.path, *e.children, e.text, action_callback); break;
    }
    queue.pop();
  }
  appearance_map.reset();
  std::map<md5_hash, std::string> unpaired;
  // Removals left in the map found no matching appearance, so they are deletions and not moves.
  // They are swapped out first, so the callbacks run with no batch open.
  unpaired.swap(*disappearance_map);
  disappearance_map.reset();
  if (cloud_removal_callback)
    for (const auto& removal : unpaired) cloud_removal_callback(removal.second);
  // The index's version does not go back when an older revision is fed.
  if (revision_less(trinity_index->index_version, revision)) trinity_index->set_index_version(revision);
  // Reported after the whole batch, so a listener that looks at the index sees its final state.
  if (cloud_change_callback)
    for (const auto& path : changed) cloud_change_callback(path);
}

void core_impl::follow_cloud_move(const std::string& old_path, const std::string& new_path,
                                  const md5_hash& file_key) {
  (void)file_key;  // the selective-sync rules follow moves once they exist
  if (cloud_move_callback) cloud_move_callback(old_path, new_path);
  // Everything before the last slash, trimmed: "docs/a.txt" gives "docs", and a top-level name
  // gives an empty string.
  const auto parent_of = [](const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return boost::algorithm::trim_copy(slash == std::string::npos ? std::string() : p.substr(0, slash));
  };
  // "docs/A.txt" to "docs/a.txt" counts as case only and asks for no local pass. "Docs/a.txt" to
  // "docs/a.txt" does not count, because the parents are compared exactly.
  const bool case_only = parent_of(old_path) == parent_of(new_path) &&
                         to_lower_utf8(old_path) == to_lower_utf8(new_path);
  if (case_only || !request_local_status_hook) return;
  const trinity::const_iterator entry = trinity_index->lookup_path(new_path);
  // Passes on the path as the store holds it; a target that is not in the index asks for nothing.
  if (entry != trinity_index->store.end()) request_local_status_hook(trinity_index->store.path_of(entry));
}

// Reports a failure that came late: one 8 minutes after the request was sent is passed over, one
// after 10 minutes is reported.
void core_impl::report_slow_index_failure(const std::string& key, const std::string& version) {
  auto t = boost::dynamic_pointer_cast<trinity_index_task>(find_task(key));
  if (!t || t->time.is_special()) return;
  const time_point at = now();
  // The first test rules out a clock that was set back since the request went out.
  if (!(t->time < at) || !(at - t->time > boost::posix_time::minutes(9))) return;
  telemetry_event_id(version.empty() ? 5126 : 5128, false);
  if (revision_callback) io.post(boost::bind(revision_callback, current_revision));
}

}  // namespace sarvel::core::detail
