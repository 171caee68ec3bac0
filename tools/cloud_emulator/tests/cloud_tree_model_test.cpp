/*
 * Checks the emulated cloud disk from two sides: some cases call cloud_tree_model directly, others
 * start a cloud_emulator and compare its HTTP answers with the model reached through emu.tree().
 * Each case builds its own model, so cases share no state, but the steps inside a case build on
 * one another and their order matters. Revisions noted before a change serve as the base for
 * reading that change back from a deltas page. JSON pages go through disk_json, while change
 * notices arrive through a listener the case installs. The last case sets content_with against a
 * slower walk of the same tree.
 */
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <atomic>
#include <chrono>

namespace sarvel::test {
namespace {

// Parses one JSON answer into a property tree. Malformed text makes read_json throw, which fails
// the calling test. The tree stores each scalar as text, so a JSON null reads the same as the
// string "null"; checks that must tell them apart search the raw body instead.
boost::property_tree::ptree disk_json(const std::string& text) {
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

// Files put through the store are the disk's files, with their hashes,
// resource ids, times and the disk-wide revision of each change.
TEST(EmulatorDisk, TheFileStoreIsTheCloudTree) {
  cloud_emulator emu;
  test_client client(emu.http_port());
  EXPECT_EQ(client.exchange(http::verb::put, "/Docs/a.txt", "hello").result_int(), 201u);
  // Taken right after the first put as a fixed point: the file must carry exactly this revision,
  // and later changes must go above it.
  const std::uint64_t after_put = emu.tree().revision();
  const auto a = emu.tree().find("disk:/Docs/a.txt");
  ASSERT_TRUE(a);
  // Both digests are lower-case hex over the five bytes of "hello", so they also prove that the
  // body was stored unchanged.
  EXPECT_EQ(a->sha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(a->md5, "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(a->size, 5u);
  EXPECT_EQ(a->revision, after_put);
  EXPECT_EQ(a->resource_id.size(), 40u);
  EXPECT_TRUE(std::regex_match(a->modified, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)"))) << a->modified;
  // The put named only the file; its parent folder was created along the way. The lookup also
  // shows that a path without the "disk:/" prefix names the same place.
  EXPECT_TRUE(emu.tree().find("Docs")->directory);

  // A put over an existing file answers 204 where the first one answered 201. The resource id has
  // to survive the new content, since it identifies the item and not its bytes.
  EXPECT_EQ(client.exchange(http::verb::put, "/Docs/a.txt", "hello again").result_int(), 204u);
  EXPECT_GT(emu.tree().revision(), after_put);
  EXPECT_EQ(emu.tree().find("Docs/a.txt")->resource_id, a->resource_id);
  EXPECT_EQ(client.exchange(http::verb::delete_, "/Docs/a.txt").result_int(), 204u);
  EXPECT_FALSE(emu.tree().find("Docs/a.txt"));

  // The base is exclusive: a page holds changes with a revision above it. Starting one below
  // after_put therefore takes in the file's own "new" but not the earlier creation of Docs, which
  // would add a second "new" to the list.
  const auto deltas = disk_json(emu.tree().deltas_page(after_put - 1));
  std::vector<std::string> kinds;
  for (const auto& item : deltas.get_child("items")) kinds.push_back(item.second.get<std::string>("change_type"));
  EXPECT_EQ(kinds, (std::vector<std::string>{"new", "update", "deleted"}));
}

TEST(EmulatorDisk, ResourcesAnswersFoldersFilesAndMissingPaths) {
  cloud_emulator emu;
  auto& disk = emu.tree();
  // From here on requests to the resources address need the header in auth; the last request of
  // this case leaves it out and gets 401.
  disk.require_token("t0k");
  // The names go in unsorted on purpose, so that the listing below can only come out right if the
  // answer sorts them.
  for (const char* name : {"c", "a", "b"}) disk.put_file(std::string("My Folder/") + name, "x");
  disk.make_folder("My Folder/sub");
  test_client client(emu.http_port());
  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "OAuth t0k"}};

  // The path is percent-encoded: %3A is the colon, %2F the slash and %20 the blank. Sorted, the
  // folder holds a, b, c and sub; offset=1 skips a and limit=2 stops after c.
  auto page = client.exchange(http::verb::get, "/v1/disk/resources?path=disk%3A%2FMy%20Folder&limit=2&offset=1", "", auth);
  ASSERT_EQ(page.result_int(), 200u);
  const auto folder = disk_json(page.body());
  EXPECT_EQ(folder.get<std::string>("type"), "dir");
  std::vector<std::string> names;
  for (const auto& item : folder.get_child("_embedded.items")) names.push_back(item.second.get<std::string>("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
  // The total counts the whole folder, 4 with sub, and not the 2 items on this page, so a client
  // can tell that more remain.
  EXPECT_EQ(folder.get<int>("_embedded.total"), 4);
  EXPECT_EQ(folder.get<int>("_embedded.offset"), 1);
  // Listing items carry what the client reads; limit=0 lists nothing.
  const auto& b = folder.get_child("_embedded.items").front().second;
  EXPECT_EQ(b.get<std::string>("path"), "disk:/My Folder/b");
  EXPECT_FALSE(b.get<std::string>("resource_id").empty());
  EXPECT_EQ(b.get<std::string>("md5").size(), 32u);
  const auto none = disk_json(
      client.exchange(http::verb::get, "/v1/disk/resources?path=disk%3A%2FMy%20Folder&limit=0", "", auth).body());
  EXPECT_TRUE(none.get_child("_embedded.items").empty());
  EXPECT_EQ(none.get<int>("_embedded.limit"), 0);

  EXPECT_EQ(disk_json(client.exchange(http::verb::get, "/v1/disk/resources?path=disk%3A%2FMy%20Folder%2Fa", "", auth).body())
                .get<std::string>("type"),
            "file");
  EXPECT_EQ(client.exchange(http::verb::get, "/v1/disk/resources?path=disk%3A%2Fnone", "", auth).result_int(), 404u);
  // No header is sent here. The answer is 401 even though the root exists, which sets a refused
  // request apart from the 404 for an unknown path above.
  EXPECT_EQ(client.exchange(http::verb::get, "/v1/disk/resources?path=disk%3A%2F").result_int(), 401u);
}

// The changes a WebDAV client makes refuse what a real disk refuses, keep
// the file id across moves and log a move as a removal plus new items.
TEST(EmulatorDisk, ClientChangesAreCheckedAndMovesKeepFileIds) {
  cloud_tree_model disk;
  disk.put_file("A/f", "12345");
  disk.put_file("A/sub/g", "xy");
  disk.make_folder("B");
  const std::string file_id = disk.find("A/f")->qfs_file_id;
  ASSERT_FALSE(file_id.empty());
  EXPECT_NE(disk.find("A/sub/g")->qfs_file_id, file_id);

  // The calls run while the array is being filled, from top to bottom, and the loop only compares
  // stored results. Every one is a refusal, so none of them changes the tree for the next. A move
  // of A to A/sub/A counts as a missing parent, because A/sub would move away together with A.
  struct {
    const char* what;
    change_result got;
    change_result want;
  } const cases[] = {
      {"folder without parent", disk.create_folder("none/x"), change_result::parent_missing},
      {"folder that exists", disk.create_folder("A/sub"), change_result::exists},
      {"folder in place of a file", disk.create_folder("A/f"), change_result::exists},
      {"move of a missing item", disk.move("none", "B/none"), change_result::missing},
      {"move onto an item", disk.move("A/f", "A/sub/g"), change_result::exists},
      {"move below itself", disk.move("A", "A/sub/A"), change_result::parent_missing},
      {"move to a missing parent", disk.move("A/f", "C/f"), change_result::parent_missing},
      {"trash of a missing item", disk.trash("none"), change_result::missing},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // New content under the same path keeps the file id. The file is now 6 bytes long, which the
  // trash size at the end of this case depends on.
  disk.put_file("A/f", "123456");
  EXPECT_EQ(disk.find("A/f")->qfs_file_id, file_id);
  // Used as the base of the deltas page, so the puts and folders made earlier stay out of the
  // expected list.
  const std::uint64_t before_move = disk.revision();
  EXPECT_EQ(disk.move("A", "B/A2"), change_result::ok);
  EXPECT_FALSE(disk.find("A"));
  EXPECT_EQ(disk.find("B/A2/f")->qfs_file_id, file_id);
  std::istringstream deltas(disk.deltas_page(before_move));
  boost::property_tree::ptree page;
  boost::property_tree::read_json(deltas, page);
  std::vector<std::string> changes;
  for (const auto& item : page.get_child("items"))
    changes.push_back(item.second.get<std::string>("change_type") + " " + item.second.get<std::string>("path"));
  // A removed folder is logged once for its whole subtree, but at the new place each item gets its
  // own entry, parents before children. A reader applying the list in order thus always has the
  // folder before what goes into it.
  EXPECT_EQ(changes, (std::vector<std::string>{"deleted disk:/A", "new disk:/B/A2", "new disk:/B/A2/f",
                                               "new disk:/B/A2/sub", "new disk:/B/A2/sub/g"}));

  // A lock on a folder reaches both ways: changes to items below it are refused, and so is
  // trashing a folder above it, since that would take the locked one along. The sibling file f
  // stays free.
  disk.lock("B/A2/sub");
  EXPECT_EQ(disk.may_change("B/A2/sub/g"), change_result::locked);
  EXPECT_EQ(disk.trash("B/A2"), change_result::locked);
  EXPECT_EQ(disk.may_change("B/A2/f"), change_result::ok);
  disk.unlock("B/A2/sub");
  disk.make_folder("S/in");
  // The second argument is whether the folder is owned, the third whether it is read-only.
  // S/in/new does not exist, so the refusal must come from the share above it; S/in shows that
  // items below take on the share's state.
  disk.share("S", false, true);
  EXPECT_EQ(disk.may_change("S/in/new"), change_result::read_only);
  EXPECT_TRUE(disk.find("S/in")->shared);
  EXPECT_FALSE(disk.find("S/in")->owned);
  EXPECT_EQ(disk.trash("B/A2"), change_result::ok);
  // The trash counts the bytes of the whole subtree: 6 for f with "123456" and 2 for g with "xy".
  // Folders add nothing.
  EXPECT_EQ(disk.trash_size(), 8u);
  EXPECT_FALSE(disk.find("B/A2/f"));
}


// A reader never finds a trashed file gone while the trash has not grown: the
// change listener runs once the lock is let go, so a trash made of two locked
// steps showed that state for as long as the listener took.
TEST(EmulatorDisk, ATrashedFileIsGoneAndCountedAtOnce) {
  cloud_tree_model disk;
  for (int i = 0; i < 20; ++i) disk.put_file("T/f" + std::to_string(i), "12345");
  // The pause stretches each trash call, giving the reader thread time to look at the tree in
  // between.
  disk.set_change_listener([](const cloud_tree_model::change_notice&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  // Both are shared between the two threads, hence atomic: done ends the reader, torn counts the
  // inconsistent states it saw.
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      for (int i = 0; i < 20; ++i) {
        // Files go in order, so f<i> gone means at least i + 1 files counted.
        if (!disk.find("T/f" + std::to_string(i)) && disk.trash_size() < 5u * (i + 1)) ++torn;
      }
    }
  });
  for (int i = 0; i < 20; ++i) ASSERT_EQ(disk.trash("T/f" + std::to_string(i)), change_result::ok);
  // Must come before join, because the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_EQ(0, torn.load());
  // 20 files of 5 bytes each.
  EXPECT_EQ(100u, disk.trash_size());
}

// A snapshot run answers every page from the tree as its first page found it;
// deltas pages stop at the revision of their first page; a base older than
// the change window is gone.
TEST(EmulatorDisk, SnapshotRunsAreFrozenAndDeltasKeepAWindow) {
  cloud_tree_model disk;
  disk.put_file("a/1", "one");
  disk.put_file("a/2", "two");
  disk.share("a", true, false);
  disk.set_symlink("a/2", "1");
  // The tree has four items with the root, so a run needs more than one page and the key has to be
  // followed.
  disk.set_snapshot_page_size(2);
  const std::uint64_t frozen = disk.revision();
  auto page = disk.snapshot_run_page("");
  ASSERT_EQ(200u, page.status);
  auto json = disk_json(page.body);
  EXPECT_EQ(frozen, json.get<std::uint64_t>("revision"));
  std::string key = json.get<std::string>("iteration_key");
  // This change falls between the first page and the rest of the run. It must neither show up in
  // the paths nor raise the revision of the later pages.
  disk.put_file("b", "later");
  std::vector<std::string> paths;
  for (const auto& item : json.get_child("items")) paths.push_back(item.second.get<std::string>("path"));
  while (!key.empty()) {
    page = disk.snapshot_run_page(key);
    ASSERT_EQ(200u, page.status) << key;
    json = disk_json(page.body);
    EXPECT_EQ(frozen, json.get<std::uint64_t>("revision"));
    for (const auto& item : json.get_child("items")) {
      paths.push_back(item.second.get<std::string>("path"));
      if (paths.back() == "disk:/a") {
        EXPECT_EQ("true", item.second.get<std::string>("share.is_owned"));
        EXPECT_EQ("rw", item.second.get<std::string>("share.rights"));
      }
      if (paths.back() == "disk:/a/2") {
        EXPECT_EQ("1", item.second.get<std::string>("korvex_symlink"));
      }
    }
    // An absent key and an empty one both end the loop, thanks to the default.
    key = json.get<std::string>("iteration_key", "");
  }
  EXPECT_EQ((std::vector<std::string>{"disk:/", "disk:/a", "disk:/a/1", "disk:/a/2"}), paths);
  // Keys the model did not hand out, whether of the wrong shape or pointing at no page, get 400
  // rather than an empty page that a client could take for the end of the run.
  for (const char* bad : {"k99.0", "k1.9", "x1.0", "k1", "-", "k1.2.3"}) EXPECT_EQ(400u, disk.snapshot_run_page(bad).status) << bad;
  // Sets how the last page writes its key. With 100 items to a page the first page is also the
  // last, so a single request shows it. The raw text is searched because the parsed tree would not
  // tell null from a string.
  disk.set_last_snapshot_key(std::string("null"));
  disk.set_snapshot_page_size(100);
  EXPECT_NE(std::string::npos, disk.snapshot_run_page("").body.find("\"iteration_key\":null"));
  disk.set_last_snapshot_key(std::string());
  EXPECT_NE(std::string::npos, disk.snapshot_run_page("").body.find("\"iteration_key\":\"\""));

  const std::uint64_t base = disk.revision();
  // Three changes at two per page make two pages. The first already names target, the revision the
  // whole run leads to, and not that of its own last item.
  disk.set_deltas_page_size(2);
  for (const char* name : {"c1", "c2", "c3"}) disk.put_file(name, name);
  const std::uint64_t target = disk.revision();
  auto deltas = disk.deltas(base, "");
  ASSERT_EQ(200u, deltas.status);
  json = disk_json(deltas.body);
  EXPECT_EQ(target, json.get<std::uint64_t>("revision"));
  EXPECT_EQ(2u, json.get_child("items").size());
  // Falls between two pages of the same run: the second page must still stop at target and hold c3
  // alone.
  disk.put_file("c4", "after the first page");
  deltas = disk.deltas(base, json.get<std::string>("iteration_key"));
  json = disk_json(deltas.body);
  EXPECT_EQ(target, json.get<std::uint64_t>("revision"));
  ASSERT_EQ(1u, json.get_child("items").size());
  EXPECT_EQ("disk:/c3", json.get_child("items").front().second.get<std::string>("path"));
  // The last deltas page leaves the key out altogether, so the optional read has to come back
  // empty.
  EXPECT_FALSE(json.get_optional<std::string>("iteration_key"));

  // Each put took one revision, so c3 sits at target and c4 at target + 1. A base of target - 1
  // needs just these two and works; target - 2 also needs c2 at target - 1, which has been
  // dropped, so it answers 410.
  disk.set_change_window(2);  // c3 and c4 kept
  EXPECT_EQ(410u, disk.deltas(base, "").status);
  EXPECT_EQ(410u, disk.deltas(target - 2, "").status);
  EXPECT_EQ(200u, disk.deltas(target - 1, "").status);
  EXPECT_EQ(400u, disk.deltas(target - 1, "d5").status);
}


// The REST snapshot can be told apart from the tree the WebDAV side serves:
// one item's size, digest or kind, a missing or an extra child, a revision ahead.
TEST(EmulatorDisk, RestViewDivergesFromTheTree) {
  using divergence = sarvel::test::cloud_tree_model::rest_divergence;
  // One way for the REST answer to differ: change fills in the divergence, check looks at the
  // snapshot items, keyed by path.
  struct snapshot_case {
    const char* name;
    std::function<void(divergence&)> change;
    std::function<void(const std::map<std::string, boost::property_tree::ptree>&)> check;
  };
  // The checks take their argument as const auto&, which makes the type of items.at() dependent;
  // get therefore needs the template keyword in front.
  const snapshot_case cases[] = {
      {"size", [](divergence& d) { d.size = 99; },
       [](const auto& items) { EXPECT_EQ(99u, items.at("disk:/a/1").template get<std::uint64_t>("size")); }},
      {"sha256", [](divergence& d) { d.sha256 = "not hex"; },
       [](const auto& items) { EXPECT_EQ("not hex", items.at("disk:/a/1").template get<std::string>("sha256")); }},
      {"kind", [](divergence& d) { d.directory = true; },
       [](const auto& items) { EXPECT_EQ("dir", items.at("disk:/a/1").template get<std::string>("type")); }},
      {"missing", [](divergence& d) { d.missing = true; },
       [](const auto& items) { EXPECT_FALSE(items.count("disk:/a/1")); }},
  };
  for (const auto& c : cases) {
    // A fresh model for each case, so that one divergence cannot hide behind the one before.
    cloud_tree_model disk;
    disk.put_file("a/1", "one");
    disk.put_file("a/2", "two");
    divergence d;
    c.change(d);
    disk.diverge_rest_view("a/1", d);
    const auto json = disk_json(disk.snapshot_run_page("").body);
    std::map<std::string, boost::property_tree::ptree> items;
    for (const auto& item : json.get_child("items")) items[item.second.get<std::string>("path")] = item.second;
    c.check(items);
    // The rest of the tree is as it is.
    EXPECT_EQ(3u, disk.find("a/2")->size) << c.name;
    EXPECT_TRUE(items.count("disk:/a/2")) << c.name;
    // Diverging the view is not a change of the tree, so the revision of the snapshot stays equal
    // to the tree's.
    EXPECT_EQ(disk.revision(), json.get<std::uint64_t>("revision")) << c.name;
  }
  cloud_tree_model disk;
  disk.put_file("a/1", "one");
  divergence folder;
  folder.extra_children = {"ghost", "odd"};
  folder.extra_type = "fifo";
  disk.diverge_rest_view("a", folder);
  // A lambda called on the spot, to build a divergence with one field set inside the argument.
  disk.diverge_rest_view("a/1", [] {
    divergence gone;
    gone.missing = true;
    return gone;
  }());
  disk.set_rest_revision_lead(2);
  const auto json = disk_json(disk.snapshot_run_page("").body);
  std::vector<std::string> paths;
  for (const auto& item : json.get_child("items")) {
    paths.push_back(item.second.get<std::string>("path"));
    if (paths.back() == "disk:/a/odd") EXPECT_EQ("fifo", item.second.get<std::string>("type"));
  }
  // Invented children are sorted in below their folder like real ones, while the hidden a/1 drops
  // out.
  EXPECT_EQ((std::vector<std::string>{"disk:/", "disk:/a", "disk:/a/ghost", "disk:/a/odd"}), paths);
  EXPECT_EQ(disk.revision() + 2, json.get<std::uint64_t>("revision"));
  // Takes back the revision lead as well as the item divergences, as the equal revisions show.
  disk.clear_rest_divergence();
  EXPECT_EQ(disk.revision(), disk_json(disk.snapshot_run_page("").body).get<std::uint64_t>("revision"));
}

// What the push service hears: one notice per call, or per client request
// with that client's login; items as the push frames name them.
TEST(EmulatorDisk, ChangesAreToldOncePerCallOrRequest) {
  // The mutex guards told, which the listeners write and the test reads. Both are declared before
  // the models, so they outlive the listeners that refer to them.
  std::mutex mutex;
  std::vector<cloud_tree_model::change_notice> told;
  const auto listen = [&](cloud_tree_model& model) {
    model.set_change_listener([&](const cloud_tree_model::change_notice& n) {
      std::lock_guard<std::mutex> lock(mutex);
      told.push_back(n);
    });
  };
  // Writes a notice as one line: the committer and a colon, then type and path of each item with a
  // slash after folders, then the finished operations. Two changes by ann read "ann: new D/ new
  // D/e". An item without a path leaves a blank at the end, as in ": clean ".
  const auto text = [](const cloud_tree_model::change_notice& n) {
    std::string out = n.committer + ":";
    for (const auto& item : n.items) out += " " + item.type + " " + item.path + (item.directory ? "/" : "");
    for (const auto& id : n.finished_operations) out += " end " + id;
    return out;
  };
  cloud_tree_model disk;
  listen(disk);
  disk.put_file("A/b.txt", "1");
  const std::string fid = disk.find("A/b.txt")->qfs_file_id;
  // The cases run on one tree and depend on their order: the move turns b.txt into c.txt, which
  // the publishing cases then use. The first case shows that a lookup and a refused move tell
  // nothing.
  const struct {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing changed", [&] { disk.find("A/b.txt"); disk.move("none", "x"); }, {}},
      {"content", [&] { disk.put_file("A/b.txt", "2"); }, {": changed A/b.txt"}},
      {"move", [&] { disk.move("A/b.txt", "A/c.txt"); }, {": deleted A/b.txt new A/c.txt"}},
      {"published", [&] { disk.publish("A/c.txt", "https://127.0.0.1/p"); }, {": published A/c.txt"}},
      {"unpublished", [&] { disk.publish("A/c.txt", ""); }, {": unpublished A/c.txt"}},
      {"two calls as one client",
       [&] {
         // Changes made while these objects live are gathered into one notice. The outer login
         // wins: bob's nested scope neither splits the notice nor puts his name on it.
         cloud_tree_model::acting_as ann(disk, "ann");
         disk.make_folder("D");
         cloud_tree_model::acting_as nested(disk, "bob");
         disk.put_file("D/e", "3");
       },
       {"ann: new D/ new D/e"}},
      {"trash", [&] { disk.trash("D"); }, {": deleted D/"}},
      {"trash emptied", [&] { disk.empty_trash(); }, {": clean "}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      told.clear();
    }
    // Runs with the mutex free, because the listener locks it during the change and std::mutex
    // cannot be locked twice by one thread.
    c.act();
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> got;
    for (const auto& n : told) got.push_back(text(n));
    EXPECT_EQ(c.want, got) << c.name;
  }
  // The move kept the file id: one file seen leaving and arriving.
  ASSERT_TRUE(disk.find("A/c.txt"));
  EXPECT_EQ(fid, disk.find("A/c.txt")->qfs_file_id);
  {
    std::lock_guard<std::mutex> lock(mutex);
    told.clear();
  }
  // Starting an operation tells nobody; only its end is told, as a notice without items.
  const std::string copy_id = disk.start_operation("copy", "disk:/A");
  disk.finish_operation(copy_id, "success");
  // Makes the next slow_move of this path answer started and leave the tree alone until end_change
  // is called with the operation's id.
  disk.script_slow_change("A/c.txt");
  ASSERT_EQ(change_result::started, disk.slow_move("A/c.txt", "A/f.txt", false));
  const std::string slow_id = disk.last_started_operation();
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> got;
    for (const auto& n : told) got.push_back(text(n));
    EXPECT_EQ(std::vector<std::string>{": end " + copy_id}, got) << "a started change is no change yet";
    told.clear();
  }
  ASSERT_EQ(change_result::ok, disk.end_change(slow_id, true));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(1u, told.size()) << "the change and the operation's end as one";
    EXPECT_EQ(": deleted A/c.txt new A/f.txt end " + slow_id, text(told.front()));
    // Both halves of the move carry the file's id, which lets a listener pair the removal with the
    // arrival.
    EXPECT_EQ(fid, told.front().items.front().fid);
    EXPECT_EQ(fid, told.front().items.back().fid);
    told.clear();
  }

  // A client's request counts for the account of its token.
  cloud_emulator emu;
  cloud_account ann;
  ann.login = "ann.client";
  ann.token = "ann-token";
  emu.tree().add_account(ann);
  listen(emu.tree());
  test_client client(emu.http_port());
  // The request names no login. The notice gets "ann.client" from the account that holds the
  // token, and the folder G made along the way belongs to the same notice.
  EXPECT_EQ(201u, client.exchange(http::verb::put, "/G/h.txt", "x", {{"Authorization", "OAuth ann-token"}}).result_int());
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ("ann.client: new G/ new G/h.txt", text(told.front()));
}


// A folder never goes into itself or below itself, also when its changes are
// scripted slow (no operation starts), and the tree stays as it was.
TEST(EmulatorDisk, MoveOrCopyOfAFolderIntoItselfIsRefused) {
  cloud_tree_model disk;
  disk.put_file("A/sub/g", "xy");
  disk.make_folder("B");
  const std::uint64_t before = disk.revision();
  // The source is A in every row. Its own path as target counts as taken, so the result is exists,
  // while anything below it counts as a missing parent. "disk:/A/" is just another spelling of A
  // and must not slip past that comparison.
  struct {
    const char* what;
    bool slow;
    bool copy;
    const char* to;
    change_result want;
  } const cases[] = {
      {"move onto itself", false, false, "A", change_result::exists},
      {"copy below itself", false, true, "A/sub/A", change_result::parent_missing},
      {"slow move below itself", true, false, "A/sub/A", change_result::parent_missing},
      {"slow move onto itself", true, false, "disk:/A/", change_result::exists},
      {"slow copy into its child", true, true, "A/sub", change_result::parent_missing},
  };
  for (const auto& c : cases) {
    // Scripted anew for each slow row: the refusal has to come before an operation is started,
    // otherwise the result would be started.
    if (c.slow) disk.script_slow_change("A");
    const change_result got = c.copy ? disk.slow_copy("A", c.to, false) : disk.slow_move("A", c.to, false);
    EXPECT_EQ(got, c.want) << c.what;
  }
  EXPECT_EQ(disk.revision(), before);
  EXPECT_TRUE(disk.find("A/sub/g"));
  EXPECT_FALSE(disk.find("A/sub/A"));
  // A script still standing for A would make the next move answer started instead of ok.
  disk.clear_slow_changes();
  EXPECT_EQ(disk.slow_move("A", "B/A", false), change_result::ok) << "a sibling folder still takes it";
}

// An item moved or copied with overwrite onto a folder that holds it is refused: replacing the
// folder first took the item along, and the server fell over on what was gone.
TEST(EmulatorDisk, MoveOrCopyOntoAFolderHoldingTheItemIsRefused) {
  cloud_tree_model disk;
  disk.put_file("A/sub/g", "xy");
  const std::uint64_t before = disk.revision();
  // The paths are spelled in different ways, with the prefix, a leading slash or a closing one,
  // since the check must compare places and not strings. All calls ask for overwrite, so an
  // existing target alone is no reason to refuse.
  struct {
    const char* what;
    bool slow;
    bool copy;
    const char* from;
    const char* to;
  } const cases[] = {
      {"move a file onto its folder", false, false, "A/sub/g", "A/sub"},
      {"move a folder onto its grandparent", false, false, "disk:/A/sub/", "A"},
      {"copy a file onto its top folder", false, true, "A/sub/g", "/A"},
      {"slow move onto its folder", true, false, "A/sub/g", "A/sub"},
      {"slow copy onto its folder", true, true, "A/sub", "A"},
  };
  for (const auto& c : cases) {
    if (c.slow) disk.script_slow_change(c.from);
    const change_result got = c.copy ? disk.slow_copy(c.from, c.to, true) : disk.slow_move(c.from, c.to, true);
    EXPECT_EQ(got, change_result::parent_missing) << c.what;
    // The plain calls go through the same rows as the slow ones, so both entries have to refuse
    // before they remove the target.
    EXPECT_EQ(c.copy ? disk.copy(c.from, c.to, true) : disk.move(c.from, c.to, true), change_result::parent_missing)
        << c.what;
    disk.clear_slow_changes();
  }
  // Comparing the revision catches a target that was removed and put back, which a look at the
  // content alone would miss.
  EXPECT_EQ(disk.revision(), before);
  EXPECT_EQ(*disk.content("A/sub/g"), "xy");
  EXPECT_EQ(disk.copy("A/sub/g", "A/h", true), change_result::ok) << "a sibling place still takes it";
}

// content_with answers from the contents the model holds by their digests; after every
// kind of change it answers as a walk of the tree and the restored store does.
TEST(EmulatorDisk, HeldContentIsFoundAsTheTreeHoldsIt) {
  cloud_tree_model disk;
  // Each content used by the steps, asked for after every step, so that content not yet stored or
  // already dropped is checked as well as content that is there.
  const std::vector<std::string> known = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta",
                                          "eta",   "theta", "iota", "restored", "odd", ""};
  const auto sha = [](const std::string& s) { return hex_digest(EVP_sha256(), s); };
  const auto md5 = [](const std::string& s) { return hex_digest(EVP_md5(), s); };
  std::vector<std::string> restored;
  // The answer of the walk: any file of the tree, else any restored content, with those digests.
  const auto walked = [&](const std::string& sha256, const std::string& md5_hex, std::optional<std::uint64_t> size) {
    for (const auto& e : disk.all_entries())
      if (!e.directory && (sha256.empty() || e.sha256 == sha256) && e.md5 == md5_hex && (!size || e.size == *size))
        return true;
    for (const auto& bytes : restored)
      if ((sha256.empty() || sha(bytes) == sha256) && md5(bytes) == md5_hex && (!size || bytes.size() == *size))
        return true;
    return false;
  };
  struct step {
    const char* change;
    std::function<void()> make;
  };
  const step steps[] = {
      {"add", [&] {
         disk.put_file("a/one", "alpha");
         disk.put_file("a/two", "beta");
       }},
      {"overwrite", [&] { disk.put_file("a/one", "gamma"); }},
      {"move", [&] {
         disk.make_folder("b");
         EXPECT_EQ(disk.move("a/two", "b/two"), change_result::ok);
       }},
      {"copy", [&] {
         // From here two files hold "beta". Removing b/two must leave it to be found through
         // c/two, and only the removal of c may drop it, so forgetting a content with its first
         // file would show up here.
         disk.make_folder("c");
         EXPECT_EQ(disk.copy("b/two", "c/two"), change_result::ok);
       }},
      {"delete the copied one", [&] { EXPECT_TRUE(disk.remove("b/two")); }},
      {"delete the copy", [&] { EXPECT_TRUE(disk.remove("c")); }},
      {"trash", [&] {
         disk.put_file("d/x", "delta");
         EXPECT_EQ(disk.trash("d"), change_result::ok);
       }},
      {"restore", [&] {
         disk.keep_restored("restored");
         restored.push_back("restored");
         disk.put_file("d/x", "delta");
       }},
      {"empty trash", [&] { disk.empty_trash(); }},
      {"a file over a folder", [&] { disk.put_file("a", "epsilon"); }},
      {"a folder through a file", [&] {
         // The second put needs e as a folder, so the file e gives way and "zeta" goes with it.
         disk.put_file("e", "zeta");
         disk.put_file("e/f/g", "eta");
       }},
      {"move over a file", [&] {
         disk.put_file("h", "theta");
         // An overwrite that removed something answers replaced instead of ok. "theta" is dropped
         // and h now holds "delta", which the next step copies over the folder e, dropping "eta"
         // below it.
         EXPECT_EQ(disk.move("d/x", "h", true), change_result::replaced);
       }},
      {"copy over a folder", [&] { EXPECT_EQ(disk.copy("h", "e", true), change_result::replaced); }},
      {"an unreachable name", [&] { disk.add_entry_named("odd", "a/b", false); }},
      {"an unreachable name replaced", [&] { disk.add_entry_named("odd", "a/b", true); }},
      {"a folder over a file", [&] { disk.make_folder("a"); }},
      {"an empty file", [&] { disk.put_file("z", ""); }},
      {"a held upload", [&] {
         disk.script_slow_change("s/up");
         // Only starts the upload; the next step ends it with success, and s/up then holds "iota".
         EXPECT_EQ(disk.slow_upload("upload-1", "s/up", "iota"), change_result::started);
       }},
      {"the held upload stored", [&] { EXPECT_EQ(disk.end_change("upload-1", true), change_result::ok); }},
  };
  for (const auto& s : steps) {
    s.make();
    for (const auto& bytes : known) {
      const std::uint64_t size = bytes.size();
      // Six questions for each content: with and without SHA-256, with and without size, and two
      // that must find nothing. For "alpha" these ask for 6 bytes instead of 5, and for the
      // SHA-256 of "alpha!" next to the MD5 of "alpha".
      const struct {
        std::string sha256;
        std::optional<std::uint64_t> size;
      } asks[] = {{sha(bytes), size}, {sha(bytes), std::nullopt}, {"", size}, {"", std::nullopt},
                  {sha(bytes), size + 1}, {sha(bytes + "!"), size}};
      for (const auto& ask : asks) {
        // Asked first: the walk's own hashing must not help the answer.
        const auto held = disk.content_with(ask.sha256, md5(bytes), ask.size);
        EXPECT_EQ(held != nullptr, walked(ask.sha256, md5(bytes), ask.size))
            << "after " << s.change << ": \"" << bytes << "\" asked with size "
            << (ask.size ? std::to_string(*ask.size) : "none") << (ask.sha256.empty() ? ", no SHA-256" : "");
        if (held) {
          // A hit alone is not enough, since an index gone stale could hand out the bytes of
          // another file.
          EXPECT_EQ(*held, bytes) << "after " << s.change;
        }
      }
    }
  }
  // The walk itself sees the changes: what the steps left is found, what they dropped is not.
  for (const auto& [bytes, held] : std::vector<std::pair<std::string, bool>>{
           {"alpha", false}, {"beta", false}, {"gamma", false}, {"delta", true}, {"epsilon", false},
           {"zeta", false}, {"eta", false}, {"theta", false}, {"iota", true}, {"restored", true}, {"odd", false},
           {"", true}})
    EXPECT_EQ(walked(sha(bytes), md5(bytes), bytes.size()), held) << "\"" << bytes << "\"";
}

}  // namespace
}  // namespace sarvel::test
