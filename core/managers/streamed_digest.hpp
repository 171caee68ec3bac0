#pragma once
// The digest of a download's body built from the bytes as its file takes
// them. A file written whole in one exchange then needs no second pass over
// it: the bytes hashed are those the file accepted, in their order, which is
// what a read-back would find there. A resumed file has bytes from before
// that never passed here, so it is read back as before.
#include "core/digest/digest.hpp"
#include "core/http/generic_request_info.hpp"
#include "core/util/hash.hpp"

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/write.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace sarvel::core::detail {

class progress_filter;

class streamed_digest {
public:
  // For a body of `expected_size` bytes. `whole`: every value a read-back
  // gives, frames sized as it sizes them; else the SHA-256 alone, all that a
  // check against the cloud's hash reads.
  streamed_digest(std::uint64_t expected_size, bool whole);

  // Pushed right before the file: hashes what the file accepted.
  class filter {
  public:
    typedef char char_type;
    struct category : boost::iostreams::output_filter_tag, boost::iostreams::multichar_tag,
                      boost::iostreams::optimally_buffered_tag {};

    explicit filter(boost::shared_ptr<streamed_digest> state) : state_(std::move(state)) {}
    // Hashed in large pieces, not in the chain's default of 128 bytes.
    std::streamsize optimal_buffer_size() const { return 0x10000; }
    template <class Sink>
    std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
      const std::streamsize accepted = boost::iostreams::write(sink, s, n);
      if (accepted > 0) state_->add(s, accepted);
      return accepted;
    }

  private:
    boost::shared_ptr<streamed_digest> state_;
  };

  // The digest when exactly the expected bytes passed, from the body's first
  // byte, through one chain; empty otherwise (a second exchange, a short or
  // long body), and then the file is read back.
  boost::shared_ptr<digest> finish();
  // A chain was built for an exchange: a second one means the body restarted.
  void chain_built() { ++chains_; }

private:
  void add(const char* s, std::streamsize n);

  const std::uint64_t expected_;
  const bool whole_;
  boost::shared_ptr<digest> digest_;
  digest_build_sink sink_;
  sha256_hasher sha256_;
  std::uint64_t bytes_ = 0;
  int chains_ = 0;
  bool finished_ = false;
};

// A download's filter: the progress filter, then the streamed digest when there is one.
class download_transfer_filter : public transfer_filter {
public:
  download_transfer_filter(boost::shared_ptr<progress_filter> progress, boost::shared_ptr<streamed_digest> streamed)
      : progress_(std::move(progress)), streamed_(std::move(streamed)) {}
  void push_into(boost::iostreams::filtering_istream& chain) override;
  void push_into(boost::iostreams::filtering_ostream& chain) override;

private:
  boost::shared_ptr<progress_filter> progress_;
  boost::shared_ptr<streamed_digest> streamed_;
};

}  // namespace sarvel::core::detail
