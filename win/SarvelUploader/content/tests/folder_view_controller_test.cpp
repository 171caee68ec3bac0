/*
 * Checks how the controller turns the children of one tree node into the filtered, sorted list
 * with a selection that a folder view shows. The tests change the tree, call Refresh, and only
 * then compare the items and the selection. Refresh finds the old selection again by kind and
 * name, so it can end on another node or another index. The later tests cover the type texts and
 * the result in a real Windows list view.
 */
#include "win/SarvelUploader/content/folder_view_controller.hpp"

#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <commctrl.h>

namespace {

using namespace Uploader;

// The day must exist in the month, or the date constructor throws.
boost::posix_time::ptime Day(int d) { return boost::posix_time::ptime(boost::gregorian::date(2026, 3, d)); }

class FolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = CreateRootNode();
    root->data.owner = root;
    folder = root->AddChild(CDiskNodeData("Photos"));
    folder->data.owner = folder;
  }
  // The setting belongs to the whole process, so it is put back here even if a test stops early at
  // an ASSERT.
  void TearDown() override { Settings::SettingsManager::Instance().Advanced.HideExtensions.Assign(false); }

  // This changes the tree only; a controller made earlier shows the child after its next Refresh.
  // Items with the default arguments tie on size and date.
  DiskNodePtr Add(const std::string& name, std::int64_t size = 0, int day = 1, bool directory = false,
                  const std::string& media = std::string()) {
    CDiskNodeData data;
    data.isDirectory = directory;
    data.SetName(name);
    data.size = size;
    data.modified = Day(day);
    data.mediaType = media;
    DiskNodePtr child = folder->AddChild(data);
    child->data.owner = child;
    return child;
  }
  // The full name is used and not displayName, so the order can still be read when extensions are
  // hidden.
  static std::string Names(const FolderViewController& c) {
    std::string text;
    for (const auto& item : c.items) text += (text.empty() ? "" : ",") + item->data.name;
    return text;
  }
  static std::string Selected(const FolderViewController& c) {
    std::string text;
    for (const int i : c.selection) text += (text.empty() ? "" : ",") + std::to_string(i);
    return text;
  }

  DiskNodePtr root, folder;
};

TEST_F(FolderTest, created_only_for_folders) {
  // A null node and a file both give an empty pointer, not a controller without items.
  EXPECT_FALSE(FolderViewController::Create(DiskNodePtr()));
  EXPECT_FALSE(FolderViewController::Create(Add("a.txt")));
  const auto controller = FolderViewController::Create(folder);
  ASSERT_TRUE(controller);
  EXPECT_EQ(FolderViewController::KeepSelection, controller->flags);
  EXPECT_TRUE(controller->items.empty()) << "filled by the first refresh";
  controller->Refresh();
  EXPECT_EQ("a.txt", Names(*controller));
  EXPECT_EQ("0", Selected(*controller)) << "the last item when nothing was selected";
}

