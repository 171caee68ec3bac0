// The PUT road against the emulator over real files: the interim 100 and the
// final answer on one connection, answers to the head, a cut body and a file
// changed under its body.
#include "core/upload/tests/upload_test_content.hpp"
#include "core/fs/path_rules.hpp"
#include "core/http/http_handlers.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/upload/upload_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <chrono>
#include <map>
#include <fstream>
#include <random>
#include <vector>

namespace sarvel::core::detail {
namespace {

class upload_put_fixture : public engine_fixture {
protected:
  upload_put_fixture() {
    core->webdav_base = emulator.http_origin();
    emulator.tree().require_token("token");
    emulator.tree().make_folder("docs");
    core->setup_trinity();
    core->trinity_index->loaded = true;
  }

  // Writes the file, stores its digest and queues its upload; the start
  // stands in for the start step and, unless a delta base or `head_step`
  // asks for the real one, the PUT head step: a plain body, "Expect: 100-continue".
  std::string upload(const std::wstring& name, const std::string& bytes,
                     const upload_delta_base& base = upload_delta_base(), bool head_step = false) {
    const boost::filesystem::path file = core->sync_folder / name;
    boost::filesystem::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary) << bytes;
    const boost::filesystem::path path(name);
    const md5_hash md5 = md5_of_data(bytes.data(), bytes.size());
    const sha256_hash sha256(bytes);
    const std::uint64_t size = bytes.size();
    store_upload_digest(*core, bytes);
    auto start = boost::make_shared<core_impl::start_function>([this, path, md5, sha256, size, base,
                                                                head_step](const std::string& key) {
      if (base.is_set || head_step) {
        // The PUT head step: its gzip probe and the prepared delta.
        core->send_put_head(key, path, upload_resume(), core->new_request(core->request_url(path, true)), true);
        return;
      }
      auto headers = boost::make_shared<sarvel::core::http::http_headers>();
      core->add_request_headers(*headers, false);
      headers->emplace("Expect", "100-continue");
      add_plain_identity_headers(*headers, md5, sha256);
      add_plain_body_headers(*headers, size, 0, false, 1.0, upload_delta_base());
      const std::string url = core->request_url(path, false);
      core->send_put(url, key, path, core_impl::upload_stream_params(), headers, core->new_request(url));
    });
    return core->queue_task(boost::make_shared<core_impl::upload_task>(
        start, core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
        core_impl::task_local_item(file_record(file, false)), md5, sha256, *core->upload_progress, base));
  }

  // A new core on the same sync folder, its bank holding the digest of the bytes.
  void restart_core(const std::string& bytes) {
    core->bank->close();
    core->cancel_tasks(true);
    run();
    core = boost::make_shared<core_impl>(io, log);
    core->sync_folder = folder.path() / L"root";
    core->credentials = "token";
    core->internal_state = 1;
    core->sync_enabled_flag = true;
    core->hardware_threads_override = 4;
    core->webdav_base = emulator.http_origin();
    core->setup_trinity();
    core->trinity_index->loaded = true;
    store_upload_digest(*core, bytes);
  }

  // Runs the core until the task is gone or waits; `during` runs once between rounds.
  void run_upload(const std::string& key, const std::function<bool()>& during = {}) {
    bool done_during = !during;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (!done_during) done_during = during();
      auto t = core->find_task(key);
      if (!t || (!t->is_running() && t->is_delayed())) return;
    }
    ADD_FAILURE() << "upload did not finish";
  }

  std::shared_ptr<const std::string> stored(const std::string& path) { return emulator.tree().content(path); }

  sarvel::test::cloud_emulator emulator;
  // The sync error the index holds for the path; 0 when none.
  std::int32_t sync_error_of(const boost::filesystem::path& p) const {
    const auto entry = core->trinity_index->store.find(p);
    return entry == core->trinity_index->store.end() ? 0 : entry->second.error_code();
  }
};

}  // namespace

TEST_F(upload_put_fixture, body_after_100_and_the_final_answer_on_one_connection) {
  const std::string bytes = upload_test_noise(300000, 1);
  const std::string key = upload(L"docs/a.bin", bytes);
  run_upload(key);
  EXPECT_FALSE(core->find_task(key));
  ASSERT_TRUE(stored("docs/a.bin"));
  EXPECT_EQ(*stored("docs/a.bin"), bytes);
  const std::string text = take_log();
  EXPECT_NE(text.find("PUT \"docs/a.bin\" receiving response\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PUT \"docs/a.bin\" OK\n"), std::string::npos) << text;
  const auto seen = emulator.requests_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Expect"), "100-continue");
  EXPECT_EQ(seen[0].header("Content-Length"), "300000");
  EXPECT_EQ(seen[0].header("If-None-Match"), "*");
  // the marker of an interrupted upload is gone after the success
  EXPECT_FALSE(core_impl::upload_marker_exists(core->upload_marker_path(sha256_hash(bytes))));
}

