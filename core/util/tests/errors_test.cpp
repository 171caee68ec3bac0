#include "core/util/errors.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace d = sarvel::core::detail;

namespace {

d::rest_api_result rest(int status, int http, const std::string& error = "") {
  d::rest_api_result r(http, status);
  r.error = error;
  r.message = "M";
  r.description = "D";
  return r;
}

}  // namespace

TEST(ErrorCategories, NamesAndMessages) {
  EXPECT_STREQ(d::get_core2_error_category().name(), "core_event::error_type");
  EXPECT_STREQ(d::get_core_error_category().name(), "core_event::error_type");
  EXPECT_NE(d::make_core2_error_code(7), d::make_core_error_code(7));  // same name, different categories
  EXPECT_EQ(d::make_core2_error_code(1).message(), "Получен неизвестный ответ REST API.");
  EXPECT_EQ(d::make_core2_error_code(21).message(), "Ошибка во время обработки файла на сервере");
  EXPECT_EQ(d::make_core2_error_code(24).message(), "Файл/папка с таким именем уже существует.");
  EXPECT_EQ(d::make_core2_error_code(17).message(), "");
  EXPECT_EQ(d::make_core2_error_code(25).message(), "core2 error #25");
  EXPECT_EQ(d::make_core2_error_code(0).message(), "core2 error #0");
  EXPECT_EQ(d::make_core_error_code(7).message(), "core_event::error_type error #7");
}

TEST(ActionStatus, Names) {
  const char* names[] = {"success",  "network_error", "bad_http_status",  "failed_to_parse", "fs_error",
                         "code=5",   "conflict",      "not_enough_space", "default_value",   "code=9"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d::action_status_to_string(i), names[i]);
  EXPECT_EQ(d::action_status_to_string(-3), "code=-3");
}

