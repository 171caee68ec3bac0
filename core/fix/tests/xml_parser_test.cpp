#include "core/fix/xml_parser.hpp"

#include <sstream>
#include <string>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using boost::property_tree::iptree;
using boost::property_tree::xml_parser::xml_parser_error;

// The tree as one line: key(data)[children], for comparing shapes.
std::string xml_test_shape(const iptree& t) {
  std::string out;
  for (const auto& [key, child] : t) {
    out += key;
    if (!child.data().empty()) out += "(" + child.data() + ")";
    if (!child.empty()) out += "[" + xml_test_shape(child) + "]";
    out += ";";
  }
  return out;
}

struct xml_read {
  bool failed = false;
  std::string message;
  unsigned long line = 0;
  std::string shape;
};

xml_read xml_test_read(const std::string& text) {
  std::istringstream in(text);
  iptree tree;
  tree.put("kept", "before");
  xml_read r;
  try {
    read_xml(in, tree, 0);
  } catch (const xml_parser_error& e) {
    r.failed = true;
    r.message = e.message();
    r.line = e.line();
  }
  r.shape = xml_test_shape(tree);
  return r;
}

std::string xml_nested(std::size_t levels) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += "<a>";
  for (std::size_t i = 0; i < levels; ++i) s += "</a>";
  return s;
}

TEST(XmlReader, ReadsDocumentsAsTheTreeReaderDoesAndRefusesTheRest) {
  struct {
    const char* what;
    std::string text;
    bool failed;
    std::string message;
    unsigned long line;
    std::string shape;
  } const cases[] = {
      {"empty stream", "", false, "", 0, ""},
      {"only whitespace", " \r\n\t", false, "", 0, ""},
      {"declaration and doctype leave nothing", "<?xml version=\"1.0\"?><!DOCTYPE d><d>x</d>", false, "", 0, "d(x);"},
      {"prefixes kept, text untrimmed", "<D:multistatus xmlns:D=\"DAV:\">\n <D:href> /a </D:href></D:multistatus>",
       false, "", 0, "D:multistatus(\n )[<xmlattr>[xmlns:D(DAV:);];D:href( /a );];"},
      {"attributes first, then children, text to data", "<e b=\"1\" a=\"2\"><c/>tail</e>", false, "", 0,
       "e(tail)[<xmlattr>[b(1);a(2);];c;];"},
      {"siblings of one name stay apart", "<r><x>1</x><x>2</x></r>", false, "", 0, "r[x(1);x(2);];"},
      {"comments and CDATA", "<r><!--note--><![CDATA[<raw>]]></r>", false, "", 0, "r(<raw>)[<xmlcomment>(note);];"},
      {"references decoded", "<r a=\"&lt;&#65;\">&amp;&#x42;&#xE9;&nbsp;</r>", false, "", 0,
       "r(&B\xC3\xA9&nbsp;)[<xmlattr>[a(<A);];];"},
      {"a NUL reference ends the value", "<r a=\"x&#0;y\">p&#0;q</r>", false, "", 0, "r(p)[<xmlattr>[a(x);];];"},
      {"a second top-level element", "<a/><b/>", false, "", 0, "a;b;"},
      {"closing tag of another name", "<a>t</b>", false, "", 0, "a(t);"},
      {"text before the root", "junk<a/>", true, "expected <", 1, "kept(before);"},
      {"cut inside an element", "<a>\n<b>\n", true, "unexpected end of data", 3, "kept(before);"},
      {"error on the third line", "<a>\n<b>\n<c d=1/></b></a>", true, "expected ' or \"", 3, "kept(before);"},
      {"256 levels read", xml_nested(256), false, "", 0, ""},
      {"257 levels refused before parsing", xml_nested(257), true, "nesting too deep", 0, "kept(before);"},
      {"100,000 levels refused", xml_nested(100000), true, "nesting too deep", 0, "kept(before);"},
      {"more than 16 MiB refused", "<a>" + std::string(max_xml_document_bytes, 'x') + "</a>", true,
       "document too large", 0, "kept(before);"},
  };
  for (const auto& c : cases) {
    const xml_read r = xml_test_read(c.text);
    EXPECT_EQ(r.failed, c.failed) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(r.line, c.line) << c.what;
    if (c.what != std::string("256 levels read")) EXPECT_EQ(r.shape, c.shape) << c.what;
  }
}

// Depth counting skips what cannot open an element: comments, CDATA,
// declarations, quoted '>' and self-closing tags.
TEST(XmlReader, NestingDepthCountsOnlyOpenElements) {
  struct {
    std::string text;
    std::size_t depth;
  } const cases[] = {
      {"<a><b/><c></c></a>", 2},
      {"<a><!-- <b><c><d> --><![CDATA[<e><f>]]><?pi <g>?></a>", 1},
      {"<!DOCTYPE x [<!ENTITY y \"<z>\">]><a x='>' y=\"/>\"><b/></a>", 1},
      {"</a></a><a>", 1},
      {"<a><a><a", 2},
  };
  for (const auto& c : cases) {
    const char* b = c.text.data();
    EXPECT_EQ(xml_nesting_depth(b, b + c.text.size(), 256), c.depth) << c.text;
  }
  const std::string deep = xml_nested(1000);
  EXPECT_EQ(xml_nesting_depth(deep.data(), deep.data() + deep.size(), 10), 11u);
}

TEST(XmlReader, LookupsIgnoreLetterCaseAndABadStreamIsAReadError) {
  std::istringstream in("<D:Response><D:HREF>/x</D:HREF></D:Response>");
  iptree tree;
  read_xml(in, tree, 0);
  EXPECT_EQ(tree.get<std::string>("d:response.d:href"), "/x");

  std::istringstream bad("<a/>");
  bad.setstate(std::ios::failbit);
  try {
    read_xml(bad, tree, 0);
    ADD_FAILURE() << "a failed stream read";
  } catch (const xml_parser_error& e) {
    EXPECT_STREQ(e.what(), "<unspecified file>: read error");
  }
  EXPECT_EQ(tree.get<std::string>("d:response.d:href"), "/x");
}

}  // namespace
}  // namespace sarvel::core::detail
