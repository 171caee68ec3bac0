/*
 * Drives listing_delay on a real io_service: a folder is scheduled with a delay, listing requests
 * at or below it are held with their handlers, and the handlers run once the time is up. Recorder
 * handlers append a tag, the path and an optional " r" to one shared vector, so a test compares
 * the exact calls and their order. Timers fire only while run_for pumps the service, so whatever a
 * test does between schedule and run_for still meets a pending delay.
 */
#include "core/tasks/listing_delay.hpp"

#include <boost/asio/io_service.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

// Scheduled by the monitor only on NT 5; Wine reports a later version, so
// these tests drive the delay directly.
class listing_delay_test : public ::testing::Test {
protected:
  // The handler keeps the tag as a bare pointer, so the text must outlive it; string literals do.
  listing_delay::handler recorder(const char* tag) {
    return [this, tag](const boost::filesystem::path& p, bool recursive) {
      released.push_back(std::string(tag) + " " + p.generic_string() + (recursive ? " r" : ""));
    };
  }
  void run_for(int ms) {
    // A service that ran out of work stays stopped, and a second run_for in the same test would
    // return at once.
    io.restart();
    io.run_for(std::chrono::milliseconds(ms));
  }

  boost::asio::io_service io;
  listing_delay delay{io};
  std::vector<std::string> released;
};

TEST_F(listing_delay_test, requests_wait_for_the_delay) {
  EXPECT_FALSE(delay.request(L"C:\\r\\a", recorder("none"), false));  // nothing pending
  delay.schedule(L"C:\\r", boost::posix_time::milliseconds(50));
  delay.schedule(L"C:\\r\\a", boost::posix_time::milliseconds(50));  // restarts C:\r
  EXPECT_EQ(1u, delay.pending_count());
  EXPECT_TRUE(delay.request(L"C:\\r\\a", recorder("first"), false));
  EXPECT_TRUE(delay.request(L"C:\\r\\a", recorder("second"), false));  // the first stays
  EXPECT_FALSE(delay.request(L"C:\\other", recorder("x"), false));
  EXPECT_FALSE(delay.request(L"C:\\R\\a", recorder("case"), false));  // letter case differs
  run_for(200);
  EXPECT_EQ(std::vector<std::string>{"first C:/r/a"}, released);
  EXPECT_EQ(0u, delay.pending_count());
}

TEST_F(listing_delay_test, recursive_requests_cover_their_subtree) {
  delay.schedule(L"C:\\r", boost::posix_time::milliseconds(30));
  EXPECT_TRUE(delay.request(L"C:\\r\\a\\b", recorder("deep"), false));
  EXPECT_TRUE(delay.request(L"C:\\r\\a", recorder("plain"), false));
  EXPECT_TRUE(delay.request(L"C:\\r\\a", recorder("rec"), true));  // replaces both below
  // True means the request is taken care of, not that its own handler will run: "covered" is never
  // recorded.
  EXPECT_TRUE(delay.request(L"C:\\r\\a\\c", recorder("covered"), false));
  run_for(150);
  EXPECT_EQ(std::vector<std::string>{"rec C:/r/a r"}, released);
}

TEST_F(listing_delay_test, an_outer_delay_absorbs_inner_ones) {
  delay.schedule(L"C:\\r\\a", boost::posix_time::milliseconds(30));
  delay.schedule(L"C:\\r\\b", boost::posix_time::milliseconds(30));
  delay.request(L"C:\\r\\a", recorder("a"), false);
  delay.request(L"C:\\r\\b\\x", recorder("bx"), false);
  delay.schedule(L"C:\\r", boost::posix_time::milliseconds(30));
  // The two inner delays fold into one, and the requests they held move along with their own
  // handlers.
  EXPECT_EQ(1u, delay.pending_count());
  run_for(150);
  EXPECT_EQ((std::vector<std::string>{"a C:/r/a", "bx C:/r/b/x"}), released);
}

TEST_F(listing_delay_test, release_drops_listings_of_vanished_paths) {
  delay.schedule(L"C:\\r", boost::posix_time::milliseconds(30));
  delay.request(L"C:\\r\\a", recorder("a"), false);
  delay.request(L"C:\\r\\a\\b", recorder("ab"), false);
  delay.request(L"C:\\r\\c", recorder("c"), false);
  delay.release(L"C:\\r\\a");  // the folder's delay goes on
  EXPECT_EQ(1u, delay.pending_count());
  run_for(150);
  EXPECT_EQ(std::vector<std::string>{"c C:/r/c"}, released);

  delay.schedule(L"C:\\s\\t", boost::posix_time::milliseconds(30));
  delay.request(L"C:\\s\\t", recorder("t"), false);
  // Releasing the parent of a scheduled folder ends the delay itself; above, a path below the
  // folder lost only its requests.
  delay.release(L"C:\\s");
  EXPECT_EQ(0u, delay.pending_count());
  run_for(100);
  // Still just the "c" entry from before, so "t" never ran.
  EXPECT_EQ(1u, released.size());
}

}  // namespace
}  // namespace sarvel::core::detail
