#include "core/util/listing_entry.hpp"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <exception>
#include <mutex>

namespace sarvel::core::detail {
namespace {

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::string>& media_types() {
  static std::map<std::string, std::string> table;
  return table;
}

}  // namespace

void set_media_type_table(std::map<std::string, std::string> table) {
  std::lock_guard<std::mutex> lock(table_mutex());
  media_types() = std::move(table);
}

std::string media_type_of(const directory_contents_item& entry) {
  if (entry.type == 1) return {};
  const std::size_t dot = entry.name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : entry.name.substr(dot + 1);
  // ASCII only: other letters are left as the service wrote them.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::lock_guard<std::mutex> lock(table_mutex());
  const auto found = media_types().find(extension);
  return found == media_types().end() ? std::string() : found->second;
}

boost::posix_time::ptime local_modified(const directory_contents_item& entry) {
  if (entry.modified.is_special()) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  try {
    // Refuses times before 1970 and times the C run time cannot convert.
    return boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(entry.modified);
  } catch (const std::exception&) {
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
}

}  // namespace sarvel::core::detail
