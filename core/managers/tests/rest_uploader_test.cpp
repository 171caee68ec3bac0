/*
 * Drives the uploader, and the upload manager built over it, against a local cloud emulator and
 * compares the requests the emulator saw with the expected chain. The usual path is: a test writes
 * a local file, makes a task for it, scripts faults or cloud content, starts the upload and blocks
 * on a future while pool threads do the work. Afterwards it reads the error code, the task's own
 * error, the request list and the stored bytes. Faults, requests and stored files live in one
 * emulator per test, so tests that loop over cases clear the recorded requests or faults between
 * runs and give each case fresh content and a new cloud path.
 */
#include "core/managers/rest_uploader.hpp"
#include "core/managers/tests/digest_texts.hpp"
#include "core/managers/upload_manager.hpp"

#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/http/tests/test_log.hpp"
#include "core/protocol/public_url_manager.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/tasks/task2.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/errors.hpp"
#include "core/util/hash.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_text.hpp"
#include "tools/test_support/pattern_bytes.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <functional>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

// The emulator is told to require this token and the clients are built with it, so the same
// constant also gives the expected "OAuth " header value.
constexpr const char* token = "tok-up-7c1";

using transfer_test::sha256_hex;
using transfer_test::md5_hex;

// Stands in where the public URL manager needs a telemetry sink; events are dropped, so no test
// can depend on them.
class quiet_telemetry : public telemetry_events {
public:
  void count_event_id(std::uint64_t) override {}
  void report_event_id_with_param(std::uint64_t, const std::string&) override {}
};


// Members are destroyed in reverse order of declaration: the uploader and the client go before the
// emulator and the pool they were built on. Keep the pool first when adding members.
class rest_uploader_test : public ::testing::Test {
protected:
  rest_uploader_test() {
    // The handlers run on these threads, which leaves the test's thread free to block on a future.
    for (int i = 0; i < 2; ++i) pool.add_thread();
    emulator.tree().require_token(token);
    client = http_client::create(pool, {}, {});
    up = make_uploader(pool.get_io_service(), client, token, emulator.https_origin());
  }
  // Runs while the members still exist, so requests left over from a failed test are cancelled
  // before the client, the emulator and the pool go away.
  ~rest_uploader_test() override { client->cancel_all(); }

  // Writes the bytes to a local file and returns a task that points at it. The ids count up from 1
  // within a test, which matters to the manager tests, where a cancel finds its upload by task id.
  boost::shared_ptr<task2> file_task(const std::wstring& name, const std::string& bytes, const std::string& cloud) {
    auto task = boost::make_shared<task2>(4, ++last_id);
    task->path = folder.write_file(name, bytes);
    task->cloud_path = cloud;
    return task;
  }

  // Starts one upload and waits for its completion code. The digests and the size come from the
  // bytes argument, not from the file, so pass the same bytes that file_task wrote. The tracker
  // may be left null.
  boost::system::error_code run(const boost::shared_ptr<task2>& task, const std::string& bytes,
                                const boost::shared_ptr<progress_tracker>& tracker = {},
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::promise<boost::system::error_code> done;
    up->upload(task, {}, tracker, [&done](const boost::system::error_code& e) { done.set_value(e); },
               md5_hex(bytes), sha256_hex(bytes), static_cast<std::int64_t>(bytes.size()));
    // Taking the future after the start is fine: if the callback has already run, the promise's
    // shared state holds the value.
    auto future = done.get_future();
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the upload never completed";
      // 999 marks a timeout of the helper itself; no case here expects it, so a hang also shows up
      // as a wrong code.
      return make_core2_error_code(999);
    }
    return future.get();
  }

  // "METHOD path" of every request, with the link ids left out.
  std::vector<std::string> chain() const {
    std::vector<std::string> lines;
    for (const auto& r : emulator.requests_seen()) {
      std::string path = r.path;
      // The prefix is 15 characters long. Link ids are replaced by a fixed word so that a chain
      // can be compared with literal text.
      if (path.compare(0, 15, "/upload-target/") == 0) path = "<link>";
      lines.push_back(r.method + " " + path);
    }
    return lines;
  }

  thread_pool pool;
  test::cloud_emulator emulator;
  test::temp_folder folder;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<uploader> up;
  std::uint32_t last_id = 0;
};

