/*
 * Runs the one process-wide settings store through its cycle and compares what it holds in memory
 * with what lands on disk. Load is both ends of that cycle: it writes out the account being left,
 * then reads the file of the one entered, so the tests call it with an empty id whenever they want
 * a file written. Records() turns the loaded records into one line of text for comparison. The
 * store lives on between tests, so the fixture brings it back to no account before it deletes the
 * folders.
 */
#include "win/SarvelUploader/content/disk_tree_settings.hpp"

#include "core/logging/log_stream.hpp"
#include "core/state/disk_info.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

namespace fs = boost::filesystem;
using Uploader::CDiskNodeData;
using Uploader::DiskNodePtr;

const char Declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// The special folders of an account, as the core's disk information gives them.
class SpecialFolders : public sarvel::core::detail::disk_info {
public:
  // The io service only feeds the base class and is never run; the refresh overrides drop their
  // callbacks.
  explicit SpecialFolders(boost::asio::io_service& io) : disk_info(io) {}
  boost::optional<std::string> login() const override { return boost::none; }
  boost::optional<std::string> uid() const override { return boost::none; }
  boost::optional<std::string> country() const override { return boost::none; }
  boost::optional<std::string> display_name() const override { return boost::none; }
  boost::optional<std::int64_t> trash_size() const override { return boost::none; }
  boost::optional<std::int64_t> total_space() const override { return boost::none; }
  boost::optional<std::int64_t> used_space() const override { return boost::none; }
  boost::optional<std::int64_t> max_file_size() const override { return boost::none; }
  boost::optional<bool> is_paid() const override { return boost::none; }
  boost::optional<bool> unlimited_autoupload_enabled() const override { return boost::none; }
  // These three getters hand out what a test put into the fields below, read anew at each call, so
  // one object serves several cases.
  boost::optional<std::string> downloads_folder() const override { return downloads; }
  boost::optional<std::string> photostream_folder() const override { return photostream; }
  boost::optional<std::string> screenshots_folder() const override { return screenshots; }
  boost::optional<std::string> config_db_prefix() const override { return boost::none; }
  void refresh(sarvel::core::detail::disk_info_callback, bool) override {}
  void refresh_config(sarvel::core::detail::disk_info_callback, bool) override {}
  void stop() override {}
  bool save(const std::string&) override { return false; }
  void load(const std::string&) override {}
  void clear() override {}

  boost::optional<std::string> downloads, photostream, screenshots;
};

class TreeSettingsTest : public ::testing::Test {
protected:
  // Order matters: the empty Load leaves an account that a former test had open, which may write
  // its file, and only then does Clean delete the folders.
  void SetUp() override {
    Store().Load(std::string());
    // An empty Load keeps this mode, so without the reset a value from a former test would carry
    // over.
    Store().quickAccessViewMode = Table;
    Clean();
    Logging::OpenGuiLog(logs_.path().wstring());
  }
  // The log is closed while logs_ still exists, and the account is left before Clean, so a file
  // written on leaving is deleted too.
  void TearDown() override {
    Logging::CloseGuiLog();
    Store().Load(std::string());
    Clean();
  }

  static DiskTreeSettings& Store() { return DiskTreeSettings::Instance(); }
  static fs::path Folder(const std::string& id) { return fs::path(Settings::GetSettingsFolder()) / id; }
  static fs::path File(const std::string& id) { return Folder(id) / L"tree_settings.xml"; }
  // The error code overload keeps a folder that cannot be removed from throwing and failing the
  // test.
  static void Clean() {
    boost::system::error_code ignored;
    for (const char* id : {"7001", "7002", "7003"}) fs::remove_all(Folder(id), ignored);
    fs::remove_all(fs::path(Settings::GetSettingsFolder()) / L"evil", ignored);
  }
  // Binary mode keeps the bytes as given, with no line end changed. A failed ASSERT ends only this
  // helper, not the test that called it.
  static void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    FILE* out = _wfopen(file.wstring().c_str(), L"wb");
    ASSERT_NE(nullptr, out);
    // Empty content still creates a file of 0 bytes, which is a case of its own in the table of
    // file shapes.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }
  static std::string Read(const fs::path& file) { return sarvel::test::temp_folder::read_file(file); }
  // "path=mode,column,standard;" for every record, in key order.
  static std::string Records() {
    // A record "x" with LargeIcons and the default sorting gives "x=12,0,1;", and a store without
    // records gives the empty text.
    std::string text;
    for (const auto& folder : Store().GetFolders())
      text += folder.first + "=" + std::to_string(folder.second.viewMode) + "," +
              std::to_string(folder.second.sortingColumnId) + "," + (folder.second.standardSorting ? "1" : "0") + ";";
    return text;
  }
  // The log is closed so that its file can be read complete, then opened again for whatever the
  // test still logs.
  std::string LogText() {
    Logging::CloseGuiLog();
    const std::string text = Read(logs_.path() / L"gui.log");
    Logging::OpenGuiLog(logs_.path().wstring());
    return text;
  }