TEST_F(FolderTest, items_in_the_order_of_the_criteria) {
  Add("img10.jpg", 5, 3);
  Add("img2.jpg", 7, 1);
  Add("img1.jpg", 4, 2);
  Add("b.txt", 1, 4);
  // In a signed 32-bit number this size would become -1 and sort before 1.
  Add("b.txt", 0xFFFFFFFFll, 5);  // a second item of the name
  Add("huge", -1, 6);             // sizes compare unsigned
  Add("Docs", 0, 7, true);
  struct Case {
    const char* what;
    // Column and ascending flag, the most important pair first; a later pair decides only where
    // the earlier ones compare equal.
    std::list<std::pair<int, bool>> criteria;
    bool hide;
    // A null pointer means that only the order of the three img names is checked.
    const char* order;
  } const cases[] = {
      {"name ascending, numbers logical", {{ColumnName, true}}, false, nullptr},
      {"name descending then size", {{ColumnName, false}, {ColumnSize, true}}, false,
       "img10.jpg,img2.jpg,img1.jpg,huge,Docs,b.txt,b.txt"},
      {"size then name", {{ColumnSize, true}, {ColumnName, true}}, false,
       "Docs,b.txt,img1.jpg,img10.jpg,img2.jpg,b.txt,huge"},
      {"date descending", {{ColumnDate, false}}, false, "Docs,huge,b.txt,b.txt,img10.jpg,img1.jpg,img2.jpg"},
      {"an unknown column then size", {{9, true}, {ColumnSize, false}}, false,
       "huge,b.txt,img2.jpg,img10.jpg,img1.jpg,b.txt,Docs"},
  };
  // By size the order is 0, 1, 4, 5, 7, 4294967295 and then -1, the largest value when taken as
  // unsigned. Docs leads there through its size 0 and not as a folder: by name descending it
  // stands between huge and b.txt. All items tie on the unknown column 9, so the size decides.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto controller = FolderViewController::Create(folder);
    controller->sortCriteria = c.criteria;
    controller->Refresh();
    const std::string names = Names(*controller);
    // A search for "img1.jpg" cannot hit "img10.jpg", since the dot must follow the 1, so the
    // positions belong to the right items.
    if (c.order) {
      EXPECT_EQ(c.order, names);
    } else {
      // Logical order: 1 before 2 before 10, whatever the rest.
      EXPECT_LT(names.find("img1.jpg"), names.find("img2.jpg"));
      EXPECT_LT(names.find("img2.jpg"), names.find("img10.jpg"));
    }
  }
  // Extensions hidden: a.txt and a.doc have one name; the size decides.
  folder->children.clear();
  // Added against the expected order, 9 before 3, so a sort that left the items alone would be
  // noticed.
  Add("a.txt", 9);
  Add("a.doc", 3);
  Settings::SettingsManager::Instance().Advanced.HideExtensions.Assign(true);
  const auto controller = FolderViewController::Create(folder);
  controller->sortCriteria = {{ColumnName, true}, {ColumnSize, true}};
  controller->Refresh();
  EXPECT_EQ("a.doc,a.txt", Names(*controller));
  EXPECT_EQ(0, CompareByColumn(controller->items[0], controller->items[1], ColumnName));
  Settings::SettingsManager::Instance().Advanced.HideExtensions.Assign(false);
  // The setting is read at each comparison: the same two nodes differ now without a Refresh.
  EXPECT_LT(0, CompareByColumn(controller->items[1], controller->items[0], ColumnName));
}

TEST_F(FolderTest, the_selection_survives_refreshes) {
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) Add(name);
  const auto controller = FolderViewController::Create(folder);
  controller->sortCriteria = {{ColumnName, true}};
  controller->Refresh();
  EXPECT_FALSE(controller->SelectIndex(6));
  EXPECT_FALSE(controller->SelectIndex(-1));
  ASSERT_TRUE(controller->SelectIndex(5));
  EXPECT_FALSE(controller->SelectIndex(99));
  EXPECT_EQ("5", Selected(*controller)) << "a failed select changes nothing";

  // The selected item and two more go: three left, the previous index 5 is out, the last is taken.
  folder->RemoveChild(folder->children[5].get());
  // Index 0 is removed twice, which takes "a" and then "b", as the children move up after the
  // first removal.
  folder->RemoveChild(folder->children[0].get());
  folder->RemoveChild(folder->children[0].get());
  controller->Refresh();
  EXPECT_EQ("c,d,e", Names(*controller));
  EXPECT_EQ("2", Selected(*controller));

  // A node replaced by an equal one (same kind, same name) keeps its selection at its new place.
  ASSERT_TRUE(controller->SelectNode(controller->ItemAt(1)));
  // Index 1 is "d". Its node goes and a new "d" and "a" join the children; sorted, the new "d"
  // stands at 2, and the selection follows it from 1 to 2.
  folder->RemoveChild(folder->children[1].get());
  Add("d");
  Add("a");
  controller->Refresh();
  EXPECT_EQ("a,c,d,e", Names(*controller));
  EXPECT_EQ("2", Selected(*controller));
  // This second "c" is in the tree but not yet in items, as no refresh has run. SelectNode
  // compares kind and name and not the pointer, so it finds the "c" at index 1.
  EXPECT_TRUE(controller->SelectNode(Add("c")));
  EXPECT_EQ("1", Selected(*controller)) << "the first item equal to it";
  CDiskNodeData other("c");
  other.isDirectory = false;
  other.SetName("C");
  EXPECT_FALSE(controller->SelectNode(boost::make_shared<CDiskTreeNode>(other))) << "case matters";
  EXPECT_FALSE(controller->ItemAt(-1));
  EXPECT_FALSE(controller->ItemAt(controller->GetCount()));

  // Without the flag a lost selection stays empty; with no items nothing is selected.
  controller->flags = 0;
  // Index 0 is "a". The children stand as c, e, d, a, c at this point, so it takes two removals
  // from the back to lose it.
  ASSERT_TRUE(controller->SelectIndex(0));
  folder->RemoveChild(folder->children.back().get());  // the "a" just added
  folder->RemoveChild(folder->children.back().get());
  controller->Refresh();
  EXPECT_EQ("", Selected(*controller));
  controller->flags = FolderViewController::KeepSelection;
  folder->children.clear();
  // The flag is on again, but taking the last item must not lead to an index when the list is
  // empty.
  controller->Refresh();
  EXPECT_EQ("", Selected(*controller));
  EXPECT_EQ(0, controller->GetCount());
}

