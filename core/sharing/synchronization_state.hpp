#pragma once
// The holder through which the core publishes its public status to the
// synchronization service.
#include "core/util/event_source.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>

namespace sarvel::core::detail {

struct synchronization_state_info {
  std::int32_t state = 0;  // 0 paused, 1 idle, 2 index, 3 busy, 4 error
  boost::system::error_code error;
  boost::filesystem::path path;  // what the error concerns
};

class synchronization_state
    : public event_source_base<boost::function<void(const synchronization_state_info&)>,
                               const synchronization_state_info&> {
public:
  explicit synchronization_state(boost::asio::io_service& io) : event_source_base(io) {}
  virtual ~synchronization_state() = default;
};

}  // namespace sarvel::core::detail
