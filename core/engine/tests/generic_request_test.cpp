// Generic requests over the core's connections, against the emulator: the
// URL they send, cancellation, bodies into files, and redirects.
#include "core/engine/generic_request_context.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <boost/filesystem/fstream.hpp>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::core::http::http_headers;
using info = core_impl::generic_request_info;

struct outcome {
  bool done = false;
  int calls = 0;
  boost::system::error_code error;
  boost::shared_ptr<core_impl::generic_response_info> response;
};

class generic_request_test : public engine_fixture {
protected:
  generic_request_test() {
    core->prepare_tls = sarvel::test::emulator_trust();
    for (auto* e : {&emulator, &other}) {
      e->route("", "/dest", [](const sarvel::test::request_record& r, const std::string& body, sarvel::test::answer& a) {
        a.set_body(r.method + ":" + body);
      });
    }
  }

  bool wait_until(const std::function<bool()>& condition, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (condition()) return true;
    }
    return condition();
  }

  boost::shared_ptr<outcome> send(const boost::shared_ptr<info>& request, const core_impl::generic_request_options& options,
                                  bool cancel = false) {
    auto result = boost::make_shared<outcome>();
    boost::shared_ptr<request_canceller> canceller;
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      canceller = core->send_generic_request(
          request, options,
          [result](const boost::system::error_code& error,
                   const boost::shared_ptr<core_impl::generic_response_info>& response) {
            ++result->calls;
            result->error = error;
            result->response = response;
            result->done = true;
          });
    }
    if (cancel) canceller->cancel();
    EXPECT_TRUE(wait_until([result] { return result->done; }));
    // Exactly one completion, also once everything has settled.
    wait_until([] { return false; }, 0);
    EXPECT_EQ(1, result->calls);
    return result;
  }

  std::vector<sarvel::test::request_record> seen(const sarvel::test::cloud_emulator& e, const std::string& path) const {
    std::vector<sarvel::test::request_record> out;
    for (const auto& r : e.requests_seen())
      if (r.path == path) out.push_back(r);
    return out;
  }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::cloud_emulator other;  // another origin, on ports of its own
};

