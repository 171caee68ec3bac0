// The PUT request of an upload: the body label of its log lines.
#include "core/upload/upload_values.hpp"

namespace sarvel::core::detail {

std::string upload_body_label(bool delta, bool gzip) {
  if (delta) return gzip ? " delta gzip" : " delta";
  return gzip ? " gzip" : "";
}

std::uint64_t upload_final_answer_seconds(std::uint64_t size) {
  constexpr std::uint64_t step = 3145728;
  return 600 + size / step + (size % step != 0 ? 1 : 0);
}

}  // namespace sarvel::core::detail
