/*
 * Checks the record kept for each cloud item and the tree node that holds it, with no cloud or
 * window involved. A node owns its children through shared pointers, while the link to the parent
 * and the record's link to its own node are weak. A path is therefore found by going from the
 * record to its owner and up the parents, and there is none once that chain is broken. The helpers
 * build small trees with these links set; the tests then cover hash texts, names, sorting, updates
 * from listing items, log output and the release of whole trees.
 */
#include "win/SarvelUploader/content/disk_node_data.hpp"

#include "core/util/directory_contents_item.hpp"
#include "core/util/listing_entry.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Uploader::CDiskNodeData;
using Uploader::DiskNodePtr;
using sarvel::core::detail::directory_contents_item;

// AddChild stores a copy of the data and leaves its owner unset. The owner is filled in here,
// since without it GetPath has no node to start from.
DiskNodePtr AddNamedFolder(const DiskNodePtr& parent, const std::string& name) {
  DiskNodePtr child = parent->AddChild(CDiskNodeData(name));
  child->data.owner = child;
  return child;
}

// CreateRootNode leaves the owner empty as well. The link is weak, so a root that refers to itself
// can still be released.
DiskNodePtr MakeBareRoot() {
  DiskNodePtr root = CreateRootNode();
  root->data.owner = root;
  return root;
}

// The time is fixed at midnight of one day, so two items made with the same arguments are equal
// and a comparison depends on what the test varies.
directory_contents_item ListedFile(const std::string& name, std::uint64_t size, const std::string& hash) {
  return directory_contents_item(name, std::string(), size, boost::posix_time::ptime(boost::gregorian::date(2026, 3, 4)),
                                 hash);
}

TEST(disk_node_data, a_hash_reads_back_as_the_text_it_was_given) {
  const std::string digest = "0123456789abcdef00ff7f80a5c3e1d2b4968778695a4b3c2d1e0f1234567890";
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
  // The first text is a full digest of 64 lowercase hex digits; the others miss that form by case,
  // length or one character, or are no digest at all. Whatever form the hash is stored in, the
  // exact text must come back.
  const std::string texts[] = {
      digest,
      upper,                                  // kept as it is, not as lowercase digits
      digest.substr(0, 63),                   // one digit short
      digest + "0",                           // one too many
      digest.substr(0, 63) + "g",             // not a hex digit
      std::string(64, '0'),                   // all zero bytes
      std::string(64, 'f'),
      "BAD_HASH:Photos/a.txt",
      "h",
      "",
      std::string("a\0b", 3),                 // an embedded zero
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const Uploader::NodeHash hash(text);
    EXPECT_EQ(text, hash.str());
    EXPECT_EQ(text, static_cast<std::string>(hash));
    EXPECT_EQ(text.size(), hash.size());
    EXPECT_EQ(text.empty(), hash.empty());
    EXPECT_TRUE(hash == text);
    EXPECT_TRUE(text == hash);
    EXPECT_FALSE(hash != text);
    EXPECT_EQ(text + "/800x600", hash + "/800x600");
    EXPECT_EQ("x" + text, std::string("x") + hash);
    // Compares each text with each other one, so two different texts that were stored alike would
    // show, for example the digest and its uppercase form.
    for (const auto& other : texts) {
      EXPECT_EQ(text == other, hash == Uploader::NodeHash(other)) << other;
      EXPECT_EQ(text == other, hash == other) << other;
    }
    Uploader::NodeHash copy = hash;
    EXPECT_TRUE(copy == hash);
    copy = "other";
    EXPECT_EQ("other", copy.str());
    EXPECT_EQ(text, hash.str()) << "a copy changed alone";
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(copy == "");
  }
  // The last digit alone differs: no longer the same listed file.
  CDiskNodeData data;
  const directory_contents_item listed = ListedFile("a.txt", 3, digest);
  data.Update(listed);
  EXPECT_TRUE(data.IsSameAs(listed));
  // The digest ends in 0, and here that digit becomes 1 while name, size and time stay the same.
  EXPECT_FALSE(data.IsSameAs(ListedFile("a.txt", 3, digest.substr(0, 63) + "1")));
  EXPECT_FALSE(data.IsSameAs(ListedFile("a.txt", 3, upper)));
  EXPECT_EQ(digest, data.hash);
}

