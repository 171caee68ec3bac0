#pragma once
// A read pass over the partial file (indexing or integrity): the filter chain
// and the reader that feeds it.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_reader.hpp"

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace sarvel::core::detail {

struct core_impl::download_pass {
  boost::iostreams::filtering_ostream stream;
  // Kept by the step's canceller only: dropping it ends the read.
  boost::shared_ptr<file_reader> reader;
  // Set by a filter that refused bytes (a body past the size, bad gzip).
  boost::shared_ptr<bool> refused = boost::make_shared<bool>(false);
  // Flushes and closes the chain: an error code thrown there is returned; anything else, or
  // a refusal, marks `failed`.
  boost::system::error_code close(bool& failed) {
    try {
      stream.reset();
      if (*refused) failed = true;
    } catch (const boost::system::error_code& error) {
      return error;
    } catch (const boost::system::system_error& error) {
      return error.code();
    } catch (...) {
      failed = true;
    }
    return boost::system::error_code();
  }
};

}  // namespace sarvel::core::detail