TEST_F(rest_uploader_test, request_chains_end_with_the_file_in_the_cloud) {
  // Content for the occupied names: 3000 bytes can never equal an upload of 70000 or more.
  const std::string other = sarvel::test::pattern_bytes(3000, 9);
  // One row is one upload: the cloud's state before it, the exact requests expected, the
  // completion code and the name under which the bytes are stored.
  struct test_case {
    const char* name;
    std::string cloud;
    // Decides what happens when a different file holds the name: with 0 the upload ends with code
    // 7, with 4 it moves on to a numbered copy name.
    std::int32_t conflict_flags;
    // Puts content straight into the emulator's tree; an empty function means the cloud is left as
    // it is.
    std::function<void(test::cloud_emulator&, const std::string&)> prepare;
    std::vector<std::string> chain;
    int code;
    const char* stored_at;  // where the bytes end up; null: nowhere new
  } cases[] = {
      {"fresh", "/a.bin", 0, {}, {"PUT /v1/disk/resources/upload", "PUT <link>"}, 0, "a.bin"},
      {"content held", "/b.bin", 0,
       [](test::cloud_emulator& e, const std::string& bytes) { e.tree().put_file("elsewhere.bin", bytes); },
       {"PUT /v1/disk/resources/upload"}, 0, "b.bin"},
      {"missing parents", "/p/q/c.bin", 0, {},
       {"PUT /v1/disk/resources/upload", "PUT /v1/disk/resources", "PUT /v1/disk/resources",
        "PUT /v1/disk/resources/upload", "PUT <link>"},
       0, "p/q/c.bin"},
      {"identical file there", "/d.bin", 0,
       [](test::cloud_emulator& e, const std::string& bytes) { e.tree().put_file("d.bin", bytes); },
       {"PUT /v1/disk/resources/upload", "GET /v1/disk/resources"}, 0, "d.bin"},
      {"other file there", "/e.bin", 0,
       [other](test::cloud_emulator& e, const std::string&) { e.tree().put_file("e.bin", other); },
       {"PUT /v1/disk/resources/upload", "GET /v1/disk/resources"}, 7, nullptr},
      {"other file there, copy", "/f.bin", 4,
       [other](test::cloud_emulator& e, const std::string&) {
         // The name and its first copy name are both taken, so three links are asked for: "f.bin",
         // "f (2).bin" and "f (3).bin". The GET that compares the existing file comes once, after
         // the first refusal.
         e.tree().put_file("f.bin", other);
         e.tree().put_file("f (2).bin", other);
       },
       {"PUT /v1/disk/resources/upload", "GET /v1/disk/resources", "PUT /v1/disk/resources/upload",
        "PUT /v1/disk/resources/upload", "PUT <link>"},
       0, "f (3).bin"},
  };
  // The seed changes both length and pattern (70000 bytes, then 70001 and so on). Content the
  // cloud already holds is stored without a body being sent, so repeating bytes from an earlier
  // case would shorten the chain.
  unsigned seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = sarvel::test::pattern_bytes(70000 + seed, seed);
    ++seed;
    if (c.prepare) c.prepare(emulator, bytes);
    // Drops the previous case's requests, so that the chain below belongs to this upload alone.
    emulator.clear_requests();
    auto task = file_task(L"up.bin", bytes, c.cloud);
    task->conflict_flags = c.conflict_flags;
    const auto code = run(task, bytes);
    EXPECT_EQ(c.code, code.value()) << code.message();
    EXPECT_EQ(c.chain, chain());
    if (c.stored_at) {
      const auto stored = emulator.tree().content(c.stored_at);
      ASSERT_TRUE(stored);
      EXPECT_TRUE(*stored == bytes) << "the cloud file equals the local one";
      // The task's cloud path follows the name really used: in the last case "/f.bin" has become
      // "/f (3).bin".
      EXPECT_EQ(std::string("/") + c.stored_at, task->cloud_path);
    } else {
      EXPECT_TRUE(task->error && task->error->failed());
    }
    // The link here is on the emulator's https origin, like the API, so the body request is
    // expected to carry the token too.
    for (const auto& r : emulator.requests_seen()) {
      EXPECT_EQ(std::string("OAuth ") + token, r.header("Authorization")) << r.target;
      EXPECT_EQ("gzip", r.header("Accept-Encoding")) << r.target;
      if (r.path.compare(0, 15, "/upload-target/") == 0) {
        EXPECT_EQ("false", r.header("X-Disk-Uploader-Wait-Complete-Upload"));
        // The whole file goes in one request: no case here resumes.
        EXPECT_EQ(bytes.size(), r.body_size);
      }
    }
  }
}

