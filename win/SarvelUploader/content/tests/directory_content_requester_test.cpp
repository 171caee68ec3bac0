// The listing road for real: the tree asks the facade's getter, the emulator
// answers its paged "/v1/disk/resources", the answer comes back on a core
// thread, through the invoker, and is merged on this (the GUI) thread.
#include "win/SarvelUploader/content/directory_content_requester.hpp"

#include "core/engine/core_impl.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/state/sync_settings.hpp"
#include "core/util/hash.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "win/SarvelUploader/content/tests/core_timers.hpp"
#include "win/SarvelUploader/content/tests/tree_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace tree_test;
using sarvel::test::ui::pump_pending;
using sarvel::test::ui::pump_until;
namespace fs = boost::filesystem;

// The limit for a single wait, not for a whole test. A wait ends as soon as its condition holds,
// so a passing run is not slowed by the generous value.
constexpr auto Deadline = std::chrono::seconds(60);

// Each test gets a fresh emulator, facade and tree from this fixture, so a test may remove
// folders, script faults or stop the tree without touching the next one. When a body starts, the
// sync has run but nothing has been listed into the tree, which is why the tests begin by
// requesting "".
class ListingTest : public ::testing::Test {
protected:
  static constexpr const char* token = "tree-token-77";
  static constexpr const char* uid = "4242";

  // The order matters: the account and files are in the emulator before the facade is made, the
  // facade is configured before its getter is checked, and the tree is connected last, when the
  // folder to be left out is already switched off.
  void SetUp() override {
    sarvel::test::cloud_account account;
    account.login = "tree";
    account.password = "pw";
    account.uid = uid;
    account.token = token;
    emulator.tree().add_account(account);
    emulator.tree().require_token(token);
    emulator.tree().put_file("Docs/a.txt", "a");
    emulator.tree().put_file("Docs/Deep/er/x.txt", "x");
    emulator.tree().put_file("\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xd1\x91/b c.jpg", "jpg");  // Cyrillic and a blank
    emulator.tree().put_file(" lead and trail .txt", "t");
    emulator.tree().put_file("\xf0\x9f\x98\x80.txt", "emoji");
    // The only seeded folder without content. It shows that an empty answer still counts as a
    // listing, and it can be removed without taking files along.
    emulator.tree().make_folder("Empty");

    root = folder.path() / L"root";
    settings = folder.path() / L"settings";
    tmp = folder.path() / L"tmp";
    fs::create_directories(root);
    fs::create_directories(tmp);
    facade = sarvel::core::detail::make_emulated_facade(emulator, settings);
    facade->configure(sarvel::core::detail::emulated_start_values(token, uid, root, settings, tmp));
    ASSERT_TRUE(facade->directory_contents_getter());
    // Started as the service holder starts it: the whole disk in sync but one
    // folder switched off, so that listings pass the local state as they do for the user.
    facade->set_event_handler(boost::make_shared<sarvel::core::detail::quiet_event_handler>());
    ASSERT_TRUE(sarvel::core::detail::migrate_emulated_state_files(facade, root));
    ASSERT_EQ(sarvel::core::detail::core_application::application_state_started, facade->start(true, true));
    // The file on the local disk proves that the sync has really run. Only then is a folder
    // switched off, so the tests meet a running core with a changed setting and not one still
    // starting.
    ASSERT_TRUE(sarvel::test::ui::pump_until([&] { return fs::exists(root / L"Docs" / L"a.txt"); }, Deadline));
    // Both arguments name the same folder, once as the UTF-8 path in the cloud and once as the
    // wide local path under the root.
    facade->engine->settings->turn_off_url("\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xd1\x91", root / L"\x0424\x043e\x0442\x043e \x0451",
                                           sarvel::core::detail::md5_hash());

    // ResetTree replaces the requester, so it comes before SetSource; a source given earlier would
    // go to the discarded requester and later requests would find none. The listeners are in place
    // before the first request, so the journal holds the first merge too.
    tree.ResetTree();
    tree.core = facade;
    tree.AddFolderContentListener(&root_view);
    tree.AddDiskListener(&disk);
    tree.AddFolderTreeListener(&folders);
    root_view.folder = tree.GetRoot();
    tree.GetRequester()->SetSource(facade->directory_contents_getter());
  }
  // GoogleTest runs this even when an ASSERT in SetUp failed, hence the check for a null facade.
  // The tree is cleared first so that it lets go of its source. The timers are released after the
  // reset, and the tree's reference goes before the fixture's own, so the facade's last reference
  // here is dropped on the last line.
  void TearDown() override {
    tree.Clear();
    if (!facade) return;
    facade->reset();
    sarvel::test::let_go_of_core_timers(*facade);
    tree.core.reset();
    facade.reset();
  }

