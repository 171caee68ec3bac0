/*
 * Checks the in-memory model of a cloud disk: how snapshot and delta pages change it, which
 * revisions it accepts, its state flags and its archive form. Pages come from literal JSON or from
 * the emulator's disk, whose full listing is then compared with the model entry by entry. The
 * archive tests compare against bytes assembled field by field, so a change of format shows up
 * even if save and load still agree with each other. Lookups of absent paths return one shared
 * item, and the tests recognise absence by comparing pointers with a path known not to exist.
 */
#include "core/state/cloud_tree.hpp"
#include "core/state/project_archive.hpp"
#include "core/state/tests/archive_bytes.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace sarvel::core::detail;

namespace {

std::string save_cloud_tree(const cloud_tree& tree) {
  std::ostringstream out(std::ios::binary);
  {
    // The inner block destroys the archive before the string is taken, so that anything it writes
    // on closing is included.
    project_oarchive oa(out);
    oa << tree;
  }
  return out.str();
}

void load_cloud_tree(cloud_tree& tree, const std::string& bytes) {
  std::istringstream in(bytes, std::ios::binary);
  project_iarchive ia(in);
  ia >> tree;
}

// The sha, resource id and size match the file "a" in tree_fixture, so the round trip test can
// compare bytes. The md5 is set although it is not archived, which lets that test see it come back
// empty.
cloud_item_ptr cloud_file_item(std::uint64_t revision, const std::string& sha = "s") {
  auto item = boost::make_shared<cloud_item>();
  item->type = cloud_file;
  item->sha256 = sha;
  item->md5 = "m";
  item->resource_id = "r";
  item->size = 3;
  item->revision = revision;
  return item;
}

using sarvel::test::archive_bytes;
namespace pt = boost::property_tree;

// Turns page text into the form the tree takes; malformed JSON throws from read_json.
pt::ptree tree_page_json(const std::string& text) {
  std::istringstream in(text);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

const boost::posix_time::ptime tree_jan2(boost::gregorian::date(2019, 1, 2), boost::posix_time::hours(3));

// A tree archive of a root folder holding the file "a", written with the
// given class version of the item, field by field as the product does.
std::string tree_fixture(std::uint32_t item_version) {
  // Later item versions only append: version 1 adds the revision and version 2 the public url. A
  // version 0 item therefore ends right after its children flag or map.
  auto item_tail = [&](archive_bytes& b, std::uint64_t revision, const std::string& url) {
    if (item_version >= 1) b.u64(revision);
    if (item_version >= 2) b.text(url);
  };
  archive_bytes b = archive_bytes::with_header();
  b.class_info(0).u64(9);                  // the tree: revision
  b.class_info(1);                         // shared_ptr<cloud_item>
  b.u16(2).class_info(item_version, true)  // first pointer: class id 2, tracked
      .u32(0);                             // object id
  b.i32(1).text("").text("").i64(-1);      // root: type dir, sha256, resource id, size
  // A special time is stored as its date part alone, so no time of day follows for the root.
  b.class_info(0).class_info(0).text("not-a-date-time");  // ptime, date
  b.class_info(1).boolean(true);                          // optional, initialized
  b.class_info(0).u32(1).u32(0);                          // map: count, item version
  b.class_info(0).text("a");                              // pair: key
  // The item class was described at the root pointer, so this second pointer carries only the
  // class id and an object id.
  b.u16(2).u32(1);                                        // class reference, object id 1
  b.i32(0).text("s").text("r").i64(3);                    // file "a"
  // The date text, then the time of day: not special, 3 hours, and zero minutes, seconds and
  // fraction. Together they give tree_jan2.
  b.text("20190102").class_info(1).boolean(false).i64(3).i64(0).i64(0).i64(0);
  b.boolean(false);  // no children
  item_tail(b, 5, "u");
  // The root's own tail comes last, because its children are written in the middle of its record.
  item_tail(b, 0, "");  // the root's
  return b.str();
}

// A snapshot item replaces a stored one only if its revision is not higher, while a delta needs
// one that is not lower. With 7 stored, revision 9 is refused from a snapshot and accepted from a
// delta, and 5 the other way round. A stored revision of 0 gives way to both.
TEST(cloud_tree, revision_guard_of_snapshot_and_delta_items) {
  struct guard_case {
    std::uint64_t stored;
    std::uint64_t incoming;
    bool from_snapshot;
    bool accepted;
  } cases[] = {
      {7, 9, true, false}, {7, 5, true, true}, {7, 7, true, true},  {7, 5, false, false},
      {7, 9, false, true}, {7, 7, false, true}, {0, 3, true, true}, {0, 3, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " <- " << c.incoming << (c.from_snapshot ? " snapshot" : " deltas"));
    cloud_tree tree;
    std::ostringstream log;
    tree.set_log(&log);
    tree.apply("d/f", cloud_file_item(c.stored, "old"), true);
    tree.apply("d/f", cloud_file_item(c.incoming, "new"), c.from_snapshot);
    EXPECT_EQ(tree.find("d/f")->sha256, c.accepted ? "new" : "old");
    // A refusal has to be logged and an accepted item must not be. The log names only the last
    // path segment, "f".
    EXPECT_EQ(log.str().find("skip item update \"f\"") != std::string::npos, !c.accepted) << log.str();
  }
}

TEST(cloud_tree, applies_snapshot_and_delta_pages) {
  cloud_tree tree;
  std::ostringstream log;
  tree.set_log(&log);
  std::vector<std::string> changed;
  tree.set_on_change([&](const std::string& path, const boost::posix_time::ptime& modified, bool published,
                         std::uint64_t revision) {
    changed.push_back(path + "@" + std::to_string(revision) + (published ? " published" : ""));
  });
  tree.on_snapshot(tree_page_json(R"({"items":[
    {"path":"disk:/","type":"dir","resource_id":"root","revision":"1"},
    {"path":"disk:/Photos/2019/a.jpg","type":"file","sha256":"aa","md5":"m1","size":"10","resource_id":"r1",
     "revision":"3","modified":"2019-01-02T03:00:00+00:00","korvex_symlink":"link","share":{"is_owned":"true","rights":"r"}},
    {"path":"disk:/Docs","type":"dir","resource_id":"r2","revision":"4"},
    {"path":"disk:/Docs/x","type":"file","sha256":"xx","md5":"m2","resource_id":"r3","revision":"4"},
    {"path":"app:/other","type":"file","sha256":"bb","md5":"m","resource_id":"r4","revision":"3"},
    {"path":"disk:/odd","type":"link","resource_id":"r5","revision":"3"}]})"));
  EXPECT_TRUE(changed.empty());  // snapshots call nobody
  EXPECT_EQ(tree.find("")->resource_id, "root");
  // The page never lists "Photos", so the tree made it on the way to the file. Its revision of 0
  // lets a later real entry replace it from either source.
  EXPECT_EQ(tree.find("Photos")->type, cloud_directory);
  EXPECT_EQ(tree.find("Photos")->revision, 0u);
  const auto photo = tree.find("Photos/2019/a.jpg");
  EXPECT_EQ(photo->size, 10);
  EXPECT_EQ(photo->md5, "m1");
  EXPECT_EQ(photo->symlink, "link");
  // The share object itself marks the item as shared, is_owned sets the owner flag, and rights "r"
  // means read-only.
  EXPECT_TRUE(photo->share.shared && photo->share.owned && photo->share.read_only);
  EXPECT_EQ(photo->modified, tree_jan2);
  // A file listed without a size gets -1, which keeps it apart from an empty file.
  EXPECT_EQ(tree.find("Docs/x")->size, -1);
  // The entry of type "link" was skipped, so its path finds the same shared item as any absent
  // path.
  EXPECT_EQ(tree.find("odd"), tree.find("no/such"));
  EXPECT_EQ(tree.find("Docs/x/under"), tree.find("missing"));  // through a file
  // The page is logged after being written out again as JSON, which escapes the slash.
  EXPECT_NE(log.str().find("DIFF on_snapshot: {\"items\":[{\"path\":\"disk:\\/\""), std::string::npos) << log.str();

  // Revisions 12, 10, 12: 10 first, then the two 12s in page order.
  cloud_change_map changes;
  tree.on_deltas(tree_page_json(R"({"items":[
    {"path":"disk:/Photos/2019/a.jpg","revision":"12","change_type":"update","type":"file","resource_id":"r1",
     "resource":{"sha256":"a2","md5":"m9","size":"11","public_url":"https://pub/1","modified":"bad"}},
    {"path":"disk:/Docs","revision":"10","change_type":"update","type":"file","resource_id":"r2",
     "resource":{"sha256":"dd","md5":"m3"}},
    {"path":"disk:/Docs/x","revision":"12","change_type":"deleted"},
    {"path":"disk:/","revision":"13","change_type":"deleted"}]})"),
                 changes);
  // The callback hears of the two updates but not of the deletions, and "published" follows from
  // the public_url in the delta.
  EXPECT_EQ(changed, (std::vector<std::string>{"Docs@10", "Photos/2019/a.jpg@12 published"}));
  // The change map also takes the deletions, even the one for the root that removes nothing:
  // revisions 10, 12, 12 and 13.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes.begin()->second.first, "Docs");
  // The pointer was fetched before the deltas, so this also shows that the existing item is
  // updated in place.
  EXPECT_EQ(photo->sha256, "a2");
  EXPECT_EQ(photo->md5, "m1");  // not changed by an update
  EXPECT_EQ(photo->symlink, "link");
  EXPECT_TRUE(photo->share.read_only);
  // An unreadable date replaces the earlier valid one instead of leaving it.
  EXPECT_TRUE(photo->modified.is_not_a_date_time());
  EXPECT_EQ(tree.find("Docs")->type, cloud_file);
  EXPECT_FALSE(tree.find("Docs")->children);  // a folder turned file loses its subtree
  EXPECT_EQ(tree.find("Photos/2019/a.jpg"), photo);  // "disk:/" deleted removes nothing
  const std::string text = log.str();
  EXPECT_LT(text.find("DIFF delta: 10, \"Docs\" updated or new"), text.find("DIFF delta: 12, \"Photos/2019/a.jpg\""));
  EXPECT_NE(text.find("DIFF delta: 13, \"\" deleted"), std::string::npos);

  // A bad deltas page applies nothing.
  EXPECT_THROW(tree.on_deltas(tree_page_json(R"({"items":[
    {"path":"disk:/new","revision":"20","change_type":"update","type":"dir","resource_id":"n"},
    {"path":"disk:/new2","revision":"21","change_type":"update","type":"dir"}]})"),
                              changes),
               pt::ptree_error);
  // The first entry was complete and only the second lacked its resource_id. That the first is
  // absent too shows that the whole page is read before any of it is applied.
  EXPECT_EQ(tree.find("new"), tree.find("missing"));
  EXPECT_EQ(changes.size(), 4u);
}

