// Seeded random step sequences on both sides with random faults, checked by the
// same two rules once the faults stop. SARVEL_SCENARIO_SEEDS is a count of seeds
// from 1 or a comma-separated list; the default run takes seeds 1 to 20.
#include "core/engine/tests/sync_scenarios/scenario_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace sarvel::core::detail::scenarios {
namespace {

using sarvel::test::fault;

std::vector<unsigned> seeds() {
  const char* text = std::getenv("SARVEL_SCENARIO_SEEDS");
  std::vector<unsigned> out;
  if (!text || !*text) {
    for (unsigned i = 1; i <= 20; ++i) out.push_back(i);
    return out;
  }
  const std::string value = text;
  if (value.find(',') == std::string::npos) {
    const unsigned count = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    for (unsigned i = 1; i <= count; ++i) out.push_back(i);
  } else {
    std::stringstream list(value);
    for (std::string item; std::getline(list, item, ',');)
      if (!item.empty()) out.push_back(static_cast<unsigned>(std::strtoul(item.c_str(), nullptr, 10)));
  }
  return out.empty() ? std::vector<unsigned>{1} : out;
}

// A bounded sequence: windows of a few steps, each path changed by one side within a window, now and
// then a fault aimed at the request a change makes, every window ending in agreement.
scenario generated(unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string> names = {"a.txt", "b.bin", "docs/c.txt", "docs/d.txt", "e/f.txt", "g.txt"};
  scenario sc;
  sc.name = "seed_" + std::to_string(seed);
  sc.cloud_tree = {{"a.txt", "cloud a"}, {"docs/c.txt", "cloud c"}};
  sc.local_tree = {{"g.txt", "local g"}, {"e/f.txt", "local f"}};
  std::set<std::string> present = {"a.txt", "docs/c.txt", "g.txt", "e/f.txt"};
  int made = 0;
  for (int window = 0; window < 4; ++window) {
    std::map<std::string, side> owner;
    // A path whose request carries a fault takes no further step in the window, so the request is made.
    std::set<std::string> faulted;
    // Uploads that a 507 answered wait for more free space, as the product holds them: once the
    // answer is given the user makes room, and the window ends with everything up.
    std::vector<std::string> out_of_space;
    // Paths the window made new: the cloud never held them, so their removal or move on the disk sends
    // no DELETE or MOVE for a fault to meet.
    std::set<std::string> made_here;
    // Faults aimed at a disk removal's DELETE, by step, and those a new disk file written after it
    // makes moot: the host may give the new file the removed one's id, and the engine then moves the
    // cloud's file instead (a MOVE, no DELETE).
    std::vector<std::size_t> aimed_deletes, moot;
    for (int i = 0; i < 4; ++i) {
      const side where = pick(2) ? side::local : side::cloud;
      const std::string path = names[pick(names.size())];
      if (faulted.count(path) || (owner.count(path) && owner[path] != where)) continue;
      owner[path] = where;
      const int number = ++made;
      const std::string bytes = "seed " + std::to_string(seed) + " content " + std::to_string(number) +
                                std::string(pick(3) == 0 ? 30000 : 0, char('a' + number % 26));
      const bool exists = present.count(path) != 0;
      const std::size_t choice = pick(4);
      step change;
      // The request the change makes the engine send; empty where it sends none of its own.
      std::string method;
      if (!exists || choice == 0) {
        change = where == side::local ? local(op::write, path, bytes) : cloud(op::write, path, bytes);
        method = where == side::local ? "PUT" : "GET";
        if (!exists) made_here.insert(path);
        if (!exists && where == side::local) moot.insert(moot.end(), aimed_deletes.begin(), aimed_deletes.end());
        present.insert(path);
      } else if (choice == 1) {
        change = where == side::local ? local(op::append, path, " more") : cloud(op::append, path, " more");
        method = where == side::local ? "PUT" : "GET";
      } else if (choice == 2) {
        std::string to = path + ".moved";
        if (present.count(to) || owner.count(to)) continue;
        owner[to] = where;
        change = renamed(where, path, to);
        if (where == side::local) method = "MOVE";
        if (made_here.count(path)) made_here.insert(to);
        present.erase(path);
        present.insert(to);
      } else {
        change = where == side::local ? local(op::remove, path) : cloud(op::remove, path);
        if (where == side::local) method = "DELETE";
        present.erase(path);
      }
      if (!method.empty() && pick(3) == 0) {
        static const unsigned statuses[] = {500, 502, 503, 507, 423, 429};
        fault f = fault_of(fault::status, method, "", statuses[pick(6)]);
        if (method == "PUT" && pick(2)) f = fault_of(fault::drop_request_body, "PUT", "", 0, pick(20000));
        // The file GET only, not the "?digest" GET of the same path.
        if (method == "GET") f.query = "";
        step aimed = test_step(op::path_fault);
        aimed.path = "/disk/" + path;
        aimed.fault = f;
        if (made_here.count(path) && (method == "DELETE" || method == "MOVE")) {
          sc.steps.push_back(change);
          continue;
        }
        if (method == "DELETE") aimed_deletes.push_back(sc.steps.size());
        sc.steps.push_back(aimed);
        faulted.insert(path);
        if (f.kind == fault::status && f.status_code == 507 && method == "PUT") out_of_space.push_back(path);
        // The engine backs off for five minutes after a 507: its clock runs at a hundredth, as the
        // status rows' does, so that the retry comes within seconds.
        if (f.kind == fault::status && f.status_code == 507) sc.clock_scale = 0.01;
      }
      sc.steps.push_back(change);
    }
    std::sort(moot.begin(), moot.end());
    moot.erase(std::unique(moot.begin(), moot.end()), moot.end());
    for (auto at = moot.rbegin(); at != moot.rend(); ++at) sc.steps.erase(sc.steps.begin() + static_cast<std::ptrdiff_t>(*at));
    // The last window also edits a file on one side while the other side deletes, renames or moves
    // it: the edit the other side has not seen must survive.
    if (window == 3) {
      for (int i = 0; i < 2; ++i) {
        const std::string path = names[pick(names.size())];
        const std::string to = pick(2) ? path + ".renamed" : "moved/" + path.substr(path.rfind('/') + 1);
        if (!present.count(path) || owner.count(path) || owner.count(to) || present.count(to)) continue;
        const side editor = pick(2) ? side::local : side::cloud;
        const side other = editor == side::local ? side::cloud : side::local;
        owner[path] = editor;
        owner[to] = other;
        const std::string edit = "seed " + std::to_string(seed) + " unseen edit " + std::to_string(++made);
        sc.steps.push_back(editor == side::local ? local(op::write, path, edit) : cloud(op::write, path, edit));
        if (pick(2)) {
          sc.steps.push_back(other == side::local ? local(op::remove, path) : cloud(op::remove, path));
        } else {
          sc.steps.push_back(renamed(other, path, to));
          present.insert(to);
        }
      }
    }
    // The room is made once the engine has filed the upload as waiting (its log line of the answer):
    // room made before that is no news to it.
    for (const std::string& path : out_of_space) {
      sc.steps.push_back(waiting_for_log("PUT \"" + path + "\" 507"));
      step room = test_step(op::grow_cloud);
      room.count = std::size_t(1) << 30;
      sc.steps.push_back(room);
    }
    sc.steps.push_back(settle());
  }
  sc.settle_seconds = 120;
  // Seeds that show a known open fault of the engine.
  static const std::map<unsigned, std::string> open_faults = {};
  const auto open = open_faults.find(seed);
  if (open != open_faults.end()) sc.open_fault = open->second;
  return sc;
}

class random_scenarios_test : public scenario_runner, public ::testing::WithParamInterface<unsigned> {};

TEST_P(random_scenarios_test, ends_equal_and_loses_nothing) {
  const scenario sc = generated(GetParam());
  SCOPED_TRACE("seed " + std::to_string(GetParam()) + " (SARVEL_SCENARIO_SEEDS=" + std::to_string(GetParam()) + ",)");
  run(sc);
  if (HasFailure()) std::printf("FAILING SEED %u\n", GetParam());
}

INSTANTIATE_TEST_SUITE_P(seeded, random_scenarios_test, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return "seed_" + std::to_string(info.param); });

}  // namespace
}  // namespace sarvel::core::detail::scenarios
