// The service's digest answer and the scripted shapes of file GET answers.
#include "tools/cloud_emulator/download_get.hpp"

#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sarvel::test {

namespace {

// The result is the 16 raw digest bytes, not hex text, so it can hold zero bytes and is only
// usable with its length.
std::string download_get_md5(const char* data, std::size_t size) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, out, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Returns a copy made under the lock, so callers can read the behaviour after the lock is gone
// even if a test replaces it meanwhile. An unscripted path gives nullopt.
std::optional<download_get_behaviour> download_get_find(webdav_settings& settings, const std::string& path) {
  std::lock_guard<std::mutex> lock(settings.mutex);
  const auto found = settings.download_gets.find(path);
  if (found == settings.download_gets.end()) return std::nullopt;
  return found->second;
}

// Both positions are inclusive, as in Content-Range, so bytes should hold last - first + 1
// characters.
struct download_get_part {
  std::uint64_t first = 0, last = 0;
  std::string bytes;
};

// shape_download_get rebuilds the multipart body but leaves its Content-Type header alone, so this
// text must equal the boundary that header already names.
const char download_get_boundary[] = "QUORIN_EMULATOR_BYTERANGES";

std::string download_get_range_value(std::uint64_t first, std::uint64_t last, std::uint64_t total, bool blanks) {
  // For 0, 99 and 1000 the plain form is "bytes 0-99/1000" and the blank form is "bytes  0 - 99 /
  // 1000", with two blanks after the unit.
  return blanks ? "bytes  " + std::to_string(first) + " - " + std::to_string(last) + " / " + std::to_string(total)
                : "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

// The parts of the endpoint's own multipart body (its form is known).
std::vector<download_get_part> download_get_parts(const std::string& body) {
  std::vector<download_get_part> parts;
  const std::string marker = "Content-Range: bytes ";
  // Each search goes on behind the bytes of the previous part, so file content that happens to
  // contain the marker text is not taken for a part header.
  for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at)) {
    download_get_part p;
    at += marker.size();
    // stoull stops at the first character that is not a digit, so the rest of the header and body
    // behind the number does no harm.
    p.first = std::stoull(body.substr(at));
    p.last = std::stoull(body.substr(body.find('-', at) + 1));
    const std::size_t start = body.find("\r\n\r\n", at) + 4;
    p.bytes = body.substr(start, static_cast<std::size_t>(p.last - p.first + 1));
    at = start + p.bytes.size();
    parts.push_back(std::move(p));
  }
  return parts;
}

}  // namespace

// The whole behaviour of the path is replaced. Flags of an earlier call do not add up with the new
// ones.
void set_download_get(webdav_settings& settings, const std::string& disk_path, const download_get_behaviour& b) {
  std::lock_guard<std::mutex> lock(settings.mutex);
  settings.download_gets[disk_path] = b;
}

// Up to 2000 bytes the content is one block. Up to 4000000 the frame count is size / 2000 rounded
// up, and above that it is the square root of the size; both give 2000 frames at the border. The
// block is then the size divided by the frames, rounded up: 2001 bytes make 2 frames and a block
// of 1001, and 5000000 bytes make 2236 frames and a block of 2237. Empty content returns 0.
std::uint32_t service_digest_block_size(std::uint64_t size) {
  if (size <= 2000) return static_cast<std::uint32_t>(size);
  std::uint64_t frames;
  if (size <= 4000000)
    frames = (size + 1999) / 2000;
  else
    frames = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(size)));
  return static_cast<std::uint32_t>((size + frames - 1) / frames);
}

std::string service_digest(const std::string& content) {
  std::string out;
  std::uint32_t block = service_digest_block_size(content.size());
  // Varint, low seven bits first, with the top bit set on each byte but the last. A block size of
  // 1001 is written as E9 07.
  for (std::uint32_t v = block;; v >>= 7) {
    const unsigned char low = v & 0x7f;
    if (v < 0x80) {
      out += static_cast<char>(low);
      break;
    }
    out += static_cast<char>(low | 0x80);
  }
  // Empty content has block size 0 but still gets one frame, the MD5 of nothing and a zero weak
  // sum, so its answer is 1 + 20 + 16 = 37 bytes. The step of 1 keeps the loop advancing by a
  // nonzero amount.
  const std::size_t step = block == 0 ? 1 : block;
  for (std::size_t at = 0; at < content.size() || (at == 0 && content.empty()); at += step) {
    const std::size_t length = std::min(step, content.size() - at);
    out += download_get_md5(content.data() + at, length);
    std::uint32_t s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < length; ++i) {
      // s1 adds up the bytes, each plus 37, and s2 adds up the running s1, so s2 also depends on
      // the order of the bytes. Both wrap at 16 bits. The single byte 'a' (97) gives s1 = s2 =
      // 134, sent as 86 00 86 00.
      s1 = (s1 + static_cast<unsigned char>(content[at + i]) + 37) & 0xffff;
      s2 = (s2 + s1) & 0xffff;
    }
    const std::uint32_t weak = (s2 << 16) | s1;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((weak >> (8 * i)) & 0xff);
    if (content.empty()) break;
  }
  return out + download_get_md5(content.data(), content.size());
}

