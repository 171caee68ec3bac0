// The download road as it runs: a change on the emulator reaches the sync
// folder through the cloud index, the index's download action and the task,
// over HTTPS; and what a failed, cancelled or stopped download leaves behind.
#include "core/digest/md5.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/http/http_client.hpp"
#include "core/http/tls_types.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/download_get.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::temp_folder;

std::string download_sync_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class download_sync_test : public engine_fixture {
protected:
  download_sync_test() {
    core->webdav_base = emulator.https_origin();
    core->prepare_tls = sarvel::test::emulator_trust();
    emulator.tree().require_token("token");
    boost::filesystem::create_directories(core->sync_folder);
    core->setup_trinity();
    core->setup_download();
    // The index requests under test are the ones the test sends.
    core->queue_root_index_request_hook = {};
    core->trinity_index->loaded = true;
    core->trinity_index->set_start_flags(true, true, true);
    core->trinity_index->store.end()->second.flags = 0x3;
    // Stand-in for the local delete step, which comes with the remote operations.
    core->start_local_delete = [this](const std::string& key) {
      const auto t = core->find_task(key);
      boost::system::error_code ignored;
      boost::filesystem::remove(core->local_path(t->path()), ignored);
      core->trinity_index->remove_local_item(t->path(), core->action_callback);
      core->end_task(key, 0);
    };
  }

  bool run_until(const std::function<bool()>& done, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (done()) return true;
    }
    return false;
  }
  // Asks the cloud index (0: whole, 1: changes since the held version) now: the
  // spacing between requests has cases of its own and would only be waited out here.
  void ask_index(std::uint8_t mode) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->delta_index_requested_at = core_impl::time_point(boost::posix_time::neg_infin);
    core->create_index_task("", mode, core_impl::duration(0, 0, 0), "", false);
  }
  // Asks the cloud index and runs the core until every task it caused has ended.
  void sync(std::uint8_t mode) {
    ask_index(mode);
    EXPECT_TRUE(run_until([&] { return core->tasks->empty(); })) << take_log();
  }
  std::map<std::string, std::string> local_tree() const {
    std::map<std::string, std::string> out;
    for (boost::filesystem::recursive_directory_iterator it(core->sync_folder), end; it != end; ++it) {
      if (it->path().filename() == boost::filesystem::path(core_impl::data_folder_name())) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string name = boost::filesystem::relative(it->path(), core->sync_folder).generic_string();
      out[name] = boost::filesystem::is_directory(it->path()) ? std::string("<folder>")
                                                               : temp_folder::read_file(it->path());
    }
    return out;
  }
  std::map<std::string, std::string> cloud_tree() {
    std::map<std::string, std::string> out;
    for (const auto& e : emulator.tree().all_entries()) {
      const auto content = emulator.tree().content(e.path);
      out[e.path] = content ? *content : std::string("<folder>");
    }
    return out;
  }
  // Partial or verified files of the cloud's contents left in the tmp folder
  // (shadow copies of local files may stay there a while; they are not these).
  std::string placed_leftovers() {
    std::string names;
    for (const auto& e : emulator.tree().all_entries()) {
      const auto content = emulator.tree().content(e.path);
      if (!content) continue;
      const boost::filesystem::path path = boost::filesystem::path(e.path).make_preferred();
      const core_impl::download_task t(boost::make_shared<core_impl::start_function>(), "leftovers", path,
                                       content->size(), md5_of_string(*content), sha256_hash::of_data(*content),
                                       *core->download_progress, boost::optional<sha256_hash>());
      for (const auto& file : {core->download_partial_path(t), core->download_verified_path(t.sha256)})
        if (boost::filesystem::exists(file)) names += e.path + ": " + file.filename().string() + " ";
    }
    return names;
  }
  bool download_running(const std::wstring& name) const {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    const std::string key = core->find_task_key(name, core_impl::download_task::kind_tag());
    return !key.empty() && core->find_task(key)->is_running();
  }
  bool get_seen(const std::string& name) const {
    for (const auto& r : emulator.requests_seen())
      if (r.method == "GET" && r.path == "/disk/" + name) return true;
    return false;
  }

  sarvel::test::cloud_emulator emulator;
};

