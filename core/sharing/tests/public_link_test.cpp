// Publishing and the link query against the emulator: one PROPPATCH or
// PROPFIND per task, every receiver told once, and no answer the server
// shapes badly turned into a link.
#include "core/upload/tests/upload_sync_fixture.hpp"

#include "core/logging/log_stream.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using event_list = std::list<core_share_event>;
using sarvel::test::fault;

// Compared whole with the body of the PROPPATCH, and its 149 bytes are what the same test expects
// in Content-Length. Even a changed space on either side fails both checks.
const char* const publish_body =
    "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><set><prop><public_url "
    "xmlns=\"urn:quorin:disk:meta\">true</public_url></prop></set></propertyupdate>";
// The exact PROPFIND body. It is 110 bytes long, a number the query and upload tests also check by
// itself, so an edit here has to be carried over to both.
const char* const query_body =
    "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><public_url xmlns=\"urn:quorin:disk:meta\"/></prop>"
    "</propfind>";

// A multistatus answer for `href` with one 200 propstat holding `props`.
std::string multistatus(const std::string& href, const std::string& props) {
  // Both arguments are pasted in as they are, without escaping. That lets a row pass several
  // elements or none as props, but a text with special characters has to arrive already written as
  // XML, as the control character rows do with "&#x1;".
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + href +
         "</d:href><d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop>" + props +
         "</d:prop></d:propstat></d:response></d:multistatus>";
}

std::string link_element(const std::string& link) {
  // The element declares its own default namespace. Without it the name would have no namespace
  // here, since the surrounding answer binds DAV: only to the prefix d. The "namespace prefix"
  // rows spell the same qualified name as Q:public_url, and a reader that compares raw tag names
  // would miss one of the two forms.
  return "<public_url xmlns=\"urn:quorin:disk:meta\">" + link + "</public_url>";
}

// Runs a core against the emulator and records what the share receivers hear. A test puts an item
// on disk, in the cloud and in the index, asks for a link, drives the loop with run_until_told,
// and then compares the recorded calls, the requests the emulator saw and the log.
class public_link_test : public upload_sync_fixture {
protected:
  public_link_test() {
    core->test_clock_scale = 0.02;
    core->setup_public_links();
    core->local_tree_listed = true;
    // A share task waits while this is false, so the tests that expect a request need it set. The
    // renamed folder test lowers it again to keep its task queued.
    core->remote_index_received = true;
  }

  // One record for each time a receiver is called, not for each event. This lets a test tell one
  // call with two events from two calls with one event each.
  struct call {
    std::string name;
    event_list events;
  };
  // The list outlives the fixture: deliveries drained at its end write into it.
  const std::shared_ptr<std::vector<call>> calls = std::make_shared<std::vector<call>>();

  share_callback receiver(const std::string& name) {
    // The callback captures the shared list by value instead of this. Members of this class are
    // destroyed before the base fixture, so a callback that reached the list through this would
    // then touch a destroyed member.
    const auto list = calls;
    return boost::make_shared<boost::function<void(const event_list&)>>(
        [list, name](const event_list& events) { list->push_back({name, events}); });
  }

