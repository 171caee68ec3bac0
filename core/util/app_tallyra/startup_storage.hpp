#pragma once
// The cached answer of the start-up request, and the interface through which
// the start-up controller reads and replaces it.
#include <cstdint>
#include <list>
#include <string>

namespace app_tallyra {

class startup_storage {
public:
  struct data {
    std::string uuid;
    std::int64_t update_time = 0;
    std::list<std::string> report_urls;  // each ends in "/report", none repeated

    // A compact 32-digit uuid and at least one report URL.
    bool is_valid() const;
    // More than a day away from now, in either direction.
    bool is_outdated() const;
  };

  virtual ~startup_storage() = default;
  virtual void get_data(data& out) = 0;
  virtual bool set_data(const data& in) = 0;
};

}  // namespace app_tallyra