// Scripts one faulty answer per case, either to the link request or to the body, and checks the
// code, whether a body was sent, and what the task keeps of the error.
TEST_F(rest_uploader_test, bad_answers_fail_the_step) {
  struct test_case {
    const char* name;
    std::vector<test::fault> faults;  // for the next requests, in order
    int code;
    // Tells failures before the body from those after it: a link answer that cannot be used must
    // end the upload without a request to a link.
    bool body_sent;
  };
  // Builds an error or an unusual success answer for requests whose path starts with the given
  // prefix, so the same helper serves the link step and the body step.
  auto status = [](unsigned code, const std::string& path, const std::string& body) {
    test::fault f;
    f.kind = test::fault::status;
    f.status_code = code;
    f.path_prefix = path;
    f.body = body;
    f.headers = {{"Content-Type", "application/json"}};
    return f;
  };
  // Sets a body but no status code, for the cases where the link answer is valid JSON that lacks a
  // needed part or holds an unusable one.
  auto replaced = [](const std::string& path, const std::string& body) {
    test::fault f;
    f.kind = test::fault::replace_body;
    f.path_prefix = path;
    f.body = body;
    return f;
  };
  const std::string upload = "/v1/disk/resources/upload";
  const test_case cases[] = {
      {"no upload_link", {replaced(upload, "{\"operation_link\":{}}")}, 1, false},
      {"no href", {replaced(upload, "{\"upload_link\":{\"method\":\"PUT\"}}")}, 1, false},
      {"no method", {replaced(upload, "{\"upload_link\":{\"href\":\"https://127.0.0.1:1/x\"}}")}, 1, false},
      // The client ends a URL it cannot parse with its invalid-argument error (10022).
      {"href the parser refuses", {replaced(upload, "{\"upload_link\":{\"href\":\"::\",\"method\":\"PUT\"}}")},
       10022, false},
      {"server error", {status(500, upload, "{\"error\":\"InternalError\"}")}, 2, false},
      {"429, then an answer", {status(429, upload, "{\"error\":\"TooManyRequestsError\"}")}, 0, true},
      {"body refused 507", {status(507, "/upload-target/", "{\"error\":\"InsufficientStorageError\"}")}, 3, true},
      {"body accepted 202", {status(202, "/upload-target/", "{}")}, 20, true},
      {"body 500", {status(500, "/upload-target/", "{}")}, 3, true},
  };
  // Raised before use, so the first case uploads "/bad41.bin". New names and new content keep a
  // case from meeting a file left by an earlier one.
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = sarvel::test::pattern_bytes(5000, ++seed);
    emulator.clear_faults();
    for (const auto& f : c.faults) emulator.script_next_fault(f);
    emulator.clear_requests();
    auto task = file_task(L"bad.bin", bytes, "/bad" + std::to_string(seed) + ".bin");
    const auto code = run(task, bytes);
    EXPECT_EQ(c.code, code.value()) << code.message();
    // Without this a case could pass although its fault was never met. For the 429 case it shows
    // that the refusal did arrive and the upload still ended with code 0.
    EXPECT_TRUE(emulator.unfired_faults().empty());
    bool sent = false;
    for (const auto& r : emulator.requests_seen()) sent = sent || r.path.compare(0, 15, "/upload-target/") == 0;
    EXPECT_EQ(c.body_sent, sent);
    // An error code converts to true when its value is not 0, so the 429 case, which recovers,
    // skips these checks.
    if (code) {
      ASSERT_TRUE(task->error);
      EXPECT_TRUE(task->error->failed());
      // The link's query carries its signature. Both the details and the full text are searched,
      // since either form of the error may be written out.
      EXPECT_EQ(std::string::npos, task->error->details.find("sign=")) << "no link query in a stored error";
      EXPECT_EQ(std::string::npos, task->error->to_string().find("sign="));
    }
    // A refused body keeps the server's HTTP status beside the general code 3, which the 507 and
    // 500 cases share.
    if (c.code == 3) {
      EXPECT_NE(0, task->error->http_status);
    }
    // With a 202 the server has taken the body but not finished with it; the task keeps the
    // operation's address, which came with the link answer.
    if (c.code == 20) {
      EXPECT_FALSE(task->operation_id.empty()) << "the operation link of the link answer";
      EXPECT_NE(std::string::npos, task->operation_id.find("/v1/disk/operations/"));
    }
  }
}

