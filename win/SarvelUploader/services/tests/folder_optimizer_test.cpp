/*
 * Checks that CUploaderHolderOptimizer finds the two picture folders in the root listing and asks
 * for previews once per folder, when that folder's own content arrives. The tests fill the
 * emulated cloud tree, start the core, wait for the disk info and then list folders one by one,
 * reading the optimizer's state and the request counter in parts after each step. The order
 * matters: the disk info carries the picture folders' names, so it is awaited before the optimizer
 * is created.
 */
#include "win/SarvelUploader/services/folder_optimizer.hpp"

#include "win/SarvelUploader/services/tests/quick_test_support.hpp"

namespace {

using quick_test::pump_until;

class FolderOptimizerTest : public quick_test::StartedCore {
protected:
  // Names run from p0.jpg to p(files-1).jpg; the folder is made first, so the files have a parent.
  void FillFolder(const std::string& folder, int files) {
    emulator.tree().make_folder(folder);
    for (int i = 0; i < files; ++i) emulator.tree().put_file(folder + "/p" + std::to_string(i) + ".jpg", "x");
  }
  // Pumps messages while waiting, up to 60 seconds, until both folder names are present; disk info
  // that has arrived without them does not count.
  bool DiskInfoLoaded() {
    return pump_until(
        [&] {
          const auto info = core->disk_info();
          return info && info->photostream_folder() && info->screenshots_folder();
        },
        std::chrono::seconds(60));
  }
};

TEST_F(FolderOptimizerTest, the_picture_folders_get_the_previews_of_their_first_items_once) {
  // 160 files are enough to reach the preview limit, while the 10 screenshots stay below it: the
  // first count is checked against MaxPreviewedItems, the second against the exact number of
  // files.
  FillFolder("Photostream", 160);
  FillFolder("Screenshots", 10);
  FillFolder("Other", 2);
  FillFolder("Other/Photostream", 2);
  StartFacade();
  ASSERT_TRUE(DiskInfoLoaded());
  CUploaderHolderOptimizer optimizer(&parts);

  ASSERT_TRUE(List(""));
  ASSERT_TRUE(optimizer.PhotoStream().Folder());
  ASSERT_TRUE(optimizer.Screenshots().Folder());
  EXPECT_EQ("Photostream", optimizer.PhotoStream().Folder()->data.name);
  EXPECT_EQ("Screenshots", optimizer.Screenshots().Folder()->data.name);
  EXPECT_FALSE(optimizer.PhotoStream().IsDone());
  EXPECT_EQ(0, parts.preview_list_requests) << "nothing before the folders' content";

  ASSERT_TRUE(List("Photostream"));
  EXPECT_TRUE(optimizer.PhotoStream().IsDone());
  EXPECT_EQ(CUploaderHolderOptimizer::MaxPreviewedItems, optimizer.PhotoStream().RequestedCount());
  EXPECT_EQ(48, parts.last_preview_size);
  ASSERT_TRUE(List("Screenshots"));
  EXPECT_EQ(10u, optimizer.Screenshots().RequestedCount());
  // One request per folder, not per item: 160 and 10 files give 2.
  EXPECT_EQ(2, parts.preview_list_requests);

  // A second listing of a treated folder asks for nothing.
  emulator.tree().put_file("Photostream/later.jpg", "y");
  tree->RequestFolderContent("Photostream", false);
  ASSERT_TRUE(pump_until([&] { return tree->FindNode("Photostream/later.jpg") != nullptr; }, std::chrono::seconds(60)));
  EXPECT_EQ(2, parts.preview_list_requests);

  // A folder below the root never counts, whatever its kind.
  ASSERT_TRUE(List("Other"));
  CUploaderHolderOptimizer fresh(&parts);
  const auto inner = tree->FindNode("Other/Photostream");
  ASSERT_TRUE(inner);
  // The kind is set by hand and the change is reported directly to a fresh optimizer, so the
  // parent being "Other" rather than the root is what decides.
  inner->data.specialKind = 1;
  fresh.OnFolderTreeChanged(tree->FindNode("Other"), {}, {}, {inner});
  EXPECT_FALSE(fresh.PhotoStream().Folder());
}

TEST_F(FolderOptimizerTest, a_root_without_picture_folders_leaves_both_open) {
  FillFolder("Other", 1);
  // The disk info now names a folder that was not created, so DiskInfoLoaded still succeeds but
  // the root listing holds no match.
  emulator.tree().set_system_folder("photostream", "Camera");
  StartFacade();
  ASSERT_TRUE(DiskInfoLoaded());
  {
    CUploaderHolderOptimizer optimizer(&parts);
    ASSERT_TRUE(List(""));
    EXPECT_FALSE(optimizer.PhotoStream().Folder());
    EXPECT_FALSE(optimizer.Screenshots().Folder());
    EXPECT_FALSE(optimizer.PhotoStream().IsDone());
    EXPECT_FALSE(optimizer.Screenshots().IsDone());
    ASSERT_TRUE(List("Other"));
    EXPECT_EQ(0, parts.preview_list_requests);
  }
  // Gone: it left the tree's lists, so a later listing reaches nothing of it.
  ASSERT_TRUE(List("Other"));
  EXPECT_EQ(0, parts.preview_list_requests);
}

}  // namespace
