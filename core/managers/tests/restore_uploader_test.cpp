// The restore upload against the emulator: one file at a time in the order of
// their SHA-256, resumed from what the service holds, retried after network
// failures, dropped after other failures or too many attempts.
#include "core/managers/restore_uploader.hpp"

#include "core/managers/tests/digest_texts.hpp"
#include "core/managers/tests/transfer_fixture.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

using transfer_test::md5_hex;
using transfer_test::sha256_hex;

// Faults use this as a prefix, while the helpers that list requests compare it whole.
const char* const restore_path = "/v1/disk/restore/upload";
// chain() compares exactly these 15 characters, so a change of length has to be made there as
// well.
const char* const link_path = "/upload-target/";

// Contents ordered by their SHA-256 text, as the uploader serves them.
std::vector<std::string> contents_by_sha256(std::vector<std::string> contents) {
  // Tests use the result by index: contents[0] is the one served first, whatever seed made it.
  std::sort(contents.begin(), contents.end(),
            [](const std::string& a, const std::string& b) { return sha256_hex(a) < sha256_hex(b); });
  return contents;
}

std::string restore_query(const std::string& bytes) {
  // The order of the names matters, as this text is both compared with the query sent and used to
  // pin a fault to one content.
  return "md5=" + md5_hex(bytes) + "&sha256=" + sha256_hex(bytes) + "&size=" + std::to_string(bytes.size());
}

test::fault link_request_fault(test::fault::kind_type kind, const std::string& bytes = {}) {
  test::fault f;
  f.kind = kind;
  f.method = "PUT";
  f.path_prefix = restore_path;
  // Without bytes the fault takes the next link request of whichever file comes; with bytes it
  // waits for that content's own request.
  if (!bytes.empty()) f.query = restore_query(bytes);
  return f;
}

test::fault body_fault(test::fault::kind_type kind, std::size_t after) {
  test::fault f;
  f.kind = kind;
  f.method = "PUT";
  f.path_prefix = link_path;
  // For a dropped body this is the number of bytes the service keeps: 1000 here makes the later
  // resume start at offset 1000.
  f.bytes = after;
  return f;
}

// A HEAD answer of 200 or 404 with the "Content-Length" given.
test::fault head_answer(unsigned status, const std::string& length) {
  test::fault f;
  f.kind = test::fault::status;
  f.method = "HEAD";
  f.path_prefix = link_path;
  f.status_code = status;
  f.body = "";
  // An empty length leaves the header out, as for a link that is gone.
  if (!length.empty()) f.headers = {{"Content-Length", length}};
  return f;
}

class restore_uploader_test : public transfer_fixture {
protected:
  restore_uploader_test() : unwritten_log(0xA00000, 0, 1) {}

  // Each test picks its delay to suit what it proves: short where a waiting file should come back
  // soon, long where a retry must not hide a failure.
  boost::shared_ptr<restore_uploader> make(std::chrono::milliseconds retry_delay) {
    return boost::make_shared<restore_uploader_impl>(pool.get_io_service(), client, token, unwritten_log,
                                                     emulator.https_origin(),
                                                     boost::posix_time::milliseconds(retry_delay.count()));
  }

  void offer(restore_uploader& up, const std::string& bytes) {
    // Each offer writes a new file, r1.bin, r2.bin and so on, so the same content offered twice
    // has two paths and can be recognised as a duplicate by its digests alone.
    const auto path = local.write_file(L"r" + std::to_wstring(++files) + L".bin", bytes);
    up.upload(path, md5_hex(bytes), sha256_hex(bytes), bytes.size());
  }

  // Waits until no file waits any more; the other ids it saw are kept.
  bool settle(restore_uploader& up, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Reading the ids takes them from the uploader, so the poll has to keep them or the checks on
    // events would miss some. Id 5064 is different: it is given again as long as files wait. Tests
    // look for restored content right after this returns, so they rely on 5064 lasting until the
    // current file is done.
    return test::wait_until(
        [&] {
          bool waiting = false;
          for (const auto id : up.telemetry_events()) {
            if (id == 5064)
              waiting = true;
            else
              events.push_back(id);
          }
          return !waiting;
        },
        limit);
  }