  // A file in the sync folder and in the cloud, synced in the index with its digests.
  void synced_file(const std::wstring& name, const std::string& cloud_name, const std::string& bytes) {
    const boost::filesystem::path file = core->sync_folder / name;
    boost::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement. The file is therefore
    // complete on disk before file_record reads it below.
    boost::filesystem::ofstream(file, std::ios::binary) << bytes;
    emulator.tree().put_file(cloud_name, bytes);
    trinity_item::local_item local;
    local.record = file_record(file, false);
    // The digests come from the same bytes that went to disk and to the cloud, so the three sides
    // agree on the content.
    local.digests = digests_ptr(content_digests{md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes)});
    add_synced(name, local);
  }
  // Same as synced_file, but a folder has no content, so its local item goes into the index
  // without digests.
  void synced_folder(const std::wstring& name, const std::string& cloud_name) {
    boost::filesystem::create_directories(core->sync_folder / name);
    emulator.tree().make_folder(cloud_name);
    trinity_item::local_item local;
    local.record = file_record(core->sync_folder / name, false);
    add_synced(name, local);
  }
  // The synced record carries the given local item together with a default remote identity, while
  // the local and remote sides hold only markers. The read-only test later replaces such a remote
  // marker with an explicit item.
  void add_synced(const std::wstring& name, const trinity_item::local_item& local) {
    trinity_item item;
    item.synced.reset(new trinity_item::synced_item(local, remote_identity()));
    item.local.set_marker();
    item.remote.set_marker();
    item.flags = 0x3;
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }

  // Drives the loop in slices of 5 ms and checks the condition between them, on the test's own
  // thread. The condition is first checked after one slice. After 60 seconds it gives up with
  // false, so a missing delivery fails an assertion instead of hanging the run.
  bool run_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      // An io_service that ran out of work stays stopped, and run_for would then return at once
      // without running handlers posted since.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (done()) return true;
    }
    return false;
  }
  // Runs until `count` deliveries arrived and no share task is left.
  bool run_until_told(std::size_t count) {
    // Waits for the deliveries and for the end of the tasks, so that request counts read
    // afterwards cover a finished task. Both kinds are counted because a share can carry on as a
    // query once an upload publishes the item. More deliveries than asked for also end the wait,
    // which is why the tests check the exact number themselves.
    return run_until([&] {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      return calls->size() >= count && core->tasks->get<task_by_kind>().count(core_impl::share_task::kind_tag()) == 0 &&
             core->tasks->get<task_by_kind>().count(core_impl::share_query_task::kind_tag()) == 0;
    });
  }
  std::vector<sarvel::test::request_record> requests(const std::string& method) const {
    std::vector<sarvel::test::request_record> out;
    // The filter keeps the order in which the emulator saw the requests, so index 0 is the
    // earliest one of that method.
    for (const auto& r : emulator.requests_seen())
      if (r.method == method) out.push_back(r);
    return out;
  }
  // A query task of the path whose receiver hears the query codes themselves.
  void queue_query(const boost::filesystem::path& p, const std::string& name) {
    // Queues the query directly instead of going through request_share, so its receiver gets an
    // event of kind 3 with a query_code. A query that grew out of a share reports kind 1 or 0
    // instead.
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->queue_share_query_task(boost::make_shared<core_impl::share_query_task>(
        boost::make_shared<core_impl::start_function>(core->start_share_query), core_impl::share_query_task_key(p), p,
        core->make_share_callbacks(receiver(name)), 0));
  }
};

TEST_F(public_link_test, a_synced_file_or_folder_is_published_by_one_proppatch) {
  const struct {
    std::wstring name;
    std::string cloud;
    bool folder;
  } rows[] = {{L"docs\\a b.txt", "docs/a b.txt", false}, {L"docs", "docs", true}};
  // The folder is made before the file inside it, so the index has the parent entry when the child
  // is added.
  synced_folder(L"docs", "docs");
  synced_file(L"docs\\a b.txt", "docs/a b.txt", "published content");
  for (const auto& r : rows) {
    calls->clear();
    emulator.clear_requests();
    // Both asks are made before the loop runs, so the second one finds the first one's task still
    // there and joins it. The result is one task, one PROPPATCH and two deliveries in the order of
    // asking.
    core->request_share(receiver("first"), r.name);
    core->request_share(receiver("second"), r.name);
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      EXPECT_EQ(1u, core->tasks->get<task_by_kind>().count(core_impl::share_task::kind_tag()));
    }
    ASSERT_TRUE(run_until_told(2)) << r.cloud;
    const auto patches = requests("PROPPATCH");
    ASSERT_EQ(1u, patches.size()) << r.cloud;
    EXPECT_EQ(publish_body, patches[0].body);
    EXPECT_EQ("149", patches[0].header("Content-Length"));
    EXPECT_FALSE(patches[0].has_header("Depth"));
    // The emulator produced this link while answering, so the expected value is read back from its
    // tree. The check that it is not empty keeps the comparisons below from passing with no link
    // on either side.
    const std::string link = emulator.tree().find(r.cloud)->public_url;
    ASSERT_FALSE(link.empty());
    ASSERT_EQ(2u, calls->size());
    EXPECT_EQ("first", (*calls)[0].name);
    EXPECT_EQ("second", (*calls)[1].name);
    for (const call& c : *calls) {
      ASSERT_EQ(1u, c.events.size());
      EXPECT_EQ(1, c.events.front().kind);
      EXPECT_EQ(link, c.events.front().public_url);
      // The event's path tells a folder (1) from a file (0).
      EXPECT_EQ(r.folder ? 1 : 0, c.events.front().path.kind) << r.cloud;
    }
    EXPECT_NE(take_log().find(core_impl::quote(boost::filesystem::path(r.name)) + " shared through \"" + link + "\""),
              std::string::npos);
  }
}

