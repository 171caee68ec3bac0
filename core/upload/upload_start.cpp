// Start of the upload task: the marker file of an interrupted upload.
#include "core/engine/core_impl.hpp"
#include "core/upload/upload_values.hpp"

namespace sarvel::core::detail {

std::string upload_marker_name(const sha256_hash& sha256) {
  const std::string text = sha256.to_base32() + "/upload";
  return "~" + md5_of_data(text.data(), text.size()).to_base32();
}

boost::filesystem::path core_impl::upload_marker_path(const sha256_hash& sha256) const {
  return tmp_path(upload_marker_name(sha256));
}

}  // namespace sarvel::core::detail
