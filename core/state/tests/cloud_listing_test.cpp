/*
 * Runs a cloud listing through the real stub against an emulated disk and checks the folder
 * results, the requests the emulator saw and the log text. A test fills the disk first, then calls
 * start, which opens the log and hooks up the callbacks before it requests the listing. The
 * callbacks only push into queues, and finish waits for the idle signal before it drains the
 * folder results. The requests and the log are looked at after that, when the listing has come to
 * rest.
 */
#include "core/state/cloud_listing_impl.hpp"
#include "core/state/tests/datasync_fixture.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace sarvel::core::detail;
using sarvel::test::listing_quirk;

namespace {

// One call of the folder callback, kept as a value so that the test can examine it after the
// callback has returned.
struct folder_result {
  std::string url;
  int status;
  boost::shared_ptr<directory_contents> contents;
};

// A listing over the real stub against the emulator, its log in a file.
struct listing_bench : sarvel::test::datasync_bench {
  // Set in the constructor so that a test can still replace the token afterwards, as the "wrong
  // token" case does.
  listing_bench() { emulator.tree().require_token(token); }

  void start(const std::string& url) {
    // The cast to the implementation class is needed for log(), which the tests read back.
    listing = boost::dynamic_pointer_cast<cloud_listing_impl>(create_cloud_listing(stub, io()));
    listing->log().open(folder / L"listing.log");
    // The log and this listener are in place before the request, so that neither the first log
    // line nor an early idle signal is lost.
    listing->add_listener([this](bool value) { done.push(value); });
    listing->request_listing(url, [this](const std::string& u, int status, const boost::shared_ptr<directory_contents>& c) {
      folders.push({u, status, c});
    });
  }
  // Every folder's result once the listing reports it is idle.
  std::map<std::string, folder_result> finish() {
    // Generous: the tree's many pages take seconds under Wine's heap checking.
    EXPECT_EQ(done.next(std::chrono::seconds(120)), std::optional<bool>(true));
    std::map<std::string, folder_result> out;
    // The queue counts as drained once 200 ms pass without a further result.
    while (auto f = folders.next(std::chrono::milliseconds(200))) {
      // The map is keyed by url, so a second result for the same folder makes emplace fail and is
      // reported here.
      EXPECT_TRUE(out.emplace(f->url, *f).second) << "twice: " << f->url;
    }
    // The idle signal has to come once per listing; a second one within 50 ms fails the test.
    EXPECT_FALSE(done.next(std::chrono::milliseconds(50)));
    return out;
  }
  std::string log_text() {
    // Lines may still sit in the stream's buffer, so they are flushed before the file is read.
    listing->log().flush();
    return sarvel::test::temp_folder::read_file(folder / L"listing.log");
  }
  // (path, offset) of every listing request, checking limit and token.
  std::vector<std::pair<std::string, std::string>> pages() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : emulator.requests_seen()) {
      // Requests to other endpoints are left out, so the counts in the tests are listing requests
      // alone.
      if (r.path != "/v1/disk/resources") continue;
      const std::string query = r.target.substr(r.target.find('?') + 1);
      EXPECT_EQ(sarvel::test::query_value(query, "limit"), std::optional<std::string>("1000"));
      EXPECT_EQ(r.header("Authorization"), std::string("OAuth ") + token);
      out.emplace_back(*sarvel::test::query_value(query, "path"), *sarvel::test::query_value(query, "offset"));
    }
    return out;
  }

  // Declared before the listing, so it is destroyed after the listing pointer has been released;
  // the log file lies inside it.
  sarvel::test::temp_folder folder;
  boost::shared_ptr<cloud_listing_impl> listing;
  sarvel::test::event_queue<folder_result> folders;
  sarvel::test::event_queue<bool> done;
};