// Each row scripts one answer to the PROPPATCH. A usable link gives kind 1 with code -1.
// Everything else gives kind 0, with code 1 for 401 and 403 and code 0 for 404, 500 and any 207
// without a usable link. For example, a 207 whose link is "/d/abc" ends as kind 0, code 0 and an
// empty link, although the status itself reports success.
TEST_F(public_link_test, publish_answers_that_give_no_usable_link) {
  synced_file(L"f.txt", "f.txt", "x");
  const std::string href = "/disk/f.txt";
  const std::string good = "https://qrn.example/d/abc";
  const struct {
    const char* what;
    unsigned status;
    std::string body;
    bool gzip;
    std::int32_t kind;
    std::int32_t code;
    std::string link;
    const char* line;
  } rows[] = {
      {"not XML", 207, "<d:multistatus><d:response>", false, 0, 0, "", " sharing PROPPATCH invalid response body"},
      {"no response for the href", 207, multistatus("/disk/other.txt", link_element(good)), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"no public_url", 207, multistatus(href, "<d:displayname>f</d:displayname>"), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"two elements: the first wins", 207,
       multistatus(href, link_element(good) + link_element("https://qrn.example/d/second")), false, 1, -1, good,
       " shared through"},
      {"namespace prefix", 207,
       multistatus(href, "<Q:public_url xmlns:Q=\"urn:quorin:disk:meta\">" + good + "</Q:public_url>"), false, 1,
       -1, good, " shared through"},
      {"gzip without Accept-Encoding", 207, multistatus(href, link_element(good)), true, 1, -1, good,
       " shared through"},
      {"relative link", 207, multistatus(href, link_element("/d/abc")), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"script link", 207, multistatus(href, link_element("javascript:alert(1)")), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"other scheme", 207, multistatus(href, link_element("file://host/c$/x")), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"no host", 207, multistatus(href, link_element("https:///x")), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"control character", 207, multistatus(href, link_element("https://qrn.example/d/a&#x1;b")), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"line break", 207, multistatus(href, link_element("https://qrn.example/d/a\nb")), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"empty link", 207, multistatus(href, link_element("")), false, 0, 0, "",
       " sharing PROPPATCH invalid response body"},
      {"401", 401, "", false, 0, 1, "", " sharing PROPPATCH 401"},
      {"403", 403, "", false, 0, 1, "", " sharing PROPPATCH 403"},
      {"404", 404, "", false, 0, 0, "", " sharing PROPPATCH 404"},
      {"500", 500, "", false, 0, 0, "", " sharing PROPPATCH 500"},
  };
  for (const auto& r : rows) {
    calls->clear();
    emulator.clear_requests();
    // A fault left over from an earlier row would otherwise answer in this one.
    emulator.clear_faults();
    fault f;
    f.kind = fault::status;
    f.status_code = r.status;
    f.method = "PROPPATCH";
    // The table keeps the body as plain text and packs it only here, so the gzip row has the same
    // XML as a plain answer and differs only in its encoding.
    f.body = r.gzip ? sarvel::test::gzip_compress(r.body) : r.body;
    if (r.gzip) f.headers.emplace_back("Content-Encoding", "gzip");
    if (r.status == 207) f.headers.emplace_back("Content-Type", "application/xml");
    emulator.script_fault("/disk/f.txt", f);
    // Takes the log and drops it, so the line searched for below can only come from this row.
    take_log();
    core->request_share(receiver("r"), L"f.txt");
    ASSERT_TRUE(run_until_told(1)) << r.what;
    // One request even for the 500 row: an HTTP error ends the task and is not retried, unlike the
    // broken gzip body in the next test.
    EXPECT_EQ(1u, requests("PROPPATCH").size()) << r.what;
    ASSERT_EQ(1u, calls->size()) << r.what;
    const core_share_event& e = calls->front().events.front();
    EXPECT_EQ(r.kind, e.kind) << r.what;
    EXPECT_EQ(r.code, e.code) << r.what;
    EXPECT_EQ(r.link, e.public_url) << r.what;
    EXPECT_NE(take_log().find("\"f.txt\"" + std::string(r.line)), std::string::npos) << r.what;
  }
}

