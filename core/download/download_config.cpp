// Least shape of the remote configuration's answer: the two values the
// download steps read. Asking for the configuration, and the other keys, come
// with the configuration's own room.
#include "core/engine/core_impl.hpp"
#include "core/util/text.hpp"

#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

void core_impl::on_remote_config(std::int32_t error,
                                 const boost::shared_ptr<const std::map<std::string, std::string>>& values) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (error != 0) return;
  const auto value_of = [&values](const char* key) -> boost::optional<std::string> {
    if (!values) return boost::none;
    const auto found = values->find(key);
    if (found == values->end()) return boost::none;
    return found->second;
  };
  apply_delta_range_header_max_length(value_of("DeltaRangeHeaderMaxLength"));
  // Mismatches of one path that end quietly before the restore report; 0 reports the first.
  const auto retry_policy = value_of("RetryPolicy");
  std::uint32_t limit = 0;
  download_mismatch_limit = retry_policy && parse_decimal_u32(*retry_policy, limit) ? limit : 0;
}

}  // namespace sarvel::core::detail
