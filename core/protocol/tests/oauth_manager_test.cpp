#include "core/protocol/oauth_manager.hpp"

#include "core/http/http_client.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include "core/http/tests/test_log.hpp"
#include "tools/test_support/log_secrets.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <future>

namespace sarvel::core::detail {
namespace {

TEST(oauth_manager_test, form_escapes_every_typed_or_received_value) {
  oauth_token_request_parameters p{"a+b&c d@x.ru", "p/=!~ü", "id", "secret", "", ""};
  EXPECT_EQ("grant_type=password&username=a%2Bb%26c%20d@x.ru&password=p/=!~%C3%BC&client_id=id&client_secret=secret",
            oauth_token_form(p));
  p.captcha_key = "k+1";
  p.captcha_answer = "a b&grant_type=other";
  EXPECT_EQ("grant_type=password&username=a%2Bb%26c%20d@x.ru&password=p/=!~%C3%BC&client_id=id"
            "&client_secret=secret&x_captcha_key=k%2B1&x_captcha_answer=a%20b%26grant_type=other",
            oauth_token_form(p));
}

TEST(oauth_manager_test, token_answers_through_the_tunnel) {
  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  test::cloud_emulator emulator;
  test::cloud_account account;
  account.login = "ann@x.ru";
  account.password = "pa ss+1";
  account.uid = "4001";
  account.token = "tok-o";
  emulator.tree().add_account(account);
  test::test_log http_log;
  auto client = http_client::create(pool, {}, {});
  client->set_log(http_log.stream());
  // The token host is a build value: the emulator's CONNECT proxy serves it on 443.
  client->set_proxy("connect", "127.0.0.1", emulator.proxy_port(), boost::none, boost::none);
  auto manager = make_oauth_manager(client);
  ASSERT_TRUE(manager);
  const std::string id = sarvel::util::build_values::oauth_client_id();
  const std::string secret = sarvel::util::build_values::oauth_client_secret();

  struct test_case {
    const char* name;
    oauth_token_request_parameters parameters;
    bool captcha_mode;
    bool not_json;  // the answer is replaced by a short text
    std::int32_t kind, error_code, http_status;
    std::string token, uid, description;
  } cases[] = {
      {"granted", {"ann@x.ru", "pa ss+1", id, secret, "", ""}, false, false, 2, 6, 200, "tok-o", "4001", ""},
      {"wrong password", {"ann@x.ru", "nope", id, secret, "", ""}, false, false, 1, 6, 400, "", "",
       "login or password is not valid"},
      {"wrong client", {"ann@x.ru", "pa ss+1", "other", secret, "", ""}, false, false, 0, 5, 400, "", "",
       "Client not found"},
      {"captcha", {"ann@x.ru", "pa ss+1", id, secret, "", ""}, true, false, 3, 6, 200, "", "", ""},
      {"captcha answered", {"ann@x.ru", "pa ss+1", id, secret, "ck", "right"}, true, false, 2, 6, 200, "tok-o",
       "4001", ""},
      {"not json", {"ann@x.ru", "pa ss+1", id, secret, "", ""}, false, true, 0, 4, 200, "", "", ""},
  };
  for (const auto& c : cases) {
    if (c.captcha_mode) emulator.tree().require_captcha("ck", "right");
    if (c.not_json) {
      test::fault replaced;
      replaced.status_code = 200;
      emulator.script_fault("/token", replaced);
    }
    emulator.clear_requests();
    std::promise<oauth_token_result> promise;
    manager->request_token(c.parameters, [&promise](const oauth_token_result& r) { promise.set_value(r); });
    auto future = promise.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20))) << c.name;
    const auto result = future.get();
    EXPECT_EQ(c.kind, result.kind) << c.name;
    EXPECT_EQ(c.error_code, result.error_code) << c.name;
    EXPECT_EQ(c.http_status, result.http_status) << c.name;
    EXPECT_EQ(c.token, result.access_token) << c.name;
    EXPECT_EQ(c.uid, result.uid) << c.name;
    EXPECT_EQ(c.description, result.error_description) << c.name;
    // Each request went through a CONNECT of its own host.
    std::vector<test::request_record> seen;
    for (const auto& r : emulator.requests_seen()) {
      if (r.method == "CONNECT")
        EXPECT_EQ(sarvel::util::build_values::oauth_host() + ":443", r.target);
      else
        seen.push_back(r);
    }
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ("POST", seen[0].method);
    EXPECT_EQ("/token", seen[0].target);
    EXPECT_EQ(sarvel::util::build_values::oauth_host(), seen[0].header("Host")) << c.name;
    if (c.kind == 2) {
      EXPECT_EQ("31536000", result.lifetime);
    }
    if (c.kind == 3) {
      ASSERT_TRUE(result.captcha_info) << c.name;
      EXPECT_EQ("ck", result.captcha_info->captcha_key);
      EXPECT_EQ("image/png", result.captcha_info->content_type);
      ASSERT_TRUE(result.captcha_info->picture);
      ASSERT_GT(result.captcha_info->picture->size(), 8u);
      EXPECT_EQ('P', (*result.captcha_info->picture)[1]);
      // The picture is asked for without credentials.
      ASSERT_EQ(2u, seen.size());
      EXPECT_EQ("/captcha/ck.png", seen[1].target);
      EXPECT_FALSE(seen[1].has_header("Authorization"));
      EXPECT_TRUE(seen[1].body.empty());
    }
  }
  client->cancel_all();
  client->set_log(nullptr);
  EXPECT_TRUE(test::log_holds_no_secret(http_log.text(), {"pa ss+1", "nope", secret, "right", "tok-o"}));
}

}  // namespace
}  // namespace sarvel::core::detail
