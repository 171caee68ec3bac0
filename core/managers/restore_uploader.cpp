/*
 * Sends files back to the cloud by content, one at a time, from a queue keyed by sha256.
 * start_next() picks a file, process() asks for a link or probes the one it has, the body follows,
 * and on_done() or on_failed() frees the slot and calls start_next() again. Files that failed in a
 * way worth repeating wait in a second map until a timer returns them to the queue. A recursive
 * mutex covers all this state, and callbacks hold the object weakly, so they do nothing once it is
 * gone.
 */
#include "core/managers/restore_uploader.hpp"

#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/managers/transfer_answers.hpp"
#include "core/protocol/rest_api_stub.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

namespace {

// A file is picked at most this often; the next pick drops it.
constexpr std::int32_t restore_attempts = 21;

}  // namespace

restore_uploader_impl::restore_uploader_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                                             const std::string& token, sarvel::core::logging::log_stream& log,
                                             const std::string& origin, boost::posix_time::time_duration retry_delay)
    : io_(io), client_(client), token_(token), stub_(make_rest_api_stub(client, token, origin)), log_(log),
      retry_delay_(retry_delay) {}

// stop() needs no shared_from_this(), which would fail here. Callbacks still pending find their
// weak pointer expired.
restore_uploader_impl::~restore_uploader_impl() { stop(); }

// Forgets the files that have no upload link; those with one stay, since their transfer may be
// resumed. The file in work is spared even without a link, because its link request may still be
// running.
void restore_uploader_impl::prune() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->first != current_key_ && it->second->href.empty())
      it = queue_.erase(it);
    else
      ++it;
  }
  for (auto it = postponed_.begin(); it != postponed_.end();) {
    if (it->second->href.empty())
      it = postponed_.erase(it);
    else
      ++it;
  }
}

// Content already queued, in work or waiting is not added again, even under another path: the
// first path given for a hash is the one that is read.
void restore_uploader_impl::upload(const boost::filesystem::path& path, const std::string& md5,
                                   const std::string& sha256, std::uint64_t size) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (queue_.count(sha256) || postponed_.count(sha256)) return;
  auto context = boost::make_shared<restore_upload_context>();
  context->id = ++last_id_;
  context->path = path;
  context->md5 = md5;
  context->sha256 = sha256;
  context->size = size;
  queue_[sha256] = context;
  start_next();
}

void restore_uploader_impl::resume() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  // Cleared first, because arm_retry_timer() and start_next() both return at once while it is set.
  stopped_ = false;
  // The stop dropped the timer that would have brought the waiting files back.
  if (!postponed_.empty()) arm_retry_timer(retry_delay_);
  start_next();
}

// Stops picking files but does not cancel the request in flight: the current file runs its chain
// to the end, and start_next() then returns. A file that fails meanwhile is still put aside, with
// no timer until resume().
void restore_uploader_impl::stop() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (retry_timer_) {
    boost::system::error_code ignored;
    retry_timer_->cancel(ignored);
    retry_timer_.reset();
  }
  stopped_ = true;
}

// Stored events are handed out once. 5064 is not stored but added at each call for as long as a
// file is queued or waiting.
std::vector<std::int32_t> restore_uploader_impl::telemetry_events() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  std::vector<std::int32_t> events;
  events.swap(events_);
  if (!queue_.empty() || !postponed_.empty()) events.push_back(5064);
  return events;
}

// An empty current_key_ means that no file is in work. The map is ordered by hash, so the smallest
// sha256 goes first, not the oldest file. The chosen file stays in the queue while it runs, which
// lets upload() see it as a duplicate.
void restore_uploader_impl::start_next() {
  if (stopped_ || !current_key_.empty()) return;
  while (!queue_.empty()) {
    const context_ptr next = queue_.begin()->second;
    // Attempts are counted in process(): a file with 20 is picked and goes to 21, and the next
    // time it comes up it is erased and the loop tries another.
    if (next->attempts < restore_attempts) {
      current_key_ = next->sha256;
      return process(next);
    }
    queue_.erase(queue_.begin());
  }
}

// A link left from an earlier attempt is probed first, as the server may already hold part of the
// file.
void restore_uploader_impl::process(const context_ptr& context) {
  ++context->attempts;
  if (context->href.empty())
    request_upload_link(context);
  else
    request_unfinished_chunk_info(context);
}

