// The DataSync requests over the engine's connections: what reaches the
// service, what comes back, and an answer after the adapter is gone.
#include "core/datasync/tests/datasync_emulated_fixture.hpp"

#include <gtest/gtest.h>

namespace sarvel::datasync {
namespace {

// What a completion delivered; calls is a counter rather than a flag, so that a completion that
// never ran and one that ran twice both show up.
struct outcome {
  int calls = 0;
  boost::system::error_code error;
  boost::shared_ptr<generic_response_info> response;
};

class datasync_http_client_test : public datasync_emulated_fixture {
protected:
  // The base URL comes from the emulator but Host from the process's origin; they agree because
  // the fixture pointed that origin at the emulator.
  boost::shared_ptr<generic_request_info> request(const std::string& method, const std::string& path,
                                                  const std::string& body = std::string()) {
    auto r = boost::make_shared<generic_request_info>();
    r->method = method;
    r->base_url = emulator.https_origin();
    r->path = path;
    r->headers = {{"Host", rest_host()}, {"Content-Type", "application/json"}, {"Authorization", std::string("OAuth ") + token}};
    r->body = body;
    return r;
  }
  boost::shared_ptr<outcome> send(const boost::shared_ptr<datasync_http_client>& adapter,
                                  const boost::shared_ptr<generic_request_info>& r) {
    // The callback shares ownership of the outcome, so a late completion still writes to a live
    // object. The caller sees the fields change while wait_until runs the I/O service.
    auto result = boost::make_shared<outcome>();
    adapter->send_request(r, 1, [result](const boost::system::error_code& e,
                                         const boost::shared_ptr<generic_response_info>& answer) {
      ++result->calls;
      result->error = e;
      result->response = answer;
    });
    return result;
  }
};

// Checks both directions on a route of its own: the echo proves the body arrived, and the recorded
// request shows the target and headers as sent.
TEST_F(datasync_http_client_test, requests_and_answers_pass_unchanged) {
  emulator.route("POST", "/adapter-echo", [](const sarvel::test::request_record&, const std::string& body, sarvel::test::answer& a) {
    a.status = 201;
    a.headers.emplace_back("ETag", "12");
    a.set_body("got " + body, "application/json");
  });
  const auto adapter = make_adapter();
  const auto result = send(adapter, request("POST", "/adapter-echo", "{\"a\":1}"));
  ASSERT_TRUE(wait_until([&] { return result->calls == 1; }));
  ASSERT_FALSE(result->error) << result->error.message();
  ASSERT_TRUE(result->response);
  EXPECT_EQ(201, result->response->status);
  EXPECT_EQ("12", result->response->headers["ETag"]);
  EXPECT_EQ("got {\"a\":1}", result->response->body);

  const auto seen = emulator.requests_seen();
  // Exactly one request: a repeated or additional one would fail here.
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("/adapter-echo", seen[0].target) << "no query";
  EXPECT_EQ(emulator.https_origin().substr(8), seen[0].header("Host"));
  EXPECT_EQ("application/json", seen[0].header("Content-Type"));
  EXPECT_EQ(std::string("OAuth ") + token, seen[0].header("Authorization"));
}

TEST_F(datasync_http_client_test, a_dropped_connection_gives_its_error_without_an_answer) {
  sarvel::test::fault dropped;
  dropped.kind = sarvel::test::fault::close_after;
  dropped.bytes = 0;
  emulator.script_fault("/v1/data/app/databases/x", dropped);
  const auto adapter = make_adapter();
  const auto result = send(adapter, request("GET", "/v1/data/app/databases/x"));
  ASSERT_TRUE(wait_until([&] { return result->calls == 1; }));
  EXPECT_TRUE(result->error);
  // Either form is accepted: no response object at all, or one whose status was never filled in.
  EXPECT_TRUE(!result->response || result->response->status == 0);
}

TEST_F(datasync_http_client_test, an_answer_after_the_adapter_is_gone_is_dropped) {
  model().create_database("x", "t");
  sarvel::test::fault stalled;
  stalled.kind = sarvel::test::fault::stall;
  // The delay leaves time to drop the adapter while its request is still unanswered.
  stalled.duration = std::chrono::milliseconds(1500);
  emulator.script_fault("/v1/data/app/databases/x", stalled);
  auto adapter = make_adapter();
  const auto result = send(adapter, request("GET", "/v1/data/app/databases/x"));
  // The request must have reached the emulator before the reset; otherwise the test could pass
  // without an answer ever being under way.
  ASSERT_TRUE(wait_until([&] { return emulator.requests_seen().size() == 1; }));
  adapter.reset();
  // Waits until no connection is in flight and posted work has run. Without it, a count of 0 could
  // just mean that the answer had not come yet.
  answer_handled_by_the_engine();
  EXPECT_EQ(0, result->calls);
}

}  // namespace
}  // namespace sarvel::datasync