TEST(cloud_listing, lists_a_tree_page_by_page_eight_folders_at_a_time) {
  listing_bench b;
  auto& disk = b.emulator.tree();
  // Adding 10000 gives names of equal width, f10000 to f12499, so text order and number order
  // agree.
  for (int i = 0; i < 2500; ++i) disk.put_file("Photos/f" + std::to_string(10000 + i), "x");
  for (int i = 0; i < 10; ++i) disk.put_file("Photos/sub" + std::to_string(i) + "/one.txt", "one");
  disk.set_modified("Photos/f10000", "2019-01-02T03:00:00+00:00");
  // Slow answers, so that every page the listing lets out is seen in flight.
  sarvel::test::fault slow;
  slow.kind = sarvel::test::fault::stall;
  slow.duration = std::chrono::milliseconds(300);
  slow.times = 0;
  b.emulator.script_fault("/v1/disk/resources", slow);

  b.start("/Photos");
  const auto folders = b.finish();
  // The parent and its ten subfolders give 11 results.
  ASSERT_EQ(folders.size(), 11u);
  const auto& photos = folders.at("/Photos");
  EXPECT_EQ(photos.status, cloud_listing_success);
  ASSERT_TRUE(photos.contents);
  // 2500 files plus ten subfolders, gathered from three pages into one result.
  EXPECT_EQ(photos.contents->size(), 2510u);
  const auto& first = *photos.contents->at("f10000");
  EXPECT_EQ(first.type, 0);
  EXPECT_EQ(first.size, 1u);
  EXPECT_EQ(first.sha256, "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
  EXPECT_EQ(first.modified, boost::posix_time::ptime(boost::gregorian::date(2019, 1, 2), boost::posix_time::hours(3)));
  EXPECT_EQ(photos.contents->at("sub3")->type, 1);
  EXPECT_EQ(folders.at("/Photos/sub3").contents->size(), 1u);

  const auto pages = b.pages();
  // The 2510 entries at 1000 a page take three requests, at offsets 0, 1000 and 2000, and the ten
  // subfolders take one each: 3 + 10 = 13.
  ASSERT_EQ(pages.size(), 13u);
  // The parent's pages are requested in order, and no subfolder request comes before the third of
  // them.
  EXPECT_EQ(pages[0], std::make_pair(std::string("disk:/Photos"), std::string("0")));
  EXPECT_EQ(pages[1], std::make_pair(std::string("disk:/Photos"), std::string("1000")));
  EXPECT_EQ(pages[2], std::make_pair(std::string("disk:/Photos"), std::string("2000")));
  EXPECT_EQ(b.emulator.max_in_flight(), 8u);  // ten subfolders: eight at once
  const std::string log = b.log_text();
  EXPECT_NE(log.find("cloud_listing_impl::request_listing, url = /Photos"), std::string::npos);
  EXPECT_NE(log.find("listing completed: 11 folders"), std::string::npos) << log;
  EXPECT_LT(log.find("listing completed"), log.find("request_diff complete"));
}

// Each row prepares a disk, lists one url and states the status, the entry count, the number of
// listing requests and a piece of the log that must result.
TEST(cloud_listing, each_folder_ends_once_whatever_its_answer) {
  struct folder_case {
    const char* name;
    std::string url;
    std::function<void(sarvel::test::cloud_tree_model&)> setup;
    int status;
    std::size_t entries;
    std::size_t requests;
    const char* log;
  } cases[] = {
      {"a file", "/Docs/readme.txt", [](auto& d) { d.put_file("Docs/readme.txt", "x"); }, cloud_listing_not_directory, 0, 1,
       "on_listing(/Docs/readme.txt) error, not_directory"},
      {"missing", "/nope", [](auto&) {}, cloud_listing_not_found, 0, 1, "on_listing(/nope) error, 404"},
      {"wrong token", "/Docs", [](auto& d) { d.require_token("other"); }, cloud_listing_unauthorized, 0, 1,
       "on_listing(/Docs) error, 401"},
      {"no items", "/Docs", [](auto& d) { d.put_file("Docs/a", "x"); d.script_listing("Docs", listing_quirk::no_items); },
       cloud_listing_failed, 0, 1, "on_listing(/Docs) error, bad page"},
      {"item without a name", "/Docs",
       [](auto& d) { d.put_file("Docs/a", "x"); d.script_listing("Docs", listing_quirk::item_without_name); },
       cloud_listing_failed, 0, 1, "on_listing(/Docs) error, bad page"},
      {"endless total", "/Docs",
       [](auto& d) {
         // Three files and two requests show that the listing ends after the second page, whatever
         // total the server goes on reporting.
         for (const char* n : {"a", "b", "c"}) d.put_file(std::string("Docs/") + n, "x");
         d.script_listing("Docs", listing_quirk::endless_total);
       },
       cloud_listing_success, 3, 2, "listing completed: 1 folders"},
      {"hostile names", "/Odd",
       [](auto& d) {
         // The four unusable names are left out without failing the folder. Only "ok dir" remains,
         // and listing it is the second request.
         for (const char* n : {"..", ".", "a/b", ""}) d.add_entry_named("Odd", n, true);
         d.make_folder("Odd/ok dir");  // a child url that needs escaping
       },
       cloud_listing_success, 1, 2, "on_listing(/Odd) error, bad name \"..\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bench for each row, so that the files, quirks, token and request counts of one case do
    // not reach the next.
    listing_bench b;
    c.setup(b.emulator.tree());
    b.start(c.url);
    const auto folders = b.finish();
    // Looks up only the row's own url, because a case may also deliver child folders, as "hostile
    // names" does.
    ASSERT_TRUE(folders.count(c.url));
    const auto& f = folders.at(c.url);
    EXPECT_EQ(f.status, c.status);
    // The contents pointer is set even when the listing failed; the folder is then just empty.
    ASSERT_TRUE(f.contents);
    EXPECT_EQ(f.contents->size(), c.entries);
    EXPECT_EQ(b.pages().size(), c.requests);
    EXPECT_NE(b.log_text().find(c.log), std::string::npos) << b.log_text();
  }
}

TEST(cloud_listing, waits_a_second_after_429_and_goes_on) {
  // The stub hands the first 429 over instead of pausing itself.
  rest_retry_policy hand_over;
  hand_over.retry_count = 1;
  // The policy is set outside the bench and would outlast it, so it is put back to the default
  // before the test ends.
  set_rest_retry_policy(hand_over);
  listing_bench b;
  b.emulator.tree().put_file("Docs/a", "x");
  sarvel::test::fault busy;
  busy.status_code = 429;
  b.emulator.script_fault("/v1/disk/resources", busy);
  const auto started = std::chrono::steady_clock::now();
  b.start("/Docs");
  const auto folders = b.finish();
  // The clock starts before the request, so the measured time covers the refused request, the
  // pause and the repeat.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(folders.at("/Docs").status, cloud_listing_success);
  EXPECT_EQ(folders.at("/Docs").contents->size(), 1u);
  set_rest_retry_policy(rest_retry_policy());
  // One request answered with 429 and one repeat of it that succeeds.
  EXPECT_EQ(b.pages().size(), 2u);
  EXPECT_NE(b.log_text().find("on_listing(/Docs) error, 429"), std::string::npos);
}

TEST(cloud_listing, nothing_goes_out_after_stop) {
  listing_bench b;
  b.emulator.tree().put_file("Docs/a", "x");
  // Built by hand, because start() would send the request before stop() could be called.
  b.listing = boost::dynamic_pointer_cast<cloud_listing_impl>(create_cloud_listing(b.stub, b.io()));
  b.listing->stop();
  b.listing->request_listing("/Docs", [&](const std::string& u, int s, const boost::shared_ptr<directory_contents>& c) {
    b.folders.push({u, s, c});
  });
  // No callback comes at all, not even one with an error status.
  EXPECT_FALSE(b.folders.next(std::chrono::milliseconds(300)));
  EXPECT_TRUE(b.pages().empty());
  // Without a stub the factory returns a null pointer.
  EXPECT_FALSE(create_cloud_listing(nullptr, b.io()));
}

}  // namespace