// Every entry of the emulator's disk against the model built from its pages.
void expect_same_tree(const sarvel::test::cloud_tree_model& disk, cloud_tree& tree) {
  // The limit is far above the number of entries, so one page holds the whole disk.
  const pt::ptree all = tree_page_json(disk.snapshot_page(0, 1000000));
  std::size_t seen = 0;
  for (const auto& element : all.get_child("items")) {
    const auto& e = element.second;
    // Cuts the six characters of "disk:/", so "disk:/Docs" becomes "Docs" and the root becomes the
    // empty path.
    const std::string path = e.get<std::string>("path").substr(6);
    SCOPED_TRACE(path);
    const auto item = tree.find(path);
    ASSERT_NE(item->type, cloud_none);
    EXPECT_EQ(item->type == cloud_directory, e.get<std::string>("type") == "dir");
    EXPECT_EQ(item->revision, e.get<std::uint64_t>("revision"));
    EXPECT_EQ(item->resource_id, e.get<std::string>("resource_id"));
    EXPECT_EQ(item->sha256, e.get<std::string>("sha256", ""));
    EXPECT_EQ(item->public_url, e.get<std::string>("public_url", ""));
    // Only files are asked for a size, since get without a default throws when the key is absent.
    if (item->type == cloud_file) {
      EXPECT_EQ(item->size, e.get<std::int64_t>("size"));
    }
    ++seen;
  }
  // Nothing more in the model than on the disk.
  std::size_t counted = 0;
  // Walks the model with its own stack and counts each item, root included. The loop above finds
  // entries the model lacks, and this count finds entries it has too many of.
  std::vector<cloud_item_ptr> stack{tree.find("")};
  while (!stack.empty()) {
    auto item = stack.back();
    stack.pop_back();
    ++counted;
    if (item->children)
      for (const auto& child : *item->children) stack.push_back(child.second);
  }
  EXPECT_EQ(counted, seen);
}