  bool restored(const std::string& bytes) {
    // The lookup goes by digest, and the bytes are then compared, so an entry with wrong content
    // does not pass.
    const auto held = emulator.tree().restored(sha256_hex(bytes));
    return held && *held == bytes;
  }

  // "METHOD path" of the restore requests, the link ids left out.
  std::vector<std::string> chain() const {
    std::vector<std::string> lines;
    // Requests to other paths are skipped, so the expected lists hold just the steps of the
    // restore.
    for (const auto& r : emulator.requests_seen()) {
      if (r.path == restore_path)
        lines.push_back(r.method + " restore");
      else if (r.path.compare(0, 15, link_path) == 0)
        lines.push_back(r.method + " <link>");
    }
    return lines;
  }

  // The SHA-256 of each link request, in the order sent.
  std::vector<std::string> link_requests() const {
    std::vector<std::string> shas;
    for (const auto& r : emulator.requests_seen()) {
      if (r.path != restore_path) continue;
      // Without a '?' find gives npos, and adding 1 wraps to 0, so the whole target is searched
      // and no exception is thrown; a missing name then shows as "?".
      const std::string query = r.target.substr(std::min(r.target.find('?') + 1, r.target.size()));
      shas.push_back(test::query_value(query, "sha256").value_or("?"));
    }
    return shas;
  }

  // No test reads this log; the checks on logged text use the fixture's HTTP log.
  sarvel::core::logging::log_stream unwritten_log;
  // Grows with each settle() until a test clears it, in the order the ids were handed out.
  std::vector<std::int32_t> events;
  int files = 0;
};

TEST_F(restore_uploader_test, files_go_one_at_a_time_in_the_order_of_their_sha256) {
  // Far beyond the 30 seconds settle() allows, so a success here cannot come from a retry.
  auto up = make(std::chrono::seconds(300));
  const auto contents = contents_by_sha256({pattern_bytes(5000, 1), pattern_bytes(6000, 2), pattern_bytes(7000, 3)});
  // Stopping first lets all the files queue up before one is picked. Otherwise the first offer
  // could start at once and the order would be that of arrival.
  up->stop();
  // Offered in reverse, so that the order of arrival cannot pass for the order by digest.
  for (auto it = contents.rbegin(); it != contents.rend(); ++it) offer(*up, *it);
  offer(*up, contents[1]);  // the same content again: queued once
  // One id stands for all the waiting files, and the second call shows that reading it does not
  // use it up.
  EXPECT_EQ(std::vector<std::int32_t>{5064}, up->telemetry_events()) << "files wait while stopped";
  EXPECT_EQ(std::vector<std::int32_t>{5064}, up->telemetry_events());
  EXPECT_TRUE(emulator.requests_seen().empty()) << "nothing starts while stopped";

  up->resume();
  ASSERT_TRUE(settle(*up));
  for (const auto& bytes : contents) EXPECT_TRUE(restored(bytes));
  // Three link requests for four offers: the duplicate caused none.
  EXPECT_EQ((std::vector<std::string>{sha256_hex(contents[0]), sha256_hex(contents[1]), sha256_hex(contents[2])}),
            link_requests());
  EXPECT_EQ((std::vector<std::string>{"PUT restore", "PUT <link>", "PUT restore", "PUT <link>", "PUT restore",
                                      "PUT <link>"}),
            chain());
  // Index of the content whose turn it is. It rises after each body, so a link request and the
  // body after it are checked against the same content.
  std::size_t body = 0;
  for (const auto& r : emulator.requests_seen()) {
    EXPECT_EQ(std::string("OAuth ") + token, r.header("Authorization")) << r.target;
    EXPECT_EQ("gzip", r.header("Accept-Encoding")) << r.target;
    if (r.path == restore_path) {
      const std::string query = r.target.substr(r.target.find('?') + 1);
      EXPECT_EQ(restore_query(contents[body]), query) << "only the content's digests and size";
    } else {
      EXPECT_EQ("true", r.header("X-Disk-Uploader-Wait-Complete-Upload"));
      EXPECT_EQ(contents[body].size(), r.body_size);
      EXPECT_FALSE(r.has_header("Content-Range"));
      ++body;
    }
  }
  // Each file gives 5066 once its link is there and 5067 once its body is accepted, and the next
  // file starts after that.
  EXPECT_EQ((std::vector<std::int32_t>{5066, 5067, 5066, 5067, 5066, 5067}), events);
  EXPECT_TRUE(up->telemetry_events().empty()) << "the ids are handed out once";

  // Nothing remembers a success: the same content is offered again, and the
  // service now holds it, so the link answer ends the file without a body.
  emulator.clear_requests();
  events.clear();
  offer(*up, contents[0]);
  ASSERT_TRUE(settle(*up));
  EXPECT_EQ(std::vector<std::string>{"PUT restore"}, chain());
  EXPECT_TRUE(events.empty());
}

