/*
 * Drives a disk node tree with folder listings and direct calls, then checks the nodes it holds
 * and what its listeners were told. The tree's own hook and the recorders write lines into one
 * shared journal, so a test can compare the order of announcements as well as their content.
 * Journals are cleared just before the step under test, since setup listings write lines too.
 * Changes marked for a later GUI turn need the message pump to run before they can be checked,
 * while listings announce during the call.
 */
#include "win/SarvelUploader/content/disk_tree_holder.hpp"

#include "win/SarvelUploader/content/tests/tree_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace tree_test;
using sarvel::test::ui::pump_until;

// Fixture with a reset tree and one recorder of each listener kind. A journal line reads as the
// speaker, the folder path with "/" for the root, then names after + for added, - for removed and
// ~ for changed. "hook / +A,f.txt - ~" means that the root gained A and f.txt.
class TreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The reset comes first because a tree has no root before it, and the view's folder below is
    // taken from that root.
    tree.ResetTree();
    tree.AddFolderContentListener(&root_view);
    tree.AddDiskListener(&disk);
    tree.AddFolderTreeListener(&folders);
    root_view.folder = tree.GetRoot();
  }
  // Adds the listing's folder without announcing it to the journal.
  void Apply(const std::string& path, const Listing& listing) { tree.ApplyFolderContent(path, listing); }
  // Gives a shared pointer, so a test that keeps the result can still inspect the node after the
  // tree has dropped it.
  DiskNodePtr Node(const std::string& path) const { return tree.FindNode(path); }

  FrameWindow frame;
  // Declared ahead of the tree and the recorders because they are constructed from it. Members are
  // built in declaration order and destroyed in reverse, so the journal outlives them.
  Journal journal;
  RecordingTree tree{journal};
  ContentRecorder root_view{journal, "root-view"};
  DiskRecorder disk{journal};
  TreeRecorder folders{journal};
};

