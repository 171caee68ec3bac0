#pragma once
// Rolling match of streamed bytes against a reference digest: the streamed
// bytes as copy and literal runs (diff), or the reference's content as local
// pieces and ranges to fetch (patch).
#include "core/digest/digest.hpp"
#include <boost/iostreams/categories.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

namespace sarvel::core::detail {

class digest_diff {
public:
  static constexpr std::uint64_t literal = ~std::uint64_t(0);
  struct run {
    std::uint64_t length;
    std::uint64_t source_offset;  // literal: bytes found nowhere in the reference
    bool is_literal() const { return source_offset == literal; }
  };
  bool is_partial_match(std::uint64_t length) const;
  std::vector<run> runs;
};

class digest_patch {
public:
  struct piece {
    std::uint64_t length;
    std::uint64_t offset;
    bool from_remote;
  };
  bool differs_from_local(std::uint64_t length) const;
  std::vector<piece> pieces;
};

typedef boost::shared_ptr<digest_diff> digest_diff_ptr;
typedef boost::shared_ptr<digest_patch> digest_patch_ptr;

class digest_diff_sink {
public:
  typedef char char_type;
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};

  digest_diff_sink(const digest_diff_ptr& output, const digest_ptr& to_build, const digest_ptr& reference,
                   const digest_hook& hook = digest_hook());
  std::streamsize write(const char* s, std::streamsize n);
  void close();

private:
  struct state;
  boost::shared_ptr<state> state_;
};

class digest_patch_sink {
public:
  typedef char char_type;
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};

  digest_patch_sink(const digest_patch_ptr& output, const digest_ptr& to_build, const digest_ptr& reference,
                    const digest_hook& hook = digest_hook());
  std::streamsize write(const char* s, std::streamsize n);
  void close();

private:
  digest_patch_ptr output_;
  digest_ptr reference_;
  digest_diff_ptr diff_;
  boost::shared_ptr<digest_diff_sink> diff_sink_;
  boost::shared_ptr<bool> closed_;
};

}  // namespace sarvel::core::detail
