#pragma once
// GET /disk?index&v=1: the cloud tree as an index stream, whole or as the
// changes since a version named by "If-Match".
#include <cstdint>
#include <string>

namespace sarvel::test {

class cloud_tree_model;
struct request_record;
struct answer;

// True for the index query of the disk root.
bool is_index_request(const request_record& r);
void serve_index(const cloud_tree_model& model, const request_record& r, answer& a);

// The record bytes of the answer, for tests that check them.
std::string index_file_record(const std::string& id, const std::string& md5_hex, const std::string& sha256_hex,
                              std::uint64_t size, const std::string& path, std::uint32_t flags);
std::string index_folder_record(const std::string& id, const std::string& path, std::uint32_t flags);
std::string index_removal_record(const std::string& path);

}  // namespace sarvel::test
