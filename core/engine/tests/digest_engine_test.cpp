// Digest tasks in a started engine: files of the sync folder are digested on their way to the
// emulator, the engine's own files never are, and an edited file goes the delta route.
#include "core/engine/tests/emulated_engine_fixture.hpp"

#include "core/fs/path_rules.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/hash.hpp"

#include <sstream>

namespace sarvel::core::detail {
namespace {

class digest_engine_test : public emulated_engine_fixture {
protected:
  digest_engine_test() {
    engine = make_emulated_engine();
    // A fresh rule set leaves the root out; the facade turns it on.
    engine->settings->turn_on_url("", boost::filesystem::path(), md5_hash());
    // The pattern the facade gives every sync folder.
    engine->set_exclusion_regex(default_exclusions(false));
    // The index's pauses between passes take a tenth.
    engine->test_clock_scale = 0.1;
  }

  // The DIGEST lines of the log, each without its time stamp.
  std::vector<std::string> digest_lines() const {
    std::vector<std::string> lines;
    std::istringstream text(read_log(root));
    for (std::string line; std::getline(text, line);) {
      const auto at = line.find("DIGEST ");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }
  // True once the emulator holds the file with the content's SHA-256.
  bool cloud_has(const std::string& path, const std::string& bytes) {
    const std::string wanted = sha256_hash::of_data(bytes).to_hex();
    return wait_until([&] {
      const auto found = emulator.tree().find(path);
      return found && !found->directory && found->sha256 == wanted;
    }, std::chrono::seconds(60));
  }
  // True once the engine has logged IDLE after the last DIGEST line of each path (the bank's own
  // lines may follow IDLE).
  bool idle_after_digests_of(const std::vector<std::string>& paths) const {
    return wait_until([&] {
      const std::string text = read_log(root);
      const auto idle = text.rfind(" Core IDLE\n");
      if (idle == std::string::npos) return false;
      for (const std::string& p : paths) {
        const auto last = text.rfind("DIGEST \"" + p + "\"");
        if (last != std::string::npos && last > idle) return false;
      }
      return true;
    }, std::chrono::seconds(60));
  }
  // Digest tasks filed now; other work (a later index pass) may come and go. Caller holds the lock.
  std::size_t digest_tasks() const {
    std::size_t n = 0;
    for (const auto& t : *engine->tasks)
      if (t->kind() == core_impl::digest_task::kind_tag()) ++n;
    return n;
  }

  boost::shared_ptr<core_impl> engine;
};

TEST_F(digest_engine_test, synced_files_are_digested_and_the_data_folder_and_excluded_files_never_are) {
  struct file_case {
    std::wstring local;
    std::string cloud;
    bool synced;
  };
  const std::vector<file_case> cases = {
      {L"plain.txt", "plain.txt", true},
      {L"sub\\nested.bin", "sub/nested.bin", true},
      {L"sub\\desktop.ini", "sub/desktop.ini", false},
      {L"~$draft.docx", "~$draft.docx", false},
  };
  const auto bytes_of = [](std::size_t i) { return "content number " + std::to_string(i) + std::string(5000, 'x'); };
  for (std::size_t i = 0; i < cases.size(); ++i) folder.write_file(L"root\\" + cases[i].local, bytes_of(i));
  engine->post_start_at(root);
  engine->enable_sync();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].synced) continue;
    EXPECT_TRUE(wait_for_log(root, "DIGEST \"" + cases[i].cloud + "\" OK\n", std::chrono::seconds(60)))
        << cases[i].cloud << "\n" << read_log(root);
    EXPECT_TRUE(cloud_has(cases[i].cloud, bytes_of(i))) << cases[i].cloud << "\n" << read_log(root);
  }
  ASSERT_TRUE(idle_after_digests_of({"plain.txt", "sub/nested.bin"})) << read_log(root);
  for (const std::string& line : digest_lines()) {
    EXPECT_EQ(std::string::npos, line.find("\".sync/")) << "the engine's own files: " << line;
    for (const auto& c : cases)
      if (!c.synced) EXPECT_EQ(std::string::npos, line.find(c.cloud)) << "an excluded file: " << line;
  }
  for (const auto& c : cases)
    if (!c.synced) EXPECT_FALSE(emulator.tree().find(c.cloud)) << c.cloud;

  // The index asks for the digests of a state file, which a pattern without the data folder's
  // alternative does not cover, and of an excluded file: neither gets a digest task.
  boost::recursive_mutex::scoped_lock lock(engine->mutex);
  EXPECT_EQ(0u, digest_tasks()) << "nothing left waiting on a digest";
  engine->set_exclusion_regex("(.*/)?desktop[.]ini");
  for (const boost::filesystem::path& asked : {boost::filesystem::path(L".sync\\abcd\\~state2"),
                                                boost::filesystem::path(L"sub\\desktop.ini")}) {
    boost::system::error_code error;
    trinity_item item;
    trinity_item::local_item local;
    local.record = file_record(error, engine->local_path(asked), true);
    ASSERT_FALSE(error) << asked;
    item.local.assign(local);
    const trinity::iterator at = engine->trinity_index->insert_path(asked, item);
    engine->trinity_index->reindex_entry(at);
    engine->on_digest_needed(at);
    EXPECT_EQ(0u, digest_tasks()) << asked << "\n" << read_log(root);
  }
  // The facade's pattern again, so that the engine leaves the entries alone until it stops.
  engine->set_exclusion_regex(default_exclusions(false));
}

TEST_F(digest_engine_test, an_edit_in_the_middle_of_a_synced_file_goes_the_delta_route_and_idle_clears_the_table) {
  // Large enough for many blocks, so that one changed block leaves copy runs on both sides.
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < (4u << 20); ++i) bytes += "block " + std::to_string(i * 7919) + "\n";
  folder.write_file(L"root\\big.bin", bytes);
  engine->post_start_at(root);
  engine->enable_sync();
  ASSERT_TRUE(wait_for_log(root, "DIGEST \"big.bin\" OK\n", std::chrono::seconds(60))) << read_log(root);
  ASSERT_TRUE(cloud_has("big.bin", bytes)) << read_log(root);
  ASSERT_TRUE(idle_after_digests_of({"big.bin"})) << read_log(root);

  // Same size, one stretch in the middle changed.
  std::string edited = bytes;
  const std::size_t middle = edited.size() / 2;
  for (std::size_t i = middle; i < middle + 8192; ++i) edited[i] = static_cast<char>('A' + i % 26);
  folder.write_file(L"root\\big.bin", edited);
  const std::string from = sha256_hash::of_data(bytes).to_hex().substr(0, 8);
  const std::string to = sha256_hash::of_data(edited).to_hex().substr(0, 8);
  ASSERT_TRUE(wait_for_log(root, "DIGEST \"big.bin\" delta OK\n", std::chrono::seconds(60))) << read_log(root);
  EXPECT_TRUE(wait_for_log(root, "DIGEST \"big.bin\" delta from " + from + " to " + to + "\n")) << read_log(root);
  EXPECT_TRUE(cloud_has("big.bin", edited)) << read_log(root);

  // The idle pass after the upload drops every delta.
  ASSERT_TRUE(idle_after_digests_of({"big.bin"})) << read_log(root);
  boost::recursive_mutex::scoped_lock lock(engine->mutex);
  EXPECT_TRUE(engine->digest_deltas.empty());
}

}  // namespace
}  // namespace sarvel::core::detail
