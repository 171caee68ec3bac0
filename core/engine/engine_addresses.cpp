// Where the special folders lie, the local path of a cloud path, and the
// WebDAV address of a sync path (the special folders have roots of their own).
#include "core/engine/core_impl.hpp"
#include "core/engine/url_join.hpp"
#include "core/sharing/special_folders.hpp"
#include "core/util/text.hpp"
#include "core/util/url_escape.hpp"

namespace sarvel::core::detail {

namespace {

// The WebDAV root of each special kind, 1 to 3.
const char* const special_roots[] = {"downloads", "photostream", "screenshots"};

// A cloud name that would leave its folder once it is a local name.
bool steps_outside(const std::string& segment) {
  return segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
         segment.find(':') != std::string::npos;
}

}  // namespace

std::string core_impl::special_folder_text(std::int32_t kind, bool* confirmed) const {
  if (confirmed) *confirmed = false;
  if (special_folders) {
    // Entries without a name only remember a folder's look.
    const auto range = special_folders->get<special_type_tag>().equal_range(kind);
    for (auto entry = range.first; entry != range.second; ++entry) {
      if (entry->url.empty()) continue;
      if (confirmed) *confirmed = entry->safe;
      return entry->url;
    }
  }
  if (system_folders) {
    const auto& by_kind = system_folders->get<system_kind_tag>();
    const auto listed = by_kind.find(kind);
    if (listed != by_kind.end()) {
      if (confirmed) *confirmed = true;
      return listed->url;
    }
  }
  // -1 marks a URL known not to be special: never the folder of a kind.
  if (kind == -1) return std::string();
  for (const auto& known : special_folder_urls)
    if (known.second == kind) return known.first;
  return std::string();
}

boost::filesystem::path core_impl::special_folder_local_path(std::int32_t kind, bool* confirmed) const {
  return local_path_of_cloud_path(special_folder_text(kind, confirmed));
}

boost::filesystem::path core_impl::local_path_of_cloud_path(const std::string& cloud_path) const {
  boost::filesystem::path local;
  std::string known_prefix;
  bool indexed = static_cast<bool>(trinity_index);
  std::size_t from = 0;
  while (from <= cloud_path.size()) {
    std::size_t slash = cloud_path.find('/', from);
    if (slash == std::string::npos) slash = cloud_path.size();
    const std::string segment = cloud_path.substr(from, slash - from);
    from = slash + 1;
    if (segment.empty()) continue;
    if (indexed) {
      append_url_path(known_prefix, segment);
      const trinity::const_iterator entry = trinity_index->lookup_path(known_prefix);
      if (entry != trinity_index->store.end()) {
        local /= entry->first;
        continue;
      }
      indexed = false;
    }
    // The result is joined to the sync folder: no converted name may climb out
    // of it, name a drive or a stream.
    if (steps_outside(segment)) return boost::filesystem::path();
    local /= utf8_to_wide(segment);
  }
  return local;
}

std::string core_impl::webdav_url(const boost::filesystem::path& relative, bool special) const {
  // A local name without a UTF-8 form (a lone surrogate) has no address; a
  // converted form would name another item.
  if (!relative.empty() && wide_to_utf8_strict(relative.generic_wstring()).empty()) return std::string();
  if (special) {
    const std::pair<std::int32_t, std::string> split = special_folder_split(relative);
    if (split.first >= 1 && split.first <= 3)
      return join_url_path(special_root_url(split.first), url_escape_reserved(split.second));
    return join_url_path(webdav_root_url(), url_escape_reserved(split.second));
  }
  const std::string cloud_path = cloud_path_of_local_path(relative);
  if (cloud_path.empty()) return std::string();
  return join_url_path(webdav_root_url(), url_escape_reserved(cloud_path));
}

std::string core_impl::special_root_url(std::int32_t kind) const {
  return join_url_path(webdav_origin(), special_roots[kind - 1]);
}

}  // namespace sarvel::core::detail
