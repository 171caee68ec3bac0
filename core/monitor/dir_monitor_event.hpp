#pragma once
// One change that a directory watcher reports, and the batch form in which
// the changes of one request reach their handler.
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <deque>

namespace sarvel::core::detail {

struct dir_monitor_event {
  // The values are shared with the users' own tables: keep them stable.
  enum event_type : std::int32_t {
    event_create = 1,
    event_delete = 2,
    event_modify = 3,
    event_rename_new = 4,
    event_rename_old = 5,
  };

  dir_monitor_event() = default;
  dir_monitor_event(event_type kind, boost::filesystem::path item) : type(kind), path(std::move(item)) {}

  event_type type = event_create;
  // Relative to the watched directory; users join it to the directory themselves.
  boost::filesystem::path path;
};

using dir_monitor_handler =
    boost::function<void(const boost::system::error_code&, const std::deque<dir_monitor_event>&)>;

}  // namespace sarvel::core::detail
