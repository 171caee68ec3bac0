#pragma once
// The description of one request handed to the core's HTTP client.
#include "core/http/http_message.hpp"

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

namespace sarvel::core::detail {

// A filter that the client pushes into the body chain of a transfer
// (progress, digests): into the request body chain of an upload and the
// response body chain of a download.
class transfer_filter {
public:
  virtual ~transfer_filter() = default;
  virtual void push_into(boost::iostreams::filtering_istream& chain) = 0;
  virtual void push_into(boost::iostreams::filtering_ostream& chain) = 0;
};

struct generic_request_info {
  typedef std::map<std::string, std::string> parameters;

  generic_request_info(std::string method_value, std::string base_url_value, std::string path_value,
                       parameters query_value, sarvel::core::http::http_headers headers_value,
                       std::string body_value, bool direct_value, bool gzip_value)
      : method(std::move(method_value)), base_url(std::move(base_url_value)), path(std::move(path_value)),
        query(std::move(query_value)), headers(std::move(headers_value)), body(std::move(body_value)),
        direct(direct_value), gzip(gzip_value) {}

  generic_request_info(std::string method_value, std::string raw_url_value,
                       sarvel::core::http::http_headers headers_value, std::string body_value, bool direct_value,
                       boost::shared_ptr<transfer_filter> filter_value, bool gzip_value)
      : method(std::move(method_value)), raw_url(std::move(raw_url_value)), headers(std::move(headers_value)),
        body(std::move(body_value)), direct(direct_value), filter(std::move(filter_value)), gzip(gzip_value) {}

  std::string full_url;
  std::string method;
  std::string base_url;
  std::string path;
  parameters query;
  std::string raw_url;
  sarvel::core::http::http_headers headers;
  std::string body;
  std::string log_tag;
  bool direct = false;
  bool no_internet_test = false;
  boost::shared_ptr<transfer_filter> filter;
  bool gzip = false;
};

}  // namespace sarvel::core::detail
