#pragma once
// The feature managers as the facade builds and drives them. Least shapes:
// each keeps what it is given; the work of each comes with its subsystem.
#include "core/managers/files_actions_manager.hpp"
#include "core/managers/gallerix_manager.hpp"
#include "core/managers/news_manager.hpp"
#include "core/managers/preview_manager.hpp"
#include "core/managers/quick_access_item_manager.hpp"
#include "core/managers/space_monitors_manager_impl.hpp"
#include "core/managers/update_manager.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/client_info.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <list>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class action_base_result;
class cloud_operations;
class common_db;
class core_impl;
class directory_contents_getter;
class disk_info;
class http_client;
class rest_api_stub;
class telemetry_manager;

}  // namespace sarvel::core::detail
