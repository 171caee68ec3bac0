// The single-item PROPFIND against the emulator: what each answer records in
// the index, and answers that must never count as a description of the item.
#include "core/operations/tests/operations_fixture.hpp"

#include "core/digest/md5.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

// Runs single-item PROPFIND tasks against the emulator and checks the log, the requests sent and
// the index entry each answer leaves behind. Each test gives an index entry an old cloud record
// with a known identity, sets up the emulator's tree or a scripted fault, queues the task and
// waits for the outcome. Where an answer is refused or the exchange is interrupted, the old record
// must still be there. The index is shared with the task's handlers, so entries are read with
// core->mutex held and the waits happen without it.
const char* const expected_body =
    "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\" xmlns:Q=\"urn:quorin:disk:meta\"><prop><resourcetype/>"
    "<getetag/><getcontentlength/><Q:sha256/><Q:qfs_file_id/><link xmlns=\"urn:quorin:disk:client:meta\"/>"
    "</prop></propfind>";

class single_propfind_test : public operations_fixture {
protected:
  single_propfind_test() {
    core->trinity_index->index_version = "7";
    // The index's actions are not under test here.
    core->action_callback = [](trinity::const_iterator, trinity::event) {};
  }
  // An entry the answer can land on: synced as a small file.
  void add_entry(const std::wstring& name) {
    add_synced(name, file_record(std::uint64_t(3)));
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // The record's identity is the MD5 of "old", so a remote_file_key() that still equals it after
    // a test means the answer did not touch the cloud side.
    entry(name)->second.remote.assign(trinity_item::remote_item(md5_of_string("old"), "", item_kind_word::kind_file,
                                                                0, "1", 3,
                                                                digests_ptr(content_digests{md5_of_string("x"),
                                                                                            sha256_hash::of_data("x")})));
    core->trinity_index->reindex_entry(entry(name));
  }
  // Queues the task under the lock and returns its key, by which the tests wait for it, find it or
  // end it. The counter is captured by pointer and must outlive the task; without one the callback
  // does nothing.
  std::string propfind(const std::wstring& name, int* callbacks = nullptr) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    return core->queue_propfind(name, [callbacks] {
      if (callbacks) ++*callbacks;
    });
  }
  // A 207 answer of the item with these properties in its 200 propstat.
  static std::string answer(const std::string& href, const std::string& props) {
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + href +
           "</d:href><d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop>" + props +
           "</d:prop></d:propstat></d:response></d:multistatus>";
  }
  // The log read so far, kept for a later look at all of it.
  std::string take_log_kept() {
    // take_log hands out what was logged since its last call, so a wait that polls with it would
    // lose earlier lines unless they are added up here.
    kept_log += take_log();
    return kept_log;
  }
  std::string kept_log;
  void script_answer(const std::string& path, const std::string& body) {
    sarvel::test::fault f;
    f.kind = sarvel::test::fault::replace_body;
    f.body = body;
    // With zero the fault is not used up: the three-tries test scripts one answer and gets it for
    // each request. Another answer for the same path needs clear_faults first.
    f.times = 0;
    f.method = "PROPFIND";
    emulator.script_fault(path, f);
  }
};

const std::string file_sha = std::string(64, 'a');
const std::string file_md5 = std::string(32, 'b');

