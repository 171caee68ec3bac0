/*
 * Finds blocks of a reference digest in a byte stream with a window that slides one byte at a
 * time: a cheap rolling checksum picks candidates and the window's MD5 confirms them. The diff
 * sink records copy and literal runs in stream order, and at close also looks for the reference's
 * shorter last block. The patch sink feeds a diff sink and at close rearranges its runs into the
 * reference's order, marking the gaps for fetching. The output is complete only after close.
 */
#include "core/digest/digest_match.hpp"
#include <map>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

// With length 100, a single copy of 100 is a full match and a single literal is none; one copy of
// 60, or a copy followed by a literal, is partial.
bool digest_diff::is_partial_match(std::uint64_t length) const {
  if (runs.empty()) return false;
  if (runs.size() == 1 && (runs[0].is_literal() || runs[0].length == length)) return false;
  return true;
}

// The offset needs no test: a local piece as long as the whole local content can only start at 0.
bool digest_patch::differs_from_local(std::uint64_t length) const {
  return !(pieces.size() == 1 && !pieces[0].from_remote && pieces[0].length == length);
}

// position is the stream offset of the window's first byte, and fill is the window's length. Bytes
// between emitted and position are a literal not yet recorded. The sinks share this by pointer
// because Boost.Iostreams copies the devices it is given.
struct digest_diff_sink::state {
  digest_diff_ptr output;
  digest_ptr reference;
  boost::shared_ptr<digest_build_sink> builder;
  digest_hook hook;
  std::vector<std::uint8_t> ring;
  std::uint32_t start = 0;
  std::uint32_t fill = 0;
  std::uint64_t emitted = 0;
  std::uint64_t position = 0;
  rollsum sum;
  bool closed = false;
  // Most windows match no weak checksum; a bit per hashed value rejects
  // them before the hash-set lookup.
  std::vector<std::uint64_t> weak_filter;

  // Keeps the top 20 bits of the product, so the result fits the filter of 2^20 bits without a
  // range check.
  static std::uint32_t filter_bit(std::uint32_t v) { return (v * 2654435761u) >> 12; }
  bool maybe_weak(std::uint32_t v) const {
    const std::uint32_t bit = filter_bit(v);
    return (weak_filter[bit >> 6] >> (bit & 63)) & 1;
  }

  md5_hash window_md5(std::uint32_t length) const {
    md5_hasher h;
    h.reset();
    const std::uint32_t ring_length = static_cast<std::uint32_t>(ring.size());
    // The window may wrap: with a ring of 8, start 6 and length 5, two bytes come from the end and
    // three from the front.
    const std::uint32_t first = std::min(length, ring_length - start);
    h.update(ring.data() + start, first);
    if (first < length) h.update(ring.data(), length - first);
    return h.final();
  }

  // A window of length bytes at position matched the reference at f.
  void emit_copy(std::uint64_t f, std::uint64_t length) {
    auto& runs = output->runs;
    // The pending literal goes first to keep stream order, and it stops the next test from joining
    // copies that have a literal between them.
    if (position > emitted) runs.push_back({position - emitted, digest_diff::literal});
    if (!runs.empty() && !runs.back().is_literal() && runs.back().source_offset + runs.back().length == f)
      runs.back().length += length;
    else
      runs.push_back({length, f});
  }

  std::uint64_t try_window(std::uint32_t length) const {
    const std::uint32_t v = sum.value();
    if (!maybe_weak(v) || !reference->has_weak_sum(v)) return no_frame;
    return digest_find_block(*reference, window_md5(length), v, &position);
  }
};

