#pragma once
// The XML reader of WebDAV answers: the property tree reader's steps over
// its rapidxml parser, with values copied as zero-terminated texts, a refusal
// of documents nested deeper than max_xml_depth (the parser recurses once
// per level, and a hostile answer would overflow the thread's stack) and of
// documents above max_xml_document_bytes.
#include <cstddef>
#include <iosfwd>
#include <boost/property_tree/ptree_fwd.hpp>

namespace sarvel::core::detail {

constexpr std::size_t max_xml_depth = 256;
// Also the most a WebDAV answer body read into memory may hold.
constexpr std::size_t max_xml_document_bytes = 16u << 20;

// Throws boost::property_tree::xml_parser::xml_parser_error on a malformed,
// too deep or too large document; the tree then keeps its former content.
template <class Ptree>
void read_xml(std::istream& stream, Ptree& tree, int flags);

extern template void read_xml<boost::property_tree::iptree>(std::istream&, boost::property_tree::iptree&, int);

// How deep the elements of [begin, end) nest, counted without parsing and
// stopping once `limit` is passed (then limit + 1).
std::size_t xml_nesting_depth(const char* begin, const char* end, std::size_t limit);

}  // namespace sarvel::core::detail
