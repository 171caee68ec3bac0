// Symbolic links kept as cloud items: the link value and its decoding, the
// policy that never makes a link locally, the link PROPFIND and the link
// PROPPATCH against the emulator.
#include "core/operations/tests/operations_fixture.hpp"

#include "core/digest/md5.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/symlinks.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/url_escape.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

class cloud_links_test : public operations_fixture {
protected:
  cloud_links_test() {
    core->trinity_index->index_version = "4";
    core->action_callback = [](trinity::const_iterator, trinity::event) {};
  }
  std::string root_text(const std::wstring& rest = std::wstring()) const {
    return path_to_utf8(boost::filesystem::path(normalize_win_path((core->sync_folder / rest).native())));
  }
  // An entry whose cloud side is a record the listing left without a kind
  // (an item that may be a link): a file of that size, with its digests.
  void add_cloud_item(const std::wstring& name, std::uint64_t size = 0) {
    trinity_item item;
    const std::string bytes(size, 'x');
    item.remote.assign(trinity_item::remote_item(md5_of_string("id of " + path_to_utf8(name)), "",
                                                 item_kind_word::kind_none, 1u << 1, "2", size,
                                                 digests_ptr(content_digests{md5_of_string(bytes),
                                                                             sha256_hash::of_data(bytes)})));
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
};

TEST_F(cloud_links_test, values_decode_to_their_targets_and_the_policy_keeps_links_inside) {
  const std::string id = sha256_hash::of_data("diskdocs/a.txt").to_base32().substr(0, 16);
  const std::string bad_id = "0000000000000000";
  const std::string up_id = sha256_hash::of_data("disk../outside.txt").to_base32().substr(0, 16);
  struct row {
    std::string value;
    std::string target;  // UTF-8, '/' separators
    bool violates;
  };
  const row rows[] = {
      {"%disk%" + id + "%docs/a.txt", root_text(L"docs\\a.txt"), false},
      // A damaged id or another prefix makes the value a path in its own right
      // (relative: it stays next to the link).
      {"%disk%" + bad_id + "%docs/a.txt", "%disk%" + bad_id + "%docs/a.txt", false},
      {"%home%" + id + "%docs/a.txt", "%home%" + id + "%docs/a.txt", false},
      // An aliased ".." leads out of the folder: never in bounds.
      {"%disk%" + up_id + "%../outside.txt",
       path_to_utf8(boost::filesystem::path(
           normalize_win_path((core->sync_folder.parent_path() / L"outside.txt").native()))),
       true},
      {"C:/elsewhere/b.txt", "C:/elsewhere/b.txt", true},
      {"//server/share/c.txt", "//server/share/c.txt", true},
      {"", "", false},
  };
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  for (const auto& r : rows) {
    const boost::filesystem::path target = core->unalias_link_target(r.value);
    EXPECT_EQ(r.target, path_to_utf8(target)) << r.value;
    if (r.value.empty()) continue;
    EXPECT_EQ(r.violates, core->link_violates_policy(core->sync_folder / L"link", target)) << r.value;
  }
  // The folder itself and its parent are out of bounds too (a loop), and so is the core's data folder.
  EXPECT_TRUE(core->link_violates_policy(core->sync_folder / L"l", core->sync_folder / L".sync" / L"~state2"));
  EXPECT_FALSE(core->link_violates_policy(core->sync_folder / L"l", core->sync_folder / L".syncs"));
  EXPECT_TRUE(core->link_violates_policy(core->sync_folder / L"l", core->sync_folder));
  EXPECT_TRUE(core->link_violates_policy(core->sync_folder / L"l", core->sync_folder.parent_path()));
  // Values made here decode back to the same place.
  const std::string made = core->make_link_alias_id("disk", "docs/a.txt");
  EXPECT_EQ("%disk%" + id + "%docs/a.txt", made);
  EXPECT_EQ(root_text(L"docs\\a.txt"), path_to_utf8(core->unalias_link_target(made)));
  EXPECT_EQ(L"docs\\a.txt", core->relative_to_root(core->sync_folder / L"docs" / L"a.txt").native());
  EXPECT_TRUE(core->relative_to_root(core->sync_folder).empty());
}

TEST_F(cloud_links_test, a_link_answer_is_settled_by_the_policy_and_never_made_locally) {
  const std::string id = sha256_hash::of_data("diskdocs/a.txt").to_base32().substr(0, 16);
  struct row {
    const wchar_t* name;
    std::string value;
    std::string line;
    std::uint32_t kind;  // of the cloud record afterwards
    bool update;         // a link update was queued
  };
  const row rows[] = {
      {L"plain", "", "SYMLINK \"plain\" link PROPFIND OK - not a symlink", item_kind_word::kind_file, false},
      {L"away", "C:/elsewhere/b.txt", "SYMLINK \"away\" link PROPFIND OK - policy conflict / symlinks not allowed",
       item_kind_word::kind_file, false},
      {L"inside", "%disk%" + id + "%docs/a.txt", "SYMLINK \"inside\" link PROPFIND OK - symlink to ",
       item_kind_word::kind_link, true},
  };
  for (const auto& r : rows) {
    add_cloud_item(r.name);
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    take_log();
    const std::string update = core->on_link_propfind_result(r.value, r.name, entry(r.name), true);
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(r.line)) << path_to_utf8(r.name) << "\n" << log_text;
    const trinity_item& item = entry(r.name)->second;
    EXPECT_EQ(r.kind, item.remote_kind()) << path_to_utf8(r.name);
    EXPECT_EQ(r.update, !update.empty()) << path_to_utf8(r.name);
    if (r.kind == item_kind_word::kind_file) {
      // Settled as the empty file it is.
      EXPECT_EQ(0u, item.remote_size());
      EXPECT_EQ(sha256_hash::of_data(std::string()), item.remote_sha256());
    } else {
      EXPECT_EQ(sha256_hash::of_data(root_text(L"docs\\a.txt")), item.remote_sha256());
      EXPECT_EQ(md5_of_string("id of inside"), item.remote_file_key());
    }
  }
  // The update never makes a link: it settles the item as the ordinary empty file it is.
  ASSERT_TRUE(run_until([&] {
    return !core->find_task(
        core->unique_task_key(L"inside", core_impl::link_update_task::kind_tag(), std::string("inside")));
  }));
  EXPECT_NE(std::string::npos, take_log().find("SYMLINK \"inside\" symlinks are not allowed"));
  EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::symlink_status(core->sync_folder / L"inside")));
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  EXPECT_EQ(item_kind_word::kind_file, entry(L"inside")->second.remote_kind());
}