  DiskNodePtr Node(const std::string& path) const { return tree.FindNode(path); }
  // The flag is what tells a folder listed as empty from one not listed yet, since both have no
  // children. An unknown path counts as not listed, so this can be polled before the node exists.
  bool Listed(const std::string& path) const {
    const DiskNodePtr node = Node(path);
    return node && node->data.isContentLoaded;
  }
  // Counts since the last clear_requests. The path is compared whole, so requests for operations
  // or other resources stay out, and a listing fetched in several pages counts once per request.
  std::size_t ListingRequests() const {
    std::size_t count = 0;
    for (const auto& r : emulator.requests_seen())
      if (r.path == "/v1/disk/resources" && r.method == "GET") ++count;
    return count;
  }
  // The node must exist, as the result of the lookup is used unchecked; the tests wait for Listed
  // or otherwise know the folder first. The names come in the order of the children, so a
  // comparison checks the sorting as well.
  std::vector<std::string> ChildNames(const std::string& path) const {
    std::vector<std::string> names;
    for (const auto& child : Node(path)->children) names.push_back(child->data.name);
    return names;
  }

  // Members are destroyed in reverse order: the temporary folder outlives the emulator and the
  // facade that work in it, and the journal outlives the tree and the recorders that write to it.
  sarvel::test::temp_folder folder;
  fs::path root, settings, tmp;
  sarvel::test::cloud_emulator emulator;
  boost::shared_ptr<sarvel::core::detail::core_application> facade;
  FrameWindow frame;
  GuiLog log;
  Journal journal;
  RecordingTree tree{journal};
  ContentRecorder root_view{journal, "root-view"};
  DiskRecorder disk{journal};
  TreeRecorder folders{journal};
};

TEST_F(ListingTest, the_root_listing_is_merged_announced_and_republishes_operations) {
  const auto operations = facade->cloud_operations();
  ASSERT_TRUE(operations);
  // The operation's link lies under the emulator's own origin, and its last part, "op-1", is what
  // the listener below uses to tell it from other operations.
  sarvel::core::detail::operation_info pending(emulator.https_origin() + "/v1/disk/operations/op-1", "GET", 1,
                                               "disk:/Docs/a.txt", "disk:/Docs/b.txt", 0);
  pending.type = "file";
  operations->add(pending);
  // Atomic because the listener may be called on a core thread while the pump loop on this thread
  // reads the count.
  std::atomic<int> published{0};
  const auto id = operations->add_listener([&published](sarvel::core::detail::operation_info op) {
    if (op.link.find("op-1") != std::string::npos) ++published;
  });

  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return Listed(""); }, Deadline)) << log.Text();
  // Wine's logical order puts the character beyond the BMP (a surrogate pair) last.
  EXPECT_EQ((std::vector<std::string>{" lead and trail .txt", "Docs", "Empty",
                                      "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xd1\x91", "\xf0\x9f\x98\x80.txt"}),
            ChildNames(""));
  // Fatal, since the next lines index the journal. They fix the order of one merge: the tree's own
  // hook, the listener of the folder, the disk listener, then the folder tree, which hears of
  // folders and not of files.
  ASSERT_GE(journal.size(), 4u);
  // rfind with position 0 can match at the start only, so this tests a prefix without searching
  // the whole line.
  EXPECT_EQ(0u, journal[0].rfind("hook / +", 0));
  EXPECT_EQ("root-view content true", journal[1]);
  EXPECT_EQ(0u, journal[2].rfind("disk / +", 0));
  EXPECT_EQ(0u, journal[3].rfind("tree / +", 0));
  EXPECT_NE(std::string::npos, journal[3].find("Docs")) << journal[3];
  EXPECT_EQ(std::string::npos, journal[3].find(".txt")) << "folders only: " << journal[3];
  EXPECT_TRUE(pump_until([&] { return published.load() >= 1; }, Deadline)) << "the operations published again";

  const DiskNodePtr emoji = Node("\xf0\x9f\x98\x80.txt");
  ASSERT_TRUE(emoji);
  EXPECT_EQ(L"\xd83d\xde00.txt", emoji->data.displayName);
  // The content put into the emulator is the word "emoji", five bytes.
  EXPECT_EQ(5, emoji->data.size);
  EXPECT_FALSE(emoji->data.isDirectory);
  EXPECT_EQ(64u, emoji->data.hash.size()) << "the SHA-256 text of the file";
  // The listener holds a reference to the local counter, so it has to be gone before the counter
  // is.
  operations->remove_listener(id);
}