TEST_F(upload_put_fixture, answers_to_the_head_send_no_body) {
  const std::string held = upload_test_noise(5000, 2);
  emulator.tree().put_file("docs/held.bin", held);
  emulator.tree().put_file("docs/taken.bin", "already there");
  const struct {
    const wchar_t* name;
    std::string bytes;
    const char* line;
    std::string cloud;  // empty: no file
  } cases[] = {
      {L"docs/copy.bin", held, "PUT \"docs/copy.bin\" 201 Hardlink OK\n", held},
      {L"docs/taken.bin", upload_test_noise(5000, 3), "PUT \"docs/taken.bin\" 412", "already there"},
      {L"none/f.bin", upload_test_noise(5000, 4), "PUT \"none/f.bin\" 409", ""},
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    const std::string key = upload(c.name, c.bytes);
    run_upload(key);
    const std::string text = take_log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(upload_success_logged(text), c.cloud == held) << text;
    const std::string cloud_path = boost::filesystem::path(c.name).generic_string();
    if (c.cloud.empty())
      EXPECT_FALSE(stored(cloud_path));
    else
      EXPECT_EQ(*stored(cloud_path), c.cloud);
    // A missing parent is then asked for with a PROPFIND; only the PUT counts here.
    std::vector<sarvel::test::request_record> seen;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "PUT") seen.push_back(r);
    ASSERT_EQ(seen.size(), 1u) << text;
    EXPECT_EQ(seen[0].body_size, 0u) << "no body after an answer to the head";
  }
}

TEST_F(upload_put_fixture, file_changed_before_the_answer_to_the_head_ends_quietly) {
  const std::string held = upload_test_noise(5000, 12);
  emulator.tree().put_file("docs/held2.bin", held);
  const struct {
    const wchar_t* name;
    std::string bytes;
  } cases[] = {
      {L"docs/fresh.bin", upload_test_noise(5000, 13)},  // answered 100: the body would follow
      {L"docs/copy2.bin", held},                          // answered 201: the copy would be taken
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    const std::string key = upload(c.name, c.bytes);
    std::ofstream(core->sync_folder.string() + "/" + path_to_utf8(boost::filesystem::path(c.name)),
                  std::ios::binary | std::ios::app)
        << "more";
    run_upload(key);
    const std::string cloud_path = path_to_utf8(boost::filesystem::path(c.name));
    const std::string text = take_log();
    EXPECT_FALSE(core->find_task(key)) << text;
    EXPECT_NE(text.find("PUT \"" + cloud_path + "\" response status changed\n"), std::string::npos) << text;
    EXPECT_FALSE(upload_success_logged(text)) << text;
    // A 201 has already linked the held content in the cloud; only the body is withheld.
    if (c.bytes != held) EXPECT_FALSE(stored(cloud_path)) << text;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "PUT") EXPECT_EQ(r.body_size, 0u) << "no body for a changed file";
  }
}

TEST_F(upload_put_fixture, cut_body_leaves_the_marker_and_no_file) {
  const std::string bytes = upload_test_noise(400000, 5);
  sarvel::test::fault drop;
  drop.kind = sarvel::test::fault::drop_request_body;
  drop.bytes = 100000;
  emulator.script_next_fault(drop);
  const std::string key = upload(L"docs/cut.bin", bytes);
  run_upload(key);
  auto t = core->find_task(key);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->is_delayed()) << "retried after 5 seconds";
  EXPECT_FALSE(stored("docs/cut.bin"));
  EXPECT_TRUE(core_impl::upload_marker_exists(core->upload_marker_path(sha256_hash(bytes))));
  const std::string text = take_log();
  EXPECT_FALSE(upload_success_logged(text)) << text;
}

