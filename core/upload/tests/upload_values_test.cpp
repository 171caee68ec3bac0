// The upload's header sets, probe sample, marker name and answer readings.
#include "core/tasks/task_kinds.hpp"
#include "core/upload/upload_values.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>
#include <boost/optional/optional_io.hpp>

#include <string>
#include <utility>
#include <vector>

namespace d = sarvel::core::detail;
namespace http = sarvel::core::http;

namespace {

typedef std::vector<std::pair<std::string, std::string>> upload_header_list;

upload_header_list upload_headers_in_order(const http::http_headers& headers) {
  return upload_header_list(headers.begin(), headers.end());
}

d::md5_hash upload_md5_of(const std::string& text) { return d::md5_of_data(text.data(), text.size()); }

d::upload_delta_base upload_base_of(const std::string& content) {
  d::upload_delta_base base;
  base.sha256 = d::sha256_hash(content);
  base.md5 = upload_md5_of(content);
  base.size = content.size();
  base.is_set = true;
  return base;
}

const std::string old_md5_hex = "149603e6c03516362a8da23f624db945";
const std::string new_md5_hex = "22af645d1859cb5ca6da0c484f1f37ea";
const std::string new_sha_hex = "11507a0e2f5e69d5dfa40a62a1bd7b6ee57e6bcd85c67c9b8431b36fff21c437";

}  // namespace

TEST(upload_values, head_probe_headers_plain_and_delta) {
  const struct {
    const char* what;
    bool with_base;
    bool delta_prepared;
    upload_header_list expected;
  } cases[] = {
      {"no base", false, false, {{"ETag", new_md5_hex}, {"Sha256", new_sha_hex}, {"Size", "3"}}},
      {"base without a prepared delta", true, false, {{"ETag", new_md5_hex}, {"Sha256", new_sha_hex}, {"Size", "3"}}},
      {"prepared delta", true, true, {{"ETag", old_md5_hex}, {"Quorin-Diff", new_md5_hex}, {"Size", "3"}}},
      // a prepared delta without a base cannot be asked about
      {"delta flag without base", false, true, {{"ETag", new_md5_hex}, {"Sha256", new_sha_hex}, {"Size", "3"}}},
  };
  for (const auto& c : cases) {
    http::http_headers headers;
    d::add_head_probe_headers(headers, upload_md5_of("new"), d::sha256_hash(std::string("new")), 3,
                              c.with_base ? upload_base_of("old") : d::upload_delta_base(), c.delta_prepared);
    EXPECT_EQ(upload_headers_in_order(headers), c.expected) << c.what;
  }
}

TEST(upload_values, delta_id_hashes_base_then_content) {
  EXPECT_EQ(d::upload_delta_id(d::sha256_hash(std::string("old")), d::sha256_hash(std::string("new"))).to_hex(),
            "46ca49f30a5528836df2b06fc3e1f72afcb3529f8f9a08bf1c909134172e28f6");
}

TEST(upload_values, plain_body_headers) {
  const struct {
    const char* what;
    std::uint64_t size;
    std::uint64_t offset;
    bool gzip_ok;
    double ratio;
    bool with_base;
    upload_header_list expected;
  } cases[] = {
      {"resume without gzip", 5000, 1000, false, 1.0, false,
       {{"Content-Length", "4000"}, {"Content-Range", "bytes 1000-4999/5000"}, {"If-None-Match", "*"}}},
      {"gzip from 0 names its range", 5000, 0, true, 0.25, false,
       {{"Content-Encoding", "gzip"},
        {"Content-Range", "bytes 0-4999/5000"},
        {"If-None-Match", "*"},
        {"Transfer-Encoding", "chunked"},
        {"X-Expected-Entity-Length", "1250"}}},
      {"empty file", 0, 0, false, 1.0, false, {{"Content-Length", "0"}, {"If-None-Match", "*"}}},
      {"whole file over a base", 3, 0, false, 1.0, true, {{"Content-Length", "3"}, {"If-Match", old_md5_hex}}},
      {"gzip resume truncates the expected length", 1001, 1, true, 0.3333, true,
       {{"Content-Encoding", "gzip"},
        {"Content-Range", "bytes 1-1000/1001"},
        {"If-Match", old_md5_hex},
        {"Transfer-Encoding", "chunked"},
        {"X-Expected-Entity-Length", "333"}}},
  };
  for (const auto& c : cases) {
    http::http_headers headers;
    d::add_plain_body_headers(headers, c.size, c.offset, c.gzip_ok, c.ratio,
                              c.with_base ? upload_base_of("old") : d::upload_delta_base());
    EXPECT_EQ(upload_headers_in_order(headers), c.expected) << c.what;
  }
}

