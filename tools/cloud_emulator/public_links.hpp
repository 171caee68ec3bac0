#pragma once
// Public links of the emulated disk: an item keeps the link it got first,
// through later publishes and moves.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <string>

namespace sarvel::test {

// Publishes the item when it is not public yet; answers its link, empty for a missing item.
std::string publish_item(cloud_tree_model& model, webdav_settings& settings, const std::string& path);
// A PUT whose "Content-Disposition" asks for publishing ("attachment; public=true").
bool upload_asks_publishing(const request_record& r);

}  // namespace sarvel::test
