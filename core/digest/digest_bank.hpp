#pragma once
// The digests of local files kept across restarts: every "~digest-NNN" bucket
// of the data folder, which bucket holds the digest of which file state, and
// where new digests go. Bucket work runs on the bank's own thread; every
// completion is posted to the I/O service given at construction.
#include "core/digest/digest_bucket.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

class digest_bank {
public:
  typedef boost::function<void(const boost::system::error_code&)> handler_type;
  typedef boost::function<void(const boost::system::error_code&, const digest_ptr&)> read_handler;

  // Null log: nothing is logged.
  digest_bank(boost::asio::io_context& core_io, std::ostream* log);
  ~digest_bank();
  digest_bank(const digest_bank&) = delete;
  digest_bank& operator=(const digest_bank&) = delete;

  // Opens every bucket in the folder; 10022 when it is not a directory.
  void async_open(const boost::filesystem::path& data_folder, const handler_type& handler);
  // These answer 995 while the bank is not open or still opening.
  void async_add(const file_record& status, const digest_ptr& d, const handler_type& handler);
  void async_add_content(const digest_ptr& d, const handler_type& handler);
  // Error 3 when the bank knows no such content.
  void async_add_by_hash(const file_record& status, const sha256_hash& sha256, const handler_type& handler);
  void async_read(const sha256_hash& sha256, const read_handler& handler);

  // From memory: the content stored for exactly this file state, else empty.
  digest_bucket::hash_pair find(const file_record& status) const;
  bool contains(const sha256_hash& sha256) const;

  // Called while the core stops: queued records are written without waiting
  // for their batch; stored and queued work stay otherwise as they are.
  void stop();
  // Closes every bucket and ends the bank's thread; an open in progress and
  // adds still waiting for a bucket get 995. On the bank's own thread (where
  // the last owner may let go) the thread is not waited for; it ends itself.
  void close();

  // "~digest-" and the number, zero-padded to three digits.
  static std::wstring bucket_name(std::uint32_t number);
  static bool is_bucket_name(const std::wstring& name);

  class implementation;

private:
  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
