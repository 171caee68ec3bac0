#include "core/managers/download_manager.hpp"
#include "core/digest/digest.hpp"
#include "core/managers/streamed_digest.hpp"
#include "core/managers/tests/digest_texts.hpp"

#include "core/managers/tests/transfer_fixture.hpp"
#include "core/util/hash.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/optimal_buffer_size.hpp>
#include <boost/optional.hpp>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cwchar>
#include <future>
#include <thread>

#include <windows.h>

namespace sarvel::core::detail {
namespace {

using transfer_test::sha256_hex;

class download_manager_test : public transfer_fixture {
protected:
  download_manager_test() {
    ClientInfo info;
    info.token = token;
    manager = boost::make_shared<download_manager_impl>(pool.get_io_service(), client, info, emulator.https_origin());
  }

  boost::system::error_code run(const boost::shared_ptr<task2>& task) {
    auto promise = std::make_shared<std::promise<boost::system::error_code>>();
    manager->download(task, boost::make_shared<progress_tracker>(),
                      [promise](const boost::system::error_code& e) { promise->set_value(e); });
    auto future = promise->get_future();
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(60)));
    return future.get();
  }
  bool temp_left(const task2& task) { return boost::filesystem::exists(task.temp_download_path()); }
  std::size_t gets() { return requests_to(sarvel::test::cloud_emulator::download_link_prefix()).size(); }

  boost::shared_ptr<download_manager_impl> manager;
};

TEST_F(download_manager_test, downloads_verifies_and_places_the_file) {
  const std::string bytes = pattern_bytes(3 * 1024 * 1024 + 17, 2);
  emulator.put_file("/In/big.bin", bytes);
  auto task = download_task("disk:/In/big.bin", L"sub\\big.bin");
  EXPECT_FALSE(run(task)) << task->get_error().to_string();
  EXPECT_EQ(bytes, test::temp_folder::read_file(local / L"sub\\big.bin"));
  EXPECT_FALSE(temp_left(*task));
  EXPECT_EQ(sha256_hex(bytes), task->sha256.value_or(""));
  EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), task->size().value_or(-1));
  ASSERT_EQ(1u, requests_to("/v1/disk/resources").size() - requests_to("/v1/disk/resources/download").size());
  EXPECT_EQ(1u, gets());

  // The same file already at the target: hashed, nothing fetched.
  emulator.clear_requests();
  auto again = download_task("disk:/In/big.bin", L"sub\\big.bin");
  EXPECT_FALSE(run(again));
  EXPECT_EQ(0u, gets());
  EXPECT_EQ(local / L"sub\\big.bin", again->path);

  // A different file of that size, then one of another size, at the target: the download
  // takes the next free numbered name and never replaces what is there.
  const std::string other = pattern_bytes(bytes.size(), 3);
  local.write_file(L"sub\\big.bin", other);
  local.write_file(L"sub\\big (2).bin", "short");
  auto numbered = download_task("disk:/In/big.bin", L"sub\\big.bin");
  EXPECT_FALSE(run(numbered));
  EXPECT_EQ(other, test::temp_folder::read_file(local / L"sub\\big.bin"));
  EXPECT_EQ("short", test::temp_folder::read_file(local / L"sub\\big (2).bin"));
  EXPECT_EQ(bytes, test::temp_folder::read_file(local / L"sub\\big (3).bin"));
  EXPECT_EQ(L"big (3).bin", numbered->path.filename().wstring());
  EXPECT_FALSE(temp_left(*numbered));
}

