#pragma once
// A local stand-in for the cloud service that tests start in-process. It
// listens on 127.0.0.1 only: HTTPS with the test certificates, plain HTTP,
// and a CONNECT proxy that tunnels to its own listeners and nowhere else.
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace sarvel::test {

class cloud_tree_model;
struct cloud_entry_info;
class datasync_model;
class push_hub;
class analytics_model;
class click_counter_model;
struct webdav_settings;

// A misbehaviour scripted for the answer to a request.
struct fault {
  enum kind_type {
    close_after,       // send the first `bytes` of the answer, then close
    stall,             // send the first `bytes`, send nothing for `duration`, then the rest
    status,            // answer `status` (5xx, 401...) with a short text body
    truncated_head,    // send part of the status line and headers, then close
    bad_status_line,   // a status line without a code
    oversized_header,  // a header line of 80000 bytes
    bad_chunk_size,    // chunked framing whose first size is not hex
    short_body,        // a body shorter than its Content-Length, then close
    replace_body,      // the endpoint's answer with `body` in place of its body
    add_headers,       // the endpoint's answer with `headers` added (Set-Cookie...)
    // Request-body faults, taken when the head has been read:
    drop_request_body,   // close after `bytes` body bytes (the prefix counts as received)
    stall_request_body,  // stop reading the body for `duration` after `bytes` body bytes
    status_at_head,      // answer `status_code` to an "Expect: 100-continue" head, no 100
    close_after_continue,  // send 100, then close
    close_after_body,      // read the whole body, then close without an answer
    hold,                  // the endpoint's answer, kept until release_held_answers()
  };
  kind_type kind = status;
  std::size_t bytes = 0;
  std::chrono::milliseconds duration{0};
  unsigned status_code = 503;
  // Requests it hits before it is used up; 0 keeps it until clear_faults().
  unsigned times = 1;
  // Only requests of this method; empty: any.
  std::string method;
  // A next-request fault waits for a request whose path begins with this; empty: any.
  std::string path_prefix;
  // Only requests with this query (the text after '?', "" for none); unset: any. A file GET
  // has none, the digest GET of the same path has "digest".
  std::optional<std::string> query;
  // Only requests whose query names this "path" value (decoded, "disk:/a"): the listing of
  // one folder; unset: any.
  std::optional<std::string> query_path;
  // Headers added to a status answer or by add_headers.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body of a status answer (instead of a short text), or of replace_body.
  std::optional<std::string> body;
};

// How answers of a path are framed.
struct response_style {
  bool chunked = false;       // chunked framing instead of Content-Length
  bool gzip = false;          // Content-Encoding: gzip
  bool lower_hex = false;     // chunk sizes in lower-case hex
  std::size_t chunk_size = 16384;
  bool ignore_range = false;  // answer 200 with the whole body to a ranged GET
  bool http10 = false;        // the status line says HTTP/1.0
};

// One request as the emulator received it.
struct request_record {
  std::string listener;  // "https", "http" or "proxy"
  // The accepted connection that carried it, counted from 1 per emulator:
  // equal numbers mean a kept-alive connection was reused.
  std::uint64_t connection = 0;
  std::string method;
  std::string target;    // as sent, with the query
  std::string path;      // target without query or fragment
  std::string head;      // request line and header lines as received, ending with an empty line
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::uint64_t body_size = 0;  // after removing chunked and gzip framing
  bool chunked = false;
  bool gzip = false;
  std::string body;  // decoded body, kept when it is at most 1 MiB
  // Requests received and not yet fully answered when this one arrived, itself included.
  std::uint64_t in_flight = 0;
  // Bytes of the request on the wire: head and framed body (inside TLS).
  std::uint64_t wire_bytes = 0;
  // Numbered as requests are recorded, from the count the push log shares
  // (push_hub::frames_sent): which of a request and a frame came first.
  std::uint64_t sequence = 0;

  // The first header of that name (any case); empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// What a route answers.
struct answer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;  // null: empty
  // Compressed with gzip when the request's Accept-Encoding asks for it.
  bool gzip_when_accepted = false;
  // The "Content-Length" of a HEAD answer without its body.
  std::optional<std::uint64_t> head_content_length;
  void set_body(std::string text, const std::string& content_type = "text/plain");
};

struct emulator_options {
  // Serve the leaf of the second, unpinned test authority.
  bool unpinned_certificate = false;
  // 0 lets the system pick.
  std::uint16_t https_port = 0;
  std::uint16_t http_port = 0;
  std::uint16_t proxy_port = 0;
};

class cloud_emulator {
public:
  // (request, decoded body, answer to fill)
  using handler = std::function<void(const request_record&, const std::string&, answer&)>;

  explicit cloud_emulator(emulator_options options = {});
  ~cloud_emulator();
  cloud_emulator(const cloud_emulator&) = delete;
  cloud_emulator& operator=(const cloud_emulator&) = delete;

  std::uint16_t https_port() const;
  std::uint16_t http_port() const;
  std::uint16_t proxy_port() const;
  std::string https_origin() const;  // "https://127.0.0.1:<port>"
  std::string http_origin() const;

  // Adds an endpoint. `method` empty matches any method; a `path` ending in
  // '*' matches every path with that prefix (the longest prefix wins, exact
  // paths before prefixes). Paths without a route reach the file store.
  void route(const std::string& method, const std::string& path, handler h);
  // (request head, answer to fill): true when the request is answered from
  // its head alone. Asked for requests with "Expect: 100-continue" before
  // "100 Continue" is sent; the body of a refused request is never read.
  using head_check = std::function<bool(const request_record&, answer&)>;
  void route_head_check(const std::string& method, const std::string& path, head_check check);
  // `path` answers `status` with a Location header.
  void script_redirect(const std::string& path, unsigned status, const std::string& location);

  // A fault for requests to `path` (without query) of the fault's method; a
  // `path` ending in '*' takes every path with that prefix (exact paths first).
  void script_fault(const std::string& path, fault f);
  // A fault for the next request of the fault's method and path prefix (any when empty);
  // queued faults are taken in order.
  void script_next_fault(fault f);
  void clear_faults();
  // Answers that hold faults keep: how many wait, and sending them all now.
  std::size_t held_answers() const;
  void release_held_answers();
  // Request bodies stalled by stall_request_body faults read on now, before their duration
  // ends (the duration stays the bound when no test ends them).
  void end_request_body_stalls();
  // The request bodies stalled at this moment, and all the stalls begun so far.
  std::size_t request_body_stalls() const;
  std::size_t request_body_stalls_begun() const;
  // Answers stalled by stall faults send their rest now, before their duration ends; the
  // stalls begun so far (the answer's first part sent).
  void end_answer_stalls();
  std::size_t answer_stalls_begun() const;
  // The stalled answers whose rest has gone out, or whose connection was found gone.
  std::size_t answer_stalls_ended() const;
  // The scripted faults no request has matched yet, one line each, for a test to show that its
  // faults hit what they were aimed at.
  std::vector<std::string> unfired_faults() const;

  void set_style(const std::string& path, response_style style);
  void set_default_style(response_style style);

  // Makes CONNECT require "Proxy-Authorization: Basic" with these credentials.
  void require_proxy_auth(const std::string& user, const std::string& password);

  // Pins served by the pin service, as lower-case hex SHA-256 values;
  // the default is the pinned test authority's.
  void set_served_pins(std::vector<std::string> hex_pins);

  // The in-memory file store behind GET, HEAD, PUT and DELETE: the cloud
  // tree's files (cloud_tree_model.hpp); "/" holds a page of its own.
  void put_file(const std::string& path, std::string bytes);
  std::shared_ptr<const std::string> file(const std::string& path) const;

  // The cloud disk behind the file store and /v1/disk/resources.
  cloud_tree_model& tree();

  // The settings of the WebDAV endpoints (webdav_endpoint.hpp).
  webdav_settings& webdav();

  // The DataSync service behind /v1/data/app/databases/ (datasync_model.hpp).
  datasync_model& datasync();

  // The analytics service behind GET /analytics/startup and POST /report (analytics_model.hpp).
  analytics_model& analytics();

  // The click counter behind GET /click/dtype=sarvel3/... on its build host (click_counter_model.hpp).
  click_counter_model& clicks();

  std::vector<request_record> requests_seen() const;
  void clear_requests();
  // Whether each request is kept for requests_seen() (as it is from the start).
  // A benchmark of many files turns it off: every request stays, its body
  // with it, in the process of the client measured.
  void set_requests_kept(bool kept);
  // The most requests that were in flight at once since the start or the last clear_requests().
  std::uint64_t max_in_flight() const;
  // The same for the requests of one method.
  std::uint64_t max_in_flight(const std::string& method) const;
  // Bytes of the answers sent since the start or the last clear_requests(): heads
  // and framed bodies (inside TLS); an answer cut by a fault counts what was sent.
  std::uint64_t answer_wire_bytes() const;
  // Connections accepted on all listeners, and TLS handshakes completed, since the start: what a
  // client's kept-alive connections saved. Counted whether or not requests are kept.
  std::uint64_t connections_accepted() const;
  std::uint64_t tls_handshakes() const;

  // ---- the facade's requests (log_store_endpoint.cpp, operation_status_script.cpp) ----
  // The zip files PUT to /store_log, in arrival order: the "X-Filename"
  // header and the body.
  struct stored_log {
    std::string file_name;
    std::string bytes;
  };
  std::vector<stored_log> stored_logs() const;
  // The link of an operation id as the service hands it out, to GET its state.
  std::string operation_link(const std::string& id) const;

  // Off-line: every listener resets its open connections and each new one
  // until switched back.
  void set_offline(bool offline);
  bool offline() const;

  // The push service's subscriptions and frames (push_endpoint.hpp).
  push_hub& push();

  // ---- download links (download_links.cpp) ----
  // GET /v1/disk/resources/download and /v1/disk/gallerix/resources/download hand out
  // links below this path; their query carries a signature.
  static const char* download_link_prefix();
  // Links handed out from now on answer 403 after their first use.
  void expire_download_links_after_use(bool on);
  // A file of the unlimited-photo area, by the path the client names it with ("gallerix:/...").
  // Each put counts as its last modification; `modified` ("2026-12-15T01:29:04Z") defaults to now.
  void put_gallerix_file(const std::string& path, std::string bytes, const std::string& modified = {});

  // ---- the unlimited-photo listing (download_links.cpp) ----
  // GET /v1/disk/gallerix/resources/last-modified: the files modified after
  // an "iteration_key" of an earlier page, or since a "start_date", or all,
  // in the order of their modification, at most this many a page (100). A
  // page without its key or an element without "type" is a replace_body fault.
  void set_gallerix_page_size(std::size_t files);
  struct gallerix_listed_file {
    std::string path, name, sha256, link;
    std::uint64_t size = 0;
  };
  struct gallerix_page {
    bool bad_key = false;
    std::string iteration_key;
    std::vector<gallerix_listed_file> files;
  };
  gallerix_page gallerix_modified(const std::optional<std::string>& iteration_key,
                                  const std::optional<std::string>& start_date);

  // ---- previews (preview_endpoint.cpp) ----
  // With "preview_size", GET /v1/disk/resources gives files a "media_type"
  // from the extension and, for images, videos, documents and books, a
  // "preview" link below this path: a small generated PNG, "Authorization"
  // required. A 404 of a link is a scripted fault of its path.
  static const char* preview_link_prefix();
  // The next `answers` answers that name the file (listing pages included)
  // carry no "preview"; 0 clears it.
  void script_preview_wait(const std::string& path, unsigned answers);
  // The file's preview link answers these bytes as they are (JPEG or PNG);
  // empty clears them.
  void script_preview_bytes(const std::string& path, std::shared_ptr<const std::string> bytes);
  // The file's picture is `width` x `height`: its link answers a generated PNG
  // of that aspect fitted into the asked size (300 x 200 asked at 96x96 gives
  // 96 x 64) instead of the small default one; 0 x 0 clears it.
  void script_preview_picture(const std::string& path, unsigned width, unsigned height);

  // ---- the client's own downloads (client_downloads.cpp) ----
  // GET /v1/disk/clients/win86/installer?build=alpha|beta|stable answers the
  // channel's offer, each field left out while unset; 404 for a channel
  // without one.
  struct installer_offer {
    std::optional<std::string> version;
    std::optional<std::string> sha256;
    std::optional<std::string> file;
  };
  void set_installer_offer(const std::string& channel, installer_offer offer);
  // Files the client fetches without the token (the installer, news
  // pictures), served with ranges below this path; 404 for other names.
  static const char* client_file_prefix();
  // Answers the file's https URL.
  std::string put_client_file(const std::string& name, std::string bytes);

  class impl;

private:
  void serve_content(const request_record& r, const std::shared_ptr<const std::string>& content, answer& a);
  void add_download_link_routes();
  struct download_links;
  std::shared_ptr<download_links> download_links_;
  void add_datasync_routes();
  void add_analytics_routes();
  void add_click_counter_routes();
  void add_disk_routes();
  void add_rest_routes();
  void add_file_action_routes();
  void add_webdav_routes();
  void add_operations_routes();
  void add_monitoring_routes();
  void add_unlimited_autoupload_routes();
  void add_log_store_routes();
  void add_upload_link_routes();
  void add_client_download_routes();
  void add_preview_routes();
  // The preview fields of a file item for this preview size.
  std::function<std::string(const cloud_entry_info&)> preview_fields(const std::string& size);
  struct previews;
  std::shared_ptr<previews> previews_;
  struct client_downloads;
  std::shared_ptr<client_downloads> client_downloads_;
  struct log_store;

  std::shared_ptr<impl> impl_;
  std::shared_ptr<datasync_model> datasync_;
  std::shared_ptr<analytics_model> analytics_;
  std::shared_ptr<click_counter_model> clicks_;
  std::shared_ptr<webdav_settings> webdav_;
  std::shared_ptr<log_store> log_store_;
};

// The test certificates, as PEM text.
namespace fixtures {
const std::string& ca_cert_pem();
const std::string& leaf_cert_pem();
const std::string& leaf_key_pem();
const std::string& other_ca_cert_pem();
const std::string& other_leaf_cert_pem();
const std::string& other_leaf_key_pem();
// Lower-case hex SHA-256 of the DER SubjectPublicKeyInfo of a PEM certificate;
// empty when it does not parse.
std::string spki_sha256_hex(const std::string& cert_pem);
// Adds a PEM authority (the emulator's by default) to a TLS context's trusted store.
void trust_authority(ssl_ctx_st* context, const std::string& ca_pem = ca_cert_pem());
}  // namespace fixtures

}  // namespace sarvel::test
