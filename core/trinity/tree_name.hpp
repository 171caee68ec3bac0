#pragma once
// The name of one index entry: its length and a pointer to its units, kept
// 8 bits wide when all of them are below 256 (most names), else as UTF-16. A
// million names would otherwise each carry a string object and a heap block
// with its header; these blocks come from pools by size and carry none.
#include "core/fs/path_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

namespace sarvel::core::detail {

class tree_name {
public:
  tree_name() = default;
  explicit tree_name(const std::wstring& text) { assign(text.data(), text.size()); }
  tree_name(const wchar_t* text, std::size_t size) { assign(text, size); }
  tree_name(const tree_name& o);
  tree_name(tree_name&& o) noexcept : units_(o.units_), info_(o.info_) {
    o.units_ = nullptr;
    o.info_ = 0;
  }
  tree_name& operator=(const tree_name& o);
  tree_name& operator=(tree_name&& o) noexcept {
    std::swap(units_, o.units_);
    std::swap(info_, o.info_);
    return *this;
  }
  ~tree_name() { release(); }

  std::size_t size() const { return info_ >> 1; }
  std::size_t length() const { return size(); }
  bool empty() const { return info_ == 0; }
  // True when the units are held as UTF-16.
  bool wide() const { return (info_ & 1) != 0; }
  wchar_t operator[](std::size_t i) const {
    return wide() ? wide_units()[i] : static_cast<wchar_t>(units_[i]);
  }
  std::wstring str() const;
  operator std::wstring() const { return str(); }
  // As std::wstring::copy: up to count units from pos; the number copied.
  std::size_t copy(wchar_t* out, std::size_t count, std::size_t pos = 0) const;

  // Calls f(units, size) with the units as const unsigned char* or const wchar_t*.
  template <class F>
  decltype(auto) visit(F&& f) const {
    static const unsigned char none = 0;
    if (empty()) return f(&none, std::size_t(0));
    if (wide()) return f(wide_units(), size());
    return f(static_cast<const unsigned char*>(units_), size());
  }

  bool equals(const wchar_t* text, std::size_t n) const;

  // Bytes of the block holding the units (0 for none), for the memory report.
  std::size_t block_bytes() const;

private:
  const wchar_t* wide_units() const { return reinterpret_cast<const wchar_t*>(units_); }
  void assign(const wchar_t* text, std::size_t size);
  void release() noexcept;

  unsigned char* units_ = nullptr;
  std::uint32_t info_ = 0;  // size << 1 | wide
};

bool operator==(const tree_name& a, const tree_name& b);
bool operator==(const tree_name& a, const std::wstring& b);
inline bool operator==(const std::wstring& a, const tree_name& b) { return b == a; }
inline bool operator==(const tree_name& a, const wchar_t* b) { return a.equals(b, std::wcslen(b)); }
inline bool operator!=(const tree_name& a, const tree_name& b) { return !(a == b); }
inline bool operator!=(const tree_name& a, const std::wstring& b) { return !(a == b); }
inline bool operator!=(const std::wstring& a, const tree_name& b) { return !(b == a); }
inline bool operator!=(const tree_name& a, const wchar_t* b) { return !(a == b); }
inline std::wstring operator+(const tree_name& a, const std::wstring& b) { return a.str() + b; }
inline std::wstring operator+(const std::wstring& a, const tree_name& b) { return a + b.str(); }
inline std::wstring operator+(const tree_name& a, const wchar_t* b) { return a.str() + b; }
inline std::wstring operator+(const wchar_t* a, const tree_name& b) { return a + b.str(); }

// path_less_nocase's order for names held either way.
struct tree_name_less {
  bool operator()(const tree_name& a, const tree_name& b) const {
    return a.visit([&b](const auto* ua, std::size_t na) {
      return b.visit([ua, na](const auto* ub, std::size_t nb) { return path_units_less_nocase(ua, na, ub, nb); });
    });
  }
  bool operator()(const std::wstring& a, const tree_name& b) const {
    return b.visit([&a](const auto* ub, std::size_t nb) { return path_units_less_nocase(a.data(), a.size(), ub, nb); });
  }
  bool operator()(const tree_name& a, const std::wstring& b) const {
    return a.visit([&b](const auto* ua, std::size_t na) { return path_units_less_nocase(ua, na, b.data(), b.size()); });
  }
  bool operator()(const std::wstring& a, const std::wstring& b) const { return path_less_nocase()(a, b); }
};

}  // namespace sarvel::core::detail