// The account's special folders are marked after a listing of the root, from
// the disk information; a folder that lost its role goes back to 0.
TEST_F(ListingTest, special_folders_follow_the_disk_information) {
  emulator.tree().make_folder("Photostream");
  emulator.tree().make_folder("Screens");
  emulator.tree().set_system_folder("photostream", "Photostream");
  emulator.tree().set_system_folder("screenshots", "Screens");
  const auto info = facade->disk_info();
  ASSERT_TRUE(info);
  // Waits for the callback and for the expected value together: a refresh that finished with the
  // old folder would satisfy the first alone. The callback may come from another thread, so its
  // flag is atomic.
  const auto refreshed = [&](const char* expected) {
    std::atomic<bool> done{false};
    info->refresh([&done](boost::shared_ptr<sarvel::core::detail::disk_info>) { done = true; }, true);
    return pump_until([&] { return done.load() && info->photostream_folder().value_or("") == expected; }, Deadline);
  };
  ASSERT_TRUE(refreshed("disk:/Photostream"));
  // Set before the listing, because the kinds are assigned when the root has been listed and need
  // the disk information by then.
  tree.info = info;
  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return Listed(""); }, Deadline));
  EXPECT_EQ(1, Node("Photostream")->data.specialKind);
  EXPECT_EQ("PHOTOSTREAM_DIR", Node("Photostream")->data.GetTypeName());
  EXPECT_EQ(2, Node("Screens")->data.specialKind);
  EXPECT_EQ(0, Node("Docs")->data.specialKind);

  // The value as a server may send it, with a trailing slash: "disk:/Docs/" has to become "Docs"
  // to match a node's path.
  emulator.tree().set_system_folder_value("photostream", std::string("disk:/Docs/"));
  ASSERT_TRUE(refreshed("disk:/Docs/"));
  journal.clear();
  tree.UpdateSpecialFolderKinds();
  EXPECT_EQ(1, Node("Docs")->data.specialKind) << "the prefix and one trailing '/' are stripped";
  EXPECT_EQ(0, Node("Photostream")->data.specialKind);
  // One announcement covers both changes: Docs went from 0 to 1 and Photostream from 1 to 0.
  // Screens keeps its 2 and is absent, and the empty "+" and "-" parts say that no node was added
  // or removed.
  EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "tree / + - ~Docs,Photostream"));
  journal.clear();
  tree.UpdateSpecialFolderKinds();
  EXPECT_TRUE(journal.empty()) << "nothing changed, nothing announced";
}