// Each row expects one request, one callback and one matching log line. A 404 clears the entry's
// cloud side; the other answers replace it and carry the index version 7.
TEST_F(single_propfind_test, answers_are_recorded_in_the_index) {
  emulator.tree().make_folder("dir");
  emulator.tree().put_file("f.txt", "hello");
  emulator.tree().put_file("twice.bin", "");
  emulator.tree().put_file("link.bin", "");
  // The link property makes the empty file a link: its recorded sha256 is that of the target
  // path's text, its MD5 is zero and its size is 0.
  emulator.tree().set_client_property("link.bin", "link", "C:/elsewhere/target.txt");
  struct row {
    const wchar_t* name;
    std::optional<std::string> body;  // the emulator's own answer when unset
    std::uint32_t kind;               // 0: the cloud side is gone
    std::uint64_t size;
    std::string line;
  };
  const std::string hello_sha = sha256_hash::of_data("hello").to_hex();
  const row rows[] = {
      {L"dir", std::nullopt, item_kind_word::kind_directory, 0, "\"dir\" PROPFIND directory"},
      {L"f.txt", std::nullopt, item_kind_word::kind_file, 5, "\"f.txt\" PROPFIND file 5, " + hello_sha.substr(0, 8)},
      {L"gone.txt", std::nullopt, 0, 0, "\"gone.txt\" PROPFIND 404"},
      // A property given twice keeps its last value.
      {L"twice.bin",
       answer("/disk/twice.bin", "<d:getcontentlength>1</d:getcontentlength><d:getetag>" + file_md5 +
                                     "</d:getetag><sha256 xmlns=\"urn:quorin:disk:meta\">" + file_sha +
                                     "</sha256><d:getcontentlength>12</d:getcontentlength>"),
       item_kind_word::kind_file, 12, "\"twice.bin\" PROPFIND file 12, aaaaaaaa"},
      {L"link.bin", std::nullopt, item_kind_word::kind_link, 0, "\"link.bin\" PROPFIND link to file"},
  };
  for (const auto& r : rows) {
    const std::string name = path_to_utf8(r.name);
    add_entry(r.name);
    if (r.body) script_answer("/disk/" + name, *r.body);
    emulator.clear_requests();
    int callbacks = 0;
    const std::string key = propfind(r.name, &callbacks);
    ASSERT_TRUE(run_until([&] { return task_gone(key); })) << name;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(r.line)) << name << "\n" << log_text;
    EXPECT_EQ(1, callbacks) << name;
    // The request carries the token in its Authorization header, but the log must not show it.
    EXPECT_EQ(std::string::npos, log_text.find("OAuth")) << name;
    const auto seen = requests("PROPFIND");
    ASSERT_EQ(1u, seen.size()) << name;
    EXPECT_EQ("0", seen[0].header("Depth"));
    EXPECT_EQ(expected_body, seen[0].body);
    EXPECT_EQ("OAuth token", seen[0].header("Authorization"));
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    const trinity_item& item = entry(r.name)->second;
    if (r.kind == 0) {
      EXPECT_TRUE(item.remote.is_null()) << name;
      continue;
    }
    ASSERT_FALSE(item.remote.is_null()) << name;
    EXPECT_EQ(r.kind, item.remote_kind()) << name;
    EXPECT_EQ(r.size, item.remote_size()) << name;
    EXPECT_EQ("7", item.remote_version_tag()) << name;
    // The identity is the MD5 of the cloud's qfs_file_id.
    if (!r.body) EXPECT_EQ(md5_of_string(emulator.tree().find(name)->qfs_file_id), item.remote_file_key()) << name;
    if (r.kind == item_kind_word::kind_file && !r.body) {
      EXPECT_EQ(hello_sha, item.remote_sha256().to_hex());
      EXPECT_EQ(md5_of_string("hello"), item.remote_md5());
    }
    if (r.kind == item_kind_word::kind_link) {
      EXPECT_EQ(sha256_hash::of_data("C:/elsewhere/target.txt"), item.remote_sha256());
      EXPECT_TRUE(item.remote_md5().is_zero());
    }
  }
}

// Each row is refused and logged as one counted attempt: the task stays queued, the item gets no
// error and keeps its old cloud record.
TEST_F(single_propfind_test, malformed_answers_are_retried_and_counted) {
  const std::string good_props = "<d:resourcetype/><d:getetag>" + file_md5 +
                                 "</d:getetag><sha256 xmlns=\"urn:quorin:disk:meta\">" + file_sha +
                                 "</sha256><d:getcontentlength>5</d:getcontentlength>";
  // Only the first match is replaced. A bare 5 would hit the name sha256 before the length, so the
  // length rows search for the 5 together with the brackets around it. If the text is not found,
  // replace throws out_of_range, so a row cannot silently test the good answer.
  auto props_with = [&](const std::string& from, const std::string& to) {
    std::string text = good_props;
    text.replace(text.find(from), from.size(), to);
    return answer("/disk/m.bin", text);
  };
  struct row {
    const char* what;
    std::string body;
  };
  // 9223372036854775808 is 2^63, one more than a signed 64-bit number holds. The last row has good
  // properties followed by 1,100,000 spaces, past the 1,048,576 bytes of 1 MiB, so its size is the
  // only reason to refuse it.
  const row rows[] = {
      {"not XML", "this is not XML <<<"},
      {"no response for the item", answer("/disk/other.bin", good_props)},
      {"no 200 propstat",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/disk/m.bin</d:href><d:propstat><d:status>HTTP/1.1 404 "
       "Not Found</d:status><d:prop>" +
           good_props + "</d:prop></d:propstat></d:response></d:multistatus>"},
      {"etag of 31 digits", props_with(file_md5, file_md5.substr(1))},
      {"etag in quotes", props_with(file_md5, "\"" + file_md5 + "\"")},
      {"sha256 of 63 digits", props_with(file_sha, file_sha.substr(1))},
      {"length abc", props_with(">5<", ">abc<")},
      {"negative length", props_with(">5<", ">-5<")},
      {"length past 2^63-1", props_with(">5<", ">9223372036854775808<")},
      {"no length", props_with("<d:getcontentlength>5</d:getcontentlength>", "")},
      {"a body past 1 MiB", answer("/disk/m.bin", good_props + std::string(1100000, ' '))},
  };
  add_entry(L"m.bin");
  emulator.tree().put_file("m.bin", "hello");
  for (const auto& r : rows) {
    emulator.clear_faults();
    script_answer("/disk/m.bin", r.body);
    const std::string key = propfind(L"m.bin");
    ASSERT_TRUE(task_settled(key)) << r.what;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find("\"m.bin\" PROPFIND invalid response")) << r.what << "\n" << log_text;
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    auto t = core->find_task(key);
    ASSERT_TRUE(t) << r.what;
    EXPECT_EQ(1u, t->attempts()) << r.what;
    EXPECT_EQ(0, item_error(L"m.bin")) << r.what;
    // The old cloud record stands.
    EXPECT_EQ(md5_of_string("old"), entry(L"m.bin")->second.remote_file_key()) << r.what;
    // Ends the task that is waiting for its retry, so the next row queues a new one and again
    // expects attempts() to be 1.
    core->end_task(key, 2);
  }
}

