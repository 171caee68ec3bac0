/*
 * Runs the downloader against the cloud emulator and checks its result, the HTTP and action
 * statuses, the temporary file and the requests that arrived. The run helper starts one download,
 * turns its completion callback into a future and waits, so a test reads as a row of plain steps.
 * A task carries state from one run to the next, namely its kept link and its temporary file, and
 * the tests reuse, remove or rewrite these to steer the next run. The emulator's request list is
 * cleared between steps, because many checks count requests.
 */
#include "core/managers/rest_downloader.hpp"

#include "core/digest/progress_filter.hpp"
#include "core/managers/tests/transfer_fixture.hpp"
#include "tools/test_support/log_secrets.hpp"

#include <chrono>
#include <future>

namespace sarvel::core::detail {
namespace {

// What the completion callback reported, copied so that it can be checked after the callback has
// returned.
struct outcome {
  downloader::download_result result = downloader::download_failed;
  rest_api_result rest;
  boost::system::error_code error;
};

class rest_downloader_test : public transfer_fixture {
protected:
  outcome run(const boost::shared_ptr<task2>& task) {
    // Shared with the callback, which may run on a pool thread and needs the promise to live as
    // long as it does. The callback may run only once, as a second set_value would throw.
    auto promise = std::make_shared<std::promise<outcome>>();
    // Progress isn't looked at in these tests, so the filter gets a callback that does nothing.
    auto filter = boost::make_shared<progress_filter>([](std::uint64_t) {}, boost::posix_time::milliseconds(300),
                                                      pool.get_io_service());
    loader->download(task, filter, {},
                     [promise](downloader::download_result r, const rest_api_result& rest,
                               const boost::system::error_code& e) { promise->set_value({r, rest, e}); });
    auto future = promise->get_future();
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30)));
    return future.get();
  }
  std::string temp_bytes(const task2& task) { return test::temp_folder::read_file(task.temp_download_path()); }

  // Initialised after the base class is built, so the client, the token and the emulator of the
  // fixture are ready by then.
  boost::shared_ptr<downloader> loader = make_downloader(client, token, emulator.https_origin());
};

TEST_F(rest_downloader_test, fetches_through_a_fresh_kept_or_gallerix_link) {
  const std::string bytes = pattern_bytes(300000, 1);
  emulator.put_file("/Docs/a b.bin", bytes);
  emulator.put_gallerix_file("gallerix:/2024/p.jpg", bytes.substr(0, 1000));

  // No kept link: the link request first, then the GET, which the task keeps.
  auto task = download_task("disk:/Docs/a b.bin", L"a b.bin");
  outcome o = run(task);
  EXPECT_EQ(downloader::downloaded, o.result);
  EXPECT_EQ(200, o.rest.http_status);
  EXPECT_EQ(bytes, temp_bytes(*task));
  auto links = requests_to("/v1/disk/resources/download");
  ASSERT_EQ(1u, links.size());
  // The colon and the space are escaped while the slashes stay: "disk:/Docs/a b.bin" is sent as
  // "disk%3A/Docs/a%20b.bin".
  EXPECT_EQ("/v1/disk/resources/download?path=disk%3A/Docs/a%20b.bin", links[0].target);
  auto gets = requests_to(sarvel::test::cloud_emulator::download_link_prefix());
  ASSERT_EQ(1u, gets.size());
  EXPECT_EQ("OAuth " + token, gets[0].header("Authorization"));
  EXPECT_EQ("gzip", gets[0].header("Accept-Encoding"));
  EXPECT_TRUE(task->has_direct_link());

  // The kept link is used again without asking; the full temporary file answers 416.
  emulator.clear_requests();
  o = run(task);
  EXPECT_EQ(downloader::downloaded, o.result);
  EXPECT_EQ(416, o.rest.http_status);
  EXPECT_TRUE(requests_to("/v1/disk/resources/download").empty());
  gets = requests_to(sarvel::test::cloud_emulator::download_link_prefix());
  ASSERT_EQ(1u, gets.size());
  // The temporary file already holds bytes 0 to 299999, so the request starts one past the end.
  // The 416 answer to that means nothing is left to fetch, and the run counts as downloaded.
  EXPECT_EQ("bytes=300000-", gets[0].header("Range"));

  // A gallerix item asks its own endpoint with the path as stored.
  emulator.clear_requests();
  auto photo = download_task("gallerix:/2024/p.jpg", L"p.jpg", 10);
  o = run(photo);
  EXPECT_EQ(downloader::downloaded, o.result);
  EXPECT_EQ(bytes.substr(0, 1000), temp_bytes(*photo));
  links = requests_to("/v1/disk/gallerix/resources/download");
  ASSERT_EQ(1u, links.size());
  EXPECT_EQ("/v1/disk/gallerix/resources/download?path=gallerix%3A/2024/p.jpg", links[0].target);

  // The signed query of a link never reaches the log; nor does the token.
  EXPECT_TRUE(test::log_holds_no_secret(http_log.text(), {token, "secret-1", "secret-2", "secret-3"}))
      << http_log.text();
}

