/*
 * Lets many handles carry the same string for the price of a pointer each. Strings enter through
 * assign(), which picks or creates the block; copies and moves then pass only the pointer and
 * adjust the count, and the last release deletes the block. Reading and comparing go through
 * str(), so an empty handle behaves like an empty string. No method changes a block's text once it
 * is shared.
 */
#pragma once
// A text held by one pointer: empty is the null pointer, and equal texts
// assigned one after another on a thread share one reference-counted block
// (every record of an index carries the same version tag).
#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

namespace sarvel::core::detail {

class shared_text {
public:
  shared_text() = default;
  shared_text(const std::string& text) { assign(text); }
  // The pointer must not be null, as std::string is built from it.
  shared_text(const char* text) { assign(std::string(text)); }
  shared_text(const shared_text& o) : rep_(o.rep_) { retain(rep_); }
  shared_text(shared_text&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  ~shared_text() { release(rep_); }
  shared_text& operator=(const shared_text& o) {
    // Retaining first keeps the block alive when both handles are the same or share it with no
    // other owner.
    retain(o.rep_);
    release(rep_);
    rep_ = o.rep_;
    return *this;
  }
  shared_text& operator=(shared_text&& o) noexcept {
    // The old block passes to o and is released when o is destroyed or reassigned.
    std::swap(rep_, o.rep_);
    return *this;
  }
  shared_text& operator=(const std::string& text) {
    assign(text);
    return *this;
  }
  shared_text& operator=(const char* text) {
    assign(std::string(text));
    return *this;
  }

  // The reference lasts only while some owner keeps the block, so do not hold it across a change
  // to this handle.
  const std::string& str() const { return rep_ ? rep_->text : empty_text(); }
  operator const std::string&() const { return str(); }
  // Enough as a test because assign() makes no block for an empty text.
  bool empty() const { return !rep_; }
  std::size_t size() const { return str().size(); }
  const char* c_str() const { return str().c_str(); }
  void clear() {
    release(rep_);
    rep_ = nullptr;
  }
  void swap(shared_text& o) noexcept { std::swap(rep_, o.rep_); }

private:
  struct rep {
    // Starts at 1 for the handle that creates the block. The count is atomic, so handles on
    // different threads may share a block, but one handle must not be changed by two threads at
    // once.
    std::atomic<long> count{1};
    std::string text;
  };
  static const std::string& empty_text();
  static void retain(rep* r) {
    if (r) r->count.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(rep* r);
  // Compares only with the thread's latest non-empty text: assigning "x", "y", "x" makes three
  // blocks.
  void assign(const std::string& text);

  rep* rep_ = nullptr;
};

// Compares the characters, not the pointers, since equal texts can sit in different blocks.
inline bool operator==(const shared_text& a, const shared_text& b) { return a.str() == b.str(); }
inline bool operator!=(const shared_text& a, const shared_text& b) { return a.str() != b.str(); }
inline bool operator==(const shared_text& a, const std::string& b) { return a.str() == b; }
inline bool operator!=(const shared_text& a, const std::string& b) { return a.str() != b; }
inline bool operator==(const std::string& a, const shared_text& b) { return a == b.str(); }
inline bool operator!=(const std::string& a, const shared_text& b) { return a != b.str(); }
inline bool operator==(const shared_text& a, const char* b) { return a.str() == b; }
inline bool operator!=(const shared_text& a, const char* b) { return a.str() != b; }
inline bool operator<(const shared_text& a, const shared_text& b) { return a.str() < b.str(); }
inline std::string operator+(const std::string& a, const shared_text& b) { return a + b.str(); }
inline std::string operator+(const shared_text& a, const std::string& b) { return a.str() + b; }
inline std::string operator+(const char* a, const shared_text& b) { return a + b.str(); }
inline std::string operator+(const shared_text& a, const char* b) { return a.str() + b; }
inline std::ostream& operator<<(std::ostream& out, const shared_text& t) { return out << t.str(); }

}  // namespace sarvel::core::detail