TEST_F(public_link_test, a_gzip_body_that_does_not_inflate_is_a_stream_error_and_retried) {
  synced_file(L"f.txt", "f.txt", "x");
  std::string broken = sarvel::test::gzip_compress(multistatus("/disk/f.txt", link_element("https://q.example/1")));
  // A gzip stream begins with a header of at least 10 bytes and ends with 8 bytes of checksum and
  // length. The loop leaves the first 12 and the last 8 bytes alone and changes every byte
  // between, so the signature still says gzip and the damage lies in the compressed data.
  for (std::size_t i = 12; i < broken.size() - 8; ++i) broken[i] = static_cast<char>(broken[i] ^ 0x5a);
  // The order matters. The repeated PROPPATCH publishes the file, so the PROPFIND pass has a link
  // to find. The other way round the query would meet an item nobody has published.
  for (const char* method : {"PROPPATCH", "PROPFIND"}) {
    calls->clear();
    emulator.clear_requests();
    fault f;
    f.kind = fault::status;
    f.status_code = 207;
    f.method = method;
    f.body = broken;
    f.headers.emplace_back("Content-Encoding", "gzip");
    // The fault serves a single request. The two requests expected below rest on that: the first
    // meets the broken body, the second does not.
    emulator.script_fault("/disk/f.txt", f);
    take_log();
    if (std::string(method) == "PROPPATCH")
      core->request_share(receiver("r"), L"f.txt");
    else
      queue_query(L"f.txt", "r");
    ASSERT_TRUE(run_until_told(1)) << method;
    // The second attempt reads the emulator's own answer.
    EXPECT_EQ(2u, requests(method).size()) << method;
    ASSERT_EQ(1u, calls->size());
    const core_share_event& e = calls->front().events.front();
    // Kind 1 is a publish that worked, kind 3 the answer to a plain query.
    EXPECT_EQ(std::string(method) == "PROPPATCH" ? 1 : 3, e.kind) << method;
    EXPECT_EQ(emulator.tree().find("f.txt")->public_url, e.public_url) << method;
    EXPECT_NE(take_log().find(" response body stream error \a"), std::string::npos) << method;
  }
}

