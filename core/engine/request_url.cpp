// The WebDAV URL of a synchronised path.
#include "core/engine/core_impl.hpp"
#include "core/util/text.hpp"
#include "core/util/url_escape.hpp"


namespace sarvel::core::detail {


std::string core_impl::request_url(const boost::filesystem::path& path, bool special) const {
  // Inside a special folder the cloud serves the kind's own root, whatever the folder's name.
  if (special) {
    const std::int32_t kind = special_folder_split(path).first;
    if (kind >= 1 && kind <= 3) return webdav_url(path, true);
    // A special folder itself, known from the server's list or not yet
    // confirmed by it, is named by its kind all the same: the folder's
    // creation asks for that root, never for a folder of its cloud name.
    const std::int32_t own = is_special_folder(path) ? special_kind_of(path) : 0;
    if (own >= 1 && own <= 3) return special_root_url(own);
  }
  std::string cloud_path;
  // A local name without a UTF-8 form (a lone surrogate from the disk) has no
  // cloud form either, also when the index lists it.
  if (!path.empty() && wide_to_utf8_strict(path.generic_wstring()).empty()) return std::string();
  const auto entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) {
    cloud_path = trinity_index->cloud_url(entry);
  } else {
    cloud_path = wide_to_utf8_strict(path.generic_wstring());
    if (cloud_path.empty() && !path.empty()) return std::string();
  }
  if (cloud_path.empty() && !path.empty()) return std::string();
  return webdav_base + "/disk/" + url_escape_reserved(cloud_path);
}

}  // namespace sarvel::core::detail