TEST(cloud_tree, follows_the_emulator_disk_through_snapshot_and_delta_pages) {
  sarvel::test::cloud_tree_model disk;
  disk.put_file("Photos/2019/a.jpg", "jpeg bytes");
  disk.put_file("Photos/2019/b.jpg", "more bytes");
  disk.put_file("Docs/readme.txt", "hello");
  disk.make_folder("Empty");
  disk.set_modified("Docs/readme.txt", "2019-01-02T03:00:00+00:00");

  cloud_tree tree;
  // Pages of three split folders from their contents, so the model has to join entries across
  // pages. The first empty page ends the loop.
  for (std::size_t offset = 0;; offset += 3) {
    const pt::ptree page = tree_page_json(disk.snapshot_page(offset, 3));
    if (page.get_child("items").empty()) break;
    tree.on_snapshot(page);
  }
  // Taken before the disk is changed, since the deltas requested below are those after this
  // revision.
  const std::uint64_t base = disk.revision();
  tree.set_revision(base);
  expect_same_tree(disk, tree);
  EXPECT_EQ(tree.find("Docs/readme.txt")->modified, tree_jan2);
  // The MD5 of the content "hello" that was put on the disk above.
  EXPECT_EQ(tree.find("Docs/readme.txt")->md5, "5d41402abc4b2a76b9719d911017c592");

  disk.put_file("Docs/readme.txt", "hello again");
  disk.remove("Photos/2019/b.jpg");
  disk.publish("Photos/2019/a.jpg", "https://pub.example/a");
  disk.put_file("Empty/new/deep.txt", "x");
  // Photos goes and then returns with a new file. The end state is right only if the deltas are
  // applied in revision order.
  disk.remove("Photos");
  disk.put_file("Photos/2019/a.jpg", "back");
  std::vector<std::string> changed;
  tree.set_on_change([&](const std::string& path, const boost::posix_time::ptime&, bool published, std::uint64_t) {
    changed.push_back(path);
  });
  cloud_change_map changes;
  tree.on_deltas(tree_page_json(disk.deltas_page(base)), changes);
  tree.set_revision(disk.revision());
  expect_same_tree(disk, tree);
  // One each for the new readme text, the removed b.jpg and the published a.jpg, two for Empty/new
  // and deep.txt, one for removing Photos, and three for Photos, 2019 and a.jpg made again: 1 + 1
  // + 1 + 2 + 1 + 3 = 9.
  EXPECT_EQ(changes.size(), 9u);  // the folders made on the way are changes too
  EXPECT_EQ(changed.front(), "Docs/readme.txt");
}