// Slashes at either end of a path do not matter, but letter case does: "PHOTOS" matches neither
// "Photos" nor "photos", so its nearest node is the root. "Photos/2019/x" fails at its second
// component and falls back to "Photos".
TEST_F(TreeTest, lookups_are_exact_and_nearest_stops_at_the_deepest_node) {
  EXPECT_FALSE(RecordingTree(journal).FindNode("")) << "no root before the reset";
  Apply("", MakeListing({FolderItem("Photos"), FileItem("photos")}));
  const struct {
    const char* path;
    const char* found;    // null: none
    const char* nearest;  // path of the nearest node
  } cases[] = {
      {"", "", ""},
      {"/", "", ""},
      {"Photos", "Photos", "Photos"},
      {"/Photos/", "Photos", "Photos"},
      {"Photos//", "Photos", "Photos"},
      {"photos", "photos", "photos"},
      {"PHOTOS", nullptr, ""},
      {"Photos/2019", nullptr, "Photos"},
      {"Photos/2019/x", nullptr, "Photos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DiskNodePtr found = tree.FindNode(c.path);
    if (c.found)
      EXPECT_EQ(c.found, *Uploader::GetNodePath(found));
    else
      EXPECT_FALSE(found);
    EXPECT_EQ(c.nearest, *Uploader::GetNodePath(tree.FindNearestNode(c.path)));
  }
}

TEST_F(TreeTest, listeners_are_held_once_and_announcements_reach_them_in_order) {
  EXPECT_EQ(tree.GetRoot(), tree.AddDiskListener(&disk)) << "a second add gives the root and no second entry";
  EXPECT_EQ(tree.GetRoot(), tree.AddFolderTreeListener(&folders));
  // The view is already registered from the setup. The single "root-view" line in the later
  // journals shows that adding it again made no second entry.
  tree.AddFolderContentListener(&root_view);
  ContentRecorder other_view(journal, "other-view");
  // This view is registered without being given a folder, so it stays out of the journals below:
  // content announcements go to views of the folder concerned.
  tree.AddFolderContentListener(&other_view);

  journal.clear();
  // With empty lists, the last argument decides whether the folder's views are told. Disk and
  // folder tree listeners stay silent in both calls, as there is no node to report.
  tree.NotifyChanges(tree.GetRoot(), {}, {}, {}, false);
  EXPECT_EQ((Journal{"hook / + - ~"}), journal) << "nobody but the hook";

  journal.clear();
  tree.NotifyChanges(tree.GetRoot(), {}, {}, {}, true);
  EXPECT_EQ((Journal{"hook / + - ~", "root-view content false"}), journal) << "only the view of that folder";

  journal.clear();
  Apply("", MakeListing({FolderItem("A"), FileItem("f.txt")}));
  // The order is hook, views of the folder, disk listener, folder tree listener. The last hears
  // about folders, so f.txt is missing from its line. The view's flag is true here because the
  // lists hold something; with empty lists above it was false.
  EXPECT_EQ((Journal{"hook / +A,f.txt - ~", "root-view content true", "disk / +A,f.txt - ~", "tree / +A - ~"}),
            journal);
  EXPECT_EQ((std::vector<std::string>{""}), tree.filled) << "windows waiting for the root may open";

  tree.RemoveDiskListener(&disk);
  tree.RemoveFolderTreeListener(&folders);
  tree.RemoveFolderContentListener(&root_view);
  journal.clear();
  // The listing leaves out f.txt, which removes it, and A is unchanged so it appears in no list.
  // The hook still reports, which proves that the merge took place although the listeners are
  // gone.
  Apply("", MakeListing({FolderItem("A")}));
  EXPECT_EQ((Journal{"hook / + -f.txt ~"}), journal) << "removed listeners hear nothing";
}

// An empty first listing still has news: the folder goes from not loaded to loaded, and a view
// must be able to tell the two apart. The second empty listing changes nothing, so not even the
// hook runs.
TEST_F(TreeTest, first_listing_announces_once_even_when_empty) {
  Apply("", MakeListing({FolderItem("E")}));
  ContentRecorder view(journal, "e-view");
  view.folder = Node("E");
  tree.AddFolderContentListener(&view);
  journal.clear();
  Apply("E", Listing());
  EXPECT_EQ((Journal{"hook E + - ~", "e-view content false"}), journal);
  journal.clear();
  Apply("E", Listing());
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(Node("E")->data.isContentLoaded);
}

TEST_F(TreeTest, a_listing_merges_adds_changes_and_removes) {
  Apply("", MakeListing({FolderItem("Docs"), FileItem("a.txt", 1), FileItem("b.txt", 2), FileItem("kind", 3),
                         FileItem("gone.txt")}));
  // The old nodes are kept so that identity can be compared after the merge. Windows may hold such
  // pointers, so an item that merely changed must not get a new node.
  const DiskNodePtr a = Node("a.txt");
  const DiskNodePtr b = Node("b.txt");
  const DiskNodePtr kind = Node("kind");
  const DiskNodePtr gone = Node("gone.txt");
  ASSERT_TRUE(a && b && kind && gone);
  journal.clear();

  Apply("", MakeListing({FolderItem("Docs"), FileItem("a.txt", 1), FileItem("b.txt", 20), FolderItem("kind"),
                         FileItem("new.txt")}));
  // Traced by item: a.txt keeps size 1 and is not reported, b.txt goes from 2 to 20 and is
  // changed, gone.txt is removed, new.txt is added. "kind" counts as both removed and added
  // because its type changed. The folder tree line has no removal, as the old "kind" was a file.
  EXPECT_EQ((Journal{"hook / +kind,new.txt -gone.txt,kind ~b.txt", "root-view content true",
                     "disk / +kind,new.txt -gone.txt,kind ~b.txt", "tree / +kind - ~"}),
            journal);
  EXPECT_EQ(a, Node("a.txt")) << "an unchanged item keeps its node";
  EXPECT_EQ(b, Node("b.txt"));
  EXPECT_EQ(20, b->data.size);
  EXPECT_NE(kind, Node("kind")) << "a file that became a folder is a new node";
  EXPECT_TRUE(Node("kind")->data.isDirectory);
  // The root that was the parent is still alive, so an expired link here means that the merge
  // detached the node, not that the parent was destroyed.
  EXPECT_TRUE(kind->parent.expired());
  EXPECT_TRUE(gone->parent.expired());
  // The data of a node points back to the node that holds it. The link is weak, so it does not
  // keep the node alive.
  EXPECT_EQ(Node("kind"), Node("kind")->data.owner.lock());

  std::vector<std::string> order;
  for (const auto& child : tree.GetRoot()->children) order.push_back(child.get()->data.name);
  // Folders are not grouped before files, and case does not decide: "Docs" stands between "b.txt"
  // and "kind", where a byte comparison would put it first.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "Docs", "kind", "new.txt"}), order) << "sorted";
}

TEST_F(TreeTest, a_listing_for_a_deep_unknown_folder_creates_its_ancestors) {
  journal.clear();
  Apply("a/b/c", MakeListing({FileItem("x.txt")}));
  // Missing levels are announced from the top down, one parent at a time, so a listener knows "a"
  // before it hears of "a/b". The last step adds a file, hence no folder tree line for it.
  EXPECT_EQ((Journal{"hook / +a - ~", "root-view content true", "disk / +a - ~", "tree / +a - ~", "hook a +b - ~",
                     "disk a +b - ~", "tree a +b - ~", "hook a/b +c - ~", "disk a/b +c - ~", "tree a/b +c - ~",
                     "hook a/b/c +x.txt - ~", "disk a/b/c +x.txt - ~"}),
            journal);
  ASSERT_TRUE(Node("a/b/c/x.txt"));
  EXPECT_EQ("BAD_HASH:b", Node("a/b")->data.hash) << "filled in from its name";
  // An ancestor made on the way has one known child but no listing of its own. It must stay marked
  // as not loaded, or its content would pass for complete.
  EXPECT_FALSE(Node("a/b")->data.isContentLoaded);
  EXPECT_TRUE(Node("a/b/c")->data.isContentLoaded);
}

// A placeholder stands for a folder that listings do not show yet. A listing without it must not
// remove it, unlike an ordinary node, and a listing with it turns the same node into a real one.
TEST_F(TreeTest, placeholders_survive_listings_without_them_and_become_real) {
  Apply("", MakeListing({FolderItem("docs")}));
  const DiskNodePtr reports = tree.CreatePlaceholderNode("", "Reports");
  ASSERT_TRUE(reports);
  EXPECT_TRUE(reports->data.isPlaceholder);
  Apply("", MakeListing({FolderItem("docs"), FileItem("other")}));
  EXPECT_EQ(reports, Node("Reports"));
  journal.clear();
  Apply("", MakeListing({FolderItem("docs"), FileItem("other"), FolderItem("Reports")}));
  EXPECT_EQ(reports, Node("Reports")) << "the same node";
  EXPECT_FALSE(reports->data.isPlaceholder);
  // The node was in the tree already, so it is reported as changed and not as added. A listener
  // that added it again would show it twice.
  EXPECT_EQ((Journal{"hook / + - ~Reports", "root-view content true", "disk / + - ~Reports", "tree / + - ~Reports"}),
            journal);

  // Creating a folder that failed takes the placeholder away and tells the user once.
  RecordedMessages dialogs;
  const DiskNodePtr x = tree.CreatePlaceholderNode("", "X");
  // Success leaves the placeholder as it is; a later listing makes it real, as above. Failure
  // removes the node and shows the message.
  tree.OnCreateFolderResult(tree.GetRoot(), "X", true);
  EXPECT_EQ(x, Node("X"));
  EXPECT_TRUE(dialogs.messages.empty());
  tree.OnCreateFolderResult(tree.GetRoot(), "X", false);
  EXPECT_FALSE(Node("X"));
  EXPECT_EQ((std::vector<std::wstring>{L"Unable to create folder."}), dialogs.messages);
  // The failed creation above removed x from the tree, so it can no longer act as a parent. The
  // message count stays at 1.
  tree.OnCreateFolderResult(x, "Y", false);  // a detached parent: nothing
  EXPECT_EQ(1u, dialogs.messages.size());
  EXPECT_EQ(nullptr, tree.CreatePlaceholderNode("missing", "Y"));
}

TEST_F(TreeTest, unique_names_and_renames) {
  Apply("", MakeListing({FolderItem("plain"), FolderItem("synced")}));
  Apply("plain", MakeListing({FolderItem("docs"), FileItem("report.txt"), FolderItem("abc")}));
  Apply("synced", MakeListing({FolderItem("docs"), FileItem("report.txt"), FolderItem("abc")}));
  // A listing of the root told whether each top folder is synchronized.
  Node("plain")->data.isSynchronized = false;
  // The flag on the parent decides how names collide: without regard to case in a synchronized
  // folder, exactly in others.
  Node("synced")->data.isSynchronized = true;

  // The rows run in order and build on each other. In "synced", "Docs" collides with "docs" and
  // becomes "Docs (2)", so the same request again gives "Docs (3)". In "plain", "Docs" may stand
  // beside "docs". The number goes after the whole name, extension included.
  const struct {
    const char* parent;
    const char* name;
    const char* made;
  } cases[] = {
      {"plain", "Docs", "Docs"},           {"synced", "Docs", "Docs (2)"},  {"synced", "Docs", "Docs (3)"},
      {"plain", "report.txt", "report.txt (2)"}, {"plain", "New", "New"},
  };
  for (const auto& c : cases) {
    const DiskNodePtr made = tree.CreatePlaceholderNode(c.parent, c.name);
    ASSERT_TRUE(made);
    EXPECT_EQ(c.made, made->data.name) << c.parent << "/" << c.name;
  }

  std::string name = "ABC";
  // The name is passed by reference and comes back as the one really used, so the caller has to
  // read it after the call. The node being renamed does not count as a collision with itself.
  tree.RenameNode("synced/abc", name);
  EXPECT_EQ("ABC", name) << "the child that differs in case is the node itself";
  EXPECT_EQ("ABC", Node("synced/ABC")->data.name);
  journal.clear();
  name = "ABC";
  tree.RenameNode("synced/ABC", name);
  EXPECT_TRUE(journal.empty()) << "the same name does nothing";
  name = "docs";
  // "plain" compares exactly, but "docs" itself is taken there, so the rename ends as "docs (2)"
  // and the caller's string is updated to match.
  tree.RenameNode("plain/abc", name);
  EXPECT_EQ("docs (2)", name);
  EXPECT_TRUE(Node("plain/docs (2)"));
  EXPECT_EQ(L"docs (2)", Node("plain/docs (2)")->data.displayName);
  EXPECT_EQ((Journal{"hook plain + - ~docs (2)", "disk plain + - ~docs (2)", "tree plain + - ~docs (2)"}), journal);
}

// How far the default locale's lower case folds under Wine.
TEST_F(TreeTest, names_compared_without_case) {
  Apply("", MakeListing({FileItem("abc"), FileItem("\xd0\xb6\xd1\x83\xd0\xba"), FileItem("\xc4\xb1"),
                         FileItem("i"), FileItem("\xc3\xa9t\xc3\xa9")}));
  const struct {
    const char* asked;
    const char* found;  // null: none
  } cases[] = {
      {"ABC", "abc"},
      {"\xd0\x96\xd0\xa3\xd0\x9a", "\xd0\xb6\xd1\x83\xd0\xba"},  // Cyrillic folds
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},                    // Latin-1 accents fold
      {"I", "i"},                                                  // dotless i is not I's lower case
      {"\xc4\xb0", nullptr},                                       // dotted capital I matches neither
  };
  for (const auto& c : cases) {
    // The last argument asks for an exact match when true. No asked spelling is stored as such, so
    // the exact lookup at the end of the loop must fail in all rows.
    const DiskNodePtr found = tree.FindChild(tree.GetRoot(), c.asked, false);
    if (c.found) {
      ASSERT_TRUE(found) << c.asked;
      EXPECT_EQ(c.found, found->data.name) << c.asked;
    } else {
      // The streamed text is evaluated only when the expectation fails, and then found is not
      // null, so reading its name here is valid.
      EXPECT_FALSE(found) << c.asked << " found " << found->data.name;
    }
    EXPECT_FALSE(tree.FindChild(tree.GetRoot(), c.asked, true)) << "exact: " << c.asked;
  }
}