TEST_F(ListingTest, several_folders_at_once_and_a_deep_folder_through_its_ancestors) {
  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return Listed(""); }, Deadline));
  const std::string cyrillic = "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xd1\x91";
  tree.RequestFolderContent("Docs", false);
  tree.RequestFolderContent("Empty", true);
  tree.RequestFolderContent(cyrillic, false);
  // The three answers may arrive in any order, so the wait asks for all of them and the contents
  // are checked afterwards.
  ASSERT_TRUE(pump_until([&] { return Listed("Docs") && Listed("Empty") && Listed(cyrillic); }, Deadline))
      << log.Text();
  EXPECT_EQ((std::vector<std::string>{"a.txt", "Deep"}), ChildNames("Docs"));
  EXPECT_TRUE(Node("Empty")->children.empty());
  EXPECT_EQ((std::vector<std::string>{"b c.jpg"}), ChildNames(cyrillic));
  // The core flags what lies outside the synchronized part: the folder switched off.
  EXPECT_TRUE(Node("Docs/a.txt")->data.isSynchronized);
  EXPECT_FALSE(Node(cyrillic + "/b c.jpg")->data.isSynchronized);
  std::printf("synchronized flags of the root's folders: Docs %d, switched off %d\n",
              Node("Docs")->data.isSynchronized, Node(cyrillic)->data.isSynchronized);

  // Only Docs is known: the path is listed through it, level by level.
  tree.RequestFolderContent("Docs/Deep/er", false);
  // The node for "er" appears only when Deep has been listed, so this one request has to lead to
  // at least two listings before the condition holds.
  ASSERT_TRUE(pump_until([&] { return Listed("Docs/Deep/er"); }, Deadline)) << log.Text();
  EXPECT_TRUE(Node("Docs/Deep/er/x.txt"));
}

// An empty cloud folder inside the part switched off from sync: the index
// knows nothing of it, and its empty listing must still reach the tree.
TEST_F(ListingTest, an_empty_folder_outside_the_sync_shows_empty) {
  const std::string cyrillic = "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xd1\x91";
  const std::string inner = cyrillic + "/Inner";
  emulator.tree().make_folder(inner);
  // What the core publishes, for the failure message; held by the listener itself.
  struct Heard {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  // Shared with the listener by value. A failed ASSERT leaves the test before remove_listener, and
  // an answer may still arrive then; the listener's own reference keeps the mutex and the lines
  // alive.
  const auto published = std::make_shared<Heard>();
  const auto getter = facade->directory_contents_getter();
  const auto id = getter->add_listener([published](boost::shared_ptr<sarvel::core::detail::directory_contents_info> answer) {
    std::lock_guard<std::mutex> lock(published->mutex);
    published->lines.push_back(answer->path + " " + std::to_string(answer->status));
  });
  const auto heard = [published] {
    std::lock_guard<std::mutex> lock(published->mutex);
    std::string text;
    for (const auto& line : published->lines) text += line + "\n";
    return text;
  };
  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return Listed(""); }, Deadline));
  tree.RequestFolderContent(cyrillic, false);
  // The inner folder has to be a node first, which the listing of its parent brings. Its own
  // listing is requested after that, so a failure shows which of the two answers was lost.
  ASSERT_TRUE(pump_until([&] { return Node(inner) != nullptr; }, Deadline)) << heard() << log.Text();
  tree.RequestFolderContent(inner, false);
  // Waits for the loaded flag and not for an empty child list, which is there before the answer as
  // well.
  ASSERT_TRUE(pump_until([&] { return Listed(inner); }, Deadline)) << heard() << log.Text();
  EXPECT_TRUE(Node(inner)->children.empty());
  getter->remove_listener(id);
}

TEST_F(ListingTest, a_missing_folder_leaves_the_tree_unless_it_is_a_placeholder) {
  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return Listed(""); }, Deadline));
  emulator.tree().remove("Empty");
  tree.RequestFolderContent("Empty", false);
  ASSERT_TRUE(pump_until([&] { return !Node("Empty"); }, Deadline)) << log.Text();
  // Status 2 is the answer for a folder the cloud does not have. It is the status that takes the
  // node out of the tree.
  EXPECT_EQ(1u, log.Count("CONTENT_DIR << response for \"Empty\", ERROR \a, result=2")) << log.Text();
  EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "tree / + -Empty ~"));

  // This folder was not made in the emulator, so its listing ends with the same status 2. The
  // difference lies in the node alone: a placeholder stands for a folder still being created.
  const DiskNodePtr placeholder = tree.CreatePlaceholderNode("", "Being made");
  tree.RequestFolderContent("Being made", false);
  ASSERT_TRUE(pump_until([&] { return log.Count("\"Being made\", ERROR \a, result=2") == 1; }, Deadline));
  // The log line may come before the handling of the answer is over. What is still queued runs
  // here, so a removal would have happened before the check.
  pump_pending();
  EXPECT_EQ(placeholder, Node("Being made")) << "kept";
}

