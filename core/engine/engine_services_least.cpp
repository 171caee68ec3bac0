// Least shapes of services that other rooms own, as far as the start and the
// idle pass of the engine need them: the cancel of every request in flight,
// the index-state reset, the digest bank start and the quota check.
#include "core/engine/core_impl.hpp"

#include "core/digest/digest_bank.hpp"
#include "core/http/http_handlers.hpp"
#include "core/logging/log_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

// Stands for the request layer's cancel: every request in flight and every parked connection closes.
void core_impl::cancel_requests() {
  const auto in_flight = requests_in_flight;
  for (const auto& request : in_flight)
    if (request && request->stream) request->stream->close();
  for (auto& parked : parked_requests) {
    if (parked.first && parked.first->stream) parked.first->stream->close();
    if (parked.second) parked.second->cancel();
  }
  parked_requests.clear();
}

// Stands for the index's reset: the remote revision, the index request times and the pending diffs.
void core_impl::reset_index_state() {
  full_index_requested_at = time_point(boost::posix_time::neg_infin);
  delta_index_requested_at = time_point(boost::posix_time::neg_infin);
  current_revision.clear();
  pending_index_diffs.clear();
}

namespace {
void read_saved_state(const boost::weak_ptr<core_impl>& weak);
}

// Stands for the digest bank start of the special-folder room: the bank opens in the data folder.
void core_impl::initialize_digests() {
  if (!bank) return;
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  bank->async_open(local_path(data_path), [weak](const boost::system::error_code& error) {
    auto self = weak.lock();
    if (!self) return;
    boost::recursive_mutex::scoped_lock lock(self->mutex);
    self->log << (error ? "Failed to initialize digest bank" : "Digest bank initialized") << std::endl;
    // The run goes on with the saved state, digests or not.
    read_saved_state(weak);
  });
}

namespace {

// A save of the last run still being written would be read half: the read waits for it.
void read_saved_state(const boost::weak_ptr<core_impl>& weak) {
  auto self = weak.lock();
  if (!self) return;
  boost::recursive_mutex::scoped_lock lock(self->mutex);
  if (self->sync_folder.empty() || self->stop_pending() || self->trinity_index->loaded ||
      self->async_set.count("read-state"))
    return;
  if (!self->async_set.count("write-state")) {
    self->read_state(1);
    return;
  }
  auto pause = boost::make_shared<core_impl::timer>(self->io, boost::posix_time::milliseconds(20));
  pause->async_wait(self->strand.wrap([weak, pause](const boost::system::error_code&) { read_saved_state(weak); }));
}

}  // namespace

// Stands for the quota check: the answer carries no figures and feeds the idle pass.
void core_impl::request_quota_check(boost::optional<bool>) {
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  strand.post([weak] {
    auto self = weak.lock();
    if (!self) return;
    boost::recursive_mutex::scoped_lock lock(self->mutex);
    self->set_quota(0, 0, 0, 0);
  });
}

}  // namespace sarvel::core::detail
