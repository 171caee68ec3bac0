#pragma once
// Builds a new version of a file from the blocks of the old one that it
// still contains, leaving gaps for the blocks fetched from the server later.
#include "core/fs/stream_buffer.hpp"
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

struct patch_block {
  std::uint64_t size = 0;
  std::uint64_t source_offset = 0;  // in the old file; only when not remote
  bool remote = false;
};

class patch_copier {
public:
  using handler_type = boost::function<void(const boost::system::error_code&)>;
  using block_list = std::vector<patch_block>;

  class implementation : public boost::enable_shared_from_this<implementation> {
  public:
    implementation(boost::asio::io_context& io, const boost::filesystem::path& target,
                   const boost::filesystem::path& source, const boost::shared_ptr<const block_list>& blocks,
                   const handler_type& handler);
    void start();
    void cancel();

  private:
    void step();
    void on_read(const boost::system::error_code& error, std::uint64_t bytes, std::uint64_t asked);
    void write();
    void on_write(const boost::system::error_code& error, std::uint64_t bytes);
    void finish(const boost::system::error_code& error);

    boost::recursive_mutex mutex_;
    boost::asio::io_context& io_;
    boost::filesystem::path source_;
    std::unique_ptr<file_reader> reader_;
    std::unique_ptr<tmp_writer> writer_;
    boost::shared_ptr<const block_list> blocks_;
    handler_type handler_;
    std::uint64_t block_position_ = 0;
    std::uint32_t index_ = 0;
    std::uint64_t block_copied_ = 0;
    boost::shared_ptr<stream_buffer> ring_;
  };

  explicit patch_copier(boost::asio::io_context& io);
  ~patch_copier();
  patch_copier(const patch_copier&) = delete;
  patch_copier& operator=(const patch_copier&) = delete;

  // Handler(error), called once. Blocks whose bytes lie outside the source
  // file are refused with invalid_argument before anything is written.
  void async_copy(const boost::filesystem::path& target, const boost::filesystem::path& source,
                  const boost::shared_ptr<const block_list>& blocks, const handler_type& handler);
  void cancel();

private:
  boost::asio::io_context& io_;
  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