// A pending rename changes just the display name; the real name and the path stay until a listing
// settles the matter. It ends when the new name is listed or the old node is gone, and it is
// refused when the new path is taken.
TEST_F(TreeTest, pending_renames_show_at_once_and_end_with_the_listing) {
  Apply("", MakeListing({FileItem("a.txt"), FileItem("taken.txt")}));
  tree.SetPendingRename("a.txt", "taken.txt");
  EXPECT_TRUE(tree.GetPendingRenames().empty()) << "a node at the new path already";
  tree.SetPendingRename("a.txt", "b.txt");
  EXPECT_EQ(L"b.txt", Node("a.txt")->data.displayName);
  EXPECT_EQ("a.txt", Node("a.txt")->data.name);
  Apply("", MakeListing({FileItem("a.txt"), FileItem("taken.txt"), FileItem("other")}));
  EXPECT_EQ(1u, tree.GetPendingRenames().size()) << "neither the old node gone nor the new one there";

  // The cloud shows the new name while the old node still stands: the old one
  // gets its own name back, announced in the next GUI turn.
  const DiskNodePtr old = Node("a.txt");
  journal.clear();
  Apply("", MakeListing({FileItem("a.txt"), FileItem("b.txt"), FileItem("taken.txt")}));
  EXPECT_TRUE(tree.GetPendingRenames().empty());
  EXPECT_EQ(L"a.txt", old->data.displayName);
  // The listing's own announcement was made during the call. The restored display name follows
  // through the message pump, so the test waits until the last change reported is exactly the old
  // node.
  ASSERT_TRUE(pump_until([&] { return disk.last_changed == DiskNodeList{old}; }));

  tree.SetPendingRename("b.txt", "c.txt");
  Apply("", MakeListing({FileItem("c.txt")}));
  EXPECT_TRUE(tree.GetPendingRenames().empty()) << "the old node is gone";
}

