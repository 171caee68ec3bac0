/*
 * Drives the emulator's WebDAV side with real HTTP requests and checks both the answers and the
 * tree behind them. The fixture sets up one account with a small disk, and its client keeps one
 * connection through a test, so steps run in order and later ones rely on what earlier ones
 * changed. Tests reach past HTTP into emu.tree() to prepare items, locks and slow changes, and
 * into emu.webdav() for quota and output settings, which take effect on the running emulator. Raw
 * requests are used where the exact bytes or the moment of the answer matter.
 */
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

using dav_headers = std::vector<std::pair<std::string, std::string>>;

// The token has to match the fixture's account. Requests pass these headers explicitly, which lets
// a case leave them out to get a 401.
const dav_headers dav_auth{{"Authorization", "OAuth w3b"}};

// Takes the extra headers by value, so the shared credentials are copied in front of them and stay
// unchanged.
dav_headers dav_with(dav_headers extra) {
  extra.insert(extra.begin(), dav_auth.begin(), dav_auth.end());
  return extra;
}

// Holds a ten-byte file whose name has a space, to exercise path encoding, an empty folder, and a
// read-only share that belongs to someone else.
struct webdav_fixture : ::testing::Test {
  webdav_fixture() {
    cloud_account user;
    user.login = "test-user";
    user.uid = "1000001";
    user.token = "w3b";
    user.concurrency = 4;
    emu.tree().add_account(user);
    emu.tree().put_file("Docs/a b.txt", "0123456789");
    emu.tree().make_folder("Docs/sub");
    emu.tree().make_folder("Shared/in");
    emu.tree().share("Shared", false, true);
  }
  cloud_emulator emu;
  // Must stay below emu: members are built in declaration order, and this one needs the port of a
  // running emulator. It is also destroyed first, while the emulator still exists.
  test_client client{emu.http_port()};
};

