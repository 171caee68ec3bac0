#pragma once
// What the WebDAV endpoints answer beyond the disk model: the element prefix
// of multistatus answers, the quota, the origin of public links.
#include "tools/cloud_emulator/download_get.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::test {

struct webdav_settings {
  mutable std::mutex mutex;
  // "d", "D" or "" (the DAV: namespace as the default one).
  std::string prefix = "d";
  // PUT answers 507 once the stored bytes would pass it; 0 means no quota.
  std::uint64_t quota = 0;
  // 507 answers carry {"code":234}: the owner's quota of a shared folder.
  bool owner_quota = false;
  // Origin of public links made by PROPPATCH.
  std::string public_origin = "https://qrn.example/d/";
  // Scripted GET shapes by disk path (download_get.hpp).
  std::map<std::string, download_get_behaviour> download_gets;
};

}  // namespace sarvel::test
