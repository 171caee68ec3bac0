/*
 * Runs disk_info against a cloud emulator through a real HTTP client and checks how refreshes are
 * throttled, forced and stopped, and how its documents are saved and loaded. The fixture wires a
 * thread pool, the emulator, the client and the REST stub together and hands disk_info a clock the
 * test can push forward. Tests read results through the getters and tell a cached answer from a
 * fetched one by counting the requests the emulator saw. On teardown disk_info stops before the
 * client is cancelled and the log is searched for the token.
 */
#include "core/state/disk_info.hpp"

#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/state/tests/archive_bytes.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"

#include "core/http/tests/test_log.hpp"
#include "tools/test_support/log_secrets.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <thread>

namespace sarvel::core::detail {
namespace {

// Members are destroyed in reverse order, so info goes before the counter its clock reads, and the
// client before the log, the emulator and the pool. Keep that order when adding members.
struct disk_info_fixture {
  disk_info_fixture() {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    test::cloud_account account;
    account.login = "ann";
    account.uid = "4001";
    account.token = "tok-d";
    account.display_name = "Ann";
    account.paid = true;
    account.total_space = 1000;
    emulator.tree().add_account(account);
    // The file holds 5 bytes, which is the used space the first refresh must report.
    emulator.tree().put_file("a.txt", "12345");
    // The value is JSON text, so the inner quotes belong to it and the prefix reads back as cfg_.
    emulator.tree().set_client_config("config_db_prefix", "\"cfg_\"");
    client = http_client::create(pool, {}, {});
    client->set_log(http_log.stream());
    stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [] { return "tok-d"; });
    // Real seconds plus a jump the test makes.
    info = make_disk_info(stub, pool.get_io_service(), [this] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count() +
             now.load();
    });
  }
  ~disk_info_fixture() {
    // Stopping and cancelling come first, and the log stream is detached before its text is
    // examined.
    info->stop();
    client->cancel_all();
    client->set_log(nullptr);
    // The literal has to match the token given to the account and to the stub, or the search would
    // look for the wrong string.
    EXPECT_TRUE(test::log_holds_no_secret(http_log.text(), {"tok-d"}));
  }

  // Turns the asynchronous refresh into a blocking call that returns the object passed to the
  // callback, or null when the refresh failed.
  boost::shared_ptr<disk_info> refresh(bool force) {
    std::promise<boost::shared_ptr<disk_info>> promise;
    info->refresh([&promise](boost::shared_ptr<disk_info> p) { promise.set_value(p); }, force);
    // Taking the future after the call is fine even if the callback has already run, because the
    // promise keeps the value. On a timeout the check fails, and get still waits, since the
    // callback writes to this local promise by reference.
    auto future = promise.get_future();
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(20)));
    return future.get();
  }
  std::size_t requests(const std::string& path) const {
    std::size_t n = 0;
    // The path must match exactly, so counting /v1/disk leaves out /v1/disk/clients/config.
    for (const auto& r : emulator.requests_seen()) n += r.path == path;
    return n;
  }

  thread_pool pool;
  test::cloud_emulator emulator;
  test::test_log http_log;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<rest_api_stub> stub;
  // An offset added to the real seconds, not the time itself. It is atomic because the clock may
  // be read on another thread while the test moves it.
  std::atomic<std::int64_t> now{1000};
  boost::shared_ptr<disk_info> info;
};

