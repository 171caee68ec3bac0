// Least shapes of the digest life cycle: the table of digest deltas that the
// digest task's delta route fills and the upload reads.
#include "core/digest/digest.hpp"
#include "core/digest/digest_match.hpp"
#include "core/engine/core_impl.hpp"
#include "core/upload/upload_values.hpp"

namespace sarvel::core::detail {

sha256_hash upload_delta_id(const sha256_hash& base, const sha256_hash& content) {
  sha256_hasher hasher;
  hasher.reset();
  hasher.update(base.data(), base.size());
  hasher.update(content.data(), content.size());
  return hasher.final();
}

bool core_impl::compute_digest_delta(const boost::shared_ptr<const digest_diff>& diff,
                                     const boost::shared_ptr<digest>& built, const sha256_hash& from) {
  // A diff of one literal run reuses nothing; one whole copy run changes nothing.
  if (!diff || !built || !diff->is_partial_match(built->size)) return false;
  digest_delta delta;
  delta.diff = diff;
  delta.new_digest = built;
  delta.from = from;
  delta.to = built->sha256;
  digest_deltas[upload_delta_id(from, delta.to)] = delta;
  return true;
}

const core_impl::digest_delta* core_impl::find_digest_delta(const sha256_hash& from, const sha256_hash& to) const {
  const auto found = digest_deltas.find(upload_delta_id(from, to));
  return found == digest_deltas.end() ? nullptr : &found->second;
}

}  // namespace sarvel::core::detail
