#include "core/state/overlay_cache.hpp"
#include "core/state/sync_settings.hpp"

#include "core/fs/tests/async_support.hpp"
#include "core/state/tests/state_test_support.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

using boost::filesystem::path;

struct overlay_fixture {
  overlay_fixture() : rules(boost::make_shared<sync_settings>()), cache(make_overlay_cache(io.io, rules)) {
    rules->set_delays(boost::posix_time::hours(1), boost::posix_time::hours(1));
    rules->turn_on_url("", path(), md5_hash());
    cache->add_listener([this](const overlay_info& info) {
      std::lock_guard<std::mutex> lock(mutex);
      heard.push_back(info.path + "=" + std::to_string(info.state));
    });
  }
  // What listeners heard since the last call.
  std::vector<std::string> take() {
    // The calls go through the source's strand, which may requeue behind a
    // marker posted to the service: drain until nothing more arrives.
    for (std::size_t before = ~std::size_t(0);;) {
      io.drain();
      io.drain();
      std::lock_guard<std::mutex> lock(mutex);
      if (heard.size() == before) break;
      before = heard.size();
    }
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(heard);
    return out;
  }

  test::io_thread io;
  boost::shared_ptr<sync_settings> rules;
  boost::shared_ptr<overlay_cache> cache;
  std::mutex mutex;
  std::vector<std::string> heard;
};

using lines = std::vector<std::string>;

TEST(overlay_cache, stored_and_visible_states) {
  overlay_fixture f;
  f.cache->add_path_key("", 1);
  f.cache->add_path_key("A", 1);
  f.cache->add_path_key("A", 1);  // once only

  f.cache->set_state("A", 2);
  EXPECT_EQ(f.take(), (lines{"A=4"}));  // not enabled yet
  f.cache->enable();
  f.cache->set_state("A", 3);
  f.cache->set_state("A/b", 1);
  f.cache->set_state("A/b", 1);
  EXPECT_EQ(f.take(), (lines{"A=3", "A/b=1"}));

  f.cache->set_mode(false);
  EXPECT_EQ(f.cache->get_state("A"), 4);
  EXPECT_EQ(f.take(), (lines{"A=4", "A/b=4"}));
  f.cache->set_state("Off", 4);
  f.take();
  f.cache->set_mode(true);
  EXPECT_EQ(f.take(), (lines{"A=3", "A/b=1"}));  // the stored 4 is not republished

  // Rules: excluded with a synced folder below shows 5; excluded alone shows
  // nothing and drops the entry with those below it.
  f.rules->turn_off_url("X", path(L"X"), md5_hash());
  f.rules->turn_on_url("X/in", path(L"X\\in"), md5_hash());
  f.rules->turn_off_url("Y", path(L"Y"), md5_hash());
  f.cache->set_state("X", 1);
  f.cache->set_state("Z", 1);
  f.cache->add_path_key("Z", 1);
  f.cache->set_state("Z/deep", 2);
  EXPECT_EQ(f.take(), (lines{"X=5", "Z=1", "Z/deep=2"}));
  // Z is switched off with nothing synced below: the first query drops it.
  f.rules->turn_off_url("Z", path(L"Z"), md5_hash());
  EXPECT_EQ(f.cache->get_state("Z"), 0);
  EXPECT_EQ(f.take(), (lines{"Z=0", "Z/deep=0"}));
  EXPECT_EQ(f.cache->get_state("Z/deep"), 0);
  // Stored 1 while already excluded: dropped as it is set.
  f.cache->set_state("Y", 1);
  EXPECT_EQ(f.take(), (lines{"Y=0", "Y=0"}));
  EXPECT_EQ(f.cache->get_state("Y"), 0);

  // No entry: neutral where something is synced, nothing where all is excluded.
  struct no_entry {
    const char* path;
    std::int32_t visible;
  } cases[] = {{"New", 4}, {"Y/none", 0}, {"X", 5}, {"X/in/file", 4}, {"X/other", 0}};
  for (const auto& c : cases) EXPECT_EQ(f.cache->get_state(c.path), c.visible) << c.path;
}

