#pragma once
// Content digest of a file: whole-content MD5, SHA-256 and length, plus one
// weak checksum and MD5 per fixed-length frame; its serialized form and the
// streaming devices that build, write and read it.
#include "core/digest/md5.hpp"
#include "core/fs/block_digest.hpp"
#include "core/fs/rolling_checksum.hpp"
#include "core/util/hash.hpp"
#include <boost/function.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class digest : public block_digest {
public:
  struct frame {
    std::uint64_t offset;
    std::uint32_t weak_sum;
  };
  typedef boost::unordered_multimap<md5_hash, frame, md5_hash_hash, md5_hash_equal> frame_map;

  digest(std::uint32_t block_size, std::uint64_t size);
  // A cloud file known by its SHA-256 and length, before its frames arrive.
  digest(const sha256_hash& sha256, std::uint64_t size);

  std::uint64_t serialized_size() const;
  bool has_frame(const md5_hash& md5, std::uint64_t offset) const override;
  std::uint32_t verified_block_size() const override { return block_size; }
  bool has_weak_sum(std::uint32_t weak_sum) const { return weak_sums.count(weak_sum) != 0; }
  std::size_t frame_count() const { return frames.size(); }
  void add_frame(const md5_hash& md5, std::uint64_t offset, std::uint32_t weak_sum);

  std::uint32_t block_size;
  frame_map frames;
  boost::unordered_set<std::uint32_t> weak_sums;
  md5_hash md5;
  sha256_hash sha256;
  std::uint64_t size;
};

typedef boost::shared_ptr<digest> digest_ptr;
typedef boost::shared_ptr<boost::function<void()>> digest_hook;

std::uint32_t digest_block_size(std::uint64_t content_size);
std::uint64_t digest_serialized_size(std::uint64_t content_size);

// Offset of the frame with this MD5 and weak checksum, nearest to the hint when
// several match; all ones when none does.
constexpr std::uint64_t no_frame = ~std::uint64_t(0);
std::uint64_t digest_find_block(const digest& reference, const md5_hash& md5,
                                std::uint32_t weak_sum, const std::uint64_t* hint = nullptr);

// Builds the frames and whole-content values of a digest from the bytes written.
class digest_build_sink {
public:
  typedef char char_type;
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};

  explicit digest_build_sink(const digest_ptr& target, const digest_hook& hook = digest_hook());
  std::streamsize write(const char* s, std::streamsize n);
  void close();

private:
  void end_frame();

  digest_ptr digest_;
  digest_hook hook_;
  md5_hasher content_md5_;
  sha256_hasher content_sha256_;
  md5_hasher frame_md5_;
  rollsum frame_sum_;
  std::uint32_t in_frame_ = 0;
  std::uint64_t total_ = 0;
  bool closed_ = false;
};

// Yields the serialized form of a digest.
class digest_stream_source {
public:
  typedef char char_type;
  typedef boost::iostreams::source_tag category;

  explicit digest_stream_source(const digest_ptr& source);
  std::streamsize read(char* s, std::streamsize n);

private:
  struct frame_record {
    std::uint64_t offset;
    md5_hash md5;
    std::uint32_t weak_sum;
  };
  digest_ptr digest_;
  std::vector<frame_record> frame_set;  // descending offset: the next one is at the back
  std::string buffer_;
  std::size_t read_pos_ = 0;
};

// Fills a digest from its serialized form; malformed input throws 10022.
class digest_stream_sink {
public:
  typedef char char_type;
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};

  explicit digest_stream_sink(const digest_ptr& target);
  std::streamsize write(const char* s, std::streamsize n);
  void close();

private:
  [[noreturn]] void fail();

  digest_ptr digest_;
  std::string buffer_;
  std::size_t trailer_length_ = 0;  // 0 until the block size is read
  bool wrote_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace sarvel::core::detail
