#include "core/fix/xml_parser.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>
#include <vector>
#include <boost/property_tree/detail/rapidxml.hpp>
#include <boost/property_tree/detail/xml_parser_error.hpp>
#include <boost/property_tree/detail/xml_parser_flags.hpp>
#include <boost/property_tree/detail/xml_parser_utils.hpp>
#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

namespace {

namespace rx = boost::property_tree::detail::rapidxml;
namespace xp = boost::property_tree::xml_parser;

// Values end at their first NUL, which only a reference to code 0 can make.
template <class Ptree>
void read_xml_node(rx::xml_node<char>* node, Ptree& parent, int flags) {
  typedef typename Ptree::key_type text;
  switch (node->type()) {
    case rx::node_element: {
      Ptree& element = parent.push_back(std::make_pair(text(node->name(), node->name_size()), Ptree()))->second;
      if (node->first_attribute()) {
        Ptree& attributes = element.push_back(std::make_pair(xp::xmlattr<text>(), Ptree()))->second;
        for (rx::xml_attribute<char>* a = node->first_attribute(); a; a = a->next_attribute())
          attributes.push_back(std::make_pair(text(a->name(), a->name_size()), Ptree(text(a->value()))));
      }
      for (rx::xml_node<char>* child = node->first_node(); child; child = child->next_sibling())
        read_xml_node(child, element, flags);
      break;
    }
    case rx::node_data:
    case rx::node_cdata:
      if (flags & xp::no_concat_text)
        parent.push_back(std::make_pair(xp::xmltext<text>(), Ptree(text(node->value()))));
      else
        parent.data() += text(node->value());
      break;
    case rx::node_comment:
      if (!(flags & xp::no_comments)) parent.push_back(std::make_pair(xp::xmlcomment<text>(), Ptree(text(node->value()))));
      break;
    default:
      break;
  }
}

// Position after the first `closing` at or after `from`; `end` when none.
const char* xml_skip_past(const char* from, const char* end, const char* closing) {
  const std::size_t n = std::strlen(closing);
  const char* found = std::search(from, end, closing, closing + n);
  return found == end ? end : found + n;
}

bool xml_starts(const char* at, const char* end, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return static_cast<std::size_t>(end - at) >= n && std::memcmp(at, prefix, n) == 0;
}

}  // namespace

std::size_t xml_nesting_depth(const char* begin, const char* end, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  const char* at = begin;
  while (at < end) {
    at = std::find(at, end, '<');
    if (at == end) break;
    if (xml_starts(at, end, "<!--")) {
      at = xml_skip_past(at + 4, end, "-->");
    } else if (xml_starts(at, end, "<![CDATA[")) {
      at = xml_skip_past(at + 9, end, "]]>");
    } else if (xml_starts(at, end, "<?")) {
      at = xml_skip_past(at + 2, end, "?>");
    } else if (xml_starts(at, end, "<!")) {
      // A declaration; its internal subset may hold '>' inside brackets.
      int brackets = 0;
      for (++at; at < end; ++at) {
        if (*at == '[') ++brackets;
        if (*at == ']') --brackets;
        if (*at == '>' && brackets <= 0) break;
      }
      if (at < end) ++at;
    } else if (xml_starts(at, end, "</")) {
      if (depth > 0) --depth;
      at = xml_skip_past(at + 2, end, ">");
    } else {
      char quote = 0;
      const char* p = at + 1;
      for (; p < end; ++p) {
        if (quote) {
          if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
          quote = *p;
        } else if (*p == '>') {
          break;
        }
      }
      if (p == end) break;  // the parser reports the cut
      if (p[-1] != '/' && ++depth > deepest) {
        deepest = depth;
        if (deepest > limit) return deepest;
      }
      at = p + 1;
    }
  }
  return deepest;
}

template <class Ptree>
void read_xml(std::istream& stream, Ptree& tree, int flags) {
  stream.unsetf(std::ios::skipws);
  std::vector<char> buffer;
  std::streambuf* source = stream.rdbuf();
  char block[16384];
  for (std::streamsize got; source && (got = source->sgetn(block, sizeof block)) > 0;) {
    buffer.insert(buffer.end(), block, block + got);
    if (buffer.size() > max_xml_document_bytes) throw xp::xml_parser_error("document too large", std::string(), 0);
  }
  if (!stream.good()) throw xp::xml_parser_error("read error", std::string(), 0);
  if (xml_nesting_depth(buffer.data(), buffer.data() + buffer.size(), max_xml_depth) > max_xml_depth)
    throw xp::xml_parser_error("nesting too deep", std::string(), 0);
  buffer.push_back(0);
  try {
    const int trim = rx::parse_normalize_whitespace | rx::parse_trim_whitespace;
    const int trim_comments = trim | rx::parse_comment_nodes;
    rx::xml_document<char> document;
    if (flags & xp::no_comments) {
      if (flags & xp::trim_whitespace)
        document.template parse<trim>(&buffer.front());
      else
        document.template parse<0>(&buffer.front());
    } else {
      if (flags & xp::trim_whitespace)
        document.template parse<trim_comments>(&buffer.front());
      else
        document.template parse<rx::parse_comment_nodes>(&buffer.front());
    }
    Ptree local;
    for (rx::xml_node<char>* child = document.first_node(); child; child = child->next_sibling())
      read_xml_node(child, local, flags);
    tree.swap(local);
  } catch (rx::parse_error& e) {
    const long line = static_cast<long>(std::count(&buffer.front(), e.where<char>(), '\n') + 1);
    throw xp::xml_parser_error(e.what(), std::string(), line);
  }
}

template void read_xml<boost::property_tree::iptree>(std::istream&, boost::property_tree::iptree&, int);

}  // namespace sarvel::core::detail