// A file fetched whole in one exchange is checked against the digest of the
// bytes as its temporary file took them, and that digest is the one a
// read-back of the placed file gives, frames and all. A wrong byte anywhere
// still fails the check, and a resumed file, whose first bytes came in an
// earlier exchange, is read back whole.
TEST_F(download_manager_test, a_whole_download_is_checked_from_the_bytes_written) {
  const std::size_t size = 5 * 1024 * 1024 + 300;
  const std::string bytes = pattern_bytes(size, 7);
  emulator.put_file("/s.bin", bytes);
  // What a read-back of the placed file builds: the same frames over the same bytes.
  const auto read_back = [](const std::string& content) {
    auto d = boost::make_shared<digest>(digest_block_size(content.size()), content.size());
    digest_build_sink sink(d);
    for (std::size_t at = 0; at < content.size(); at += 65536)
      sink.write(content.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(65536, content.size() - at)));
    sink.close();
    return d;
  };
  const auto same = [](const digest& a, const digest& b) {
    if (a.sha256.to_hex() != b.sha256.to_hex() || a.md5 != b.md5 || a.size != b.size ||
        a.block_size != b.block_size || a.frames.size() != b.frames.size())
      return false;
    for (const auto& f : a.frames) {
      bool found = false;
      const auto range = b.frames.equal_range(f.first);
      for (auto it = range.first; it != range.second; ++it)
        found = found || (it->second.offset == f.second.offset && it->second.weak_sum == f.second.weak_sum);
      if (!found) return false;
    }
    return true;
  };
  struct row {
    const wchar_t* name;
    std::size_t kept;  // bytes of the temporary file before the download
    std::size_t flip;  // a byte of the body inverted on the wire; npos: none
    bool open;         // opened after the download: the task keeps the digest
  } rows[] = {
      {L"whole.bin", 0, std::string::npos, true},
      {L"plain.bin", 0, std::string::npos, false},
      {L"resumed.bin", 1000000, std::string::npos, true},
      {L"flipped.bin", 0, size - 5, false},
      {L"flipped kept.bin", 0, 12345, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name, r.name + std::wcslen(r.name)));
    emulator.clear_requests();
    auto task = download_task("disk:/s.bin", r.name);
    task->open_after_download = r.open;
    if (r.kept) local.write_file(task->temp_download_path().filename().wstring(), bytes.substr(0, r.kept));
    if (r.flip != std::string::npos) {
      sarvel::test::fault flip;
      flip.kind = sarvel::test::fault::replace_body;
      std::string changed = bytes;
      changed[r.flip] = static_cast<char>(~changed[r.flip]);
      flip.body = changed;
      flip.path_prefix = sarvel::test::cloud_emulator::download_link_prefix();
      emulator.script_next_fault(flip);
      EXPECT_EQ(make_core2_error_code(9), run(task));
      EXPECT_FALSE(temp_left(*task));
      EXPECT_FALSE(boost::filesystem::exists(local / r.name));
      continue;
    }
    EXPECT_FALSE(run(task)) << task->get_error().to_string();
    ASSERT_EQ(1u, gets());
    if (r.kept)
      EXPECT_EQ("bytes=" + std::to_string(r.kept) + "-",
                requests_to(sarvel::test::cloud_emulator::download_link_prefix())[0].header("Range"));
    EXPECT_EQ(bytes, test::temp_folder::read_file(local / r.name));
    EXPECT_FALSE(temp_left(*task));
    if (!r.open) {
      EXPECT_FALSE(task->open_digest);
      continue;
    }
    ASSERT_TRUE(task->open_digest);
    const auto placed = read_back(test::temp_folder::read_file(local / r.name));
    EXPECT_TRUE(same(*placed, *task->open_digest));
    EXPECT_EQ(sha256_hex(bytes), task->open_digest->sha256.to_hex());
    EXPECT_GT(task->open_digest->frames.size(), 1u);
  }
}

// Pushed without a size, a filter gets 128 bytes of buffer from the chain:
// the body was hashed in pieces that small.
TEST(streamed_digest_filter, a_chain_gives_it_a_large_buffer) {
  const streamed_digest::filter filter(boost::make_shared<streamed_digest>(100, false));
  EXPECT_GE(boost::iostreams::optimal_buffer_size(filter), 16384);
}

