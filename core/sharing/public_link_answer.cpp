// Reading a publish or link-query answer. The link goes to the shell and the
// clipboard, so only a plain absolute web address counts as one.
#include "core/sharing/public_link_answer.hpp"

#include "core/fix/xml_parser.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>

namespace sarvel::core::detail {

namespace {

// Collects inflated bytes and refuses them past the limit, so a small body
// cannot expand without bound.
class bounded_text_sink {
public:
  typedef char char_type;
  typedef boost::iostreams::sink_tag category;
  bounded_text_sink(std::string& text, std::size_t limit) : text_(&text), limit_(limit) {}
  std::streamsize write(const char* data, std::streamsize size) {
    if (text_->size() + static_cast<std::size_t>(size) > limit_) throw std::length_error("inflated body too long");
    text_->append(data, static_cast<std::size_t>(size));
    return size;
  }

private:
  std::string* text_;
  std::size_t limit_;
};

}  // namespace

bool public_link_body_is_gzip(const sarvel::core::http::http_headers& headers) {
  const auto it = headers.find("Content-Encoding");
  return it != headers.end() && boost::algorithm::iequals(boost::algorithm::trim_copy(it->second), "gzip");
}

bool inflate_public_link_body(const std::string& packed, std::string& text, std::size_t limit) {
  text.clear();
  try {
    boost::iostreams::filtering_ostream out;
    out.push(boost::iostreams::gzip_decompressor(15, 4096));
    out.push(bounded_text_sink(text, limit));
    out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    out.flush();
    out.reset();  // the decompressor checks the stream's end here
  } catch (...) {
    text.clear();
    return false;
  }
  return true;
}

public_link_answer read_public_link(const std::string& body, const request_url_builder& request_url,
                                    const boost::filesystem::path& path, std::string& link) {
  link.clear();
  xml_tree tree;
  try {
    std::istringstream in(body);
    read_xml(in, tree, 0);
  } catch (...) {
    return public_link_answer::no_response;
  }
  const xml_tree* response = parse_multistatus(request_url, path, tree);
  if (!response) return public_link_answer::no_response;
  const xml_tree* prop = multistatus_ok_prop(*response);
  if (!prop) return public_link_answer::no_link;
  for (const auto& child : *prop) {
    if (!xml_name_matches(child.first, "public_url")) continue;
    link = child.second.data();
    return public_link_answer::link;
  }
  return public_link_answer::no_link;
}

bool usable_public_link(const std::string& link) {
  std::size_t start;
  if (boost::algorithm::istarts_with(link, "https://"))
    start = 8;
  else if (boost::algorithm::istarts_with(link, "http://"))
    start = 7;
  else
    return false;
  const std::size_t host_end = link.find_first_of("/?#", start);
  if ((host_end == std::string::npos ? link.size() : host_end) == start) return false;
  for (std::size_t i = 0; i < link.size(); ++i) {
    const auto byte = static_cast<unsigned char>(link[i]);
    if (byte <= 0x20 || byte == 0x7f) return false;
    // C1 controls in UTF-8: U+0080 to U+009F.
    if (byte == 0xc2 && i + 1 < link.size() && static_cast<unsigned char>(link[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(link[i + 1]) <= 0x9f)
      return false;
  }
  return true;
}

}  // namespace sarvel::core::detail
