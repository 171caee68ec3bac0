#include "core/fs/stream_copier.hpp"
#include "core/util/errors.hpp"

#include <algorithm>
#include <vector>
#include <windows.h>

namespace sarvel::core::detail {

stream_copier::~stream_copier() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  task_.reset();
}

void stream_copier::step(const boost::weak_ptr<task>& weak_task, const boost::shared_ptr<copy_handler>& handler) {
  boost::shared_ptr<task> t = weak_task.lock();
  if (!t) return handler->complete(aborted_error(), 0);

  std::vector<char> buffer(step_size);
  const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(step_size, t->limit));
  std::int64_t r = 0;
  try {
    r = handler->read(buffer.data(), n);
  } catch (const boost::system::error_code& error) {
    return handler->complete(error, t->copied);
  } catch (...) {
    return handler->complete(aborted_error(), t->copied);
  }
  if (r < 1) return handler->complete(boost::system::error_code(), t->copied);
  r = std::min(r, n);

  std::int64_t w = 0;
  try {
    w = handler->write(buffer.data(), r);
  } catch (const boost::system::error_code& error) {
    return handler->complete(error, t->copied);
  } catch (...) {
    return handler->complete(aborted_error(), t->copied);
  }
  w = std::clamp<std::int64_t>(w, 0, r);
  t->copied += static_cast<std::uint64_t>(w);

  if (w < r || r < static_cast<std::int64_t>(step_size) || t->copied >= t->limit) {
    return handler->complete(boost::system::error_code(), t->copied);
  }
  boost::asio::post(t->io_service, [weak_task, handler] { step(weak_task, handler); });
}

}  // namespace sarvel::core::detail