// Checks that both loops of the link step end when the server never gives in: making missing
// folders and trying copy names.
TEST_F(rest_uploader_test, endless_refusals_end_the_chain) {
  test::fault missing;
  missing.kind = test::fault::status;
  missing.status_code = 409;
  // With 0 the fault goes on answering until clear_faults; a single refusal would let the second
  // link request through.
  missing.times = 0;
  missing.method = "PUT";
  missing.body = "{\"error\":\"DiskPathDoesntExistsError\",\"message\":\"m\",\"description\":\"d\"}";
  missing.headers = {{"Content-Type", "application/json"}};
  emulator.script_fault("/v1/disk/resources/upload", missing);
  const std::string bytes = sarvel::test::pattern_bytes(100, 1);
  auto task = file_task(L"loop.bin", bytes, "/x/loop.bin");
  // The first refusal makes the uploader create the parent folders and ask again; the second
  // refusal ends the upload, which gives the two link requests counted below.
  EXPECT_EQ(2, run(task, bytes).value()) << "the folder chain runs once";
  std::size_t links = 0;
  for (const auto& line : chain()) links += line == "PUT /v1/disk/resources/upload" ? 1 : 0;
  EXPECT_EQ(2u, links);

  emulator.clear_faults();
  emulator.clear_requests();
  // The copy keeps the status, method and endless repeat; the error name in the body is what turns
  // the uploader from making folders to trying copy names.
  auto exists = missing;
  exists.body = "{\"error\":\"DiskResourceAlreadyExistsError\",\"message\":\"m\",\"description\":\"d\"}";
  emulator.script_fault("/v1/disk/resources/upload", exists);
  // Same length but another pattern than the local file, so the comparison cannot take it for an
  // identical file and finish with success.
  emulator.tree().put_file("copies.bin", sarvel::test::pattern_bytes(100, 2));
  auto copies = file_task(L"copies.bin", bytes, "/copies.bin");
  copies->conflict_flags = 4;
  // The product's limit is copy number 10,000; the test's uploader stops at 40.
  up = make_uploader(pool.get_io_service(), client, token, emulator.https_origin(), 40);
  EXPECT_EQ(7, run(copies, bytes).value()) << "after the last copy name";
  links = 0;
  for (const auto& line : chain()) links += line == "PUT /v1/disk/resources/upload" ? 1 : 0;
  EXPECT_EQ(40u, links) << "the name itself and the copies 2 to 40";
  ASSERT_TRUE(copies->error);
  // The server's own error name has to survive all the retries; the conditional keeps a missing
  // result from being dereferenced and compares as an empty text.
  EXPECT_EQ("DiskResourceAlreadyExistsError", copies->error->result ? copies->error->result->error : "");
  emulator.clear_faults();
}

// A first attempt is cut in the middle of its body; a second run of the same task must use the
// kept link, ask with a HEAD what has arrived and send just the rest.
TEST_F(rest_uploader_test, a_cut_body_resumes_from_what_the_server_holds) {
  const std::string bytes = sarvel::test::pattern_bytes(200000, 77);
  auto task = file_task(L"big.bin", bytes, "/big.bin");
  test::fault cut;
  cut.kind = test::fault::drop_request_body;
  // The number of body bytes the server takes before it drops the connection, and so the offset
  // the next attempt starts from.
  cut.bytes = 50000;
  cut.method = "PUT";
  cut.path_prefix = "/upload-target/";
  emulator.script_next_fault(cut);
  EXPECT_TRUE(run(task, bytes)) << "the cut body fails the attempt";
  ASSERT_TRUE(task->has_direct_link()) << "the link is kept for the next attempt";
  EXPECT_FALSE(emulator.tree().content("big.bin"));

  emulator.clear_requests();
  // Clears the failure of the first attempt, so the second one starts with no stored error.
  task->error.reset();
  auto tracker = boost::make_shared<progress_tracker>();
  EXPECT_FALSE(run(task, bytes, tracker));
  EXPECT_EQ((std::vector<std::string>{"HEAD <link>", "PUT <link>"}), chain());
  const auto seen = emulator.requests_seen();
  ASSERT_EQ(2u, seen.size());
  // The range's end is inclusive: 50000 to 199999 makes 150000 bytes, the body size checked next,
  // and the last number is the full length.
  EXPECT_EQ("bytes 50000-199999/200000", seen[1].header("Content-Range"));
  EXPECT_EQ(150000u, seen[1].body_size);
  EXPECT_EQ(50000, tracker->resume_offset);
  const auto stored = emulator.tree().content("big.bin");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == bytes);

  // What a HEAD reports that is no offset (nothing held, all of it or more) asks for a new link.
  struct held_case {
    const char* name;
    std::size_t held;
  } held_cases[] = {{"nothing held", 0}, {"as much as the file", 200000}, {"more than the file", 300000}};
  unsigned seed = 78;
  for (const auto& c : held_cases) {
    SCOPED_TRACE(c.name);
    // Content the cloud does not hold yet.
    const std::string fresh = sarvel::test::pattern_bytes(bytes.size(), ++seed);
    auto again = file_task(L"again.bin", fresh, std::string("/again-") + std::to_string(c.held) + ".bin");
    // The cut gives the task a kept link; what the server holds for that link is then overwritten
    // with the case's own amount.
    emulator.script_next_fault(cut);
    EXPECT_TRUE(run(again, fresh));
    ASSERT_TRUE(again->has_direct_link());
    // Cuts the origin off the front and the query off the end. The second argument of substr is a
    // length, hence the position of the question mark minus the origin's size.
    const std::string link_path = again->link_href.substr(emulator.https_origin().size(),
                                                          again->link_href.find('?') - emulator.https_origin().size());
    // The emulator files a partial body under the link's path followed by " link". For the case
    // with 0 bytes the entry is removed rather than left empty.
    if (c.held)
      emulator.tree().set_partial_upload(link_path + " link", sarvel::test::pattern_bytes(c.held, 5));
    else
      emulator.tree().drop_partial_upload(link_path + " link");
    emulator.clear_requests();
    EXPECT_FALSE(run(again, fresh));
    EXPECT_EQ((std::vector<std::string>{"HEAD <link>", "PUT /v1/disk/resources/upload", "PUT <link>"}), chain());
    // After the new link the body starts again from its first byte, so no range is announced.
    EXPECT_FALSE(emulator.requests_seen().back().has_header("Content-Range"));
    const auto kept = emulator.tree().content(again->cloud_path);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(*kept == fresh);
  }
}

