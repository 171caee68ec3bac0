#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace sarvel::core::detail;

namespace {

md5_hash twins_test_md5(unsigned v) {
  md5_hash h;
  std::memcpy(h.data(), &v, sizeof v);
  return h;
}

sha256_hash twins_test_sha(unsigned v) {
  sha256_hash h;
  std::memset(h.data(), 0, sha256_hash::size());
  std::memcpy(h.data() + 8, &v, sizeof v);
  return h;
}

// Keys drawn from pools of `pool` values (0 leaves the key absent), so that
// small pools give large groups of equal keys.
struct twins_test_draw {
  std::mt19937& random;
  unsigned pool;
  unsigned pick() { return std::uniform_int_distribution<unsigned>(0, pool)(random); }

  void fill(trinity_item& item) {
    item = trinity_item();
    const unsigned kind = pick() % 4;
    if (kind != 1) {
      trinity_item::local_item l;
      l.record = file_record(std::uint64_t(10));
      if (unsigned v = pick()) l.record.id = file_id{7, v, 0};
      if (unsigned v = pick()) l.digests.assign(content_digests{twins_test_md5(v), twins_test_sha(v)});
      item.local.assign(l);
    }
    if (kind != 0) {
      const unsigned key = pick(), sha = pick();
      trinity_item::remote_item r(twins_test_md5(key + 1000), "", 1, 0, "", 10,
                                  sha ? digests_ptr(content_digests{twins_test_md5(sha), twins_test_sha(sha)})
                                      : digests_ptr());
      item.remote.assign(r);
    }
    if (kind == 3) {
      // A synced record whose file id or cloud key the views no longer hold: a departed key.
      item.synced.reset(new trinity_item::synced_item());
      item.synced->record.id = file_id{7, pick() + 500, 0};
      item.synced->identity.file_key = twins_test_md5(pick() + 2000);
    }
    const unsigned t = pick();
    if (t != 0) item.modified = boost::posix_time::from_time_t(1600000000 + (t % 7) * 60);
  }
};

std::vector<const void*> twins_test_sorted(const std::vector<trinity::const_iterator>& found) {
  std::vector<const void*> out;
  for (auto it : found) out.push_back(&*it);
  std::sort(out.begin(), out.end());
  return out;
}

md5_hash twins_test_departed(const trinity_item& i) {
  if (!i.synced) return md5_hash();
  if (i.local_file_id() != i.synced->record.id) return file_id_digest(i.synced->record.id);
  if (i.remote_file_key() != i.synced->identity.file_key) return i.synced->identity.file_key;
  return md5_hash();
}

// Every lookup of every key in the pools, and the order by time, against a scan of the store.
void twins_test_check(const trinity& t, unsigned pool, const std::string& when) {
  SCOPED_TRACE(when);

  ASSERT_EQ(t.twins_size(), static_cast<std::size_t>(t.store.size()));
  // One pass over the store gives what every lookup should answer.
  std::map<std::string, std::vector<const void*>> expected;
  auto bytes = [](const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); };
  for (auto it = t.store.begin(); it != t.store.end(); ++it) {
    const trinity_item& i = it->second;
    const file_id id = i.local_file_id();
    const std::uint32_t words[3] = {id.volume_serial, id.index_low, id.index_high};
    expected["id" + bytes(words, sizeof words)].push_back(&*it);
    expected["lh" + bytes(i.local_sha256().data(), 32)].push_back(&*it);
    expected["rh" + bytes(i.remote_sha256().data(), 32)].push_back(&*it);
    expected["key" + bytes(i.remote_file_key().data(), 16)].push_back(&*it);
    expected["rm" + bytes(twins_test_departed(i).data(), 16)].push_back(&*it);
  }
  auto want = [&](const std::string& k) {
    std::vector<const void*> v = expected[k];
    std::sort(v.begin(), v.end());
    return v;
  };
  for (unsigned v = 0; v <= pool; ++v) {
    const file_id id = v ? file_id{7, v, 0} : file_id();
    const std::uint32_t words[3] = {id.volume_serial, id.index_low, id.index_high};
    EXPECT_EQ(twins_test_sorted(t.items_by_local_file_id(id)), want("id" + bytes(words, sizeof words)))
        << "file id " << v;
    const sha256_hash sha = v ? twins_test_sha(v) : sha256_hash();
    EXPECT_EQ(twins_test_sorted(t.items_by_local_sha256(sha)), want("lh" + bytes(sha.data(), 32))) << "local sha " << v;
    EXPECT_EQ(twins_test_sorted(t.items_by_remote_sha256(sha)), want("rh" + bytes(sha.data(), 32)))
        << "remote sha " << v;
    const md5_hash key = twins_test_md5(v + 1000);
    EXPECT_EQ(twins_test_sorted(t.items_by_cloud_md5(key)), want("key" + bytes(key.data(), 16))) << "cloud key " << v;
    const md5_hash gone = twins_test_md5(v + 2000);
    EXPECT_EQ(twins_test_sorted(t.items_by_departed_digest(gone)), want("rm" + bytes(gone.data(), 16)))
        << "departed key " << v;
    const file_id gone_id{7, v + 500, 0};
    EXPECT_EQ(twins_test_sorted(t.items_by_departed_file_id(gone_id)),
              want("rm" + bytes(file_id_digest(gone_id).data(), 16)))
        << "departed file id " << v;
  }
  // Newest first, unknown times last, every entry once.
  std::vector<boost::posix_time::ptime> times;
  std::set<const void*> walked;
  t.walk_by_modified([&](trinity::const_iterator it) {
    times.push_back(it->second.modified);
    walked.insert(&*it);
    return true;
  });
  EXPECT_EQ(walked.size(), static_cast<std::size_t>(t.store.size()));
  for (std::size_t i = 1; i < times.size(); ++i) {
    const bool ordered = times[i].is_special() || (!times[i - 1].is_special() && times[i - 1] >= times[i]);
    EXPECT_TRUE(ordered) << "position " << i;
  }
}

}  // namespace

