// The shared-folder events handler over a small core: invitations and lost
// access become notices at once, other users' changes in one folder are
// merged into few notices, and nothing is told while the core cannot sync.
#include "core/push/push_consumers.hpp"

#include "core/logging/log_stream.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

namespace sarvel::core::detail {
namespace {

namespace ev = sarvel::websock::event;

// The core as the handler sees it: ready or not, a synced prefix of one folder, and its threads.
class small_core : public push_core {
public:
  // The engine's service runs on a pool: `threads` of them here.
  explicit small_core(int threads = 1) : log(1 << 20, 1 << 20, 1) {
    for (int i = 0; i < threads; ++i) more.emplace_back([this] { io.run(); });
    thread = std::move(more.back());
    more.pop_back();
  }
  ~small_core() override { stop(); }
  // The test's end stops the thread from outside: a handler still queued on it
  // may hold the last reference, and a thread cannot join itself.
  void stop() {
    work.reset();
    io.stop();
    more.push_back(std::move(thread));
    for (auto& t : more) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
      if (t.joinable()) t.detach();
    }
    more.clear();
  }
  bool can_sync() const override { return ready; }
  void post_event(const core_event& e) override {
    boost::mutex::scoped_lock lock(guard);
    events.push_back(e);
  }
  bool index_loaded() const override { return true; }
  std::string queue_root_index_request(std::uint8_t, const boost::posix_time::time_duration&) override { return "k"; }
  std::pair<boost::filesystem::path, std::string> find_synced_prefix(const std::string& p) const override {
    if (p.rfind("Team", 0) != 0) return {};
    return {boost::filesystem::path(L"Team"), "Team"};
  }
  void on_push_state_changed(bool, bool) override {}
  void on_notifications_revision(std::int32_t) override {}
  void on_config_db_revision(const std::string&, std::int32_t) override {}
  sarvel::core::logging::log_stream& core_log() override { return log; }
  boost::recursive_mutex& core_mutex() override { return mutex; }
  boost::asio::io_service& core_io_service() override { return io; }
  boost::asio::io_service& pool_io_service() override { return io; }

  std::atomic<bool> ready{true};
  boost::mutex guard;
  std::vector<core_event> events;
  sarvel::core::logging::log_stream log;
  boost::recursive_mutex mutex;
  boost::asio::io_service io;
  std::unique_ptr<boost::asio::io_service::work> work = std::make_unique<boost::asio::io_service::work>(io);
  std::thread thread;
  std::vector<std::thread> more;
};

class share_events_handler_test : public ::testing::Test {
protected:
  explicit share_events_handler_test(int threads = 1) : core(boost::make_shared<small_core>(threads)) {
    core->log.open(folder.path() / L"core.log");
    handler = boost::make_shared<share_events_handler>(boost::shared_ptr<push_core>(core));
    handler->set_notification_callback([this](const std::string& f, int type, const std::string& user, int action,
                                              const std::string& path, const std::string& url,
                                              const std::string& name) {
      boost::mutex::scoped_lock lock(guard);
      notices.push_back(f + "|" + std::to_string(type) + "|" + user + "|" + std::to_string(action) + "|" + path +
                        "|" + url + "|" + name);
    });
  }
  ~share_events_handler_test() override {
    handler.reset();
    core->stop();
  }
  std::vector<std::string> seen() {
    boost::mutex::scoped_lock lock(guard);
    return notices;
  }
  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void push_change(const std::string& key, const std::string& fid, const std::string& committer = "ann") {
    ev::file_folder_event e;
    e.change = ev::changed;
    e.key = key;
    e.fid = fid;
    handler->begin_push();
    handler->on_file_folder_event(e);
    handler->end_push(committer);
  }
  std::string core_log() {
    core->log.flush();
    return sarvel::test::temp_folder::read_file(folder.path() / L"core.log");
  }

