#pragma once
// Least shape of the restore uploader: it keeps the offers the core makes
// (one per SHA-256) until the transfer managers upload them.
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
typedef io_context io_service;
}  // namespace boost::asio
namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::detail {

class http_client;

class restore_uploader {
public:
  struct entry {
    boost::filesystem::path path;
    std::string md5;
    std::string sha256;
    std::uint64_t size = 0;
  };
  restore_uploader(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client, const std::string& token,
                   sarvel::core::logging::log_stream& log);
  // Queues an upload unless one for the same SHA-256 is queued.
  void add(const boost::filesystem::path& path, const std::string& md5, const std::string& sha256,
           std::uint64_t size);
  // Drops the queued entries of earlier passes.
  void prune();
  // Drops the current step and holds the queue.
  void pause();
  // Lets the queue continue.
  void resume();

  bool paused() const { return paused_; }
  const std::vector<entry>& queued() const { return queued_; }

private:
  boost::asio::io_service& io_;
  boost::shared_ptr<http_client> client_;
  std::string token_;
  sarvel::core::logging::log_stream& log_;
  std::vector<entry> queued_;
  bool paused_ = false;
};

}  // namespace sarvel::core::detail
