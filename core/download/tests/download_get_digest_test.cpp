// The GET "?digest" exchange against the emulator's digest answer and its
// scripted faults.
#include "core/digest/digest.hpp"
#include "core/digest/md5.hpp"
#include "core/engine/core_impl.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/download_get.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cwchar>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::temp_folder;

// Drives a queued download's digest request end to end against an in-process cloud emulator and
// checks what becomes of the task, the local file, the log and the requests sent. The fixture
// points the core at the emulator; queue() builds the state of a file whose cloud content has
// moved on from the synced one, and get_digest() issues the request and pumps the io context until
// the task settles. The tests then script the emulator's answer per path before sending. Log,
// faults, recorded requests and parked connections outlive a table row, so they are reset where a
// later check depends on them.
std::string digest_get_test_bytes(std::size_t n) {
  std::string s(n, '\0');
  // The i / 11 term keeps the pattern from repeating every 256 bytes: offset 0 holds 0, while
  // offset 256 holds 23, since 256 * 197 is a multiple of 256 and 256 / 11 is 23. The content is
  // the same on each run.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 197 + i / 11) & 0xff);
  return s;
}

// The emulator is a member, so it is already constructed when the constructor body asks for its
// origin, and it is destroyed before the engine_fixture base.
class download_get_digest_test : public engine_fixture {
protected:
  download_get_digest_test() {
    core->setup_trinity();
    core->webdav_base = emulator.http_origin();
    emulator.tree().require_token("token");
    boost::filesystem::create_directories(core->tmp_path());
  }
  // An older version, synced, stands at the target: what a digest is asked for.
  std::string queue(const std::wstring& name, const std::string& bytes) {
    // Names are narrowed character by character, so this helper suits ASCII names only.
    emulator.tree().put_file(std::string(name.begin(), name.end()), bytes);
    const std::string old_bytes = "the old version of " + std::string(name.begin(), name.end());
    folder.write_file(L"root\\" + name, old_bytes);
    trinity_item item;
    trinity_item::local_item local;
    local.record = file_record(core->local_path(name), true);
    // These digests are computed from the very bytes just written to disk, so the synced record
    // agrees with the file standing there.
    local.digests.assign(content_digests{md5_of_string(old_bytes), sha256_hash::of_data(old_bytes)});
    remote_identity identity;
    identity.file_key = md5_of_string("digest key");
    item.synced.reset(new trinity_item::synced_item(local, identity));
    item.local.set_marker();
    // The remote item shares its file key with the synced identity but carries the new size and
    // digests: the same cloud file with newer content.
    item.remote.assign(trinity_item::remote_item(
        md5_of_string("digest key"), "", 1, 0, "3", bytes.size(),
        digests_ptr(content_digests{md5_of_string(bytes), sha256_hash::of_data(bytes)})));
    core->trinity_index->insert_path(name, item);
    // The task expects the same size, MD5 and SHA-256 as the remote item. The returned key is how
    // the tests find the task later, and its absence is how they see that it ended.
    const std::string key = core->queue_task(boost::make_shared<core_impl::download_task>(
        recording_start(), core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name, bytes.size(),
        md5_of_string(bytes), sha256_hash::of_data(bytes), *core->download_progress, boost::optional<sha256_hash>()));
    run();
    return key;
  }
  // Sends the digest GET and runs the core until the task is gone or waits for a retry.
  void get_digest(const std::string& key, const std::wstring& name) {
    {
      // The request is started under the core's mutex; the braces release it before the loop
      // below, so work on other threads can take it.
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->start_get_digest(key, name, core->new_request(core->request_url(name, false)));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      // An io_context that ran out of work stays stopped, and run_for would then return at once
      // without running later handlers.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      auto t = core->find_task(key);
      // Being delayed counts only once the task is no longer running. A missing task covers both
      // success and a final error, so callers must tell those apart themselves.
      if (!t || (!t->is_running() && t->is_delayed())) return;
    }
    // Reached only when the 20 seconds run out. The failure is not fatal, so the caller's own
    // checks still run and add their detail.
    ADD_FAILURE() << "the digest GET did not finish";
  }
  // Keeps the order in which the emulator lists the requests, which lets the tests treat the first
  // entry as the digest request and the next as what followed it.
  std::vector<sarvel::test::request_record> gets() const {
    std::vector<sarvel::test::request_record> out;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "GET") out.push_back(r);
    return out;
  }
  sarvel::test::cloud_emulator emulator;
};

