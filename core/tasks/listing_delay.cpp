/*
 * Keeps a map of delayed folders, each with a timer and the listing requests that came in under
 * it. schedule() opens or prolongs a delay, request() stores a call if a delayed folder covers its
 * path, and the timer posts the stored calls to the io service. Delays never nest: a new one takes
 * in those below it, and one asked for below an existing one restarts that one instead. One mutex
 * guards the whole map.
 */
#include "core/tasks/listing_delay.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <vector>

namespace sarvel::core::detail {

namespace {

typedef boost::filesystem::path delay_path;

// True when p is at or under base.
bool delay_is_at_or_under(const delay_path& p, const delay_path& base) {
  auto a = p.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++a)
    if (a == p.end() || a->native() != b->native()) return false;
  return true;
}

// What p adds after its leading run base.
delay_path delay_rest_after(const delay_path& p, const delay_path& base) {
  // Expects p to be at or under base; the elements of base are counted off without being compared.
  auto a = p.begin();
  for (auto b = base.begin(); b != base.end(); ++b) ++a;
  delay_path rest;
  for (; a != p.end(); ++a) rest /= *a;
  return rest;
}

// From the shortest to p itself: a/b/c gives a, a/b, a/b/c. Searching in this order finds an
// enclosing delayed folder first.
std::vector<delay_path> delay_prefixes(const delay_path& p) {
  std::vector<delay_path> prefixes;
  delay_path prefix;
  for (const auto& element : p) {
    prefix /= element;
    prefixes.push_back(prefix);
  }
  return prefixes;
}

}  // namespace

listing_delay::listing_delay(boost::asio::io_service& io) : impl_(boost::make_shared<implementation>(io)) {}

listing_delay::~listing_delay() {
  impl_->clear();
}

void listing_delay::implementation::clear() {
  boost::mutex::scoped_lock guard(lock_);
  pending_.clear();
}

std::size_t listing_delay::implementation::pending_count() const {
  boost::mutex::scoped_lock guard(lock_);
  return pending_.size();
}

void listing_delay::implementation::start_timer(const delay_path& key, pending_entry& entry,
                                                const boost::posix_time::time_duration& delay) {
  entry.timer = boost::make_shared<boost::asio::deadline_timer>(*io_, delay);
  // The handler recognises its timer by this weak pointer. Replacing the timer or erasing the
  // entry destroys the timer and expires the pointer, so a late handler does nothing. The captured
  // self keeps the map and its mutex alive until the handler has run.
  boost::weak_ptr<boost::asio::deadline_timer> weak = entry.timer;
  auto self = shared_from_this();
  entry.timer->async_wait([self, key, weak](const boost::system::error_code&) { on_timer(self, key, weak); });
}

void listing_delay::implementation::schedule(const delay_path& path, const boost::posix_time::time_duration& delay) {
  boost::mutex::scoped_lock guard(lock_);
  for (const auto& prefix : delay_prefixes(path)) {
    auto found = pending_.find(prefix);
    if (found == pending_.end()) continue;
    start_timer(prefix, found->second, delay);
    return;
  }
  pending_entry entry;
  // The map's order puts everything under path directly behind it, so the loop can stop at the
  // first outsider. The requests move over with longer keys: for path a, request c of the delay at
  // a/b becomes b/c.
  for (auto it = pending_.lower_bound(path); it != pending_.end() && delay_is_at_or_under(it->first, path);) {
    const delay_path inner = delay_rest_after(it->first, path);
    for (auto& request : it->second.requests) entry.requests.emplace(inner / request.first, request.second);
    it = pending_.erase(it);
  }
  auto& inserted = pending_[path] = std::move(entry);
  start_timer(path, inserted, delay);
}

bool listing_delay::implementation::request(const delay_path& path, handler call, bool recursive) {
  boost::mutex::scoped_lock guard(lock_);
  // False means that no delay covers the path and nothing was stored, so call will not be run from
  // here.
  if (pending_.empty()) return false;
  for (const auto& prefix : delay_prefixes(path)) {
    auto found = pending_.find(prefix);
    if (found == pending_.end()) continue;
    auto& requests = found->second.requests;
    const delay_path rest = delay_rest_after(path, prefix);
    delay_path walked;
    // A recursive request at the delayed folder or at any folder on the way down to path already
    // includes this one, which then counts as taken without being stored.
    auto covered = [&](const delay_path& r) {
      auto hit = requests.find(r);
      return hit != requests.end() && hit->second.recursive;
    };
    if (covered(walked)) return true;
    for (const auto& element : rest) {
      walked /= element;
      if (covered(walked)) return true;
    }
    // A recursive request replaces the narrower ones at or below its folder, so that they aren't
    // listed twice.
    if (recursive) {
      for (auto it = requests.begin(); it != requests.end();)
        it = delay_is_at_or_under(it->first, rest) ? requests.erase(it) : std::next(it);
    }
    // If a non-recursive request for the same folder is stored already, emplace keeps it and drops
    // the new call.
    requests.emplace(rest, deferred_request{std::move(call), recursive});
    return true;
  }
  return false;
}

// Drops the stored requests at or under path without running them. Delays at or below path go
// entirely; a delay further up keeps its timer and its other requests.
void listing_delay::implementation::release(const delay_path& path) {
  boost::mutex::scoped_lock guard(lock_);
  bool erased = false;
  for (auto it = pending_.lower_bound(path); it != pending_.end() && delay_is_at_or_under(it->first, path);) {
    it = pending_.erase(it);
    erased = true;
  }
  // Since delays don't nest, having erased one here means that none lies above path.
  if (erased || pending_.empty()) return;
  for (const auto& prefix : delay_prefixes(path)) {
    auto found = pending_.find(prefix);
    if (found == pending_.end()) continue;
    const delay_path rest = delay_rest_after(path, prefix);
    auto& requests = found->second.requests;
    for (auto it = requests.begin(); it != requests.end();)
      it = delay_is_at_or_under(it->first, rest) ? requests.erase(it) : std::next(it);
    return;
  }
}

void listing_delay::implementation::on_timer(const boost::shared_ptr<implementation>& self, const delay_path& key,
                                             const boost::weak_ptr<boost::asio::deadline_timer>& timer) {
  boost::mutex::scoped_lock guard(self->lock_);
  // The error code is ignored; whether this timer still counts is decided here, so one that had
  // already expired when it was replaced is ruled out too.
  if (!timer.lock()) return;
  auto found = self->pending_.find(key);
  if (found == self->pending_.end()) return;
  // The calls are posted, not made here, so they run without the lock and may call back into this
  // object.
  for (const auto& request : found->second.requests)
    boost::asio::post(*self->io_, boost::bind(request.second.call, key / request.first, request.second.recursive));
  self->pending_.erase(found);
}

}  // namespace sarvel::core::detail