// Each case loses the first body after 1000 bytes, and the answer to HEAD then decides how the
// second try goes. A count strictly between 0 and the size resumes; 0, -5, 20000, 20001 and a 404
// lead to a new link and a full body.
TEST_F(restore_uploader_test, a_kept_link_resumes_from_what_the_service_holds) {
  struct test_case {
    const char* name;
    std::vector<test::fault> head;       // how the HEAD is answered; none: the bytes held
    bool resumes;                        // else a new link within the same attempt
  };
  const std::size_t size = 20000;
  const test_case cases[] = {
      {"from the bytes held", {}, true},
      {"nothing held", {head_answer(200, "0")}, false},
      {"the link is gone", {head_answer(404, "")}, false},
      {"a negative count", {head_answer(200, "-5")}, false},
      {"all of it", {head_answer(200, std::to_string(size))}, false},
      {"more than the file", {head_answer(200, std::to_string(size + 1))}, false},
  };
  unsigned seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_requests();
    emulator.clear_faults();
    events.clear();
    // A new seed per case is needed: content restored by an earlier case is already held by the
    // service, and its link answer would end the file before a body is sent.
    const std::string bytes = pattern_bytes(size, ++seed);
    // The service keeps the first 1000 bytes of the first attempt.
    emulator.script_next_fault(body_fault(test::fault::drop_request_body, 1000));
    // The HEAD fault cannot be used up by the PUT before it, since faults are matched by method.
    // With none scripted the emulator reports the 1000 bytes it kept.
    for (const auto& f : c.head) emulator.script_next_fault(f);
    auto up = make(std::chrono::milliseconds(200));
    offer(*up, bytes);
    ASSERT_TRUE(settle(*up));
    EXPECT_TRUE(emulator.unfired_faults().empty());
    EXPECT_TRUE(restored(bytes)) << "the network failure waited and came back";
    const auto seen = emulator.requests_seen();
    ASSERT_FALSE(seen.empty());
    const auto& last = seen.back();
    if (c.resumes) {
      EXPECT_EQ((std::vector<std::string>{"PUT restore", "PUT <link>", "HEAD <link>", "PUT <link>"}), chain());
      // The last position is inclusive: bytes 1000 to 19999 are 19000 bytes, which is the body
      // size checked next.
      EXPECT_EQ("bytes 1000-19999/20000", last.header("Content-Range"));
      EXPECT_EQ(size - 1000, last.body_size);
    } else {
      EXPECT_EQ((std::vector<std::string>{"PUT restore", "PUT <link>", "HEAD <link>", "PUT restore", "PUT <link>"}),
                chain());
      EXPECT_FALSE(last.has_header("Content-Range"));
      EXPECT_EQ(size, last.body_size);
    }
    // 5066 counts links obtained, not bodies sent: a resume sends two bodies over one link and
    // gives one id, a fresh link gives a second.
    EXPECT_EQ(c.resumes ? 1u : 2u, std::count(events.begin(), events.end(), 5066));
    // The dropped body gives no 5067; the one that completes does.
    EXPECT_EQ(1u, std::count(events.begin(), events.end(), 5067));
  }
  const std::string logged = http_log.text();
  // The 404 comes from the case whose link is gone; the log covers all the cases.
  EXPECT_NE(std::string::npos, logged.find("REST_UPLOAD 404 HEAD")) << logged;
  EXPECT_EQ(std::string::npos, logged.find("sign=")) << "a link's signed query stays out of the log";
}

