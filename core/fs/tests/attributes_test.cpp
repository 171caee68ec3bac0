/*
 * Runs the path-based helpers against real files: attribute flags, the test for a path that is
 * gone, and copying, moving and measuring trees. Each test works in a temp_folder of its own, so
 * no test sees what another left behind. Inside a test the steps depend on their order: a flag set
 * by one call is the old value the next returns, and a finished copy is the existing target of the
 * next copy.
 */
#include "core/fs/attributes.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/tests/link_maker.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace {
using namespace sarvel::core::detail;
namespace fs = boost::filesystem;
using sarvel::test::temp_folder;

TEST(attributes, reads_and_changes_flags) {
  temp_folder temp;
  const fs::path file = temp.write_file(L"f.txt", "x");
  fs::create_directory(temp / L"d");
  // The second argument holds the flags to set, the third those to clear, and the result is the
  // flags before the change: 0 for the new file, then 3 at the call that clears read-only.
  EXPECT_EQ(0, set_file_attributes(file, attribute_hidden | attribute_read_only, 0));
  EXPECT_EQ(3, get_file_attributes(file));
  EXPECT_EQ(3, set_file_attributes(file, 0, attribute_read_only));
  EXPECT_EQ(attribute_hidden, get_file_attributes(file));
  EXPECT_EQ(0, set_file_attributes(temp / L"d", attribute_hidden, 0));
  EXPECT_EQ(attribute_hidden, get_file_attributes(temp / L"d"));
  // Failure is -1, because 0 is a valid answer for an item without flags.
  EXPECT_EQ(-1, get_file_attributes(temp / L"missing"));
  EXPECT_EQ(-1, set_file_attributes(temp / L"missing", attribute_hidden, 0));
  EXPECT_TRUE(path_exists(file));
  EXPECT_FALSE(path_exists(temp / L"missing"));
}

// Only "not found" below the same sync root counts as gone; a replaced or
// vanished root says nothing about what was below it.
TEST(attributes, gone_only_below_the_same_root) {
  temp_folder temp;
  const fs::path root = temp / L"root";
  const fs::path file = temp.write_file(L"root\\sub\\f.txt", "x");
  // Taken before anything happens to the root; the later checks compare whatever folder is then at
  // that path with this identity.
  const file_id root_id = file_record(root, false).id;
  ASSERT_NE(root_id, file_id());
  EXPECT_TRUE(is_same_folder(root, root_id));
  // An empty id matches no folder, and a file is refused even with its own id.
  EXPECT_FALSE(is_same_folder(root, file_id()));
  EXPECT_FALSE(is_same_folder(file, file_record(file, false).id));

  EXPECT_FALSE(local_path_gone(file, root, root_id));
  EXPECT_TRUE(local_path_gone(root / L"sub\\missing.txt", root, root_id));
  // Here the parent folder is missing too, which counts just like a missing file.
  EXPECT_TRUE(local_path_gone(root / L"nothing\\missing.txt", root, root_id));
  EXPECT_FALSE(local_path_gone(root / L"sub\\missing.txt", root, file_id()));

  // Renaming keeps the old folder in existence, so the new one made below cannot be given its
  // identity.
  fs::rename(root, temp / L"old root");
  EXPECT_FALSE(local_path_gone(file, root, root_id));
  fs::create_directory(root);
  EXPECT_FALSE(is_same_folder(root, root_id));
  EXPECT_FALSE(local_path_gone(file, root, root_id));
}

TEST(attributes, copies_moves_and_measures_trees) {
  temp_folder temp;
  temp.write_file(L"src\\a.txt", "aaa");
  temp.write_file(L"src\\sub\\b.txt", "bb");
  fs::create_directory(temp / L"src\\empty");

  boost::system::error_code error;
  EXPECT_FALSE(copy_tree(temp / L"missing", temp / L"x", error, false));
  EXPECT_EQ(boost::system::errc::no_such_file_or_directory, error.value());

  EXPECT_TRUE(copy_tree(temp / L"src", temp / L"copy", error, false)) << error.message();
  EXPECT_EQ("bb", temp_folder::read_file(temp / L"copy\\sub\\b.txt"));
  EXPECT_TRUE(fs::is_directory(temp / L"copy\\empty"));
  EXPECT_FALSE(copy_tree(temp / L"src", temp / L"copy", error, false));
  // This is the generic value 17, not a Windows code such as ERROR_FILE_EXISTS (80).
  EXPECT_EQ(boost::system::errc::file_exists, error.value());

  temp.write_file(L"copy\\a.txt", "changed");
  temp.write_file(L"copy\\own.txt", "own");
  // With the last argument true the copy merges: a.txt is overwritten, while own.txt, unknown to
  // the source, stays.
  EXPECT_TRUE(copy_tree(temp / L"src", temp / L"copy", error, true)) << error.message();
  EXPECT_EQ("aaa", temp_folder::read_file(temp / L"copy\\a.txt"));
  EXPECT_EQ("own", temp_folder::read_file(temp / L"copy\\own.txt"));

  // 3 bytes in a.txt and 2 in sub\b.txt. The 99 stands in for "no value", so a failed measurement
  // cannot pass as the 0 expected for the empty folder.
  EXPECT_EQ(std::uint64_t(5), path_total_size(temp / L"src").value_or(99));
  EXPECT_EQ(std::uint64_t(0), path_total_size(temp / L"src\\empty").value_or(99));
  EXPECT_EQ(std::uint64_t(3), path_total_size(temp / L"src\\a.txt").value_or(99));
  EXPECT_FALSE(path_total_size(temp / L"missing"));

  EXPECT_TRUE(move_tree(temp / L"src", temp / L"moved", error, false)) << error.message();
  EXPECT_FALSE(fs::exists(temp / L"src"));
  EXPECT_EQ("bb", temp_folder::read_file(temp / L"moved\\sub\\b.txt"));
}

// A junction inside a moved tree goes as the link; the folder it points to keeps its files.
TEST(attributes, move_and_copy_never_run_through_links) {
  temp_folder temp;
  temp.write_file(L"outside\\keep.txt", "k");
  temp.write_file(L"src\\a.txt", "a");
  if (!sarvel::test::make_junction(temp / L"src\\j", (temp / L"outside").wstring()))
    GTEST_SKIP() << sarvel::test::no_links_here;
  // A link to an ancestor: a copy that follows it must not go on forever.
  ASSERT_TRUE(sarvel::test::make_junction(temp / L"src\\loop", (temp / L"src").wstring()));

  boost::system::error_code error;
  EXPECT_TRUE(copy_tree(temp / L"src", temp / L"copy", error, false)) << error.message();
  EXPECT_EQ("k", temp_folder::read_file(temp / L"copy\\j\\keep.txt"));
  // This also rules out a copied junction: if copy\loop led to src, copy\loop\loop would exist
  // through src\loop.
  EXPECT_FALSE(fs::exists(temp / L"copy\\loop\\loop"));

  EXPECT_TRUE(move_tree(temp / L"src", temp / L"moved", error, false)) << error.message();
  // Read at its own place and through the moved link, so neither the target nor the link was lost.
  EXPECT_EQ("k", temp_folder::read_file(temp / L"outside\\keep.txt"));
  EXPECT_EQ("k", temp_folder::read_file(temp / L"moved\\j\\keep.txt"));
}

}  // namespace
