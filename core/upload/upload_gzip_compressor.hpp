#pragma once
// The gzip stage of an upload's probe and body. Each upload makes one or two
// of them; their zlib state comes from the shared block cache, so the next
// upload takes the blocks the last one freed instead of new large ones.
#include "core/util/block_cache.hpp"

#include <boost/iostreams/filter/gzip.hpp>

namespace sarvel::core::detail {

typedef boost::iostreams::basic_gzip_compressor<basic_block_cache_allocator<char>> upload_gzip_compressor;

// Default level, no file name or time in the header, 4 KiB of output buffer.
inline upload_gzip_compressor make_upload_gzip_compressor() {
  return upload_gzip_compressor(boost::iostreams::gzip_params(), 4096);
}

}  // namespace sarvel::core::detail