TEST_F(FolderTest, filters_and_hostile_names) {
  // The names go straight into the tree, past any file system, so sorting and type lookup must
  // cope with empty text, dots and slashes. \xe2\x80\x8f is U+200F, the right-to-left mark, in
  // UTF-8.
  const char* names[] = {"", "..", "a/b", "a\\b", "trailing. ", "dots...", "\xe2\x80\x8fright-to-left.jpg",
                         "noext", ".", "a.", ".hidden", "x.JPG"};
  for (const char* name : names) Add(name, 1, 1, false, "image");
  Add(std::string(255, 'n') + ".png", 1, 1, false, "image");
  Add("movie.mp4", 1, 1, false, "video");
  Add("sub", 0, 1, true);
  const auto controller = FolderViewController::Create(folder);
  // An item has to pass every filter. The 12 names, the long one, the movie and the folder make
  // 15, of which these two filters leave 13.
  controller->filters.push_back([](const CDiskNodeData& d) { return !d.isDirectory; });
  controller->filters.push_back([](const CDiskNodeData& d) { return d.mediaType == "image"; });
  controller->sortCriteria = {{ColumnType, true}, {ColumnName, true}};
  controller->Refresh();
  EXPECT_EQ(13, controller->GetCount()) << "the folder and the video filtered out";
  for (const auto& item : controller->items) {
    EXPECT_FALSE(GetTypeText(item).empty()) << item->data.name;
    EXPECT_TRUE(controller->SelectNode(item)) << item->data.name;
  }
  // An empty filter lets everything through, while an empty folder pointer gives an empty list.
  EXPECT_EQ(static_cast<std::size_t>(15), GetFilteredChildren(folder, NodeDataFilter()).size());
  EXPECT_TRUE(GetFilteredChildren(DiskNodePtr(), NodeDataFilter()).empty());
}

TEST_F(FolderTest, type_texts) {
  const DiskNodePtr directory = Add("Docs", 0, 1, true);
  const DiskNodePtr bare = Add("README");
  // A dot with nothing after it counts as no extension, so this item shares the text of README.
  const DiskNodePtr dot = Add("a.");
  const DiskNodePtr unknown = Add("x.zzqq");
  const DiskNodePtr text = Add("notes.txt");
  EXPECT_EQ(L"", GetTypeText(DiskNodePtr()));
  EXPECT_EQ(Localization::GetString(31569), GetTypeText(directory));
  EXPECT_EQ(Localization::GetString(31570), GetTypeText(bare));
  EXPECT_EQ(Localization::GetString(31570), GetTypeText(dot));
  // The shell names what it knows; an extension without a name gets text 31571,
  // which reads "File" in English (its compiled-in texts have no placeholder).
  const std::wstring shellUnknown = Util::GetFileTypeInfo(L"zzqq");
  // The answer depends on the system the test runs on, so the expected texts below are derived
  // from it and not fixed.
  const std::wstring shellText = Util::GetFileTypeInfo(L"txt");
  std::printf("shell type names under this system: .zzqq \"%ls\", .txt \"%ls\"\n", shellUnknown.c_str(),
              shellText.c_str());
  EXPECT_EQ(shellUnknown.empty() ? Localization::GetString(31571) : shellUnknown, GetTypeText(unknown));
  EXPECT_EQ(shellText.empty() ? Localization::GetString(31571) : shellText, GetTypeText(text));
}

