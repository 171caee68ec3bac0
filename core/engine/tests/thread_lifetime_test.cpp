// Threads end with the objects that started them: a program that restarts its
// core (sign out and in, another sync folder, the network off and on) must
// not gather threads until a 32-bit process can start no more. Counted with
// the system's snapshot of this process; a program of its own, so that no
// other test's threads are in the count.
#include "core/engine/tests/emulated_engine_fixture.hpp"
#include "core/engine/tests/facade_fixture.hpp"

#include "core/http/connection_detector.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/test_support/process_threads.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <fstream>

namespace sarvel::core::detail {
namespace {

using sarvel::test::process_thread_count;
using sarvel::test::settled_thread_count;

// How long threads that were let go may take to leave the snapshot.
constexpr std::chrono::seconds thread_settle_limit(30);

// Threads outside the pools plus the pools that have workers: a running
// facade's pools may add workers under load (up to their size), but every
// thread or pool that outlives its work adds to this.
std::uint32_t threads_beyond_pool_growth() {
  const auto census = thread_pool::census();
  const std::uint32_t threads = process_thread_count();
  const std::uint32_t outside = threads > census.workers ? threads - census.workers : 0;
  return outside + census.pools;
}

std::uint32_t settled_beyond_pool_growth(std::uint32_t limit) {
  std::uint32_t count = 0;
  sarvel::test::wait_until([&] { return (count = threads_beyond_pool_growth()) <= limit; }, thread_settle_limit);
  return count;
}

class facade_thread_test : public facade_fixture {
protected:
  // Down to `at_start`, or steady for three seconds: the threads that are
  // ending leave within moments, those the process keeps stay.
  static std::uint32_t settled_count_after_first_life(std::uint32_t at_start) {
    std::uint32_t count = process_thread_count();
    auto since = std::chrono::steady_clock::now();
    sarvel::test::wait_until(
        [&] {
          const std::uint32_t now = process_thread_count();
          if (now != count) {
            count = now;
            since = std::chrono::steady_clock::now();
          }
          return count <= at_start || std::chrono::steady_clock::now() - since >= std::chrono::seconds(3);
        },
        thread_settle_limit, std::chrono::milliseconds(50));
    return count;
  }

  bool wait_for_count(const std::function<std::string()>& text, const std::string& line, std::size_t count,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait_until([&] { return count_of(text(), line) >= count; }, limit);
  }

  boost::shared_ptr<core_application> started_facade() {
    auto facade = make_facade();
    // The engine's pauses (retries, index spacing, state writes) at a twentieth:
    // what is counted here are threads, not the pauses between the steps. Every
    // index request waits for a list of the cloud's operations, spaced 5 s apart:
    // that spacing too, set before configure makes the tracker.
    facade->operations_timing.list_spacing = std::chrono::milliseconds(250);
    facade->operations_timing.poll_period = std::chrono::seconds(15);
    facade->configure(start_values());
    facade->engine->test_clock_scale = 0.05;
    // The user syncs the whole disk; a first run has no selective-sync file to say so.
    facade->engine->settings->turn_on_url("", boost::filesystem::path(), md5_hash());
    const std::size_t idle = count_of(engine_log(), " Core IDLE\n");
    facade->start(true, true);
    EXPECT_TRUE(wait_for_count([&] { return written_engine_log(*facade); }, " Core IDLE\n", idle + 1)) << engine_log();
    return facade;
  }

  // The logs as far as they are written now: a line waits up to half a second in
  // the log's buffer, which a wait for it would otherwise sit out.
  std::string written_engine_log(core_application& facade) {
    facade.engine->log.write_out();
    return engine_log();
  }
  std::string written_core_log(core_application& facade) {
    facade.log.write_out();
    return core_log();
  }

  // The network goes away and comes back, as the detector finds it; done once the
  // push channel it starts again is open, with the threads it runs on.
  void network_off_and_on(core_application& facade) {
    const std::size_t disabled = count_of(core_log(), "NETWORK disabled\n");
    const std::size_t enabled = count_of(core_log(), "NETWORK enabled\n");
    const std::size_t channels = emulator.push().subscriptions().size();
    emulator.set_offline(true);
    facade.connection_detector()->test_connection(3000, nullptr, true);
    ASSERT_TRUE(wait_for_count([&] { return written_core_log(facade); }, "NETWORK disabled\n", disabled + 1))
        << core_log();
    emulator.set_offline(false);
    facade.connection_detector()->test_connection(3000, nullptr, true);
    ASSERT_TRUE(wait_for_count([&] { return written_core_log(facade); }, "NETWORK enabled\n", enabled + 1))
        << core_log();
    ASSERT_TRUE(wait_until([&] {
      const auto opened = emulator.push().subscriptions();
      return opened.size() > channels && opened.back().status == 101 && !opened.back().closed;
    })) << "the push channel is back";
  }

