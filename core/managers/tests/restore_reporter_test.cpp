// The restore report against the emulator: what is asked first, when the
// report is sent, what its query holds and which lines the core log gets.
#include "core/managers/restore_reporter.hpp"

#include "core/digest/md5.hpp"
#include "core/managers/tests/digest_texts.hpp"
#include "core/managers/tests/transfer_fixture.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using transfer_test::md5_hex;
using transfer_test::sha256_hex;

// The names of a query in the order sent, and its decoded values.
std::vector<std::string> query_names(const std::string& query) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < query.size()) {
    // With no further '&' find gives npos, and the minimum turns that into the end of the text.
    // For "a=1&b=2" the ends are 3 and 7, start moves to 4 and then to 8, and the loop stops. An
    // empty query gives no names.
    const auto end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    // A pair without '=' counts whole as a name, because substr cuts npos to the length.
    names.push_back(pair.substr(0, pair.find('=')));
    start = end + 1;
  }
  return names;
}

test::fault status_fault(const char* method, const std::string& path, unsigned status, const std::string& body) {
  test::fault f;
  f.kind = test::fault::status;
  f.method = method;
  // A prefix is enough here: the cases pass the report path without its last segment, so the fault
  // fires whatever reason follows.
  f.path_prefix = path;
  f.status_code = status;
  f.body = body;
  f.headers = {{"Content-Type", "application/json"}};
  return f;
}

class restore_reporter_test : public transfer_fixture {
protected:
  restore_reporter_test() {
    // The stub talks to the emulator and is handed to the reporter, which writes to a log of its
    // own, so the checks below see no lines of other parts.
    stub = make_rest_api_stub(client, token, emulator.https_origin());
    sender = boost::make_shared<reporter_impl>(stub, *reporter_log.stream());
  }

  std::vector<std::string> reporter_lines() const { return reporter_log.lines_starting("REPORTER"); }

  std::size_t count_of(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    // The path is compared whole and without the query, which is in target; a prefix would also
    // count longer paths.
    for (const auto& r : emulator.requests_seen()) n += r.method == method && r.path == path ? 1 : 0;
    return n;
  }

  test::test_log reporter_log;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<reporter> sender;
};

