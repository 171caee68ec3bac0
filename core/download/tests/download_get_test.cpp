// The whole-file GET against the emulator: resumption, answers that must not
// be appended, bodies past the size, redirects.
#include "core/digest/md5.hpp"
#include "core/download/download_placing_hold.hpp"
#include "core/download/tests/download_test_support.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/download_get.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::temp_folder;

std::string download_get_test_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

class download_get_test : public engine_fixture {
protected:
  download_get_test() {
    core->setup_trinity();
    core->webdav_base = emulator.http_origin();
    emulator.tree().require_token("token");
    boost::filesystem::create_directories(core->tmp_path());
  }
  std::string queue(const std::wstring& name, const std::string& bytes) {
    emulator.tree().put_file(std::string(name.begin(), name.end()), bytes);
    trinity_item item;
    item.remote.assign(trinity_item::remote_item(
        md5_of_string("get key"), "", 1, 0, "3", bytes.size(),
        digests_ptr(content_digests{md5_of_string(bytes), sha256_hash::of_data(bytes)})));
    core->trinity_index->insert_path(name, item);
    const std::string key = core->queue_task(boost::make_shared<core_impl::download_task>(
        recording_start(), core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name, bytes.size(),
        md5_of_string(bytes), sha256_hash::of_data(bytes), *core->download_progress, boost::optional<sha256_hash>()));
    run();
    return key;
  }
  void write_partial(const std::string& key, const std::string& bytes) {
    boost::filesystem::ofstream out(core->download_partial_path(*core->find_download_task(key)),
                                    std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Sends the GET and runs the core until the task is gone or waits for a retry.
  void get(const std::string& key, const std::wstring& name) {
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->start_plain_get(key, name, core->new_request(core->request_url(name, false)));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      auto t = core->find_task(key);
      if (!t || (!t->is_running() && t->is_delayed())) return;
    }
    ADD_FAILURE() << "the GET did not finish";
  }
  std::vector<sarvel::test::request_record> gets() const {
    std::vector<sarvel::test::request_record> out;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "GET") out.push_back(r);
    return out;
  }
  sarvel::test::cloud_emulator emulator;
};

TEST_F(download_get_test, whole_and_resumed_fetches_are_placed) {
  const std::string bytes = download_get_test_bytes(100000);
  struct row {
    const wchar_t* name;
    std::size_t partial;  // bytes already in the partial file, with the resume flag
    sarvel::test::download_get_behaviour behaviour;
    std::string range_sent;
  };
  sarvel::test::download_get_behaviour gzip, ignore;
  gzip.gzip = true;
  ignore.ignore_range = true;
  const row rows[] = {{L"whole.bin", 0, {}, ""},
                      {L"gzip.bin", 0, gzip, ""},
                      {L"resumed.bin", 40000, {}, "bytes=40000-"},
                      {L"resumed_gzip.bin", 40000, gzip, "bytes=40000-"},
                      // A 200 to a resumed GET rewrites the partial file from 0.
                      {L"rewritten.bin", 40000, ignore, "bytes=40000-"}};
  for (const auto& r : rows) {
    const std::string key = queue(r.name, bytes);
    sarvel::test::set_download_get(emulator.webdav(), std::string(r.name, r.name + wcslen(r.name)), r.behaviour);
    if (r.partial) {
      // Garbage after the real prefix would show if the 200 were appended.
      write_partial(key, bytes.substr(0, r.partial));
      core->find_download_task(key)->set_resume(true);
    }
    emulator.clear_requests();
    get(key, r.name);
    EXPECT_FALSE(core->find_task(key)) << r.name;
    EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(r.name))) << r.name;
    const auto seen = gets();
    ASSERT_EQ(1u, seen.size()) << r.name;
    EXPECT_EQ(r.range_sent, seen[0].header("Range")) << r.name;
    EXPECT_EQ("gzip", seen[0].header("Accept-Encoding"));
  }
  EXPECT_TRUE(boost::filesystem::is_empty(core->tmp_path()));
}