TEST_F(upload_put_fixture, an_attempt_that_failed_after_its_body_started_counts_from_zero_again) {
  const struct {
    const char* name;
    sarvel::test::fault::kind_type kind;
    std::size_t bytes;
  } cases[] = {
      {"body cut", sarvel::test::fault::drop_request_body, 150000},
      {"no answer after the whole body", sarvel::test::fault::close_after_body, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string bytes = upload_test_noise(400000, 40 + n);
    sarvel::test::fault f;
    f.kind = c.kind;
    f.bytes = c.bytes;
    f.method = "PUT";
    emulator.script_next_fault(f);
    const std::string key = upload(L"docs/again" + std::to_wstring(n++) + L".bin", bytes);
    run_upload(key);
    auto t = core->find_task(key);
    ASSERT_TRUE(t && t->is_delayed()) << c.name << "\n" << take_log();
    auto* upload = static_cast<core_impl::upload_task*>(t.get());
    // The sent bytes are sent again: none of them counts as done while the task waits.
    EXPECT_EQ(0u, upload->done()) << c.name;
    EXPECT_EQ(400000u, upload->remaining()) << c.name;
    EXPECT_EQ(0u, core->upload_progress->done_sum()) << c.name;
    EXPECT_EQ(400000u, core->upload_progress->remaining_sum()) << c.name;
    core->cancel_tasks(true);
    run();
    take_log();
  }
}

TEST_F(upload_put_fixture, file_changed_under_a_stalled_body_is_never_stored) {
  enum change_kind { edit, append, truncation };
  const struct {
    const char* what;
    change_kind change;
    bool shadow;
  } cases[] = {
      {"edit", edit, true},
      {"append", append, true},
      {"truncation", truncation, true},
      {"edit without a shadow", edit, false},
      {"append without a shadow", append, false},
      {"truncation without a shadow", truncation, false},
  };
  unsigned seed = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const boost::filesystem::path tmp = core->tmp_path();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(tmp, ignored);
    // A file where the tmp folder belongs: no shadow can be made, so the body reads the local file.
    if (!c.shadow) std::ofstream(tmp.string()) << "not a folder";
    const std::string bytes = upload_test_noise(8 << 20, seed++);
    sarvel::test::fault stall;
    stall.kind = sarvel::test::fault::stall_request_body;
    stall.bytes = 64 << 10;
    stall.duration = std::chrono::milliseconds(1500);
    emulator.script_next_fault(stall);
    const std::wstring name = L"docs/changed" + std::to_wstring(seed) + L".bin";
    const std::string cloud_path = path_to_utf8(boost::filesystem::path(name));
    const boost::filesystem::path file = core->sync_folder / name;
    const std::string key = upload(name, bytes);
    run_upload(key, [&] {
      // Only once the body is in flight (the emulator stalls it after 64 KiB).
      const auto task = core->find_upload_task(key);
      if (!task || !task->flag1) return false;
      if (c.change == edit) {
        std::fstream edited(file.string(), std::ios::binary | std::ios::in | std::ios::out);
        edited.seekp(7 << 20);
        edited.put('!');
      } else if (c.change == append) {
        std::ofstream(file.string(), std::ios::binary | std::ios::app) << "more";
      } else {
        boost::filesystem::resize_file(file, bytes.size() / 2);
      }
      return true;
    });
    // The block check catches the change: ended without a counted attempt, nothing stored.
    EXPECT_FALSE(core->find_task(key));
    EXPECT_FALSE(stored(cloud_path));
    const std::string text = take_log();
    EXPECT_NE(text.find("PUT \"" + cloud_path + "\" body send error \a (\"42,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + cloud_path + "\" file / update"), std::string::npos) << "local status refreshed\n"
                                                                                   << text;
    EXPECT_FALSE(upload_success_logged(text)) << text;
    EXPECT_EQ(text.find("\" for \"" + cloud_path + "\" created") != std::string::npos, c.shadow) << text;
    if (!c.shadow) boost::filesystem::remove(tmp, ignored);
  }
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

TEST_F(upload_put_fixture, conflict_and_quota_bodies_decide_the_end) {
  const struct {
    const char* what;
    std::wstring name;
    bool quota;
    bool owner;
    std::string line;
    std::int32_t sync_error;
  } cases[] = {
      // the missing parent is handed to a PROPFIND of the parent: no sync error
      {"missing parent", L"none/f.bin", false, false, "PUT \"none/f.bin\" 409 - Conflict response body: \"parent not found\"\n", 0},
      {"quota", L"docs/q.bin", true, false, "PUT \"docs/q.bin\" 507 - Quota exceeded\n", 8},
      {"owner quota", L"docs/o.bin", true, true, "PUT \"docs/o.bin\" 507 - Quota exceeded on owner\n", 9},
  };
  for (const auto& c : cases) {
    emulator.webdav().quota = c.quota ? 1 : 0;
    emulator.webdav().owner_quota = c.owner;
    // The index knows the file, as the upload action found it: the error marks its item.
    core->trinity_index->insert_path(boost::filesystem::path(c.name), trinity_item());
    const std::string key = upload(c.name, upload_test_noise(5000, 9));
    run_upload(key);
    EXPECT_FALSE(core->find_task(key)) << c.what;
    const std::string text = take_log();
    EXPECT_NE(text.find(c.line), std::string::npos) << c.what << "\n" << text;
    EXPECT_EQ(sync_error_of(boost::filesystem::path(c.name)), c.sync_error) << c.what;
  }
  EXPECT_EQ(core->quota_queue.count(boost::filesystem::path(L"docs/q.bin")), 1u);
  EXPECT_EQ(core->owner_quota_map.count(boost::filesystem::path(L"docs/o.bin")), 1u);
  EXPECT_TRUE(core->pending_paths_timer);
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

TEST_F(upload_put_fixture, redirects_of_the_head) {
  const std::string other_origin = "http://localhost:" + std::to_string(emulator.http_port());
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> location;
    bool loop;
    const char* line;
    std::size_t requests;
  } cases[] = {
      {"to another origin, without the token", {{"Location", other_origin + "/disk/docs/moved.bin?token=abc"}}, false,
       "302 Redirected to \"" , 2},
      {"without Location", {}, false, "302 Invalid redirection\n", 1},
      {"relative Location", {{"Location", "/disk/docs/moved.bin"}}, false, "302 Invalid redirection\n", 1},
      {"in a loop", {{"Location", emulator.http_origin() + "/disk/docs/r.bin"}}, true, "302 Invalid redirection\n", 6},
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    emulator.clear_faults();
    sarvel::test::fault moved;
    moved.kind = sarvel::test::fault::status_at_head;
    moved.status_code = 302;
    moved.headers = c.location;
    moved.times = c.loop ? 0 : 1;
    emulator.script_fault("/disk/docs/r.bin", moved);
    const std::string key = upload(L"docs/r.bin", upload_test_noise(3000, 11));
    run_upload(key);
    const std::string text = take_log();
    EXPECT_NE(text.find(c.line), std::string::npos) << c.what << "\n" << text;
    EXPECT_EQ(text.find("token=abc"), std::string::npos) << c.what << ": a token in a log line";
    EXPECT_FALSE(upload_success_logged(text)) << c.what;
    const auto seen = emulator.requests_seen();
    ASSERT_EQ(seen.size(), c.requests) << c.what;
    if (c.requests == 2) {
      EXPECT_TRUE(seen[0].has_header("Authorization"));
      EXPECT_FALSE(seen[1].has_header("Authorization")) << "credentials follow only to their own origin";
      EXPECT_FALSE(seen[1].has_header("Cookie"));
      EXPECT_EQ(seen[1].path, "/disk/docs/moved.bin");
    }
    EXPECT_FALSE(emulator.tree().content("docs/moved.bin")) << c.what;
    EXPECT_FALSE(emulator.tree().content("docs/r.bin")) << c.what;
    core->end_task(key, 2);
    run();
  }
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

namespace {

// The start's last step: the HEAD probe when the marker of an interrupted
// upload of the content exists, else the PUT head at once.
boost::shared_ptr<core_impl::start_function> upload_resuming_start(const boost::shared_ptr<core_impl>& core,
                                                                   const boost::filesystem::path& path) {
  return boost::make_shared<core_impl::start_function>([core, path](const std::string& key) {
    const auto task = core->find_upload_task(key);
    const std::string url = core->request_url(path, true);
    const auto request = core->new_request(url);
    if (core_impl::upload_marker_exists(core->upload_marker_path(task->sha256))) {
      core->send_upload_head(key, path, request);
    } else {
      core->begin_async(key, [] {});
      core->send_put_head(key, path, upload_resume(), request, true);
    }
  });
}

}  // namespace

TEST_F(upload_put_fixture, resume_after_a_cut_body_from_the_bytes_found) {
  const struct {
    const char* what;
    std::size_t cut;  // body bytes the server keeps
    bool restart;     // a new core takes over between the attempts
    bool delta;
  } cases[] = {
      {"at a digest block boundary", 100000, false, false},
      {"inside a digest block", 100777, false, false},
      {"after a core restart", 150001, true, false},
      {"of a delta body", 20000, false, true},
  };
  unsigned seed = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = upload_test_noise(400000, seed++);
    std::string bytes = upload_test_noise(400000, seed++);
    const std::wstring name = L"docs/resume" + std::to_wstring(seed) + L".bin";
    const std::string cloud_path = path_to_utf8(boost::filesystem::path(name));
    const boost::filesystem::path path(name);
    upload_delta_base base;
    if (c.delta) {
      // A changed middle: the delta carries some 60 KB of the file.
      bytes = old.substr(0, 100000) + bytes.substr(100000, 60000) + old.substr(160000);
      emulator.tree().put_file(cloud_path, old);
      ASSERT_TRUE(prepare_upload_delta(*core, old, bytes));
      base.sha256 = sha256_hash(old);
      base.md5 = md5_of_data(old.data(), old.size());
      base.size = old.size();
      base.is_set = true;
    }
    sarvel::test::fault drop;
    drop.kind = sarvel::test::fault::drop_request_body;
    drop.bytes = c.cut;
    emulator.script_next_fault(drop);
    const std::string first = upload(name, bytes, base);
    run_upload(first);
    ASSERT_TRUE(core_impl::upload_marker_exists(core->upload_marker_path(sha256_hash(bytes))));
    core->end_task(first, 2);
    run();
    if (c.restart) restart_core(bytes);
    take_log();
    emulator.clear_requests();

    const boost::filesystem::path file = core->sync_folder / path;
    const std::string key = core->queue_task(boost::make_shared<core_impl::upload_task>(
        upload_resuming_start(core, path), core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
        core_impl::task_local_item(file_record(file, false)), md5_of_data(bytes.data(), bytes.size()),
        sha256_hash(bytes), *core->upload_progress, base));
    run_upload(key);
    EXPECT_FALSE(core->find_task(key));
    const std::string text = take_log();
    EXPECT_NE(text.find("HEAD \"" + cloud_path + "\" 200 " + std::to_string(c.cut) + " bytes found\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("PUT \"" + cloud_path + "\" OK\n"), std::string::npos) << text;
    const auto seen = emulator.requests_seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
    std::uint64_t total = bytes.size();
    if (c.delta) {
      // The HEAD of the delta form: the base's identity and the new content's MD5.
      EXPECT_EQ(seen[0].header("ETag"), base.md5.to_hex());
      EXPECT_EQ(seen[0].header("Size"), "400000");
      EXPECT_EQ(seen[0].header("Quorin-Diff"), md5_of_data(bytes.data(), bytes.size()).to_hex());
      EXPECT_FALSE(seen[0].has_header("Sha256"));
      EXPECT_TRUE(seen[1].has_header("Quorin-Diff"));
      const auto* delta = core->find_digest_delta(base.sha256, sha256_hash(bytes));
      ASSERT_TRUE(delta);
      total = patch_size(*delta->diff);
    } else {
      EXPECT_EQ(seen[0].header("Sha256"), sha256_hash(bytes).to_hex());
      EXPECT_EQ(seen[0].header("Size"), "400000");
    }
    EXPECT_EQ(seen[1].header("Content-Range"),
              "bytes " + std::to_string(c.cut) + "-" + std::to_string(total - 1) + "/" + std::to_string(total));
    EXPECT_EQ(seen[1].header("Content-Length"), std::to_string(total - c.cut));
    EXPECT_EQ(seen[1].body_size, total - c.cut);
    ASSERT_TRUE(stored(cloud_path));
    EXPECT_TRUE(*stored(cloud_path) == bytes);
    EXPECT_FALSE(core_impl::upload_marker_exists(core->upload_marker_path(sha256_hash(bytes))));
  }
}

// The marker is made in the temporary folder whatever is missing above it,
// and a marker already there keeps what it holds.
TEST_F(upload_put_fixture, upload_marker_made_whatever_folders_are_missing) {
  struct marker_case {
    const char* name;
    int folders_removed;    // 0: none, 1: the temporary folder, 2: the data folder above it too
    const char* existing;   // a marker already there, with these bytes; null: none
    const char* expected;   // the marker's bytes afterwards
  };
  const marker_case cases[] = {
      {"folders in place", 0, nullptr, ""},
      {"temporary folder missing", 1, nullptr, ""},
      {"data folder missing", 2, nullptr, ""},
      {"marker already there", 0, "earlier", "earlier"},
  };
  for (const marker_case& c : cases) {
    SCOPED_TRACE(c.name);
    const sha256_hash content(std::string("content of ") + c.name);
    const boost::filesystem::path marker = core->upload_marker_path(content);
    boost::filesystem::create_directories(marker.parent_path());
    if (c.existing) std::ofstream(marker.string(), std::ios::binary) << c.existing;
    if (c.folders_removed > 0)
      boost::filesystem::remove_all(c.folders_removed == 1 ? marker.parent_path() : marker.parent_path().parent_path());
    ASSERT_EQ(boost::filesystem::exists(marker.parent_path()), c.folders_removed == 0);
    core->create_upload_marker(content);
    ASSERT_TRUE(core_impl::upload_marker_exists(marker));
    EXPECT_EQ(sarvel::test::temp_folder::read_file(marker), c.expected);
    // Made again, it stays as it is.
    core->create_upload_marker(content);
    EXPECT_EQ(sarvel::test::temp_folder::read_file(marker), c.expected);
  }
}

TEST_F(upload_put_fixture, marker_without_a_partial_puts_from_the_start) {
  const std::string bytes = upload_test_noise(50000, 13);
  const boost::filesystem::path path(L"docs/fresh.bin");
  const boost::filesystem::path file = core->sync_folder / path;
  boost::filesystem::create_directories(file.parent_path());
  std::ofstream(file.string(), std::ios::binary) << bytes;
  store_upload_digest(*core, bytes);
  core->create_upload_marker(sha256_hash(bytes));
  const std::string key = core->queue_task(boost::make_shared<core_impl::upload_task>(
      upload_resuming_start(core, path), core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
      core_impl::task_local_item(file_record(file, false)), md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes),
      *core->upload_progress, upload_delta_base()));
  run_upload(key);
  const std::string text = take_log();
  EXPECT_NE(text.find("HEAD \"docs/fresh.bin\" 404 - Not found\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PUT \"docs/fresh.bin\" OK\n"), std::string::npos) << text;
  const auto seen = emulator.requests_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_FALSE(seen[1].has_header("Content-Range"));
  EXPECT_EQ(seen[0].connection, seen[1].connection) << "the PUT goes out on the HEAD's kept-alive connection";
  EXPECT_EQ(*stored("docs/fresh.bin"), bytes);
}

}  // namespace sarvel::core::detail


