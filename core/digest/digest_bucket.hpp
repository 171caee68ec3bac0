#pragma once
// One "~digest-NNN" file: an index of records at the front closed by a trailer
// with an integrity value, then the serialized digests, appended in order.
#include "core/digest/digest.hpp"
#include "core/fs/file_identity.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <ostream>

namespace sarvel::core::detail {

// Fixed text mixed into every integrity value; files of another format version fail the check.
extern const char bucket_version_text[15];

// Statuses name the same state of a file when kind, identity, last-write time
// and size agree; flag bits differ between a status read from the disk and one
// rebuilt from a stored record, so they are not compared.
inline bool same_file_status(const file_record& a, const file_record& b) {
  return a.kind() == b.kind() && a.id.equals(b.id) && a.write_time == b.write_time && a.size == b.size;
}

struct bucket_stats {
  std::uint32_t count = 0;
  std::uint32_t used = 0;
  std::uint32_t capacity = 0;
};

class digest_bucket {
public:
  struct hash_pair {
    sha256_hash sha256;
    md5_hash md5;
    bool empty() const { return sha256.is_zero() && md5.is_zero(); }
  };
  typedef boost::function<void(const boost::system::error_code&)> handler_type;
  typedef boost::function<void(const boost::system::error_code&, const digest_ptr&)> read_handler;
  typedef boost::function<void(const file_record&, const hash_pair&)> visitor_type;

  digest_bucket(boost::asio::io_context& io, std::ostream* log);
  ~digest_bucket();
  digest_bucket(const digest_bucket&) = delete;
  digest_bucket& operator=(const digest_bucket&) = delete;

  void create(const boost::filesystem::path& path, std::uint64_t capacity, const handler_type& handler);
  void open(const boost::filesystem::path& path, const handler_type& handler);
  bool add(const file_record& status, const digest_ptr& d, const handler_type& handler);
  bool add_existing(const file_record& status, const sha256_hash& sha256, const handler_type& handler);
  void read(const sha256_hash& sha256, const read_handler& handler);
  void for_each(const visitor_type& visitor) const;
  void flush();
  bucket_stats stats() const;
  void close();

  class implementation;

private:
  boost::asio::io_context& io_;
  std::ostream* log_;
  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
