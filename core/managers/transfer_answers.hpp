#pragma once
// What the transfer managers share in their dealings with the service: a
// number of a JSON answer, the byte count a HEAD of an upload link reports,
// and the headers a request to a transfer link carries.
#include "core/http/http_message.hpp"

#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

// None when the key is absent or holds no decimal number.
boost::optional<std::int64_t> answer_number(const boost::property_tree::ptree& reply, const char* key);

// The offset to resume a body of `size` bytes from (a negative size: not
// known); 0 when the text is no count, is negative, or is not below the size,
// since a body cannot go on from there and a new link is the way out.
std::int64_t held_offset(const std::string& content_length, std::int64_t size);

// "Accept-Encoding", and the token only to an https link: over plain http it
// would travel in the clear.
sarvel::core::http::http_headers link_headers(const std::string& token, const std::string& href);

}  // namespace sarvel::core::detail