// The codes as the rows show them: 0 with a link, 1 for a private item, 2 for a missing one, 3 for
// 401 and 403, and 4 for 500 and for a 207 that cannot be read or holds an unusable link. The kind
// is 3 in each case, so a receiver has to look at query_code to tell success from failure.
TEST_F(public_link_test, query_codes_for_each_answer) {
  synced_file(L"q.txt", "q.txt", "q");
  const std::string href = "/disk/q.txt";
  const std::string good = "https://qrn.example/d/q";
  const struct {
    const char* what;
    bool publish_first;   // the item is public in the emulator
    bool remove_first;    // the item is gone from the emulator
    unsigned fault_status;  // 0: the emulator answers itself
    std::string body;
    std::int32_t query_code;
    bool linked;
    const char* line;
  } rows[] = {
      {"private item", false, false, 0, "", 1, false, " share PROPFIND OK / private"},
      {"public item", true, false, 0, "", 0, true, " share PROPFIND OK \""},
      {"missing item", false, true, 0, "", 2, false, " share PROPFIND 404"},
      {"401", false, false, 401, "", 3, false, " share PROPFIND 401"},
      {"403", false, false, 403, "", 3, false, " share PROPFIND 403"},
      {"500", false, false, 500, "", 4, false, " share PROPFIND 500"},
      {"not XML", false, false, 207, "not xml at all", 4, false, " share PROPFIND invalid response"},
      {"no response for the href", false, false, 207, multistatus("/disk/x.txt", link_element(good)), 4, false,
       " share PROPFIND invalid response"},
      {"two elements: the first wins", false, false, 207,
       multistatus(href, link_element(good) + link_element("https://qrn.example/d/2")), 0, true,
       " share PROPFIND OK \""},
      {"namespace prefix", false, false, 207,
       multistatus(href, "<Q:public_url xmlns:Q=\"urn:quorin:disk:meta\">" + good + "</Q:public_url>"), 0, true,
       " share PROPFIND OK \""},
      {"unusable link", false, false, 207, multistatus(href, link_element("javascript:x")), 4, false,
       " share PROPFIND invalid response"},
      {"control character", false, false, 207, multistatus(href, link_element("https://q.example/&#x7;")), 4,
       false, " share PROPFIND invalid response"},
      // The emulator's own answer, gzip-encoded although the request asks for no encoding.
      {"gzip", true, false, 0, "gzip", 0, true, " share PROPFIND OK \""},
  };
  for (const auto& r : rows) {
    calls->clear();
    emulator.clear_requests();
    emulator.clear_faults();
    // Put back for each row, because the "missing item" row removes it and the rows after it need
    // it again.
    emulator.tree().put_file("q.txt", "q");
    emulator.tree().publish("q.txt", "");
    // The link is chosen here, so the answer can be compared with a known value instead of one
    // made by the emulator.
    if (r.publish_first) emulator.tree().publish("q.txt", good);
    if (r.remove_first) emulator.tree().remove("q.txt");
    // Sets the plain style again, so a packed answer stays confined to the row that asks for it,
    // whatever the order of the rows.
    emulator.set_style("/disk/q.txt", sarvel::test::response_style{});
    // In this row the body text is only a marker. With fault_status 0 no scripted answer is sent,
    // so the word itself never goes out as a body.
    if (r.body == "gzip") {
      sarvel::test::response_style packed;
      packed.gzip = true;
      emulator.set_style("/disk/q.txt", packed);
    }
    if (r.fault_status != 0) {
      fault f;
      f.kind = fault::status;
      f.status_code = r.fault_status;
      f.method = "PROPFIND";
      f.body = r.body;
      emulator.script_fault("/disk/q.txt", f);
    }
    take_log();
    queue_query(L"q.txt", "r");
    ASSERT_TRUE(run_until_told(1)) << r.what;
    const auto asked = requests("PROPFIND");
    ASSERT_EQ(1u, asked.size()) << r.what;
    EXPECT_EQ(query_body, asked[0].body);
    EXPECT_EQ(110u, asked[0].body.size());
    // Depth 0 asks about the item alone. For a folder, another depth would also bring answers for
    // its children.
    EXPECT_EQ("0", asked[0].header("Depth"));
    EXPECT_FALSE(asked[0].has_header("Accept-Encoding"));
    ASSERT_EQ(1u, calls->size()) << r.what;
    const core_share_event& e = calls->front().events.front();
    EXPECT_EQ(3, e.kind) << r.what;
    EXPECT_EQ(r.query_code, e.query_code) << r.what;
    EXPECT_EQ(r.linked ? good : std::string(), e.public_url) << r.what;
    EXPECT_NE(take_log().find("\"q.txt\"" + std::string(r.line)), std::string::npos) << r.what;
  }
}

TEST_F(public_link_test, a_queued_upload_publishes_and_the_query_fetches_the_link) {
  const std::string bytes = "content the upload publishes";
  index_file(L"up.txt", bytes);
  // The upload is queued before anybody asks for a link, so both asks below find it waiting and
  // the PUT itself can publish the item.
  const std::string upload = queue_upload(L"up.txt", bytes);
  core->request_share(receiver("first"), L"up.txt");
  core->request_share(receiver("second"), L"up.txt");
  ASSERT_TRUE(run_until_told(2));
  const auto puts = requests("PUT");
  ASSERT_EQ(1u, puts.size());
  EXPECT_EQ("attachment; public=true", puts[0].header("Content-Disposition"));
  // The PUT has already made the item public, so a PROPPATCH would be a second publish. What is
  // still lacking is the link, and a single PROPFIND fetches it for both receivers.
  EXPECT_TRUE(requests("PROPPATCH").empty());
  const auto asked = requests("PROPFIND");
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(110u, asked[0].body.size());
  // The link is asked for after the upload stored the item.
  const auto all = emulator.requests_seen();
  // Positions in the full request list, to compare requests of different methods. The starting
  // zeros cannot be mistaken for a result, since one PUT and one PROPFIND were asserted above.
  std::size_t put_at = 0, propfind_at = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].method == "PUT") put_at = i;
    if (all[i].method == "PROPFIND") propfind_at = i;
  }
  EXPECT_LT(put_at, propfind_at);
  const std::string link = emulator.tree().find("up.txt")->public_url;
  ASSERT_FALSE(link.empty());
  ASSERT_EQ(2u, calls->size());
  for (const call& c : *calls) {
    ASSERT_EQ(1u, c.events.size());
    // The link came from a query, yet the receivers asked for a publish, so they hear kind 1 and
    // not the query's kind 3.
    EXPECT_EQ(1, c.events.front().kind);
    EXPECT_EQ(link, c.events.front().public_url);
  }
  const std::string text = take_log();
  EXPECT_NE(text.find("PUT \"up.txt\" Content-Disposition: public"), std::string::npos);
  // No task of the path is left to tell anybody again.
  run();
  EXPECT_EQ(2u, calls->size());
  EXPECT_FALSE(core->find_task(upload));
}

