#pragma once
// Hands out one shared space monitor per local folder and gives all of them
// the same limits. Lower layers (the HTTP client) ask it for the monitor of
// the folder they write into.
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace sarvel::core::detail {

class space_monitor;

class space_monitors_manager {
public:
  virtual ~space_monitors_manager() = default;
  virtual boost::shared_ptr<space_monitor> get_monitor(const boost::filesystem::path& folder) = 0;
  virtual void set_limits(std::uint64_t lower, std::uint64_t upper) = 0;
  virtual void reset() = 0;
};

}  // namespace sarvel::core::detail
