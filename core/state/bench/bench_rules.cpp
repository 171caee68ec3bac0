// Selective-sync rule queries: a million is_url_excluded and url_state calls
// on urls 4 to 8 levels deep against 1,000 rules, next to the least code that
// answers the same (one map, one mutex, the same cuts at each '/').
#include "core/state/bench/bench_parts.hpp"
#include "core/state/sync_settings.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace sarvel::bench {

namespace {

using core::detail::sync_settings;

// The baseline for sync_settings: a map from url to its excluded flag. The queries take the mutex
// once per call, while add takes none, so the rules go in before the queries start.
class direct_walk {
public:
  void add(const std::string& url, bool excluded) { rules_[url] = excluded; }

  bool is_url_excluded(const std::string& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return excluded_locked(url);
  }

  // Returns 1 for synced, 2 for synced with something excluded below, 3 for excluded and 4 for
  // excluded with something synced below.
  int url_state(const std::string& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool excluded = excluded_locked(url);
    const std::string base = url + "/";
    bool below = false;
    // Keys that merely share the prefix can sort among the keys to be searched, so they are passed
    // over, and the first key without the prefix ends the scan. For "Folder 1/Album 0/Day 1",
    // which is excluded and has no rule below, the next key is "Folder 1/Album 0/Day 2"; the scan
    // stops there and the answer is 3.
    for (auto it = rules_.lower_bound(url); it != rules_.end(); ++it) {
      if (it->first == url) continue;
      if (it->first.compare(0, base.size(), base) == 0) {
        if (it->second != excluded) {
          below = true;
          break;
        }
      } else if (it->first.compare(0, url.size(), url) != 0) {
        break;
      }
    }
    return excluded ? (below ? 4 : 3) : (below ? 2 : 1);
  }

private:
  // The caller holds the mutex. The url is cut at its last '/' until a rule matches, so the
  // deepest rule wins: "Folder 0/Album 1/item 7" has no rule of its own and takes the synced state
  // of "Folder 0/Album 1". A url without a '/' becomes empty and ends the loop.
  bool excluded_locked(const std::string& url) const {
    std::string candidate = url;
    while (!candidate.empty()) {
      const auto found = rules_.find(candidate);
      if (found != rules_.end()) return found->second;
      const std::size_t slash = candidate.rfind('/');
      candidate = slash == std::string::npos ? std::string() : candidate.substr(0, slash);
    }
    return false;  // the root syncs
  }

  std::map<std::string, bool> rules_;
  mutable std::mutex mutex_;
};

// The callable runs all the calls itself; the count is only the dividend and must match its loop.
template <class F>
double calls_per_second(std::size_t calls, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(calls) / took.count();
}

}  // namespace

int bench_rules() {
  constexpr std::size_t rule_count = 1000;
  constexpr std::size_t calls = 1000000;
  // The fixed seed gives the same urls on each run, so the rates and the checksum refer to the
  // same work.
  std::mt19937 random(20260101);

  // Folders 1 to 4 levels deep with names of photo and document trees.
  std::vector<std::string> folders;
  // A full top folder yields 1 + 6 * (1 + 5 + 3) = 55 names, so eighteen of them give 990 and
  // "Folder 18" supplies the last ten. The size is tested before each push, which makes the list
  // stop at exactly 1000.
  for (int a = 0; folders.size() < rule_count; ++a) {
    std::string url = "Folder " + std::to_string(a);
    folders.push_back(url);
    for (int b = 0; b < 6 && folders.size() < rule_count; ++b) {
      const std::string second = url + "/Album " + std::to_string(b);
      folders.push_back(second);
      for (int c = 0; c < 5 && folders.size() < rule_count; ++c) {
        const std::string third = second + "/Day " + std::to_string(c);
        folders.push_back(third);
        if (c % 2 == 0 && folders.size() < rule_count) folders.push_back(third + "/Raw");
      }
    }
  }

  auto rules = boost::make_shared<sync_settings>();
  // The root is switched on explicitly, matching the answer the direct walk gives when no rule is
  // found.
  rules->turn_on_url("", boost::filesystem::path(), core::detail::md5_hash());
  direct_walk direct;
  for (const std::string& folder : folders) {
    // Each level flips its parent's state, so every switch keeps a rule.
    const bool excluded = std::count(folder.begin(), folder.end(), '/') % 2 == 0;
    // With no slash "Folder 0" is excluded, its albums are synced, their days excluded and the
    // "Raw" folders synced again.
    if (excluded)
      rules->turn_off_url(folder, boost::filesystem::path(), core::detail::md5_hash());
    else
      rules->turn_on_url(folder, boost::filesystem::path(), core::detail::md5_hash());
    direct.add(folder, excluded);
  }

  std::vector<std::string> urls;
  // The count is a power of two, so the timed loops can cycle through the urls with i & 4095
  // instead of a division.
  for (int i = 0; i < 4096; ++i) {
    std::string url = folders[random() % folders.size()];
    const int depth = 1 + static_cast<int>(std::count(url.begin(), url.end(), '/'));
    // The target is 4 to 8 levels while a rule folder has 1 to 4, so most lookups must climb past
    // levels without a rule; a folder already at the target is used unchanged.
    const int target = 4 + static_cast<int>(random() % 5);
    for (int level = depth; level < target; ++level) url += "/item " + std::to_string(random() % 100);
    urls.push_back(url);
  }

  // Both answers must match for a url to count. This runs before the timing and decides the exit
  // code, while the speed goals are only printed.
  std::size_t agree = 0;
  for (const auto& url : urls)
    agree += rules->is_url_excluded(url, false) == direct.is_url_excluded(url) &&
             static_cast<int>(rules->url_state(url)) == direct.url_state(url);

  // The results are summed and printed at the end so that the optimiser can't drop the timed
  // calls.
  std::size_t sink = 0;
  const double excluded_rate = calls_per_second(calls, [&] {
    for (std::size_t i = 0; i < calls; ++i) sink += rules->is_url_excluded(urls[i & 4095], false);
  });
  const double excluded_direct = calls_per_second(calls, [&] {
    for (std::size_t i = 0; i < calls; ++i) sink += direct.is_url_excluded(urls[i & 4095]);
  });
  const double state_rate = calls_per_second(calls, [&] {
    for (std::size_t i = 0; i < calls; ++i) sink += rules->url_state(urls[i & 4095]);
  });
  const double state_direct = calls_per_second(calls, [&] {
    for (std::size_t i = 0; i < calls; ++i) sink += direct.url_state(urls[i & 4095]);
  });

  std::printf("rules: %zu rules kept, urls 4 to 8 levels deep, %zu of %zu answers agree with the direct walk\n",
              rules->rules_in_path_order().size(), agree, urls.size());
  std::printf("rules: is_url_excluded %.0f calls/s, direct walk %.0f calls/s (%.0f%%, goal 80%%)\n", excluded_rate,
              excluded_direct, 100.0 * excluded_rate / excluded_direct);
  std::printf("rules: url_state %.0f calls/s, direct walk %.0f calls/s (%.0f%%, goal 80%%)\n", state_rate,
              state_direct, 100.0 * state_rate / state_direct);
  std::printf("rules: checksum %zu\n", sink);
  return agree == urls.size() ? 0 : 1;
}

}  // namespace sarvel::bench