  // One life of a facade as a user's program lives it: started on the sync folder, a file
  // synced each way, the network off and on, reset and dropped. Answers the threads it ran with.
  std::uint32_t one_life(int round) {
    const std::string down = "down-" + std::to_string(round) + ".txt";
    const std::string up = "up-" + std::to_string(round) + ".txt";
    emulator.tree().put_file(down, "from the cloud " + std::to_string(round));
    const std::uint32_t before = process_thread_count();
    auto facade = started_facade();
    EXPECT_TRUE(wait_until([&] { return boost::filesystem::exists(root / utf8_to_wide(down)); }, std::chrono::seconds(60)))
        << engine_log();
    folder.write_file(L"root \x0436\\" + utf8_to_wide(up), "from the disk");
    EXPECT_TRUE(wait_until([&] { return static_cast<bool>(emulator.tree().content(up)); }, std::chrono::seconds(60)))
        << engine_log();
    const std::uint32_t running = process_thread_count();
    network_off_and_on(*facade);
    facade->reset();
    facade.reset();
    return running > before ? running - before : 0;
  }
};

// Twenty facades, each synced, taken off-line and on again, reset and dropped: the process
// has as many threads as after the first.
TEST_F(facade_thread_test, facades_that_lived_and_were_reset_leave_no_thread_behind) {
  const std::uint32_t at_start = process_thread_count();
  std::uint32_t peak = one_life(0);
  // The first life may start what the process keeps once (Wine's own helpers among them):
  // the count never comes back to the start's, and the baseline is taken once the
  // threads that were let go have left, the count unchanged for a while.
  const std::uint32_t baseline = settled_count_after_first_life(at_start);
  for (int round = 1; round <= 20; ++round) {
    peak = std::max(peak, one_life(round));
    if (HasFatalFailure()) return;
  }
  const std::uint32_t after = settled_thread_count(baseline, thread_settle_limit);
  EXPECT_LE(after, baseline) << "threads at the start " << at_start << ", after one life " << baseline;
  std::printf("threads: %u at the start, %u after one facade, %u after 21; a started facade ran with up to %u\n",
              at_start, baseline, after, peak);
}

// The user interface that holds the last reference and lets go of it when it hears the
// engine's news: the facade then ends on the thread that told it.
class letting_go_handler : public quiet_event_handler {
public:
  void on_events_available() override {
    boost::shared_ptr<core_application> last;
    {
      std::lock_guard<std::mutex> lock(mutex);
      last.swap(facade);
      told_on = std::this_thread::get_id();
    }
    told = true;
  }
  std::mutex mutex;
  boost::shared_ptr<core_application> facade;
  std::thread::id told_on;
  std::atomic<bool> told{false};
};

TEST_F(facade_thread_test, a_facade_dropped_inside_its_own_callback_ends_its_threads) {
  one_life(0);
  const std::uint32_t baseline = settled_thread_count(process_thread_count(), thread_settle_limit);
  for (int round = 0; round < 3; ++round) {
    const auto handler = boost::make_shared<letting_go_handler>();
    {
      auto facade = started_facade();
      facade->set_event_handler(handler);
      boost::weak_ptr<core_application> weak = facade;
      {
        std::lock_guard<std::mutex> lock(handler->mutex);
        handler->facade = facade;
      }
      facade.reset();
      // A change on the disk makes news for the interface.
      folder.write_file(L"root \x0436\\news-" + std::to_wstring(round) + L".txt", "news");
      ASSERT_TRUE(wait_until([&] { return handler->told.load(); }, std::chrono::seconds(60))) << engine_log();
      ASSERT_TRUE(wait_until([&] { return weak.expired(); })) << "the facade ended";
      EXPECT_NE(std::this_thread::get_id(), handler->told_on);
    }
    const std::uint32_t after = settled_thread_count(baseline, thread_settle_limit);
    EXPECT_LE(after, baseline) << "round " << round;
  }
}

// What a started facade does again and again while it runs: the network comes back (a new
// push channel), the user changes the proxy, a cloud folder is downloaded (a cloud listing).
TEST_F(facade_thread_test, repeated_work_of_a_running_facade_leaves_the_count_as_it_found_it) {
  auto facade = started_facade();
  const auto handler = boost::make_shared<task_event_recorder>();
  facade->set_event_handler(handler);
  emulator.tree().put_file("Remote/a.txt", "aaa");
  emulator.tree().put_file("Remote/nested/b.txt", "bbbb");

  const struct {
    const char* name;
    std::function<void(int)> step;
  } cases[] = {
      {"network up", [&](int) { network_off_and_on(*facade); }},
      {"proxy change",
       [&](int round) {
         if (round % 2 == 1) {
           core_application::proxy_settings proxy;
           proxy.url = "http://127.0.0.1:9";
           facade->set_proxy(proxy);
         } else {
           // Back to no proxy: the detector finds the network again.
           facade->set_no_proxy();
           ASSERT_TRUE(wait_until([&] {
             boost::recursive_mutex::scoped_lock lock(facade->mutex);
             return facade->network_up;
           })) << core_log();
         }
       }},
      {"folder download",
       [&](int round) {
         const auto target = tmp / (L"down-" + std::to_wstring(round));
         const std::uint32_t id = facade->download_to("/Remote", target, false, false, true);
         ASSERT_NE(0u, id);
         // The transfer finds a folder, which its listing then walks.
         ASSERT_TRUE(wait_until([&] {
           boost::recursive_mutex::scoped_lock lock(facade->mutex);
           const auto found = facade->tasks.find(id);
           return found != facade->tasks.end() && found->second->state == 2;
         }));
         {
           boost::recursive_mutex::scoped_lock lock(facade->mutex);
           facade->tasks[id]->set_error(core2_error("download", make_core2_error_code(17)));
         }
         ASSERT_TRUE(held_downloads->requests.finish(id, make_core2_error_code(17)));
         // Listed: the children are made (4), or there were none (5).
         ASSERT_TRUE(wait_until(
             [&] {
               boost::recursive_mutex::scoped_lock lock(facade->mutex);
               const std::int32_t state = facade->tasks[id]->state;
               return state == 4 || state == 5;
             },
             std::chrono::seconds(120))) << "the listing ended";
         // The children end as the managers report them done, so that the next round finds
         // free places.
         ASSERT_TRUE(wait_until([&] {
           std::vector<std::uint32_t> open;
           {
             boost::recursive_mutex::scoped_lock lock(facade->mutex);
             for (const auto& entry : facade->tasks)
               if (entry.second && entry.second->parent_id == id && entry.first != id && entry.second->state != 5)
                 open.push_back(entry.first);
           }
           for (const std::uint32_t child : open) held_downloads->requests.finish(child, {});
           return open.empty();
         })) << "the children were done";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.step(0);
    if (HasFatalFailure()) return;
    // Once done, what the first time started may stay for the facade's life.
    const std::uint32_t baseline = settled_beyond_pool_growth(threads_beyond_pool_growth());
    for (int round = 1; round <= 6; ++round) {
      c.step(round);
      if (HasFatalFailure()) return;
    }
    const std::uint32_t after = settled_beyond_pool_growth(baseline);
    EXPECT_LE(after, baseline) << "threads outside the pools plus pools; the process has " << process_thread_count()
                               << " threads, " << thread_pool::census().workers << " of them pool workers";
  }
  facade->reset();
}

class engine_thread_test : public emulated_engine_fixture {
protected:
  // An engine alone, as the facade drives it: started on the sync folder, synced, stopped.
  boost::shared_ptr<core_impl> synced_engine() {
    auto engine = make_emulated_engine();
    engines.clear();  // this test lets go of its engines itself
    const std::size_t idle = count_of(read_log(root), " Core IDLE\n");
    engine->post_start_at(root);
    engine->enable_sync();
    // Written out at each look: a line waits up to half a second in the log's buffer.
    EXPECT_TRUE(wait_until(
        [&] {
          engine->log.write_out();
          return count_of(read_log(root), " Core IDLE\n") > idle;
        },
        std::chrono::seconds(60)))
        << read_log(root);
    return engine;
  }
};

TEST_F(engine_thread_test, engines_built_started_and_stopped_leave_no_thread_behind) {
  {
    auto first = synced_engine();
    first->shutdown();
  }
  const std::uint32_t baseline = settled_thread_count(process_thread_count(), thread_settle_limit);
  for (int round = 0; round < 20; ++round) {
    emulator.tree().put_file("engine-" + std::to_string(round) + ".txt", "bytes");
    auto engine = synced_engine();
    engine->shutdown();
    if (HasFatalFailure()) return;
  }
  const std::uint32_t after = settled_thread_count(baseline, thread_settle_limit);
  EXPECT_LE(after, baseline);
}

TEST_F(engine_thread_test, an_engine_dropped_on_its_own_event_thread_ends_its_threads) {
  {
    auto first = synced_engine();
    first->shutdown();
  }
  const std::uint32_t baseline = settled_thread_count(process_thread_count(), thread_settle_limit);
  for (int round = 0; round < 3; ++round) {
    auto engine = synced_engine();
    const boost::weak_ptr<core_impl> weak = engine;
    const auto held = std::make_shared<boost::shared_ptr<core_impl>>(engine);
    const auto told = std::make_shared<std::atomic<bool>>(false);
    const auto go = std::make_shared<std::atomic<bool>>(false);
    engine->set_event_handler([held, told, go] {
      // The test lets go of its own reference first, so that this one is the last.
      sarvel::test::wait_until([&] { return go->load(); }, std::chrono::seconds(10));
      // As a facade that ends on this thread shuts its engine down.
      boost::shared_ptr<core_impl> last;
      last.swap(*held);
      last->shutdown();
      *told = true;
    });
    engine.reset();
    {
      boost::shared_ptr<core_impl> live = weak.lock();
      ASSERT_TRUE(live);
      boost::recursive_mutex::scoped_lock lock(live->mutex);
      if (live->events_changed_callback) live->events_changed_callback();
    }
    *go = true;
    ASSERT_TRUE(wait_until([&] { return told->load(); }));
    ASSERT_TRUE(wait_until([&] { return weak.expired(); })) << "the engine ended";
    const std::uint32_t after = settled_thread_count(baseline, thread_settle_limit);
    EXPECT_LE(after, baseline) << "round " << round;
  }
}

}  // namespace
}  // namespace sarvel::core::detail