// The token belongs to the https origin the uploader was built with. Two ways of leaving that
// origin are tried: a kept link on plain http, and a redirect to it.
TEST_F(rest_uploader_test, a_plain_http_link_goes_without_the_token) {
  const std::string bytes = sarvel::test::pattern_bytes(1000, 3);
  auto task = file_task(L"plain.bin", bytes, "/plain.bin");
  // A link already on the task makes the uploader start with a HEAD to it instead of asking for a
  // new one. The server does not know this link, so the upload then falls back to the usual chain.
  task->link_href = emulator.http_origin() + "/upload-target/none?sign=abc";
  task->link_method = "PUT";
  EXPECT_FALSE(run(task, bytes));
  const auto seen = emulator.requests_seen();
  // Stops the test before the list is indexed, should no request have arrived.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ("HEAD", seen[0].method);
  EXPECT_EQ("http", seen[0].listener);
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_TRUE(emulator.tree().content("plain.bin"));

  // A kept link that redirects to another origin: the hop goes without the token.
  emulator.clear_requests();
  emulator.script_redirect("/hop", 302, emulator.http_origin() + "/upload-target/none");
  auto hopping = file_task(L"hop.bin", sarvel::test::pattern_bytes(1000, 4), "/hop.bin");
  hopping->link_href = emulator.https_origin() + "/hop?sign=abc";
  hopping->link_method = "PUT";
  EXPECT_FALSE(run(hopping, sarvel::test::pattern_bytes(1000, 4)));
  const auto hops = emulator.requests_seen();
  // A lower bound, since the requests of the fallback chain follow the two looked at here.
  ASSERT_GE(hops.size(), 2u);
  EXPECT_EQ("/hop", hops[0].path);
  // The first hop is still on the uploader's own origin and does carry the token, so its absence
  // on the next one is due to the change of origin.
  EXPECT_EQ(std::string("OAuth ") + token, hops[0].header("Authorization"));
  EXPECT_EQ("http", hops[1].listener);
  EXPECT_EQ("HEAD", hops[1].method);
  EXPECT_FALSE(hops[1].has_header("Authorization")) << "the redirect leaves the origin";
}

// A link kept from an earlier run that the server no longer knows: the HEAD is refused, a new
// link takes over, and the log names the refused link without its signed query.
TEST_F(rest_uploader_test, a_stale_kept_link_starts_over_and_its_query_stays_out_of_the_log) {
  test::test_log http_log;
  client->set_log(http_log.stream());
  const std::string bytes = sarvel::test::pattern_bytes(4000, 12);
  auto task = file_task(L"stale.bin", bytes, "/stale.bin");
  // The query holds an easily found marker, so the search in the log at the end can tell whether
  // any part of it was written.
  task->link_href = emulator.https_origin() + "/upload-target/gone?sign=s3cr3t-stale";
  task->link_method = "PUT";
  EXPECT_FALSE(run(task, bytes));
  // The client belongs to the fixture and outlives the local log, so the stream has to be detached
  // before this function returns.
  client->set_log(nullptr);
  EXPECT_EQ((std::vector<std::string>{"HEAD <link>", "PUT /v1/disk/resources/upload", "PUT <link>"}), chain());
  const auto stored = emulator.tree().content("stale.bin");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == bytes);
  const std::string text = http_log.text();
  // The closing quote directly after the path shows that the logged URL ends there, without its
  // query.
  EXPECT_NE(std::string::npos, text.find("404 HEAD \"" + emulator.https_origin() + "/upload-target/gone\"")) << text;
  EXPECT_EQ(std::string::npos, text.find("s3cr3t")) << text;
}

