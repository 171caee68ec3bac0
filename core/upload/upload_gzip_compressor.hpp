#pragma once
// The gzip stage of an upload's probe and body. Each upload makes one or two
// of them; their zlib state is large blocks, which operator new takes from
// the blocks the last upload freed (core/util/large_blocks.cpp).
#include <boost/iostreams/filter/gzip.hpp>

namespace sarvel::core::detail {

typedef boost::iostreams::gzip_compressor upload_gzip_compressor;

// Default level, no file name or time in the header, 4 KiB of output buffer.
inline upload_gzip_compressor make_upload_gzip_compressor() {
  return upload_gzip_compressor(boost::iostreams::gzip_params(), 4096);
}

}  // namespace sarvel::core::detail