// The service answers a rename before its listings show it: a listing taken in
// between must neither drop the renamed node nor bring the old name back.
TEST_F(TreeTest, a_listing_older_than_a_confirmed_rename_keeps_the_renamed_node) {
  struct Case {
    const char* what;
    std::vector<const char*> later;  // names of the listing after the old one
    const char* node_named;          // what the renamed node is called after it
    bool old_name_back;              // a second node under the old name
  };
  const Case cases[] = {
      {"the service catches up", {"Docs", "Gamma"}, "Gamma", false},
      {"a copy under the old name", {"Alpha", "Docs", "Gamma"}, "Gamma", true},
      {"renamed elsewhere since", {"Beta", "Docs"}, nullptr, false},
  };
  // Each case passes through three listings: an old one that still says "Alpha", one that differs
  // by case, and "Alpha" once more. The first must be overruled by the confirmed rename, the last
  // must not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.ResetTree();
    // The view is pointed at the root again because the tree was reset for this case.
    root_view.folder = tree.GetRoot();
    Apply("", MakeListing({FolderItem("Alpha"), FolderItem("Docs")}));
    const DiskNodePtr alpha = Node("Alpha");
    ASSERT_TRUE(alpha);
    // The node gets its new name first; the call after it passes the old one, which the tree needs
    // to recognize a listing taken before the rename.
    alpha->data.SetName("Gamma");
    tree.NoteConfirmedRename(alpha, "Alpha");
    journal.clear();

    Apply("", MakeListing({FolderItem("Alpha"), FolderItem("Docs")}));
    EXPECT_EQ(alpha, Node("Gamma"));
    EXPECT_FALSE(Node("Alpha")) << "the old name does not come back";
    EXPECT_TRUE(std::none_of(journal.begin(), journal.end(),
                             [](const std::string& line) { return line.find(" -Gamma") != std::string::npos; }))
        << "nothing announced the renamed node as removed";

    Listing later;
    // The key is a running number plus the name, such as "1000Alpha" and "1001Docs", which keeps
    // the entries distinct. The tree takes names from the items, not from these keys.
    for (const char* name : c.later) later.emplace(std::to_string(1000 + later.size()) + name, FolderItem(name));
    Apply("", later);
    if (c.node_named) {
      EXPECT_EQ(alpha, Node(c.node_named));
    } else {
      // With "Beta" and "Docs" listed, neither the old nor the new name is there, so the node is
      // dropped instead of being kept for ever by the noted rename.
      EXPECT_TRUE(alpha->parent.expired()) << "the listing's word holds once it has neither name";
    }
    EXPECT_EQ(c.old_name_back, Node("Alpha") != nullptr);

    // Once the service has spoken, an old name listed again is its word too.
    Apply("", MakeListing({FolderItem("Alpha"), FolderItem("Docs")}));
    EXPECT_TRUE(Node("Alpha"));
    EXPECT_FALSE(Node("Gamma"));
  }
}