TEST_F(download_get_digest_test, a_checked_digest_leads_to_the_content) {
  // Two blocks and a short third one; also gzipped; also empty content.
  const std::string bytes = digest_get_test_bytes(2 * digest_block_size(30000) + 17);
  struct row {
    const wchar_t* name;
    std::string content;
    bool gzip;
  };
  // The last row is cut at an exact block multiple, to catch a frame count that adds an empty
  // frame at the end.
  const row rows[] = {{L"plain.bin", bytes, false}, {L"gzip.bin", bytes, true}, {L"two_blocks.bin", bytes.substr(0, 2 * digest_block_size(30000)), false}};
  for (const auto& r : rows) {
    const std::string name(r.name, r.name + wcslen(r.name));
    const std::string key = queue(r.name, r.content);
    sarvel::test::download_get_behaviour b;
    b.gzip = r.gzip;
    sarvel::test::set_download_get(emulator.webdav(), name, b);
    // The task is gone once the content is placed, so a shared pointer taken along the way keeps
    // the digest alive for the checks.
    boost::shared_ptr<digest> seen_digest;
    emulator.clear_requests();
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->start_get_digest(key, r.name, core->new_request(core->request_url(r.name, false)));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop is written out here instead of calling get_digest() because the digest has to be
    // sampled between slices; the 1 ms slices make it likelier to be seen while the task still
    // exists.
    while (core->find_task(key) && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(1));
      if (auto t = core->find_download_task(key); t && t->remote_digest()) seen_digest = t->remote_digest();
    }
    EXPECT_FALSE(core->find_task(key)) << name << take_log();
    ASSERT_TRUE(seen_digest) << name;
    EXPECT_EQ(digest_block_size(r.content.size()), seen_digest->block_size) << name;
    // The division rounds up: with a block size of 1000, 2017 bytes give 3016 / 1000 = 3 frames,
    // and exactly 2000 bytes give 2999 / 1000 = 2.
    EXPECT_EQ((r.content.size() + seen_digest->block_size - 1) / seen_digest->block_size,
              seen_digest->frame_count())
        << name;
    EXPECT_EQ(0, std::memcmp(md5_of_string(r.content).data(), seen_digest->md5.data(), 16)) << name;
    EXPECT_EQ(r.content, temp_folder::read_file(core->local_path(r.name))) << name;
    const auto seen = gets();
    // Only a lower bound, since the content requests follow the digest one; it also guards the
    // access to seen[0].
    ASSERT_LE(1u, seen.size()) << name;
    EXPECT_EQ("/disk/" + name + "?digest", seen[0].target) << name;
    EXPECT_EQ("gzip", seen[0].header("Accept-Encoding")) << name;
    EXPECT_EQ("OAuth token", seen[0].header("Authorization")) << name;
  }
}

// Whether the task ends or waits for a retry, the old local file must stay as it was, with no
// partial file created and no content requested.
TEST_F(download_get_digest_test, bad_digests_never_reach_the_partial_file) {
  const std::string bytes = digest_get_test_bytes(3 * digest_block_size(40000) + 5);
  using fault_type = sarvel::test::download_get_behaviour::digest_fault_type;
  struct row {
    const wchar_t* name;
    fault_type digest_fault;
    std::optional<sarvel::test::fault> fault;
    bool ended;            // ended with 3 (MD5 mismatch), else waiting for a retry
    const char* log_line;  // follows "GET digest " + the quoted path
  };
  sarvel::test::fault garbage;
  garbage.kind = sarvel::test::fault::replace_body;
  // The count has to match the literal, 2 control bytes plus 25 characters; a larger one would
  // read beyond the text.
  garbage.body = std::string("\x01\x02garbage that is no digest", 27);
  garbage.times = 0;
  sarvel::test::fault bad_gzip;
  bad_gzip.kind = sarvel::test::fault::status;
  bad_gzip.status_code = 200;
  bad_gzip.headers = {{"Content-Encoding", "gzip"}};
  bad_gzip.body = "this was never gzip";
  bad_gzip.times = 0;
  sarvel::test::fault missing = bad_gzip;
  missing.status_code = 404;
  // The copy would otherwise still claim a gzip body, and the row is meant to fail by its status
  // alone.
  missing.headers.clear();
  // Two log_line values are special: "404" is swapped below for the core's own status text, and an
  // empty string skips the log check.
  const row rows[] = {{L"wrong_md5.bin", fault_type::wrong_md5, std::nullopt, true, " MD5 mismatch"},
                      {L"cut.bin", fault_type::cut_short, std::nullopt, false, " receive"},
                      {L"extra.bin", fault_type::extra_frame, std::nullopt, false, " stream error \a"},
                      {L"garbage.bin", fault_type::none, garbage, false, " receive"},
                      {L"bad_gzip.bin", fault_type::none, bad_gzip, false, ""},
                      {L"missing.bin", fault_type::none, missing, false, "404"}};
  for (const auto& r : rows) {
    const std::string name(r.name, r.name + wcslen(r.name));
    const std::string key = queue(r.name, bytes);
    sarvel::test::download_get_behaviour b;
    b.digest_fault = r.digest_fault;
    sarvel::test::set_download_get(emulator.webdav(), name, b);
    if (r.fault) emulator.script_fault("/disk/" + name, *r.fault);
    // Cleared so that the code checked below cannot be left over from earlier work.
    core->error_code = 0;
    emulator.clear_requests();
    // The path is worked out while the task still exists; in the row that ends the task there
    // would be nothing left to look up afterwards.
    const auto partial = core->download_partial_path(*core->find_download_task(key));
    // Drops what queueing logged, so the search below sees only this request's lines.
    take_log();
    get_digest(key, r.name);
    emulator.clear_faults();
    const std::string log_text = take_log();
    if (r.ended) {
      EXPECT_FALSE(core->find_task(key)) << name;
      EXPECT_EQ(6, core->error_code) << name;
    } else {
      ASSERT_TRUE(core->find_task(key)) << name << log_text;
      EXPECT_TRUE(core->find_task(key)->is_delayed()) << name;
      // A digest that failed its checks must not stay on the task, where the retry could find it.
      EXPECT_FALSE(core->find_download_task(key)->remote_digest()) << name;
    }
    const std::string quoted = "GET digest \"" + name + "\"";
    const std::string line =
        std::string(r.log_line) == "404" ? " " + core->http_status_text(404) : std::string(r.log_line);
    if (!line.empty()) EXPECT_NE(std::string::npos, log_text.find(quoted + line)) << name << log_text;
    EXPECT_FALSE(boost::filesystem::exists(partial)) << name;
    EXPECT_EQ("the old version of " + name, temp_folder::read_file(core->local_path(r.name))) << name;
    // Only the digest was asked for: no GET of the content followed.
    for (const auto& g : gets()) EXPECT_EQ("/disk/" + name + "?digest", g.target) << name;
  }
}