TEST(disk_info_test, refresh_fetches_the_disk_then_the_config_once_and_throttles) {
  disk_info_fixture f;
  std::atomic<int> notified{0};
  f.info->add_listener([&notified](boost::shared_ptr<disk_info>) { ++notified; });
  // Timed from the first refresh: a slow first answer may arm the deferred
  // request before the second refresh is asked for.
  const auto start = std::chrono::steady_clock::now();
  auto answered = f.refresh(false);
  ASSERT_TRUE(answered);
  EXPECT_EQ("ann", f.info->login().value_or(""));
  EXPECT_EQ("4001", f.info->uid().value_or(""));
  EXPECT_EQ(5, f.info->used_space().value_or(-1));
  EXPECT_EQ(1000, f.info->total_space().value_or(-1));
  EXPECT_TRUE(f.info->is_paid().value_or(false));
  EXPECT_EQ("disk:/Downloads", f.info->downloads_folder().value_or(""));
  EXPECT_EQ("cfg_", f.info->config_db_prefix().value_or(""));
  EXPECT_FALSE(f.info->country().value_or("").empty());
  EXPECT_EQ(1u, f.requests("/v1/disk/clients/config"));

  // Two seconds later: the cached object at once, the request 3 s later.
  f.now += 2;
  // The emulator now holds 5 + 3 = 8 bytes. Reading 5 below shows the answer came from the cache,
  // and 8 later shows that the deferred request ran.
  f.emulator.tree().put_file("b.txt", "123");
  EXPECT_TRUE(f.refresh(false));
  EXPECT_EQ(1u, f.requests("/v1/disk"));
  EXPECT_EQ(5, f.info->used_space().value_or(-1));
  // Waits up to 10 s for the deferred request. After the 2 s jump 3 s of the 5 s remain, 2 s if
  // the whole-second clock ticks early, and the check below allows another 100 ms.
  for (int i = 0; i < 100 && f.requests("/v1/disk") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(2u, f.requests("/v1/disk"));
  // The clock counts whole seconds: the 3 s left may start up to a second early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  // The emulator sees a request before its answer is processed, so the second notification needs
  // its own wait before the used space is read.
  for (int i = 0; i < 100 && notified < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(2, notified.load());
  EXPECT_EQ(8, f.info->used_space().value_or(-1));
  // The configuration is not asked for again.
  EXPECT_EQ(1u, f.requests("/v1/disk/clients/config"));

  // Forced within the 5 s: sent at once. A failing forced refresh answers empty.
  EXPECT_TRUE(f.refresh(true));
  EXPECT_EQ(3u, f.requests("/v1/disk"));
  test::fault failure;
  failure.status_code = 500;
  f.emulator.script_fault("/v1/disk", failure);
  EXPECT_FALSE(f.refresh(true));
  // The failed refresh leaves the earlier documents in place.
  EXPECT_EQ("ann", f.info->login().value_or(""));
  f.info->stop();
  // Once stopped, even a forced refresh answers with the object and sends nothing: the count stays
  // at 4, the failed request included.
  EXPECT_TRUE(f.refresh(true));
  EXPECT_EQ(4u, f.requests("/v1/disk"));
}

TEST(disk_info_test, saves_and_loads_the_documents_and_survives_a_damaged_file) {
  disk_info_fixture f;
  test::temp_folder folder;
  const std::string file = (folder / L"~core_info").string();
  ASSERT_TRUE(f.refresh(false));
  ASSERT_TRUE(f.info->save(file));

  // This object is never refreshed, so whatever its getters return came from the file.
  auto loaded = make_disk_info(f.stub, f.pool.get_io_service());
  loaded->load(file);
  EXPECT_EQ("ann", loaded->login().value_or(""));
  EXPECT_EQ("cfg_", loaded->config_db_prefix().value_or(""));
  loaded->clear();  // loaded from a file: kept
  EXPECT_EQ("ann", loaded->login().value_or(""));

  const std::string bytes = test::temp_folder::read_file(file);
  // Version 0 holds the user document alone and version 1 adds the configuration, which is why the
  // first case expects a login but no prefix.
  struct test_case {
    const char* name;
    std::string bytes;
    std::string login;  // expected after loading; empty: nothing loaded
    std::string prefix;
  } cases[] = {
      {"version 0", test::archive_bytes::with_header().class_info(0).text("{\"user\":{\"login\":\"old\"}}").str(),
       "old", ""},
      {"version 1", test::archive_bytes::with_header().class_info(1).text("{\"user\":{\"login\":\"v1\"}}")
                        .text("{\"config_db_prefix\":\"p\"}").str(),
       "v1", "p"},
      {"bad json", test::archive_bytes::with_header().class_info(1).text("{nope").text("").str(), "", ""},
      {"truncated", bytes.substr(0, bytes.size() - 5), "", ""},
      {"foreign header", "PK\x03\x04 not an archive at all", "", ""},
      {"newer version", test::archive_bytes::with_header().class_info(2).text("{}").text("{}").str(), "", ""},
  };
  for (const auto& c : cases) {
    const auto path = folder.write_file(L"case", c.bytes);
    // A fresh object for each case keeps one file's documents from showing up in the next.
    auto info = make_disk_info(f.stub, f.pool.get_io_service());
    EXPECT_NO_THROW(info->load(path.string())) << c.name;
    EXPECT_EQ(c.login, info->login().value_or("")) << c.name;
    EXPECT_EQ(c.prefix, info->config_db_prefix().value_or("")) << c.name;
    // Only a file that read counts as loaded: clear empties the rest.
    info->clear();
    EXPECT_EQ(c.login, info->login().value_or("")) << c.name;
  }
  // Our own file is the version-1 fixture's form byte for byte.
  const std::string expected = test::archive_bytes::with_header().class_info(1).str();
  // Compares the archive header and class info, not the document texts that follow them.
  EXPECT_EQ(expected, bytes.substr(0, expected.size()));
}

}  // namespace
}  // namespace sarvel::core::detail
