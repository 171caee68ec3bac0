// The answers the facade's own requests meet: the unlimited upload switch,
// the log store, operation states by id, and WebDAV as a plain client
// (copying files in, as a command-line sync tool does) uses it.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"

#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

using header_list = std::vector<std::pair<std::string, std::string>>;

const header_list rest_auth{{"Authorization", "OAuth f4c"}};

// GoogleTest builds a new fixture for each test, so a test starts with its own emulator holding
// one account, and no switch, log or operation state carries over from another test.
struct facade_endpoints : ::testing::Test {
  facade_endpoints() {
    cloud_account user;
    user.login = "facade-user";
    user.uid = "1000002";
    user.token = "f4c";
    emu.tree().add_account(user);
  }
  // Reads the switch back through another endpoint and over its own connection, apart from the
  // client that sets it. The search is for exact text, so a missing field or different spacing
  // also counts as false.
  bool disk_reports_unlimited() {
    test_client reader(emu.http_port());
    const auto r = reader.exchange(http::verb::get, "/v1/disk", "", {{"Authorization", "OAuth f4c"}});
    EXPECT_EQ(200u, r.result_int());
    return r.body().find("\"unlimited_autoupload_enabled\":true") != std::string::npos;
  }
  cloud_emulator emu;
  // Must stay below emu: members are initialized in declaration order, and this one needs the
  // emulator's port. Destruction runs in reverse, so the connection closes before the emulator
  // goes.
  test_client client{emu.http_port()};
};

// The rows run in order against one emulator, so each starts from the state the row before it
// left. The first turns the switch on, the three refused ones must leave it on, the fifth turns it
// off, and the empty body must leave it off.
TEST_F(facade_endpoints, UnlimitedAutouploadSwitchTakesTheTwoBodiesOnly) {
  struct {
    std::string body;
    header_list headers;
    unsigned status;
    bool enabled_after;
  } const cases[] = {
      {"{\"activate\": true}", rest_auth, 200, true},
      {"{\"activate\":true}", rest_auth, 400, true},  // not the client's text: nothing changes
      {"{\"activate\": false}\n", rest_auth, 400, true},
      {"{\"activate\": false}", header_list{}, 401, true},
      {"{\"activate\": false}", rest_auth, 200, false},
      {"", rest_auth, 400, false},
  };
  for (const auto& c : cases) {
    const auto r = client.exchange(http::verb::put, "/v1/case/disk/unlimited-autoupload/set-state", c.body, c.headers);
    EXPECT_EQ(c.status, r.result_int()) << c.body;
    if (c.status == 200) {
      EXPECT_NE(std::string::npos, r[http::field::content_type].find("application/json"));
      EXPECT_EQ(std::string("{\"unlimited_autoupload_enabled\":") + (c.enabled_after ? "true" : "false") + "}",
                r.body());
    }
    // Checked after refusals too: a 400 or 401 that still flipped the switch would pass the status
    // check and fail here.
    EXPECT_EQ(c.enabled_after, disk_reports_unlimited()) << c.body;
  }
}

// Four uploads, two kept: the nameless one and the one that meets the scripted fault must leave no
// entry, so c.zip sits at index 1.
TEST_F(facade_endpoints, LogStoreKeepsEachZipAndAnswersAScripted500) {
  // Larger than what the request log copies, with every byte value.
  std::string zip = "PK\x03\x04";
  // Since 7 is odd, i * 7 taken modulo 256 goes through all 256 byte values before repeating. The
  // loop stops at exactly 3 MiB, the four leading bytes included.
  for (int i = 0; zip.size() < (3u << 20); ++i) zip += static_cast<char>(i * 7);
  auto r = client.exchange(http::verb::put, "/store_log", zip, {{"X-Filename", "sarvel logs 1.zip"}});
  EXPECT_EQ(200u, r.result_int());
  r = client.exchange(http::verb::put, "/store_log", "x", {});
  EXPECT_EQ(400u, r.result_int());  // no name
  // The fault is spent on one matching PUT: "second" gets the 500, and "third", sent to the same
  // path, is stored again.
  fault refused;
  refused.kind = fault::status;
  refused.status_code = 500;
  refused.method = "PUT";
  emu.script_fault("/store_log", refused);
  r = client.exchange(http::verb::put, "/store_log", "second", {{"X-Filename", "b.zip"}});
  EXPECT_EQ(500u, r.result_int());
  r = client.exchange(http::verb::put, "/store_log", "third", {{"X-Filename", "c.zip"}});
  EXPECT_EQ(200u, r.result_int());

  const auto logs = emu.stored_logs();
  ASSERT_EQ(2u, logs.size());
  EXPECT_EQ("sarvel logs 1.zip", logs[0].file_name);
  // Compared as a bool so that a mismatch doesn't print two 3 MiB strings.
  EXPECT_TRUE(logs[0].bytes == zip);
  EXPECT_EQ("c.zip", logs[1].file_name);
  EXPECT_EQ("third", logs[1].bytes);
}