TEST_F(ListingTest, failed_listings_change_nothing) {
  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return Listed(""); }, Deadline));
  const auto before = ChildNames("");
  // A change on the server that the tree does not know. If any part of a listing were merged
  // despite the fault, the child names would differ from those saved before.
  emulator.tree().put_file("late.txt", "l");
  sarvel::test::fault broken;
  broken.kind = sarvel::test::fault::replace_body;
  broken.body = "{ not json";
  broken.times = 0;
  broken.method = "GET";
  emulator.script_fault("/v1/disk/resources", broken);
  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return log.Count("CONTENT_DIR << response for \"\", ERROR \a, result=") >= 1; },
                         Deadline))
      << log.Text();
  pump_pending();
  EXPECT_EQ(before, ChildNames(""));
  const std::string text = log.Text();
  const std::size_t at = text.find("CONTENT_DIR << response for \"\", ERROR \a, result=");
  // Reads the number right behind the logged prefix; atoi stops at the first character that is no
  // digit. The wait above has proved that the prefix is there, so the position is valid.
  const int status = std::atoi(text.c_str() + at + std::strlen("CONTENT_DIR << response for \"\", ERROR \a, result="));
  EXPECT_NE(0, status);
  // A broken body must not look like a missing folder: with status 2 the node would be removed,
  // and status 3 is not brought to the tree at all.
  EXPECT_NE(2, status);
  EXPECT_NE(3, status);
}

// An answer for a folder the tree lost meanwhile asks again through the
// nearest ancestor, once: a server whose ancestor never lists it cannot make
// answer and request chase each other.
TEST_F(ListingTest, a_folder_removed_while_its_listing_is_in_flight) {
  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return Listed(""); }, Deadline));
  tree.RequestFolderContent("Docs", false);
  ASSERT_TRUE(pump_until([&] { return Listed("Docs"); }, Deadline));

  sarvel::test::fault held;
  held.kind = sarvel::test::fault::hold;
  held.method = "GET";
  held.path_prefix = "/v1/disk/resources";
  emulator.script_next_fault(held);
  tree.RequestFolderContent("Docs/Deep", false);
  // The request must have reached the emulator before the folder goes, or the test would not cover
  // an answer in flight.
  ASSERT_TRUE(sarvel::test::ui::pump_until([&] { return emulator.held_answers() == 1; }, Deadline));
  tree.RemoveNode("Docs", false);
  emulator.tree().remove("Docs");
  // Cleared after the held request arrived and before its answer is released, so that the count
  // below holds just what that answer causes.
  emulator.clear_requests();
  emulator.release_held_answers();

  ASSERT_TRUE(pump_until([&] { return log.Count("\"Docs/Deep\", ERROR \a There is no folder with this name.") >= 1; },
                         Deadline))
      << log.Text();
  // The re-request lists the nearest ancestor, the root, again; it has no Docs any more.
  ASSERT_TRUE(pump_until([&] { return ListingRequests() >= 1; }, Deadline));
  const std::size_t asked = ListingRequests();
  // Time for a chase to show; the checks hold without it.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The result is ignored because the condition is the passing of three seconds. Pumping instead
  // of sleeping matters: answers are handled on this thread, and a chase could not go on while it
  // slept.
  pump_until([&] { return std::chrono::steady_clock::now() > settle; }, std::chrono::seconds(10));
  EXPECT_FALSE(Node("Docs"));
  EXPECT_LE(ListingRequests(), asked + 2) << "no chase";

  // A server whose ancestor listing never holds the folder: one retry per path
  // until a listing of it has been applied.
  const auto requester = tree.GetRequester();
  const auto contents = boost::make_shared<Listing>(MakeListing({FileItem("x")}));
  emulator.clear_requests();
  // Called directly on this thread, so the log can be checked without a wait. Both calls report
  // the missing folder, two lines in all; the first also asks again, and the second finds the path
  // already retried and logs the refusal once.
  requester->OnContent("ghost/x", 0, contents);
  requester->OnContent("ghost/x", 0, contents);
  EXPECT_EQ(2u, log.Count("\"ghost/x\", ERROR \a There is no folder with this name."));
  EXPECT_EQ(1u, log.Count("CONTENT_DIR << not asking again for \"ghost/x\""));
  // Applying the listing creates the nodes for the path, so the next answer finds its folder and
  // ends the record of the retry. After the removal the same answer may ask once more, and the
  // count of refusals stays at 1.
  tree.ApplyFolderContent("ghost/x", *contents);
  requester->OnContent("ghost/x", 0, contents);  // applied: the record ends
  tree.RemoveNode("ghost", false);
  requester->OnContent("ghost/x", 0, contents);
  EXPECT_EQ(1u, log.Count("CONTENT_DIR << not asking again for \"ghost/x\"")) << "asked again after the listing";
}