TEST(disk_node_data, paths_follow_the_parents_and_end_at_removal) {
  const DiskNodePtr root = MakeBareRoot();
  const DiskNodePtr photos = AddNamedFolder(root, "Photos");
  const DiskNodePtr year = AddNamedFolder(photos, "2019");
  const DiskNodePtr deep = AddNamedFolder(year, "\xd0\x96 x y");  // Cyrillic and blanks kept as they are
  // The root has a path, the empty one, which is different from having no path as after a removal
  // below.
  EXPECT_EQ(std::string(), *root->data.GetPath());
  EXPECT_EQ("Photos", *photos->data.GetPath());
  EXPECT_EQ("Photos/2019", *Uploader::GetNodePath(year));
  EXPECT_EQ("Photos/2019/\xd0\x96 x y", DescribeNode(deep));
  EXPECT_EQ("", DescribeNode(root));
  EXPECT_EQ("<EMPTY NODE>", DescribeNode(nullptr));
  EXPECT_FALSE(Uploader::GetNodePath(nullptr));

  root->RemoveChild(photos.get());
  EXPECT_TRUE(photos->parent.expired());
  EXPECT_FALSE(photos->data.GetPath());
  // This node was not removed itself and is still held by the test, but its way up no longer
  // reaches the root.
  EXPECT_FALSE(year->data.GetPath()) << "every node below a removed one is detached";
  EXPECT_EQ("<DELETED \"2019\">", DescribeNode(year));

  // Data whose owning node is gone has no path either.
  CDiskNodeData orphan = year->data;
  orphan.owner.reset();
  EXPECT_FALSE(orphan.GetPath());
}

TEST(disk_node_data, a_node_made_from_a_name_and_one_from_a_listing_item) {
  // Taken from the clock with whole seconds, like the time in the record. A finer clock could give
  // a start later than a record made in the same second, and the comparison below would fail.
  const auto before = boost::posix_time::second_clock::local_time();
  const CDiskNodeData docs("Documents");
  EXPECT_EQ("BAD_HASH:Documents", docs.hash);
  EXPECT_TRUE(docs.isDirectory);
  EXPECT_EQ(L"Documents", docs.displayName);
  EXPECT_EQ(L"Documents", docs.GetDisplayStem());
  EXPECT_TRUE(docs.GetDisplayExtension().empty());
  EXPECT_FALSE(docs.HasDisplayExtension());
  EXPECT_GE(docs.modified, before);
  EXPECT_EQ(0, docs.modified.time_of_day().fractional_seconds()) << "whole seconds";
  EXPECT_FALSE(docs.isPlaceholder || docs.isContentLoaded || docs.isPublished || docs.isSynchronized);

  directory_contents_item folder("Documents", std::string(), docs.modified);
  directory_contents_item file = ListedFile("Documents", 0, "BAD_HASH:Documents");
  EXPECT_FALSE(docs.IsSameAs(folder));
  EXPECT_FALSE(docs.IsSameAs(file)) << "even a hash text equal to the marker differs in time or flags";

  // Update copies the item and leaves the names alone.
  sarvel::core::detail::set_media_type_table({{"jpg", "image"}});
  CDiskNodeData data("old.jpg");
  // These three fields are set away from their defaults so that the checks after Update can see
  // them being reset.
  data.isPlaceholder = true;
  data.operationState = 6;
  data.isContentLoaded = true;
  directory_contents_item photo = ListedFile("new.JPG", 12, "ab12");
  photo.published = 1;
  // The item's flag has the opposite sense of the record's: not_synced = 1 has to give
  // isSynchronized = false.
  photo.not_synced = 1;
  data.Update(photo);
  EXPECT_EQ("old.jpg", data.name);
  EXPECT_EQ(L"old.jpg", data.displayName);
  EXPECT_FALSE(data.isDirectory);
  EXPECT_EQ("image", data.mediaType);
  EXPECT_EQ(12, data.size);
  EXPECT_EQ("ab12", data.hash);
  EXPECT_TRUE(data.isPublished);
  EXPECT_FALSE(data.isSynchronized) << "the core flags items outside the synchronized part";
  EXPECT_FALSE(data.isPlaceholder);
  EXPECT_EQ(0, data.operationState);
  EXPECT_FALSE(data.isContentLoaded);
  EXPECT_TRUE(data.IsSameAs(photo));

  // Each entry changes one field of an item that otherwise matches, so a failure names the field
  // that IsSameAs does not look at. The hash entry changes just the case of the letters.
  const struct {
    const char* what;
    void (*change)(directory_contents_item&);
  } differences[] = {
      {"hash", [](directory_contents_item& i) { i.sha256 = "AB12"; }},
      {"size", [](directory_contents_item& i) { i.size = 13; }},
      {"time", [](directory_contents_item& i) { i.modified += boost::posix_time::seconds(1); }},
      {"published", [](directory_contents_item& i) { i.published = 0; }},
      {"synchronized", [](directory_contents_item& i) { i.not_synced = 0; }},
  };
  for (const auto& d : differences) {
    directory_contents_item other = photo;
    d.change(other);
    EXPECT_FALSE(data.IsSameAs(other)) << d.what;
  }
  // The fields still match the item, so the placeholder flag alone must make the answer false.
  data.isPlaceholder = true;
  EXPECT_FALSE(data.IsSameAs(photo)) << "a placeholder is never the same";
}