TEST_F(download_get_test, answers_that_do_not_fit_fail_the_fetch) {
  const std::string bytes = download_get_test_bytes(50000);
  struct row {
    const wchar_t* name;
    sarvel::test::download_get_behaviour behaviour;
    bool resume;
    std::optional<sarvel::test::fault> fault;
  };
  sarvel::test::download_get_behaviour shifted;
  shifted.range_start_shift = -100;
  sarvel::test::fault longer;
  longer.kind = sarvel::test::fault::replace_body;
  longer.body = bytes + "extra bytes past the size";
  longer.times = 0;
  sarvel::test::fault server = longer;
  server.kind = sarvel::test::fault::status;
  server.status_code = 503;
  const row rows[] = {{L"shifted.bin", shifted, true, std::nullopt},
                      {L"longer.bin", {}, false, longer},
                      {L"server.bin", {}, false, server}};
  for (const auto& r : rows) {
    const std::string name(r.name, r.name + wcslen(r.name));
    const std::string key = queue(r.name, bytes);
    sarvel::test::set_download_get(emulator.webdav(), name, r.behaviour);
    if (r.fault) emulator.script_fault("/disk/" + name, *r.fault);
    // Chunked framing: the client learns the body's length only from the bytes.
    sarvel::test::response_style chunked;
    chunked.chunked = true;
    emulator.set_style("/disk/" + name, chunked);
    if (r.resume) {
      write_partial(key, bytes.substr(0, 20000));
      core->find_download_task(key)->set_resume(true);
    }
    get(key, r.name);
    emulator.clear_faults();
    const auto t = core->find_task(key);
    ASSERT_TRUE(t) << name << take_log();
    EXPECT_TRUE(t->is_delayed()) << name;
    EXPECT_FALSE(boost::filesystem::exists(core->local_path(r.name))) << name;
    boost::system::error_code error;
    const auto partial_size = boost::filesystem::file_size(core->download_partial_path(*core->find_download_task(key)), error);
    if (!error) EXPECT_LE(partial_size, bytes.size()) << name;
    if (r.resume) EXPECT_EQ(20000u, partial_size) << name;
  }
}

TEST_F(download_get_test, redirects_keep_the_token_at_home_and_loops_end) {
  const std::string bytes = download_get_test_bytes(3000);
  const std::string key = queue(L"moved.bin", bytes);
  // Another origin: the same emulator under another host name.
  const std::string elsewhere = "http://localhost:" + std::to_string(emulator.http_port()) + "/files/moved.bin";
  emulator.put_file("/files/moved.bin", bytes);
  emulator.script_redirect("/disk/moved.bin", 302, elsewhere + "?token=secret123");
  get(key, L"moved.bin");
  EXPECT_FALSE(core->find_task(key));
  EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(L"moved.bin")));
  const auto seen = gets();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("OAuth token", seen[0].header("Authorization"));
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  const std::string log_text = take_log();
  EXPECT_NE(std::string::npos, log_text.find(" 302 Redirected to \"" + elsewhere + "?token=***\"")) << log_text;
  EXPECT_EQ(std::string::npos, log_text.find("secret123"));

  const std::string loop_key = queue(L"loop.bin", bytes);
  emulator.script_redirect("/disk/loop.bin", 302, emulator.http_origin() + "/disk/loop.bin");
  emulator.clear_requests();
  get(loop_key, L"loop.bin");
  ASSERT_TRUE(core->find_task(loop_key));
  EXPECT_TRUE(core->find_task(loop_key)->is_delayed());
  EXPECT_EQ(1u + core_impl::download_redirect_limit, gets().size());
  EXPECT_NE(std::string::npos, take_log().find(" 302 Invalid redirection"));
}