// The controller's items in a real report-mode list view with the type
// icons and an overlay, as the folder view shows them; the screenshot is
// for a human look.
TEST_F(FolderTest, items_in_a_list_view) {
  Add("img10.jpg", 2400000, 3, false, "image");
  Add("img2.jpg", 1200000, 1, false, "image");
  Add("report.pdf", 52000, 2, false, "document");
  Add("Music", 0, 4, true);
  Add("song.mp3", 4000000, 5, false, "audio");
  Add("clip.mp4", 90000000, 6, false, "video");
  const auto controller = FolderViewController::Create(folder);
  controller->sortCriteria = {{ColumnType, true}, {ColumnName, true}};
  controller->Refresh();
  ASSERT_TRUE(controller->SelectIndex(1));

  // The list view class has to be registered before a window of it can be created.
  INITCOMMONCONTROLSEX init = {sizeof init, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&init);
  WNDCLASSW frameClass = {};
  frameClass.lpfnWndProc = ::DefWindowProcW;
  frameClass.hInstance = ::GetModuleHandleW(nullptr);
  frameClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  frameClass.lpszClassName = L"SarvelFolderItemsTestFrame";
  ::RegisterClassW(&frameClass);
  HWND frame = ::CreateWindowExW(0, frameClass.lpszClassName, L"Photos", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
                                 40, 40, 580, 280, nullptr, nullptr, frameClass.hInstance, nullptr);
  ASSERT_TRUE(frame);
  HWND list = ::CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0,
                                540, 220, frame, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(list);
  HIMAGELIST images = ::ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 12);
  // The overlays are set up before the icons are added, so a row takes the index ImageList_Add
  // returns and not its own number.
  SetupOverlayImages(images);
  ListView_SetImageList(list, images, LVSIL_SMALL);
  const wchar_t* titles[] = {L"Name", L"Size", L"Type", L"Date"};
  for (int i = 0; i < 4; ++i) {
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = i == 0 ? 180 : 110;
    column.pszText = const_cast<wchar_t*>(titles[i]);
    ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  for (int i = 0; i < controller->GetCount(); ++i) {
    const DiskNodePtr item = controller->ItemAt(i);
    HBITMAP icon = LoadNamedIcon(item->data.GetTypeName(), 16, 16);
    // ImageList_Add copies the bitmap, so the handle can be deleted right after.
    const int image = ::ImageList_Add(images, icon, nullptr);
    ::DeleteObject(icon);
    LVITEMW row = {};
    row.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_STATE;
    row.iItem = i;
    row.iImage = image;
    // The control takes only the state bits named in this mask, so overlay and selection must both
    // be listed.
    row.stateMask = LVIS_OVERLAYMASK | LVIS_SELECTED;
    // Rows 0 and 3 pass 2 as the first argument and the others 4; only row 2 passes true. Row 0 is
    // the one whose overlay is checked below.
    row.state = OverlayStateBits(GetOverlayImageIndex(i % 3 == 0 ? 2 : 4, i == 2)) |
                (controller->selection.count(i) ? LVIS_SELECTED : 0);
    // The structure needs a writable pointer, and the control copies the text on insertion, so a
    // local string is enough.
    std::wstring name = item->data.displayName;
    row.pszText = &name[0];
    ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
    std::wstring cells[] = {std::to_wstring(item->data.size), GetTypeText(item),
                            std::to_wstring(item->data.modified.date().day())};
    for (int s = 0; s < 3; ++s) {
      LVITEMW cell = {};
      // Sub-item 0 is the name given on insertion, so the three cells go to 1, 2 and 3.
      cell.iSubItem = s + 1;
      cell.pszText = &cells[s][0];
      ::SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&cell));
    }
  }
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  ::SetFocus(list);
  ::RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // Pending messages are handled before the rows are read and the picture is taken.
  sarvel::test::ui::pump_pending();
  using sarvel::test::ui::list_view_column;
  const std::vector<std::wstring> shown = list_view_column(list, 0);
  ASSERT_EQ(6u, shown.size());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(controller->ItemAt(i)->data.displayName, shown[static_cast<std::size_t>(i)]);
  EXPECT_EQ(std::vector<int>{1}, sarvel::test::ui::list_view_selection(list));
  // INDEXTOOVERLAYMASK shifts the index left by 8 bits, so overlay 2 shows as 0x200 in the item
  // state.
  EXPECT_EQ(static_cast<UINT>(INDEXTOOVERLAYMASK(2)),
            static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_OVERLAYMASK)));
  const std::wstring shot = sarvel::test::ui::save_screenshot(frame, "folder_view_controller", "by_type_then_name");
  EXPECT_FALSE(shot.empty());
  ::DestroyWindow(frame);
  ::ImageList_Destroy(images);
}

}  // namespace
