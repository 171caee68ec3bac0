#pragma once
// The chain a digest task reads a file into, shared by the full and the delta route.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>

namespace sarvel::core::detail {

class file_reader;

struct core_impl::digest_stream {
  // Large pieces through every link: the default of 128 bytes per filter costs a third of the speed.
  static constexpr std::uint32_t read_chunk = 0x40000;
  static constexpr std::streamsize link_buffer = 0x10000;
  static constexpr std::streamsize match_buffer = 0x1000;
  boost::iostreams::filtering_ostream chain;
  boost::shared_ptr<file_reader> reader;
};

// A file record read through links, through the core's test hook when one is set.
file_record digest_read_record(core_impl& core, boost::system::error_code& error, const boost::filesystem::path& p);
// Lets go of the file and closes the chain; an error code the chain throws comes back, anything
// else sets `failed`.
boost::system::error_code digest_stream_close(core_impl::digest_stream& stream, bool& failed);

}  // namespace sarvel::core::detail