TEST(disk_node_data, display_names_stems_and_extensions) {
  const struct {
    const char* name;
    bool folder;
    const wchar_t* stem;
    const wchar_t* extension;
  } cases[] = {
      {"archive.tar.gz", false, L"archive.tar", L"gz"},
      {"1.2", true, L"1.2", L""},
      {"README", false, L"README", L""},
      {"ends.", false, L"ends", L""},
      {".profile", false, L"", L"profile"},
      {"\xf0\x9f\x98\x80 smile.txt", false, L"\xd83d\xde00 smile", L"txt"},  // beyond the BMP: a surrogate pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDiskNodeData data(c.name);
    data.isDirectory = c.folder;
    // The constructor makes a folder, whose stem is the whole name. Changing isDirectory does not
    // split the name again; SetName does, and an empty argument keeps the name as it is.
    data.SetName(std::string());  // recomputes from the name
    EXPECT_EQ(c.name, data.name);
    EXPECT_EQ(c.stem, data.GetDisplayStem());
    EXPECT_EQ(c.extension, data.GetDisplayExtension());
    // The length counts UTF-16 units and not characters: the emoji takes two and " smile" six,
    // which makes 8.
    EXPECT_EQ(std::wstring(c.stem).size(), data.displayStemLength);
    // A file name with a dot has an extension even if that is empty: "ends." gives true with an
    // empty extension, "README" gives false, and so does the folder "1.2".
    EXPECT_EQ(!c.folder && data.displayName.find(L'.') != std::wstring::npos, data.HasDisplayExtension());
  }

  CDiskNodeData file("a.txt");
  file.isDirectory = false;
  file.SetName("a.txt");
  EXPECT_EQ(L"txt", file.GetDisplayExtension());
  file.SetName("a");
  EXPECT_EQ(L"a", file.displayName);
  EXPECT_TRUE(file.GetDisplayExtension().empty());
  file.SetDisplayNames(L"shown.doc");
  EXPECT_EQ("a", file.name) << "display names only";
  EXPECT_EQ(L"shown", file.GetDisplayStem());
  EXPECT_EQ(L"doc", file.GetDisplayExtension());

  // The settings object is shared by the whole process, so the old value is kept and put back at
  // the end for the tests that follow.
  auto& hide = Settings::SettingsManager::Instance().Advanced.HideExtensions;
  const bool was = hide.Get();
  hide.Assign(true);
  EXPECT_EQ(L"shown", file.GetDisplayName());
  hide.Assign(false);
  EXPECT_EQ(L"shown.doc", file.GetDisplayName());
  hide.Assign(was);
}

TEST(disk_node_data, type_names_and_busy_states) {
  // The special kind counts for folders alone: a file of kind 2 is named by its media type. A
  // folder of an unknown kind such as 9 is a plain DIR even with a media type, and a file without
  // one is NONE.
  const struct {
    bool folder;
    int kind;
    const char* media;
    const char* type;
  } types[] = {{true, 1, "", "PHOTOSTREAM_DIR"}, {true, 2, "", "SCREENSHOTS_DIR"}, {true, 0, "", "DIR"},
               {true, 9, "image", "DIR"},        {false, 0, "", "NONE"},           {false, 2, "video", "video"}};
  for (const auto& t : types) {
    CDiskNodeData data("x");
    data.isDirectory = t.folder;
    data.specialKind = t.kind;
    data.mediaType = t.media;
    EXPECT_EQ(t.type, data.GetTypeName()) << t.kind << t.media;
  }
  // The busy states are 5, 6 and 7; the loop also covers the values on both sides of that range.
  for (int state = 0; state <= 9; ++state) {
    CDiskNodeData data("x");
    data.operationState = state;
    EXPECT_EQ(state >= 5 && state <= 7, data.IsBusy()) << state;
  }
}

