/*
 * Keeps one origin string for the process behind a mutex, with setter and getters going through
 * the same function-local static.
 */
#include "core/datasync/datasync_origin.hpp"

#include <mutex>

namespace sarvel::datasync {

namespace {

struct origin_value {
  std::mutex mutex;
  std::string text;
};

// Built on first use, so calls from other static initializers find it ready.
origin_value& held() {
  static origin_value value;
  return value;
}

}  // namespace

void set_rest_origin(const std::string& origin) {
  origin_value& v = held();
  std::lock_guard<std::mutex> lock(v.mutex);
  v.text = origin;
}

std::string rest_origin() {
  origin_value& v = held();
  std::lock_guard<std::mutex> lock(v.mutex);
  return v.text;
}

std::string rest_host() {
  const std::string origin = rest_origin();
  const auto scheme = origin.find("://");
  return scheme == std::string::npos ? origin : origin.substr(scheme + 3);
}

}  // namespace sarvel::datasync