TEST(RestApiResult, QueriesAndRetryRule) {
  struct {
    int status, http;
    bool retryable;
  } cases[] = {
      {2, 507, false}, {2, 500, true}, {2, 401, false}, {2, 403, false}, {2, 416, false}, {1, 0, false},
      {0, 200, false}, {4, 0, false},  {6, 0, false},   {7, 0, false},   {3, 0, true},    {5, 0, true},
      {8, 0, true},    {42, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(rest(c.status, c.http).is_retryable(), c.retryable) << c.status << "/" << c.http;

  const auto r = rest(2, 409);
  EXPECT_TRUE(r.is_conflict());
  EXPECT_FALSE(r.is_accepted());
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.to_string(), "bad_http_status; status=409");
  EXPECT_EQ(rest(0, 0).to_string(), "success");
  const auto error = r.to_error();
  ASSERT_TRUE(error && error->result);
  EXPECT_EQ(error->result->http_status, 409);
  EXPECT_TRUE(error->method.empty());
}

TEST(Core2Error, DefaultAndActionStatus) {
  const d::core2_error none;
  EXPECT_FALSE(none.failed());
  EXPECT_EQ(none.to_string(), "\"Unknown error\", ");
  EXPECT_TRUE(none.is_retryable());

  const d::core2_error space("M", 7);
  EXPECT_EQ(space.to_string(), "\"not_enough_space\", method: M");
  EXPECT_FALSE(space.is_retryable());
  EXPECT_TRUE(space.failed());
  EXPECT_TRUE(space.is_not_enough_space());

  EXPECT_EQ(d::core2_error("", 6).result_to_string("en"), "unknown_error");
  EXPECT_EQ(d::core2_error("", 4).result_to_string("en"), "fs_error");
}

TEST(Core2Error, Failed) {
  struct {
    d::core2_error error;
    bool failed;
  } cases[] = {
      {d::core2_error("m", boost::system::error_code()), false},
      {d::core2_error("m", d::make_core2_error_code(3)), true},
      {d::core2_error("m", boost::system::error_code(), 204, "", ""), false},
      {d::core2_error("m", boost::system::error_code(), 199, "", ""), true},
      {d::core2_error("m", boost::system::error_code(), 300, "", ""), true},
      {d::core2_error("m", rest(0, 200)), true},  // a REST result always counts
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.failed(), c.failed) << c.error.to_string();
}

TEST(Core2Error, RetryAndSpaceRules) {
  // The code decides before the REST result.
  const d::core2_error changed("m", d::make_core2_error_code(10));
  d::core2_error with_result = changed;
  with_result.result = boost::make_shared<d::rest_api_result>(rest(2, 500));
  EXPECT_FALSE(with_result.is_retryable());
  EXPECT_TRUE(d::core2_error("m", d::make_core2_error_code(3)).is_retryable());
  EXPECT_TRUE(d::core2_error("m", d::make_core_error_code(10)).is_retryable());
  EXPECT_FALSE(d::core2_error("m", rest(2, 507)).is_retryable());
  EXPECT_TRUE(d::core2_error("m", rest(2, 500)).is_retryable());

  EXPECT_TRUE(d::core2_error("m", d::make_core_error_code(7)).is_not_enough_space());
  EXPECT_FALSE(d::core2_error("m", d::make_core2_error_code(7)).is_not_enough_space());
  EXPECT_TRUE(d::core2_error("m", d::make_core2_error_code(25)).is_not_enough_space());
  // The error an answer's result turns into.
  EXPECT_TRUE(d::rest_api_result(0, d::action_status::not_enough_space).to_error()->is_not_enough_space());
  EXPECT_FALSE(d::rest_api_result(507, d::action_status::bad_http_status).to_error()->is_not_enough_space());
  EXPECT_FALSE(d::core2_error("m", d::make_core2_error_code(25)).is_retryable());

  const d::core2_error quota("m", rest(2, 500, "DiskOwnerStorageQuotaExhaustedError"));
  EXPECT_TRUE(quota.is_quota_exhausted());
  EXPECT_FALSE(quota.is_retryable());

  EXPECT_TRUE(d::core2_error("m", d::make_core2_error_code(7)).is_cloud_file_exists());
  EXPECT_FALSE(d::core2_error("m", d::make_core2_error_code(6)).is_cloud_file_exists());

  EXPECT_EQ(d::core2_error("m", rest(2, 404)).get_http_status(), 404);
  EXPECT_EQ(d::core2_error("m", boost::system::error_code(), 502, "", "").get_http_status(), 502);
  d::core2_error both("m", boost::system::error_code(), 502, "", "");
  both.result = boost::make_shared<d::rest_api_result>(rest(1, 0));
  EXPECT_EQ(both.get_http_status(), 502);
}

TEST(Core2Error, Texts) {
  const d::core2_error not_found("list", rest(2, 404, "E"));
  EXPECT_EQ(not_found.result_to_string("en"), "http (404), E: D");
  EXPECT_EQ(not_found.result_to_string("ru"), "http (404), E: M");
  EXPECT_EQ(not_found.result_to_string("uk"), "http (404), E: M");
  EXPECT_EQ(not_found.to_string(), "\"http (404), E: M\", method: list");
  EXPECT_EQ(not_found.user_message("en"), "D");

  d::core2_error full("put", d::make_core2_error_code(9), 500, "t", "size 3");
  EXPECT_EQ(full.result_to_string("en"), "Отличается хэш файла. (9) http 500");
  EXPECT_EQ(full.to_string(), "\"Отличается хэш файла. (9) http 500\", size 3, method: put");
  EXPECT_EQ(full.user_message("en"), "Отличается хэш файла. (9)");
  full.result = boost::make_shared<d::rest_api_result>(rest(1, 0));
  EXPECT_EQ(full.result_to_string("en"), "network_error, Отличается хэш файла. (9) http 500");
  EXPECT_EQ(full.user_message("ru"), "M, Отличается хэш файла. (9)");

  // An empty code text adds nothing to the user's message.
  EXPECT_EQ(d::core2_error("m", d::make_core2_error_code(17)).user_message("en"), "");
  EXPECT_EQ(d::core2_error("m", boost::system::error_code(), 404, "", "").result_to_string("en"), " http 404");
}

TEST(Core2Error, SystemCodeMessage) {
  const d::core2_error denied("open", boost::system::error_code(5, boost::system::system_category()));
  const std::string text = denied.code_message();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(denied.result_to_string("en"), text + " (5)");
}