// The manager's own service, run by this thread alone until the download's
// work is gone: every handler it runs is counted. A progress report from the
// body's filter reaches the tracker's callback from the strand's handler
// that took it; one more trip through the queue per report was a thread
// wake each, and so was the last report when it came in a handler of its own
// before the completion's. A report the filter's timer adds costs two
// handlers (the timer's and the report's) and one callback, so the bound
// holds however many come.
TEST_F(download_manager_test, progress_reports_reach_the_callback_without_another_queued_handler) {
  for (const std::size_t size : {std::size_t(1), std::size_t(4096), std::size_t(70000)}) {
    const std::string bytes = pattern_bytes(size, 5);
    const std::string cloud = "/In/counted " + std::to_string(size) + ".bin";
    emulator.put_file(cloud, bytes);
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    ClientInfo info;
    info.token = token;
    auto own = boost::make_shared<download_manager_impl>(io, client, info, emulator.https_origin());
    std::size_t callbacks = 0;
    std::int64_t last_done = -1;
    auto tracker = boost::make_shared<progress_tracker>([&](const progress_tracker& p) {
      ++callbacks;
      last_done = p.done;
    });
    auto task = download_task("disk:" + cloud, L"counted " + std::to_wstring(size) + L".bin");
    boost::optional<boost::system::error_code> result;
    own->download(task, tracker, [&](const boost::system::error_code& e) {
      result = e;
      work.reset();
    });
    const std::size_t handlers = io.run();
    ASSERT_TRUE(result) << size;
    EXPECT_FALSE(*result) << size << ": " << task->get_error().to_string();
    EXPECT_EQ(bytes, test::temp_folder::read_file(local / (L"counted " + std::to_wstring(size) + L".bin"))) << size;
    EXPECT_EQ(static_cast<std::int64_t>(size), last_done) << size;
    ASSERT_GE(callbacks, 3u) << size << ": the total, the first bytes and the end at least";
    EXPECT_LE(handlers, 2 * callbacks) << size << ": " << handlers << " handlers for " << callbacks
                                           << " callbacks";
  }
}

TEST_F(download_manager_test, a_cut_download_resumes_with_a_range) {
  const std::string bytes = pattern_bytes(2 * 1024 * 1024, 4);
  emulator.put_file("/cut.bin", bytes);
  sarvel::test::fault cut;
  cut.kind = sarvel::test::fault::close_after;
  cut.bytes = 700000;
  cut.path_prefix = sarvel::test::cloud_emulator::download_link_prefix();
  emulator.script_next_fault(cut);
  auto task = download_task("disk:/cut.bin", L"cut.bin");
  EXPECT_TRUE(run(task)) << "the cut GET fails the attempt";
  ASSERT_TRUE(temp_left(*task)) << "the prefix stays for the next attempt";
  const auto kept = boost::filesystem::file_size(task->temp_download_path());
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, bytes.size());

  emulator.clear_requests();
  task->set_error(core2_error());
  EXPECT_FALSE(run(task)) << task->get_error().to_string();
  const auto seen = requests_to(sarvel::test::cloud_emulator::download_link_prefix());
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("bytes=" + std::to_string(kept) + "-", seen[0].header("Range"));
  EXPECT_EQ(bytes, test::temp_folder::read_file(local / L"cut.bin"));
  EXPECT_FALSE(temp_left(*task));
}

