// Local paths to cloud paths through the index's cloud names, the split at
// the special folders, the locked lookups other threads use, and URL joining.
#include "core/engine/core_impl.hpp"
#include "core/engine/url_join.hpp"
#include "core/fs/path_rules.hpp"
#include "core/sharing/special_folders.hpp"
#include "core/util/text.hpp"

namespace sarvel::core::detail {

std::string url_origin(const std::string& url) {
  std::size_t i = 0;
  while (i < url.size()) {
    if (url[i] != '/') {
      ++i;
      continue;
    }
    if (i + 1 < url.size() && url[i + 1] == '/') {
      i += 2;  // the pair after the scheme
      continue;
    }
    return url.substr(0, i);
  }
  return url;
}

void append_url_path(std::string& a, const std::string& b) {
  if (b.empty()) return;
  if (a.empty()) {
    a = b.front() == '/' ? b.substr(1) : b;
    return;
  }
  const bool a_slash = a.back() == '/';
  const bool b_slash = b.front() == '/';
  if (a_slash && b_slash)
    a.append(b, 1, std::string::npos);
  else if (a_slash || b_slash)
    a += b;
  else
    a += "/" + b;
}

std::string join_url_path(const std::string& a, const std::string& b) {
  std::string joined = a;
  append_url_path(joined, b);
  return joined;
}

bool has_path_separator(const std::wstring& text) { return text.find_first_of(L"\\/") != std::wstring::npos; }

namespace {

// Each component's cloud text, walking the index as far as it knows the path.
template <class Visit>
void walk_cloud_components(const trinity& index, const boost::filesystem::path& relative, Visit visit) {
  trinity::const_iterator at = index.store.end();
  bool descending = true;
  for (const auto& component : relative) {
    if (descending) {
      at = index.store.find_child(at, component.native());
      if (at == index.store.end()) descending = false;
    }
    std::string text;
    if (descending && !at->second.remote.is_null()) {
      text = at->second.remote_cloud_name();
      if (text.empty()) text = path_to_utf8_strict(component);
    } else {
      text = wide_to_utf8(component.wstring());
    }
    if (!visit(text)) return;
  }
}

}  // namespace

std::string core_impl::cloud_path_of_local_path(const boost::filesystem::path& relative) const {
  std::string joined;
  bool empty_component = false;
  walk_cloud_components(*trinity_index, relative, [&](const std::string& text) {
    if (text.empty()) {
      empty_component = true;
      return false;
    }
    append_url_path(joined, text);
    return true;
  });
  return empty_component ? std::string() : joined;
}

std::pair<std::int32_t, std::string> core_impl::special_folder_split(const boost::filesystem::path& relative) const {
  std::int32_t kind = -1;
  std::string collected;
  walk_cloud_components(*trinity_index, relative, [&](const std::string& text) {
    append_url_path(collected, text);
    if (kind != -1) return true;
    if (special_folders && !special_folders->empty()) {
      const auto& by_url = special_folders->get<special_url_tag>();
      const auto found = by_url.find(collected);
      if (found != by_url.end() && found->safe) {
        kind = found->kind;
        collected.clear();
      }
    } else {
      const auto found = special_folder_urls.find(collected);
      if (found != special_folder_urls.end()) {
        kind = found->second;
        if (kind != -1) collected.clear();
      }
    }
    return true;
  });
  return std::make_pair(kind, collected);
}

bool core_impl::is_special_folder_root(const boost::filesystem::path& relative) const {
  const auto split = special_folder_split(relative);
  return split.first != -1 && split.second.empty();
}

bool core_impl::is_in_photostream(const boost::filesystem::path& relative) const {
  return special_folder_split(relative).first == 2;
}

boost::filesystem::path core_impl::indexed_local_path(const std::string& cloud_path) const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!trinity_index->loaded) return boost::filesystem::path();
  const trinity::const_iterator entry = trinity_index->lookup_path(cloud_path);
  if (entry == trinity_index->store.end()) return boost::filesystem::path();
  const boost::filesystem::path local = trinity_index->store.path_of(entry);
  const bool directory = entry->second.local_is_directory() || entry->second.remote_is_directory();
  if (is_sync_excluded(local) || (directory ? is_excluded_directory(local) : is_excluded_file(local)))
    return boost::filesystem::path();
  return local;
}

std::string core_impl::indexed_cloud_path(const boost::filesystem::path& relative) const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (relative.empty()) return std::string();
  const trinity::const_iterator entry = trinity_index->store.find(relative);
  if (entry == trinity_index->store.end()) return std::string();
  return trinity_index->cloud_url(entry);
}

std::string core_impl::webdav_origin() const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return url_origin(webdav_base);
}

std::string core_impl::webdav_root_url() const { return join_url_path(webdav_origin(), "disk"); }

}  // namespace sarvel::core::detail