// An HTTP answer, even a 500, ends the file, and so does an answer without a usable link. Just a
// lost connection makes a file wait.
TEST_F(restore_uploader_test, failures_other_than_the_network_drop_the_file) {
  struct test_case {
    const char* name;
    test::fault fault;
    std::vector<std::string> chain;
    // Compared whole: a refused link request gives 5065, an unusable answer gives nothing, and a
    // refused body leaves the 5066 of its link without a 5067.
    std::vector<std::int32_t> events;
  };
  auto refused = link_request_fault(test::fault::status);
  refused.status_code = 400;
  refused.body = "{\"error\":\"FieldValidationError\",\"message\":\"m\",\"description\":\"d\"}";
  refused.headers = {{"Content-Type", "application/json"}};
  auto no_link = link_request_fault(test::fault::replace_body);
  no_link.body = "{}";
  // The link object is there but lacks the address, which must end the file just as a missing
  // object does.
  auto no_href = link_request_fault(test::fault::replace_body);
  no_href.body = "{\"upload_link\":{\"method\":\"PUT\"}}";
  auto body_refused = body_fault(test::fault::status, 0);
  body_refused.status_code = 500;
  body_refused.body = "{\"error\":\"InternalError\",\"message\":\"m\",\"description\":\"d\"}";
  const test_case cases[] = {
      {"the link request is refused", refused, {"PUT restore"}, {5065}},
      {"a link answer without a link", no_link, {"PUT restore"}, {}},
      {"a link without href", no_href, {"PUT restore"}, {}},
      {"the body is refused", body_refused, {"PUT restore", "PUT <link>"}, {5066}},
  };
  unsigned seed = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_requests();
    events.clear();
    emulator.script_next_fault(c.fault);
    // A file that waited would be back at once.
    auto up = make(std::chrono::milliseconds(1));
    const std::string bytes = pattern_bytes(3000, ++seed);
    offer(*up, bytes);
    ASSERT_TRUE(settle(*up)) << "nothing waits: the file is gone";
    EXPECT_TRUE(emulator.unfired_faults().empty());
    // The exact list also proves that no second attempt followed, despite the delay of one
    // millisecond.
    EXPECT_EQ(c.chain, chain());
    EXPECT_EQ(c.events, events);
    EXPECT_FALSE(restored(bytes));
  }
}

TEST_F(restore_uploader_test, a_file_is_tried_21_times) {
  auto dropped = link_request_fault(test::fault::close_after);
  // The fault has to hit each of the 21 attempts, so it is not limited to one request and stays
  // until it is cleared at the end.
  dropped.times = 0;
  emulator.script_fault(restore_path, dropped);
  // 21 waits of 10 milliseconds add up to about 0.2 seconds, well within the limit of settle().
  auto up = make(std::chrono::milliseconds(10));
  offer(*up, pattern_bytes(2000, 50));
  ASSERT_TRUE(settle(*up)) << "the 22nd pick drops the file";
  EXPECT_EQ(21u, link_requests().size());
  // A lost connection gives no 5065, unlike a refused link request.
  EXPECT_TRUE(events.empty());
  emulator.clear_faults();
}

