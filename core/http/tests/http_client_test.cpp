#include "core/http/http_client_impl.hpp"

#include "core/http/http_connection.hpp"

#include "core/fs/space_monitor.hpp"
#include "core/fs/space_monitors_manager.hpp"
#include "core/http/tests/test_log.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"
#include "core/util/text.hpp"

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/read.hpp>
#include <boost/iostreams/write.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace sarvel::core::detail {
namespace {

using sarvel::core::http::http_headers;

struct result {
  boost::system::error_code error;
  boost::shared_ptr<generic_response_info> response;
};

class http_client_test : public ::testing::Test {
protected:
  http_client_test() {
    for (int i = 0; i < 4; ++i) pool.add_thread();
    client = make_client(emulator);
  }
  ~http_client_test() override {
    client->cancel_all();
    client->set_log(nullptr);
  }

  boost::shared_ptr<http_client> make_client(test::cloud_emulator& pin_service,
                                             boost::function<boost::posix_time::ptime()> clock = {},
                                             boost::shared_ptr<space_monitors_manager> monitors = {}) {
    http_client_endpoints endpoints;
    endpoints.clock = clock;
    endpoints.pin_service = pin_service.https_origin();
    endpoints.maker_probe = pin_service.http_origin() + "/netcheck/generate_204";
    endpoints.public_probe = pin_service.http_origin() + "/generate_204";
    endpoints.internal_proxy_host = "127.0.0.1";
    endpoints.internal_proxy_port = pin_service.proxy_port();
    endpoints.check_url = pin_service.https_origin() + "/echo";
    auto made = http_client::create(pool, monitors, {}, endpoints);
    made->set_log(log.stream());
    return made;
  }

  result run(const boost::shared_ptr<generic_request_info>& request,
             const http_client::request_options& options = http_client::request_options(), bool retry = false,
             boost::shared_ptr<http_client> via = {}) {
    auto promise = std::make_shared<std::promise<result>>();
    auto future = promise->get_future();
    (via ? via : client)
        ->async_request(request, options,
                        [promise](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
                          promise->set_value({e, r});
                        },
                        retry);
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(30)));
    return future.get();
  }

  static boost::shared_ptr<generic_request_info> make_request(const std::string& method, const std::string& url,
                                                              http_headers headers = {}, std::string body = {},
                                                              bool gzip = false) {
    return boost::make_shared<generic_request_info>(method, url, std::move(headers), std::move(body), false,
                                                    boost::shared_ptr<transfer_filter>(), gzip);
  }

  test::request_record last_request(const std::string& path) {
    auto seen = emulator.requests_seen();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->path == path) return *it;
    ADD_FAILURE() << "no request for " << path;
    return {};
  }

  thread_pool pool;
  test::test_log log;
  test::cloud_emulator emulator;
  boost::shared_ptr<http_client> client;
};