// The identity index answers every lookup with every entry holding the key,
// through inserts, changes of every key, erasures of single entries and of
// subtrees, and a clear: with keys mostly distinct, and with a few keys shared
// by many entries.
TEST(TrinityTwins, LookupsMatchAScanOfTheStore) {
  struct twins_case {
    const char* name;
    unsigned pool;
    unsigned entries;
  };
  const twins_case cases[] = {
      {"mostly distinct keys", 2000, 500},
      {"many entries to a key", 6, 300},
      {"one key or none", 1, 100},
  };
  for (const twins_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(1234);
    twins_test_draw draw{random, c.pool};
    trinity t;
    std::vector<trinity::const_iterator> folders;
    for (unsigned f = 0; f < 10; ++f) {
      trinity_item item;
      draw.fill(item);
      folders.push_back(t.insert_child(t.store.end(), L"d" + std::to_wstring(f), item).first);
    }
    for (unsigned i = 0; i < c.entries; ++i) {
      trinity_item item;
      draw.fill(item);
      t.insert_child(folders[i % folders.size()], L"f" + std::to_wstring(i), item);
    }
    twins_test_check(t, c.pool, "after the inserts");

    // Keys change in place and the entries are indexed again.
    for (unsigned round = 0; round < 3; ++round) {
      for (auto it = t.store.begin(); it != t.store.end(); ++it) {
        if (random() % 3 != 0) continue;
        draw.fill(it->second);
        t.reindex_entry(it, true);
      }
      twins_test_check(t, c.pool, "after changes, round " + std::to_string(round));
    }

    // Single leaves go, one folder goes with its subtree, and new entries come.
    std::vector<trinity::const_iterator> leaves;
    for (auto it = t.store.begin(); it != t.store.end(); ++it)
      if (!it.has_children() && t.store.parent(it) != t.store.end() && random() % 2 == 0) leaves.push_back(it);
    for (auto it : leaves) t.erase_entry(it);
    t.erase_entry(folders[3]);
    for (unsigned i = 0; i < c.entries / 4; ++i) {
      trinity_item item;
      draw.fill(item);
      t.insert_child(folders[i % 3], L"n" + std::to_wstring(i), item);
    }
    twins_test_check(t, c.pool, "after erasures and new entries");

    t.clear();
    EXPECT_EQ(t.twins_size(), 0u);
    EXPECT_TRUE(t.items_by_local_sha256(twins_test_sha(1)).empty());
    trinity_item item;
    draw.fill(item);
    t.insert_child(t.store.end(), L"again", item);
    twins_test_check(t, c.pool, "after the clear");
  }
}