TEST_F(restore_uploader_test, a_network_failure_waits_for_the_timer) {
  // A link request that loses its connection: the file waits, then asks again.
  {
    const std::string bytes = pattern_bytes(4000, 60);
    emulator.script_next_fault(link_request_fault(test::fault::close_after));
    auto up = make(std::chrono::milliseconds(200));
    offer(*up, bytes);
    ASSERT_TRUE(settle(*up));
    EXPECT_TRUE(restored(bytes));
    // The first attempt got no link, so there is nothing to ask by HEAD and the second one starts
    // with a new link request.
    EXPECT_EQ((std::vector<std::string>{"PUT restore", "PUT restore", "PUT <link>"}), chain());
  }
  // The timer runs out while another file is on its way: the waiting one
  // comes back with a later timer, once the queue is empty.
  emulator.clear_requests();
  const auto contents = contents_by_sha256({pattern_bytes(30000, 61), pattern_bytes(30000, 62)});
  // Both body faults match the same requests and are used in the order scripted: the drop takes
  // the body of contents[0], the stall that of contents[1].
  emulator.script_next_fault(body_fault(test::fault::drop_request_body, 500));
  auto stalled = body_fault(test::fault::stall_request_body, 100);
  // Five times the retry delay below, so the timer of the first file runs out while the second is
  // still being sent.
  stalled.duration = std::chrono::milliseconds(1500);
  emulator.script_next_fault(stalled);
  auto up = make(std::chrono::milliseconds(300));
  up->stop();
  offer(*up, contents[0]);
  offer(*up, contents[1]);
  up->resume();
  ASSERT_TRUE(test::wait_until([&] { return restored(contents[0]) && restored(contents[1]); }, std::chrono::seconds(20)))
      << "the file that failed first is not left waiting";
  EXPECT_TRUE(emulator.unfired_faults().empty());
  const auto shas = link_requests();
  ASSERT_EQ(2u, shas.size()) << "the first file went on with its kept link";
  EXPECT_EQ(sha256_hex(contents[0]), shas[0]);
  EXPECT_EQ(sha256_hex(contents[1]), shas[1]);
  // The second file runs to its end between the failure of the first and its return. The last two
  // steps are the first file's, over the link it kept.
  EXPECT_EQ((std::vector<std::string>{"PUT restore", "PUT <link>", "PUT restore", "PUT <link>", "HEAD <link>",
                                      "PUT <link>"}),
            chain());
  EXPECT_TRUE(settle(*up));
}

TEST_F(restore_uploader_test, a_resume_after_a_stop_brings_the_waiting_files_back) {
  const auto contents = contents_by_sha256({pattern_bytes(4000, 70), pattern_bytes(4000, 71)});
  // Pinned to the first content, so the second file's link request goes through.
  emulator.script_next_fault(link_request_fault(test::fault::close_after, contents[0]));
  // The stop below has to come before this second is over, or the first file could be asked for
  // again ahead of it.
  auto up = make(std::chrono::seconds(1));
  up->stop();
  offer(*up, contents[0]);
  offer(*up, contents[1]);
  up->resume();
  // The second file's link request shows that the first one failed and waits.
  ASSERT_TRUE(test::wait_until([&] { return link_requests().size() == 2; }, std::chrono::seconds(10)));
  up->stop();  // the network went away
  // The second file's body may still be on its way at the stop; stopping keeps new files from
  // starting but does not cut off this one.
  ASSERT_TRUE(test::wait_until([&] { return restored(contents[1]); }, std::chrono::seconds(10)))
      << "a request in flight at the stop completes";
  offer(*up, contents[0]);  // waiting already: ignored
  up->resume();  // the network is back
  ASSERT_TRUE(test::wait_until([&] { return restored(contents[0]); }, std::chrono::seconds(20)))
      << "the waiting file came back after the network did";
  // The first file appears twice, for its failure and its one return. The extra offer adds no
  // fourth request.
  EXPECT_EQ((std::vector<std::string>{sha256_hex(contents[0]), sha256_hex(contents[1]), sha256_hex(contents[0])}),
            link_requests());
  EXPECT_TRUE(settle(*up));
}