void restore_uploader_impl::request_upload_link(const context_ptr& context) {
  // With the old link gone, a failure of this request makes the next attempt ask for a link again
  // instead of probing, and lets prune() drop the file.
  context->method.clear();
  context->href.clear();
  if (!stub_) return on_failed(context, false);
  const generic_request_info::parameters query{
      {"sha256", context->sha256}, {"md5", context->md5}, {"size", std::to_string(context->size)}};
  const weak_self self = shared_from_this();
  // Never repeated here: a failed file waits for the retry timer instead.
  requests_[context->id] = stub_->async_call(
      "/v1/disk/restore/upload", "PUT", query,
      [self, context](const rest_api_result& result, const boost::property_tree::ptree& reply) {
        on_url_received(self, result, reply, context);
      },
      tag_, 0, std::string(), rest_retry_policy(false));
}

void restore_uploader_impl::on_url_received(const weak_self& self, const rest_api_result& result,
                                            const boost::property_tree::ptree& reply, const context_ptr& context) {
  const boost::shared_ptr<restore_uploader_impl> owner = self.lock();
  if (!owner) return;
  boost::recursive_mutex::scoped_lock lock(owner->mutex_);
  // Erased before any next step, which stores its own request under the same id; later it would
  // remove that one.
  owner->requests_.erase(context->id);
  if (!result.succeeded()) {
    // An answer with a bad HTTP status is final and drops the file. Other failures put it aside
    // for the retry timer.
    if (result.status == action_status::bad_http_status) {
      owner->events_.push_back(5065);
      return owner->on_failed(context, false);
    }
    return owner->on_failed(context, true);
  }
  if (result.http_status == 201) return owner->on_done(context);
  const auto method = reply.get_optional<std::string>("upload_link.method");
  const auto href = reply.get_optional<std::string>("upload_link.href");
  if (!method || !href || method->empty() || href->empty()) return owner->on_failed(context, false);
  context->method = *method;
  context->href = *href;
  owner->events_.push_back(5066);
  owner->upload_body(context, 0);
}

// Serves both the HEAD probe and the body. False means that async_request() threw and no callback
// will come, so the caller has to call on_failed() itself or current_key_ would block the queue.
bool restore_uploader_impl::start_link_request(
    const context_ptr& context, const std::string& method, bool with_body, std::uint64_t offset,
    void (*handler)(const weak_self&, const boost::system::error_code&, const boost::shared_ptr<generic_response_info>&,
                    const context_ptr&)) {
  auto headers = link_headers(token_, context->href);
  http_client::request_options options;
  options.read_body = with_body;
  options.redirects_left = 5;
  options.redirect_authorization = 0;
  options.transfer_link = true;
  if (with_body) {
    headers.emplace("X-Disk-Uploader-Wait-Complete-Upload", "true");
    boost::filesystem::path local = context->path;
    to_long_path(local);
    options.upload_path = path_to_utf8(local);
    options.upload_offset = offset;
  }
  auto request = boost::make_shared<generic_request_info>(method, context->href, std::move(headers), std::string(),
                                                           false, boost::shared_ptr<transfer_filter>(), false);
  request->log_tag = tag_;
  const weak_self self = shared_from_this();
  try {
    requests_[context->id] = client_->async_request(
        request, options,
        [self, context, handler](const boost::system::error_code& error,
                                 const boost::shared_ptr<generic_response_info>& response) {
          handler(self, error, response, context);
        },
        false);
  } catch (...) {
    // A link the URL parser refuses.
    return false;
  }
  return true;
}

void restore_uploader_impl::request_unfinished_chunk_info(const context_ptr& context) {
  if (!start_link_request(context, "HEAD", false, 0, &restore_uploader_impl::on_unfinished_chunk_info))
    on_failed(context, false);
}