// Progress of the body: the first report names a gzip answer, the last one the
// whole count; the transfer samples hold only the bytes this GET brought.
TEST_F(download_get_test, progress_counts_the_bytes_this_fetch_brought) {
  const std::string bytes = download_get_test_bytes(100000);
  sarvel::test::download_get_behaviour gzip, ignore;
  gzip.gzip = true;
  ignore.ignore_range = true;
  const struct {
    const wchar_t* name;
    std::size_t partial;
    sarvel::test::download_get_behaviour behaviour;
    std::uint64_t total;        // the count the last report reaches
    std::uint64_t transferred;  // what the samples hold
  } rows[] = {{L"p_plain.bin", 0, {}, 100000, 100000},
              {L"p_gzip.bin", 0, gzip, 100000, 100000},
              {L"p_resumed.bin", 40000, {}, 60000, 60000},
              // A 200 to a resumed GET brings every byte again.
              {L"p_rewritten.bin", 40000, ignore, 100000, 100000}};
  for (const auto& r : rows) {
    const std::string name(r.name, r.name + wcslen(r.name));
    const std::string key = queue(r.name, bytes);
    sarvel::test::set_download_get(emulator.webdav(), name, r.behaviour);
    if (r.partial) {
      write_partial(key, bytes.substr(0, r.partial));
      core->find_download_task(key)->set_resume(true);
    }
    core->download_meter.clear();
    take_log();
    get(key, r.name);
    ASSERT_FALSE(core->find_task(key)) << name;
    const std::uint64_t sampled = core->download_meter.held();
    EXPECT_EQ(r.transferred, sampled) << name;
    const std::string text = take_log();
    const std::string first = "GET \"" + name + "\" 0 / " + std::to_string(r.total);
    EXPECT_NE(std::string::npos, text.find(first + (r.behaviour.gzip ? " (gzip)\n" : "\n"))) << text;
    const std::string last = "GET \"" + name + "\" " + std::to_string(r.total) + " / " + std::to_string(r.total) + "\n";
    EXPECT_NE(std::string::npos, text.find(last)) << text;
  }
}

// The GET answer's calls on the partial file and the received body's size
// read run on the pool: a task ended or dropped meanwhile goes on no further
// and places nothing; one that goes on gets the whole file, the stale partial
// file emptied first.
TEST_F(download_get_test, changes_while_the_get_calls_run_on_the_pool) {
  const std::string bytes = download_get_test_bytes(60000);
  const struct {
    const wchar_t* name;
    boost::function<void()>* hold;
    std::function<void(const std::string& key)> arrange;
    bool placed;
  } cases[] = {
      {L"goes on.bin", &get_answer_calls_hold, [](const std::string&) {}, true},
      {L"cancelled.bin", &get_answer_calls_hold, [this](const std::string& key) { core->end_task(key, 2); }, false},
      {L"received.bin", &received_calls_hold, [](const std::string&) {}, true},
      {L"cancelled when received.bin", &received_calls_hold,
       [this](const std::string& key) { core->end_task(key, 2); }, false},
      // A reset drops every task at once: last.
      {L"reset.bin", &get_answer_calls_hold, [this](const std::string&) { core->cancel_tasks(false); }, false},
  };
  for (const auto& c : cases) {
    const std::string label(c.name, c.name + wcslen(c.name));
    SCOPED_TRACE(label);
    const std::string key = queue(c.name, bytes);
    // Stale bytes past the cloud's size would show if the partial file were not emptied.
    write_partial(key, std::string(70000, 'x'));
    std::atomic<bool> entered{false}, released{false};
    *c.hold = [&] {
      entered = true;
      sarvel::test::wait_until([&] { return released.load(); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(1));
    };
    take_log();
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->start_plain_get(key, c.name, core->new_request(core->request_url(c.name, false)));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && !entered) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(entered);
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      c.arrange(key);
    }
    released = true;
    while (std::chrono::steady_clock::now() < until && (core->find_task(key) || core->async_set.count(key))) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    c.hold->clear();
    const std::string text = take_log();
    EXPECT_FALSE(core->find_task(key)) << text;
    EXPECT_EQ(0u, core->async_set.count(key)) << text;
    EXPECT_EQ(c.placed, boost::filesystem::exists(core->local_path(c.name))) << text;
    if (c.placed) {
      EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(c.name))) << text;
    } else {
      EXPECT_NE(std::string::npos, text.find("\"" + label + "\" receive cancelled\n")) << text;
    }
  }
}


