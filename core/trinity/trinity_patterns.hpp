#pragma once
// The compiled patterns an index owns (kept out of trinity.hpp: regex is heavy).
#include <boost/regex.hpp>
#include <memory>

namespace sarvel::core::detail {

struct trinity_patterns {
  std::unique_ptr<boost::regex> ignore;
};

}  // namespace sarvel::core::detail