// Adds the full manager over the base fixture's client, pool and emulator. These members are
// destroyed before the base's, so the manager's pointer is released while the service it was given
// still exists.
class upload_manager_test : public rest_uploader_test {
protected:
  // Initialisation follows the order of declaration, so log_buffer has to stay declared before the
  // stream that is built on it.
  upload_manager_test() : log(&log_buffer) {
    ClientInfo info;
    info.token = token;
    stub = make_rest_api_stub(client, token, emulator.https_origin());
    links = make_public_url_manager(stub, boost::make_shared<quiet_telemetry>(), log);
    manager = boost::make_shared<upload_manager_impl>(pool.get_io_service(), client, info, links, log,
                                                      emulator.https_origin());
  }

  // Like run, but without digests: the manager reads the file and calculates them itself. The
  // tracker may be null, as the folder test shows.
  boost::system::error_code run_manager(const boost::shared_ptr<task2>& task,
                                        const boost::shared_ptr<progress_tracker>& tracker) {
    std::promise<boost::system::error_code> done;
    manager->upload_file(task, tracker, [&done](const boost::system::error_code& e) { done.set_value(e); });
    auto future = done.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the upload never completed";
      return make_core2_error_code(999);
    }
    return future.get();
  }

  sarvel::test::locked_log_buffer log_buffer;
  std::ostream log;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<public_url_manager> links;
  boost::shared_ptr<upload_manager_impl> manager;
};

// Follows one file through all of the manager's steps, then uploads it again unchanged to see that
// the digests are not calculated twice.
TEST_F(upload_manager_test, uploads_reads_back_and_publishes) {
  const std::string bytes = sarvel::test::pattern_bytes(90000, 11);
  auto task = file_task(L"shot.png", bytes, "/Shots/shot.png");
  task->publish_after_upload = true;
  auto tracker = boost::make_shared<progress_tracker>();
  EXPECT_FALSE(run_manager(task, tracker));
  // The first link request fails for want of "/Shots", so the folder is made and the link asked
  // for again. The first GET reads the uploaded file back, and the one after the publish request
  // fetches the public URL.
  EXPECT_EQ((std::vector<std::string>{"PUT /v1/disk/resources/upload", "PUT /v1/disk/resources",
                                      "PUT /v1/disk/resources/upload", "PUT <link>", "GET /v1/disk/resources",
                                      "PUT /v1/disk/resources/publish", "GET /v1/disk/resources"}),
            chain());
  const auto stored = emulator.tree().content("Shots/shot.png");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == bytes);
  EXPECT_NE(std::string::npos, task->public_url.find("https://public.quorin.example/d/"));
  ASSERT_TRUE(task->sha256);
  EXPECT_EQ(sha256_hex(bytes), *task->sha256);
  EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), tracker->total);
  EXPECT_FALSE(task->error && task->error->failed());
  const std::string quoted = "\"" + path_to_utf8(task->path) + "\"";
  const std::string text = log_buffer.text();
  std::size_t at = 0;
  for (const char* step : {"upload_manager_impl.upload_file, calculate digest ", "upload_manager_impl.on_hash_calculated ",
                           "upload_manager_impl.request_file_upload ", "upload_manager_impl.on_file_uploaded "}) {
    // Each search starts where the previous step was found, so the steps must appear in this order
    // and not merely be present.
    at = text.find(std::string(step) + quoted, at);
    ASSERT_NE(std::string::npos, at) << step << "\n" << text;
  }

  // Unchanged since: the stored digests are taken over.
  emulator.clear_requests();
  task->publish_after_upload = false;
  // The file is in the cloud by now, and this run is meant to replace it.
  task->overwrite = true;
  // The buffer still holds the first run's lines, which do mention the digest, so the later search
  // starts from this length.
  const std::size_t lines_before = log_buffer.text().size();
  // The copied tracker brings along the total of the first run, which matches the unchanged file;
  // a total that differs from the file's size would fail the upload.
  EXPECT_FALSE(run_manager(task, boost::make_shared<progress_tracker>(*tracker)));
  EXPECT_EQ(std::string::npos, log_buffer.text().find("calculate digest", lines_before));
}

