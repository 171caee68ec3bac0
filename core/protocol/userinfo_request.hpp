#pragma once
// The user information request: one GET on the WebDAV root whose
// "key: value" answer gives the uid and the concurrency limits.
#include <cstdint>
#include <map>
#include <string>
#include <boost/asio/steady_timer.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include "core/protocol/webdav_task_host.hpp"

namespace sarvel::core::detail {

struct userinfo_request_context {
  boost::function<void(const boost::system::error_code&)> result;  // empty: nothing handed back
  std::string url;
  std::uint32_t timeout_ms = 0;  // 0: none
  bool follow_up = false;
};

struct userinfo_request_info {
  boost::shared_ptr<userinfo_request_context> context;
  boost::shared_ptr<boost::asio::steady_timer> timer;
  std::map<std::string, std::string> user;  // the parsed user record; stays empty
};

// Lines split at LF (a CR before it stays in the line); key before the first
// colon, value after it without leading blanks and tabs; the first of a
// repeated key stays.
std::map<std::string, std::string> parse_userinfo_body(const std::string& body);

typedef boost::shared_ptr<webdav_task_host> webdav_host_ptr;
typedef boost::weak_ptr<stream_request> weak_stream_request;

void send_userinfo_get(const webdav_host_ptr& host, const boost::shared_ptr<userinfo_request_context>& context);
void on_userinfo_request(const webdav_host_ptr& host, const boost::system::error_code& error,
                         const weak_stream_request& request, const boost::shared_ptr<userinfo_request_info>& info);
void on_userinfo_response(const webdav_host_ptr& host, const boost::system::error_code& error, long status,
                          const boost::shared_ptr<sarvel::core::http::http_headers>& headers,
                          const weak_stream_request& request, const boost::shared_ptr<userinfo_request_info>& info);
void on_userinfo_body(const webdav_host_ptr& host, const boost::system::error_code& error, long status,
                      const boost::shared_ptr<class limited_text_sink>& body, const weak_stream_request& request,
                      const boost::shared_ptr<userinfo_request_info>& info);
void on_userinfo_timeout(const webdav_host_ptr& host, const boost::system::error_code& error,
                         const weak_stream_request& request,
                         const boost::weak_ptr<boost::asio::steady_timer>& timer);
void userinfo_request_ended(const webdav_host_ptr& host);
// Blocks until every pending request has ended; call outside the mutex.
void cancel_userinfo_requests(const webdav_host_ptr& host);

}  // namespace sarvel::core::detail