// The refusals are decided from the index alone: code 2 when the item itself is read-only, 3 when
// it lies inside such a folder, and 4 when it contains one. A path the index does not know gives
// code 0.
TEST_F(public_link_test, items_that_cannot_be_published_are_refused_before_any_request) {
  // "ro" is a read-only shared folder; "top" holds one.
  synced_folder(L"ro", "ro");
  synced_file(L"ro\\f.txt", "ro/f.txt", "f");
  synced_folder(L"top", "top");
  synced_folder(L"top\\ro", "top/ro");
  for (const wchar_t* name : {L"ro", L"top\\ro"}) {
    auto entry = core->trinity_index->store.find(boost::filesystem::path(name));
    // The remote marker set by add_synced gives way to an explicit remote item. 0x20 and 0x40 are
    // bits 5 and 6, the two flags that also end the prefix walk in the synced_prefix_test.
    entry->second.remote.assign(trinity_item::remote_item(md5_hash(), std::string(), item_kind_word::kind_directory,
                                                          0x20 | 0x40, "1"));
    // The entry was changed in place, without insert_path, so the index is told to take the change
    // up.
    core->trinity_index->reindex_entry(entry);
  }
  const struct {
    std::wstring name;
    std::int32_t code;
    const char* line;  // empty: no line
  } rows[] = {
      {L"ro", 2, " sharing read-only"},
      {L"ro\\f.txt", 3, " sharing parent read-only"},
      {L"top", 4, " sharing child read-only"},
      {L"missing.txt", 0, ""},
  };
  for (const auto& r : rows) {
    calls->clear();
    take_log();
    core->request_share(receiver("r"), r.name);
    ASSERT_TRUE(run_until_told(1)) << path_to_utf8(r.name);
    ASSERT_EQ(1u, calls->size());
    EXPECT_EQ(0, calls->front().events.front().kind);
    EXPECT_EQ(r.code, calls->front().events.front().code) << path_to_utf8(r.name);
    // The unknown path has an empty text in its row, so there is no line to look for.
    if (*r.line)
      EXPECT_NE(take_log().find(core_impl::quote(boost::filesystem::path(r.name)) + r.line), std::string::npos)
          << path_to_utf8(r.name);
  }
  // The requests are not cleared between the rows, so this one check covers all four of them.
  EXPECT_TRUE(requests("PROPPATCH").empty());
}

TEST_F(public_link_test, a_task_removed_while_its_request_is_in_flight_tells_its_receivers) {
  synced_file(L"f.txt", "f.txt", "x");
  fault f;
  f.kind = fault::stall;
  f.method = "PROPPATCH";
  // Long enough to keep the request open while the task is ended below.
  f.duration = std::chrono::milliseconds(8000);
  emulator.script_fault("/disk/f.txt", f);
  core->request_share(receiver("r"), L"f.txt");
  const std::string key = core_impl::share_task_key(L"f.txt");
  // Waits until the emulator has seen the request. Ending the task earlier could remove it before
  // anything was sent, which would be a different case.
  ASSERT_TRUE(run_until([&] { return !requests("PROPPATCH").empty(); }));
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // Ending the task must still tell its receiver, which hears a plain failure: kind 0, code 0.
    // Otherwise whoever asked would wait for an answer that no longer comes.
    core->end_task(key, 2);
  }
  ASSERT_TRUE(run_until_told(1));
  ASSERT_EQ(1u, calls->size());
  EXPECT_EQ(0, calls->front().events.front().kind);
  EXPECT_EQ(0, calls->front().events.front().code);
  EXPECT_FALSE(core->find_task(key));
}

