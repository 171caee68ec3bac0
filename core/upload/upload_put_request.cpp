// The PUT request of an upload: the body label of its log lines.
#include "core/upload/upload_values.hpp"

namespace sarvel::core::detail {

std::string upload_body_label(bool delta, bool gzip) {
  if (delta) return gzip ? " delta gzip" : " delta";
  return gzip ? " gzip" : "";
}

}  // namespace sarvel::core::detail