// Each WebDAV method's main answers and refusals, over one disk.
TEST_F(webdav_fixture, MethodsAnswerAsTheDiskDoes) {
  // The rows run as one sequence over the same tree. Docs/new is created, refused with 405 the
  // second time, survives four failed moves, is then renamed to "moved here" and deleted, so the
  // second DELETE finds nothing. Reordering rows changes the expected statuses.
  struct {
    http::verb method;
    std::string target;
    dav_headers headers;
    std::string body;
    unsigned status;
    std::string body_has;
  } const cases[] = {
      {http::verb::propfind, "/disk/Docs/", dav_headers{}, "", 401, "Unauthorized"},
      {http::verb::mkcol, "/disk/Docs/new", dav_auth, "", 201, ""},
      {http::verb::mkcol, "/disk/Docs/new", dav_auth, "", 405, ""},
      {http::verb::mkcol, "/disk/none/new", dav_auth, "", 409, "parent not found"},
      {http::verb::mkcol, "/disk/Shared/in/x", dav_auth, "", 403, ""},
      {http::verb::mkcol, "/downloads?default", dav_auth, "", 201, ""},
      {http::verb::move, "/disk/Docs/new",
       dav_with({{"Destination", emu.http_origin() + "/disk/Docs/sub"}, {"Overwrite", "F"}}), "", 412, ""},
      {http::verb::move, "/disk/Docs/new", dav_with({{"Destination", "http://elsewhere.example/disk/Docs/x"}}), "", 502,
       ""},
      {http::verb::move, "/disk/Docs/new", dav_with({{"Destination", emu.http_origin() + "/disk/no/x"}}), "", 409,
       "parent not found"},
      {http::verb::move, "/disk/Docs/gone", dav_with({{"Destination", emu.http_origin() + "/disk/Docs/x"}}), "", 404, ""},
      {http::verb::move, "/disk/Docs/new", dav_with({{"Destination", emu.http_origin() + "/disk/Docs/moved%20here"}}),
       "", 201, ""},
      {http::verb::delete_, "/disk/Docs/moved%20here", dav_auth, "", 200, ""},
      {http::verb::delete_, "/disk/Docs/moved%20here", dav_auth, "", 404, ""},
      {http::verb::proppatch, "/disk/Docs/a%20b.txt", dav_auth, "<propertyupdate", 400, ""},
      {http::verb::propfind, "/disk/Docs/none", dav_with({{"Depth", "0"}}), "", 404, ""},
      {http::verb::put, "/disk/none/f", dav_auth, "x", 409, "parent not found"},
      {http::verb::put, "/disk/Docs/a%20b.txt", dav_with({{"If-None-Match", "*"}}), "x", 412, ""},
      {http::verb::put, "/disk/Docs/a%20b.txt", dav_with({{"If-Match", "\"0\""}}), "x", 412, ""},
      {http::verb::put, "/disk/Shared/in/f", dav_auth, "x", 403, ""},
      {http::verb::put, "/disk/Docs/c.txt", dav_auth, "hello", 201, ""},
      {http::verb::get, "/?userinfo=all", dav_auth, "", 200, "uid: 1000001\nlogin: test-user\nconcurrency: 4\n"},
  };
  for (const auto& c : cases) {
    const auto r = client.exchange(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(r.result_int(), c.status) << c.method << " " << c.target;
    // An empty body_has is found at position 0 of any body, so those rows check the status alone.
    EXPECT_NE(r.body().find(c.body_has), std::string::npos) << c.method << " " << c.target << ": " << r.body();
  }
  // This folder comes from the MKCOL on /downloads?default, which creates the default downloads
  // folder under its own name.
  EXPECT_TRUE(emu.tree().find("Downloads")->directory);
  EXPECT_FALSE(emu.tree().find("Docs/new"));
  EXPECT_EQ(*emu.tree().content("Docs/c.txt"), "hello");
  const auto put = client.exchange(http::verb::put, "/disk/Docs/d.txt", "hello", dav_auth);
  // The digests are those of "hello", given as plain hexadecimal without the quotes HTTP usually
  // puts around an ETag.
  EXPECT_EQ(put[http::field::etag], "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(std::string(put["Sha256"]), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  const auto head = client.exchange(http::verb::head, "/disk/Docs/d.txt", "", dav_auth);
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head[http::field::content_length], "5");
  // Room for exactly three more bytes: "four" is refused by one byte, and "abc" further down fits
  // to the last one.
  emu.webdav().quota = emu.tree().used_space() + 3;
  EXPECT_EQ(client.exchange(http::verb::put, "/disk/Docs/big", "four", dav_auth).result_int(), 507u);
  emu.webdav().owner_quota = true;
  const auto owner = client.exchange(http::verb::put, "/disk/Docs/big", "four", dav_auth);
  EXPECT_EQ(owner.result_int(), 507u);
  // With owner_quota set the status stays 507 and the body alone tells the client whose disk is
  // full. The flag does not refuse uploads that fit, as the PUT of "abc" shows.
  EXPECT_EQ(owner.body(), "{\"code\":234}");
  EXPECT_EQ(client.exchange(http::verb::put, "/disk/Docs/small", "abc", dav_auth).result_int(), 201u);
  emu.webdav().quota = 0;
  // The lock is put on the folder but covers what lies below it: deleting a file that exists and
  // creating a new one are both refused.
  emu.tree().lock("Docs");
  EXPECT_EQ(client.exchange(http::verb::delete_, "/disk/Docs/d.txt", "", dav_auth).result_int(), 423u);
  EXPECT_EQ(client.exchange(http::verb::put, "/disk/Docs/e.txt", "x", dav_auth).result_int(), 423u);
}

// A property an item lacks is not left out of the answer but listed under a 404 status of its own,
// so a client can tell missing from not asked.
TEST_F(webdav_fixture, PropfindListsAskedPropertiesIn200And404Groups) {
  const std::string asked =
      "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><resourcetype/><getetag/><getcontentlength/>"
      "<sha256 xmlns=\"urn:quorin:disk:meta\"/><qfs_file_id xmlns=\"urn:quorin:disk:meta\"/>"
      "<link xmlns=\"urn:quorin:disk:client:meta\"/></prop></propfind>";
  // Depth 1 returns the folder itself and its direct children, which is why three hrefs are
  // expected.
  auto r = client.exchange(http::verb::propfind, "/disk/Docs", asked, dav_with({{"Depth", "1"}}));
  ASSERT_EQ(r.result_int(), 207u);
  // This refers to the body inside r, so it must not be read once r is assigned again by the
  // PROPPATCH below.
  const std::string& b = r.body();
  // The request named the folder without a trailing slash, yet folder hrefs end with one. File
  // hrefs do not, and the space in the name comes back as %20.
  EXPECT_NE(b.find("<d:href>/disk/Docs/</d:href>"), std::string::npos) << b;
  EXPECT_NE(b.find("<d:href>/disk/Docs/a%20b.txt</d:href>"), std::string::npos) << b;
  EXPECT_NE(b.find("<d:href>/disk/Docs/sub/</d:href>"), std::string::npos) << b;
  EXPECT_NE(b.find("<d:getetag>781e5e245d69b566979b86e28d23f2c7</d:getetag>"), std::string::npos) << b;
  EXPECT_NE(b.find("<d:resourcetype><d:collection/></d:resourcetype>"), std::string::npos) << b;
  // A folder has no ETag, so getetag lands in the 404 group. It comes first there because
  // resourcetype, asked before it, was found.
  EXPECT_NE(b.find("<d:status>HTTP/1.1 404 Not Found</d:status><d:prop><d:getetag/>"), std::string::npos) << b;
  EXPECT_NE(b.find("<link xmlns=\"urn:quorin:disk:client:meta\"/>"), std::string::npos) << b;

  // Two set blocks in one request: a client property with a percent-encoded value, and public_url,
  // where "true" asks the disk to publish the item.
  const std::string patch =
      "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><set><prop><link "
      "xmlns=\"urn:quorin:disk:client:meta\">a%20b%3Cc</link></prop></set><set><prop><public_url "
      "xmlns=\"urn:quorin:disk:meta\">true</public_url></prop></set></propertyupdate>";
  r = client.exchange(http::verb::proppatch, "/disk/Docs/a%20b.txt", patch, dav_with({{"Depth", "0"}}));
  ASSERT_EQ(r.result_int(), 207u);
  EXPECT_NE(r.body().find("<link xmlns=\"urn:quorin:disk:client:meta\">a%20b%3Cc</link>"), std::string::npos)
      << r.body();
  const auto item = emu.tree().find("Docs/a b.txt");
  // The value is stored exactly as sent. Decoding it would turn %3C into "<" and change what the
  // client reads back.
  EXPECT_EQ(item->client_properties.at("link"), "a%20b%3Cc");
  // The stored value is the link made from the resource id, not the "true" that was sent, and the
  // answer to the PROPPATCH already carries it.
  EXPECT_EQ(item->public_url, "https://qrn.example/d/" + item->resource_id);
  EXPECT_NE(r.body().find(item->public_url), std::string::npos);

  // With an empty prefix the elements lose "d:" and DAV: becomes the default namespace. The
  // request body is empty as well, and the client property is still listed.
  emu.webdav().prefix = "";
  r = client.exchange(http::verb::propfind, "/disk/Docs/a%20b.txt", "", dav_with({{"Depth", "0"}}));
  EXPECT_NE(r.body().find("<multistatus xmlns=\"DAV:\"><response><href>/disk/Docs/a%20b.txt</href>"),
            std::string::npos)
      << r.body();
  EXPECT_NE(r.body().find("<link xmlns=\"urn:quorin:disk:client:meta\">a%20b%3Cc</link>"), std::string::npos);
}

TEST_F(webdav_fixture, RangesAndTheHeadOfAPutThatExpectsContinue) {
  // Both ends of a byte range are included, so 2-4 is three bytes.
  auto r = client.exchange(http::verb::get, "/disk/Docs/a%20b.txt", "", dav_with({{"Range", "bytes=2-4"}}));
  EXPECT_EQ(r.result_int(), 206u);
  EXPECT_EQ(r.body(), "234");
  EXPECT_EQ(r[http::field::content_range], "bytes 2-4/10");
  // Two ranges turn the answer into a multipart body. "-2" means the last two bytes, which are 8-9
  // of 10.
  r = client.exchange(http::verb::get, "/disk/Docs/a%20b.txt", "", dav_with({{"Range", "bytes=0-0,-2"}}));
  EXPECT_EQ(r.result_int(), 206u);
  EXPECT_NE(r[http::field::content_type].find("multipart/byteranges"), std::string::npos);
  EXPECT_NE(r.body().find("Content-Range: bytes 8-9/10\r\n\r\n89\r\n"), std::string::npos) << r.body();
  // The file ends at byte 9, so a range starting at 20 has nothing to give.
  EXPECT_EQ(client.exchange(http::verb::get, "/disk/Docs/a%20b.txt", "", dav_with({{"Range", "bytes=20-"}}))
                .result_int(),
            416u);

  // Refused from its head: the answer comes without 100 and the body is never read.
  test_client refused(emu.http_port());
  refused.send_raw("PUT /disk/none/f HTTP/1.1\r\nHost: x\r\nAuthorization: OAuth w3b\r\nExpect: 100-continue\r\n"
                   "Content-Length: 5\r\n\r\n");
  beast::error_code ec;
  EXPECT_EQ(refused.receive(ec).result_int(), 409u);

  test_client accepted(emu.http_port());
  accepted.send_raw("PUT /disk/Docs/z HTTP/1.1\r\nHost: x\r\nAuthorization: OAuth w3b\r\nExpect: 100-continue\r\n"
                    "Content-Length: 5\r\n\r\n");
  // The interim answer is exactly 25 bytes: 21 for the status line and 4 for the two line ends.
  // Stopping there leaves the final response on the connection for receive() below.
  EXPECT_EQ(accepted.read_exactly(25, ec), "HTTP/1.1 100 Continue\r\n\r\n");
  // The body is sent after the 100 has been read, as a client that waits for permission would do.
  accepted.send_raw("hello");
  EXPECT_EQ(accepted.receive(ec).result_int(), 201u);
  EXPECT_EQ(*emu.tree().content("Docs/z"), "hello");
}

TEST_F(webdav_fixture, FaultsMatchMethodAndPathAndCarryHeadersAndBodies) {
  fault f;
  f.kind = fault::status;
  f.status_code = 429;
  // The fault fires for this method on this path. The MKCOL below hits the same path first and
  // must get its ordinary 405 without using the fault up.
  f.method = "PROPFIND";
  f.headers = {{"Retry-After", "1"}};
  f.body = "slow down";
  emu.script_fault("/disk/Docs", f);
  fault cookie;
  // This kind leaves the real answer in place and adds headers to it, so the GET still returns the
  // file.
  cookie.kind = fault::add_headers;
  cookie.method = "GET";
  cookie.headers = {{"Set-Cookie", "s=1; Path=/"}};
  // The path is given as it stands in the request target, with the space encoded, while calls on
  // the tree use the plain name.
  emu.script_fault("/disk/Docs/a%20b.txt", cookie);
  EXPECT_EQ(client.exchange(http::verb::mkcol, "/disk/Docs", "", dav_auth).result_int(), 405u);
  auto r = client.exchange(http::verb::propfind, "/disk/Docs", "", dav_auth);
  EXPECT_EQ(r.result_int(), 429u);
  EXPECT_EQ(r[http::field::retry_after], "1");
  EXPECT_EQ(r.body(), "slow down");
  // The fault was spent on the request before, so the same PROPFIND now gets the real listing.
  EXPECT_EQ(client.exchange(http::verb::propfind, "/disk/Docs", "", dav_auth).result_int(), 207u);
  r = client.exchange(http::verb::get, "/disk/Docs/a%20b.txt", "", dav_auth);
  EXPECT_EQ(r[http::field::set_cookie], "s=1; Path=/");
  EXPECT_EQ(r.body(), "0123456789");
}


TEST_F(webdav_fixture, PropfindShowsShareFlagsAndLinksAndCompressesOnlyWhenAsked) {
  emu.tree().set_symlink("Docs/sub", "../target");
  auto r = client.exchange(http::verb::propfind, "/disk/Shared", "", dav_with({{"Depth", "0"}}));
  ASSERT_EQ(r.result_int(), 207u);
  // Without Accept-Encoding in the request the answer must stay plain, which also keeps the text
  // searches below valid.
  EXPECT_TRUE(r["Content-Encoding"].empty());
  EXPECT_NE(r.body().find("<shared xmlns=\"urn:quorin:disk:meta\">true</shared>"), std::string::npos) << r.body();
  EXPECT_NE(r.body().find("<is_owned xmlns=\"urn:quorin:disk:meta\">false</is_owned>"), std::string::npos);
  EXPECT_NE(r.body().find("<readonly xmlns=\"urn:quorin:disk:meta\">true</readonly>"), std::string::npos);
  r = client.exchange(http::verb::propfind, "/disk/Docs/sub", "", dav_with({{"Depth", "0"}}));
  EXPECT_NE(r.body().find("<korvex_symlink xmlns=\"urn:quorin:disk:meta\">../target</korvex_symlink>"),
            std::string::npos)
      << r.body();
  // Docs/sub lies outside any share, so the share flags are left out altogether instead of being
  // reported as false.
  EXPECT_EQ(r.body().find("<shared"), std::string::npos);
  r = client.exchange(http::verb::propfind, "/disk/Docs", "", dav_with({{"Depth", "1"}, {"Accept-Encoding", "gzip"}}));
  ASSERT_EQ(r.result_int(), 207u);
  EXPECT_EQ(r["Content-Encoding"], "gzip");
  // The account information stays plain even for a client that accepts gzip, unlike the listing
  // above.
  r = client.exchange(http::verb::get, "/?userinfo=all", "", dav_with({{"Accept-Encoding", "gzip"}}));
  EXPECT_TRUE(r["Content-Encoding"].empty());
}

// MOVE onto an existing item as RFC 4918 has it, refusals of the source's
// share and of the quota, and changes the disk runs as operations.
TEST_F(webdav_fixture, MoveOverwritesOnlyWhenAllowedAndSlowChangesRunAsOperations) {
  // Destination has to be a full URL on the emulator's own origin, as another host is answered
  // with 502. Both paths go in unencoded, so callers pass names that need no escaping.
  const auto move = [this](const std::string& from, const std::string& to, dav_headers extra = {}) {
    extra.insert(extra.begin(), {"Destination", emu.http_origin() + "/disk/" + to});
    return client.exchange(http::verb::move, "/disk/" + from, "", dav_with(extra));
  };
  emu.tree().put_file("Docs/keep.txt", "old");
  emu.tree().put_file("Docs/b.txt", "bbb");
  const std::string kept_id = emu.tree().find("Docs/b.txt")->qfs_file_id;
  struct {
    const char* name;
    const char* overwrite;  // null: no header
    unsigned status;
    const char* left;  // content at Docs/keep.txt afterwards
  } const cases[] = {
      {"F keeps the destination", "F", 412, "old"},
      {"T replaces it", "T", 204, "bbb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row that replaces the destination takes this file away, so it is put back for each row.
    // The refusing row has to run first, as it expects the old content still at the destination.
    emu.tree().put_file("Docs/b.txt", "bbb");
    const auto r = move("Docs/b.txt", "Docs/keep.txt", c.overwrite ? dav_headers{{"Overwrite", c.overwrite}} : dav_headers{});
    EXPECT_EQ(r.result_int(), c.status);
    EXPECT_EQ(*emu.tree().content("Docs/keep.txt"), c.left);
  }
  // No header means T: the item standing there is replaced.
  emu.tree().put_file("Docs/c.txt", "ccc");
  emu.tree().put_file("Docs/keep.txt", "old");
  EXPECT_EQ(move("Docs/c.txt", "Docs/keep.txt").result_int(), 204u);
  EXPECT_EQ(*emu.tree().content("Docs/keep.txt"), "ccc");
  // The item moved in brings its own id along, so the one b.txt had at the start must not be found
  // here.
  EXPECT_NE(emu.tree().find("Docs/keep.txt")->qfs_file_id, kept_id);

  // The source's read-only share refuses, and the owner's full disk.
  EXPECT_EQ(move("Shared/in", "Docs/in").result_int(), 403u);
  emu.tree().make_folder("Foreign");
  // Not owned but writable, so a move into this share is refused because of the owner's space and
  // not for lack of rights.
  emu.tree().share("Foreign", false, false);
  emu.webdav().owner_quota = true;
  const auto owner = move("Docs/keep.txt", "Foreign/keep.txt", {{"Overwrite", "F"}});
  EXPECT_EQ(owner.result_int(), 507u);
  EXPECT_EQ(owner.body(), "{\"code\":234}");
  emu.webdav().owner_quota = false;
  emu.tree().put_file("Foreign/theirs.txt", "0123456789");
  // The opposite direction: ten bytes from the foreign share would come to the user's own disk,
  // which allows one. The status is the same 507, but without the code that points to the owner.
  emu.webdav().quota = 1;
  const auto own = move("Foreign/theirs.txt", "Docs/theirs.txt", {{"Overwrite", "F"}});
  EXPECT_EQ(own.result_int(), 507u);
  EXPECT_EQ(own.body().find("234"), std::string::npos) << own.body();
  emu.webdav().quota = 0;

  // A slow MOVE answers 202 and holds both paths until the test ends it.
  emu.tree().script_slow_change("Docs/sub");
  // The revision is kept to show that starting a slow change does not alter the tree. It has to
  // grow only once a run has succeeded.
  const std::uint64_t before = emu.tree().revision();
  EXPECT_EQ(move("Docs/sub", "Docs/sub2", {{"Overwrite", "F"}}).result_int(), 202u);
  const std::string id = emu.tree().last_started_operation();
  EXPECT_EQ(emu.tree().revision(), before);
  EXPECT_TRUE(emu.tree().find("Docs/sub"));
  // Both ends are held while the operation runs: creating something below the source, writing to
  // the future destination and deleting the source each get 423.
  EXPECT_EQ(client.exchange(http::verb::mkcol, "/disk/Docs/sub/x", "", dav_auth).result_int(), 423u);
  EXPECT_EQ(client.exchange(http::verb::put, "/disk/Docs/sub2", "x", dav_auth).result_int(), 423u);
  EXPECT_EQ(client.exchange(http::verb::delete_, "/disk/Docs/sub", "", dav_auth).result_int(), 423u);
  // Raw: the listing wants "Content-Length: 0", which the request writer leaves out of an empty PROPFIND.
  const auto operations_listing = [this] {
    client.send_raw("PROPFIND /operations HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: OAuth w3b\r\n"
                    "Depth: 1\r\nContent-Length: 0\r\n\r\n");
    beast::error_code ec;
    return client.receive(ec);
  };
  const auto listing = operations_listing();
  EXPECT_EQ(listing.result_int(), 207u);
  EXPECT_NE(listing.body().find("<method>MOVE</method><path>/disk/Docs/sub</path>"), std::string::npos)
      << listing.body();
  EXPECT_NE(listing.body().find("<destination>/disk/Docs/sub2</destination>"), std::string::npos);
  // The same operation can be followed by its id through the REST path, whose status goes from
  // in-progress to failed or success.
  const auto link = client.exchange(http::verb::get, "/v1/disk/operations/" + id, "", dav_auth);
  EXPECT_EQ(link.body(), "{\"status\":\"in-progress\"}");

  // Failure leaves the tree; a second run that succeeds applies the change.
  EXPECT_EQ(emu.tree().end_change(id, false), change_result::ok);
  EXPECT_TRUE(emu.tree().find("Docs/sub"));
  EXPECT_FALSE(emu.tree().find("Docs/sub2"));
  EXPECT_EQ(client.exchange(http::verb::get, "/v1/disk/operations/" + id, "", dav_auth).body(),
            "{\"status\":\"failed\"}");
  // The slow path stays scripted after the first run, so the same request starts a second
  // operation with 202. That it starts at all shows that the failed one has released both paths.
  EXPECT_EQ(move("Docs/sub", "Docs/sub2", {{"Overwrite", "F"}}).result_int(), 202u);
  const std::string second = emu.tree().last_started_operation();
  EXPECT_EQ(emu.tree().end_change(second, true), change_result::ok);
  EXPECT_GT(emu.tree().revision(), before);
  EXPECT_TRUE(emu.tree().find("Docs/sub2"));
  EXPECT_FALSE(emu.tree().find("Docs/sub"));
  EXPECT_EQ(client.exchange(http::verb::get, "/v1/disk/operations/" + second, "", dav_auth).body(),
            "{\"status\":\"success\"}");
  // Finished operations leave the listing, though their status can still be asked by id until the
  // operation is dropped.
  EXPECT_EQ(operations_listing().body().find("MOVE"), std::string::npos);
  emu.tree().drop_operation(second);
  EXPECT_EQ(client.exchange(http::verb::get, "/v1/disk/operations/" + second, "", dav_auth).result_int(), 404u);

  // Subtrees from a size on: a DELETE of the folder runs slowly too.
  emu.tree().clear_slow_changes();
  // From here on the size of the subtree decides. Docs/sub2 with its one file makes two items and
  // runs slowly, while a single file stays below the limit and is deleted at once with 200.
  emu.tree().script_slow_changes_from(2);
  emu.tree().put_file("Docs/sub2/f.txt", "f");
  EXPECT_EQ(client.exchange(http::verb::delete_, "/disk/Docs/sub2", "", dav_auth).result_int(), 202u);
  EXPECT_EQ(client.exchange(http::verb::delete_, "/disk/Docs/a%20b.txt", "", dav_auth).result_int(), 200u);
  EXPECT_EQ(emu.tree().end_change(emu.tree().last_started_operation(), true), change_result::ok);
  EXPECT_FALSE(emu.tree().find("Docs/sub2"));
}

}  // namespace
}  // namespace sarvel::test

