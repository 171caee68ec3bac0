#pragma once
// What the interface shows of a cloud listing entry: its media type and its
// modification time in local time.
#include "core/util/directory_contents_item.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <map>
#include <string>

namespace sarvel::core::detail {

// Fills the extension -> media type table (lower-case extensions), once at start-up.
void set_media_type_table(std::map<std::string, std::string> table);
// The table every process starts with: 122 extensions.
std::map<std::string, std::string> default_media_type_table();

// Empty for a folder or an extension the table does not hold.
std::string media_type_of(const directory_contents_item& entry);
// Not-a-date when the time cannot be converted (before 1970 among others).
boost::posix_time::ptime local_modified(const directory_contents_item& entry);

}  // namespace sarvel::core::detail
