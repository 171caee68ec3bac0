// The REST upload endpoints of the emulator: the link request, the folder
// creation, and the links themselves (HEAD of the bytes held, the body PUT
// from 0 or from the held offset; 202 for a path scripted slow, the upload's
// operation in progress until the test ends it).
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <map>
#include <mutex>

namespace sarvel::test {

namespace {

// upload_identity_key spells out the same prefix with its length, 15, and builds the same " link"
// key, so change them together. That shared key lets a cut upload be resumed through its link.
const char* const link_prefix = "/upload-target/";

struct upload_link {
  std::string path;  // empty: a restore upload, whose content goes to no path
  std::uint64_t size = 0;
};

// The mutex guards both the map and the counter. Entries are not erased, so a link stays known
// after its upload completes.
struct upload_links {
  std::mutex mutex;
  std::map<std::string, upload_link> links;
  std::uint64_t next = 1;
};

void links_error(answer& a, unsigned status, const std::string& name) {
  a.status = status;
  a.set_body("{\"error\":" + json_quote(name) + ",\"message\":" + json_quote(name) + ",\"description\":" +
                 json_quote(name) + "}",
             "application/json");
}

std::string links_query(const request_record& r) {
  const auto question = r.target.find('?');
  return question == std::string::npos ? std::string() : r.target.substr(question + 1);
}

// "disk:/a/b/" loses its scheme and trailing slash and gives "/a". A top-level "/a" gives an empty
// string and a name without a slash gives "/"; links_parent_exists treats both as the root.
std::string links_parent(const std::string& path) {
  std::string p = path.compare(0, 5, "disk:") == 0 ? path.substr(5) : path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string("/") : p.substr(0, slash);
}

bool links_parent_exists(const cloud_tree_model& model, const std::string& path) {
  const std::string parent = links_parent(path);
  if (parent.empty() || parent == "/") return true;
  // A file in the parent's place does not count: the item must be a directory.
  const auto item = model.find(parent);
  return item && item->directory;
}

// "bytes O-E/T": the first offset; none when the text is no range.
std::optional<std::uint64_t> links_range_start(const std::string& text) {
  // Only the start is parsed: "bytes 100-199/200" gives 100, and neither the end nor the total is
  // examined. The 19-digit limit keeps stoull within range.
  if (text.compare(0, 6, "bytes ") != 0) return std::nullopt;
  const auto dash = text.find('-', 6);
  if (dash == std::string::npos || dash == 6) return std::nullopt;
  const std::string first = text.substr(6, dash - 6);
  if (first.find_first_not_of("0123456789") != std::string::npos || first.size() > 19) return std::nullopt;
  return std::stoull(first);
}

// A new link for a body of `size` bytes to `path`: its id.
std::string links_add(upload_links& links, const std::string& path, std::uint64_t size) {
  // The id is taken and its entry stored under one lock, so concurrent requests cannot share an
  // id.
  std::lock_guard<std::mutex> lock(links.mutex);
  const std::string id = std::to_string(links.next++);
  links.links[id] = upload_link{path, size};
  return id;
}

// The operation a link's upload runs as when the disk finishes it later.
std::string links_operation_id(const std::string& link_id) { return "upload-" + link_id; }

}  // namespace

void cloud_emulator::add_upload_link_routes() {
  cloud_tree_model* model = &tree();
  // The handlers share ownership of the table, which therefore outlives this function.
  auto links = std::make_shared<upload_links>();
  // Returns true when the 401 is already filled in and the handler must stop. The link routes
  // below don't call it, so a link works without an Authorization header.
  const auto refused = [model](const request_record& r, answer& a) {
    a.gzip_when_accepted = true;
    if (model->authorized(r.header("Authorization"))) return false;
    links_error(a, 401, "UnauthorizedError");
    return true;
  };
  route("PUT", "/v1/disk/resources/upload",
        [this, model, links, refused](const request_record& r, const std::string&, answer& a) {
          if (refused(r, a)) return;
          const std::string query = links_query(r);
          const auto path = query_value(query, "path");
          const std::string sha256 = query_value(query, "sha256").value_or("");
          const std::string md5 = query_value(query, "md5").value_or("");
          const std::string size_text = query_value(query, "size").value_or("");
          if (!path || size_text.empty() || size_text.find_first_not_of("0123456789") != std::string::npos)
            return links_error(a, 400, "FieldValidationError");
          const std::uint64_t size = std::stoull(size_text);
          if (!links_parent_exists(*model, *path)) return links_error(a, 409, "DiskPathDoesntExistsError");
          // Only the exact text "true" permits replacing an existing item.
          if (model->find(*path) && query_value(query, "overwrite").value_or("") != "true")
            return links_error(a, 409, "DiskResourceAlreadyExistsError");
          // Held content needs no transfer, so the file is made at once and 201 comes back without
          // a link. This needs a SHA-256 and a nonzero size; an empty file goes through a link
          // like any other upload.
          if (!sha256.empty() && size > 0) {
            if (const auto content = model->content_with(sha256, md5, size)) {
              model->put_file(*path, *content);
              a.status = 201;
              a.set_body("{}", "application/json");
              return;
            }
          }
          const std::string id = links_add(*links, *path, size);
          // The first id is 1, so its link path is "/upload-target/1" and its operation
          // "upload-1". The upload handler rebuilds that operation id from the path, which ties
          // the two together.
          a.set_body("{\"upload_link\":{\"href\":" + json_quote(https_origin() + link_prefix + id + "?sign=s3cr3t-" + id) +
                         ",\"method\":\"PUT\"},\"operation_link\":{\"href\":" +
                         json_quote(operation_link(links_operation_id(id))) +
                         ",\"method\":\"GET\"}}",
                     "application/json");
        });
  // The restore upload: content the disk lost, named by its hashes alone.
  route("PUT", "/v1/disk/restore/upload", [this, model, links, refused](const request_record& r, const std::string&,
                                                                       answer& a) {
    if (refused(r, a)) return;
    const std::string query = links_query(r);
    const std::string sha256 = query_value(query, "sha256").value_or("");
    const std::string md5 = query_value(query, "md5").value_or("");
    const std::string size_text = query_value(query, "size").value_or("");
    // Both hashes are required here, since no path identifies the content.
    if (sha256.empty() || md5.empty() || size_text.empty() || size_text.size() > 19 ||
        size_text.find_first_not_of("0123456789") != std::string::npos)
      return links_error(a, 400, "FieldValidationError");
    const std::uint64_t size = std::stoull(size_text);
    // Content still held needs no restoring, so no link is issued and no file is made.
    if (model->content_with(sha256, md5, size)) {
      a.status = 201;
      a.set_body("{}", "application/json");
      return;
    }
    // The empty path marks a restore link; the upload handler tests it to decide where the body
    // goes.
    const std::string id = links_add(*links, std::string(), size);
    a.set_body("{\"upload_link\":{\"href\":" + json_quote(https_origin() + link_prefix + id + "?sign=s3cr3t-" + id) +
                   ",\"method\":\"PUT\"}}",
               "application/json");
  });
  route("PUT", "/v1/disk/resources", [model, refused](const request_record& r, const std::string&, answer& a) {
    if (refused(r, a)) return;
    const auto path = query_value(links_query(r), "path");
    if (!path) return links_error(a, 400, "FieldValidationError");
    // An existing directory and an existing file both give 409 but with different error names, and
    // both are reported before a missing parent. Just one level is created per request.
    const auto existing = model->find(*path);
    if (existing && existing->directory) return links_error(a, 409, "DiskPathPointsToExistentDirectoryError");
    if (existing) return links_error(a, 409, "DiskResourceAlreadyExistsError");
    if (!links_parent_exists(*model, *path)) return links_error(a, 409, "DiskPathDoesntExistsError");
    model->make_folder(*path);
    a.status = 201;
    a.set_body("{}", "application/json");
  });
  const auto link_of = [links](const request_record& r) -> std::optional<upload_link> {
    const std::string id = r.path.substr(std::string(link_prefix).size());
    std::lock_guard<std::mutex> lock(links->mutex);
    const auto found = links->links.find(id);
    if (found == links->links.end()) return std::nullopt;
    // Returns a copy, so handlers use the link after the lock is released.
    return found->second;
  };
  route("HEAD", std::string(link_prefix) + "*", [model, link_of](const request_record& r, const std::string&, answer& a) {
    if (!link_of(r)) return links_error(a, 404, "NotFound");
    const auto held = model->partial_upload(r.path + " link");
    a.status = 200;
    // A known link with nothing held answers 200 with length 0, so the client starts from the
    // beginning; 404 is left for unknown ids.
    a.head_content_length = held ? held->size() : 0;
  });
  route("", std::string(link_prefix) + "*", [model, link_of](const request_record& r, const std::string& body, answer& a) {
    const auto link = link_of(r);
    if (!link) return links_error(a, 404, "NotFound");
    const std::string key = r.path + " link";
    std::string content;
    if (r.has_header("Content-Range")) {
      const auto start = links_range_start(r.header("Content-Range"));
      const auto held = model->partial_upload(key);
      const std::uint64_t held_size = held ? held->size() : 0;
      // The start must equal the held size even when it is 0: with 100 bytes held, "bytes
      // 0-199/200" gets 416, unlike in assemble_upload. To start over, a client sends no
      // Content-Range, and the held bytes are then left out.
      if (!start || *start != held_size) return links_error(a, 416, "RangeNotSatisfiable");
      if (held) content = *held;
    }
    content += body;
    // The held prefix has been copied into `content` by now. Dropping the partial keeps a later
    // HEAD from reporting bytes of a finished upload.
    model->drop_partial_upload(key);
    if (link->path.empty()) {
      model->keep_restored(std::move(content));
      a.status = 201;
      a.set_body("{}", "application/json");
      return;
    }
    const std::string id = r.path.substr(std::string(link_prefix).size());
    // A path scripted slow: the disk takes the body and reports through the link's operation.
    const auto stored = model->slow_upload(links_operation_id(id), link->path, std::move(content));
    // 202 means the upload's operation is still in progress; any other result is answered as
    // completed with 201.
    a.status = stored == change_result::started ? 202 : 201;
    a.set_body("{}", "application/json");
  });
}

}  // namespace sarvel::test