// One reporter runs all the cases in turn, and the number in its log lines is the case's position
// in the table, from 1. The expected lines spell out 2, 5, 10, 11 and 12, so a case inserted
// before them shifts those numbers.
TEST_F(restore_reporter_test, reports_what_the_cloud_still_gets_wrong) {
  const std::string cloud = pattern_bytes(3000, 1);
  // Same length as the cloud's content, so a conflict between the two shows in the digests and not
  // in the size.
  const std::string other = pattern_bytes(3000, 2);
  emulator.tree().put_file("Docs/a.bin", cloud);
  // Must outlive the table, since one case keeps a pointer to its characters.
  const std::string own_id = emulator.tree().find("Docs/a.bin")->resource_id;
  const std::string listed = "{\"type\":\"file\",\"path\":\"disk:/Docs/a.bin\",\"resource_id\":\"4711:ident-8\",\"size\":" +
                             std::to_string(cloud.size()) + ",\"sha256\":\"" + sha256_hex(cloud) + "\",\"md5\":\"" +
                             md5_hex(cloud) + "\"}";
  // The text is captured by value, so the copy of this function in a case does not depend on the
  // local string. It replaces the answer to one GET.
  const auto listed_answer = [listed](test::cloud_emulator& e) {
    test::fault f;
    f.kind = test::fault::replace_body;
    f.method = "GET";
    f.path_prefix = "/v1/disk/resources";
    f.body = listed;
    e.script_next_fault(f);
  };
  // Sorted by name, which is the order expected in the query. The cases below rely on
  // "resource_id" being last, and the number of names decides later whether the values are checked
  // too.
  const std::vector<std::string> all_names = {"disk_revision", "file_revision", "local_md5",     "local_sha256",
                                              "local_size",    "path",          "remote_md5",    "remote_sha256",
                                              "remote_size",   "resource_id"};
  // What the download task passes: the local side as fetched, the remote side as asked for.
  const auto values_of = [&](report_reason reason, const std::string& path, const std::string& local) {
    reporter::values v;
    v.reason = reason;
    v.path = path;
    v.resource_id = "4711:abc";
    v.file_revision = "17";
    v.disk_revision = "42";
    v.local_md5 = md5_hex(local);
    v.local_sha256 = sha256_hex(local);
    v.local_size = local.size();
    v.remote_md5 = md5_hex(other);
    v.remote_sha256 = sha256_hex(other);
    v.remote_size = other.size();
    return v;
  };
  struct test_case {
    const char* name;
    reporter::values values;
    std::function<void(test::cloud_emulator&)> prepare;
    bool sent;                         // the POST reaches the service
    // Null means that no POST is expected at all. A refused report has sent false but still names
    // its reason, because its request is made and checked.
    const char* reason_text;           // its last segment
    std::vector<std::string> names;    // its query names, in order
    const char* resource_id;           // null: none sent
    std::string line;                  // the line after "REPORTER report (N), <url>" or instead of it
  };
  std::vector<test_case> cases;
  cases.push_back({"a missing content is reported however the cloud looks now",
                   values_of(download_file_404, "/Docs/a.bin", cloud), {}, true, "download_file_404", all_names,
                   "4711:abc", ""});
  cases.push_back({"a hash conflict the cloud has settled is a false alarm",
                   values_of(hash_conflict, "Docs/a.bin", cloud), {}, false, nullptr, {}, nullptr,
                   "REPORTER on_file_info (2), false alarm"});
  {
    // The digests match the cloud's as in the false alarm above; the missing size alone turns the
    // outcome into a report. The path has its "disk:" already and must not get a second one.
    auto v = values_of(hash_conflict_on_delta_update, "disk:/Docs/a.bin", cloud);
    v.local_size.reset();
    auto names = all_names;
    names.erase(std::find(names.begin(), names.end(), "local_size"));
    cases.push_back({"without the local size a conflict is always reported", v, {}, true,
                     "hash_conflict_on_delta_update", names, "4711:abc", ""});
  }
  cases.push_back({"a hash conflict the cloud still has", values_of(hash_conflict, "/Docs/a.bin", other), {}, true,
                   "hash_conflict", all_names, "4711:abc", ""});
  cases.push_back({"an item the cloud no longer has is not reported",
                   values_of(download_file_404, "/Docs/gone.bin", cloud), {}, false, nullptr, {}, nullptr,
                   "REPORTER on_file_info (5), 404 - DiskNotFoundError, , Resource not found."});
  {
    // Three fields are set and the rest keep their defaults. The reason goes into the path, so two
    // names remain for the query.
    reporter::values v;
    v.reason = download_digest_404;
    v.path = "/Docs/a.bin";
    v.remote_md5 = md5_hex(cloud);
    cases.push_back({"empty texts and absent sizes are left out", v, {}, true, "download_digest_404",
                     {"path", "remote_md5"}, nullptr, ""});
  }
  {
    auto v = values_of(download_file_404, "/Docs/a.bin", cloud);
    // The hash covers the part after the colon: "4711:ident-8" in the cloud's answer matches the
    // MD5 of "ident-8", and the report then carries the full text.
    v.resource_id = md5_of_string("ident-8").to_hex();
    cases.push_back({"the identifier's MD5 becomes the full resource id", v, listed_answer, true,
                     "download_file_404", all_names, "4711:ident-8", ""});
    // No match drops the name from the query, but the report itself still goes out.
    v.resource_id = md5_of_string("ident-9").to_hex();
    auto names = all_names;
    names.pop_back();
    cases.push_back({"the MD5 of another identifier is left out", v, listed_answer, true, "download_file_404", names,
                     nullptr, ""});
    // The emulator's own answer is used here, so its id has no colon and the whole of it is
    // hashed.
    v.resource_id = md5_of_string(own_id).to_hex();
    cases.push_back({"an id without a prefix is matched whole", v, {}, true, "download_file_404", all_names,
                     own_id.c_str(), ""});
  }
  cases.push_back({"a refused report is logged and not repeated", values_of(hash_conflict, "/Docs/a.bin", other),
                   [](test::cloud_emulator& e) {
                     // Error, message and description appear in this order in the expected log
                     // line, after the status.
                     e.script_next_fault(status_fault(
                         "POST", "/v1/disk/restore/report/",
                         500, "{\"error\":\"InternalError\",\"message\":\"m\",\"description\":\"d\"}"));
                   },
                   false, "hash_conflict", all_names, nullptr, "REPORTER on_report (10), 500 - InternalError, m, d"});
  cases.push_back({"429 is not repeated either", values_of(hash_conflict, "/Docs/a.bin", other),
                   [](test::cloud_emulator& e) {
                     e.script_next_fault(status_fault(
                         "POST", "/v1/disk/restore/report/", 429,
                         "{\"error\":\"TooManyRequestsError\",\"message\":\"slow\",\"description\":\"down\"}"));
                   },
                   false, "hash_conflict", all_names, nullptr,
                   "REPORTER on_report (11), 429 - TooManyRequestsError, slow, down"});
  // The failure hits the GET, so the POST never follows and the logged step is on_file_info
  // instead of on_report.
  cases.push_back({"nor a 429 of the question first", values_of(hash_conflict, "/Docs/a.bin", other),
                   [](test::cloud_emulator& e) {
                     e.script_next_fault(status_fault(
                         "GET", "/v1/disk/resources", 429,
                         "{\"error\":\"TooManyRequestsError\",\"message\":\"slow\",\"description\":\"down\"}"));
                   },
                   false, nullptr, {}, nullptr, "REPORTER on_file_info (12), 429 - TooManyRequestsError, slow, down"});

  std::uint32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    emulator.clear_requests();
    if (c.prepare) c.prepare(emulator);
    // Reports and log lines pile up over the cases, unlike the requests cleared above, so new ones
    // are told by the counts taken before the call.
    const std::size_t reports_before = emulator.tree().restore_reports().size();
    const std::size_t lines_before = reporter_lines().size();
    sender->report(c.values);
    if (c.sent) {
      ASSERT_TRUE(test::wait_until([&] { return emulator.tree().restore_reports().size() > reports_before; },
                                   std::chrono::seconds(20)));
    } else {
      ASSERT_TRUE(test::wait_until(
          [&] {
            // Take one copy per poll: begin and end must come from the same vector, and each call
            // returns a new one.
            const auto lines = reporter_lines();
            return std::find(lines.begin() + lines_before, lines.end(), c.line) != lines.end();
          },
          std::chrono::seconds(20)))
          << reporter_log.text();
    }
    EXPECT_TRUE(emulator.unfired_faults().empty());
    EXPECT_EQ(1u, count_of("GET", "/v1/disk/resources")) << "one question, never repeated";
    for (const auto& r : emulator.requests_seen())
      EXPECT_EQ(std::string("OAuth ") + token, r.header("Authorization")) << r.target;
    if (!c.reason_text) {
      EXPECT_EQ(1u, emulator.requests_seen().size()) << "nothing but the question";
      continue;
    }
    const std::string target = std::string("/v1/disk/restore/report/") + c.reason_text;
    std::string query;
    // The minimum leaves the query empty when the target has no '?', and the assertion below then
    // fails instead of substr throwing.
    for (const auto& r : emulator.requests_seen())
      if (r.method == "POST" && r.path == target) query = r.target.substr(std::min(r.target.find('?'), r.target.size()));
    EXPECT_EQ(1u, count_of("POST", target)) << "one report, never repeated";
    ASSERT_FALSE(query.empty());
    query.erase(0, 1);
    if (c.sent) {
      EXPECT_EQ(query, emulator.tree().restore_reports().back().query);
    }
    EXPECT_EQ(c.names, query_names(query)) << query;
    EXPECT_EQ("disk:/Docs/a.bin", test::query_value(query, "path").value_or(""));
    // Null skips this check. Where the id must be absent, the list of names above proves it; the
    // two refused reports do send it, without a check of its value.
    if (c.resource_id) {
      EXPECT_EQ(c.resource_id, test::query_value(query, "resource_id").value_or("")) << query;
    }
    // Ten names mean that the full set was sent, so the values can be compared. The case with two
    // names and those that lost one are left out.
    if (c.names.size() == all_names.size()) {
      EXPECT_EQ(std::to_string(c.values.local_size.value_or(0)), test::query_value(query, "local_size").value_or(""));
      EXPECT_EQ(c.values.local_sha256, test::query_value(query, "local_sha256").value_or(""));
      EXPECT_EQ("17", test::query_value(query, "file_revision").value_or(""));
      EXPECT_EQ(std::to_string(other.size()), test::query_value(query, "remote_size").value_or(""));
    }
    // The logged address holds the query exactly as sent, still encoded.
    const std::string shown =
        "REPORTER report (" + std::to_string(id) + "), " + emulator.https_origin() + target + "?" + query;
    const auto lines = reporter_lines();
    // There is no wait here: the line has to be in the log by the time the report was received or
    // its refusal was logged.
    EXPECT_NE(lines.end(), std::find(lines.begin() + lines_before, lines.end(), shown)) << reporter_log.text();
    if (!c.line.empty()) {
      EXPECT_TRUE(test::wait_until(
          [&] {
            const auto now = reporter_lines();
            return std::find(now.begin() + lines_before, now.end(), c.line) != now.end();
          },
          std::chrono::seconds(20)))
          << reporter_log.text();
    }
  }
  // Searches the whole log after the last case, not just the lines that begin with REPORTER.
  EXPECT_EQ(std::string::npos, reporter_log.text().find(token)) << "no token in the core log";
}

}  // namespace
}  // namespace sarvel::core::detail