TEST_F(TreeTest, marked_nodes_are_announced_per_folder_one_turn_each) {
  Listing many;
  for (int i = 0; i < 10; ++i) many.emplace(std::to_string(i), FileItem("f" + std::to_string(i)));
  Apply("", MakeListing({FolderItem("one"), FolderItem("two")}));
  Apply("one", many);
  Apply("two", MakeListing({FileItem("t1"), FileItem("t2")}));
  // Counted after the setup listings, which called the disk listener as well. Marking ten nodes
  // twice must add one call with 10 nodes, not 20 entries or ten calls.
  const int before = disk.calls;
  for (const auto& child : Node("one")->children) {
    tree.OnNodesChanged(child);
    tree.OnNodesChanged(child);  // once only
  }
  tree.OnNodesChanged(nullptr);
  tree.OnNodesChanged(tree.GetRoot());  // the root has no parent: ignored
  ASSERT_TRUE(pump_until([&] { return disk.calls == before + 1; }));
  EXPECT_EQ(10u, disk.last_changed.size());

  // Two folders: two announcements; a node removed before the flush is left out.
  tree.OnNodesChanged(Node("one/f1"));
  tree.OnNodesChanged(Node("two/t1"));
  tree.OnNodesChanged(Node("two/t2"));
  tree.RemoveNode("two/t2", false);  // announced at once
  // Read after the removal, whose own announcement is already counted. The two calls still to come
  // are one for "one" and one for "two".
  const int now = disk.calls;
  ASSERT_TRUE(pump_until([&] { return disk.calls == now + 2; }));
  // Runs what is still queued, so that a surplus third announcement would show up in the count
  // below.
  sarvel::test::ui::pump_pending();
  EXPECT_EQ(now + 2, disk.calls);
  Journal announced;
  for (const auto& line : journal)
    if (line.rfind("disk", 0) == 0) announced.push_back(line);
  EXPECT_NE(announced.end(), std::find(announced.begin(), announced.end(), "disk one + - ~f1"));
  EXPECT_NE(announced.end(), std::find(announced.begin(), announced.end(), "disk two + - ~t1"));
}