TEST_F(download_sync_test, cloud_changes_reach_the_sync_folder) {
  auto& cloud = emulator.tree();
  cloud.put_file("big.bin", download_sync_bytes(3u << 20, 1));
  cloud.put_file("note.txt", "a short note");
  cloud.put_file("empty.txt", "");
  cloud.put_file("twin.bin", download_sync_bytes(3u << 20, 1));
  sync(0);
  EXPECT_EQ(cloud_tree(), local_tree());
  EXPECT_EQ("", placed_leftovers()) << take_log();

  cloud.put_file("note.txt", "the note, changed in the cloud");
  cloud.put_file("big.bin", download_sync_bytes(3u << 20, 2));
  cloud.put_file("later.txt", "added later");
  sync(1);
  EXPECT_EQ(cloud_tree(), local_tree());
  EXPECT_EQ("", placed_leftovers()) << take_log();

  EXPECT_TRUE(cloud.remove("empty.txt"));
  EXPECT_TRUE(cloud.remove("twin.bin"));
  sync(1);
  EXPECT_EQ(cloud_tree(), local_tree());
  EXPECT_EQ("", placed_leftovers()) << take_log();
  std::size_t over_https = 0;
  for (const auto& r : emulator.requests_seen()) {
    EXPECT_EQ("https", r.listener) << r.target;
    over_https += r.method == "GET" && r.path.rfind("/disk/", 0) == 0;
  }
  EXPECT_GE(over_https, 5u);
}

// A download that cannot finish leaves the target as it was and puts nothing
// unproven in its place: the disk below its free-space limit, a cancel, a stop.
TEST_F(download_sync_test, a_download_that_does_not_finish_changes_nothing) {
  auto& cloud = emulator.tree();
  const std::string old_content = "the synced version";
  const struct {
    const char* name;
    // What happens once the GETs of the new contents are stalled mid-body.
    std::function<void(core_impl&, const std::string& key)> interrupt;
    bool low_disk;
    std::int32_t sync_error;
  } rows[] = {
      {"low", {}, true, 7},
      {"cancelled", [](core_impl& c, const std::string& key) { c.end_task(key, 2); }, false, 0},
      {"stopped", [](core_impl& c, const std::string&) { c.disable_sync(); }, false, 0},
  };
  for (const auto& r : rows) cloud.put_file(std::string("kept_") + r.name + ".txt", old_content);
  sync(0);
  unsigned seed = 10;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string kept = std::string("kept_") + r.name + ".txt", fresh = std::string("fresh_") + r.name + ".txt";
    const std::wstring kept_w(kept.begin(), kept.end()), fresh_w(fresh.begin(), fresh.end());
    ASSERT_EQ(old_content, temp_folder::read_file(core->local_path(kept_w)));
    for (const auto& name : {kept, fresh}) {
      cloud.put_file(name, download_sync_bytes(200000, ++seed));
      sarvel::test::fault stall;
      stall.kind = sarvel::test::fault::stall;
      stall.bytes = 30000;
      stall.duration = std::chrono::milliseconds(1500);
      stall.times = 0;
      stall.method = "GET";
      if (!r.low_disk) emulator.script_fault("/disk/" + name, stall);
    }
    // A limit above any real free space: every write is refused as disk low.
    const std::uint64_t never = std::numeric_limits<std::uint64_t>::max() / 2;
    core->disk_space = r.low_disk ? boost::make_shared<space_monitor>(core->sync_folder, never, never)
                                  : boost::shared_ptr<space_monitor>();
    ask_index(1);
    if (r.interrupt) {
      ASSERT_TRUE(run_until([&] {
        return get_seen(kept) && get_seen(fresh) && download_running(kept_w) && download_running(fresh_w);
      })) << take_log();
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      for (const auto& name : {kept_w, fresh_w}) {
        const std::string key = core->find_task_key(name, core_impl::download_task::kind_tag());
        if (!key.empty()) r.interrupt(*core, key);
      }
    }
    EXPECT_TRUE(run_until([&] { return core->tasks->empty(); })) << take_log();
    // The stalled answers send their rest now; nothing may land after the tasks are gone.
    // Once every rest is out (or its connection found gone), the core's own margin to
    // handle what it read.
    emulator.end_answer_stalls();
    EXPECT_TRUE(run_until([&] { return emulator.answer_stalls_ended() == emulator.answer_stalls_begun(); }))
        << emulator.answer_stalls_begun() << " stalls begun, " << emulator.answer_stalls_ended() << " ended";
    const auto margin_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    run_until([&] { return std::chrono::steady_clock::now() >= margin_end; });
    EXPECT_EQ(old_content, temp_folder::read_file(core->local_path(kept_w)));
    EXPECT_FALSE(boost::filesystem::exists(core->local_path(fresh_w)));
    for (const auto& name : {kept, fresh}) {
      const auto entry = core->trinity_index->store.find(boost::filesystem::path(name));
      ASSERT_NE(entry, core->trinity_index->store.end());
      EXPECT_EQ(r.sync_error, entry->second.error_code()) << name;
      const auto content = cloud.content(name);
      EXPECT_FALSE(boost::filesystem::exists(core->download_verified_path(sha256_hash::of_data(*content)))) << name;
    }
    emulator.clear_faults();
    core->sync_enabled_flag = true;
    core->disk_space.reset();
  }
}

