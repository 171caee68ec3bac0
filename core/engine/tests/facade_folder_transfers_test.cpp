// Folder transfers of the facade with its real engine against the emulator: a
// local tree uploaded as child uploads and empty-folder uploads, a listing
// that cannot read its folder, a cloud folder downloaded as child downloads
// with safe local names, and the unlimited-photo listing.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/fs/directory_walker.hpp"
#include "core/fs/path_rules.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/managers/transfer_managers.hpp"
#include "core/util/errors.hpp"


#include <fstream>
#include <map>
#include <set>

namespace sarvel::core::detail {
namespace {

class facade_folder_transfers_test : public started_facade_fixture {
protected:
  boost::filesystem::path write(const boost::filesystem::path& file, const std::string& bytes = "bytes") {
    boost::filesystem::create_directories(file.parent_path());
    // The wide name: a narrow one would land elsewhere when the path has non-ASCII letters.
    std::ofstream(file.c_str(), std::ios::binary) << bytes;
    return file;
  }

  // The facade lists the photo store itself when the feature is turned on;
  // its answer (the emulator's, with no photos) lands on the facade's thread
  // whenever it comes, and would overwrite a listing the test feeds in before it.
  void enable_photos_and_take_the_first_listing(const boost::filesystem::path& folder) {
    facade->set_gallerix(true, folder, false);
    ASSERT_TRUE(wait_until([&] {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      return facade->gallerix_task && !facade->gallerix_task->cloud_path.empty();
    })) << "the facade's own photo listing never came back";
  }

  // The tasks of the registry whose parent is `parent_id`.
  std::vector<boost::shared_ptr<task2>> children_of(std::uint32_t parent_id) const {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    std::vector<boost::shared_ptr<task2>> out;
    for (const auto& entry : facade->tasks)
      if (entry.second && entry.second->parent_id == parent_id && entry.first != parent_id) out.push_back(entry.second);
    return out;
  }

  // A task of the registry that the test made itself, as its listing finds it.
  boost::shared_ptr<task2> listed_task(std::int32_t type, const std::string& cloud, const boost::filesystem::path& local) {
    const auto task = boost::make_shared<task2>(type, facade->next_task_id());
    task->cloud_path = cloud;
    task->path = local;
    task->set_directory(true);
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->tasks[task->id] = task;
    task->set_state(3);
    return task;
  }

  // The children's cloud paths with their local paths.
  std::map<std::string, boost::filesystem::path> child_places(std::uint32_t parent) const {
    std::map<std::string, boost::filesystem::path> out;
    for (const auto& child : children_of(parent)) out[child->cloud_path] = child->path;
    return out;
  }

  // A folder upload waits until its listing has ended.
  bool listed(std::uint32_t id) const {
    return wait_until([&] { return !facade->local_listing_running(id); });
  }

  std::string listing_line(std::uint32_t id, const boost::filesystem::path& item, const char* tail = "") const {
    return "core_application::on_local_listing(" + std::to_string(id) + ") - \"" + path_to_utf8(item) + "\"" + tail +
           "\n";
  }
};

// The user's upload of a folder: the whole tree goes up as one upload per file and one
// empty-folder upload per empty folder, the files of the default exclusions stay back.
TEST_F(facade_folder_transfers_test, a_folder_upload_makes_one_child_per_file_and_empty_folder) {
  const boost::filesystem::path up = tmp / L"Up \x0436";
  write(up / L"a.txt");
  write(up / L"desktop.ini");
  write(up / L"Thumbs.db");
  write(up / L"~$report.docx");
  write(up / L"sub" / L"b.txt");
  write(up / L"sub" / L"deep" / L"c.txt");
  boost::filesystem::create_directories(up / L"sub" / L"empty");
  boost::filesystem::create_directories(up / L"lone");
  const std::string cloud = "Outside/Up \xd0\xb6";
  facade->upload(cloud, up, false, false, true);

  boost::shared_ptr<task2> parent;
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    for (const auto& entry : facade->tasks)
      if (entry.second->cloud_path == cloud) parent = entry.second;
  }
  ASSERT_TRUE(parent);
  const std::uint32_t id = parent->id;
  ASSERT_TRUE(listed(id));
  std::map<std::string, std::wstring> files;  // cloud path: the file below the folder
  std::set<std::string> empty_folders;
  for (const auto& child : children_of(id)) {
    EXPECT_EQ(4, child->type);
    EXPECT_TRUE(child->delete_local_after_upload) << "the folder's delete flag goes to its children";
    EXPECT_FALSE(child->publish_after_upload);
    if (child->is_folder_item()) {
      EXPECT_TRUE(child->is_directory());
      EXPECT_TRUE(child->path.empty());
      empty_folders.insert(child->cloud_path);
    } else {
      files[child->cloud_path] = child->path.wstring().substr(up.wstring().size() + 1);
    }
  }
  const std::map<std::string, std::wstring> expected_files = {
      {cloud + "/a.txt", L"a.txt"}, {cloud + "/sub/b.txt", L"sub\\b.txt"}, {cloud + "/sub/deep/c.txt", L"sub\\deep\\c.txt"}};
  EXPECT_EQ(expected_files, files);
  EXPECT_EQ((std::set<std::string>{cloud + "/sub/empty", cloud + "/lone"}), empty_folders);
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_TRUE(parent->path_stack.empty());
    EXPECT_NE(3, parent->state) << "the listing is over";
  }
  EXPECT_TRUE(wait_until([&] { return handler->has(7, id); }));