// Clearing empties the root but keeps the root node, so views of it stay valid. The file f goes
// too, though the announcement names just the top folders. A view of a folder deeper down is told
// after the listeners that its folder was removed.
TEST_F(TreeTest, clear_announces_the_former_top_folders_as_removed) {
  Apply("", MakeListing({FolderItem("A"), FolderItem("B"), FileItem("f")}));
  Apply("A", MakeListing({FolderItem("inner")}));
  ContentRecorder inner_view(journal, "inner-view");
  inner_view.folder = Node("A/inner");
  tree.AddFolderContentListener(&inner_view);
  const DiskNodePtr a = Node("A");
  tree.SetPendingRename("f", "g");
  const DiskNodePtr root = tree.GetRoot();
  journal.clear();
  tree.Clear();
  EXPECT_EQ((Journal{"hook / + -A,B ~", "root-view content true", "disk / + -A,B ~", "tree / + -A,B ~",
                     "inner-view removed"}),
            journal);
  EXPECT_EQ(root, tree.GetRoot());
  EXPECT_TRUE(root->children.empty());
  EXPECT_TRUE(tree.GetPendingRenames().empty());
  EXPECT_FALSE(Uploader::GetNodePath(a)) << "a window that holds a former folder finds it detached";

  journal.clear();
  tree.Clear();
  EXPECT_EQ((Journal{"hook / + - ~"}), journal) << "no folders: nobody but the hook";
}