namespace sarvel::core::detail {

// The body is read from the task's shadow copy (a hard link in the tmp folder),
// held while the body flows and released when the body write has ended.
TEST_F(upload_put_fixture, body_is_read_from_the_shadow_copy_and_released) {
  const std::string bytes = upload_test_noise(4 << 20, 11);
  const std::string replacement = upload_test_noise(4 << 20, 12);
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall_request_body;
  stall.bytes = 64 << 10;
  stall.duration = std::chrono::milliseconds(1500);
  emulator.script_next_fault(stall);
  const std::wstring name = L"docs/kept.bin";
  const boost::filesystem::path file = core->sync_folder / name;
  const std::string key = upload(name, bytes);
  const boost::filesystem::path shadow = core->tmp_path(core_impl::shadow_name(file_record(file, false).id));
  bool held_during_body = false;
  bool replaced = false;
  DWORD replace_error = 0;
  run_upload(key, [&] {
    const auto task = core->find_upload_task(key);
    if (!task || !task->flag1) return false;
    held_during_body = boost::filesystem::exists(shadow) &&
                       core->shadows->get<shadow_by_holder>().count(key) == 1;
    // A replacement of the local file while its body flows, the way editors
    // save: the old file renamed away, the new one renamed in. Wine refuses a
    // rename over a file while any link to it is open (the shadow is), so the
    // replacement is not one MoveFileEx with MOVEFILE_REPLACE_EXISTING.
    const boost::filesystem::path fresh = core->sync_folder / L"docs/fresh.tmp";
    const boost::filesystem::path old = core->sync_folder / L"docs/kept.old";
    std::ofstream(fresh.string(), std::ios::binary) << replacement;
    // A short look at the file by another part of the core (its record, its
    // identity) may hold it for a moment; the body's reader holds it throughout.
    bool moved_away = false;
    for (int attempt = 0; attempt < 100 && !moved_away; ++attempt) {
      moved_away = MoveFileExW(file.c_str(), old.c_str(), 0) != 0;
      if (!moved_away) {
        replace_error = GetLastError();
        Sleep(10);
      }
    }
    if (moved_away) {
      replaced = MoveFileExW(fresh.c_str(), file.c_str(), 0) != 0;
      if (!replaced) replace_error = GetLastError();
    }
    return true;
  });
  EXPECT_TRUE(held_during_body);
  EXPECT_FALSE(core->find_task(key));
  EXPECT_EQ(core->shadows->get<shadow_by_holder>().count(key), 0u) << "released when the body write ended";
  const auto held = stored("docs/kept.bin");
  ASSERT_TRUE(held);
  // The content the task was made for, never the replacement nor a mix.
  EXPECT_TRUE(*held == bytes);
  const std::string text = take_log();
  EXPECT_NE(text.find("SHADOW \"" + path_to_utf8(shadow.filename()) + "\" for \"docs/kept.bin\" created"),
            std::string::npos) << text;
  // The body's reader shares delete, so the local file can be replaced while
  // the body flows; the shadow keeps the content the digest describes.
  EXPECT_TRUE(replaced) << "last error " << replace_error;
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

namespace {

// Compressible text whose digest blocks all differ.
std::string upload_test_text(std::size_t n) {
  std::string text;
  for (std::size_t line = 0; text.size() < n; ++line) text += "line " + std::to_string(line) + " of the upload test\n";
  text.resize(n);
  return text;
}

}  // namespace

TEST_F(upload_put_fixture, probe_chooses_the_body) {
  const struct {
    const char* what;
    bool text;
    bool delta;  // a one-byte edit of the cloud's version, with its delta prepared
    const char* label;
  } cases[] = {
      {"incompressible", false, false, ""},
      {"text", true, false, " gzip"},
      {"delta of incompressible content", false, true, " delta"},
      {"delta of text", true, true, " delta gzip"},
  };
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = c.text ? upload_test_text(400000) : upload_test_noise(400000, seed++);
    std::string bytes = old;
    const std::wstring name = L"docs/probe" + std::to_wstring(seed++) + L".bin";
    const std::string cloud_path = path_to_utf8(boost::filesystem::path(name));
    upload_delta_base base;
    if (c.delta) {
      bytes[200000] = '#';
      emulator.tree().put_file(cloud_path, old);
      ASSERT_TRUE(prepare_upload_delta(*core, old, bytes));
      base.sha256 = sha256_hash(old);
      base.md5 = md5_of_data(old.data(), old.size());
      base.size = old.size();
      base.is_set = true;
    }
    emulator.clear_requests();
    const std::string key = upload(name, bytes, base, true);
    run_upload(key);
    EXPECT_FALSE(core->find_task(key));
    ASSERT_TRUE(stored(cloud_path));
    EXPECT_TRUE(*stored(cloud_path) == bytes);
    const std::string text = take_log();
    EXPECT_NE(text.find("PUT \"" + cloud_path + "\"" + c.label + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PUT \"" + cloud_path + "\" OK\n"), std::string::npos) << text;
    const auto seen = emulator.requests_seen();
    ASSERT_EQ(seen.size(), 1u);
    const auto& put = seen[0];
    const bool gzip = std::string(c.label).find("gzip") != std::string::npos;
    EXPECT_EQ(put.header("Content-Encoding"), gzip ? "gzip" : "");
    EXPECT_EQ(put.chunked, gzip);
    EXPECT_EQ(put.has_header("Content-Length"), !gzip);
    EXPECT_EQ(put.has_header("X-Expected-Entity-Length"), gzip);
    // A plain gzip body names its range also from 0; a whole delta body none.
    EXPECT_EQ(put.header("Content-Range"), gzip && !c.delta ? "bytes 0-399999/400000" : "");
    if (c.delta) {
      EXPECT_EQ(put.header("If-Match"), base.md5.to_hex());
      EXPECT_EQ(put.header("Quorin-Diff"), md5_of_data(bytes.data(), bytes.size()).to_hex());
      EXPECT_EQ(put.header("Sha256"), sha256_hash(bytes).to_hex());
      EXPECT_FALSE(put.has_header("ETag"));
      const auto* delta = core->find_digest_delta(base.sha256, sha256_hash(bytes));
      ASSERT_TRUE(delta);
      EXPECT_EQ(put.body_size, patch_size(*delta->diff));
      // One changed byte: the block around it and a few record bytes, never the file.
      EXPECT_LE(put.body_size, 2u * digest_block_size(bytes.size()) + 64) << put.body_size;
      EXPECT_LT(put.wire_bytes, 8192u) << put.wire_bytes;
    } else {
      EXPECT_EQ(put.header("ETag"), md5_of_data(bytes.data(), bytes.size()).to_hex());
      EXPECT_EQ(put.body_size, bytes.size());
    }
  }
}

TEST_F(upload_put_fixture, content_without_a_stored_digest_waits_for_the_digest_task) {
  const std::string bytes = upload_test_noise(30000, 50);
  const boost::filesystem::path path(L"docs/undigested.bin");
  const boost::filesystem::path file = core->sync_folder / path;
  boost::filesystem::create_directories(file.parent_path());
  std::ofstream(file.string(), std::ios::binary) << bytes;
  const std::string key = core->queue_task(boost::make_shared<core_impl::upload_task>(
      upload_resuming_start(core, path), core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
      core_impl::task_local_item(file_record(file, false)), md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes),
      *core->upload_progress, upload_delta_base()));
  // The digest task hands its digest to the waiting upload, as the digest subsystem does.
  std::vector<std::string> digested;
  core->start_digest = [this, key, bytes, &digested](const std::string& digest_key) {
    digested.push_back(digest_key);
    if (const auto upload_task = core->find_upload_task(key)) upload_task->set_digest(test::build(bytes));
    core->end_task(digest_key, 0);
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && core->find_task(key)) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(core->find_task(key));
  EXPECT_EQ(digested.size(), 1u);
  const std::string text = take_log();
  EXPECT_NE(text.find("PUT \"docs/undigested.bin\" digest read error"), std::string::npos) << text;
  EXPECT_NE(text.find("PUT \"docs/undigested.bin\" OK\n"), std::string::npos) << text;
  const auto seen = emulator.requests_seen();
  ASSERT_EQ(seen.size(), 1u) << "no request before the digest is at hand";
  ASSERT_TRUE(stored("docs/undigested.bin"));
  EXPECT_TRUE(*stored("docs/undigested.bin") == bytes);
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

// The probe's answer arrives after the task was stopped or its file changed:
// no PUT goes out.
TEST_F(upload_put_fixture, probe_answer_after_a_stop_or_a_change_sends_nothing) {
  const struct {
    const char* what;
    bool delta;
    bool stop;  // else the file changes
    const char* line;
  } cases[] = {
      {"stopped", false, true, " gzip test cancelled\n"},
      {"changed", false, false, " gzip test status changed\n"},
      {"delta stopped", true, true, " delta gzip test cancelled\n"},
      {"delta changed", true, false, " delta gzip test status changed\n"},
  };
  unsigned seed = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = upload_test_noise(200000, seed++);
    std::string bytes = c.delta ? old : upload_test_noise(200000, seed++);
    const boost::filesystem::path path(L"docs/probed" + std::to_wstring(seed++) + L".bin");
    const std::string cloud_path = path_to_utf8(path);
    const boost::filesystem::path file = core->sync_folder / path;
    upload_delta_base base;
    if (c.delta) {
      bytes[100000] ^= 1;
      emulator.tree().put_file(cloud_path, old);
      ASSERT_TRUE(prepare_upload_delta(*core, old, bytes));
      base.sha256 = sha256_hash(old);
      base.md5 = md5_of_data(old.data(), old.size());
      base.size = old.size();
      base.is_set = true;
    }
    boost::filesystem::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary) << bytes;
    store_upload_digest(*core, bytes);
    // The answer is posted to the core's strand, so it comes after the start step has returned.
    auto start = boost::make_shared<core_impl::start_function>([this, path, file, c](const std::string& key) {
      core->send_put_head(key, path, upload_resume(), core->new_request(core->request_url(path, true)), true);
      if (c.stop)
        core->end_task(key, 2);
      else
        std::ofstream(file.string(), std::ios::binary | std::ios::app) << "more";
    });
    emulator.clear_requests();
    const std::string key = core->queue_task(boost::make_shared<core_impl::upload_task>(
        start, core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
        core_impl::task_local_item(file_record(file, false)), md5_of_data(bytes.data(), bytes.size()),
        sha256_hash(bytes), *core->upload_progress, base));
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && text.find(c.line) == std::string::npos) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      text += take_log();
    }
    EXPECT_NE(text.find("PUT \"" + cloud_path + "\"" + c.line), std::string::npos) << text;
    EXPECT_FALSE(core->find_task(key));
    EXPECT_TRUE(emulator.requests_seen().empty());
    // A stopped probe keeps the connection for reuse; a changed file drops it.
    // The probe took the connection an earlier case parked, so at most one is left.
    EXPECT_EQ(core->parked_connections.size(), c.stop ? 1u : 0u);
    const auto held = stored(cloud_path);
    if (c.delta) {
      ASSERT_TRUE(held);
      EXPECT_TRUE(*held == old) << "the cloud's file is unchanged";
    } else {
      EXPECT_FALSE(held);
    }
  }
}

}  // namespace sarvel::core::detail