  const std::string text = core_log();
  expect_in_order(text, {listing_line(id, up / L"a.txt"), listing_line(id, up / L"desktop.ini", " - ignore masked"),
                         listing_line(id, up / L"lone", " - directory"), listing_line(id, up / L"sub", " - directory"),
                         listing_line(id, up / L"Thumbs.db", " - ignore masked"),
                         listing_line(id, up / L"~$report.docx", " - ignore masked")});
  EXPECT_NE(std::string::npos, text.find("core_application::on_local_listing(" + std::to_string(id) + ") - \"" +
                                         path_to_utf8(up / L"lone") + "\" empty directory\n"));
  EXPECT_EQ(1u, count_of(text, "core_application::on_local_listing(" + std::to_string(id) + ") - COMPLETED\n"));
}

// Without recursion only the folder's own files go up; its subfolders are not listed.
TEST_F(facade_folder_transfers_test, without_recursion_only_the_top_level_goes_up) {
  const boost::filesystem::path up = tmp / L"Top";
  write(up / L"a.txt");
  write(up / L"sub" / L"b.txt");
  boost::filesystem::create_directories(up / L"empty");
  const auto task = listed_task(4, "Outside/Top", up);
  facade->start_local_listing(task->id, up, false, nullptr);
  ASSERT_TRUE(listed(task->id));
  const auto children = child_places(task->id);
  ASSERT_EQ(1u, children.size());
  EXPECT_EQ("Outside/Top/a.txt", children.begin()->first);
  EXPECT_EQ(up / L"a.txt", children.begin()->second);
  EXPECT_EQ(std::string::npos, core_log().find("empty directory")) << "the subfolders are never listed";
}

// An empty folder goes up as one empty-folder task of its own in place of the folder's task.
TEST_F(facade_folder_transfers_test, an_empty_folder_becomes_one_empty_folder_upload) {
  const boost::filesystem::path empty = tmp / L"Nothing";
  boost::filesystem::create_directories(empty);
  facade->upload("Outside/Nothing", empty, false, true, false);
  std::vector<boost::shared_ptr<task2>> left;
  ASSERT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    left.clear();
    for (const auto& entry : facade->tasks) left.push_back(entry.second);
    return left.size() == 1 && left[0]->is_folder_item();
  })) << core_log();
  EXPECT_EQ("Outside/Nothing", left[0]->cloud_path);
  EXPECT_EQ(0u, left[0]->parent_id);
  EXPECT_TRUE(left[0]->is_directory());
  EXPECT_TRUE(left[0]->publish_after_upload) << "the folder's publish flag goes to its replacement";
  EXPECT_NE(std::string::npos, core_log().find(" empty directory\n"));
}

boost::system::error_code refuse_folder(const boost::filesystem::path& folder) {
  // Access denied while reading a folder named "locked".
  if (folder.filename() == L"locked") return boost::system::error_code(5, boost::system::system_category());
  return boost::system::error_code();
}

// A folder that cannot be read ends its task in an error instead of leaving it listing for
// ever; the folders still waiting to be listed are dropped.
TEST_F(facade_folder_transfers_test, a_failed_listing_fails_its_task) {
  const boost::filesystem::path up = tmp / L"Up";
  write(up / L"a.txt");
  write(up / L"early" / L"never.txt");  // waits behind "locked", which is taken first
  write(up / L"locked" / L"x.txt");
  const struct {
    const char* name;
    boost::filesystem::path folder;
    bool fault;
    std::size_t children;  // made before the failure
  } cases[] = {
      {"folder gone", tmp / L"gone", false, 0},
      {"a file, not a folder", up / L"a.txt", false, 0},
      {"a subfolder refused", up, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    util::detail::directory_walker_impl::set_increment_fault_for_tests(c.fault ? refuse_folder : nullptr);
    const auto task = listed_task(4, "Outside/Up", c.folder);
    facade->start_local_listing(task->id, c.folder, true, nullptr);
    ASSERT_TRUE(listed(task->id));
    util::detail::directory_walker_impl::set_increment_fault_for_tests(nullptr);
    ASSERT_TRUE(wait_for(task->id, 6, 5)) << "the interface hears the failure";
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      ASSERT_TRUE(task->error);
      EXPECT_TRUE(task->error->is(15)) << task->error->to_string();
      EXPECT_EQ("core_application::on_local_listing", task->error->method);
      EXPECT_TRUE(task->path_stack.empty()) << "nothing is left to list";
    }
    const auto children = children_of(task->id);
    EXPECT_EQ(c.children, children.size());
    for (const auto& child : children) EXPECT_EQ("Outside/Up/a.txt", child->cloud_path);
    EXPECT_NE(std::string::npos,
              core_log().find("core_application::on_local_listing(" + std::to_string(task->id) + ") - COMPLETED\n"));
  }
}