TEST_F(rest_downloader_test, unusable_link_answers_fail_the_link_step) {
  emulator.put_file("/f.bin", "content");
  struct test_case {
    const char* what;
    // Given text replaces the body of the next link answer. When unset, the task asks for a path
    // that was never put into the emulator.
    std::optional<std::string> body;  // unset: the file is missing
    std::int32_t status;
    bool invalid;  // error 10022
  } cases[] = {
      {"no method", std::string("{\"href\":\"https://127.0.0.1:1/x\"}"), action_status::failed_to_parse, true},
      {"no href", std::string("{\"method\":\"GET\"}"), action_status::failed_to_parse, true},
      {"href the parser refuses", std::string("{\"href\":\"https://[::1/x\",\"method\":\"GET\"}"),
       action_status::failed_to_parse, true},
      {"href without host", std::string("{\"href\":\"https:///x\",\"method\":\"GET\"}"),
       action_status::failed_to_parse, true},
      {"not JSON", std::string("<html>hello</html>"), action_status::failed_to_parse, false},
      {"missing file", std::nullopt, action_status::bad_http_status, false},
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    // The fault is bound to the link endpoint, so it changes the answer to the first request of
    // the run and not a file download.
    if (c.body) {
      sarvel::test::fault f;
      f.kind = sarvel::test::fault::replace_body;
      f.body = *c.body;
      f.path_prefix = "/v1/disk/resources/download";
      emulator.script_next_fault(f);
    }
    auto task = download_task(c.body ? "disk:/f.bin" : "disk:/gone.bin", L"f.bin");
    const outcome o = run(task);
    EXPECT_EQ(downloader::link_failed, o.result) << c.what;
    EXPECT_EQ(c.status, o.rest.status) << c.what;
    // Compared in both directions: a row marked false also fails if error 10022 turns up. Text
    // that isn't JSON has the same action status as a bad link, but not this error.
    EXPECT_EQ(c.invalid, o.error == invalid_error()) << c.what << " " << o.error.message();
    // An unusable link must not stay with the task, or the next run would use it instead of asking
    // for a new one.
    EXPECT_FALSE(task->has_direct_link()) << c.what;
    EXPECT_TRUE(requests_to(sarvel::test::cloud_emulator::download_link_prefix()).empty()) << c.what;
    // Shows that the scripted answer was really used, so the failure came from the body under
    // test.
    EXPECT_TRUE(emulator.unfired_faults().empty()) << c.what;
  }
}