// Items come from the server: names the tree cannot hold and items of other
// folders are left out with a line each; the rest merges.
TEST_F(TreeTest, hostile_items_are_skipped_with_a_log_line) {
  GuiLog log;
  Apply("", MakeListing({FolderItem("dir")}));
  // Ten of the thirteen items are refused: the empty name, the two dot names, the backslash, the
  // two control characters, and four paths that do not name a direct child of "dir". "dir/ok"
  // does, and is stored as "ok". Blanks around a name are kept.
  Apply("dir", MakeListing({FileItem("", 1), FileItem("."), FileItem(".."), FileItem("back\\slash"),
                            FileItem("bell\a"), FileItem("line\nfeed"), FileItem("other/x"), FileItem("/x"),
                            FileItem("dir//x"), FileItem("dir/x/"), FileItem("dir/ok"), FileItem("fine"),
                            FileItem(" blank ")}));
  std::vector<std::string> names;
  for (const auto& child : Node("dir")->children) names.push_back(child->data.name);
  EXPECT_EQ((std::vector<std::string>{" blank ", "fine", "ok"}), names);
  EXPECT_EQ(10u, log.Count("CONTENT_DIR << skipped item \"")) << log.Text();
  // The line feed is written out as the text \x0A, so a name from the server cannot break its log
  // entry into two lines.
  EXPECT_EQ(1u, log.Count("CONTENT_DIR << skipped item \"line\\x0Afeed\" of \"dir\"")) << "no forged line";

  // A second item of one path makes a second node; lookups take the first.
  Apply("dup", MakeListing({FileItem("same", 1), FileItem("same", 2)}));
  ASSERT_EQ(2u, Node("dup")->children.size());
  EXPECT_EQ(Node("dup")->children[0], Node("dup/same"));
}

