#pragma once
// The SHA-256 and MD5 of a local file and its length, read in large chunks:
// what an upload's link request names. The frames of a full digest (each
// block's MD5 and rolling sum) would be a third and fourth pass over every
// byte, and nothing of an upload reads them.
#include "core/digest/digest.hpp"
#include "core/util/event_source.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace sarvel::core::detail {

typedef boost::function<void(const boost::system::error_code&, const boost::shared_ptr<digest>&)>
    content_hashes_handler;

// The handler runs once on the I/O service with a digest that holds the
// file's SHA-256, MD5 and size (no frames); on an error it gets the error.
// Cancelling the returned canceller stops the read (995).
boost::shared_ptr<request_canceller> calculate_content_hashes(boost::asio::io_context& io,
                                                              const boost::filesystem::path& file,
                                                              const content_hashes_handler& handler);

}  // namespace sarvel::core::detail