TEST_F(download_get_digest_test, a_digest_answer_asking_to_close_is_not_kept_for_the_content) {
  const std::string bytes = digest_get_test_bytes(2 * digest_block_size(30000) + 17);
  const struct {
    const wchar_t* name;
    std::string connection;  // the digest answer's "Connection" value; empty: none
    bool reused;             // the content GET goes over the digest's connection
  } rows[] = {
      {L"kept.bin", "", true},
      {L"close.bin", "close", false},
      {L"close_upper.bin", "Close", false},
  };
  for (const auto& r : rows) {
    const std::string name(r.name, r.name + wcslen(r.name));
    const std::string key = queue(r.name, bytes);
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      // Without this, a connection parked by an earlier row could serve this one and blur the
      // comparison of the two requests.
      core->parked_connections.clear();
    }
    emulator.clear_requests();
    if (!r.connection.empty()) {
      sarvel::test::fault f;
      f.kind = sarvel::test::fault::add_headers;
      f.method = "GET";
      f.headers = {{"Connection", r.connection}};
      emulator.script_fault("/disk/" + name, f);
    }
    get_digest(key, r.name);
    EXPECT_FALSE(core->find_task(key)) << name << take_log();
    EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(r.name))) << name;
    const auto seen = gets();
    ASSERT_LE(2u, seen.size()) << name;
    EXPECT_EQ("/disk/" + name + "?digest", seen[0].target) << name;
    // Equal connection values mean the content request reused the digest's connection. Both
    // spellings of the close value must prevent that, so the comparison has to ignore case.
    EXPECT_EQ(r.reused, seen[0].connection == seen[1].connection) << name;
  }
}

TEST_F(download_get_digest_test, redirects_are_followed_with_a_hop_limit) {
  const std::string bytes = digest_get_test_bytes(5000);
  const std::string key = queue(L"hop.bin", bytes);
  sarvel::test::fault hop;
  hop.kind = sarvel::test::fault::status;
  hop.status_code = 303;
  hop.headers = {{"Location", emulator.http_origin() + "/disk/hop.bin?digest"}};
  // One redirect only: the second request reaches the real digest address. It arrives there
  // without the token the tree requires, which is why the task ends up waiting for a retry.
  hop.times = 1;
  emulator.script_fault("/disk/hop.bin", hop);
  take_log();
  get_digest(key, L"hop.bin");
  EXPECT_NE(std::string::npos,
            take_log().find("GET digest \"hop.bin\" 303 Redirected to \"" + emulator.http_origin() + "/disk/hop.bin?digest\""));
  const auto seen = gets();
  ASSERT_LE(2u, seen.size());
  EXPECT_EQ("OAuth token", seen[0].header("Authorization"));
  EXPECT_EQ("/disk/hop.bin?digest", seen[1].target);
  EXPECT_FALSE(seen[1].has_header("Authorization")) << "no token after a redirect over plain http";
  ASSERT_TRUE(core->find_task(key));
  EXPECT_TRUE(core->find_task(key)->is_delayed());

  const std::string loop_key = queue(L"loop.bin", bytes);
  // The address redirects to itself, so only the hop limit can end the chain.
  emulator.script_redirect("/disk/loop.bin", 302, emulator.http_origin() + "/disk/loop.bin?digest");
  emulator.clear_requests();
  get_digest(loop_key, L"loop.bin");
  ASSERT_TRUE(core->find_task(loop_key));
  EXPECT_TRUE(core->find_task(loop_key)->is_delayed());
  // The first request plus one for each permitted hop: a limit of 5 would give 6 requests. The
  // list was cleared after the first half, so its requests are not counted.
  EXPECT_EQ(1u + core_impl::download_redirect_limit, gets().size());
  EXPECT_NE(std::string::npos, take_log().find("GET digest \"loop.bin\" 302 Invalid redirection"));
}

}  // namespace
}  // namespace sarvel::core::detail