// No local file is involved, so the task is built by hand. One PUT goes out for each level,
// "/Dir", "/Dir/a" and "/Dir/a/b", although the first exists already.
TEST_F(upload_manager_test, a_folder_task_makes_its_folders_and_is_published) {
  emulator.tree().make_folder("Dir");
  auto task = boost::make_shared<task2>(4, 900);
  task->cloud_path = "/Dir/a/b";
  task->set_directory(true);
  task->publish_after_upload = true;
  EXPECT_FALSE(run_manager(task, {}));
  EXPECT_EQ((std::vector<std::string>{"PUT /v1/disk/resources", "PUT /v1/disk/resources", "PUT /v1/disk/resources",
                                      "PUT /v1/disk/resources/publish", "GET /v1/disk/resources"}),
            chain())
      << "the existing folder is tolerated, no read-back of a folder";
  const auto made = emulator.tree().find("Dir/a/b");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->directory);
  EXPECT_FALSE(made->public_url.empty()) << "published";
  EXPECT_FALSE(task->error && task->error->failed());
  EXPECT_EQ(std::string::npos, log_buffer.text().find("upload_manager_impl.")) << "a folder logs no steps";
}

// The manager's own service, run by this thread alone until the upload's work
// is gone: every handler it runs is counted, the hashing's reads among them.
// A progress report from the body's filter reaches the tracker's callback
// from the strand's handler that took it; one more trip through the queue
// per report was a thread wake each. A report the filter's timer adds costs
// two handlers (the timer's and the report's) and one callback, so the bound
// holds however many come. The count ends at the file's size: the service's
// answer to the body is not part of it.
TEST_F(upload_manager_test, progress_reports_reach_the_callback_without_another_queued_handler) {
  // One byte, one small block and a body of many blocks: the bound on handlers has to hold from a
  // single report up to many.
  for (const std::size_t size : {std::size_t(1), std::size_t(4096), std::size_t(70000)}) {
    const std::string bytes = sarvel::test::pattern_bytes(size, 6);
    auto task = file_task(L"counted " + std::to_wstring(size) + L".bin", bytes,
                          "/Counted/" + std::to_string(size) + ".bin");
    boost::asio::io_context io;
    // The HTTP client works on the pool's threads, so this service may have nothing queued while
    // an answer is awaited. The guard keeps run from returning then, until the completion callback
    // releases it.
    auto work = boost::asio::make_work_guard(io);
    ClientInfo info;
    info.token = token;
    auto own = boost::make_shared<upload_manager_impl>(io, client, info, links, log, emulator.https_origin());
    std::size_t callbacks = 0;
    // Starts at -1 so that a tracker that was never called cannot pass for one that reported 0
    // bytes.
    std::int64_t last_done = -1;
    auto tracker = boost::make_shared<progress_tracker>([&](const progress_tracker& p) {
      ++callbacks;
      last_done = p.done;
    });
    // Stays empty if the service runs dry before the upload completes, which sets that apart from
    // a completion without error.
    boost::optional<boost::system::error_code> result;
    own->upload_file(task, tracker, [&](const boost::system::error_code& e) {
      result = e;
      work.reset();
    });
    // The return value is the number of handlers executed, the figure the bound below is about.
    const std::size_t handlers = io.run();
    ASSERT_TRUE(result) << size;
    EXPECT_FALSE(*result) << size;
    const auto stored = emulator.tree().content("Counted/" + std::to_string(size) + ".bin");
    ASSERT_TRUE(stored) << size;
    EXPECT_TRUE(*stored == bytes) << size;
    EXPECT_EQ(static_cast<std::int64_t>(size), last_done) << size;
    ASSERT_GE(callbacks, 3u) << size << ": the total, the first bytes and the end at least";
    // Two handlers are allowed per callback plus three for the rest of the upload: 3 callbacks
    // permit 9 handlers, 10 permit 23.
    EXPECT_LE(handlers, 2 * callbacks + 3) << size << ": " << handlers << " handlers for " << callbacks
                                           << " callbacks";
  }
}

