// Least shapes of the transfer life cycle: the speed meters, the digests that
// go to the bank once it is open, and the tree hasher call, which records
// nothing until the hasher is a core member.
#include "core/digest/digest_bank.hpp"
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

void core_impl::record_transfer_bytes(speed_meter& meter, std::uint64_t bytes, const duration& elapsed) {
  meter.add(bytes, elapsed, now());
}

void core_impl::update_tree_hash(const boost::filesystem::path&) {}

void core_impl::write_digest(const boost::shared_ptr<digest>& value) {
  // A digest without frames says nothing the listing does not.
  // While the bank is not open the add answers 995 and nothing is kept.
  if (bank && value && value->frame_count() != 0)
    bank->async_add_content(value, [](const boost::system::error_code&) {});
}

void core_impl::write_downloaded_digest(const boost::shared_ptr<digest>& value) { write_digest(value); }

void core_impl::write_copied_digest(const sha256_hash&, const file_record&) {}

}  // namespace sarvel::core::detail