// The order Wine's StrCmpLogicalW gives (digits before punctuation; Windows
// puts "!bang" first), ties such as A and a broken by UTF-16 code units.
TEST(disk_node_data, siblings_in_logical_order) {
  const std::vector<std::wstring> expected = {
      L"2", L"10", L"!bang", L"A", L"a", L"b1", L"b2", L"b10", L"x", L"Z", L"\x0436",
  };
  std::vector<CDiskNodeData> shuffled;
  for (const auto* name : {L"b10", L"\x0436", L"Z", L"10", L"a", L"b2", L"x", L"A", L"!bang", L"b1", L"2"}) {
    CDiskNodeData data("n");
    data.SetDisplayNames(name);
    shuffled.push_back(data);
  }
  for (int round = 0; round < 3; ++round) {
    // Turning the eleven names by four gives a different input order in each round. std::sort does
    // not keep the order of equal elements, so the results agree only if the comparison itself
    // decides between A and a.
    std::rotate(shuffled.begin(), shuffled.begin() + 4, shuffled.end());
    std::vector<CDiskNodeData> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end(), &Uploader::CompareNamesLogical);
    std::vector<std::wstring> names;
    for (const auto& d : sorted) names.push_back(d.displayName);
    EXPECT_EQ(expected, names) << "the same order after every sort";
  }
  CDiskNodeData a("a"), b("b");
  a.SetDisplayNames(L"same");
  b.SetDisplayNames(L"same");
  // Equal names must give false both ways round, as std::sort requires a strict ordering.
  EXPECT_FALSE(Uploader::CompareNamesLogical(a, b));
  EXPECT_FALSE(Uploader::CompareNamesLogical(b, a));
}

// The name is the cloud's: a line break or escape sequence in it must not
// make a line of its own in the log.
TEST(disk_node_data, a_deleted_node_is_logged_with_its_control_characters_escaped) {
  // Control characters, DEL among them, become a backslash, x and two uppercase hex digits. UTF-8
  // bytes from 0x80 up stay as they are, so Cyrillic names remain readable in the log.
  const struct {
    const char* name;
    std::string logged;
  } cases[] = {
      {"report.txt", "\"report.txt\""},
      {"a\nFAKE LINE", "\"a\\x0AFAKE LINE\""},
      {"tab\there\r", "\"tab\\x09here\\x0D\""},
      {"\x1b[31mred\x7f", "\"\\x1B[31mred\\x7F\""},
      {"\xd0\x9f\xd1\x80\xd0\xb8", "\"\xd0\x9f\xd1\x80\xd0\xb8\""},
  };
  sarvel::test::temp_folder logs;
  Logging::OpenGuiLog(logs.path().wstring());
  for (const auto& c : cases) Uploader::LogDeletedNode(CDiskNodeData(c.name));
  // The log is closed before the file is read, so the lines just written are in it.
  Logging::CloseGuiLog();
  const std::string log = sarvel::test::temp_folder::read_file(logs.path() / L"gui.log");
  for (const auto& c : cases)
    EXPECT_NE(std::string::npos, log.find("An attempt to get an url for the deleted node " + c.logged)) << c.logged;
  EXPECT_EQ(std::string::npos, log.find("\nFAKE LINE")) << log;
}

TEST(tree_node, children_are_owned_in_order_and_removed_by_identity) {
  const DiskNodePtr root = MakeBareRoot();
  const DiskNodePtr a = AddNamedFolder(root, "a");
  const DiskNodePtr b = AddNamedFolder(root, "b");
  const DiskNodePtr c = AddNamedFolder(root, "c");
  EXPECT_EQ(root, a->parent.lock());
  EXPECT_EQ(a, a->shared_from_this()) << "the self reference is set";
  const DiskNodePtr twin = root->AddChild(CDiskNodeData("a"));
  EXPECT_TRUE(twin->data.owner.expired()) << "the owner is the caller's to set";
  EXPECT_EQ(4u, root->children.size()) << "no check for an equal child";

  const DiskNodePtr stranger = MakeBareRoot();
  // This node is no child of the root, so nothing may be removed, even though it is a valid node.
  root->RemoveChild(stranger.get());
  EXPECT_EQ(4u, root->children.size());
  // Pushed past AddChild to get the same pointer in twice, five entries in all. RemoveChild takes
  // out the one at index 1 and leaves the last, and b's parent link is cleared although an entry
  // remains.
  root->children.push_back(b);  // b twice
  root->RemoveChild(b.get());
  ASSERT_EQ(4u, root->children.size());
  EXPECT_EQ((Uploader::DiskNodeList{a, c, twin, b}), root->children) << "the first entry only, order kept";
  EXPECT_TRUE(b->parent.expired());

  // Released root, held grandchild: alive, with a parent that no longer resolves.
  DiskNodePtr held;
  {
    // The root and "p" are owned from above only and go at the end of this block. "q" lives on
    // through the outer pointer, and with it the "r" that it owns.
    DiskNodePtr tree = MakeBareRoot();
    held = AddNamedFolder(AddNamedFolder(tree, "p"), "q");
    AddNamedFolder(held, "r");
  }
  EXPECT_TRUE(held->parent.expired());
  ASSERT_EQ(1u, held->children.size());
  EXPECT_EQ("r", held->children[0]->data.name);
  EXPECT_FALSE(held->data.GetPath());
}

