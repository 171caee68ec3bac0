#pragma once
// The "modified" values of the REST answers, read as the server writes them
// (no time-zone shift applied).
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <locale>
#include <string>

namespace sarvel::core::detail {

// The classic locale with a time input facet in its ISO extended format.
std::locale cloud_time_locale();
// Not-a-date-time when the text does not parse.
boost::posix_time::ptime parse_cloud_time(const std::string& text, const std::locale& locale);

}  // namespace sarvel::core::detail