TEST_F(ListingTest, answers_not_brought_to_the_tree_and_answers_after_the_stop) {
  tree.RequestFolderContent("", false);
  ASSERT_TRUE(pump_until([&] { return Listed(""); }, Deadline));
  boost::shared_ptr<CDirectoryContentRequester> requester = tree.GetRequester();
  const boost::weak_ptr<CDirectoryContentRequester> weak = requester;
  auto contents = boost::make_shared<Listing>(MakeListing({FileItem("only.txt")}));

  // Status 3 never reaches the GUI thread; status 0 without contents changes nothing.
  std::thread([&] {
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("", 3, contents));
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("", 0, nullptr));
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("Docs", 5, contents));
    // Sent last, so its log line also shows that the three answers before it have had their turn.
    // The checks for what must not have happened can follow without another wait.
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("Docs", 7, contents));
  }).join();
  ASSERT_TRUE(pump_until([&] { return log.Count("\"Docs\", ERROR \a, result=7") == 1; }, Deadline));
  EXPECT_EQ(1u, log.Count("CONTENT_DIR << response for \"Docs\", ERROR \a, result=5"));
  EXPECT_EQ(0u, log.Count("result=3"));
  EXPECT_FALSE(Node("only.txt"));
  EXPECT_FALSE(Listed("Docs"));

  // Two answers for one folder, one after the other: both handled, in order.
  journal.clear();
  auto first = boost::make_shared<Listing>(MakeListing({FileItem("one.txt")}));
  auto second = boost::make_shared<Listing>(MakeListing({FileItem("two.txt")}));
  std::thread([&] {
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("Docs", 0, first));
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("Docs", 0, second));
  }).join();
  ASSERT_TRUE(pump_until([&] { return Node("Docs/two.txt") != nullptr; }, Deadline));
  Journal disk_lines;
  // The journal also holds the lines of the hook and of the folder tree; only the disk listener's
  // lines for Docs show the two merges. The second listing lacks one.txt, so its merge adds
  // two.txt and removes one.txt.
  for (const auto& line : journal)
    if (line.rfind("disk Docs", 0) == 0) disk_lines.push_back(line);
  EXPECT_EQ((Journal{"disk Docs +one.txt - ~", "disk Docs +two.txt -one.txt ~"}), disk_lines);

  // Posted before the stop, handled after it: the root fills again; another
  // folder finds no node, is logged, and asks nothing (there is no source).
  std::thread([&] {
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("", 0, contents));
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("Docs", 0, contents));
  }).join();
  // The two answers are already queued and Clear does not withdraw them. It empties the root and
  // takes the source away, but leaves the requester alive, so both are still handled.
  tree.Clear();
  EXPECT_TRUE(Node("")->children.empty());
  emulator.clear_requests();
  ASSERT_TRUE(pump_until([&] { return Node("only.txt") != nullptr; }, Deadline));
  ASSERT_TRUE(pump_until([&] { return log.Count("\"Docs\", ERROR \a There is no folder with this name.") == 1; },
                         Deadline));
  EXPECT_EQ(0u, ListingRequests()) << "nothing asked without a source";
  EXPECT_FALSE(requester->GetSource());

  // A requester replaced by a new tree does nothing with later answers.
  tree.ResetTree();
  // The test's own reference has to go too, or the weak pointer would still resolve and the event
  // would reach the old requester.
  requester.reset();
  std::thread([&] {
    CDirectoryContentRequester::OnContentEvent(
        weak, boost::make_shared<sarvel::core::detail::directory_contents_info>("", 0, contents));
  }).join();
  pump_pending();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(Node("")->children.empty());
}

}  // namespace
