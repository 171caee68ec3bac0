#include "core/http/url.hpp"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::http {
namespace {

struct url_case {
  const char* text;
  const char* scheme;
  unsigned port;
  const char* user;
  const char* password;
  const char* host;
  const char* path;
  const char* query;
  const char* fragment;
  const char* authority_text;
};

TEST(url, parses_the_parts_of_a_text) {
  const url_case cases[] = {
      {"", "", 0, "", "", "", "", "", "", ""},
      {"https:", "", 0, "", "", "", "", "", "", ""},
      {"HTTPS://Files.Example/A/b?x=1#Top", "https", 443, "", "", "files.example", "/A/b", "?x=1", "#Top",
       "Files.Example"},
      {"http://host:8080", "http", 8080, "", "", "host", "", "", "", "host:8080"},
      {"http://host:/p", "http", 80, "", "", "host", "/p", "", "", "host:"},
      {"http://host:0/", "", 0, "", "", "", "", "", "", ""},
      {"http://host:65536/", "", 0, "", "", "", "", "", "", ""},
      {"http://host:80ab/", "", 0, "", "", "", "", "", "", ""},
      {"http://host:+81/", "http", 81, "", "", "host", "/", "", "", "host:+81"},
      {"https://[::1]:8443/x", "https", 8443, "", "", "::1", "/x", "", "", "[::1]:8443"},
      {"https://[::1/x", "", 0, "", "", "", "", "", "", ""},
      {"ftp://u:p:q@h/f", "ftp", 21, "u", "p:q", "h", "/f", "", "", "u:p:q@h"},
      {"ftp://a@b@h/", "ftp", 21, "b", "", "h", "/", "", "", "a@b@h"},
      {"foo://h/", "foo", 0, "", "", "h", "/", "", "", "h"},
      {"file:/etc/x", "file", 0, "", "", "", "/etc/x", "", "", ""},
      {"example.com/a?b", "", 0, "", "", "", "example.com/a", "?b", "", ""},
      {"host:8080/path", "host", 0, "", "", "", "8080/path", "", "", ""},
      {"/p?q#f", "", 0, "", "", "", "/p", "?q", "#f", ""},
      {"?only", "", 0, "", "", "", "", "?only", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const url u(c.text);
    EXPECT_EQ(u.scheme(), c.scheme);
    EXPECT_EQ(u.port(), c.port);
    EXPECT_EQ(u.user(), c.user);
    EXPECT_EQ(u.password(), c.password);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.path(), c.path);
    EXPECT_EQ(u.query(), c.query);
    EXPECT_EQ(u.fragment(), c.fragment);
    EXPECT_EQ(u.authority_text(), c.authority_text);
  }
}

TEST(url, composes_authority_targets_and_origins) {
  struct {
    const char* text;
    const char* authority;
    const char* target;
    const char* uri;
    const char* origin;
  } cases[] = {
      {"HTTPS://Files.Example/A?x=1#T", "files.example", "/A", "/A?x=1#T", "https://Files.Example"},
      {"http://host:8080", "host:8080", "/", "/", "http://host:8080"},
      {"http://host:/", "host", "/", "/", "http://host:"},
      {"foo://h/", "h", "/", "/", "foo://h"},
      {"foo://h:9/", "h:9", "/", "/", "foo://h:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const url u(c.text);
    EXPECT_EQ(u.authority(), c.authority);
    EXPECT_EQ(u.request_target(), c.target);
    EXPECT_EQ(u.request_uri(), c.uri);
    EXPECT_EQ(u.scheme_and_authority(), c.origin);
  }
}

TEST(url, parse_throws_the_reason_that_the_constructor_swallows) {
  url u;
  EXPECT_THROW(u.parse("http://h:99999/"), std::runtime_error);
  EXPECT_THROW(u.parse("http://[::1/"), std::runtime_error);
  EXPECT_THROW(u.parse("x:"), std::runtime_error);
}

TEST(url, query_parameters_keep_the_first_value_and_raw_text) {
  const url u("http://h/p?a=1&b&c=&a=2&d==x&&e=%20#frag");
  const auto p = u.query_parameters();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p.at("a"), std::string("1"));
  EXPECT_FALSE(p.at("b"));
  EXPECT_EQ(p.at("c"), std::string(""));
  EXPECT_EQ(p.at("d"), std::string("=x"));
  EXPECT_EQ(p.at("e"), std::string("%20"));
  EXPECT_TRUE(url("http://h/").query_parameters().empty());
}

TEST(url, strips_the_webdav_root_and_writes_ports) {
  EXPECT_EQ(strip_webdav_root("/disk/a/b"), "a/b");
  EXPECT_EQ(strip_webdav_root("/disk/"), "");
  EXPECT_EQ(strip_webdav_root("/diskette/a"), "");
  EXPECT_EQ(strip_webdav_root("disk/a"), "");
  EXPECT_EQ(port_to_string(443), "443");
  EXPECT_EQ(port_to_string(65535), "65535");
  EXPECT_EQ(url::well_known_port("xmpp"), 5222);
  EXPECT_EQ(url::well_known_port("HTTP"), 0);
}

}  // namespace
}  // namespace sarvel::core::http