  sarvel::test::temp_folder logs_;
};

TEST_F(TreeSettingsTest, records_are_written_byte_for_byte_in_key_order_when_the_account_is_left) {
  // The store does not make an account's folder, so without this line leaving 7001 would write
  // nothing.
  fs::create_directories(Folder("7001"));
  Store().Load("7001");
  EXPECT_EQ("", Records());
  // Created out of order; written in byte order, "B" before "a", the root first.
  Store().GetOrAdd("a/\xd0\x96 & \"q\"").viewMode = HugeIcons;
  // This is a reference into the store, so the two assignments below change the stored record
  // itself.
  FolderViewSettings& b = Store().GetOrAdd("B");
  b.sortingColumnId = 2;
  b.standardSorting = false;
  Store().GetOrAdd("").viewMode = NormalIcons;
  Store().quickAccessViewMode = LargeIcons;
  EXPECT_FALSE(fs::exists(File("7001"))) << "changes stay in memory";

  Store().Load(std::string());
  // LargeIcons is written as 12, NormalIcons as 11 and HugeIcons as 13; what was not touched has
  // mode 1, column 0 and standard sorting. In the path the ampersand and the quotes are escaped,
  // while the two UTF-8 bytes \xd0\x96 go out as they are.
  EXPECT_EQ(std::string(Declaration) +
                "<DiskTreeSettings><QuickAccess FilesViewMode=\"12\"/>"
                "<Folder StandardSorting=\"true\" SortingColumnId=\"0\" FilesViewMode=\"11\" Path=\"\"/>"
                "<Folder StandardSorting=\"false\" SortingColumnId=\"2\" FilesViewMode=\"1\" Path=\"B\"/>"
                "<Folder StandardSorting=\"true\" SortingColumnId=\"0\" FilesViewMode=\"13\" "
                "Path=\"a/\xd0\x96 &amp; &quot;q&quot;\"/></DiskTreeSettings>",
            Read(File("7001")));
  // Leaving also empties the records and the user id, so nothing of 7001 can end up in the file of
  // the next account.
  EXPECT_EQ("", Records());
  EXPECT_TRUE(Store().GetUserId().empty());

  // Read back whole; a second empty Load writes nothing.
  Store().quickAccessViewMode = Table;
  // The mode was set to Table just before, so the LargeIcons expected below has to come from the
  // file.
  Store().Load("7001");
  EXPECT_EQ("=11,0,1;B=1,2,0;a/\xd0\x96 & \"q\"=13,0,1;", Records());
  EXPECT_EQ(LargeIcons, Store().quickAccessViewMode);
  // This Load leaves 7001 and writes its file once more. After the removal no account is open, so
  // the next empty Load must not bring the file back.
  Store().Load(std::string());
  fs::remove(File("7001"));
  Store().Load(std::string());
  EXPECT_FALSE(fs::exists(File("7001")));
}

