#include "core/state/cloud_time.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sstream>

namespace sarvel::core::detail {

std::locale cloud_time_locale() {
  auto* facet = new boost::posix_time::time_input_facet();
  facet->set_iso_extended_format();
  return std::locale(std::locale::classic(), facet);
}

boost::posix_time::ptime parse_cloud_time(const std::string& text, const std::locale& locale) {
  boost::posix_time::ptime value;
  try {
    std::istringstream in(text);
    in.imbue(locale);
    in >> value;
    if (in.fail()) value = boost::posix_time::ptime();
  } catch (const std::exception&) {
    value = boost::posix_time::ptime();
  }
  return value;
}

}  // namespace sarvel::core::detail