TEST_F(generic_request_test, urls_join_base_escaped_path_and_query) {
  struct row {
    info request;
    std::string url;
  };
  const row rows[] = {
      {info("GET", "https://h", "/p", {{"a", std::string("1")}, {"b", boost::none}}, {}, "", {}, 0),
       "https://h/p?a=1&b"},
      {info("GET", "https://h", "/a b", {{"v", std::string("x/y z")}}, {}, "", {}, 0), "https://h/a%20b?v=x/y%20z"},
      {info("GET", "https://h", "/p", {}, {}, "", {}, 0), "https://h/p"},
      // From a whole URL: the origin is the base, the query only in the map.
      {info("GET", "https://h:444/p%20q?x=1&y", {}, "", {}, 0), "https://h:444/p%20q?x=1&y"},
      {info("GET", "http://h/a%3Fb?k=v%20w", {}, "", {}, 0), "http://h/a%3Fb?k=v%20w"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.url, r.request.to_url());
  const info parsed("GET", "https://h:444/p%20q?x=1&y", {}, "", {}, 0);
  EXPECT_EQ("https://h:444", parsed.base);
  EXPECT_EQ("/p q", parsed.path);
  ASSERT_EQ(2u, parsed.query.size());
  EXPECT_EQ(std::string("1"), parsed.query.at("x").value());
  EXPECT_FALSE(parsed.query.at("y"));
}

TEST_F(generic_request_test, requests_reach_the_emulator_and_bring_back_the_body) {
  emulator.route("GET", "/g", [](const sarvel::test::request_record&, const std::string&, sarvel::test::answer& a) {
    a.set_body("hello");
  });
  auto request = boost::make_shared<info>("GET", emulator.https_origin() + "/g?a=1&b", http_headers(), "",
                                          info::progress_handler(), 0);
  const auto result = send(request, {});
  EXPECT_FALSE(result->error) << result->error.message();
  ASSERT_TRUE(result->response);
  EXPECT_EQ(200, result->response->status);
  EXPECT_EQ("hello", result->response->body);
  const auto gets = seen(emulator, "/g");
  ASSERT_EQ(1u, gets.size());
  EXPECT_EQ("/g?a=1&b", gets[0].target);

  // Without reading the body the answer comes back without it.
  core_impl::generic_request_options head_only;
  head_only.read_body = false;
  const auto bare = send(request, head_only);
  ASSERT_TRUE(bare->response);
  EXPECT_EQ(200, bare->response->status);
  EXPECT_EQ("", bare->response->body);
}

TEST_F(generic_request_test, a_request_cancelled_at_once_ends_with_105_and_sends_nothing) {
  auto request = boost::make_shared<info>("GET", emulator.https_origin() + "/dest", http_headers(), "",
                                          info::progress_handler(), 0);
  const auto result = send(request, {}, true);
  EXPECT_EQ(boost::system::error_code(ECANCELED, boost::system::generic_category()), result->error);
  EXPECT_FALSE(result->response);
  EXPECT_TRUE(seen(emulator, "/dest").empty());
}

TEST_F(generic_request_test, a_body_into_a_file_continues_after_its_current_size) {
  emulator.route("GET", "/f", [](const sarvel::test::request_record&, const std::string&, sarvel::test::answer& a) {
    a.set_body("defg");
  });
  const boost::filesystem::path file = folder.path() / L"part.bin";
  {
    boost::filesystem::ofstream out(file, std::ios::binary);
    out << "abc";
  }
  core_impl::generic_request_options options;
  options.local_file = file;
  auto request = boost::make_shared<info>("GET", emulator.http_origin() + "/f", http_headers(), "",
                                          info::progress_handler(), 0);
  const auto result = send(request, options);
  EXPECT_FALSE(result->error) << result->error.message();
  EXPECT_EQ("abcdefg", sarvel::test::temp_folder::read_file(file));
}

TEST_F(generic_request_test, redirects_are_followed_with_method_headers_and_count) {
  struct row {
    const char* name;
    unsigned status;
    std::string location;  // "@other" for the other emulator's plain origin
    std::string method;
    std::string body;
    bool host_header;
    int drop;
    int count;
    // Expected:
    std::string final_method;    // at /dest; empty: no request reaches /dest
    std::string final_body;
    bool authorization;
    bool cookie;
    long delivered;              // status the caller gets
  };
  const row rows[] = {
      {"302 followed", 302, "/dest", "GET", "", false, 0, 1, "GET", "", true, true, 200},
      {"303 PUT becomes GET", 303, "/dest", "PUT", "data", false, 0, 1, "GET", "", true, true, 200},
      {"307 keeps PUT and body", 307, "/dest", "PUT", "data", false, 0, 1, "PUT", "data", true, true, 200},
      {"301 with Host", 301, "/dest", "GET", "", true, 0, 1, "GET", "", true, true, 200},
      {"drop option", 302, "/dest", "GET", "", false, 1, 1, "GET", "", false, true, 200},
      {"count 0 delivers", 302, "/dest", "GET", "", false, 0, 0, "", "", false, false, 302},
      {"no Location delivers", 302, "", "GET", "", false, 0, 1, "", "", false, false, 302},
      {"cross origin drops credentials", 307, "@other", "GET", "", true, 0, 2, "GET", "", false, false, 200},
      {"another port drops credentials", 302, "@other-tls", "GET", "", true, 0, 1, "GET", "", false, false, 200},
      {"unparsable Location delivers", 302, "http://[::1", "GET", "", false, 0, 1, "", "", false, false, 302},
  };
  for (const auto& r : rows) {
    emulator.clear_requests();
    other.clear_requests();
    const std::string from = "/from" + std::to_string(&r - rows);
    if (r.location.empty()) {
      emulator.route("", from, [r](const sarvel::test::request_record&, const std::string&, sarvel::test::answer& a) {
        a.status = r.status;
      });
    } else {
      const std::string target = r.location == "@other"       ? other.http_origin() + "/dest"
                                 : r.location == "@other-tls" ? other.https_origin() + "/dest"
                                 : r.location[0] == '/'       ? emulator.https_origin() + r.location
                                                              : r.location;
      emulator.script_redirect(from, r.status, target);
    }
    http_headers headers{{"Authorization", "OAuth token"}, {"Cookie", "n=v"}};
    if (r.host_header) headers.emplace("Host", "127.0.0.1:" + std::to_string(emulator.https_port()));
    auto request = boost::make_shared<info>(r.method, emulator.https_origin() + from, headers, r.body,
                                            info::progress_handler(), 0);
    core_impl::generic_request_options options;
    options.follow_redirects = r.count;
    options.drop_authorization = r.drop;
    const auto result = send(request, options);
    ASSERT_TRUE(result->response) << r.name;
    EXPECT_EQ(r.delivered, result->response->status) << r.name;
    const bool elsewhere = r.location.compare(0, 6, "@other") == 0;
    const auto& side = elsewhere ? other : emulator;
    const auto finals = seen(side, "/dest");
    if (r.final_method.empty()) {
      EXPECT_TRUE(finals.empty()) << r.name;
      continue;
    }
    ASSERT_EQ(1u, finals.size()) << r.name;
    const auto& got = finals[0];
    EXPECT_EQ(r.final_method, got.method) << r.name;
    EXPECT_EQ(r.final_body, got.body) << r.name;
    EXPECT_EQ(r.final_method + ":" + r.final_body, result->response->body) << r.name;
    EXPECT_EQ(r.authorization, got.has_header("Authorization")) << r.name;
    EXPECT_EQ(r.cookie, got.has_header("Cookie")) << r.name;
    if (r.host_header) {
      const auto port = r.location == "@other" ? other.http_port()
                        : elsewhere          ? other.https_port()
                                             : emulator.https_port();
      EXPECT_EQ("127.0.0.1:" + std::to_string(port), got.header("Host")) << r.name;
    }
  }
}

TEST_F(generic_request_test, a_second_redirect_past_the_count_reaches_the_caller) {
  emulator.script_redirect("/one", 302, emulator.https_origin() + "/two");
  emulator.script_redirect("/two", 302, emulator.https_origin() + "/dest");
  auto request = boost::make_shared<info>("GET", emulator.https_origin() + "/one", http_headers(), "",
                                          info::progress_handler(), 0);
  core_impl::generic_request_options options;
  options.follow_redirects = 1;
  const auto result = send(request, options);
  ASSERT_TRUE(result->response);
  EXPECT_EQ(302, result->response->status);
  EXPECT_EQ(1u, seen(emulator, "/two").size());
  EXPECT_TRUE(seen(emulator, "/dest").empty());
}

TEST_F(generic_request_test, locations_with_escapes_and_relative_locations_are_resolved) {
  struct row {
    std::string location;
    std::string target;  // as the emulator receives it
  };
  const row rows[] = {
      {emulator.https_origin() + "/a%20b", "/a%20b"},
      {"/a%20b", "/a%20b"},
      {"x%3Fy?k=1", "/dir/x%3Fy?k=1"},
  };
  for (const auto& r : rows) {
    emulator.clear_requests();
    const std::string from = "/dir/from" + std::to_string(&r - rows);
    emulator.script_redirect(from, 302, r.location);
    auto request = boost::make_shared<info>("GET", emulator.https_origin() + from, http_headers(), "",
                                            info::progress_handler(), 0);
    core_impl::generic_request_options options;
    options.follow_redirects = 1;
    const auto result = send(request, options);
    ASSERT_TRUE(result->response) << r.location;
    const auto all = emulator.requests_seen();
    ASSERT_EQ(2u, all.size()) << r.location;
    EXPECT_EQ(r.target, all[1].target) << r.location;
  }
}

}  // namespace
}  // namespace sarvel::core::detail
