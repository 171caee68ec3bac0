#pragma once
// The PROPPATCH task: sets or removes one property of the client's own
// namespace on a cloud item, confirmed by the multistatus answer.
#include <istream>
#include <string>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include "core/protocol/webdav_task_host.hpp"

namespace sarvel::core::detail {

class limited_text_sink;

struct proppatch_value : boost::enable_shared_from_this<proppatch_value> {
  typedef boost::function<void(const boost::shared_ptr<proppatch_value>&, bool, int)> completion;
  std::string name;
  std::string value;  // empty: remove the property
  boost::filesystem::path path;
  completion handler;

  proppatch_value(std::string n, std::string v, boost::filesystem::path p, completion h)
      : name(std::move(n)), value(std::move(v)), path(std::move(p)), handler(std::move(h)) {}
  void complete(bool success, int code);
};

// The "propertyupdate" body: set with the value escaped, or remove.
std::string proppatch_body(const std::string& name, const std::string& value);

typedef boost::shared_ptr<webdav_task_host> webdav_host_ptr;
typedef boost::shared_ptr<proppatch_value> proppatch_value_ptr;

void start_proppatch(const webdav_host_ptr& host, const std::string& key, const proppatch_value_ptr& value);
void on_proppatch_request(const webdav_host_ptr& host, const boost::system::error_code& error, const std::string& key,
                          const proppatch_value_ptr& value, const boost::shared_ptr<std::istream>& body,
                          const boost::shared_ptr<stream_request>& request);
void on_proppatch_body_sent(const webdav_host_ptr& host, const boost::system::error_code& error, const std::string& key,
                            const proppatch_value_ptr& value, const boost::shared_ptr<std::istream>& body,
                            const boost::shared_ptr<stream_request>& request);
void on_proppatch_response(const webdav_host_ptr& host, const boost::system::error_code& error, long status,
                           const std::string& key, const proppatch_value_ptr& value,
                           const boost::shared_ptr<sarvel::core::http::http_headers>& headers,
                           const boost::shared_ptr<stream_request>& request);
void on_proppatch_received(const webdav_host_ptr& host, const boost::system::error_code& error, long status,
                           const std::string& key, const proppatch_value_ptr& value,
                           const boost::shared_ptr<limited_text_sink>& sink,
                           const boost::shared_ptr<stream_request>& request);

}  // namespace sarvel::core::detail
