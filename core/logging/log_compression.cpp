#include "core/logging/log_compression.hpp"

#include "core/fs/file_sink.hpp"
#include "core/fs/file_source.hpp"
#include "core/fs/stream_copier.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>

#include <limits>
#include <memory>

namespace sarvel::core::logging {

namespace fs = boost::filesystem;
namespace io = boost::iostreams;

namespace {

constexpr int removal_attempts = 10;
constexpr std::streamsize gzip_buffer = 4096;

// One compression: its streams, copier and clean-up timer live here until the
// last step lets go, which also frees the log's compression slot.
class compression_job : public boost::enable_shared_from_this<compression_job> {
public:
  compression_job(boost::asio::io_service& service, const fs::path& source, const fs::path& archive,
                  boost::shared_ptr<void> slot)
      : service_(service), source_(source), archive_(archive), slot_(std::move(slot)), cleanup_timer_(service) {}

  // Closing the gzip chain can throw; a destructor must not.
  ~compression_job() {
    try {
      if (output_) output_->reset();
    } catch (...) {
    }
  }

  void start() {
    boost::mutex::scoped_lock lock(rotation_mutex_);
    boost::system::error_code ec;
    // Never write into an archive that a failed rename left in place.
    if (fs::exists(archive_, ec)) return;
    try {
      output_ = std::make_unique<io::filtering_ostream>();
      // Level 9, deflate, 15-bit window, memory level 8, no name, no comment,
      // time 0: the header reads 1F 8B 08 00 00 00 00 00 02 FF.
      output_->push(io::gzip_compressor(io::gzip_params(9, io::zlib::deflated, 15, 8, io::zlib::default_strategy),
                                        gzip_buffer));
      output_->push(core::detail::file_sink(archive_, 0, service_, {}), gzip_buffer);
      input_ = std::make_unique<core::detail::file_source>(source_, 0, service_);
    } catch (...) {
      return;
    }
    copier_ = std::make_unique<core::detail::stream_copier>(service_);
    auto self = shared_from_this();
    copier_->copy(*input_, *output_, std::numeric_limits<std::uint64_t>::max(),
                  [self](const boost::system::error_code& error, std::uint64_t) { self->on_copied(error); });
  }

private:
  void on_copied(const boost::system::error_code& error) {
    boost::mutex::scoped_lock lock(rotation_mutex_);
    // A failed copy keeps the temporary file: it still holds the whole log.
    if (error) return;
    try {
      output_->reset();  // writes the gzip trailer and closes the archive
      if (output_->bad()) return;
      output_.reset();
      input_.reset();
    } catch (...) {
      return;
    }
    arm_cleanup(boost::posix_time::milliseconds(1), removal_attempts, &compression_job::on_remove_due);
  }

  void on_remove_due(int attempts) {
    boost::system::error_code ec;
    fs::remove(source_, ec);
    if (ec && attempts > 1) {
      arm_cleanup(boost::posix_time::milliseconds(200), attempts - 1, &compression_job::on_remove_due);
      return;
    }
    // A short grace before the objects go, as completions may still be unwinding.
    arm_cleanup(boost::posix_time::milliseconds(100), 0, &compression_job::on_release_due);
  }

  void on_release_due(int) {}

  void arm_cleanup(const boost::posix_time::time_duration& delay, int attempts, void (compression_job::*step)(int)) {
    cleanup_timer_.expires_from_now(delay);
    auto self = shared_from_this();
    cleanup_timer_.async_wait([self, attempts, step](const boost::system::error_code& ec) {
      if (ec) return;
      boost::mutex::scoped_lock lock(self->rotation_mutex_);
      ((*self).*step)(attempts);
    });
  }

  boost::asio::io_service& service_;
  fs::path source_;
  fs::path archive_;
  boost::shared_ptr<void> slot_;
  boost::mutex rotation_mutex_;
  std::unique_ptr<core::detail::file_source> input_;
  std::unique_ptr<io::filtering_ostream> output_;
  std::unique_ptr<core::detail::stream_copier> copier_;
  boost::asio::deadline_timer cleanup_timer_;
};

}  // namespace

void start_log_compression(boost::asio::io_service& service, const fs::path& source, const fs::path& archive,
                           boost::shared_ptr<void> slot) {
  boost::make_shared<compression_job>(service, source, archive, std::move(slot))->start();
}

}  // namespace sarvel::core::logging
