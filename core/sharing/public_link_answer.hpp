#pragma once
// The answer of a publish or a link query: the body as the server meant it
// (gzip inflated), the link in the item's 200 propstat, and whether that
// link is one the UI may hand to the shell and the clipboard.
#include "core/http/http_message.hpp"
#include "core/protocol/multistatus.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>

namespace sarvel::core::detail {

bool public_link_body_is_gzip(const sarvel::core::http::http_headers& headers);
// False when the stream does not inflate or grows past `limit`.
bool inflate_public_link_body(const std::string& packed, std::string& text, std::size_t limit);

enum class public_link_answer {
  no_response,  // not XML, or no response element for the item
  no_link,      // no 200 propstat, or no "public_url" in it
  link,         // the first "public_url" of the 200 prop, in `link`
};
public_link_answer read_public_link(const std::string& body, const request_url_builder& request_url,
                                    const boost::filesystem::path& path, std::string& link);

// An absolute http or https URL with a host and without control characters.
bool usable_public_link(const std::string& link);

}  // namespace sarvel::core::detail