TEST_F(public_link_test, waiting_share_tasks_follow_a_renamed_folder) {
  // Before the cloud index arrives a share task waits, filed under its path.
  core->remote_index_received = false;
  synced_folder(L"downloads", "downloads");
  synced_file(L"downloads\\a.txt", "downloads/a.txt", "a");
  core->request_share(receiver("moved"), L"downloads\\a.txt");
  // Gives the loop a chance to start the task. It has to stay queued, since only a waiting task is
  // there to be moved.
  run();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // The names differ only in case, and the task keys follow that spelling. "downloads\a.txt"
    // becomes "Downloads\a.txt": the folder part is replaced and the rest of the path kept.
    core->move_share_tasks(L"downloads", L"Downloads");
  }
  run();
  EXPECT_TRUE(calls->empty()) << "the old task tells nothing";
  EXPECT_FALSE(core->find_task(core_impl::share_task_key(L"downloads\\a.txt")));
  const auto moved = core->share_task_by_key(core_impl::share_task_key(L"Downloads\\a.txt"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(boost::filesystem::path(L"Downloads\\a.txt"), moved->path());
  // The receiver went over to the new task. Had the old one kept it too, it would have been told
  // when the old task ended and again at the end of this test.
  ASSERT_EQ(1u, moved->callbacks->size());
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // The index flag is still down, so the moved task would go on waiting. Ending it by hand shows
    // that its receiver can still be reached.
    core->end_task(moved->key(), 2);
  }
  run();
  ASSERT_EQ(1u, calls->size());
  EXPECT_EQ("moved", calls->front().name);
  EXPECT_EQ(0, calls->front().events.front().code);
}

TEST_F(public_link_test, the_put_asks_once_and_later_asks_change_nothing) {
  const boost::filesystem::path p(L"shot.png");
  // Held to the end of the test. The mutex is recursive, so calls into the core that lock it again
  // on this thread go through.
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  EXPECT_FALSE(core->request_public_url_query(p)) << "nobody waits for a link";
  core->request_share(receiver("first"), p);
  core->request_share(receiver("second"), p);
  // True tells the upload to publish. The call also turns the waiting share task into a query task
  // that takes over both receivers, so the share task is gone on the next line.
  EXPECT_TRUE(core->request_public_url_query(p));
  EXPECT_FALSE(core->find_task(core_impl::share_task_key(p)));
  const auto query = core->share_query_task_by_key(core_impl::share_query_task_key(p));
  ASSERT_TRUE(query);
  // The nonzero flag sets this query apart from one queued with 0, such as the last one in this
  // test, for which the same call returns false.
  EXPECT_NE(0, query->flag);
  ASSERT_EQ(2u, query->callbacks->size());
  // A second upload of the path while the query waits.
  EXPECT_TRUE(core->request_public_url_query(p));
  // Still two: the repeated call finds the flagged query and answers true, without adding the
  // receivers a second time.
  EXPECT_EQ(2u, query->callbacks->size());
  // The receivers hear the query's answer as publish outcomes, and only that:
  // the ended share task tells nobody.
  core->notify_share_query_result(query->callbacks, p, 3, std::string());
  run();
  ASSERT_EQ(2u, calls->size());
  for (const call& c : *calls) {
    EXPECT_EQ(0, c.events.front().kind);
    EXPECT_EQ(1, c.events.front().code);
  }
  // A query of a moved task publishes nothing: the PUT is not to carry it.
  const boost::filesystem::path moved(L"moved.png");
  // Queued with an empty start function, no receivers and 0 as its last argument. A query task
  // does exist for the path, so the false below comes from the kind of query and not from a
  // missing task.
  core->queue_share_query_task(boost::make_shared<core_impl::share_query_task>(
      boost::make_shared<core_impl::start_function>(), core_impl::share_query_task_key(moved), moved,
      share_callback_list(), 0));
  EXPECT_FALSE(core->request_public_url_query(moved));
}

}  // namespace
}  // namespace sarvel::core::detail
