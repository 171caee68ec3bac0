#pragma once
// Turns an answer into the bytes to send, with its framing and any scripted
// fault, so that a session only writes pieces and pauses or closes.
#include "tools/cloud_emulator/cloud_emulator.hpp"

// The whole of Asio before any part of it or of Beast: the emulator's
// sources built on partial Asio headers crashed in the tests (every unit
// must see the same Asio).
#include <boost/asio.hpp>
#include <boost/asio/buffer.hpp>

namespace sarvel::test {

struct wire {
  std::vector<std::shared_ptr<const std::string>> pieces;
  std::uint64_t total = 0;
  // Bytes sent before the pause or the close; total when neither.
  std::uint64_t cut = 0;
  std::chrono::milliseconds pause{0};
  bool close = false;  // close after the cut (after the whole answer when no pause)

  void add(std::shared_ptr<const std::string> piece);
  void add(std::string piece) { add(std::make_shared<const std::string>(std::move(piece))); }
  // Buffers over the bytes [from, to).
  std::vector<boost::asio::const_buffer> buffers(std::uint64_t from, std::uint64_t to) const;
};

// `head_only`: a HEAD answer (headers of the body, no body bytes).
wire make_wire(const answer& a, const response_style& style, const std::optional<fault>& f,
               bool head_only, bool keep_alive);

}  // namespace sarvel::test