void answer_digest_get(cloud_tree_model& model, webdav_settings& settings, const std::string& disk_path, answer& a) {
  const auto item = model.find(disk_path);
  const auto content = model.content(disk_path);
  if (!item || item->directory || !content) {
    a.status = 404;
    return;
  }
  std::string body = service_digest(*content);
  const auto b = download_get_find(settings, disk_path);
  if (b) {
    switch (b->digest_fault) {
      // The last byte belongs to the closing MD5 of the whole content, so the block size and all
      // block frames stay correct and only the final check can fail.
      case download_get_behaviour::wrong_md5: body.back() = static_cast<char>(body.back() ^ 0xff); break;
      case download_get_behaviour::cut_short: body.resize(body.size() / 2); break;
      // The frame goes in just before the closing 16-byte MD5. The length still divides into whole
      // 20-byte frames, but there is one more than the content needs.
      case download_get_behaviour::extra_frame: body.insert(body.size() - 16, std::string(20, '\x5a')); break;
      case download_get_behaviour::none: break;
    }
    a.gzip_when_accepted = b->gzip;
  }
  a.status = 200;
  a.set_body(body, "application/octet-stream");
}

void shape_download_get(cloud_tree_model& model, webdav_settings& settings, const std::string& disk_path,
                        const request_record& r, answer& a) {
  const auto b = download_get_find(settings, disk_path);
  // Errors, answers without a body and unscripted paths pass through unchanged.
  if (!b || !a.body || (a.status != 200 && a.status != 206)) return;
  a.gzip_when_accepted = b->gzip;
  const auto content = model.content(disk_path);
  if (!content) return;
  const std::uint64_t size = content->size();
  // flip_offset counts from the start of the file, not of the part: offset 150 in a part that
  // starts at 100 inverts its byte 50. The bytes come in by value, so the caller's copy stays as
  // it was.
  auto flipped = [&](std::uint64_t first, std::string bytes) {
    if (b->flip_offset && *b->flip_offset >= first && *b->flip_offset < first + bytes.size())
      bytes[static_cast<std::size_t>(*b->flip_offset - first)] ^= static_cast<char>(0xff);
    return bytes;
  };
  auto set_range_header = [&](const std::string& value) {
    for (auto& [name, v] : a.headers)
      if (name == "Content-Range") v = value;
  };
  // The body is rebuilt from the whole file, because a 206 body holds only the ranges.
  // Content-Type goes too, since it may still announce multipart.
  if (b->ignore_range || a.status == 200) {
    a.status = 200;
    for (auto it = a.headers.begin(); it != a.headers.end();)
      it = it->first == "Content-Range" || it->first == "Content-Type" ? a.headers.erase(it) : it + 1;
    a.body = std::make_shared<const std::string>(flipped(0, *content));
    return;
  }
  bool multipart = false;
  // Only the first 20 characters are compared, because the boundary parameter follows them.
  for (const auto& [name, v] : a.headers)
    if (name == "Content-Type" && v.compare(0, 20, "multipart/byteranges") == 0) multipart = true;
  if (!multipart) {
    // Skips "bytes=" and reads up to the dash, so "bytes=100-199" gives 100.
    std::uint64_t first = std::stoull(r.header("Range").substr(6));
    const std::uint64_t length = a.body->size();
    const std::int64_t shifted = static_cast<std::int64_t>(first) + b->range_start_shift;
    first = shifted < 0 ? 0 : static_cast<std::uint64_t>(shifted);
    // The length never changes, so a shift past the end is pulled back to the last place where it
    // fits. With 1000 bytes, a request for 900-999 and a shift of 50, the start goes to 950 and
    // back to 900. A negative start has already become 0.
    if (first + length > size) first = size - length;
    a.body = std::make_shared<const std::string>(flipped(first, content->substr(first, length)));
    set_range_header(download_get_range_value(first, first + length - 1, size, b->blank_content_range));
    return;
  }
  auto parts = download_get_parts(*a.body);
  if (parts.empty()) return;
  if (b->single_part_for_list) {
    for (auto it = a.headers.begin(); it != a.headers.end();)
      it = it->first == "Content-Type" ? a.headers.erase(it) : it + 1;
    // Added rather than set, because set_range_header only changes a header that is already there
    // and a multipart answer carries its ranges inside the parts.
    a.headers.emplace_back("Content-Range", download_get_range_value(parts[0].first, parts[0].last, size,
                                                                     b->blank_content_range));
    a.body = std::make_shared<const std::string>(flipped(parts[0].first, parts[0].bytes));
    return;
  }
  if (b->reverse_parts) std::reverse(parts.begin(), parts.end());
  std::string out;
  // Each part keeps its own range next to its bytes, so reversed parts still describe themselves
  // correctly.
  for (const auto& p : parts)
    out += std::string("--") + download_get_boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
           download_get_range_value(p.first, p.last, size, b->blank_content_range) + "\r\n\r\n" +
           flipped(p.first, p.bytes) + "\r\n";
  out += std::string("--") + download_get_boundary + "--\r\n";
  a.body = std::make_shared<const std::string>(out);
}

}  // namespace sarvel::test