// A download whose cloud item is a folder lists the folder: one child download per file
// with a safe local name, the subfolders made on disk.
TEST_F(facade_folder_transfers_test, a_folder_download_makes_safe_local_children) {
  auto& cloud = emulator.tree();
  cloud.put_file("Remote/a.txt", "aaa");
  cloud.put_file("Remote/x:y.txt", "colon");
  cloud.put_file("Remote/CON", "device");
  cloud.put_file("Remote/tab\tname", "control");
  cloud.put_file("Remote/trail.", "dot");
  cloud.put_file("Remote/nested/b.txt", "bbbb");
  cloud.put_file("Remote/nested/deeper/c?.txt", "ccccc");
  cloud.make_folder("Remote/only/sub");
  cloud.make_folder("Folders/one/two");

  // The folder without files first: the files' children take the running places.
  const struct {
    const char* name;
    std::string cloud;
    std::map<std::string, std::pair<std::wstring, std::int64_t>> children;  // cloud path: local path, size
    std::vector<std::wstring> folders;                                      // made on disk
  } cases[] = {
      {"only folders", "/Folders", {}, {L"one", L"one\\two"}},
      {"files and folders",
       "/Remote",
       {{"/Remote/a.txt", {L"a.txt", 3}},
        {"/Remote/x:y.txt", {L"x-y.txt", 5}},
        {"/Remote/CON", {L"CON-", 6}},
        {"/Remote/tab\tname", {L"tab-name", 7}},
        {"/Remote/trail.", {L"trail-", 3}},
        {"/Remote/nested/b.txt", {L"nested\\b.txt", 4}},
        {"/Remote/nested/deeper/c?.txt", {L"nested\\deeper\\c-.txt", 5}}},
       {L"nested", L"nested\\deeper", L"only", L"only\\sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::filesystem::path target = tmp / L"down" / utf8_to_wide(c.cloud.substr(1));
    const std::uint32_t id = facade->download_to(c.cloud, target, false, false, true);
    ASSERT_NE(0u, id);
    // The transfer finds a folder where it expected a file.
    ASSERT_TRUE(wait_until([&] { return state_of(id) == 2; }));
    fail_with(id, core2_error("download", make_core2_error_code(17)));
    finish_download(id, make_core2_error_code(17));
    const bool files = !c.children.empty();
    ASSERT_TRUE(wait_for(id, files ? 4 : 5, files ? 9 : 4)) << state_of(id);
    EXPECT_TRUE(handler->has(7, id)) << "the listing was announced";
    std::map<std::string, std::pair<std::wstring, std::int64_t>> children;
    for (const auto& child : children_of(id)) {
      EXPECT_EQ(2, child->type);
      const std::wstring relative = child->path.wstring().substr(target.wstring().size() + 1);
      children[child->cloud_path] = {relative, child->progress.total};
    }
    EXPECT_EQ(c.children, children);
    for (const auto& f : c.folders) EXPECT_TRUE(boost::filesystem::is_directory(target / f)) << path_to_utf8(f);
  }
}

// A name that leaves nothing behind is logged and skipped; a page with an error is logged;
// the folders of the page's own url are made safe as well.
TEST_F(facade_folder_transfers_test, cloud_listing_pages_with_bad_names_or_errors) {
  const auto task = listed_task(2, "/Remote", tmp / L"down");
  directory_contents contents;
  contents[""] = boost::make_shared<directory_contents_item>("", "", 1, boost::posix_time::ptime(), "");
  contents["ok.txt"] = boost::make_shared<directory_contents_item>("ok.txt", "", 2, boost::posix_time::ptime(), "");
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_TRUE(facade->on_cloud_listing("/Remote/sub:dir/..", 0, contents, task));
    EXPECT_FALSE(facade->on_cloud_listing("/Remote/other", 7, contents, task));
  }
  const auto children = child_places(task->id);
  ASSERT_EQ(1u, children.size());
  EXPECT_EQ("/Remote/sub:dir/../ok.txt", children.begin()->first);
  EXPECT_EQ(tmp / L"down" / L"sub-dir" / L".-" / L"ok.txt", children.begin()->second);
  const std::string text = core_log();
  EXPECT_NE(std::string::npos,
            text.find("core_application::on_cloud_listing safe filename ERROR, url=/Remote/sub:dir/.., name=\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("core_application::on_cloud_listing ERROR:7, url=/Remote/other\n"));
}

// The photo store's listing fills the master task; names from the service stay inside the folder.
TEST_F(facade_folder_transfers_test, the_unlimited_photo_listing_makes_safe_children) {
  const boost::filesystem::path photos = tmp / L"photos";
  enable_photos_and_take_the_first_listing(photos);
  ASSERT_TRUE(facade->gallerix_task);
  const auto master = facade->gallerix_task;

  const struct {
    std::string name;
    std::wstring local;  // empty: skipped
  } items[] = {
      {"photo.jpg", L"photo.jpg"},   {"..\\..\\evil.jpg", L"..-..-evil.jpg"}, {"../up.jpg", L"..-up.jpg"},
      {"C:\\abs.jpg", L"C--abs.jpg"}, {"..", L".-"},                          {"aux.jpg", L"aux-.jpg"},
      {"", L""},
  };
  std::list<gallerix_item> listing;
  std::uint64_t size = 100;
  for (const auto& i : items) {
    gallerix_item item;
    item.name = i.name;
    item.size = size++;
    item.link = "https://photos.example/get/" + std::to_string(item.size);
    item.sha256 = std::string(64, 'a');
    item.cloud_path = "gallerix:/2024/" + i.name;
    listing.push_back(item);
  }
  facade->on_gallerix_listing("cursor-1", listing);

  EXPECT_EQ(master, facade->gallerix_task);
  EXPECT_EQ("cursor-1", master->cloud_path);
  EXPECT_EQ(photos, master->path);
  std::map<std::string, boost::shared_ptr<task2>> by_cloud;
  for (const auto& child : children_of(master->id)) by_cloud[child->cloud_path] = child;
  size = 100;
  for (const auto& i : items) {
    SCOPED_TRACE(i.name);
    const std::uint64_t expected_size = size++;
    const auto found = by_cloud.find("gallerix:/2024/" + i.name);
    if (i.local.empty()) {
      EXPECT_EQ(by_cloud.end(), found);
      continue;
    }
    ASSERT_NE(by_cloud.end(), found);
    const task2& child = *found->second;
    EXPECT_EQ(10, child.type);
    EXPECT_EQ(photos / i.local, child.path);
    EXPECT_EQ(photos, child.path.parent_path()) << "inside the folder";
    EXPECT_EQ(static_cast<std::int64_t>(expected_size), child.progress.total);
    EXPECT_EQ("GET", child.link_method);
    EXPECT_EQ("https://photos.example/get/" + std::to_string(expected_size), child.link_href);
    EXPECT_EQ(std::string(64, 'a'), child.sha256.value_or(""));
  }
  EXPECT_EQ(6u, by_cloud.size());
  EXPECT_NE(std::string::npos,
            core_log().find("core_application::on_gallerix_listing safe filename ERROR, url=gallerix:/2024/, name=\n"));

  // A master held by the user takes nothing more.
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    master->paused = true;
  }
  facade->on_gallerix_listing("cursor-2", listing);
  EXPECT_EQ("cursor-1", master->cloud_path);
  EXPECT_EQ(6u, children_of(master->id).size());
}

// A completed master gives way to a new one while other transfers are in the registry.
TEST_F(facade_folder_transfers_test, a_completed_photo_master_is_replaced) {
  enable_photos_and_take_the_first_listing(tmp / L"photos");
  const auto old_master = facade->gallerix_task;
  ASSERT_TRUE(old_master);
  ASSERT_EQ(5, old_master->state);
  ASSERT_NE(0u, facade->download_to("/Remote/a.txt", tmp / L"a.txt", true, false, true));
  gallerix_item item;
  item.name = "one.jpg";
  item.size = 7;
  item.link = "https://photos.example/get/one";
  item.cloud_path = "gallerix:/one.jpg";
  facade->on_gallerix_listing("cursor-3", {item});
  const auto master = facade->gallerix_task;
  ASSERT_TRUE(master);
  EXPECT_NE(old_master, master);
  EXPECT_FALSE(task_of(old_master->id)) << "the old master left the registry";
  EXPECT_EQ(master, task_of(master->id));
  EXPECT_TRUE(master->is_directory());
  EXPECT_EQ("cursor-3", master->cloud_path);
  const auto children = child_places(master->id);
  ASSERT_EQ(1u, children.size());
  EXPECT_EQ(tmp / L"photos" / L"one.jpg", children.at("gallerix:/one.jpg"));
}

}  // namespace
}  // namespace sarvel::core::detail