TEST_F(TreeSettingsTest, the_same_account_again_neither_reads_nor_writes) {
  const std::string first = std::string(Declaration) +
                            "<DiskTreeSettings><QuickAccess FilesViewMode=\"1\"/>"
                            "<Folder FilesViewMode=\"12\" Path=\"x\"/></DiskTreeSettings>";
  Write(File("7001"), first);
  Store().Load("7001");
  EXPECT_EQ("x=12,0,1;", Records());
  // This text is not XML: reading it again would lose the record "x", and a write would replace
  // it. Either would show in the two checks at the end.
  Write(File("7001"), "changed");
  Store().GetOrAdd("y");
  Store().Load("7001");
  EXPECT_EQ("x=12,0,1;y=1,0,1;", Records());
  EXPECT_EQ("changed", Read(File("7001")));
}

// Every file that cannot be read as a whole: no records, the quick-access
// mode of the previous account kept; the others: the records they hold.
TEST_F(TreeSettingsTest, files_of_every_shape_load_to_a_clear_outcome) {
  // Mode 13 differs from the 11 set before each load, so the quick-access mode tells whether it
  // was taken from the file.
  const std::string q = "<QuickAccess FilesViewMode=\"13\"/>";
  auto doc = [](const std::string& body) { return "<DiskTreeSettings>" + body + "</DiskTreeSettings>"; };
  auto folder = [](const std::string& attributes) { return "<Folder " + attributes + "/>"; };
  // Two thousand: under Wine the parser's many small allocations grow slower
  // than linear, and 100,000 elements take minutes there.
  std::string many;
  // The paths all differ, so 2,000 elements must give 2,000 records; equal paths would fall
  // together into one.
  for (int i = 0; i < 2000; ++i) many += "<Folder Path=\"f" + std::to_string(i) + "\" FilesViewMode=\"13\"/>";
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  // The document is complete, and blanks after the root element are legal XML, so it is the length
  // that makes the store refuse this file.
  std::string huge = doc(q + folder("Path=\"big\"")) + std::string(10 * 1024 * 1024, ' ');
  // One file and what Load must make of it. Mode 11 together with a record means that the file was
  // accepted but its QuickAccess gave no mode.
  struct Case {
    const char* what;
    std::string bytes;
    int quick;            // the mode after loading, from 11 before
    // A bad attribute falls back by itself: mode 7, x, -1 or a number too large for 32 bits gives
    // 1, while blanks around the number and a plus sign are accepted. The older flag counts only
    // without a valid mode, and only as "true" or "1", which gives 11. Of two records with one
    // path the later replaces the earlier whole, so 11 followed by an element without a mode gives
    // 1.
    std::string records;  // or "many records"
  };
  // The cuts are counted in bytes. The opening root tag takes 18, so 30 ends right after the name
  // QuickAccess. A whole QuickAccess element takes 33, so Folder starts at offset 51 and its path
  // value at 65; there the lead byte \xd0 at offset 67 is followed by a slash and not by its
  // second byte.
  const Case cases[] = {
      {"not XML", "just some text", 11, ""},
      {"cut inside an element", doc(q).substr(0, 30), 11, ""},
      {"cut inside a UTF-8 sequence", doc(q + folder("Path=\"\xd0\x96\xd0")).substr(0, 69), 11, ""},
      {"0 bytes", "", 11, ""},
      {"another root", "<Other>" + q + folder("Path=\"a\"") + "</Other>", 11, ""},
      {"no QuickAccess", doc(folder("Path=\"a\"")), 11, ""},
      {"an empty QuickAccess", doc("<QuickAccess/>" + folder("Path=\"a\"")), 11, "a=1,0,1;"},
      {"QuickAccess with text only", doc("<QuickAccess>12</QuickAccess>"), 11, ""},
      {"mode 7", doc(q + folder("Path=\"a\" FilesViewMode=\"7\"")), 13, "a=1,0,1;"},
      {"mode x", doc(q + folder("Path=\"a\" FilesViewMode=\"x\"")), 13, "a=1,0,1;"},
      {"mode -1", doc(q + folder("Path=\"a\" FilesViewMode=\"-1\"")), 13, "a=1,0,1;"},
      {"mode with blanks", doc(q + folder("Path=\"a\" FilesViewMode=\" 12 \"")), 13, "a=12,0,1;"},
      {"mode with a sign", doc(q + folder("Path=\"a\" FilesViewMode=\"+12\"")), 13, "a=12,0,1;"},
      {"mode too large", doc(q + folder("Path=\"a\" FilesViewMode=\"99999999999\"")), 13, "a=1,0,1;"},
      {"older layout true", doc(q + folder("Path=\"a\" IconViewMode=\"true\"")), 13, "a=11,0,1;"},
      {"older layout 1 with mode 0", doc(q + folder("Path=\"a\" FilesViewMode=\"0\" IconViewMode=\"1\"")), 13,
       "a=11,0,1;"},
      {"older layout false", doc(q + folder("Path=\"a\" IconViewMode=\"false\"")), 13, "a=1,0,1;"},
      {"older layout yes", doc(q + folder("Path=\"a\" IconViewMode=\"yes\"")), 13, "a=1,0,1;"},
      {"older layout TRUE", doc(q + folder("Path=\"a\" IconViewMode=\"TRUE\"")), 13, "a=1,0,1;"},
      {"a mode wins over the older flag", doc(q + folder("Path=\"a\" FilesViewMode=\"13\" IconViewMode=\"1\"")), 13,
       "a=13,0,1;"},
      {"sorting read and defaulted",
       doc(q + folder("Path=\"a\" SortingColumnId=\"-7\" StandardSorting=\"0\"") +
           folder("Path=\"b\" SortingColumnId=\"z\" StandardSorting=\"no\"")),
       13, "a=1,-7,0;b=1,0,1;"},
      {"two records of one path", doc(q + folder("Path=\"a\" FilesViewMode=\"11\"") + folder("Path=\"a\"")), 13,
       "a=1,0,1;"},
      {"a Folder without Path", doc(q + folder("FilesViewMode=\"12\"") + folder("Path=\"b\"")), 13, "b=1,0,1;"},
      {"other elements and text ignored",
       doc("text<Other Path=\"o\"/>" + q + "<Folder Path=\"a\" X=\"1\"><Inner/>t</Folder>"), 13, "a=1,0,1;"},
      {"control characters and dots kept as text", doc(q + folder("Path=\"..\x01/../x\"")), 13, "..\x01/../x=1,0,1;"},
      {"2,000 Folder elements", doc(q + many), 13, "many records"},
      {"10 MiB", huge, 11, ""},
      {"100,000 levels", nested, 11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The account has to be left first, as Load does not read again for the id already open.
    // Leaving writes the file of 7001, so the bytes of the case go in only afterwards.
    Store().Load(std::string());
    Store().quickAccessViewMode = NormalIcons;
    Write(File("7001"), c.bytes);
    Store().Load("7001");
    EXPECT_EQ(c.quick, Store().quickAccessViewMode);
    if (c.records == "many records") {
      EXPECT_EQ(2000u, Store().GetFolders().size());
    } else {
      EXPECT_EQ(c.records, Records());
    }
  }
  // The older layout is never written back.
  Store().Load(std::string());
  // No account is open here, so the next Load reads this file and the one after it writes the
  // record out: IconViewMode "true" comes back as FilesViewMode 11.
  Write(File("7001"), doc(q + folder("Path=\"a\" IconViewMode=\"true\"")));
  Store().Load("7001");
  Store().Load(std::string());
  EXPECT_EQ(std::string(Declaration) +
                "<DiskTreeSettings><QuickAccess FilesViewMode=\"13\"/>"
                "<Folder StandardSorting=\"true\" SortingColumnId=\"0\" FilesViewMode=\"11\" Path=\"a\"/>"
                "</DiskTreeSettings>",
            Read(File("7001")));
}

TEST_F(TreeSettingsTest, accounts_switch_and_keep_the_quick_access_mode_without_a_file) {
  Write(File("7001"), "<DiskTreeSettings><QuickAccess FilesViewMode=\"13\"/><Folder Path=\"a\"/></DiskTreeSettings>");
  Store().Load("7001");
  // 7002 gets a folder but no file, so it starts without records and takes over mode 13 from the
  // account left.
  fs::create_directories(Folder("7002"));
  Store().Load("7002");
  EXPECT_EQ(HugeIcons, Store().quickAccessViewMode);
  EXPECT_EQ("", Records());
  // The input held nothing but a Path; the file written back spells out all four attributes with
  // their defaults.
  EXPECT_EQ(std::string(Declaration) +
                "<DiskTreeSettings><QuickAccess FilesViewMode=\"13\"/>"
                "<Folder StandardSorting=\"true\" SortingColumnId=\"0\" FilesViewMode=\"1\" Path=\"a\"/>"
                "</DiskTreeSettings>",
            Read(File("7001")))
      << "the account left is written first";
  // The folder of an account is not made here: nothing is written, nothing fails.
  Store().Load("7003");
  // With a record in memory there is something to write on leaving 7003, and still its folder must
  // not appear.
  Store().GetOrAdd("z");
  Store().Load(std::string());
  EXPECT_FALSE(fs::exists(Folder("7003")));
}

TEST_F(TreeSettingsTest, a_failed_write_leaves_the_old_file_whole) {
  const std::string old = "<DiskTreeSettings><QuickAccess FilesViewMode=\"12\"/><Folder Path=\"a\"/></DiskTreeSettings>";
  // The old text has no XML declaration, which the store puts in front of what it writes, so even
  // a rewrite with the same records would differ from it.
  Write(File("7001"), old);
  Store().Load("7001");
  Store().GetOrAdd("b");
  // The new file is made beside the old one; a folder in its place makes the write fail.
  fs::create_directories(fs::path(File("7001").wstring() + L".new"));
  Store().Load(std::string());
  EXPECT_EQ(old, Read(File("7001")));
}

// A user id becomes a folder name: only 1 to 20 decimal digits name an account.
TEST_F(TreeSettingsTest, ids_that_are_no_plain_number_are_no_account) {
  // A readable file at the place the id "evil" would lead to. If the store took it, the record and
  // mode 13 would show in the checks of the loop.
  Write(fs::path(Settings::GetSettingsFolder()) / L"evil" / L"tree_settings.xml",
        "<DiskTreeSettings><QuickAccess FilesViewMode=\"13\"/><Folder Path=\"a\"/></DiskTreeSettings>");
  for (const char* id : {"../evil", "..\\evil", "evil", "12a", " 7001", "123456789012345678901", "7001/..", "C:\\x"}) {
    SCOPED_TRACE(id);
    Store().Load(id);
    EXPECT_EQ("", Records());
    EXPECT_EQ(Table, Store().quickAccessViewMode);
    // Records can be added without a valid account, but leaving must write them nowhere.
    Store().GetOrAdd("b");
    Store().Load(std::string());
  }
  EXPECT_EQ(std::string::npos, Read(fs::path(Settings::GetSettingsFolder()) / L"evil" / L"tree_settings.xml").find("\"b\""));
  EXPECT_FALSE(fs::exists(fs::path(Settings::GetSettingsFolder()).parent_path() / L"evil"));
  // The number is larger than a signed 64-bit integer can hold, so an id kept as one would not
  // come back unchanged.
  Store().Load("12345678901234567890");
  EXPECT_EQ("12345678901234567890", Store().GetUserId()) << "twenty digits are an account";
}

TEST_F(TreeSettingsTest, default_records_of_the_special_folders) {
  boost::asio::io_service io;
  SpecialFolders info(io);
  // Three spellings of a folder: with a slash at the end, without one, and with text in front of
  // "disk:/". Each must match its plain path.
  info.photostream = std::string("disk:/Photos/Camera/");
  info.screenshots = std::string("disk:/Screens");
  info.downloads = std::string("x/disk:/Downloads");
  // The camera and screenshot folders get mode 12 and the downloads folder keeps 1; all three sort
  // by column 3 with standard sorting off. Case counts, and "Photos", the parent of a special
  // folder, has the plain defaults.
  struct Case {
    const char* path;
    int mode, column;
    bool standard;
  } const cases[] = {
      {"Photos/Camera", 12, 3, false}, {"Screens", 12, 3, false}, {"Downloads", 1, 3, false},
      {"photos/camera", 1, 0, true},   {"Photos", 1, 0, true},    {"", 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const FolderViewSettings record = DiskTreeSettings::DefaultRecord(c.path, info);
    EXPECT_EQ(c.mode, record.viewMode);
    EXPECT_EQ(c.column, record.sortingColumnId);
    EXPECT_EQ(c.standard, record.standardSorting);
  }
  // An absent folder is the empty text, which only the root has; the root is never special.
  info.photostream.reset();
  EXPECT_EQ(1, DiskTreeSettings::DefaultRecord("", info).viewMode);
  // The match alone says yes for the root here, so DefaultRecord has to rule the root out by
  // itself.
  EXPECT_TRUE(DiskTreeSettings::MatchesCloudFolder("", boost::none));
  EXPECT_FALSE(DiskTreeSettings::MatchesCloudFolder("a", boost::none));

  // Without a main frame every path has 1, 0, true; Find stores nothing.
  Store().Load("7001");
  // Find gives the default for a path without a record, whereas GetOrAdd would leave an entry in
  // the store.
  const FolderViewSettings found = Store().Find("Photos/Camera");
  EXPECT_EQ(1, found.viewMode);
  EXPECT_EQ("", Records());
}

// The total counts every child, folders included, and the media must be more than half of it: 2 of
// 4 is not enough, 3 of 4 is. With no children 0 is not more than 0, so nothing is recorded.
TEST_F(TreeSettingsTest, media_folders_open_in_large_icons_by_a_strict_majority) {
  Store().Load("7001");
  struct Case {
    const char* what;
    std::vector<std::string> children;  // media types; "DIR" for a folder
    bool recorded;
  } const cases[] = {
      {"2 of 4 pictures", {"image", "image", "document", "DIR"}, false},
      {"3 of 4", {"image", "DIR", "video", "image"}, true},
      {"1 video", {"video"}, true},
      {"no children", {}, false},
      {"folders only", {"DIR", "DIR", "DIR"}, false},
      {"case matters", {"Image", "IMAGE"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskNodePtr root = CreateRootNode();
    root->data.owner = root;
    // The names run from f1 to f6, because a record already stored for a name would stop the
    // detection.
    const std::string name = "f" + std::to_string(++n);
    DiskNodePtr folder = root->AddChild(CDiskNodeData(name));
    folder->data.owner = folder;
    for (const std::string& type : c.children) {
      CDiskNodeData data(type + std::to_string(folder->children.size()));
      data.isDirectory = type == "DIR";
      if (!data.isDirectory) data.mediaType = type;
      const DiskNodePtr child = folder->AddChild(data);
      child->data.owner = child;
    }
    Store().DetectMediaFolder(folder);
    EXPECT_EQ(c.recorded, Store().GetFolders().count(name) == 1);
    if (c.recorded) {
      EXPECT_EQ(LargeIcons, Store().GetFolders().at(name).viewMode);
    }
  }
  // A stored record is left alone.
  Store().GetOrAdd("kept").viewMode = Table;
  DiskNodePtr root = CreateRootNode();
  root->data.owner = root;
  DiskNodePtr kept = root->AddChild(CDiskNodeData("kept"));
  kept->data.owner = kept;
  // One picture and nothing else would be a majority, so it is the stored record that has to hold
  // the detection back.
  CDiskNodeData picture("p.jpg");
  picture.isDirectory = false;
  picture.mediaType = "image";
  kept->AddChild(picture);
  Store().DetectMediaFolder(kept);
  EXPECT_EQ(Table, Store().GetFolders().at("kept").viewMode);

  // A detached node: one log line, no record; no node: nothing.
  root->RemoveChild(kept.get());
  Store().GetOrAdd("kept");
  // Three records stand here: f2 and f3 from the cases above, and "kept".
  const std::size_t before = Store().GetFolders().size();
  // The shared pointer still holds the removed node, but without a parent the store cannot get a
  // url for it.
  Store().DetectMediaFolder(kept);
  Store().DetectMediaFolder(DiskNodePtr());
  EXPECT_EQ(before, Store().GetFolders().size());
  EXPECT_NE(std::string::npos, LogText().find("An attempt to get an url for the deleted node \"kept\""));
}

}  // namespace
