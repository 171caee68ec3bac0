// The WebDAV URL of a synchronised path.
#include "core/engine/core_impl.hpp"
#include "core/util/text.hpp"

#include <cstring>

namespace sarvel::core::detail {

namespace {

std::string request_url_escape(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  static const char reserved[] = " \"`#%&'*+,:;<>?[]^{|}";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || std::strchr(reserved, c) != nullptr) {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string core_impl::request_url(const boost::filesystem::path& path, bool) const {
  std::string cloud_path;
  const auto entry = trinity_index->store.find(path);
  if (entry != trinity_index->store.end()) {
    cloud_path = trinity_index->cloud_url(entry);
  } else {
    cloud_path = wide_to_utf8_strict(path.generic_wstring());
    if (cloud_path.empty() && !path.empty()) return std::string();
  }
  if (cloud_path.empty() && !path.empty()) return std::string();
  return webdav_url + "/disk/" + request_url_escape(cloud_path);
}

}  // namespace sarvel::core::detail