TEST_F(cloud_links_test, the_link_propfind_reads_the_property_of_empty_items_only) {
  const std::string id = sha256_hash::of_data("diskt.txt").to_base32().substr(0, 16);
  const std::string value = "%disk%" + id + "%t.txt";
  struct row {
    const wchar_t* name;
    std::uint64_t size;
    std::string line;
    std::uint32_t kind;
  };
  // Either way the item ends as an ordinary file: links are never made locally.
  const row rows[] = {
      {L"empty.lnk", 0, "SYMLINK \"empty.lnk\" link PROPFIND OK - symlink to ", item_kind_word::kind_file},
      // Content in the cloud: no link, whatever the property says, and the content stays.
      {L"full.lnk", 5, "SYMLINK \"full.lnk\" link PROPFIND precondition is not met", item_kind_word::kind_file},
  };
  for (const auto& r : rows) {
    const std::string name = path_to_utf8(r.name);
    emulator.tree().put_file(name, std::string(r.size, 'x'));
    // Stored escaped, as the PROPPATCH sends it.
    emulator.tree().set_client_property(name, "link", url_escape_reserved(value));
    add_cloud_item(r.name, r.size);
    std::string key;
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      key = core->queue_link_tasks(r.name);
    }
    const std::string update = core->unique_task_key(r.name, core_impl::link_update_task::kind_tag(), name);
    ASSERT_TRUE(run_until([&] { return task_gone(key) && task_gone(update); })) << name;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(r.line)) << name << "\n" << log_text;
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    const trinity_item& item = entry(r.name)->second;
    EXPECT_EQ(r.kind, item.remote_kind()) << name;
    EXPECT_EQ(r.size, item.remote_size()) << name;
    EXPECT_EQ(sha256_hash::of_data(std::string(r.size, 'x')), item.remote_sha256()) << name;
  }
  const auto seen = requests("PROPFIND");
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><link xmlns=\"urn:quorin:disk:client:meta\"/>"
            "</prop></propfind>",
            seen[0].body);
  EXPECT_EQ("0", seen[0].header("Depth"));
}