// A hostile listing can nest folders 10,000 deep: building, paths, the
// description and the release of the root must not use the stack per level.
TEST(tree_node, ten_thousand_levels) {
  constexpr int depth = 10000;
  DiskNodePtr root = MakeBareRoot();
  DiskNodePtr node = root;
  for (int i = 0; i < depth; ++i) node = AddNamedFolder(node, "d");
  const auto path = node->data.GetPath();
  ASSERT_TRUE(path);
  // 10000 names of one letter and 9999 slashes between them make 19999.
  EXPECT_EQ(static_cast<std::size_t>(depth * 2 - 1), path->size());
  EXPECT_EQ(*path, DescribeNode(node));
  boost::weak_ptr<CDiskTreeNode> deepest = node;
  // The test's own pointer to the deepest node goes first; otherwise that node would outlive the
  // root and the check could not show that the whole chain was released.
  node.reset();
  root.reset();
  EXPECT_TRUE(deepest.expired());
}

}  // namespace

namespace {

// The root is a folder with the empty name and the hash no listing has; its
// owner is left for the tree holder to set. A node's data is a copy of the
// record it was made from, field by field, the owner a second weak reference.
TEST(tree_node, the_root_and_the_copy_of_node_data) {
  const DiskNodePtr root = CreateRootNode();
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->data.isDirectory);
  EXPECT_EQ("", root->data.name);
  EXPECT_EQ("BAD_HASH:", root->data.hash);
  EXPECT_TRUE(root->data.owner.expired()) << "set by the tree holder";
  EXPECT_TRUE(root->parent.expired());
  EXPECT_TRUE(root->children.empty());
  EXPECT_EQ(root, root->shared_from_this());

  // Nearly every field gets a value other than its default, so one left out of the copy would show
  // up in the checks below.
  CDiskNodeData record("report.final.PDF");
  record.owner = root;
  record.isDirectory = false;
  // Called after isDirectory is cleared, because the stem and the extension are worked out from
  // that flag at this moment.
  record.SetName("report.final.PDF");
  record.specialKind = 2;
  record.mediaType = "document";
  record.size = -5;
  record.modified = boost::posix_time::ptime(boost::gregorian::date(2026, 12, 19), boost::posix_time::seconds(7));
  record.hash = "abc";
  record.isSynchronized = true;
  record.isPublished = true;
  record.isPlaceholder = true;
  record.operationState = 6;
  record.isContentLoaded = true;
  // The child gets two links to the root, its parent and the copied owner. Both are weak, so the
  // count must not grow; a strong one would make a cycle and keep the root alive.
  const long weakBefore = root.use_count();
  const DiskNodePtr child = root->AddChild(record);
  const CDiskNodeData& copy = child->data;
  EXPECT_EQ(root, copy.owner.lock()) << "the link is copied as it was";
  EXPECT_EQ(weakBefore, root.use_count()) << "only weak references were added";
  EXPECT_EQ(record.name, copy.name);
  EXPECT_FALSE(copy.isDirectory);
  EXPECT_EQ(2, copy.specialKind);
  EXPECT_EQ("document", copy.mediaType);
  EXPECT_EQ(-5, copy.size);
  EXPECT_EQ(record.modified, copy.modified);
  EXPECT_EQ("abc", copy.hash);
  EXPECT_TRUE(copy.isSynchronized && copy.isPublished && copy.isPlaceholder && copy.isContentLoaded);
  EXPECT_EQ(6, copy.operationState);
  EXPECT_EQ(L"report.final.PDF", copy.displayName);
  EXPECT_EQ(L"report.final", copy.GetDisplayStem());
  EXPECT_EQ(L"PDF", copy.GetDisplayExtension());
  // A copy, not a share: changing the record leaves the node alone.
  record.name = "other";
  record.displayName = L"other";
  EXPECT_EQ("report.final.PDF", child->data.name);
  EXPECT_EQ(root, child->parent.lock());
}

}  // namespace
