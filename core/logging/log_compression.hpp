#pragma once
// Background gzip compression of a rotated log file.
#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

namespace sarvel::core::logging {

// Compresses `source` into the new file `archive` on the I/O service, then
// removes `source` (10 attempts). `slot` is held until the compression's
// objects are released. A failed compression keeps `source`; an archive name
// that is already taken is never written over and leaves `source` as it is.
void start_log_compression(boost::asio::io_service& io, const boost::filesystem::path& source,
                           const boost::filesystem::path& archive, boost::shared_ptr<void> slot);

}  // namespace sarvel::core::logging