// The answer's head is read right when the GET's head is out, off the core: a task stopped
// while its answer waits places nothing and leaves no step open, and one left alone places
// its file; the next fetch of the path goes on a connection of its own and places its file.
TEST_F(download_get_test, a_get_whose_answer_waits_sees_a_stop_in_its_response_step) {
  const std::string bytes = download_get_test_bytes(30000);
  const struct {
    const wchar_t* name;
    bool stop;
  } cases[] = {{L"left_alone.bin", false}, {L"stopped.bin", true}};
  for (const auto& c : cases) {
    const std::string label(c.name, c.name + wcslen(c.name));
    SCOPED_TRACE(label);
    const std::string key = queue(c.name, bytes);
    sarvel::test::fault held;
    held.kind = sarvel::test::fault::hold;
    held.method = "GET";
    emulator.script_fault("/disk/" + label, held);
    emulator.clear_requests();
    take_log();
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->start_plain_get(key, c.name, core->new_request(core->request_url(c.name, false)));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && emulator.held_answers() == 0) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(1u, emulator.held_answers());
    if (c.stop) {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->end_task(key, 2);
    }
    emulator.release_held_answers();
    emulator.clear_faults();
    while (std::chrono::steady_clock::now() < until && (core->find_task(key) || core->async_set.count(key))) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    const std::string text = take_log();
    EXPECT_FALSE(core->find_task(key)) << text;
    EXPECT_EQ(0u, core->async_set.count(key)) << text;
    EXPECT_EQ(!c.stop, boost::filesystem::exists(core->local_path(c.name))) << text;
    if (c.stop) {
      EXPECT_NE(std::string::npos, text.find("GET \"" + label + "\" response cancelled\n")) << text;
      // Filed again, the fetch places the file, over a connection of its own.
      const std::string again = queue(c.name, bytes);
      get(again, c.name);
      EXPECT_FALSE(core->find_task(again));
      EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(c.name)));
      const auto seen = gets();
      ASSERT_EQ(2u, seen.size());
      EXPECT_NE(seen[0].connection, seen[1].connection);
    } else {
      EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(c.name))) << text;
      EXPECT_EQ(1u, gets().size());
    }
  }
}


// A GET whose head cannot go out (nobody listens) is told on the core's request step: the
// task waits for its retry with its step closed.
TEST_F(download_get_test, a_get_whose_head_fails_is_retried_by_its_request_step) {
  const std::string bytes = download_get_test_bytes(1000);
  const std::string key = queue(L"unsent.bin", bytes);
  // A port of this machine that was just let go: nothing answers on it.
  {
    sarvel::test::cloud_emulator gone;
    core->webdav_base = gone.http_origin();
  }
  take_log();
  get(key, L"unsent.bin");
  const std::string text = take_log();
  const auto t = core->find_task(key);
  ASSERT_TRUE(t) << text;
  EXPECT_TRUE(t->is_delayed()) << text;
  EXPECT_FALSE(t->is_running()) << text;
  EXPECT_EQ(0u, core->async_set.count(key)) << text;
  EXPECT_NE(std::string::npos, text.find("GET \"unsent.bin\" request ")) << text;
  EXPECT_FALSE(boost::filesystem::exists(core->local_path(L"unsent.bin")));
}

}  // namespace
}  // namespace sarvel::core::detail