TEST_F(facade_endpoints, OperationStatesScriptedById) {
  struct {
    const char* id;
    // No value means the emulator doesn't know the id, which a status request sees as a 404.
    std::optional<std::string> status;
    unsigned http_status;
    const char* body;
  } const cases[] = {
      {"up-1", std::string("in-progress"), 200, "{\"status\":\"in-progress\"}"},
      {"up-2", std::string("success"), 200, "{\"status\":\"success\"}"},
      {"up-3", std::string("failed"), 200, "{\"status\":\"failed\"}"},
      {"up-4", std::nullopt, 404, "DiskNotFoundError"},
  };
  // The ids are all scripted before the first request, and the path given here, such as
  // disk:/Photos/up-1, is what the list later shows under data.
  for (const auto& c : cases) emu.tree().script_operation_status(c.id, c.status, "disk:/Photos/" + std::string(c.id));
  const std::string prefix = "/v1/disk/operations/";
  for (const auto& c : cases) {
    const std::string link = emu.operation_link(c.id);
    // The link names the HTTPS origin, while the request below takes the same path over the plain
    // port.
    EXPECT_EQ(emu.https_origin() + prefix + c.id, link);
    const auto r = client.exchange(http::verb::get, prefix + c.id, "", rest_auth);
    EXPECT_EQ(c.http_status, r.result_int()) << c.id;
    EXPECT_NE(std::string::npos, r.body().find(c.body)) << c.id << ": " << r.body();
  }
  // The list shows the known ones with the link a status request follows.
  auto list = client.exchange(http::verb::get, "/v1/disk/operations", "", rest_auth);
  ASSERT_EQ(200u, list.result_int());
  EXPECT_NE(std::string::npos,
            list.body().find("{\"type\":\"upload\",\"status\":\"in-progress\",\"link\":{\"href\":\"" +
                             emu.operation_link("up-1") + "\",\"method\":\"GET\"},\"data\":{\"path\":\"disk:/Photos/up-1\"}}"))
      << list.body();
  EXPECT_EQ(std::string::npos, list.body().find("up-4"));
  // A state changes in place; dropping one makes it unknown.
  emu.tree().script_operation_status("up-1", std::string("success"));
  EXPECT_NE(std::string::npos, client.exchange(http::verb::get, prefix + "up-1", "", rest_auth).body().find("success"));
  emu.tree().script_operation_status("up-2", std::nullopt);
  EXPECT_EQ(404u, client.exchange(http::verb::get, prefix + "up-2", "", rest_auth).result_int());
  EXPECT_EQ(2u, emu.tree().operations().size());  // up-1 and up-3; up-4 was never known
  // up-3 is still known, so the 401 comes from the missing authorization and not from the id.
  EXPECT_EQ(401u, client.exchange(http::verb::get, prefix + "up-3", "", {}).result_int());
}