TEST_F(cloud_links_test, the_proppatch_log_names_the_path_in_utf8) {
  const struct {
    const wchar_t* name;
    std::string logged;
  } rows[] = {
      // Both fall outside ASCII; the second lies outside the ANSI code page too.
      {L"r\u00e9sum\u00e9.txt", "\"r\xc3\xa9sum\xc3\xa9.txt\" link PROPPATCH OK"},
      {L"\u6587\u4ef6.txt", "\"\xe6\x96\x87\xe4\xbb\xb6.txt\" link PROPPATCH OK"},
  };
  for (const auto& r : rows) {
    const std::string name = path_to_utf8(r.name);
    emulator.tree().put_file(name, "");
    add_cloud_item(r.name);
    std::string key;
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      key = core->start_link_proppatch(r.name, "target.txt", sha256_hash::of_data("target.txt"));
    }
    ASSERT_TRUE(run_until([&] { return task_gone(key); })) << name;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(r.logged)) << log_text;
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->end_pending_tasks(r.name);
  }
}

TEST_F(cloud_links_test, a_value_with_markup_and_escapes_travels_to_the_cloud_and_back_unchanged) {
  const std::string value = "C:/odd & <dir>/it's %41 here/\xc3\xa9t\xc3\xa9.txt";
  emulator.tree().put_file("round.txt", "");
  add_cloud_item(L"round.txt");
  std::string key;
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    key = core->start_link_proppatch(L"round.txt", value, sha256_hash::of_data(value));
  }
  ASSERT_TRUE(run_until([&] { return task_gone(key); }));
  EXPECT_NE(std::string::npos, take_log().find("\"round.txt\" link PROPPATCH OK"));
  const auto stored = emulator.tree().find("round.txt")->client_properties;
  ASSERT_EQ(1u, stored.count("link"));
  EXPECT_EQ(url_escape_reserved(value), stored.at("link"));
  // The confirmed PROPPATCH leaves a probe expecting the link.
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    EXPECT_TRUE(core->trinity_index->has_pending_key(L"round.txt", pending_entry::content(sha256_hash::of_data(value))));
    core->end_pending_tasks(L"round.txt");
  }
  // Read back, the value gives the very same target.
  std::string propfind;
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    propfind = core->queue_propfind(L"round.txt", boost::function<void()>());
  }
  ASSERT_TRUE(run_until([&] { return task_gone(propfind); }));
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  const trinity_item& item = entry(L"round.txt")->second;
  EXPECT_EQ(item_kind_word::kind_link, item.remote_kind());
  EXPECT_EQ(sha256_hash::of_data(value), item.remote_sha256());
}

TEST_F(cloud_links_test, a_local_link_is_sent_as_its_value) {
  boost::filesystem::create_directories(core->sync_folder / L"docs");
  folder.write_file(L"root\\docs\\a.txt", "a");
  const boost::filesystem::path link = core->sync_folder / L"to_a";
  if (!CreateSymbolicLinkW(link.c_str(), L"docs\\a.txt", 0) || read_link_target(link).empty()) {
    // Under Wine the link cannot be made, or is made but its target cannot be
    // read back as a reparse point; on Windows both work.
    GTEST_SKIP() << "symbolic links cannot be made and read here (error " << GetLastError() << ")";
  }
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  const std::string id = sha256_hash::of_data("diskdocs/a.txt").to_base32().substr(0, 16);
  EXPECT_EQ("%disk%" + id + "%docs/a.txt", core->alias_link_target(L"to_a"));
}

}  // namespace
}  // namespace sarvel::core::detail