TEST_F(download_manager_test, wrong_bytes_and_bad_temporary_files) {
  const std::string bytes = pattern_bytes(100000, 5);
  emulator.put_file("/w.bin", bytes);

  // Bytes that differ from the cloud's SHA-256: core2 9 and no temporary file.
  sarvel::test::fault flip;
  flip.kind = sarvel::test::fault::replace_body;
  flip.body = pattern_bytes(bytes.size(), 6);
  flip.path_prefix = sarvel::test::cloud_emulator::download_link_prefix();
  emulator.script_next_fault(flip);
  auto wrong = download_task("disk:/w.bin", L"w.bin");
  EXPECT_EQ(make_core2_error_code(9), run(wrong));
  EXPECT_EQ("download_manager_impl.on_hash_calculated", wrong->get_error().method);
  EXPECT_FALSE(temp_left(*wrong));
  EXPECT_FALSE(boost::filesystem::exists(local / L"w.bin"));

  struct test_case {
    const wchar_t* name;
    int code;  // 0: success
    std::size_t gets;
  } cases[] = {
      {L"folder.bin", 19, 0},  // a folder in the temporary file's place
      {L"long.bin", 18, 0},    // more bytes than the file has
      {L"full.bin", 0, 0},     // all bytes there: hashed and moved, nothing fetched
      {L"part.bin", 0, 1},     // some bytes: resumed
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    auto task = download_task("disk:/w.bin", c.name);
    const boost::filesystem::path temp = task->temp_download_path();
    const std::wstring name = c.name;
    if (name == L"folder.bin") boost::filesystem::create_directories(temp);
    if (name == L"long.bin") local.write_file(temp.filename().wstring(), bytes + "x");
    if (name == L"full.bin") local.write_file(temp.filename().wstring(), bytes);
    if (name == L"part.bin") local.write_file(temp.filename().wstring(), bytes.substr(0, 4000));
    const auto result = run(task);
    if (c.code)
      EXPECT_EQ(make_core2_error_code(c.code), result) << name;
    else
      EXPECT_FALSE(result) << name << " " << task->get_error().to_string();
    EXPECT_EQ(c.gets, gets()) << name;
    if (!c.code) EXPECT_EQ(bytes, test::temp_folder::read_file(local / c.name)) << name;
  }
}

