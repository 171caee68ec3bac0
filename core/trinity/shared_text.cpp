#include "core/trinity/shared_text.hpp"

namespace sarvel::core::detail {

const std::string& shared_text::empty_text() {
  static const std::string none;
  return none;
}

void shared_text::release(rep* r) {
  if (r && r->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r;
}

void shared_text::assign(const std::string& text) {
  // The block assigned last on this thread; it holds one count of its own.
  static thread_local rep* last = nullptr;
  rep* next = nullptr;
  if (!text.empty()) {
    if (last && last->text == text) {
      next = last;
      retain(next);
    } else {
      next = new rep();
      next->text = text;
      // Keep it for the next equal text; the old one goes when its users do.
      retain(next);
      release(last);
      last = next;
    }
  }
  release(rep_);
  rep_ = next;
}

}  // namespace sarvel::core::detail
