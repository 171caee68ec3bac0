#pragma once
// The REST calls of the core: a resource path under the REST API origin, one
// result and the answer's JSON tree out.
#include "core/http/rest_caller.hpp"

#include <boost/property_tree/ptree_fwd.hpp>

namespace sarvel::core::detail {

class rest_api_stub : public rest_caller {
public:
  using rest_caller::completion;

  // The REST API origin ("https://host", no path), a build value.
  virtual std::string base_url() const = 0;
};

class http_client;

// A stub over the build's REST API origin, or over `origin` when given; an
// empty token sends no "Authorization". Empty when the client is.
boost::shared_ptr<rest_api_stub> make_rest_api_stub(const boost::shared_ptr<http_client>& client,
                                                    const std::string& token, const std::string& origin = {});

}  // namespace sarvel::core::detail
