#pragma once
// Whole-file content digest of a local file, built as the file streams in.
#include "core/digest/digest.hpp"
#include "core/util/event_source.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/iostreams/filtering_stream.hpp>

namespace sarvel::core::detail {

class file_reader;

class digest_calculator {
public:
  typedef boost::function<void(const boost::system::error_code&, const boost::shared_ptr<digest>&)> handler_type;

  // Holds the reader of one calculation; dropping it closes the file.
  struct digest_calculate_canceller {
    boost::shared_ptr<file_reader> reader;
  };

  // The handler runs once on the I/O service; on a read error or a cancel
  // (995) it gets the digest of the bytes read until then. The reader lives
  // only in the returned canceller: releasing it stops the read like cancel.
  static boost::shared_ptr<request_canceller> calculate_file_digest(boost::asio::io_context& io,
                                                                    const boost::filesystem::path& file,
                                                                    const handler_type& handler);

  static void cancel(const boost::shared_ptr<digest_calculate_canceller>& canceller);

private:
  static void on_read(const boost::system::error_code& error, const boost::shared_ptr<digest>& d,
                      const boost::shared_ptr<boost::iostreams::filtering_ostream>& stream,
                      const handler_type& handler);
};

inline boost::shared_ptr<request_canceller> calculate_file_digest(boost::asio::io_context& io,
                                                                  const boost::filesystem::path& file,
                                                                  const digest_calculator::handler_type& handler) {
  return digest_calculator::calculate_file_digest(io, file, handler);
}

}  // namespace sarvel::core::detail
