#pragma once
// The REST calls of the core: a resource path under the REST API origin, one
// result out.
#include "core/http/rest_caller.hpp"

namespace sarvel::core::detail {

class rest_api_stub : public rest_caller {
public:
  using rest_caller::completion;
};

}  // namespace sarvel::core::detail