digest_diff_sink::digest_diff_sink(const digest_diff_ptr& output, const digest_ptr& to_build,
                                   const digest_ptr& reference, const digest_hook& hook)
    : state_(boost::make_shared<state>()) {
  state& st = *state_;
  st.output = output;
  st.reference = reference;
  st.hook = hook;
  if (to_build) st.builder = boost::make_shared<digest_build_sink>(to_build, hook);
  st.ring.resize(reference ? reference->block_size : 0);
  st.weak_filter.assign((1u << 20) / 64, 0);
  if (reference)
    for (std::uint32_t v : reference->weak_sums) {
      const std::uint32_t bit = state::filter_bit(v);
      st.weak_filter[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    }
}

std::streamsize digest_diff_sink::write(const char* s, std::streamsize n) {
  state& st = *state_;
  if (st.closed) return n;
  if (st.builder) st.builder->write(s, n);
  const auto* p = reinterpret_cast<const std::uint8_t*>(s);
  const std::uint32_t ring_length = static_cast<std::uint32_t>(st.ring.size());
  if (ring_length == 0) {
    st.position += static_cast<std::uint64_t>(n);
  } else {
    std::uint8_t* ring = st.ring.data();
    for (std::streamsize k = 0; k < n; ++k) {
      const std::uint8_t b = p[k];
      std::uint32_t i = st.start + st.fill;
      if (i >= ring_length) i -= ring_length;
      if (st.fill < ring_length) {
        st.sum.rotate(&b, nullptr);
        ++st.fill;
      } else {
        // The oldest byte must leave the sum before ring[i] is written, because in a full ring i
        // is the old start.
        st.sum.rotate(&b, ring + st.start);
        if (++st.start == ring_length) st.start = 0;
        ++st.position;
      }
      ring[i] = b;
      if (st.fill == ring_length) {
        const std::uint64_t f = st.try_window(ring_length);
        if (f != no_frame) {
          // emit_copy reads position as the start of the match, so it has to run before position
          // moves past the window.
          st.emit_copy(f, ring_length);
          st.position += ring_length;
          st.emitted = st.position;
          st.start = 0;
          st.fill = 0;
          st.sum.reset();
        }
      }
    }
  }
  if (st.hook && *st.hook) (*st.hook)();
  return n;
}

void digest_diff_sink::close() {
  state& st = *state_;
  if (st.closed) return;
  st.closed = true;
  if (st.builder) st.builder->close();
  const std::uint32_t ring_length = static_cast<std::uint32_t>(st.ring.size());
  // A reference of 10 bytes in blocks of 4 has a tail of 2. It is searched for only in the bytes
  // still in the ring.
  const std::uint32_t t = ring_length ? static_cast<std::uint32_t>(st.reference->size % ring_length) : 0;
  while (t > 0 && st.fill >= t) {
    st.sum.reset();
    for (std::uint32_t k = 0; k < t; ++k) st.sum.rotate(&st.ring[(st.start + k) % ring_length], nullptr);
    std::uint64_t f = st.try_window(t);
    while (f == no_frame && st.fill > t) {
      // Slides by one: the byte behind the window enters and the first one leaves to become
      // literal, so position rises as fill falls.
      st.sum.rotate(&st.ring[(st.start + t) % ring_length], &st.ring[st.start]);
      st.start = (st.start + 1) % ring_length;
      ++st.position;
      --st.fill;
      f = st.try_window(t);
    }
    if (f == no_frame) break;
    st.emit_copy(f, t);
    st.start = (st.start + t) % ring_length;
    st.fill -= t;
    st.position += t;
    st.emitted = st.position;
    st.sum.reset();
  }
  st.position += st.fill;
  st.fill = 0;
  if (st.position > st.emitted) st.output->runs.push_back({st.position - st.emitted, digest_diff::literal});
  st.emitted = st.position;
}

digest_patch_sink::digest_patch_sink(const digest_patch_ptr& output, const digest_ptr& to_build,
                                     const digest_ptr& reference, const digest_hook& hook)
    : output_(output),
      reference_(reference),
      diff_(boost::make_shared<digest_diff>()),
      diff_sink_(boost::make_shared<digest_diff_sink>(diff_, to_build, reference, hook)),
      closed_(boost::make_shared<bool>(false)) {}

std::streamsize digest_patch_sink::write(const char* s, std::streamsize n) {
  return diff_sink_->write(s, n);
}

void digest_patch_sink::close() {
  if (*closed_) return;
  *closed_ = true;
  diff_sink_->close();

  struct span {
    std::uint64_t stream_position;
    std::uint64_t length;
  };
  std::map<std::uint64_t, span> by_offset;
  // Offset in the stream, so literals count as well although they get no entry.
  std::uint64_t p = 0;
  for (const auto& r : diff_->runs) {
    if (!r.is_literal()) by_offset.emplace(r.source_offset, span{p, r.length});  // earlier run stays
    p += r.length;
  }

  // The entry moves on only when its neighbour neither overlaps nor continues it; otherwise the
  // neighbour is dealt with and the same entry is tried again.
  for (auto it = by_offset.begin(); it != by_offset.end();) {
    auto next = std::next(it);
    if (next == by_offset.end()) break;
    const std::uint64_t e = it->first + it->second.length;
    if (next->first < e) {
      const std::uint64_t next_end = next->first + next->second.length;
      if (next_end <= e) {
        by_offset.erase(next);
      } else {
        const std::uint64_t cut = e - next->first;
        const span trimmed{next->second.stream_position + cut, next->second.length - cut};
        by_offset.erase(next);
        by_offset.emplace(e, trimmed);  // an entry keyed e cannot exist: it would be next
      }
    } else if (next->first == e &&
               next->second.stream_position == it->second.stream_position + it->second.length) {
      // Touching in the reference is not enough: a joined piece is read from one place in the
      // stream, so the bytes must follow on there too.
      it->second.length += next->second.length;
      by_offset.erase(next);
    } else {
      it = next;
    }
  }

  auto& pieces = output_->pieces;
  std::uint64_t r = 0;
  for (const auto& entry : by_offset) {
    // A remote offset counts in the reference, a local one in the stream. With a reference of 12
    // and one copy covering 4 to 8, the pieces are remote 4, local 4, remote 4.
    if (entry.first > r) pieces.push_back({entry.first - r, r, true});
    pieces.push_back({entry.second.length, entry.second.stream_position, false});
    r = entry.first + entry.second.length;
  }
  const std::uint64_t size = reference_ ? reference_->size : 0;
  if (size > r) pieces.push_back({size - r, r, true});
  // An empty reference still gets one piece, so that differs_from_local(0) can return false.
  if (pieces.empty()) pieces.push_back({0, 0, false});
}

}  // namespace sarvel::core::detail