// Holds the body at the server, cancels by task id and expects the completion callback to come
// with an error well before the server would move again.
TEST_F(upload_manager_test, a_cancel_ends_the_step_in_flight) {
  // Nothing registered: nothing happens.
  manager->cancel(12345);
  struct test_case {
    const char* name;
    std::size_t size;
    // How many body bytes the server reads before it stops: 1000 of 300000, or 1 MiB of 64 MiB.
    std::uint64_t held_after;
  };
  // The small body fits the socket's buffers: the client waits for the answer.
  // The large one does not: the client's own write waits for the server.
  const test_case cases[] = {
      {"answer awaited", 300000, 1000},
      {"write held", 64u << 20, 1u << 20},
  };
  int n = 0;
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "slow" + std::to_string(++n) + ".bin";
    const std::string bytes = sarvel::test::pattern_bytes(c.size, 31);
    auto task = file_task(std::wstring(name.begin(), name.end()), bytes, "/" + name);
    test::fault stall;
    stall.kind = test::fault::stall_request_body;
    stall.bytes = c.held_after;
    // Twice as long as the 30 seconds allowed after the cancel, so a completion in time cannot
    // come from the stall running out.
    stall.duration = std::chrono::milliseconds(60000);
    stall.method = "PUT";
    stall.path_prefix = "/upload-target/";
    emulator.script_next_fault(stall);
    // The counter runs on over the cases, so the wait below compares with its value from before
    // this upload.
    const std::size_t stalls_before = emulator.request_body_stalls_begun();
    std::promise<boost::system::error_code> done;
    manager->upload_file(task, {}, [&done](const boost::system::error_code& e) { done.set_value(e); });
    // Two waits in order: first the fault has been matched to the body request, then the server
    // has really stopped reading. Cancelling sooner could hit an earlier step, and the method
    // checked below would differ.
    ASSERT_TRUE(test::wait_until([&] { return emulator.unfired_faults().empty(); }, std::chrono::seconds(30)))
        << "the body is on its way";
    ASSERT_TRUE(test::wait_until([&] { return emulator.request_body_stalls_begun() > stalls_before; },
                                 std::chrono::seconds(30)))
        << "the body never stalled";
    const auto started = std::chrono::steady_clock::now();
    manager->cancel(task->id);
    auto future = done.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30))) << "the cancel ends the body";
    EXPECT_TRUE(future.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_TRUE(task->error);
    // The task names the body step as the one that failed, which shows that the cancel reached the
    // transfer itself.
    EXPECT_EQ("uploader_impl.on_file_uploaded", task->error->method);
    EXPECT_FALSE(emulator.tree().content(name));
    emulator.clear_faults();
  }
}

// Breaks one step per case and checks that the task's error carries the name of the step that
// noticed it, along with the code.
TEST_F(upload_manager_test, failures_name_their_step) {
  struct test_case {
    const char* name;
    // Gets the task and the tracker as well as the emulator, because some failures come from what
    // the caller brings along and not from an answer of the server.
    std::function<void(test::cloud_emulator&, task2&, progress_tracker&)> prepare;
    int code;
    const char* method;
  };
  const test_case cases[] = {
      {"read-back hash differs",
       [](test::cloud_emulator& e, task2&, progress_tracker&) {
         test::fault f;
         f.kind = test::fault::replace_body;
         f.method = "GET";
         f.path_prefix = "/v1/disk/resources";
         f.body = "{\"type\":\"file\",\"size\":1,\"sha256\":\"" + std::string(64, '0') + "\"}";
         e.script_next_fault(f);
       },
       9, "upload_manager_impl.on_file_info"},
      {"read-back without size",
       [](test::cloud_emulator& e, task2&, progress_tracker&) {
         test::fault f;
         f.kind = test::fault::replace_body;
         f.method = "GET";
         f.path_prefix = "/v1/disk/resources";
         // Leaving the size out gives code 1, an answer that cannot be used, where the case above
         // gives 9 for values that disagree.
         f.body = "{\"type\":\"file\",\"sha256\":\"x\"}";
         e.script_next_fault(f);
       },
       1, "upload_manager_impl.on_file_info"},
      {"file changed since its digest", [](test::cloud_emulator&, task2& t, progress_tracker&) {
         t.sha256 = std::string(64, 'a');
         // Equal to the length of the file the loop writes, so the recorded size agrees and the
         // digest alone is what differs.
         t.progress.total = 4000;
       },
       13, "upload_manager_impl.on_hash_calculated"},
      {"tracker of another size", [](test::cloud_emulator&, task2&, progress_tracker& p) { p.total = 3; }, 13,
       "upload_manager_impl.on_hash_calculated"},
      {"uploader fails",
       [](test::cloud_emulator& e, task2&, progress_tracker&) {
         test::fault f;
         f.kind = test::fault::status;
         f.status_code = 507;
         f.path_prefix = "/upload-target/";
         f.body = "{}";
         e.script_next_fault(f);
       },
       // The uploader's own failure came first and stays.
       3, "uploader_impl.on_file_uploaded"},
  };
  unsigned seed = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_faults();
    const std::string bytes = sarvel::test::pattern_bytes(4000, ++seed);
    auto task = file_task(L"f.bin", bytes, "/f" + std::to_string(seed) + ".bin");
    auto tracker = boost::make_shared<progress_tracker>();
    // Has to come after clear_faults, which would remove the scripted fault, and after the task
    // and tracker are made, since it changes them.
    c.prepare(emulator, *task, *tracker);
    EXPECT_EQ(c.code, run_manager(task, tracker).value());
    ASSERT_TRUE(task->error);
    // The first failure recorded is the one kept: in the last case the uploader's method stays,
    // although the manager handles the failed upload after it.
    EXPECT_EQ(c.method, task->error->method);
  }
}

}  // namespace
}  // namespace sarvel::core::detail