namespace sarvel::core::detail {

// What the HEAD finds held is measured against the body of the kind it asked
// about: the file for the plain form, the delta stream for the delta form.
TEST_F(upload_put_fixture, head_finding_a_whole_body_held_waits) {
  const struct {
    const char* what;
    bool delta;
  } cases[] = {{"plain", false}, {"delta", true}};
  unsigned seed = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = upload_test_noise(200000, seed++);
    std::string bytes = c.delta ? old : upload_test_noise(200000, seed++);
    const boost::filesystem::path path(L"docs/stuck" + std::to_wstring(seed++) + L".bin");
    const std::string cloud_path = path_to_utf8(path);
    const boost::filesystem::path file = core->sync_folder / path;
    upload_delta_base base;
    const md5_hash md5 = md5_of_data(bytes.data(), bytes.size());
    std::string identity = "/disk/" + cloud_path + " plain " + md5.to_hex() + " " + sha256_hash(bytes).to_hex();
    std::size_t held = bytes.size();
    if (c.delta) {
      bytes[100000] ^= 1;
      emulator.tree().put_file(cloud_path, old);
      ASSERT_TRUE(prepare_upload_delta(*core, old, bytes));
      base.sha256 = sha256_hash(old);
      base.md5 = md5_of_data(old.data(), old.size());
      base.size = old.size();
      base.is_set = true;
      identity = "/disk/" + cloud_path + " delta " + base.md5.to_hex() + " " +
                 md5_of_data(bytes.data(), bytes.size()).to_hex();
      // The whole delta stream, far less than the file.
      held = patch_size(*core->find_digest_delta(base.sha256, sha256_hash(bytes))->diff);
      ASSERT_LT(held, bytes.size());
    }
    emulator.tree().set_partial_upload(identity, std::string(held, 'x'));
    boost::filesystem::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary) << bytes;
    store_upload_digest(*core, bytes);
    core->create_upload_marker(sha256_hash(bytes));
    emulator.clear_requests();
    const std::string key = core->queue_task(boost::make_shared<core_impl::upload_task>(
        upload_resuming_start(core, path), core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
        core_impl::task_local_item(file_record(file, false)), md5_of_data(bytes.data(), bytes.size()),
        sha256_hash(bytes), *core->upload_progress, base));
    run_upload(key);
    const auto t = core->find_task(key);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->is_delayed());
    EXPECT_EQ(t->attempts(), 1u);
    const std::string text = take_log();
    EXPECT_NE(text.find("HEAD \"" + cloud_path + "\" 200 Uploader stuck\n"), std::string::npos) << text;
    const auto seen = emulator.requests_seen();
    ASSERT_EQ(seen.size(), 1u) << "no PUT";
    EXPECT_EQ(seen[0].has_header("Quorin-Diff"), c.delta);
    // A server that stays stuck does not hold the upload for ever: after a
    // minute of waits it ends as a server failure, never with a PUT.
    core->test_clock_scale = 0.005;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (core->find_task(key) && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    core->test_clock_scale = 1.0;
    EXPECT_FALSE(core->find_task(key)) << take_log();
    EXPECT_EQ(12u, emulator.requests_seen().size());
    for (const auto& r : emulator.requests_seen()) EXPECT_EQ("HEAD", r.method);
    EXPECT_EQ(6, sync_error_of(path));
    take_log();
  }
}