// A listing path of 10,000 components: built, found and released without
// using the stack per level.
TEST_F(TreeTest, ten_thousand_nested_folders) {
  std::string path = "d";
  // One "d" plus 9,999 more gives the 10,000 components.
  for (int i = 1; i < 10000; ++i) path += "/d";
  tree.record = false;  // a journal of every level would hold gigabytes of paths
  tree.RemoveDiskListener(&disk);
  tree.RemoveFolderTreeListener(&folders);
  Apply(path, MakeListing({FileItem("leaf")}));
  // The root gains the first folder, 9,999 folders gain the next one, and the deepest gains the
  // leaf: 1 + 9,999 + 1 = 10,001.
  EXPECT_EQ(10001u, tree.filled_count) << "every level and the leaf";
  const DiskNodePtr leaf = Node(path + "/leaf");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(path + "/leaf", DescribeNode(leaf));
  const boost::weak_ptr<CDiskTreeNode> deepest = leaf;
  ContentRecorder deep_view(journal, "deep-view");
  deep_view.folder = Node(path);
  tree.AddFolderContentListener(&deep_view);
  journal.clear();
  // Removing the top folder must also reach the view registered 10,000 levels below it.
  tree.RemoveNode("d", false);
  EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "deep-view removed"));
  tree.RemoveFolderContentListener(&deep_view);
  // The view holds the leaf's parent by a shared pointer. After this the test keeps just the leaf,
  // which then describes itself as deleted.
  deep_view.folder.reset();
  EXPECT_EQ(std::string("<DELETED \"leaf\">"), DescribeNode(leaf));
  const DiskNodePtr held = leaf;
  tree.ResetTree();
  EXPECT_FALSE(deepest.expired()) << "held by the test";
}

// The name index of large folders gives what a scan of the children gives.
TEST_F(TreeTest, lookups_in_a_large_folder_follow_every_change) {
  Listing listing;
  for (int i = 0; i < 500; ++i) listing.emplace("k" + std::to_string(i), FileItem("n" + std::to_string(i)));
  // Its key differs from "k7" but its name is the same, so the folder gets two nodes called "n7".
  listing.emplace("twin", FileItem("n7", 99));
  Apply("big", listing);
  const DiskNodePtr big = Node("big");
  const auto logical = [](const DiskNodePtr& a, const DiskNodePtr& b) {
    return Uploader::CompareNamesLogical(a->data, b->data);
  };
  ASSERT_TRUE(std::is_sorted(big->children.begin(), big->children.end(), logical)) << "n2 before n10";
  for (int i = 0; i < 500; i += 37) ASSERT_TRUE(Node("big/n" + std::to_string(i))) << i;
  // The first of the two "n7" in the order of the children.
  DiskNodePtr first;
  // A plain scan gives the answer that the lookup has to match, as the order of the two equal
  // names is not assumed.
  for (const auto& child : big->children)
    if (child->data.name == "n7") {
      first = child;
      break;
    }
  EXPECT_EQ(first, Node("big/n7"));

  std::string name = "renamed";
  tree.RenameNode("big/n3", name);
  // A rename has to drop the old name from the index as well as enter the new one; the removal and
  // the placeholder below test the same for their names.
  EXPECT_FALSE(Node("big/n3"));
  EXPECT_TRUE(Node("big/renamed"));
  tree.RemoveNode("big/n4", false);
  EXPECT_FALSE(Node("big/n4"));
  const DiskNodePtr placeholder = tree.CreatePlaceholderNode("big", "n5");
  EXPECT_EQ("n5 (2)", placeholder->data.name);
  EXPECT_EQ(placeholder, Node("big/n5 (2)"));
  EXPECT_NE(placeholder, Node("big/n5"));
  // Children put in another order behind the tree's back are still found.
  std::reverse(big->children.begin(), big->children.end());
  ASSERT_TRUE(Node("big/n9"));
  EXPECT_EQ("n9", Node("big/n9")->data.name);
  // The order is restored before the next listing, whose merged result is checked for being
  // sorted.
  std::reverse(big->children.begin(), big->children.end());

  listing.erase("k6");
  listing.emplace("k-new", FileItem("m1"));
  // This listing lacks "n6" and brings "m1". It still has "n3", and that rename was not noted as
  // confirmed, so "n3" comes back.
  Apply("big", listing);
  EXPECT_TRUE(std::is_sorted(big->children.begin(), big->children.end(), logical)) << "merged in order";
  EXPECT_FALSE(Node("big/n6"));
  EXPECT_TRUE(Node("big/n3")) << "listed again under its name";
}

}  // namespace