TEST(upload_values, identity_headers_and_screenshot_disposition) {
  http::http_headers plain;
  d::add_plain_identity_headers(plain, upload_md5_of("new"), d::sha256_hash(std::string("new")));
  EXPECT_EQ(upload_headers_in_order(plain), (upload_header_list{{"ETag", new_md5_hex}, {"Sha256", new_sha_hex}}));

  http::http_headers delta;
  d::add_delta_identity_headers(delta, upload_base_of("old"), upload_md5_of("new"), d::sha256_hash(std::string("new")));
  EXPECT_EQ(upload_headers_in_order(delta),
            (upload_header_list{{"If-Match", old_md5_hex}, {"Quorin-Diff", new_md5_hex}, {"Sha256", new_sha_hex}}));

  http::http_headers published;
  published.emplace("content-disposition", "attachment; public=true");
  EXPECT_EQ(d::add_screenshot_disposition(published), "public");
  EXPECT_EQ(upload_headers_in_order(published),
            (upload_header_list{{"Content-Disposition", "screenshot; public=true"}}));
  http::http_headers private_shot;
  EXPECT_EQ(d::add_screenshot_disposition(private_shot), "screenshot");
  EXPECT_EQ(upload_headers_in_order(private_shot), (upload_header_list{{"Content-Disposition", "screenshot"}}));
}

TEST(upload_values, delta_body_headers) {
  http::http_headers gzip;
  d::add_delta_body_headers(gzip, 10000, 0, true, 0.25);
  EXPECT_EQ(upload_headers_in_order(gzip), (upload_header_list{{"Content-Encoding", "gzip"},
                                                               {"Transfer-Encoding", "chunked"},
                                                               {"X-Expected-Entity-Length", "2500"}}));
  http::http_headers resumed;
  d::add_delta_body_headers(resumed, 10000, 4000, false, 1.0);
  EXPECT_EQ(upload_headers_in_order(resumed),
            (upload_header_list{{"Content-Length", "6000"}, {"Content-Range", "bytes 4000-9999/10000"}}));
}

TEST(upload_values, probe_sample_lies_in_the_middle) {
  const struct {
    std::uint64_t size, offset, length;
  } cases[] = {
      {0, 0, 0},
      {1000, 0, 1000},
      {1024, 0, 1024},
      {1025, 0, 1024},
      {2049, 512, 1024},
      {50000, 24488, 1024},
      {10000000, 4950000, 100000},
      {1000000000, 498976000, 2048000},
  };
  for (const auto& c : cases) {
    const d::upload_probe_sample sample = d::upload_probe_sample_of(c.size);
    EXPECT_EQ(sample.offset, c.offset) << c.size;
    EXPECT_EQ(sample.length, c.length) << c.size;
  }
  EXPECT_TRUE(d::is_png_name(boost::filesystem::path(L"a/Shot.PNG")));
  EXPECT_TRUE(d::is_png_name(boost::filesystem::path(L"shot.png")));
  EXPECT_FALSE(d::is_png_name(boost::filesystem::path(L"shot.png.txt")));
  EXPECT_FALSE(d::is_png_name(boost::filesystem::path(L"png")));
  EXPECT_EQ(d::upload_screenshot_marker(), std::string("Software\0Sarvel", 15));
}

TEST(upload_values, body_label_and_marker_name) {
  EXPECT_EQ(d::upload_body_label(true, true), " delta gzip");
  EXPECT_EQ(d::upload_body_label(true, false), " delta");
  EXPECT_EQ(d::upload_body_label(false, true), " gzip");
  EXPECT_EQ(d::upload_body_label(false, false), "");
  // base32 of the SHA-256 of "abc" is q5uchvuh...l8b1; the name is the base32 MD5 of that + "/upload"
  EXPECT_EQ(d::upload_marker_name(d::sha256_hash(std::string("abc"))), "~63ae294405jmv3afol5fkb6ve1");
  EXPECT_EQ(d::md5_hash(d::md5_of_data("", 0)).to_base32(), "ke7oocvh0gc9gk3g906pesb8u3");
}

TEST(upload_values, held_bytes_of_a_head_answer) {
  const struct {
    const char* text;
    boost::optional<std::uint64_t> value;
  } cases[] = {
      {"0", std::uint64_t(0)},
      {"4096", std::uint64_t(4096)},
      {"18446744073709551615", std::uint64_t(18446744073709551615ull)},
      {"18446744073709551616", boost::none},
      {"99999999999999999999999", boost::none},
      {"-1", boost::none},
      {"+5", boost::none},
      {"", boost::none},
      {"12abc", boost::none},
      {" 12", boost::none},
      {"0x10", boost::none},
  };
  for (const auto& c : cases) EXPECT_EQ(d::parse_held_bytes(c.text), c.value) << c.text;
}