TEST(overlay_cache, removal_reset_and_watching) {
  overlay_fixture f;
  f.cache->enable();
  f.cache->add_path_key("P", 2);
  f.cache->add_path_key("P/a", 2);
  f.cache->add_path_key("", 2);
  for (const char* p : {"P", "P/a", "P/a/b", "P2"}) f.cache->set_state(p, 2);
  f.take();
  f.cache->remove("P", true);
  EXPECT_EQ(f.take(), (lines{"P=0", "P/a=0", "P/a/b=0"}));
  EXPECT_EQ(f.cache->get_state("P2"), 2);

  f.cache->set_state("P", 3);
  f.take();
  f.cache->reset_all_states();
  EXPECT_EQ(f.take(), (lines{"P=4", "P2=4"}));
  EXPECT_EQ(f.cache->get_state("P"), 4);
  f.cache->clear();
  EXPECT_TRUE(f.take().empty());
  EXPECT_EQ(f.cache->get_state("P"), 4);  // no entry, synced area

  // Only the watched folder and its direct children are published, unless
  // the filter asks for more.
  overlay_fixture g;
  g.cache->enable();
  g.cache->add_path_key("A", 5);
  g.cache->set_state("A/x", 1);
  g.cache->set_state("A/x/y", 1);
  EXPECT_EQ(g.take(), (lines{"A/x=1"}));
  struct deep_filter : overlay_watch_filter {
    bool is_watched(const std::string& p, std::int32_t flags) override { return flags == 0 && p == "A/x/z"; }
  };
  auto filter = boost::make_shared<deep_filter>();
  g.cache->set_watch_filter(filter);
  g.cache->set_state("A/x/z", 1);
  EXPECT_TRUE(g.take().empty());  // the key set is empty: the filter is not asked
  g.cache->insert_key(5);
  g.cache->set_state("A/x/z", 2);
  g.cache->set_state("A/x/w", 2);
  EXPECT_EQ(g.take(), (lines{"A/x/z=2"}));
  filter.reset();  // a filter that is gone watches nothing
  g.cache->set_state("A/x/z", 3);
  g.cache->drop_key(5);
  g.cache->set_state("A/x", 2);
  EXPECT_TRUE(g.take().empty());
}

TEST(overlay_cache, queries_and_switches_from_several_threads_during_a_save) {
  test::temp_folder dir;
  overlay_fixture f;
  f.rules->set_data_folder(dir.path());
  f.rules->set_temp_folder(dir.path());
  f.cache->enable();
  f.cache->add_path_key("", 9);
  for (int i = 0; i < 20; ++i) f.rules->turn_off_url("F" + std::to_string(i), path(), md5_hash());
  test::call_record saves;
  int save_tag = 0;
  f.rules->save(true, saves.make_save(save_tag++));  // in flight while the threads run

  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string folder = "F" + std::to_string((i + t) % 20);
        if (t % 2 == 0) {
          f.cache->set_state(folder + "/f" + std::to_string(t), 1 + i % 3);
          const std::int32_t v = f.cache->get_state(folder);
          if (v < 0 || v > 5) ++bad;
          f.cache->remove(folder + "/gone", true);
        } else {
          f.rules->turn_on_url(folder + "/in", path(), md5_hash());
          f.rules->turn_off_url(folder + "/in", path(), md5_hash());
          const std::int32_t state = f.rules->url_state(folder);
          if (state < state_synced || state > state_excluded_synced_below) ++bad;
        }
      }
    });
  }
  std::mutex tag_mutex;
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      std::lock_guard<std::mutex> lock(tag_mutex);
      f.rules->save(true, saves.make_save(save_tag++));
      f.cache->reset_all_states();
      f.cache->enable();
      f.cache->set_mode(i % 2 == 0);
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  f.rules->save(true, saves.make_save(save_tag++));
  ASSERT_TRUE(saves.wait_for(22, std::chrono::seconds(60)));
  // The last write holds the final rules.
  auto reread = boost::make_shared<sync_settings>();
  reread->set_data_folder(dir.path());
  test::call_record read;
  reread->read_list(read.make(0));
  ASSERT_TRUE(read.wait_for(1));
  EXPECT_EQ(reread->rules_in_path_order().size(), f.rules->rules_in_path_order().size());
  EXPECT_EQ(reread->url_state("F3"), f.rules->url_state("F3"));
  f.cache->set_mode(true);
  EXPECT_EQ(f.cache->get_state("F3/in"), 0);  // switched on and off again: excluded with F3
}

}  // namespace
}  // namespace sarvel::core::detail
