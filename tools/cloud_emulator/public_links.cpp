// Publishing on the emulated disk, by PROPPATCH or by an upload that asks for it.
#include "tools/cloud_emulator/public_links.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sarvel::test {

std::string publish_item(cloud_tree_model& model, webdav_settings& settings, const std::string& path) {
  const auto item = model.find(path);
  if (!item) return std::string();
  // A published item returns here, so a later change of public_origin does not alter its link.
  if (!item->public_url.empty()) return item->public_url;
  std::string link;
  {
    // Held only while the origin is read; it is released before the tree is called again.
    std::lock_guard<std::mutex> lock(settings.mutex);
    link = settings.public_origin + item->resource_id;
  }
  model.publish(path, link);
  return link;
}

bool upload_asks_publishing(const request_record& r) {
  std::string value = r.header("Content-Disposition");
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // With case and spaces gone, "Attachment; Public = TRUE" becomes "attachment;public=true" and
  // matches.
  value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
  return value.find("public=true") != std::string::npos;
}

}  // namespace sarvel::test