  sarvel::test::temp_folder folder;
  boost::shared_ptr<small_core> core;
  boost::shared_ptr<share_events_handler> handler;
  boost::mutex guard;
  std::vector<std::string> notices;
};

TEST_F(share_events_handler_test, invitation_is_told_at_once) {
  ev::invite_new_event owner_invite;
  owner_invite.addressee = ev::owner;
  handler->on_invite_new(owner_invite);
  ev::invite_new_event invite;
  invite.addressee = ev::actor;
  invite.owner.name = "bob";
  invite.folder.name = "Team";
  invite.folder.rights = 660;
  handler->on_invite_new(invite);
  ASSERT_TRUE(wait_until([&] { return !seen().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"Team|0|bob|1|||"}, seen());
  EXPECT_NE(std::string::npos, core_log().find("on_share_event() : invite from \"bob\" to Team"));

  // Unshared for the user: a core event of its own, no notice.
  ev::folder_unshared_event unshared;
  unshared.addressee = ev::user;
  unshared.folder.path = "/disk/Team";
  handler->on_folder_unshared(unshared);
  boost::mutex::scoped_lock lock(core->guard);
  ASSERT_EQ(1u, core->events.size());
  EXPECT_EQ(19, core->events[0].event);
  EXPECT_EQ(2, core->events[0].share_event_type());
  EXPECT_EQ("Team", core->events[0].folder_text());
}

// Three changes by one user in one folder within 2 s give one notice of type 15.
TEST_F(share_events_handler_test, changes_are_merged) {
  push_change("/disk/Team/a.txt", "1");
  push_change("/disk/Team/b.txt", "2");
  push_change("/disk/Team/c.txt", "3");
  ASSERT_TRUE(wait_until([&] { return !seen().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"Team|15|ann|3|Team|Team|a.txt"}, seen()) << "named after the first report";
  EXPECT_NE(std::string::npos, core_log().find("on_share_event() : file Team/a.txt changed in Team by \"ann\""));
}

TEST_F(share_events_handler_test, nothing_while_the_core_cannot_sync) {
  core->ready = false;
  ev::invite_new_event invite;
  invite.addressee = ev::actor;
  handler->on_invite_new(invite);
  push_change("/disk/Team/a.txt", "1");
  core->ready = true;
  // The change kept for the next push, which has none of its own: it is told now.
  handler->begin_push();
  handler->end_push("ann");
  ASSERT_TRUE(wait_until([&] { return !seen().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"Team|6|ann|2|Team/a.txt|Team|a.txt"}, seen());
}

class share_events_on_a_pool_test : public share_events_handler_test {
protected:
  share_events_on_a_pool_test() : share_events_handler_test(4) {}
};

// On the engine's pool too, the merged notice is named after the first report:
// the reports of one push connection are taken in the order they came.
TEST_F(share_events_on_a_pool_test, merged_changes_are_named_after_the_first_report) {
  constexpr int users = 200;
  for (int i = 0; i < users; ++i)
    for (const char* name : {"a", "b", "c"})
      push_change("/disk/Team/" + std::string(name) + ".txt", std::to_string(i) + name, "u" + std::to_string(i));
  ASSERT_TRUE(wait_until([&] { return seen().size() >= static_cast<std::size_t>(users); }, std::chrono::seconds(60)))
      << seen().size();
  std::set<std::string> expected, told;
  for (int i = 0; i < users; ++i) expected.insert("Team|15|u" + std::to_string(i) + "|3|Team|Team|a.txt");
  for (const auto& notice : seen()) told.insert(notice);
  EXPECT_EQ(expected, told);
}

// Many users' changes keep coming while the merge timers of the earlier ones fire, tell and
// drop them, on several threads at once as on the engine's pool: every user is told, and the
// waiting reports stay whole.
TEST_F(share_events_on_a_pool_test, reports_and_merge_timers_meet_on_several_threads) {
  constexpr int users = 5000;
  // Past the first notices (2 s) and the first repeats (5 s later), which drop the merged reports.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  // One push connection: its pushes come one after another, a few thousand a second at most,
  // so that the reports queued behind them are worked off soon after.
  int pushed = 0;
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i, ++pushed) {
    push_change("/disk/Team/f" + std::to_string(i) + ".txt", std::to_string(i + 1), "u" + std::to_string(i % users));
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(pushed, users) << "pushes";
  std::set<std::string> told;
  ASSERT_TRUE(wait_until([&] {
    told.clear();
    for (const auto& notice : seen()) {
      const auto first = notice.find('|'), second = notice.find('|', first + 1), third = notice.find('|', second + 1);
      told.insert(notice.substr(second + 1, third - second - 1));
    }
    return told.size() == static_cast<std::size_t>(users);
  }, std::chrono::seconds(120))) << told.size() << " users told of " << users << " after " << pushed << " pushes";
}

}  // namespace
}  // namespace sarvel::core::detail