// A transport error keeps the link, so the next attempt probes it again. A status outside 200 to
// 299, or no positive offset, only means there is nothing to resume.
void restore_uploader_impl::on_unfinished_chunk_info(const weak_self& self, const boost::system::error_code& error,
                                                     const boost::shared_ptr<generic_response_info>& response,
                                                     const context_ptr& context) {
  const boost::shared_ptr<restore_uploader_impl> owner = self.lock();
  if (!owner) return;
  boost::recursive_mutex::scoped_lock lock(owner->mutex_);
  owner->requests_.erase(context->id);
  if (error) return owner->on_failed(context, true);
  if (!response) return owner->on_failed(context, false);
  std::int64_t offset = 0;
  if (response->status >= 200 && response->status <= 299) {
    const auto length = response->headers.find("Content-Length");
    if (length != response->headers.end())
      offset = held_offset(length->second, static_cast<std::int64_t>(context->size));
  }
  if (offset > 0) return owner->upload_body(context, static_cast<std::uint64_t>(offset));
  // A stale link costs no attempt: a new one within the same attempt.
  owner->request_upload_link(context);
}

void restore_uploader_impl::upload_body(const context_ptr& context, std::uint64_t offset) {
  if (!start_link_request(context, context->method, true, offset, &restore_uploader_impl::on_file_uploaded))
    on_failed(context, false);
}

// A transport error is retried with the link kept, so a partial transfer can go on. A bad status
// such as 404 drops the file. Status 0 and the whole 2xx range, 202 included, count as done.
void restore_uploader_impl::on_file_uploaded(const weak_self& self, const boost::system::error_code& error,
                                             const boost::shared_ptr<generic_response_info>& response,
                                             const context_ptr& context) {
  const boost::shared_ptr<restore_uploader_impl> owner = self.lock();
  if (!owner) return;
  boost::recursive_mutex::scoped_lock lock(owner->mutex_);
  owner->requests_.erase(context->id);
  if (error) return owner->on_failed(context, true);
  if (!response) return owner->on_failed(context, false);
  const std::int32_t status = response->status;
  if (status != 0 && (status < 200 || status > 299)) return owner->on_failed(context, false);
  owner->events_.push_back(5067);
  owner->on_done(context);
}

// The key is cleared before start_next(), which would otherwise take the file as still in work.
void restore_uploader_impl::on_done(const context_ptr& context) {
  queue_.erase(context->sha256);
  current_key_.clear();
  start_next();
}

// Without retry the file is forgotten, and upload() may bring it in again as new. With retry the
// same context moves to the waiting map, so its attempts add up over the rounds and its link
// survives.
void restore_uploader_impl::on_failed(const context_ptr& context, bool retry) {
  current_key_.clear();
  queue_.erase(context->sha256);
  if (retry) {
    postponed_[context->sha256] = context;
    arm_retry_timer(retry_delay_);
  }
  start_next();
}

// A set retry_timer_ means that one is running, and a second call changes nothing: a file that
// fails later shares the time left instead of a full delay.
void restore_uploader_impl::arm_retry_timer(boost::posix_time::time_duration delay) {
  if (stopped_ || retry_timer_) return;
  retry_timer_ = boost::make_shared<boost::asio::deadline_timer>(io_);
  retry_timer_->expires_from_now(delay);
  const weak_self self = shared_from_this();
  // The handler gets the timer weakly, just to recognize it; retry_timer_ stays its owner.
  const boost::weak_ptr<boost::asio::deadline_timer> timer = retry_timer_;
  retry_timer_->async_wait(
      [self, timer](const boost::system::error_code& error) { on_retry_timer(self, timer, error); });
}

void restore_uploader_impl::on_retry_timer(const weak_self& self,
                                           const boost::weak_ptr<boost::asio::deadline_timer>& timer,
                                           const boost::system::error_code& error) {
  // A cancelled wait ends here. A cancel that comes after the timer has expired no longer reaches
  // the handler, which then arrives without an error and is caught by the comparison below.
  if (error) return;
  const boost::shared_ptr<restore_uploader_impl> owner = self.lock();
  if (!owner) return;
  boost::recursive_mutex::scoped_lock lock(owner->mutex_);
  // A stop and a resume may have put another timer in its place meanwhile.
  if (!owner->retry_timer_ || owner->retry_timer_ != timer.lock()) return;
  // Cleared first, as arm_retry_timer() does nothing while a timer is set.
  owner->retry_timer_.reset();
  if (owner->queue_.empty()) {
    if (owner->postponed_.empty()) return;
    owner->queue_.swap(owner->postponed_);
  } else if (!owner->postponed_.empty()) {
    // The waiting files come back once the queue is empty; without a later
    // timer they would wait for a failure that may never come.
    owner->arm_retry_timer(owner->retry_delay_);
  }
  owner->start_next();
}

}  // namespace sarvel::core::detail
