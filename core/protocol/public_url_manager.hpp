#pragma once
// Publishing and unpublishing cloud items through the REST API; a publish
// reads the item back for its public URL.
#include "core/util/errors.hpp"
#include "core/util/event_source.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

class rest_api_stub;
class telemetry_events;

class public_url_manager {
public:
  typedef boost::function<void(const rest_api_result&, const std::string&)> publish_callback;
  typedef boost::function<void(const rest_api_result&)> unpublish_callback;

  virtual ~public_url_manager() = default;
  // The text is the public URL on success.
  virtual boost::shared_ptr<request_canceller> publish(const std::string& path, publish_callback callback) = 0;
  virtual boost::shared_ptr<request_canceller> unpublish(const std::string& path, unpublish_callback callback) = 0;
};

// Empty when the stub or the telemetry is.
boost::shared_ptr<public_url_manager> make_public_url_manager(const boost::shared_ptr<rest_api_stub>& stub,
                                                              const boost::shared_ptr<telemetry_events>& telemetry,
                                                              std::ostream& log);

}  // namespace sarvel::core::detail