// The scripted answer stays in place, so each retry meets it again: three requests, three log
// lines, then the task is gone and its callback has run once although no answer was usable.
TEST_F(single_propfind_test, an_answer_that_stays_malformed_ends_the_task_after_three_tries) {
  add_entry(L"m.bin");
  emulator.tree().put_file("m.bin", "hello");
  script_answer("/disk/m.bin", "this is not XML <<<");
  int callbacks = 0;
  const std::string key = propfind(L"m.bin", &callbacks);
  // The take_log in the message is evaluated only if the wait fails, so it does not empty the log
  // before the count below.
  ASSERT_TRUE(run_until([&] { return task_gone(key); })) << take_log();
  EXPECT_EQ(3u, count_of(take_log(), "\"m.bin\" PROPFIND invalid response"));
  EXPECT_EQ(3u, requests("PROPFIND").size());
  EXPECT_EQ(1, callbacks) << "whoever waited hears the end";
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  EXPECT_EQ(md5_of_string("old"), entry(L"m.bin")->second.remote_file_key());
}

// Lost connections do not end the task as malformed answers do: the third sets item error 6, and
// the task goes on until an answer arrives.
TEST_F(single_propfind_test, network_failures_count_and_the_third_marks_the_item) {
  add_entry(L"n.txt");
  emulator.tree().put_file("n.txt", "x");
  sarvel::test::fault cut;
  cut.kind = sarvel::test::fault::close_after;
  cut.bytes = 0;
  cut.times = 3;
  emulator.script_fault("/disk/n.txt", cut);
  const std::string key = propfind(L"n.txt");
  ASSERT_TRUE(run_until([&] { return item_error(L"n.txt") == 6; }));
  // After the error the task keeps asking, and the fourth answer lands.
  ASSERT_TRUE(run_until([&] { return task_gone(key); }));
  EXPECT_EQ(4u, requests("PROPFIND").size());
  const std::string log_text = take_log();
  // A cut answer reads as an error or as no status line: either is a counted failure.
  EXPECT_EQ(3u, count_of(log_text, "\"n.txt\" PROPFIND response error") +
                    count_of(log_text, "\"n.txt\" PROPFIND no response"));
}

// The task is ended while the emulator holds back its answer. The entry must keep the old record
// although the cloud file has new content.
TEST_F(single_propfind_test, an_interrupted_exchange_logs_one_cancelled_line_and_changes_nothing) {
  add_entry(L"slow.txt");
  emulator.tree().put_file("slow.txt", "new content");
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall;
  stall.bytes = 0;
  stall.duration = std::chrono::milliseconds(3000);
  emulator.script_fault("/disk/slow.txt", stall);
  const std::string key = propfind(L"slow.txt");
  // The request must have reached the emulator first, or there would be no exchange to interrupt.
  ASSERT_TRUE(run_until([&] { return !requests("PROPFIND").empty(); }));
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->end_task(key, 2);
  }
  ASSERT_TRUE(run_until([&] { return count_of(take_log_kept(), " cancelled") > 0; }));
  // Interrupting closed the connection: that completion was the last step of the chain.
  run();
  // Joins what the polling took with what was logged afterwards, so a second cancelled line is
  // counted wherever it fell.
  const std::string log_text = kept_log + take_log();
  EXPECT_EQ(1u, count_of(log_text, " cancelled")) << log_text;
  EXPECT_EQ(std::string::npos, log_text.find("PROPFIND file")) << log_text;
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  EXPECT_EQ(md5_of_string("old"), entry(L"slow.txt")->second.remote_file_key());
}

// The name fails before a request is made: nothing is sent, the log reports the code point, and
// error 4 is both posted and set on the item.
TEST_F(single_propfind_test, a_name_without_a_cloud_form_is_never_sent) {
  // A lone surrogate has no UTF-8 form, so the name has no cloud form either.
  const std::wstring name = std::wstring(L"bad") + wchar_t(0xD800) + L".txt";
  // Also when the index lists the name (it came from the disk).
  add_entry(name);
  const std::string key = propfind(name);
  run();
  run();
  EXPECT_TRUE(requests("PROPFIND").empty());
  const std::string log_text = take_log();
  EXPECT_NE(std::string::npos, log_text.find(" PROPFIND invalid UNICODE code point")) << log_text;
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  EXPECT_TRUE(error_posted(path_to_utf8(name), 4));
  EXPECT_EQ(4, item_error(name));
  // Neither ended nor delayed: it stays until interrupted.
  EXPECT_TRUE(core->find_task(key));
}

}  // namespace
}  // namespace sarvel::core::detail