// A HEAD of the delta form found bytes of the delta stream; when the delta is
// gone before the PUT, the plain body starts from 0, never from that offset.
TEST_F(upload_put_fixture, delta_offset_never_serves_a_plain_body) {
  const std::string old = upload_test_noise(400000, 80);
  std::string bytes = old.substr(0, 100000) + upload_test_noise(60000, 81) + old.substr(160000);
  const boost::filesystem::path path(L"docs/fallback.bin");
  const boost::filesystem::path file = core->sync_folder / path;
  emulator.tree().put_file("docs/fallback.bin", old);
  ASSERT_TRUE(prepare_upload_delta(*core, old, bytes));
  upload_delta_base base;
  base.sha256 = sha256_hash(old);
  base.md5 = md5_of_data(old.data(), old.size());
  base.size = old.size();
  base.is_set = true;
  emulator.tree().set_partial_upload("/disk/docs/fallback.bin delta " + base.md5.to_hex() + " " +
                                         md5_of_data(bytes.data(), bytes.size()).to_hex(),
                                     std::string(20000, 'x'));
  boost::filesystem::create_directories(file.parent_path());
  std::ofstream(file.string(), std::ios::binary) << bytes;
  store_upload_digest(*core, bytes);
  core->create_upload_marker(sha256_hash(bytes));
  // The delta is dropped once the HEAD of its form has been built.
  auto start = boost::make_shared<core_impl::start_function>([this, path](const std::string& key) {
    core->send_upload_head(key, path, core->new_request(core->request_url(path, true)));
    core->digest_deltas.clear();
  });
  const std::string key = core->queue_task(boost::make_shared<core_impl::upload_task>(
      start, core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
      core_impl::task_local_item(file_record(file, false)), md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes),
      *core->upload_progress, base));
  run_upload(key);
  EXPECT_FALSE(core->find_task(key));
  const std::string text = take_log();
  EXPECT_NE(text.find("HEAD \"docs/fallback.bin\" 200 20000 bytes found\n"), std::string::npos) << text;
  const auto seen = emulator.requests_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].has_header("Quorin-Diff"));
  EXPECT_FALSE(seen[1].has_header("Quorin-Diff"));
  EXPECT_FALSE(seen[1].has_header("Content-Range"));
  EXPECT_EQ(seen[1].header("Content-Length"), "400000");
  ASSERT_TRUE(stored("docs/fallback.bin"));
  EXPECT_TRUE(*stored("docs/fallback.bin") == bytes);
}

}  // namespace sarvel::core::detail
