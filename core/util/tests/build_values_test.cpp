#include "core/util/build_values.hpp"

#include <gtest/gtest.h>

namespace bv = sarvel::util::build_values;

// The default build must never point at a real service.
TEST(BuildValues, DefaultHostsArePlaceholders) {
  for (const std::string* host : {&bv::webdav_host(), &bv::api_host(), &bv::oauth_host(), &bv::log_store_host(),
                                  &bv::portal_host(), &bv::connectivity_check_host()}) {
    ASSERT_GE(host->size(), 8u);
    EXPECT_EQ(host->substr(host->size() - 8), ".example") << *host;
  }
  EXPECT_FALSE(bv::oauth_client_id().empty());
}