namespace sarvel::test {
namespace {

// An item keeps its first link through later publishes and moves; a private
// item answers "public_url" only under a 404 propstat.
TEST_F(webdav_fixture, PublicLinksStayWithTheItem) {
  const std::string publish =
      "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><set><prop><public_url "
      "xmlns=\"urn:quorin:disk:meta\">true</public_url></prop></set></propertyupdate>";
  const std::string ask =
      "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><public_url xmlns=\"urn:quorin:disk:meta\"/></prop>"
      "</propfind>";
  // The only property asked for is missing, so the answer must have no 200 group at all, not an
  // empty one.
  auto r = client.exchange(http::verb::propfind, "/disk/Docs/a%20b.txt", ask, dav_with({{"Depth", "0"}}));
  ASSERT_EQ(r.result_int(), 207u);
  EXPECT_EQ(r.body().find("HTTP/1.1 200 OK"), std::string::npos) << r.body();
  EXPECT_NE(r.body().find("<d:status>HTTP/1.1 404 Not Found</d:status><d:prop><public_url"), std::string::npos)
      << r.body();

  r = client.exchange(http::verb::proppatch, "/disk/Docs/a%20b.txt", publish, dav_auth);
  ASSERT_EQ(r.result_int(), 207u);
  const std::string link = emu.tree().find("Docs/a b.txt")->public_url;
  ASSERT_FALSE(link.empty());
  // A link the test set stays too: publishing never makes a second one.
  emu.webdav().public_origin = "https://other.example/";
  r = client.exchange(http::verb::proppatch, "/disk/Docs/a%20b.txt", publish, dav_auth);
  EXPECT_NE(r.body().find(">" + link + "</public_url>"), std::string::npos) << r.body();

  r = client.exchange(http::verb::move, "/disk/Docs/a%20b.txt", "",
                      dav_with({{"Destination", emu.http_origin() + "/disk/Docs/sub/moved.txt"}}));
  ASSERT_EQ(r.result_int(), 201u);
  // The link is read at the new path and now sits in the 200 group, so it belongs to the item and
  // not to its path.
  r = client.exchange(http::verb::propfind, "/disk/Docs/sub/moved.txt", ask, dav_with({{"Depth", "0"}}));
  EXPECT_NE(r.body().find("<d:status>HTTP/1.1 200 OK</d:status><d:prop><public_url xmlns=\"urn:quorin:disk:meta\">" +
                          link + "</public_url>"),
            std::string::npos)
      << r.body();
  // Publishing once more after the move must not create a link for the new path either.
  r = client.exchange(http::verb::proppatch, "/disk/Docs/sub/moved.txt", publish, dav_auth);
  EXPECT_NE(r.body().find(">" + link + "</public_url>"), std::string::npos) << r.body();

  // An item that does not exist fails the whole request with 404. That differs from a missing
  // property, which is reported inside a 207.
  r = client.exchange(http::verb::propfind, "/disk/Docs/gone.txt", ask, dav_with({{"Depth", "0"}}));
  EXPECT_EQ(r.result_int(), 404u);
  r = client.exchange(http::verb::proppatch, "/disk/Docs/gone.txt", publish, dav_auth);
  EXPECT_EQ(r.result_int(), 404u);
}

}  // namespace
}  // namespace sarvel::test