// Content the cloud serves with other hashes than it lists: the download is
// refused and the service hears of it through the restore report, the query
// sorted by name and naming what was asked for and what came.
TEST_F(download_sync_test, a_hash_conflict_reaches_the_restore_report) {
  auto& cloud = emulator.tree();
  const std::string content = download_sync_bytes(200000, 7);
  cloud.put_file("flipped.bin", content);
  sarvel::test::download_get_behaviour bent;
  bent.flip_offset = 1000;
  sarvel::test::set_download_get(emulator.webdav(), "flipped.bin", bent);
  std::string served = content;
  served[1000] = static_cast<char>(~served[1000]);
  // The engine's REST calls go where its WebDAV calls go.
  core->rest_stub_value = make_rest_api_stub(core->http_client(), "token", emulator.https_origin());
  sync(0);
  ASSERT_TRUE(run_until([&] { return !cloud.restore_reports().empty(); }, 30)) << take_log();
  const auto report = cloud.restore_reports().front();
  EXPECT_EQ("hash_conflict", report.reason);
  std::vector<std::string> names;
  for (std::size_t start = 0; start < report.query.size();) {
    const auto end = std::min(report.query.find('&', start), report.query.size());
    names.push_back(report.query.substr(start, report.query.find('=', start) - start));
    start = end + 1;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << report.query;
  const auto value = [&](const char* name) { return sarvel::test::query_value(report.query, name).value_or(""); };
  EXPECT_EQ("disk:/flipped.bin", value("path"));
  EXPECT_EQ(sha256_hash::of_data(content).to_hex(), value("remote_sha256"));
  EXPECT_EQ(md5_of_string(content).to_hex(), value("remote_md5"));
  EXPECT_EQ(std::to_string(content.size()), value("remote_size"));
  EXPECT_EQ(sha256_hash::of_data(served).to_hex(), value("local_sha256"));
  EXPECT_EQ(md5_of_string(served).to_hex(), value("local_md5"));
  EXPECT_EQ(std::to_string(served.size()), value("local_size"));
  EXPECT_EQ(1u, cloud.restore_reports().size());
  EXPECT_FALSE(boost::filesystem::exists(core->local_path(L"flipped.bin"))) << "wrong content is never placed";
}

}  // namespace
}  // namespace sarvel::core::detail
