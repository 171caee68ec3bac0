#pragma once
// The values of an upload that need no core: its header sets, the probe's
// sample, the marker file name and the readings of answers and their bodies.
#include "core/http/http_message.hpp"
#include "core/util/hash.hpp"

#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace boost::filesystem {
class path;
}

namespace sarvel::core::detail {

struct upload_delta_base;

// Key of a prepared delta: SHA-256 of the base's SHA-256 followed by the new content's.
sha256_hash upload_delta_id(const sha256_hash& base, const sha256_hash& content);

// Identity headers of the HEAD probe: the delta form ("ETag" and "Size" of the
// base, "Quorin-Diff") when a delta is prepared, else the plain form.
void add_head_probe_headers(http::http_headers& headers, const md5_hash& md5, const sha256_hash& sha256,
                            std::uint64_t size, const upload_delta_base& base, bool delta_prepared);
// "ETag" and "Sha256" of a plain body.
void add_plain_identity_headers(http::http_headers& headers, const md5_hash& md5, const sha256_hash& sha256);
// "If-Match", "Quorin-Diff" and "Sha256" of a delta body.
void add_delta_identity_headers(http::http_headers& headers, const upload_delta_base& base, const md5_hash& md5,
                                const sha256_hash& sha256);
// Length, encoding, range and precondition of a plain body of a file of
// `size` bytes sent from `offset`.
void add_plain_body_headers(http::http_headers& headers, std::uint64_t size, std::uint64_t offset, bool gzip_ok,
                            double ratio, const upload_delta_base& base);
// The disposition of the program's own screenshot; answers the word logged
// after "Content-Disposition: " ("public" or "screenshot").
std::string add_screenshot_disposition(http::http_headers& headers);
// Length, encoding and range of a delta body of `length` bytes sent from `offset`.
void add_delta_body_headers(http::http_headers& headers, std::uint64_t length, std::uint64_t offset, bool gzip_ok,
                            double ratio);

// Where the gzip probe reads: about 1 % from the middle of the body.
struct upload_probe_sample {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
upload_probe_sample upload_probe_sample_of(std::uint64_t size);
bool is_png_name(const boost::filesystem::path& path);
// The text chunk the program writes into its own screenshots.
const std::string& upload_screenshot_marker();

// What a HEAD probe found held on the server: an offset in the body of the
// kind it asked about (plain content or delta stream).
struct upload_resume {
  std::uint64_t offset = 0;
  bool delta = false;
};
// The offset a PUT body of the given kind may start from: a position found
// for the other kind means nothing to it, so such a body starts at 0.
std::uint64_t resume_offset_for(const upload_resume& found, bool delta_body);

// How long the final answer to a PUT body of `size` bytes may take: 10
// minutes and one second per started 3 MiB.
std::uint64_t upload_final_answer_seconds(std::uint64_t size);

// " delta gzip", " delta", " gzip" or nothing.
std::string upload_body_label(bool delta, bool gzip);

// "~" and the base32 MD5 of the content's base32 SHA-256 followed by "/upload".
std::string upload_marker_name(const sha256_hash& sha256);

// The bytes a HEAD answer says the server holds: a plain decimal that fits 64
// bits; anything else counts as absent.
boost::optional<std::uint64_t> parse_held_bytes(const std::string& text);

// True when the words of the pattern occur, in order, among the words of the text.
bool response_text_matches(const std::string& text, const std::string& pattern);

// True when the body is a JSON object whose "code" is 234: the quota of the
// shared folder's owner is full.
bool parse_error_code(const std::string& body);

// Where a 302 or 303 to an upload's PUT head leads. Invalid (the "Invalid
// redirection" row) without a Location, for one that is relative or not
// http(s), and past 5 hops in one attempt. The credentials ("Authorization",
// "Cookie") only go to the same scheme, host and port, and never over plain http.
struct upload_redirect {
  bool valid = false;
  std::string location;
  http::http_headers headers;  // the request headers of the next hop
};
constexpr std::uint32_t upload_redirect_hops = 5;
// Waits for a server that holds a whole body without linking it: a minute at
// five seconds each, then the upload ends as a server failure.
constexpr std::uint32_t upload_stuck_attempts = 12;
upload_redirect follow_upload_redirect(const std::string& from_url, const http::http_headers& response,
                                       const http::http_headers& request, std::uint32_t hops_so_far);

// An answer body as a log line may hold it: control bytes and backslashes
// escaped (\n, \r, \t, \\ and \xHH), so a body cannot make lines of its own.
std::string upload_log_text(const std::string& body);

}  // namespace sarvel::core::detail