TEST_F(rest_downloader_test, refused_links_and_failed_gets) {
  emulator.put_file("/f.bin", "0123456789");
  emulator.put_gallerix_file("gallerix:/g.jpg", "photo");
  // While this is on, a link works once. Both tasks below use theirs up and keep it, which gives
  // each a kept link that will be refused.
  emulator.expire_download_links_after_use(true);
  // Uses the one link each task gets, so the kept one is refused next time.
  auto file = download_task("disk:/f.bin", L"f.bin");
  ASSERT_EQ(downloader::downloaded, run(file).result);
  // With the full file still there, the next run would ask for the range past its end, as in the
  // test above, instead of fetching from the start.
  boost::filesystem::remove(file->temp_download_path());
  auto photo = download_task("gallerix:/g.jpg", L"g.jpg", 10);
  ASSERT_EQ(downloader::downloaded, run(photo).result);
  boost::filesystem::remove(photo->temp_download_path());
  // Links used from here on stay good, so the renewed gallerix link and the later repeated
  // downloads can work. The two links already used up remain refused.
  emulator.expire_download_links_after_use(false);

  // A refused kept link: reported for a file, renewed once for a gallerix item.
  emulator.clear_requests();
  outcome o = run(file);
  // The caller is told and no new link is requested, as the empty request list below shows.
  EXPECT_EQ(downloader::link_expired, o.result);
  EXPECT_EQ(403, o.rest.http_status);
  EXPECT_EQ(5, o.rest.status);
  EXPECT_TRUE(requests_to("/v1/disk/resources/download").empty());
  o = run(photo);
  EXPECT_EQ(downloader::downloaded, o.result);
  EXPECT_EQ("photo", temp_bytes(*photo));
  // Exactly one new link was asked for, and the download then went on within the same run.
  EXPECT_EQ(1u, requests_to("/v1/disk/gallerix/resources/download").size());

  // A fresh link refused, or a server error, fails the GET.
  struct test_case {
    unsigned status;
    // The action status stays at success in both rows, since the server did answer; the failure
    // shows in the result and the HTTP status.
    std::int32_t action;
  } cases[] = {{403, action_status::success}, {500, action_status::success}};
  for (const auto& c : cases) {
    // The status is part of the name, giving f403.bin and f500.bin, so neither case finds the
    // other's temporary file.
    auto task = download_task("disk:/f.bin", L"f" + std::to_wstring(c.status) + L".bin");
    sarvel::test::fault f;
    f.kind = sarvel::test::fault::status;
    f.status_code = c.status;
    // Limits the fault to the file GET. The link request before it succeeds, so the 403 meets a
    // fresh link and gives download_failed, not the link_expired of a kept one.
    f.path_prefix = sarvel::test::cloud_emulator::download_link_prefix();
    emulator.script_next_fault(f);
    o = run(task);
    EXPECT_EQ(downloader::download_failed, o.result) << c.status;
    EXPECT_EQ(static_cast<std::int32_t>(c.status), o.rest.http_status) << c.status;
    EXPECT_EQ(c.action, o.rest.status) << c.status;
  }

  // A plain-http link is sent without the token.
  emulator.clear_requests();
  auto plain = download_task("disk:/f.bin", L"plain.bin");
  ASSERT_EQ(downloader::downloaded, run(plain).result);
  // Swaps the origin and keeps the path and query. The first run was needed to obtain a link that
  // could be rewritten.
  plain->link_href = emulator.http_origin() + plain->link_href.substr(emulator.https_origin().size());
  boost::filesystem::remove(plain->temp_download_path());
  emulator.clear_requests();
  ASSERT_EQ(downloader::downloaded, run(plain).result);
  const auto gets = requests_to(sarvel::test::cloud_emulator::download_link_prefix());
  ASSERT_EQ(1u, gets.size());
  EXPECT_EQ("http", gets[0].listener);
  EXPECT_FALSE(gets[0].has_header("Authorization"));

  // A link redirected to another origin: the hop goes without the token.
  auto moved = download_task("disk:/f.bin", L"moved.bin");
  ASSERT_EQ(downloader::downloaded, run(moved).result);
  boost::filesystem::remove(moved->temp_download_path());
  // Cuts out the path alone, without origin or query. With an origin of 22 characters and the
  // question mark at index 60, it takes 38 characters from index 22.
  const std::string link_path = moved->link_href.substr(emulator.https_origin().size(),
                                                        moved->link_href.find('?') - emulator.https_origin().size());
  // A second task supplies another working link, so the redirect leads to real content.
  auto target = download_task("disk:/f.bin", L"target.bin");
  ASSERT_EQ(downloader::downloaded, run(target).result);
  emulator.script_redirect(link_path, 302,
                           emulator.http_origin() + target->link_href.substr(emulator.https_origin().size()));
  emulator.clear_requests();
  ASSERT_EQ(downloader::downloaded, run(moved).result);
  EXPECT_EQ("0123456789", temp_bytes(*moved));
  const auto hops = requests_to(sarvel::test::cloud_emulator::download_link_prefix());
  // The first request goes to the https origin with the token, and the second follows the redirect
  // to the http listener without it.
  ASSERT_EQ(2u, hops.size());
  EXPECT_EQ("OAuth " + token, hops[0].header("Authorization"));
  EXPECT_EQ("http", hops[1].listener);
  EXPECT_FALSE(hops[1].has_header("Authorization"));

  // Nothing registered: cancel does nothing.
  loader->cancel(999);
}

}  // namespace
}  // namespace sarvel::core::detail
