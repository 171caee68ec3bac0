#pragma once
// What the emulator adds to a file GET for the download tests: the service's
// digest answer ("?digest") and scripted shapes and faults of the answer.
#include <cstdint>
#include <optional>
#include <string>

namespace sarvel::test {

class cloud_tree_model;
struct answer;
struct request_record;
struct webdav_settings;

// How GET answers of one disk path are bent.
struct download_get_behaviour {
  bool gzip = false;                 // gzip the whole answer when the request accepts it
  bool reverse_parts = false;        // multipart parts in reverse order
  bool blank_content_range = false;  // "bytes  a - b / T" in every Content-Range
  bool single_part_for_list = false; // a 206 with the first range only, not multipart
  bool ignore_range = false;         // 200 with the whole file
  std::optional<std::uint64_t> flip_offset;  // this byte of the content inverted wherever it is sent
  std::int64_t range_start_shift = 0;        // a single-range 206 starts this far from what was asked
  enum digest_fault_type { none, wrong_md5, cut_short, extra_frame } digest_fault = none;
};

void set_download_get(webdav_settings& settings, const std::string& disk_path, const download_get_behaviour& b);

// The block size the service uses for content of `size` bytes.
std::uint32_t service_digest_block_size(std::uint64_t size);
// The service's digest answer: varint block size, 20 bytes per block (MD5,
// weak sum little-endian), the MD5 of the whole content.
std::string service_digest(const std::string& content);

// GET "?digest" of a disk path: 200 with the digest, 404 without a file.
void answer_digest_get(cloud_tree_model& model, webdav_settings& settings, const std::string& disk_path, answer& a);
// Applies the path's behaviour to a GET answer the WebDAV endpoint made.
void shape_download_get(cloud_tree_model& model, webdav_settings& settings, const std::string& disk_path,
                        const request_record& r, answer& a);

}  // namespace sarvel::test