TEST_F(http_client_test, completes_the_header_set_once) {
  struct test_case {
    http_headers headers;
    std::string agent;
    std::string expected_agent;
  } cases[] = {
      {{}, "Sarvel/2.0", "Sarvel/2.0"},
      {{{"User-Agent", "caller"}}, "Sarvel/2.0", "caller"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    client->set_user_agent(c.agent);
    auto r = run(make_request("GET", emulator.https_origin() + "/echo", c.headers));
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(200, r.response->status);
    auto seen = last_request("/echo");
    EXPECT_EQ(c.expected_agent, seen.header("User-Agent"));
    EXPECT_EQ(c.expected_agent.empty() ? 0u : 1u, std::count_if(seen.headers.begin(), seen.headers.end(),
                                                                 [](auto& h) { return h.first == "User-Agent"; }));
    EXPECT_EQ("0", seen.header("Content-Length"));
    EXPECT_NE(std::string::npos, r.response->body.find("GET /echo HTTP/1.1"));
  }
  EXPECT_EQ("507 - Quota exceeded", client->status_text(507));
  EXPECT_EQ("200", client->status_text(200));
}

TEST_F(http_client_test, unpinned_server_is_refused_then_accepted_after_pin_refresh) {
  test::emulator_options options;
  options.unpinned_certificate = true;
  test::cloud_emulator unpinned(options);
  emulator.set_served_pins({test::fixtures::spki_sha256_hex(test::fixtures::other_ca_cert_pem())});
  client->set_client_info("2.0.1", "win", "Windows 10.0 x64");

  auto refused = run(make_request("GET", unpinned.https_origin() + "/echo"));
  EXPECT_EQ(boost::asio::error::get_ssl_category(), refused.error.category()) << refused.error.message();
  EXPECT_NE(std::string::npos, log.text().find("CERT Depth: 1, Err: 27")) << log.text();

  // A retry-allowed request waits for a forced pin refresh and is sent again.
  auto accepted = run(make_request("GET", unpinned.https_origin() + "/echo"), {}, true);
  ASSERT_FALSE(accepted.error) << accepted.error.message();
  EXPECT_EQ(200, accepted.response->status);
  auto pins = last_request("/api/v1/desktop_pins");
  EXPECT_EQ("/api/v1/desktop_pins?app_id=disk&app_platform=win&app_version=2.0.1&os_version=10.0", pins.target);
  EXPECT_NE(std::string::npos, log.text().find("FINGERPRINT requesting certificates information from server"));
}

TEST_F(http_client_test, redirects_keep_credentials_on_their_origin) {
  emulator.script_redirect("/see-other", 303, emulator.https_origin() + "/echo");
  emulator.script_redirect("/temporary", 307, emulator.https_origin() + "/echo");
  emulator.script_redirect("/to-plain", 302, emulator.http_origin() + "/echo");
  test::cloud_emulator elsewhere;
  emulator.script_redirect("/to-other-host", 302, "https://localhost:" + std::to_string(elsewhere.https_port()) + "/echo");
  emulator.script_redirect("/loop", 302, emulator.https_origin() + "/loop");

  struct test_case {
    const char* path;
    std::int32_t redirect_authorization;
    const char* server;  // which emulator gets the last hop
    const char* method;
    bool body;
    bool authorization;
    bool cookie;
  } cases[] = {
      {"/see-other", 0, "main", "GET", false, true, true},
      {"/temporary", 0, "main", "PUT", true, true, true},
      // Redirect authorization 1 drops the token only; the cookie stays with its origin.
      {"/temporary", 1, "main", "PUT", true, false, true},
      {"/to-plain", 0, "plain", "PUT", true, false, false},
      {"/to-plain", 1, "plain", "PUT", true, false, false},
      {"/to-other-host", 0, "other", "PUT", true, false, false},
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    elsewhere.clear_requests();
    http_headers headers{{"Authorization", "OAuth secret-token"}, {"Cookie", "session=1"},
                         {"Content-Type", "text/plain"}};
    http_client::request_options options(true, "", 2, c.redirect_authorization, 0, "");
    auto r = run(make_request("PUT", emulator.https_origin() + c.path, headers, "payload"), options);
    ASSERT_FALSE(r.error) << c.path << ": " << r.error.message();
    EXPECT_EQ(200, r.response->status) << c.path;
    auto seen = std::string(c.server) == "other" ? elsewhere.requests_seen() : emulator.requests_seen();
    ASSERT_FALSE(seen.empty());
    const auto& hop = seen.back();
    EXPECT_EQ("/echo", hop.path) << c.path;
    EXPECT_EQ(std::string(c.server) == "plain" ? "http" : "https", hop.listener) << c.path;
    EXPECT_EQ(c.method, hop.method) << c.path;
    EXPECT_EQ(c.body ? "payload" : "", hop.body) << c.path;
    EXPECT_EQ(c.authorization, hop.has_header("Authorization")) << c.path << " " << c.redirect_authorization;
    EXPECT_EQ(c.cookie, hop.has_header("Cookie")) << c.path << " " << c.redirect_authorization;
    if (!c.body) {
      EXPECT_FALSE(hop.has_header("Content-Type")) << c.path;
      EXPECT_EQ("0", hop.header("Content-Length")) << c.path;
    }
  }
  EXPECT_EQ(std::string::npos, log.text().find("secret-token"));

  // A Host the caller set names the next hop's authority, and the hop is logged.
  elsewhere.clear_requests();
  const std::string other_authority = "localhost:" + std::to_string(elsewhere.https_port());
  auto moved = run(make_request("GET", emulator.https_origin() + "/to-other-host",
                                {{"Host", "127.0.0.1:" + std::to_string(emulator.https_port())}}),
                   http_client::request_options(true, "", 1, 1, 0, ""));
  ASSERT_FALSE(moved.error) << moved.error.message();
  ASSERT_FALSE(elsewhere.requests_seen().empty());
  const auto moved_seen = elsewhere.requests_seen();
  const auto& moved_hop = moved_seen.back();
  EXPECT_EQ(other_authority, moved_hop.header("Host"));
  EXPECT_EQ(1, std::count_if(moved_hop.headers.begin(), moved_hop.headers.end(),
                             [](auto& h) { return h.first == "Host"; }));
  EXPECT_EQ(1u, log.lines_starting("redirected to GET \"https://" + other_authority + "/echo\"").size()) << log.text();

  // Two hops are followed, the third 302 goes to the caller; 0 follows none.
  emulator.clear_requests();
  auto looped = run(make_request("GET", emulator.https_origin() + "/loop"), http_client::request_options(true, "", 2, 1, 0, ""));
  EXPECT_EQ(302, looped.response->status);
  EXPECT_EQ(3u, emulator.requests_seen().size());
  auto direct = run(make_request("GET", emulator.https_origin() + "/loop"), http_client::request_options(true, "", 0, 1, 0, ""));
  EXPECT_EQ(302, direct.response->status);
}

TEST_F(http_client_test, download_resumes_or_restarts_the_file) {
  std::string content(3000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  emulator.put_file("/file.bin", content);
  emulator.put_file("/whole.bin", content);
  test::response_style whole;
  whole.ignore_range = true;
  emulator.set_style("/whole.bin", whole);
  test::temp_folder folder;

  struct test_case {
    const char* path;
    std::size_t have;  // bytes already on disk; npos: no file
    std::int32_t status;
    std::string range;
  } cases[] = {
      {"/file.bin", std::string::npos, 200, ""},
      {"/file.bin", 1000, 206, "bytes=1000-"},
      {"/whole.bin", 1000, 200, "bytes=1000-"},
      {"/file.bin", 0, 206, "bytes=0-"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto local = folder / (L"download" + std::to_wstring(n++));
    if (c.have != std::string::npos) folder.write_file(local.filename().wstring(), content.substr(0, c.have));
    http_client::request_options options(true, wide_to_utf8(local.wstring()), 0, 1, 0, "");
    auto r = run(make_request("GET", emulator.https_origin() + c.path), options);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(c.status, r.response->status);
    EXPECT_EQ(c.range, last_request(c.path).header("Range"));
    EXPECT_EQ(content, test::temp_folder::read_file(local)) << c.path << " from " << c.have;
  }

  // A failed status leaves the file alone and keeps the body in memory.
  auto local = folder / L"untouched";
  folder.write_file(L"untouched", "12345");
  auto r = run(make_request("GET", emulator.https_origin() + "/missing.bin"),
               http_client::request_options(true, wide_to_utf8(local.wstring()), 0, 1, 0, ""));
  EXPECT_EQ(404, r.response->status);
  EXPECT_EQ("12345", test::temp_folder::read_file(local));
  EXPECT_NE(std::string::npos, r.response->body.find("Not found"));
}

// The next hop of a resumed download asks for the same range and is written
// after the bytes already there, not over them.
TEST_F(http_client_test, a_resumed_download_keeps_its_offset_through_a_redirect) {
  std::string content(3000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  emulator.put_file("/file.bin", content);
  emulator.script_redirect("/moved.bin", 302, emulator.https_origin() + "/file.bin");
  test::temp_folder folder;
  const auto local = folder / L"resumed";
  folder.write_file(L"resumed", content.substr(0, 1000));
  const auto r = run(make_request("GET", emulator.https_origin() + "/moved.bin"),
                     http_client::request_options(true, wide_to_utf8(local.wstring()), 1, 1, 0, ""));
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(206, r.response->status);
  EXPECT_EQ("bytes=1000-", last_request("/file.bin").header("Range"));
  EXPECT_EQ(content, test::temp_folder::read_file(local));
}

// Every monitor of this registry is short of space; it records the folders asked for.
class short_of_space : public space_monitors_manager {
public:
  boost::shared_ptr<space_monitor> get_monitor(const boost::filesystem::path& folder) override {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(folder);
    const std::uint64_t beyond = std::uint64_t(1) << 62;
    return boost::make_shared<space_monitor>(folder, beyond, beyond);
  }
  void set_limits(std::uint64_t, std::uint64_t) override {}
  void reset() override {}

  std::mutex mutex;
  std::vector<boost::filesystem::path> asked;
};

// A download that watches free space asks the registry for the monitor of the
// file's folder (the file itself is not there yet to be asked about), and the
// sink's not-enough-space error ends the request with that error.
TEST_F(http_client_test, a_watched_download_stops_on_its_folders_monitor) {
  emulator.put_file("/photo.bin", std::string(100000, 'p'));
  // One buffer: its failed write shows at the close of the sink.
  emulator.put_file("/small.bin", std::string(1000, 's'));
  test::temp_folder folder;
  struct row {
    const char* name;
    const char* path;
    std::uint64_t size;
    bool registry;
    bool watch;
    bool stopped;
  };
  const row rows[] = {
      {"watched", "/photo.bin", 100000, true, true, true},
      {"watched, one buffer", "/small.bin", 1000, true, true, true},
      {"not watched", "/photo.bin", 100000, true, false, false},
      {"no registry", "/photo.bin", 100000, false, true, false},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto registry = boost::make_shared<short_of_space>();
    const auto watching = make_client(emulator, {}, r.registry ? registry : boost::shared_ptr<short_of_space>());
    const auto local = folder / (L"photo" + std::to_wstring(n++) + L".bin");
    http_client::request_options options(true, wide_to_utf8(local.wstring()), 0, 1, 0, "");
    options.watch_free_space = r.watch;
    const auto done = run(make_request("GET", emulator.https_origin() + r.path), options, false, watching);
    watching->cancel_all();
    if (r.stopped) {
      EXPECT_EQ(make_core_error_code(7), done.error) << done.error.message();
      EXPECT_EQ(std::vector<boost::filesystem::path>{folder.path()}, registry->asked);
      boost::system::error_code missing;
      const auto written = boost::filesystem::file_size(local, missing);
      EXPECT_TRUE(missing || written < r.size) << written;
    } else {
      EXPECT_FALSE(done.error) << done.error.message();
      EXPECT_TRUE(registry->asked.empty());
      EXPECT_EQ(r.size, boost::filesystem::file_size(local));
    }
  }
}

TEST_F(http_client_test, upload_sends_the_file_from_its_offset) {
  test::temp_folder folder;
  auto local = folder.write_file(L"up.txt", "0123456789");
  struct test_case {
    std::uint64_t offset;
    const char* length;
    const char* range;
    const char* body;
  } cases[] = {{0, "10", "", "0123456789"}, {4, "6", "bytes 4-9/10", "456789"}};
  for (const auto& c : cases) {
    http_client::request_options options(true, "", 0, 1, 0, wide_to_utf8(local.wstring()));
    options.upload_offset = c.offset;
    auto r = run(make_request("PUT", emulator.https_origin() + "/echo"), options);
    ASSERT_FALSE(r.error) << r.error.message();
    auto seen = last_request("/echo");
    EXPECT_EQ(c.length, seen.header("Content-Length"));
    EXPECT_EQ(c.range, seen.header("Content-Range"));
    EXPECT_EQ(c.body, seen.body);
  }
  // Neither a missing file nor a folder is a file to send: nothing goes out.
  boost::filesystem::create_directories(folder / L"a folder");
  for (const wchar_t* name : {L"nothing", L"a folder", L"no folder\\nothing"}) {
    emulator.clear_requests();
    auto refused = run(make_request("PUT", emulator.https_origin() + "/echo"),
                       http_client::request_options(true, "", 0, 1, 0, wide_to_utf8((folder / name).wstring())));
    EXPECT_TRUE(refused.error) << wide_to_utf8(name);
    for (const auto& seen : emulator.requests_seen()) EXPECT_NE("/echo", seen.path) << wide_to_utf8(name);
  }
}

// Counts what crosses the request's chain and the answer's, each on its own.
class counting_transfer_filter : public transfer_filter {
public:
  struct counter {
    typedef char char_type;
    struct category : boost::iostreams::dual_use, boost::iostreams::filter_tag, boost::iostreams::multichar_tag {};
    template <class Source>
    std::streamsize read(Source& source, char* s, std::streamsize n) {
      const std::streamsize got = boost::iostreams::read(source, s, n);
      if (got > 0) *bytes += static_cast<std::uint64_t>(got);
      return got;
    }
    template <class Sink>
    std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
      const std::streamsize put = boost::iostreams::write(sink, s, n);
      if (put > 0) *bytes += static_cast<std::uint64_t>(put);
      return put;
    }
    std::shared_ptr<std::atomic<std::uint64_t>> bytes;
  };
  void push_into(boost::iostreams::filtering_istream& chain) override { chain.push(counter{sent}); }
  void push_into(boost::iostreams::filtering_ostream& chain) override { chain.push(counter{received}); }
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> received = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Bodies around the sizes where the file's buffers grow, whole and resumed:
// every byte reaches the wire and the file in order, and the filter sees each
// once, the file's bytes alone.
TEST_F(http_client_test, large_bodies_cross_files_and_filters_whole) {
  test::temp_folder folder;
  struct test_case {
    std::size_t size;
    std::size_t offset;  // sent from, or already on disk
  } cases[] = {{16385, 0}, {16384 + 262144 + 1, 0}, {900001, 0}, {900001, 300000}};  // the emulator keeps 1 MiB
  int n = 0;
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    std::uint32_t x = static_cast<std::uint32_t>(c.size);
    for (auto& ch : content) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    const std::string name = "/large" + std::to_string(n) + ".bin";
    const std::wstring local_name = L"large" + std::to_wstring(n++);
    const auto up = folder.write_file(local_name + L".up", content);
    const std::string tag = std::to_string(c.size) + " from " + std::to_string(c.offset);

    auto sending = boost::make_shared<counting_transfer_filter>();
    auto put = boost::make_shared<generic_request_info>("PUT", emulator.https_origin() + "/echo", http_headers{},
                                                        std::string(), false, sending, false);
    http_client::request_options send_options(true, "", 0, 1, 0, wide_to_utf8(up.wstring()));
    send_options.upload_offset = c.offset;
    auto sent = run(put, send_options);
    ASSERT_FALSE(sent.error) << tag << ": " << sent.error.message();
    const auto seen = last_request("/echo");
    EXPECT_EQ(std::to_string(c.size - c.offset), seen.header("Content-Length")) << tag;
    EXPECT_TRUE(seen.body == content.substr(c.offset)) << tag << ": the sent body differs";
    EXPECT_EQ(c.size - c.offset, sending->sent->load()) << tag;
    // The answer to a file sent is not the transfer's: a progress filter counts both ways into one total.
    EXPECT_EQ(0u, sending->received->load()) << tag << ": the answer crossed the filter";

    emulator.put_file(name, content);
    const auto down = folder / (local_name + L".down");
    if (c.offset) folder.write_file(down.filename().wstring(), content.substr(0, c.offset));
    auto receiving = boost::make_shared<counting_transfer_filter>();
    auto get = boost::make_shared<generic_request_info>("GET", emulator.https_origin() + name, http_headers{},
                                                        std::string(), false, receiving, false);
    auto got = run(get, http_client::request_options(true, wide_to_utf8(down.wstring()), 0, 1, 0, ""));
    ASSERT_FALSE(got.error) << tag << ": " << got.error.message();
    EXPECT_EQ(c.offset ? 206 : 200, got.response->status) << tag;
    EXPECT_TRUE(test::temp_folder::read_file(down) == content) << tag << ": the file differs";
    EXPECT_EQ(c.size - c.offset, receiving->received->load()) << tag;
  }
}

TEST_F(http_client_test, gzip_bodies_both_ways) {
  std::string text(50000, 'x');
  auto sent = run(make_request("PUT", emulator.https_origin() + "/store/gz", {{"Content-Encoding", "gzip"}}, text, true));
  ASSERT_FALSE(sent.error) << sent.error.message();
  auto seen = last_request("/store/gz");
  EXPECT_TRUE(seen.chunked);
  EXPECT_TRUE(seen.gzip);
  EXPECT_EQ(text, seen.body);

  // A 307 repeats the body with the coding its copied headers announce.
  emulator.script_redirect("/gz-moved", 307, emulator.https_origin() + "/store/gz-moved");
  auto moved = run(make_request("PUT", emulator.https_origin() + "/gz-moved", {{"Content-Encoding", "gzip"}}, text, true),
                   http_client::request_options(true, "", 1, 1, 0, ""));
  ASSERT_FALSE(moved.error) << moved.error.message();
  auto moved_seen = last_request("/store/gz-moved");
  EXPECT_TRUE(moved_seen.chunked);
  EXPECT_TRUE(moved_seen.gzip);
  EXPECT_EQ(text, moved_seen.body);

  // The request-side test is exact: "GZIP" is sent as it is.
  run(make_request("PUT", emulator.https_origin() + "/store/plain", {{"Content-Encoding", "GZIP"}}, "abc", true));
  EXPECT_EQ("3", last_request("/store/plain").header("Content-Length"));

  test::response_style style;
  style.gzip = true;
  emulator.set_style("/store/gz", style);
  auto got = run(make_request("GET", emulator.https_origin() + "/store/gz"));
  ASSERT_FALSE(got.error) << got.error.message();
  EXPECT_EQ(text, got.response->body);
}

TEST_F(http_client_test, cancel_timeout_and_stop) {
  auto promise = std::make_shared<std::promise<result>>();
  auto canceller = client->async_request(
      make_request("GET", emulator.https_origin() + "/echo"), {},
      [promise](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
        promise->set_value({e, r});
      },
      false);
  canceller->cancel();
  auto cancelled = promise->get_future().get();
  // Cancelled before or during the exchange: never a success.
  EXPECT_TRUE(cancelled.error == boost::system::errc::operation_canceled) << cancelled.error.message();

  test::fault stall;
  stall.kind = test::fault::stall;
  stall.duration = std::chrono::milliseconds(3000);
  emulator.script_fault("/slow", stall);
  auto timed_out = run(make_request("GET", emulator.https_origin() + "/slow"), http_client::request_options(true, "", 0, 1, 300, ""));
  EXPECT_TRUE(timed_out.error == boost::system::errc::timed_out) << timed_out.error.message();

  client->cancel_all();
  bool called = false;
  auto after = client->async_request(make_request("GET", emulator.https_origin() + "/echo"), {},
                                     [&called](auto&&...) { called = true; }, false);
  EXPECT_TRUE(after);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(called);
}

// A name server that never answers: the lookup cannot be cancelled, but the request can.
// The stop returns at once and lets the request go (its handler with it, uncalled, as for
// every request a stop ends); the late answer finds nobody waiting for it.
TEST_F(http_client_test, stop_does_not_wait_for_a_name_lookup_that_never_returns) {
  const std::string stalled_host = "stalled-lookup.test";
  const auto entered = std::make_shared<std::promise<void>>();
  const auto release = std::make_shared<std::promise<void>>();
  const std::shared_future<void> released = release->get_future().share();
  http::set_host_lookup([stalled_host, entered, released](const std::string& host, const std::string& service,
                                                          boost::system::error_code& error) {
    using results = boost::asio::ip::tcp::resolver::results_type;
    if (host != stalled_host) {
      const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
      if (error) return results();
      return results::create(boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(std::stoi(service))),
                             host, service);
    }
    entered->set_value();
    released.wait();
    error = boost::asio::error::host_not_found;
    return results();
  });
  auto owner = std::make_shared<int>(0);
  const std::weak_ptr<int> held_by_request = owner;
  std::atomic<int> completions{0};
  client->async_request(make_request("GET", "https://" + stalled_host + "/echo"), {},
                        [owner, &completions](auto&&...) { ++completions; }, false);
  owner.reset();
  ASSERT_EQ(std::future_status::ready, entered->get_future().wait_for(std::chrono::seconds(30)))
      << "the request never looked its host up";
  auto stopped = std::async(std::launch::async, [this] { client->cancel_all(); });
  const bool stopped_at_once = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(stopped_at_once) << "the stop waited for the lookup";
  // A stop that waits is let go, so that the case fails instead of hanging.
  if (!stopped_at_once) release->set_value();
  stopped.wait();
  EXPECT_TRUE(test::wait_until([&] { return held_by_request.expired(); }, std::chrono::seconds(5)))
      << "the stopped request is still held";
  if (stopped_at_once) release->set_value();
  http::set_host_lookup({});
  EXPECT_EQ(0, completions.load());
}

TEST_F(http_client_test, unauthorized_handler_fires_once_after_three_refusals_far_apart) {
  const boost::posix_time::ptime t0(boost::gregorian::date(2026, 1, 1));
  auto at = std::make_shared<std::atomic<long>>(0);
  auto timed = make_client(emulator, [t0, at] { return t0 + boost::posix_time::seconds(at->load()); });
  auto fired = std::make_shared<std::atomic<int>>(0);
  timed->set_unauthorized_handler([fired] { ++*fired; });
  emulator.route("GET", "/denied", [](const test::request_record&, const std::string&, test::answer& a) {
    a.status = 401;
    a.set_body("token refused\n");
  });
  http_headers authorized{{"Authorization", "OAuth refused-token"}};
  // 10 s after the first is too soon to count; 200 and 400 count; the
  // handler is gone after it fired, so 600 fires nothing.
  for (long seconds : {0L, 10L, 200L, 400L, 600L}) {
    at->store(seconds);
    auto r = run(make_request("GET", emulator.https_origin() + "/denied", authorized), {}, false, timed);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(401, r.response->status) << "the refused answer still reaches its caller";
    if (seconds == 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(0, fired->load()) << "two refusals are not enough";
    }
  }
  for (int i = 0; i < 100 && fired->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(1, fired->load());
  EXPECT_EQ(1u, log.lines_starting("UNAUTHORIZED error \a").size()) << log.text();
  timed->cancel_all();
  timed->set_log(nullptr);
}

TEST_F(http_client_test, proxy_settings_pick_the_connection_kind) {
  emulator.put_file("/p", "through");
  struct test_case {
    const char* kind;
    bool https;            // the request's scheme
    const char* listener;  // where the emulator sees the request
    bool tunnel;           // a CONNECT went first
    bool absolute;         // the request line names the whole URL
  } cases[] = {
      {"connect", true, "https", true, false},  {"Connect", true, "https", true, false},
      {"HTTPS", true, "https", true, false},    {"https", false, "proxy", false, true},
      {"http", false, "proxy", false, true},    {"HTTP", false, "proxy", false, true},
      {"", false, "http", false, false},        {"socks5", false, "http", false, false},
  };
  for (const auto& c : cases) {
    client->set_proxy(c.kind, "127.0.0.1", emulator.proxy_port(), std::string("proxy-user"),
                      std::string("proxy-password"));
    emulator.clear_requests();
    const std::string url = (c.https ? emulator.https_origin() : emulator.http_origin()) + "/p?a=1";
    auto r = run(make_request("GET", url));
    ASSERT_FALSE(r.error) << c.kind << ": " << r.error.message();
    EXPECT_EQ(200, r.response->status) << c.kind;
    EXPECT_EQ("through", r.response->body) << c.kind;
    auto seen = emulator.requests_seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(c.tunnel ? 1 : 0, std::count_if(seen.begin(), seen.end(), [](auto& s) { return s.method == "CONNECT"; }))
        << c.kind;
    const auto& last = seen.back();
    EXPECT_EQ(c.listener, last.listener) << c.kind;
    EXPECT_EQ("/p", last.path) << c.kind;
    EXPECT_EQ(c.absolute ? url : std::string("/p?a=1"), last.target) << c.kind;
    EXPECT_EQ(c.https ? emulator.https_origin().substr(8) : emulator.http_origin().substr(7), last.header("Host"));
    EXPECT_FALSE(last.has_header("Proxy-Authorization")) << c.kind;
  }

  // The same five values keep the kind object; absent and empty credentials are the same values.
  auto impl = boost::static_pointer_cast<http_client_impl>(client);
  client->set_proxy("http", "127.0.0.1", 3128, boost::none, boost::none);
  const void* kept = &impl->configured_connection().object();
  client->set_proxy("http", "127.0.0.1", 3128, boost::none, boost::none);
  EXPECT_EQ(kept, &impl->configured_connection().object());
  client->set_proxy("http", "127.0.0.1", 3128, std::string(), std::string());
  EXPECT_EQ(kept, &impl->configured_connection().object());
  client->set_proxy("http", "127.0.0.1", 3129, boost::none, boost::none);
  EXPECT_NE(kept, &impl->configured_connection().object());
}

TEST_F(http_client_test, credentials_never_reach_the_log) {
  emulator.require_proxy_auth("proxy-user", "secret-proxy-password");
  client->set_proxy("https", "127.0.0.1", emulator.proxy_port(), std::string("proxy-user"),
                    std::string("secret-proxy-password"));
  emulator.script_redirect("/hop", 302, emulator.https_origin() + "/missing?access_token=secret-location");
  test::fault drop;
  drop.kind = test::fault::close_after;
  emulator.script_fault("/drop", drop);
  http_headers headers{{"Authorization", "OAuth secret-oauth"}, {"Cookie", "session=secret-cookie"}};
  struct test_case {
    std::string path;
    std::string logged;  // what the log shows of the URL
  } cases[] = {
      {"/missing?oauth_token=secret-query&path=a", "/missing?oauth_token=***&path=a"},
      {"/hop", "/missing?access_token=***"},
      {"/drop?password=secret-password", "/drop?password=***"},
  };
  for (const auto& c : cases) {
    run(make_request("GET", emulator.https_origin() + c.path, headers),
        http_client::request_options(true, "", 1, 0, 0, ""));
    EXPECT_NE(std::string::npos, log.text().find(emulator.https_origin() + c.logged + "\"")) << c.path;
  }
  EXPECT_EQ("OAuth secret-oauth", last_request("/missing").header("Authorization")) << "sent, only not logged";
  EXPECT_EQ(std::string::npos, log.text().find("secret-")) << log.text();
}

TEST(http_client_log_text, urls_are_logged_without_credentials) {
  struct test_case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://h:1/p?path=disk%3A/a&oauth_token=abc", "https://h:1/p?path=disk%3A/a&oauth_token=***"},
      {"https://h/p?Client_Secret=s&password=&x=y", "https://h/p?Client_Secret=***&password=***&x=y"},
      {"https://h/cb#access_token=xyz&state=1", "https://h/cb#access_token=***&state=1"},
      {"https://user:pw@h/p?token=1", "https://user:***@h/p?token=***"},
      {"https://h/report?uuid=u&api_key_128=0a-1&app_id=7", "https://h/report?uuid=u&api_key_128=***&app_id=7"},
      {"https://user@h/p?a=b@c", "https://user@h/p?a=b@c"},
      {"http://h/generate_204", "http://h/generate_204"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.logged, loggable_url(c.url)) << c.url;
}

TEST(http_client_auth_history, handler_needs_three_refusals_far_apart) {
  using boost::posix_time::seconds;
  const boost::posix_time::ptime t0(boost::gregorian::date(2026, 1, 1));
  struct step {
    int at;
    std::int32_t status;
  };
  struct test_case {
    std::vector<step> steps;
    std::size_t entries;
  } cases[] = {
      {{{0, 401}, {10, 401}, {20, 401}}, 1},
      {{{0, 401}, {200, 401}, {400, 401}}, 3},
      {{{0, 401}, {190, 200}, {200, 401}, {400, 401}}, 2},
  };
  thread_pool pool;
  for (const auto& c : cases) {
    http_client_impl impl(pool, {}, {}, http_client_endpoints());
    for (const auto& s : c.steps) impl.record_auth_status(s.status, t0 + seconds(s.at));
    EXPECT_EQ(c.entries, impl.auth_history_size());
    EXPECT_EQ(c.entries == 3, impl.authorization_refused());
  }
}

}  // namespace
}  // namespace sarvel::core::detail
