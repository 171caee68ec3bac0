#pragma once
// The one REST origin of the process ("https://" and the API host, or a test
// service's origin), which the facade hands over when it starts the engine.
#include <string>

namespace sarvel::datasync {

void set_rest_origin(const std::string& origin);
// Empty until set: requests then go nowhere.
std::string rest_origin();
// The "Host" value of the origin: its text after the scheme.
std::string rest_host();

}  // namespace sarvel::datasync