TEST(upload_values, response_words_match_in_order) {
  const struct {
    const char* text;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"parent not found", "parent not found", true},
      {"Parent not found", "parent not found", false},
      {"Error: parent not found.", "parent not found", true},
      {"Error, parent folder was not really found", "parent not found", true},
      {"not found parent", "parent not found", false},
      {"parent-not-found", "parent not found", true},
      {"\"parent\" 'not' found", "parent not found", true},
      {"parent not", "parent not found", false},
      {"parents not found", "parent not found", false},
      {"", "parent not found", false},
      {"anything at all", "", true},
      {"", "", true},
      {"x", ", . :", true},
      // The answer's words are compared in their name form: bytes that are
      // no UTF-8 read as '?', the pattern as written.
      {"parent n\xFFt found", "parent n?t found", true},
      {"parent n\xFFt found", "parent not found", false},
      {"parent n?t found", "parent n\xFFt found", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d::response_text_matches(c.text, c.pattern), c.matches) << c.text << " / " << c.pattern;
}

TEST(upload_values, quota_body_on_owner) {
  const struct {
    const char* body;
    bool owner;
  } cases[] = {
      {"{\"code\": 234}", true},
      {"{\"code\":234,\"description\":\"owner quota\"}", true},
      {"{\"code\": 233}", false},
      {"{\"error\": {\"code\": 234}}", false},
      {"{\"code\": \"x\"}", false},
      {"[234]", false},
      {"", false},
      {"Insufficient Storage", false},
      {"{\"code\": 234", false},
      {"code 234", false},
  };
  for (const auto& c : cases) EXPECT_EQ(d::parse_error_code(c.body), c.owner) << c.body;
}

TEST(upload_values, redirect_keeps_credentials_on_its_own_origin_only) {
  http::http_headers request;
  request.emplace("Authorization", "OAuth secret");
  request.emplace("Cookie", "s=1");
  request.emplace("ETag", "e");
  const struct {
    const char* what;
    const char* location;  // null: no Location header
    std::uint32_t hops;
    bool valid;
    bool credentials;
  } cases[] = {
      {"same origin", "https://dav.example/disk/b", 0, true, true},
      {"same origin, explicit port", "https://DAV.example:443/disk/b", 0, true, true},
      {"other host", "https://other.example/disk/b", 0, true, false},
      {"other port", "https://dav.example:8443/disk/b", 0, true, false},
      {"plain http", "http://dav.example/disk/b", 0, true, false},
      {"fifth hop", "https://dav.example/disk/b", 4, true, true},
      {"sixth hop", "https://dav.example/disk/b", 5, false, false},
      {"no location", nullptr, 0, false, false},
      {"relative", "/disk/b", 0, false, false},
      {"other scheme", "ftp://dav.example/disk/b", 0, false, false},
      {"empty", "", 0, false, false},
  };
  for (const auto& c : cases) {
    http::http_headers response;
    if (c.location) response.emplace("location", c.location);
    const d::upload_redirect next = d::follow_upload_redirect("https://dav.example/disk/a", response, request, c.hops);
    EXPECT_EQ(next.valid, c.valid) << c.what;
    if (!next.valid) continue;
    EXPECT_EQ(next.location, c.location) << c.what;
    EXPECT_EQ(next.headers.count("Authorization") + next.headers.count("Cookie"), c.credentials ? 2u : 0u) << c.what;
    EXPECT_EQ(next.headers.count("ETag"), 1u) << c.what;
  }
}

TEST(upload_values, answer_bodies_cannot_forge_log_lines) {
  EXPECT_EQ(d::upload_log_text("parent not found"), "parent not found");
  EXPECT_EQ(d::upload_log_text("a\nPUT \"x\" OK\r\n"), "a\\nPUT \"x\" OK\\r\\n");
  EXPECT_EQ(d::upload_log_text(std::string("\x07\t\\\x7f\x00", 5)), "\\x07\\t\\\\\\x7f\\x00");
  EXPECT_EQ(d::upload_log_text("\xd0\x9f"), "\xd0\x9f");
}

TEST(upload_values, resume_offset_only_for_the_kind_probed) {
  const struct {
    std::uint64_t offset;
    bool probed_delta;
    bool delta_body;
    std::uint64_t used;
  } cases[] = {
      {4000, false, false, 4000},
      {4000, true, true, 4000},
      // the delta entry went away after a delta probe: a plain body from 0
      {4000, true, false, 0},
      {4000, false, true, 0},
      {0, true, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d::resume_offset_for(d::upload_resume{c.offset, c.probed_delta}, c.delta_body), c.used)
        << c.offset << " " << c.probed_delta << " " << c.delta_body;
}

TEST(upload_values, final_answer_waits_a_second_more_per_started_3_mib) {
  EXPECT_EQ(d::upload_final_answer_seconds(0), 600u);
  EXPECT_EQ(d::upload_final_answer_seconds(1), 601u);
  EXPECT_EQ(d::upload_final_answer_seconds(3145728), 601u);
  EXPECT_EQ(d::upload_final_answer_seconds(3145729), 602u);
  EXPECT_EQ(d::upload_final_answer_seconds(10485760), 604u);
}
