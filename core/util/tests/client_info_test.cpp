#include "core/util/client_info.hpp"

#include <gtest/gtest.h>

namespace d = sarvel::core::detail;

TEST(ClientInfoJson, IdentityFieldsOnly) {
  struct {
    const char* name;
    void (*fill)(d::ClientInfo&);
    const char* text;
  } cases[] = {
      {"defaults", [](d::ClientInfo&) {}, "Sarvel {\"os\":\"windows\",\"dtype\":\"sarvel3\"}"},
      {"all identity fields",
       [](d::ClientInfo& c) {
         c.vsn = "3.0.8.2489";
         c.id = "AA";
         c.id2 = "BB";
         c.session_id = "0123456789abcdef0123456789abcdef";
         c.dstr = "dist";
         c.test_mode = true;
       },
       "Sarvel {\"os\":\"windows\",\"dtype\":\"sarvel3\",\"vsn\":\"3.0.8.2489\",\"id\":\"AA\",\"id2\":\"BB\","
       "\"session_id\":\"0123456789abcdef0123456789abcdef\",\"dstr\":\"dist\",\"test_mode\":\"true\"}"},
      {"start values stay out",
       [](d::ClientInfo& c) {
         c.token = "secret-token";
         c.uid = "42";
         c.sync_folder = L"C:\\root";
         c.settings_folder = L"C:\\settings";
         c.options["k"] = "v";
         c.group = 7;
         c.test_mode = false;  // never written as "false"
       },
       "Sarvel {\"os\":\"windows\",\"dtype\":\"sarvel3\"}"},
      {"quotes and line ends escaped",
       [](d::ClientInfo& c) { c.dstr = "a\"b\nc"; },
       "Sarvel {\"os\":\"windows\",\"dtype\":\"sarvel3\",\"dstr\":\"a\\\"b\\nc\"}"},
  };
  for (const auto& c : cases) {
    d::ClientInfo info;
    c.fill(info);
    EXPECT_EQ(c.text, d::ClientInfo::ToJson(info)) << c.name;
  }
}

TEST(ClientInfoJson, Defaults) {
  const d::ClientInfo info;
  EXPECT_EQ(-1, info.group);
  EXPECT_FALSE(info.test_mode);
  EXPECT_EQ(0, info.gallerix_enabled);
  EXPECT_EQ(0, info.gallerix_whole_history);
}