TEST_F(restore_uploader_test, prune_keeps_the_current_file_and_those_with_a_link) {
  // In the order served: C fails in its body (waits with its link), D fails on
  // the network before it has a link, A's link answer is slow (current while
  // pruned), B is queued.
  const auto contents =
      contents_by_sha256({pattern_bytes(8000, 80), pattern_bytes(8000, 81), pattern_bytes(8000, 82),
                          pattern_bytes(8000, 83)});
  const std::string& c_file = contents[0];
  const std::string& d_file = contents[1];
  const std::string& a_file = contents[2];
  const std::string& b_file = contents[3];
  // Not pinned to a content: it takes the first body sent, and that is C's because C is served
  // first.
  emulator.script_next_fault(body_fault(test::fault::drop_request_body, 700));
  emulator.script_next_fault(link_request_fault(test::fault::close_after, d_file));
  auto slow = link_request_fault(test::fault::stall, a_file);
  // The prune has to fall into these two seconds, while A waits for its link answer.
  slow.duration = std::chrono::milliseconds(2000);
  emulator.script_next_fault(slow);
  // Longer than the slow answer: the waiting files come back to an empty queue.
  auto up = make(std::chrono::seconds(3));
  up->stop();
  for (const auto& bytes : contents) offer(*up, bytes);
  up->resume();
  // The third link request is A's, so by now C and D have failed and wait, and B is still queued.
  ASSERT_TRUE(test::wait_until([&] { return link_requests().size() == 3; }, std::chrono::seconds(10)));
  up->prune();
  ASSERT_TRUE(settle(*up));
  EXPECT_TRUE(emulator.unfired_faults().empty());
  EXPECT_TRUE(restored(a_file)) << "the current file";
  EXPECT_TRUE(restored(c_file)) << "a waiting file with a link";
  EXPECT_FALSE(restored(d_file)) << "a waiting file without a link";
  EXPECT_FALSE(restored(b_file)) << "a queued file without a link";
  // C is listed once because it came back with its kept link, D once for its failure, and B not at
  // all.
  EXPECT_EQ((std::vector<std::string>{sha256_hex(c_file), sha256_hex(d_file), sha256_hex(a_file)}), link_requests());
  const auto seen = emulator.requests_seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ("HEAD", seen[seen.size() - 2].method) << "the kept link was asked what it holds";
  // 700 bytes were kept, so the rest is 7300 bytes, positions 700 to 7999.
  EXPECT_EQ("bytes 700-7999/8000", seen.back().header("Content-Range"));
}

// The pending retry must not keep the uploader alive or act after its last owner is gone.
TEST_F(restore_uploader_test, nothing_runs_after_the_owner_let_go) {
  emulator.script_next_fault(link_request_fault(test::fault::close_after));
  auto up = make(std::chrono::milliseconds(300));
  const std::string bytes = pattern_bytes(3000, 90);
  offer(*up, bytes);
  // Wait for the request first, so that the uploader is dropped with a file under way and not
  // before it started.
  ASSERT_TRUE(test::wait_until([&] { return link_requests().size() == 1; }, std::chrono::seconds(10)));
  // Whether the failure arrived before or after: no timer and no handler acts for the dropped uploader.
  up.reset();
  // Five times the retry delay, so a timer that survived would have sent a second link request by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(std::vector<std::string>{"PUT restore"}, chain()) << "the waiting file was not asked for again";
  EXPECT_FALSE(restored(bytes));
}

}  // namespace
}  // namespace sarvel::core::detail
