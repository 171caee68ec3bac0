/*
 * Hashes a download's body as it is written and gives a digest only for a body that arrived
 * complete through one chain. Building an output chain counts it and adds the hashing filter after
 * the progress filter; the filter then feeds the accepted bytes in, and finish is called once at
 * the end.
 */
#include "core/managers/streamed_digest.hpp"

#include "core/digest/progress_filter.hpp"

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

streamed_digest::streamed_digest(std::uint64_t expected_size, bool whole)
    : expected_(expected_size), whole_(whole),
      digest_(whole ? boost::make_shared<digest>(digest_block_size(expected_size), expected_size)
                    : boost::shared_ptr<digest>()),
      sink_(digest_) {
  sha256_.reset();
}

void streamed_digest::add(const char* s, std::streamsize n) {
  if (finished_) return;
  if (whole_)
    sink_.write(s, n);
  else
    sha256_.update(s, static_cast<std::size_t>(n));
  bytes_ += static_cast<std::uint64_t>(n);
}

boost::shared_ptr<digest> streamed_digest::finish() {
  if (finished_) return {};
  finished_ = true;
  // The byte count alone is not enough: 40 bytes from one exchange and 60 from a second add up to
  // an expected 100, but two chains were built, so the result is empty.
  if (chains_ != 1 || bytes_ != expected_) return {};
  if (!whole_) return boost::make_shared<digest>(sha256_.final(), bytes_);
  sink_.close();
  return digest_;
}

void download_transfer_filter::push_into(boost::iostreams::filtering_istream& chain) {
  if (progress_) chain.push(*progress_);
}

void download_transfer_filter::push_into(boost::iostreams::filtering_ostream& chain) {
  if (progress_) chain.push(*progress_);
  if (streamed_) {
    streamed_->chain_built();
    chain.push(streamed_digest::filter(streamed_));
  }
}

}  // namespace sarvel::core::detail