// Whatever takes the target's name (a folder, a read-only file, a folder at
// the first numbered name too), the file goes to the next free numbered name
// and nothing there changes.
TEST_F(download_manager_test, a_taken_target_of_any_kind_gives_the_file_a_numbered_name) {
  const std::string bytes = pattern_bytes(5000, 6);
  emulator.put_file("/In/taken.bin", bytes);
  struct case_t {
    const wchar_t* name;
    bool folder;
    bool read_only;
    bool second_folder;
    const wchar_t* placed;
  };
  const case_t cases[] = {
      {L"a\\taken.bin", true, false, false, L"taken (2).bin"},
      {L"b\\taken.bin", false, true, false, L"taken (2).bin"},
      {L"c\\taken.bin", true, false, true, L"taken (3).bin"},
  };
  for (const auto& c : cases) {
    const boost::filesystem::path target = local / c.name;
    if (c.folder) {
      boost::filesystem::create_directories(target);
    } else {
      local.write_file(c.name, "kept");
      ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    if (c.second_folder) boost::filesystem::create_directories(target.parent_path() / L"taken (2).bin");
    auto task = download_task("disk:/In/taken.bin", c.name);
    EXPECT_FALSE(run(task)) << task->get_error().to_string();
    EXPECT_EQ(c.placed, task->path.filename().wstring());
    EXPECT_EQ(bytes, test::temp_folder::read_file(target.parent_path() / c.placed));
    if (c.folder) {
      EXPECT_TRUE(boost::filesystem::is_directory(target));
    } else {
      EXPECT_EQ("kept", test::temp_folder::read_file(target));
      ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_FALSE(temp_left(*task));
  }
}

TEST_F(download_manager_test, folders_take_a_free_numbered_name) {
  emulator.tree().make_folder("/Photos");
  emulator.put_file("/Photos/a.jpg", "a");
  boost::filesystem::create_directories(local / L"Photos");
  boost::filesystem::create_directories(local / L"Photos (2)");
  auto task = download_task("disk:/Photos", L"Photos");
  EXPECT_EQ(make_core2_error_code(17), run(task));
  EXPECT_TRUE(task->is_directory());
  EXPECT_TRUE(boost::filesystem::is_directory(local / L"Photos (3)"));
  EXPECT_EQ(L"Photos (3)", task->path.filename().wstring());
  EXPECT_EQ(0u, gets());

  // A free name is taken as it is.
  auto fresh = download_task("disk:/Photos", L"Elsewhere");
  EXPECT_EQ(make_core2_error_code(17), run(fresh));
  EXPECT_TRUE(boost::filesystem::is_directory(local / L"Elsewhere"));
  EXPECT_EQ(local / L"Elsewhere", fresh->path);
}

TEST_F(download_manager_test, bad_metadata_answers_fail_before_any_byte) {
  emulator.put_file("/m.bin", "data");
  const std::string sha = sha256_hex("data");
  struct test_case {
    const char* what;
    std::string body;
    int code;
  } cases[] = {
      {"no type", "{\"size\":4,\"sha256\":\"" + sha + "\"}", 1},
      {"unknown type", "{\"type\":\"link\",\"size\":4,\"sha256\":\"" + sha + "\"}", 1},
      {"no size", "{\"type\":\"file\",\"sha256\":\"" + sha + "\"}", 1},
      {"negative size", "{\"type\":\"file\",\"size\":-4,\"sha256\":\"" + sha + "\"}", 1},
      {"size not a number", "{\"type\":\"file\",\"size\":\"four\",\"sha256\":\"" + sha + "\"}", 1},
      {"no sha256", "{\"type\":\"file\",\"size\":4}", 1},
      {"another size than the task's", "{\"type\":\"file\",\"size\":5,\"sha256\":\"" + sha + "\"}", 10},
      {"not JSON", "<html>ok</html>", 2},
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    sarvel::test::fault f;
    f.kind = sarvel::test::fault::replace_body;
    f.body = c.body;
    f.path_prefix = "/v1/disk/resources";
    emulator.script_next_fault(f);
    auto task = download_task("disk:/m.bin", L"m.bin");
    task->known_cloud_size = 4;
    EXPECT_EQ(make_core2_error_code(c.code), run(task)) << c.what;
    EXPECT_EQ("download_manager_impl.on_file_info", task->get_error().method) << c.what;
    EXPECT_EQ(0u, gets()) << c.what;
    EXPECT_TRUE(requests_to("/v1/disk/resources/download").empty()) << c.what;
  }
  // A missing item.
  auto gone = download_task("disk:/gone.bin", L"gone.bin");
  EXPECT_EQ(make_core2_error_code(2), run(gone));
}

TEST_F(download_manager_test, a_refused_kept_link_reads_the_item_again) {
  emulator.put_file("/k.bin", "kept");
  emulator.expire_download_links_after_use(true);
  auto task = download_task("disk:/k.bin", L"k.bin");
  ASSERT_FALSE(run(task));
  ASSERT_TRUE(task->has_direct_link());
  emulator.expire_download_links_after_use(false);
  boost::filesystem::remove(local / L"k.bin");
  emulator.clear_requests();
  EXPECT_FALSE(run(task)) << task->get_error().to_string();
  EXPECT_EQ("kept", test::temp_folder::read_file(local / L"k.bin"));
  EXPECT_EQ(2u, gets()) << "the refused kept link, then the fresh one";
  EXPECT_EQ(1u, requests_to("/v1/disk/resources/download").size());

  // A fresh link refused ends the task; the stored error keeps no part of the link.
  sarvel::test::fault refuse;
  refuse.kind = sarvel::test::fault::status;
  refuse.status_code = 403;
  refuse.path_prefix = sarvel::test::cloud_emulator::download_link_prefix();
  emulator.script_next_fault(refuse);
  auto refused = download_task("disk:/k.bin", L"refused.bin");
  EXPECT_EQ(invalid_error(), run(refused));
  EXPECT_EQ("download_manager_impl.on_file_downloaded", refused->get_error().method);
  EXPECT_EQ(403, refused->get_error().get_http_status());
  const std::string stored = refused->get_error().to_string() + refused->error_text + refused->error_details;
  EXPECT_EQ(std::string::npos, stored.find("secret")) << stored;
  EXPECT_EQ(std::string::npos, stored.find("download-links")) << stored;
}

TEST_F(download_manager_test, gallerix_items_download_without_metadata) {
  const std::string bytes = pattern_bytes(50000, 8);
  emulator.put_gallerix_file("gallerix:/2023/a.jpg", bytes);
  struct test_case {
    const wchar_t* name;
    bool with_sha256;
    int code;  // 0: success
  } cases[] = {{L"a.jpg", true, 0}, {L"b.jpg", false, 9}};
  for (const auto& c : cases) {
    emulator.clear_requests();
    // As the listing makes a child: the size as its total, the SHA-256 when the listing had one.
    auto task = download_task("gallerix:/2023/a.jpg", c.name, 10);
    task->set_progress(static_cast<std::int64_t>(bytes.size()));
    if (c.with_sha256) task->sha256 = sha256_hex(bytes);
    const auto result = run(task);
    if (c.code)
      EXPECT_EQ(make_core2_error_code(c.code), result) << "no SHA-256 compares as unknown";
    else
      EXPECT_FALSE(result) << task->get_error().to_string();
    EXPECT_EQ(c.code == 0, test::temp_folder::read_file(local / c.name) == bytes);
    EXPECT_FALSE(temp_left(*task));
    for (const auto& r : emulator.requests_seen()) EXPECT_NE("/v1/disk/resources", r.path) << "no metadata request";
    EXPECT_EQ(1u, requests_to("/v1/disk/gallerix/resources/download").size());
  }
}

// The facade cancels with its own lock held while the downloader's answers
// arrive on the client's threads: every download still ends.
TEST_F(download_manager_test, cancels_while_answers_arrive_do_not_deadlock) {
  emulator.put_file("/c.bin", "cancel me");
  constexpr int rounds = 40;
  std::atomic<int> ended{0};
  std::atomic<bool> stop{false};
  std::vector<boost::shared_ptr<task2>> tasks;
  for (int i = 0; i < rounds; ++i) tasks.push_back(download_task("disk:/c.bin", L"c" + std::to_wstring(i) + L".bin"));
  std::thread canceller([&] {
    while (!stop)
      for (const auto& t : tasks) manager->cancel(t->id);
  });
  for (int i = 0; i < rounds; ++i) {
    // Every other link answer lacks its method, so the downloader ends at once.
    if (i % 2 == 0) {
      sarvel::test::fault f;
      f.kind = sarvel::test::fault::replace_body;
      f.body = "{\"href\":\"https://127.0.0.1:1/x\"}";
      f.path_prefix = "/v1/disk/resources/download";
      emulator.script_next_fault(f);
    }
    manager->download(tasks[i], boost::make_shared<progress_tracker>(),
                      [&ended](const boost::system::error_code&) { ++ended; });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ended < rounds && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  canceller.join();
  EXPECT_EQ(rounds, ended.load());
  emulator.clear_faults();
}

TEST_F(download_manager_test, empty_arguments_start_nothing) {
  auto task = download_task("disk:/x.bin", L"x.bin");
  bool called = false;
  manager->download(task, boost::shared_ptr<progress_tracker>(), [&](const boost::system::error_code&) { called = true; });
  manager->download(boost::shared_ptr<task2>(), boost::make_shared<progress_tracker>(),
                    [&](const boost::system::error_code&) { called = true; });
  manager->download(task, boost::make_shared<progress_tracker>(), transfer_completion());
  manager->cancel(task->id);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(called);
  EXPECT_TRUE(emulator.requests_seen().empty());
}

}  // namespace
}  // namespace sarvel::core::detail