TEST(cloud_tree, flags_and_pending_update) {
  cloud_tree tree;
  tree.apply("a", cloud_file_item(1), true);
  // A tree without a revision does not ask to be saved, even though it holds an item.
  EXPECT_FALSE(tree.needs_save());  // revision still 0
  tree.set_revision(4);
  EXPECT_TRUE(tree.needs_save());
  tree.set_valid(true);
  // Repeated pending updates keep the lowest revision that is not 0: 30 is stored, 0 is ignored,
  // 20 replaces 30, and 25 changes nothing. Marking an update as pending also takes back the valid
  // flag.
  tree.set_pending_update(true, 30);
  tree.set_pending_update(true, 0);
  tree.set_pending_update(true, 20);
  tree.set_pending_update(true, 25);
  EXPECT_FALSE(tree.valid());
  EXPECT_EQ(tree.pending_update(), std::make_pair(true, std::uint64_t(20)));
  tree.set_updating(true);
  // Becoming valid ends both the running and the pending update.
  tree.set_valid(true);
  EXPECT_FALSE(tree.updating());
  EXPECT_EQ(tree.pending_update(), std::make_pair(false, std::uint64_t(0)));
  tree.set_last_error_status(410);
  // Clearing drops the items and the revision but leaves the last error status readable.
  tree.clear();
  EXPECT_EQ(tree.revision(), 0u);
  EXPECT_EQ(tree.last_error_status(), 410);
  EXPECT_EQ(tree.find("a"), tree.find("b"));
}

