#pragma once
// A restore uploader that keeps what the engine asks of it, for the tests of
// the engine's side; the uploader's own work is tested with the managers.
#include "core/managers/restore_uploader.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class kept_restore_uploads : public restore_uploader {
public:
  struct offer {
    boost::filesystem::path path;
    std::string md5;
    std::string sha256;
    std::uint64_t size = 0;
  };
  void prune() override { ++prunes; }
  void upload(const boost::filesystem::path& path, const std::string& md5, const std::string& sha256,
              std::uint64_t size) override {
    offers.push_back(offer{path, md5, sha256, size});
  }
  void resume() override { ++resumes; }
  void stop() override { ++stops; }
  std::vector<std::int32_t> telemetry_events() override { return {}; }

  std::vector<offer> offers;
  int prunes = 0;
  int resumes = 0;
  int stops = 0;
};

}  // namespace sarvel::core::detail
