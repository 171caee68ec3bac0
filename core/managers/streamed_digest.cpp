#include "core/managers/streamed_digest.hpp"

#include "core/digest/progress_filter.hpp"

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

streamed_digest::streamed_digest(std::uint64_t expected_size)
    : expected_(expected_size),
      digest_(boost::make_shared<digest>(digest_block_size(expected_size), expected_size)),
      sink_(digest_) {}

void streamed_digest::add(const char* s, std::streamsize n) {
  if (finished_) return;
  sink_.write(s, n);
  bytes_ += static_cast<std::uint64_t>(n);
}

boost::shared_ptr<digest> streamed_digest::finish() {
  if (finished_) return {};
  finished_ = true;
  if (chains_ != 1 || bytes_ != expected_) return {};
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