TEST(cloud_tree, archive_round_trip_and_older_item_versions) {
  cloud_tree tree;
  // The fixture's root is a directory with no revision, so the same root is applied here to make
  // the bytes match.
  auto root = boost::make_shared<cloud_item>();
  root->type = cloud_directory;
  tree.apply("", root, true);
  auto a = cloud_file_item(5);
  a->modified = tree_jan2;
  a->public_url = "u";
  // The symlink and the share are set only to show that they are not archived: the bytes still
  // equal the fixture, and the loaded item has neither.
  a->symlink = "l";
  a->share.shared = true;
  tree.apply("a", a, true);
  tree.set_revision(9);
  const std::string bytes = save_cloud_tree(tree);
  // A completed save clears the flag.
  EXPECT_FALSE(tree.needs_save());
  EXPECT_EQ(bytes, tree_fixture(2));

  struct version_case {
    std::uint32_t version;
    std::uint64_t revision;
    // Fields that a version lacks keep their defaults: version 1 has no url, and version 0 has
    // neither url nor revision.
    const char* url;
  } cases[] = {{2, 5, "u"}, {1, 5, ""}, {0, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    cloud_tree back;
    load_cloud_tree(back, tree_fixture(c.version));
    EXPECT_EQ(back.revision(), 9u);
    const auto item = back.find("a");
    EXPECT_EQ(item->sha256, "s");
    EXPECT_EQ(item->size, 3);
    EXPECT_EQ(item->modified, tree_jan2);
    EXPECT_EQ(item->revision, c.revision);
    EXPECT_EQ(item->public_url, c.url);
    EXPECT_EQ(item->md5, "");
    EXPECT_EQ(item->symlink, "");
    EXPECT_FALSE(item->share.shared);
    EXPECT_EQ(back.find("")->type, cloud_directory);
  }
}

TEST(cloud_tree, failed_load_resets_the_tree_but_keeps_log_and_callback) {
  std::string newer = tree_fixture(2);
  // Header 36, the tree's class info 5, its revision 8, the pointer's class info 5, the class id 2
  // and the tracking byte 1 add up to 57. That is the low byte of the version, so 2 becomes 3.
  newer[36 + 5 + 8 + 5 + 2 + 1] = 3;  // the item's class version
  struct bad_case {
    // The first 120 bytes end just after the flag that announces the root's children, so the load
    // fails when it reaches for the map.
    const char* name;
    std::string bytes;
  } cases[] = {{"cut", tree_fixture(2).substr(0, 120)}, {"item version 3", newer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_tree tree;
    std::ostringstream log;
    tree.set_log(&log);
    int calls = 0;
    tree.set_on_change([&](const std::string&, const boost::posix_time::ptime&, bool, std::uint64_t) { ++calls; });
    // Gives the tree an item, a revision and a valid flag, so that the reset after the failed load
    // can be seen.
    tree.apply("old", cloud_file_item(1), true);
    tree.set_revision(3);
    tree.set_valid(true);
    EXPECT_THROW(load_cloud_tree(tree, c.bytes), boost::archive::archive_exception);
    EXPECT_EQ(tree.revision(), 0u);
    EXPECT_FALSE(tree.valid());
    EXPECT_EQ(tree.find("old"), tree.find("x"));
    EXPECT_NE(log.str().find("DIFF load error \a \""), std::string::npos) << log.str();
    cloud_change_map changes;
    tree.on_deltas(tree_page_json(R"({"items":[{"path":"disk:/n","revision":"4","change_type":"new","type":"dir","resource_id":"n"}]})"),
                   changes);
    // One delta reaches both the callback and the log, so the two settings made before the load
    // survived the reset.
    EXPECT_EQ(calls, 1);
    EXPECT_NE(log.str().find("DIFF delta: 4"), std::string::npos);
  }
}

TEST(cloud_tree, a_failed_save_is_logged_and_passed_on) {
  cloud_tree tree;
  std::ostringstream log;
  tree.set_log(&log);
  tree.apply("a", cloud_file_item(3), true);
  tree.set_revision(3);
  // Room for 60 bytes takes the 36-byte header, so the archive opens, and runs out inside the
  // class version of the root item while the tree is being written.
  sarvel::test::full_disk_buffer full(60);
  project_oarchive oa(full);
  EXPECT_THROW(oa << tree, boost::archive::archive_exception);
  EXPECT_NE(log.str().find("DIFF save error \a \""), std::string::npos) << log.str();
  // The flag stays set after the failure, so the tree still asks for a later save.
  EXPECT_TRUE(tree.needs_save());
}

TEST(cloud_tree, deep_tree_saves_loads_and_goes_without_overflow) {
  std::string path = "d0";
  // Builds d0/d1/.../d1999, a chain of 2000 levels.
  for (int i = 1; i < 2000; ++i) path += "/d" + std::to_string(i);
  std::string bytes;
  {
    // The block ends the tree's life inside the test, so taking the deep chain apart is covered as
    // well as saving it.
    cloud_tree tree;
    tree.apply(path, cloud_file_item(2), true);
    tree.set_revision(1);
    bytes = save_cloud_tree(tree);
  }
  {
    cloud_tree back;
    load_cloud_tree(back, bytes);
    EXPECT_EQ(back.find(path)->sha256, "s");
    // Drops the whole chain at once by removing its top folder.
    back.remove("d0");
    EXPECT_EQ(back.find("d0"), back.find("x"));
  }
  // Past the depth the archive's stack holds, a path is refused.
  std::string too_deep = "d";
  // One "d" and 4096 more make 4097 levels. The path is refused with a log entry and without an
  // exception.
  for (int i = 0; i < 4096; ++i) too_deep += "/d";
  cloud_tree tree;
  std::ostringstream log;
  tree.set_log(&log);
  tree.apply(too_deep, cloud_file_item(2), true);
  EXPECT_EQ(tree.find(too_deep), tree.find("x"));
  EXPECT_NE(log.str().find("DIFF snapshot skip too deep"), std::string::npos);
}

}  // namespace
