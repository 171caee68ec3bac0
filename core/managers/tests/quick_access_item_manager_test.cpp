// The favourites lists: their file, their following of the account's system
// folders, and moved, changed and deleted cloud items, against the emulator's
// listings through the real cloud listing.
#include "core/managers/quick_access_item_manager.hpp"
#include "core/managers/quick_access_item_storage.hpp"
#include "core/managers/tests/cloud_only_hooks.hpp"

#include "core/http/http_client.hpp"
#include "core/http/tests/test_log.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "core/state/recent_list.hpp"
#include "core/util/quick_access_items.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace quick_access_test {

namespace fs = boost::filesystem;

// Polls done up to 400 times with 25 ms between tries, so for about ten seconds plus the time the
// calls take. The last call after the loop catches a condition that came true during the final
// sleep. The condition runs on the calling thread, so whatever it reads must be safe to read while
// pool threads work.
template <class F>
bool wait_for(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

// A file that can't be opened gives an empty string, so a poll on the text finds nothing and tries
// again. Binary mode keeps line ends as they are, which the byte-for-byte comparison in the
// damaged file cases needs.
std::string read_file(const fs::path& p) {
  fs::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes at the return, so a storage or manager made afterwards reads the complete
// text.
void write_file(const fs::path& p, const std::string& text) {
  fs::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// "kind:path" of each item, in order.
std::vector<std::string> describe(const quick_access_item_list& list) {
  std::vector<std::string> out;
  // A path item for docs becomes "1:docs" and a system folder item without a path "3:" or "4:". A
  // null entry is printed as "null", so it shows up as a mismatch in the comparison instead of
  // crashing the test.
  for (const auto& item : list) out.push_back(item ? std::to_string(item->kind) + ":" + item->path : "null");
  return out;
}

// Makes an item the way the pinned list holds it, with flag 1. The default kind prints as 1 in
// describe.
quick_access_item_ptr pin(const std::string& path, std::int32_t kind = quick_access_item::kind_by_path) {
  return boost::make_shared<quick_access_item>(path, std::uint8_t(1), std::string(), kind, nullptr);
}

// ---- the file ----

TEST(quick_access_item_storage, reads_the_file_or_falls_back_to_the_defaults) {
  const struct {
    const char* name;
    const char* text;  // nullptr: no file
    // The list expected after the load, as describe prints it. {"3:", "4:"} are the defaults: the
    // two system folder items, still without paths because no account has named them here.
    std::vector<std::string> pinned;
    // True only where the load itself drops an item. In the other cases with a file, the load must
    // leave its bytes as they were, even when the defaults took the place of its content.
    bool rewritten_at_load;
  } cases[] = {
      {"no file", nullptr, {"3:", "4:"}, false},
      {"not XML", "this is not xml at all", {"3:", "4:"}, false},
      {"cut short", "<?xml version=\"1.0\"?><QuickAccessSettings><Pinned><Version>1</Version><Item><Ty", {"3:", "4:"},
       false},
      {"no root", "<?xml version=\"1.0\"?><Other><Pinned><Item><Type>1</Type><Url>a</Url></Item></Pinned></Other>",
       {"3:", "4:"}, false},
      {"Type not a number",
       "<?xml version=\"1.0\"?><QuickAccessSettings><Pinned><Version>1</Version><Item><Type>one</Type>"
       "<Url>a</Url></Item></Pinned></QuickAccessSettings>",
       {"3:", "4:"}, false},
      {"a list without a version gains the system folders",
       "<QuickAccessSettings><Pinned><Item><Type>1</Type><Url>docs</Url></Item></Pinned></QuickAccessSettings>",
       {"1:docs", "3:", "4:"}, false},
      {"version 1 and no items stays empty",
       "<QuickAccessSettings><Pinned><Version>1</Version></Pinned></QuickAccessSettings>", {}, false},
      {"a path item without a path is dropped and the file written again",
       "<QuickAccessSettings><Pinned><Version>1</Version><Item><Type>1</Type></Item>"
       "<Item><Type>4</Type></Item><Item><Type>1</Type><Id>x</Id><Url>a/b</Url></Item></Pinned></QuickAccessSettings>",
       {"4:", "1:a/b"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so the file saved at the end of one case can't be found by
    // the next.
    sarvel::test::temp_folder folder;
    const fs::path file = folder / L"favorites_settings.xml";
    if (c.text) write_file(file, c.text);
    quick_access_item_storage storage(file);
    storage.load();
    quick_access_item_list pinned, recent;
    storage.get_lists(pinned, recent);
    EXPECT_EQ(c.pinned, describe(pinned));
    EXPECT_TRUE(recent.empty());
    // Holds for the default items as well as for those read from the file, which has no element
    // for the flag in these cases.
    for (const auto& item : pinned) EXPECT_EQ(1, item->flag);
    if (!c.text) {
      EXPECT_FALSE(fs::exists(file)) << "nothing is written until a save";
    } else if (!c.rewritten_at_load) {
      EXPECT_EQ(c.text, read_file(file)) << "a damaged file is left until the next save";
    } else {
      // A second storage reads what the first left on disk and must arrive at the same list,
      // without the item that had no path.
      quick_access_item_storage again(file);
      again.load();
      quick_access_item_list p2, r2;
      again.get_lists(p2, r2);
      EXPECT_EQ(c.pinned, describe(p2)) << read_file(file);
    }
    // The next save writes a file that reads back as what was saved.
    pinned.push_back(pin("saved/one"));
    // The item just added makes the lists differ from the stored ones. Without a difference
    // nothing would be written, and the "no file" case would have nothing to read back.
    storage.save_if_changed(pinned, recent);
    quick_access_item_storage reread(file);
    reread.load();
    quick_access_item_list p3, r3;
    reread.get_lists(p3, r3);
    // The saved list is taken as it is, with no defaults added again: the case that starts with
    // version 1 and no items must read back as just "1:saved/one".
    std::vector<std::string> expected = c.pinned;
    expected.push_back("1:saved/one");
    EXPECT_EQ(expected, describe(p3)) << read_file(file);
  }
}

TEST(quick_access_item_storage, writes_only_changed_lists_and_keeps_the_recent_flag) {
  sarvel::test::temp_folder folder;
  const fs::path file = folder / L"favorites_settings.xml";
  quick_access_item_storage storage(file);
  storage.load();
  quick_access_item_list pinned, recent;
  storage.get_lists(pinned, recent);

  // A copy is passed, so the comparison has to go by content and not by the list being the same
  // object.
  storage.save_if_changed(copy_item_list(pinned), recent);
  EXPECT_FALSE(fs::exists(file)) << "lists equal to the stored ones write nothing";

  // Recent items carry flag 0 where pin gives 1; the last check of this test expects the 0 to come
  // back from the file.
  const auto recent_item = [](const std::string& path) {
    return boost::make_shared<quick_access_item>(path, std::uint8_t(0), std::string(), 1, nullptr);
  };
  storage.save_if_changed(pinned, {recent_item("r/a.txt")});
  ASSERT_TRUE(fs::exists(file));
  EXPECT_FALSE(storage.recent_items_have_been_changed()) << "filling an empty recent list is no change";
  const std::string text = read_file(file);
  // Fixes the exact layout, with its indentation, the version and the empty Id element. A change
  // to the writer's format fails here even if the reader still understands the file.
  EXPECT_NE(std::string::npos, text.find("<Recent>\n    <Version>1</Version>\n    <Item>\n      <Type>1</Type>\n"
                                         "      <Id/>\n      <Url>r/a.txt</Url>"))
      << text;

  // The recent list goes from one entry to a different one. Unlike the first filling above, this
  // counts as a change and sets the flag.
  storage.save_if_changed(pinned, {recent_item("r/b.txt")});
  EXPECT_TRUE(storage.recent_items_have_been_changed());
  quick_access_item_storage reread(file);
  reread.load();
  EXPECT_TRUE(reread.recent_items_have_been_changed()) << "the flag is kept in the file";
  quick_access_item_list p2, r2;
  reread.get_lists(p2, r2);
  EXPECT_EQ(std::vector<std::string>{"1:r/b.txt"}, describe(r2));
  for (const auto& item : r2) EXPECT_EQ(0, item->flag);
}

// Another start of the program, or the manager that follows a stopped one,
// reads the file while saves go on: whatever it opens is one whole save,
// never half a file. Windows replaces the file in one step; Wine removes the
// old name a moment before the new file takes it, so there a read can also
// find no file at all (counted apart, and read as "no file yet").
TEST(quick_access_item_storage, a_reader_meets_only_whole_saves) {
  sarvel::test::temp_folder folder;
  const fs::path file = folder / L"favorites_settings.xml";
  quick_access_item_storage writer(file);
  writer.load();
  quick_access_item_list pinned, recent;
  writer.get_lists(pinned, recent);
  // Enough items that one write takes several system calls.
  const auto list_of = [&](int round) {
    // The round number is part of each path, so round 3 runs from "folder 3/0" to "folder 3/199"
    // and shares none of these paths with round 2. Each save therefore has a changed list and
    // really writes.
    quick_access_item_list list = copy_item_list(pinned);
    for (int i = 0; i < 200; ++i) list.push_back(pin("folder " + std::to_string(round) + "/" + std::to_string(i)));
    return list;
  };
  // The first save is done before the thread starts, so the file exists when reading begins and a
  // missing file can only come from a replacement under way.
  writer.save_if_changed(list_of(0), recent);
  std::atomic<bool> done{false};
  // From here until the join only this thread uses writer. The reading loop shares nothing with it
  // but the file and the atomic done.
  std::thread saves([&] {
    for (int round = 1; round <= 150; ++round) writer.save_if_changed(list_of(round), recent);
    done = true;
  });
  int opened = 0, whole = 0, absent = 0;
  std::string first_cut;
  // Goes on until the saves are over and at least one open succeeded. Otherwise, fast saves could
  // end before the first read, and the comparison of opened with whole would pass as 0 against 0.
  while (!done || opened == 0) {
    fs::ifstream in(file, std::ios::binary);
    if (!in) {
      ++absent;
      continue;
    }
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function named text.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++opened;
    // The closing root tag shows that the end was reached, and a folder item shows that the
    // content is one of the lists saved here and not an empty document.
    if (text.find("</QuickAccessSettings>") != std::string::npos && text.find("<Url>folder ") != std::string::npos)
      ++whole;
    else if (first_cut.empty())
      first_cut = text.substr(text.size() > 120 ? text.size() - 120 : 0);
  }
  // Joined before the folder is counted, as a save still running could have a second file there
  // for a moment.
  saves.join();
  EXPECT_EQ(opened, whole) << "a cut file ends with: " << first_cut;
  EXPECT_LT(absent, opened) << "the file was missing for most reads";
  const auto leftovers = std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator());
  EXPECT_EQ(1, leftovers) << "only the file itself stays in its folder";
}

// A save that meets a reader holding the file open (another start of the
// program) lands once the reader lets go; one that could not land is written
// by the next save even when the lists did not change since.
TEST(quick_access_item_storage, a_save_meeting_an_open_reader_still_reaches_the_file) {
  sarvel::test::temp_folder folder;
  const fs::path file = folder / L"favorites_settings.xml";
  quick_access_item_storage writer(file);
  writer.load();
  quick_access_item_list pinned, recent;
  writer.get_lists(pinned, recent);
  // Builds the default list plus one named item. Two calls with the same name give lists of equal
  // content, which the last step of this test relies on.
  const auto with = [&](const char* name) {
    quick_access_item_list list = copy_item_list(pinned);
    list.push_back(pin(name));
    return list;
  };
  writer.save_if_changed(with("first"), recent);
  ASSERT_NE(std::string::npos, read_file(file).find("<Url>first</Url>"));
  {
    // Held by pointer so that the other thread can close the file at a chosen moment, while this
    // thread is inside save_if_changed.
    auto reader = std::make_unique<fs::ifstream>(file, std::ios::binary);
    ASSERT_TRUE(*reader);
    std::thread lets_go([&] {
      // The delay gives the save below time to start and meet the open file before the reader is
      // closed.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      reader.reset();
    });
    writer.save_if_changed(with("second"), recent);
    // The thread uses reader by reference, so it must end before the block does.
    lets_go.join();
  }
  EXPECT_NE(std::string::npos, read_file(file).find("<Url>second</Url>")) << read_file(file);
  {
    // Held past every try: this save is left, the next one writes it.
    fs::ifstream reader(file, std::ios::binary);
    ASSERT_TRUE(reader);
    // The reader closes only at the end of this block, on this same thread, so no amount of
    // waiting inside the call could see it go. The result isn't checked here, only after the next
    // save.
    writer.save_if_changed(with("third"), recent);
  }
  // The lists equal those of the save before. If the storage had recorded them as stored although
  // the write failed, this call would see no change and "third" would never reach the file.
  writer.save_if_changed(with("third"), recent);
  EXPECT_NE(std::string::npos, read_file(file).find("<Url>third</Url>")) << read_file(file);
  const auto leftovers = std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator());
  EXPECT_EQ(1, leftovers) << "only the file itself stays in its folder";
}

// ---- the manager against the emulator ----

class favourites_telemetry : public telemetry_events {
public:
  void count_event_id(std::uint64_t) override {}
  void report_event_id_with_param(std::uint64_t, const std::string&) override {}
};

// Hands the manager what it asks its surroundings for: the real cloud listing set by the fixture,
// and a null pointer in place of the path cache.
class test_sources : public quick_access_sources {
public:
  boost::shared_ptr<detail::directory_contents_getter> directory_contents_getter() const override { return getter; }
  boost::shared_ptr<recent_list> path_item_cache() const override { return {}; }
  boost::shared_ptr<detail::directory_contents_getter> getter;
};

// Collects what the pinned listener was told. The listener may run on a pool thread while the test
// polls count, so each access to pinned takes the mutex.
struct heard_lists {
  std::mutex mutex;
  std::vector<std::vector<std::string>> pinned;
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return pinned.size();
  }
};

// Puts the real HTTP client, REST stub and cloud listing in front of the emulator. The constructor
// makes no manager: each test first arranges the account or the saved file, then calls load_cloud
// and start_manager.
class quick_access_item_manager_test : public ::testing::Test {
protected:
  quick_access_item_manager_test() {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    emulator.tree().require_token(token);
    // A and AB are here as a pair, one name being the beginning of the other, to show that a move
    // of A leaves AB alone.
    for (const char* p : {"Downloads/d.bin", "Screenshots/s.png", "docs/c.txt", "docs/gone.txt", "A/x/y.txt",
                          "AB/z.txt", "old/keep.txt"})
      emulator.tree().put_file(p, "bytes");
    client = http_client::create(pool, {}, {});
    client->set_log(http_log.stream());
    stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [this] { return token; });
    getter = boost::make_shared<directory_contents_getter_impl>(pool.get_io_service(), stub,
                                                                boost::make_shared<favourites_telemetry>(), &getter_log,
                                                                boost::make_shared<cloud_only_hooks>());
    sources->getter = getter;
    info = make_disk_info(stub, pool.get_io_service());
  }
  ~quick_access_item_manager_test() override {
    // The manager goes first so that it asks for nothing more, then the requests under way are
    // cancelled, and the log is taken from the client before the stream it writes to is destroyed.
    manager.reset();
    client->cancel_all();
    client->set_log(nullptr);
  }

  // The cloud tree is known and the account's disk information read.
  void load_cloud() {
    getter->request_update();
    // Both conditions are needed: a valid tree may still be updating, and the tests want it at
    // rest before they start.
    ASSERT_TRUE(wait_for([&] { return getter->with_tree([](cloud_tree& t) { return t.valid() && !t.updating(); }); }));
    std::atomic<bool> read{false};
    info->refresh([&read](boost::shared_ptr<disk_info>) { read = true; }, true);
    ASSERT_TRUE(wait_for([&] { return read.load(); }));
  }

  void catch_up_with_cloud() {
    // The revision is read before the update is asked for and must then be matched exactly, so the
    // emulator's tree must not be changed again until this returns.
    const std::string revision = std::to_string(emulator.tree().revision());
    getter->request_update();
    ASSERT_TRUE(wait_for([&] { return getter->revision_text() == revision; }));
  }

  // Made, its listeners set and the disk information handed over, as the facade and the UI do.
  void start_manager() {
    // The settings file lives directly in this folder. A test that wants a prepared file writes it
    // there before this call.
    manager = boost::dynamic_pointer_cast<quick_access_item_manager_impl>(
        quick_access_item_manager::create(pool.get_io_service(), sources, folder.path()));
    ASSERT_TRUE(manager);
    // The listeners are set before the disk information arrives, so the list that gains its folder
    // paths from it is heard. The lambda holds its own shared pointer to the record, which keeps
    // the record alive as long as the listener.
    manager->set_listeners(
        [heard = heard](quick_access_item_list list) {
          std::lock_guard<std::mutex> lock(heard->mutex);
          heard->pinned.push_back(describe(list));
        },
        {});
    quick_access_item_manager::attach_disk_info(manager, info);
  }

  std::vector<std::string> pinned() const { return describe(manager->get_pinned_items()); }
  bool pinned_becomes(const std::vector<std::string>& expected) {
    // The list changes on pool threads after some calls, so a test waits for the expected state
    // where it can't count on it being there at once.
    return wait_for([&] { return pinned() == expected; });
  }
  std::string requests_text() const {
    std::string out;
    for (const auto& r : emulator.requests_seen()) out += r.method + " " + r.target + "\n";
    return out;
  }
  std::string saved_text() const { return read_file(folder / L"favorites_settings.xml"); }

  // Members are destroyed in reverse order, so the manager goes before the folder it saves into,
  // the getter before the log it writes to, and the client before the pool. The token outlives
  // them, as the stub's callback reads it through the fixture.
  const std::string token = "tok-favourites-5";
  thread_pool pool;
  sarvel::test::cloud_emulator emulator;
  test::test_log http_log;
  std::ostringstream getter_log;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<directory_contents_getter_impl> getter;
  boost::shared_ptr<test_sources> sources = boost::make_shared<test_sources>();
  boost::shared_ptr<disk_info> info;
  sarvel::test::temp_folder folder;
  boost::shared_ptr<heard_lists> heard = boost::make_shared<heard_lists>();
  boost::shared_ptr<quick_access_item_manager_impl> manager;
};

TEST_F(quick_access_item_manager_test, system_folders_give_the_default_items_their_paths) {
  // The account's value has a scheme and a closing slash, and the item must show neither:
  // "disk:/Downloads/" becomes "Downloads".
  emulator.tree().set_system_folder_value("downloads", std::string("disk:/Downloads/"));
  load_cloud();
  start_manager();
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads"})) << ::testing::PrintToString(pinned());
  EXPECT_TRUE(wait_for([&] { return heard->count() > 0; })) << "the pinned listener hears the list";

  // Pinning the downloads folder, twice, keeps the one downloads item.
  manager->add_pinned_items({pin("Downloads"), pin("Downloads"), pin("docs")});
  // Three items are pinned but only docs is new. Both others name the folder that the item of kind
  // 4 already stands for, so they add nothing.
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads", "1:docs"}));
  EXPECT_TRUE(manager->is_quick_access_path("docs", false));
  EXPECT_FALSE(manager->is_quick_access_path("docs", true));
  // Waiting for docs to reach the file gives the later wait for its absence a meaning; a file that
  // never held it would pass that one at once.
  ASSERT_TRUE(wait_for([&] { return saved_text().find("<Url>docs</Url>") != std::string::npos; })) << saved_text();

  // A deleted downloads folder leaves its item empty and hidden; a deleted path item goes.
  manager->on_items_deleted({"Downloads", "docs"});
  // Read without waiting: the list must have changed by the time on_items_deleted returns. The
  // file follows later, so that is polled.
  EXPECT_EQ(std::vector<std::string>{"3:Screenshots"}, pinned());
  ASSERT_TRUE(wait_for([&] { return saved_text().find("<Url>docs</Url>") == std::string::npos; }));
  EXPECT_NE(std::string::npos, saved_text().find("<Type>4</Type>")) << saved_text();
}

TEST_F(quick_access_item_manager_test, moved_items_follow_their_folder) {
  load_cloud();
  start_manager();
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads"}));
  manager->add_pinned_items({pin("A"), pin("A/x/y.txt"), pin("AB")});
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads", "1:A", "1:A/x/y.txt", "1:AB"}));

  // A becomes B and the item below it follows, from A/x/y.txt to B/x/y.txt. The old path has to
  // end at a slash or at the end of the name, so AB doesn't match.
  manager->on_item_moved("A", "B");
  EXPECT_EQ((std::vector<std::string>{"3:Screenshots", "4:Downloads", "1:B", "1:B/x/y.txt", "1:AB"}), pinned())
      << "a folder whose name merely begins with the old one stays";

  // The screenshots folder moved: the item becomes a path item, and a new screenshots item,
  // whose folder the account names, stands before it.
  manager->on_item_moved("Screenshots", "Pictures/Shots");
  // The list grows from five items to six. The emulator wasn't told of the move, so the account
  // still names Screenshots and the new item of kind 3 gets that path.
  EXPECT_EQ((std::vector<std::string>{"3:Screenshots", "1:Pictures/Shots", "4:Downloads", "1:B", "1:B/x/y.txt",
                                      "1:AB"}),
            pinned());
  // An empty old path would be the parent of everything if it were taken as a folder, so it has to
  // be turned away before any matching.
  manager->on_item_moved("", "x");
  manager->on_item_moved("AB", "AB");
  EXPECT_EQ(6u, pinned().size()) << "an empty or unchanged path moves nothing";
}

// A changed path stays as long as its folder's listing holds it; a path the cloud lost goes.
TEST_F(quick_access_item_manager_test, changed_items_leave_only_when_the_cloud_lost_them) {
  load_cloud();
  start_manager();
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads"}));
  manager->add_pinned_items({pin("docs/c.txt"), pin("docs/gone.txt"), pin("old/keep.txt"), pin("A/x/y.txt")});
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads", "1:docs/c.txt", "1:docs/gone.txt", "1:old/keep.txt",
                              "1:A/x/y.txt"}));
  ASSERT_TRUE(emulator.tree().remove("docs/gone.txt"));
  // Takes A/x/y.txt away with its folder. The pinned item is two levels below the removed name.
  ASSERT_TRUE(emulator.tree().remove("A"));
  emulator.tree().put_file("docs/c.txt", "edited bytes");
  // The cloud model hears of the changes as the engine's index does.
  catch_up_with_cloud();

  // A isn't pinned itself but stands above a pinned item, so that item has to be checked too. The
  // last path touches no favourite, and old/keep.txt isn't named at all and stays.
  manager->on_items_changed({"docs/c.txt", "docs/gone.txt", "A", "not/pinned.txt"});
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads", "1:docs/c.txt", "1:old/keep.txt"}))
      << ::testing::PrintToString(pinned()) << requests_text();
  // Only the folders of favourites are listed.
  std::size_t not_pinned = 0;
  // No path pinned in this test contains "not", so a listing request that matches would be for the
  // folder of not/pinned.txt.
  for (const auto& r : emulator.requests_seen())
    if (r.path.find("/v1/disk/resources") == 0 && r.target.find("not") != std::string::npos) ++not_pinned;
  EXPECT_EQ(0u, not_pinned);

  // The last item of a folder goes: the empty listing settles it.
  ASSERT_TRUE(emulator.tree().remove("old/keep.txt"));
  // The cloud model must know of the removal before the manager is told; otherwise it could still
  // find the old entry and keep the item.
  catch_up_with_cloud();
  manager->on_items_changed({"old/keep.txt"});
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads", "1:docs/c.txt"}));
}

TEST_F(quick_access_item_manager_test, a_damaged_file_gives_the_defaults_and_is_rewritten_at_the_next_save) {
  const std::string damaged = "<?xml version=\"1.0\"?><QuickAccessSettings><Pinned><Item><Type>1";
  // Written before start_manager, so the manager finds the damaged text at its first load and not
  // a file of its own.
  write_file(folder / L"favorites_settings.xml", damaged);
  load_cloud();
  start_manager();
  ASSERT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads"}));
  manager->add_pinned_items({pin("docs")});
  ASSERT_TRUE(wait_for([&] { return saved_text().find("<Url>docs</Url>") != std::string::npos; })) << saved_text();
  // The save was seen on disk just above, so the first manager can go. The second gets its list
  // from the file alone, and docs must come back after the two system items.
  manager.reset();
  start_manager();
  EXPECT_TRUE(pinned_becomes({"3:Screenshots", "4:Downloads", "1:docs"}));
}

}  // namespace quick_access_test
}  // namespace sarvel::core::detail
