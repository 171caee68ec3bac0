#include "core/protocol/multistatus.hpp"

#include <sstream>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>
#include "core/fix/xml_parser.hpp"
#include "core/util/url_escape.hpp"

namespace sarvel::core::detail {
namespace {

xml_tree multistatus_test_tree(const std::string& text) {
  std::istringstream in(text);
  xml_tree tree;
  read_xml(in, tree, 0);
  return tree;
}

// The core's builder over a base URL: "disk" and the escaped cloud path.
std::string multistatus_test_url(const boost::filesystem::path& p, bool) {
  const std::string text = p.generic_string();
  if (text.find('\x01') != std::string::npos) return std::string();
  return "https://webdav.example:8443/disk/" + url_escape_reserved(text);
}

TEST(MultistatusReader, NamesMatchByLocalNameWithoutCase) {
  const struct {
    const char* name;
    const char* local;
    bool matches;
  } cases[] = {
      {"D:Multistatus", "multistatus", true}, {"multistatus", "multistatus", true},
      {"ns1:MULTISTATUS", "multistatus", true}, {"multistatusx", "multistatus", false},
      {"x:multi", "multistatus", false},       {"a:b:response", "response", false},
      {"a:b:response", "b:response", true},    {":href", "href", true},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_name_matches(c.name, c.local), c.matches) << c.name;
}

TEST(MultistatusReader, HrefKeysLoseOuterSlashesBeforeDecoding) {
  const struct {
    const char* href;
    const char* key;
  } cases[] = {
      {"/disk/a%20b/", "disk/a b"}, {"disk/a b", "disk/a b"}, {"//", ""}, {"/", ""},
      {"%2Fdisk%2F", "/disk/"},     {"///x///", "x"},         {"/a%2", "a%2"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_href_key(c.href), c.key) << c.href;
  EXPECT_EQ(multistatus_href_key(multistatus_test_url, "Folder A/x:y"), "disk/Folder A/x:y");
  EXPECT_EQ(multistatus_href_key(multistatus_test_url, "bad\x01"), "");
}

// The answers a server may send for one item, and what the lookups find.
TEST(MultistatusReader, FindsTheResponseOfAPathAndItsOkProperties) {
  const struct {
    const char* what;
    std::string body;
    bool response;     // parse_multistatus of "Folder A" finds one
    const char* link;  // the "link" of its 200 prop; null when there is no 200 prop
    bool collection;
  } cases[] = {
      {"prefixed, trailing slash, encoded",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/disk/Folder%20A/</d:href><d:propstat>"
       "<d:status>HTTP/1.1 200 OK</d:status><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
       "<l:link xmlns:l=\"urn:quorin:disk:client:meta\">x</l:link></d:prop></d:propstat></d:response></d:multistatus>",
       true, "x", true},
      {"no prefixes, other case",
       "<MULTISTATUS><Response><HREF>disk/Folder A</HREF><PropStat><Status>http/1.1 200 ok</Status><Prop>"
       "<link>y</link></Prop></PropStat></Response></MULTISTATUS>",
       true, "y", false},
      {"404 propstat first",
       "<D:multistatus><D:response><D:href>/disk/Folder%20A</D:href><D:propstat><D:status>HTTP/1.1 404 Not "
       "Found</D:status><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat><D:propstat>"
       "<D:status>HTTP/1.1 200 OK</D:status><D:prop><link>z</link></D:prop></D:propstat></D:response></D:multistatus>",
       true, "z", true},
      {"only a 404 propstat",
       "<multistatus><response><href>/disk/Folder%20A</href><propstat><status>HTTP/1.1 404 Not Found</status>"
       "<prop><link/></prop></propstat></response></multistatus>",
       true, nullptr, false},
      {"status with a trailing blank or version 1.0",
       "<multistatus><response><href>/disk/Folder%20A</href><propstat><status>HTTP/1.1 200 OK </status><prop/>"
       "</propstat><propstat><status>HTTP/1.0 200 OK</status><prop/></propstat></response></multistatus>",
       true, nullptr, false},
      {"a response at the top",
       "<response><href>/disk/Folder%20A/</href><propstat><status>HTTP/1.1 200 OK</status><prop><link>t</link>"
       "</prop></propstat></response>",
       true, "t", false},
      {"another path", "<multistatus><response><href>/disk/Folder%20B</href></response></multistatus>", false,
       nullptr, false},
      {"same path twice: the first wins",
       "<multistatus><response><href>/disk/Folder A</href><propstat><status>HTTP/1.1 200 OK</status><prop>"
       "<link>1</link></prop></propstat></response><response><href>/disk/Folder%20A/</href><propstat><status>"
       "HTTP/1.1 200 OK</status><prop><link>2</link></prop></propstat></response></multistatus>",
       true, "1", false},
      {"200 propstat without prop",
       "<multistatus><response><href>/disk/Folder%20A</href><propstat><status>HTTP/1.1 200 OK</status></propstat>"
       "</response></multistatus>",
       true, nullptr, false},
  };
  for (const auto& c : cases) {
    const xml_tree tree = multistatus_test_tree(c.body);
    const xml_tree* response = parse_multistatus(multistatus_test_url, "Folder A", tree);
    ASSERT_EQ(response != nullptr, c.response) << c.what;
    if (!response) continue;
    const xml_tree* prop = multistatus_ok_prop(*response);
    const xml_tree* link = prop ? xml_child_by_path("link", *prop) : nullptr;
    EXPECT_EQ(link ? link->data() : std::string("<none>"), c.link ? c.link : "<none>") << c.what;
    EXPECT_EQ(multistatus_is_collection(*response), c.collection) << c.what;
  }
}

TEST(MultistatusReader, EmptyKeysAndTheResponseMap) {
  const xml_tree tree = multistatus_test_tree(
      "<d:multistatus><d:response><d:propstat/></d:response><d:response><d:href>/</d:href></d:response>"
      "<d:response><d:href>/ops/1</d:href></d:response><d:response><d:href>/ops/1/</d:href><x/></d:response>"
      "</d:multistatus><d:response><d:href>/ops/2</d:href></d:response><other><d:response><d:href>/ops/3"
      "</d:href></d:response></other>");
  const xml_tree* no_href = multistatus_response_by_href("", tree);
  ASSERT_TRUE(no_href);
  EXPECT_EQ(no_href->begin()->first, "d:propstat");
  std::map<std::string, const xml_tree*> all;
  for_each_multistatus_response(all, tree);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.count("ops/1"), 1u);
  EXPECT_EQ(all["ops/1"]->size(), 1u);  // the first of the two
  EXPECT_EQ(all.count("ops/2"), 1u);
  EXPECT_FALSE(parse_multistatus(multistatus_test_url, "bad\x01", tree));
  // The first child of a name decides, even when a later one would lead on.
  const xml_tree first = multistatus_test_tree("<r><a><c/></a><a><b/></a></r>");
  EXPECT_FALSE(xml_child_by_path("r/a/b", first));
  EXPECT_TRUE(xml_child_by_path("r/a/c", first));
}

}  // namespace
}  // namespace sarvel::core::detail