// What a plain WebDAV client sends: a PROPFIND asking DAV: and foreign
// properties, MKCOL parent by parent, PUT with only Content-Length, then
// PROPFIND Depth 0 of what it stored.
TEST_F(facade_endpoints, WebdavServesAPlainCopyClient) {
  // Sent with each PROPFIND below. The two oc: properties are the foreign ones, which produce the
  // 404 part of the answer.
  const std::string asked =
      "<?xml version=\"1.0\"?>\n<d:propfind  xmlns:d=\"DAV:\" xmlns:oc=\"http://owncloud.org/ns\" "
      "xmlns:nc=\"http://nextcloud.org/ns\">\n <d:prop>\n  <d:displayname />\n  <d:getlastmodified />\n"
      "  <d:getcontentlength />\n  <d:resourcetype />\n  <d:getcontenttype />\n  <oc:checksums />\n"
      "  <oc:permissions />\n </d:prop>\n</d:propfind>\n";
  const header_list auth{{"Authorization", "OAuth f4c"}};
  const auto with = [&auth](header_list extra) {
    extra.insert(extra.begin(), auth.begin(), auth.end());
    return extra;
  };
  // Order matters, since the steps build on the tree the earlier ones left. MKCOL of d%201 gives
  // 409 while bench is missing, 201 once it exists and 405 when repeated; a PUT below the missing
  // folder none gives 409, and a repeated PUT gives 201 again.
  struct {
    http::verb method;
    std::string target;
    header_list headers;
    std::string body;
    unsigned status;
  } const steps[] = {
      {http::verb::propfind, "/disk/bench", with({{"Depth", "0"}}), asked, 404},
      {http::verb::mkcol, "/disk/bench/d%201", auth, "", 409},
      {http::verb::mkcol, "/disk/bench", auth, "", 201},
      {http::verb::mkcol, "/disk/bench/d%201", auth, "", 201},
      {http::verb::mkcol, "/disk/bench/d%201", auth, "", 405},
      {http::verb::put, "/disk/bench/d%201/f%C3%A9%201.txt", with({{"Content-Type", "application/octet-stream"}}),
       "four", 201},
      {http::verb::put, "/disk/bench/d%201/empty", auth, "", 201},
      {http::verb::put, "/disk/bench/none/x", auth, "x", 409},
      {http::verb::put, "/disk/bench/d%201/f%C3%A9%201.txt", auth, "four", 201},  // again, unchanged
  };
  for (const auto& s : steps) {
    const auto r = client.exchange(s.method, s.target, s.body, s.headers);
    EXPECT_EQ(s.status, r.result_int()) << s.target;
  }
  // The target is percent-decoded before it is stored: d%201 becomes "d 1" and %C3%A9 the two
  // UTF-8 bytes of one letter. The model's path has no /disk/ prefix.
  EXPECT_EQ("four", *emu.tree().content("bench/d 1/f\xC3\xA9 1.txt"));

  auto file = client.exchange(http::verb::propfind, "/disk/bench/d%201/f%C3%A9%201.txt", asked, with({{"Depth", "0"}}));
  ASSERT_EQ(207u, file.result_int());
  const std::string& f = file.body();
  EXPECT_NE(std::string::npos, f.find("<d:href>/disk/bench/d%201/f%C3%A9%201.txt</d:href>")) << f;
  EXPECT_NE(std::string::npos, f.find("<d:getcontentlength>4</d:getcontentlength>")) << f;
  EXPECT_NE(std::string::npos, f.find("<d:resourcetype/>")) << f;
  EXPECT_NE(std::string::npos, f.find(" GMT</d:getlastmodified>")) << f;
  // Foreign properties come back as not found, beside the found ones.
  EXPECT_NE(std::string::npos, f.find("HTTP/1.1 404 Not Found")) << f;
  EXPECT_NE(std::string::npos, f.find("HTTP/1.1 200 OK")) << f;

  auto folder = client.exchange(http::verb::propfind, "/disk/bench/d%201/", asked, with({{"Depth", "1"}}));
  ASSERT_EQ(207u, folder.result_int());
  const std::string& d = folder.body();
  EXPECT_NE(std::string::npos, d.find("<d:href>/disk/bench/d%201/</d:href>")) << d;
  EXPECT_NE(std::string::npos, d.find("<d:resourcetype><d:collection/></d:resourcetype>")) << d;
  EXPECT_NE(std::string::npos, d.find("<d:href>/disk/bench/d%201/empty</d:href>")) << d;
  EXPECT_NE(std::string::npos, d.find("<d:getcontentlength>0</d:getcontentlength>")) << d;
  std::size_t responses = 0;
  // Counts opening tags only, since a closing one has a slash after its bracket. Searching on from
  // at + 1 keeps the same match from being found again.
  for (auto at = d.find("<d:response>"); at != std::string::npos; at = d.find("<d:response>", at + 1)) ++responses;
  EXPECT_EQ(3u, responses);  // the folder and its two files
  // Depth 0 of a folder is the folder alone.
  auto alone = client.exchange(http::verb::propfind, "/disk/bench", asked, with({{"Depth", "0"}}));
  ASSERT_EQ(207u, alone.result_int());
  EXPECT_EQ(std::string::npos, alone.body().find("d%201")) << alone.body();
}

}  // namespace
}  // namespace sarvel::test
