#pragma once
// The upload side of the WebDAV endpoints: partial uploads kept per URL and
// content identity, the HEAD probe of an interrupted upload, content the
// store already holds, resumed and delta bodies and their completion checks.
#include <cstdint>
#include <string>

namespace sarvel::test {

class cloud_tree_model;
struct answer;
struct request_record;

// "plain <ETag> <Sha256>" or "delta <base MD5> <new MD5>" after the URL; empty
// when the request names no content.
std::string upload_identity_key(const request_record& r);
// A HEAD that names a content asks what is held of its upload.
bool is_upload_probe(const request_record& r);
void answer_upload_probe(cloud_tree_model& model, const request_record& r, const std::string& path, answer& a);
// After the WebDAV refusals of a PUT head: 413 past the account's size limit,
// 201 when the store holds the content (the file is made from it). True when answered.
bool upload_answered_from_head(cloud_tree_model& model, const request_record& r, const std::string& path, answer& a);
// The whole content of a PUT: the held prefix and the body, a delta applied
// to the current file, all checked against the declared size and hashes.
// False with the refusal (416 or 400) in `a`.
bool assemble_upload(cloud_tree_model& model, const request_record& r, const std::string& path,
                     const std::string& body, std::string& content, answer& a);
// Ends a completed upload: its partial is no longer held.
void finish_upload(cloud_tree_model& model, const request_record& r);
// A PUT whose connection was lost mid-body: its decoded prefix becomes the
// partial upload of its URL and identity. `body` is the body as received.
void keep_cut_upload(cloud_tree_model& model, const request_record& r, const std::string& body);
// Applies a delta stream (records of kind 0: length and source offset, kind 1:
// length and data) to the old content; false for a copy outside the old
// content, a cut-off record or a bad varint.
bool apply_upload_patch(const std::string& old_content, const std::string& stream, std::string& out);

}  // namespace sarvel::test
