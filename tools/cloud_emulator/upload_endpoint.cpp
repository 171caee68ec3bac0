// The upload side of the WebDAV endpoints (upload_endpoint.hpp).
#include "tools/cloud_emulator/upload_endpoint.hpp"

#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace sarvel::test {

namespace {

// Lowercases and strips one surrounding pair of quotes, so "AB12" in quotes and a bare ab12
// compare equal. The size test keeps a lone quote from counting as a pair.
std::string upload_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

// Nineteen digits are at most 9999999999999999999, which fits 64 bits, so stoull cannot throw
// here. Signs and spaces are refused as non-digits.
std::optional<std::uint64_t> upload_number(const std::string& text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(text);
}

// "bytes O-E/T"
struct upload_range {
  std::uint64_t first = 0, last = 0, total = 0;
};

std::optional<upload_range> upload_range_of(const std::string& text) {
  if (text.compare(0, 6, "bytes ") != 0) return std::nullopt;
  const auto dash = text.find('-', 6), slash = text.find('/', 6);
  if (dash == std::string::npos || slash == std::string::npos || dash > slash) return std::nullopt;
  const auto first = upload_number(text.substr(6, dash - 6));
  const auto last = upload_number(text.substr(dash + 1, slash - dash - 1));
  const auto total = upload_number(text.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return upload_range{*first, *last, *total};
}

bool upload_is_delta(const request_record& r) { return r.has_header("Quorin-Diff"); }

// The size the head declares for the content (plain) or the delta stream.
std::optional<std::uint64_t> upload_declared_size(const request_record& r) {
  // With a range, Content-Length covers just the part sent, so the total comes from the range. A
  // malformed range gives no size instead of falling back to the length.
  if (r.has_header("Content-Range")) {
    const auto range = upload_range_of(r.header("Content-Range"));
    if (range) return range->total;
    return std::nullopt;
  }
  return upload_number(r.header("Content-Length"));
}

// Seven bits per byte, lowest group first, with the high bit set on all but the last: AC 02 is
// 0x2C + (2 << 7) = 300. At most ten bytes are read. `at` advances even when the read fails.
bool upload_read_varint(const std::string& s, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (at >= s.size()) return false;
    const auto byte = static_cast<unsigned char>(s[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

// Partials are stored, found and dropped under this key, so a resumed request must repeat the same
// path and hashes to reach its prefix. An empty key means that no partial can be kept.
std::string upload_identity_key(const request_record& r) {
  // A REST upload link (upload_links.cpp) names its upload by itself.
  if (r.path.compare(0, 15, "/upload-target/") == 0) return r.path + " link";
  if (upload_is_delta(r)) {
    // If-Match wins over ETag as the name of the base content when both are present.
    const std::string base = r.has_header("If-Match") ? r.header("If-Match") : r.header("ETag");
    return r.path + " delta " + upload_lower(base) + " " + upload_lower(r.header("Quorin-Diff"));
  }
  if (!r.has_header("ETag") || !r.has_header("Sha256")) return {};
  return r.path + " plain " + upload_lower(r.header("ETag")) + " " + upload_lower(r.header("Sha256"));
}

bool is_upload_probe(const request_record& r) {
  return r.has_header("ETag") && (r.has_header("Sha256") || r.has_header("Quorin-Diff"));
}

void answer_upload_probe(cloud_tree_model& model, const request_record& r, const std::string& path, answer& a) {
  const bool delta = upload_is_delta(r);
  // For a delta, Quorin-Diff carries the MD5 of the new content, while ETag may name the base. The
  // lookup then has that MD5 alone, without SHA-256 or size.
  const std::string md5 = upload_lower(delta ? r.header("Quorin-Diff") : r.header("ETag"));
  const std::string sha256 = delta ? std::string() : upload_lower(r.header("Sha256"));
  const std::optional<std::uint64_t> size = delta ? std::nullopt : upload_number(r.header("Size"));
  // Content already held completes the upload without a body: the file is made, and the partial
  // dropped because nothing is left to resume.
  if (const auto held = model.content_with(sha256, md5, size)) {
    model.put_file(path, *held);
    model.drop_partial_upload(upload_identity_key(r));
    a.status = 201;
    return;
  }
  if (const auto partial = model.partial_upload(upload_identity_key(r))) {
    a.status = 200;
    // The held length is the offset from which the client can resume.
    a.head_content_length = partial->size();
    return;
  }
  a.status = 404;
}

bool upload_answered_from_head(cloud_tree_model& model, const request_record& r, const std::string& path, answer& a) {
  const bool delta = upload_is_delta(r);
  const std::optional<std::uint64_t> size = upload_declared_size(r);
  // Deltas skip both shortcuts, because their declared size is that of the delta stream, not of
  // the resulting file. The limit comes first, so an oversized upload is refused even if its
  // content is held.
  if (!delta && size) {
    const auto account = model.account_for(r.header("Authorization"));
    if (account && *size > account->max_file_size) {
      a.status = 413;
      return true;
    }
  }
  if (!delta && r.has_header("Sha256") && r.has_header("ETag") && size) {
    if (const auto held = model.content_with(upload_lower(r.header("Sha256")), upload_lower(r.header("ETag")), size)) {
      model.put_file(path, *held);
      model.drop_partial_upload(upload_identity_key(r));
      a.status = 201;
      return true;
    }
  }
  return false;
}

// `content` may already be written when this returns false, for example after a hash mismatch, so
// use it only on true. The model is only read here; storing the file and calling finish_upload are
// left to the caller.
bool assemble_upload(cloud_tree_model& model, const request_record& r, const std::string& path,
                     const std::string& body, std::string& content, answer& a) {
  const std::string key = upload_identity_key(r);
  const bool delta = upload_is_delta(r);
  std::string assembled;
  std::optional<std::uint64_t> total;
  if (r.has_header("Content-Range")) {
    const auto range = upload_range_of(r.header("Content-Range"));
    if (!range) {
      a.status = 400;
      a.set_body("bad Content-Range\n");
      return false;
    }
    total = range->total;
    if (range->first > 0) {
      const auto held = key.empty() ? nullptr : model.partial_upload(key);
      if (!held || held->size() != range->first) {
        a.status = 416;
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(held ? held->size() : 0));
        return false;
      }
      assembled = *held;
    }
    // The body must reach exactly the end the range names.
    if (range->last - range->first + 1 != body.size()) {
      a.status = 400;
      a.set_body("the body does not fill its Content-Range\n");
      return false;
    }
  }
  assembled += body;
  // A range that stops short of the total is refused here: "bytes 0-99/200" with 100 bytes passes
  // the check above but assembles 100 of 200. This precedes patching because a delta's total
  // counts its stream.
  if (total && assembled.size() != *total) {
    a.status = 400;
    a.set_body("the upload does not have its declared size\n");
    return false;
  }
  if (delta) {
    const auto current = model.content(path);
    if (!current || !apply_upload_patch(*current, assembled, content)) {
      a.status = 400;
      a.set_body("the delta does not apply\n");
      return false;
    }
  } else {
    content = std::move(assembled);
  }
  const std::string want_md5 = upload_lower(delta ? r.header("Quorin-Diff") : r.header("ETag"));
  const std::string want_sha256 = upload_lower(r.header("Sha256"));
  // A plain upload is checked against whichever hashes it names. A delta must also name a Sha256,
  // as its result depends on the current file.
  if ((!want_sha256.empty() && hex_digest(EVP_sha256(), content) != want_sha256) ||
      (!want_md5.empty() && hex_digest(EVP_md5(), content) != want_md5) || (delta && want_sha256.empty())) {
    a.status = 400;
    a.set_body("the content does not match its hashes\n");
    return false;
  }
  return true;
}

void finish_upload(cloud_tree_model& model, const request_record& r) {
  const std::string key = upload_identity_key(r);
  if (!key.empty()) model.drop_partial_upload(key);
}

void keep_cut_upload(cloud_tree_model& model, const request_record& r, const std::string& body) {
  const std::string key = upload_identity_key(r);
  if (key.empty()) return;
  std::string decoded = body;
  // Decoding first makes the held size, and so the resume offset, count content bytes rather than
  // compressed ones.
  if (r.gzip) gzip_decompress(body, decoded);  // the decoded prefix also of a cut-off stream
  std::string held;
  if (const auto range = upload_range_of(r.header("Content-Range")); range && range->first > 0) {
    const auto partial = model.partial_upload(key);
    if (!partial || partial->size() != range->first) return;  // a refused resume leaves the partial alone
    held = *partial;
  }
  // Without a range starting past 0, `held` is empty and the new prefix replaces any earlier
  // partial.
  model.set_partial_upload(key, held + decoded);
}

// With old content "hello world", the bytes 00 05 06 copy 5 bytes from offset 6, giving "world",
// and 01 01 21 then append "!". An empty stream succeeds with empty output. On failure `out` keeps
// what was built so far.
bool apply_upload_patch(const std::string& old_content, const std::string& stream, std::string& out) {
  out.clear();
  std::size_t at = 0;
  while (at < stream.size()) {
    const auto kind = static_cast<unsigned char>(stream[at++]);
    std::uint64_t length = 0;
    if (!upload_read_varint(stream, at, length)) return false;
    if (kind == 0) {
      std::uint64_t source = 0;
      if (!upload_read_varint(stream, at, source)) return false;
      // Testing the source first keeps the subtraction from wrapping; source + length could
      // overflow for large varints.
      if (source > old_content.size() || length > old_content.size() - source) return false;
      out.append(old_content, static_cast<std::size_t>(source), static_cast<std::size_t>(length));
    } else if (kind == 1) {
      if (length > stream.size() - at) return false;
      out.append(stream, at, static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace sarvel::test
