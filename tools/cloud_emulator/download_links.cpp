// The REST download links: GET /v1/disk/resources/download (the cloud tree)
// and GET /v1/disk/gallerix/resources/download (the unlimited-photo area)
// hand out a signed link, and a GET of that link serves the bytes with the
// file store's ranges, styles and faults. GET
// /v1/disk/gallerix/resources/last-modified lists the unlimited-photo files
// by their modification, each with such a link.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

namespace sarvel::test {

// State shared by the setters and the route handlers, with the mutex guarding all other fields.
// Every path in modifications also has its bytes in gallerix, because put_gallerix_file writes
// both under one lock.
struct cloud_emulator::download_links {
  struct link {
    bool gallerix = false;
    std::string path;
    // Copied from expire_after_use when the link is made, so switching that setting later does not
    // change links already handed out.
    bool expires_after_use = false;
    unsigned uses = 0;
  };
  std::mutex mutex;
  std::map<std::string, link> links;  // by id
  // Replacing a file stores a new string, so a download that still holds the old pointer goes on
  // with the old bytes.
  std::map<std::string, std::shared_ptr<const std::string>> gallerix;
  // The unlimited-photo files in the order of their last modification.
  struct modification {
    std::string path;
    std::uint64_t revision = 0;
    std::string modified;  // "2026-12-15T01:29:04Z": compares as text
  };
  // Sorted by rising revision, with each path at most once. gallerix_modified relies on this order
  // for its paging.
  std::vector<modification> modifications;
  std::uint64_t revision = 0;
  std::size_t page_size = 100;
  bool expire_after_use = false;
  // One counter for both download routes and the listing, so an id is never shared between the two
  // areas.
  unsigned next = 1;
};

namespace {

void json_error(answer& a, unsigned status, const std::string& error, const std::string& description) {
  a.status = status;
  a.set_body("{\"error\":" + json_quote(error) + ",\"message\":" + json_quote(description) +
                 ",\"description\":" + json_quote(description) + "}",
             "application/json");
}

std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // This is the argument order of the Windows runtime, with the result first. The result is UTC,
  // which the Z in the format states.
  gmtime_s(&parts, &now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string query_of(const request_record& r) {
  const auto question = r.target.find('?');
  return question == std::string::npos ? std::string() : r.target.substr(question + 1);
}

}  // namespace

const char* cloud_emulator::download_link_prefix() { return "/download-links/"; }

void cloud_emulator::expire_download_links_after_use(bool on) {
  std::lock_guard<std::mutex> lock(download_links_->mutex);
  download_links_->expire_after_use = on;
}

void cloud_emulator::put_gallerix_file(const std::string& path, std::string bytes, const std::string& modified) {
  std::lock_guard<std::mutex> lock(download_links_->mutex);
  download_links_->gallerix[path] = std::make_shared<const std::string>(std::move(bytes));
  auto& log = download_links_->modifications;
  // The old entry goes first, so a rewritten file is listed once, at its newest place. Writing a,
  // b and a again leaves b with revision 2 and a with revision 3.
  log.erase(std::remove_if(log.begin(), log.end(), [&](const download_links::modification& m) { return m.path == path; }),
            log.end());
  log.push_back({path, ++download_links_->revision, modified.empty() ? utc_now_text() : modified});
}

void cloud_emulator::set_gallerix_page_size(std::size_t files) {
  std::lock_guard<std::mutex> lock(download_links_->mutex);
  // A page size of 0 would end each listing before its first file, and a client following the keys
  // would never move on.
  download_links_->page_size = files == 0 ? 1 : files;
}

// Lists one page in revision order. With a key it continues behind that revision and ignores
// start_date; without one it starts at the oldest entry and skips those modified before
// start_date. With a page size of 2 and revisions 3, 5 and 8, the first page returns "gk-5", and
// that key then lists 8 and returns "gk-8".
cloud_emulator::gallerix_page cloud_emulator::gallerix_modified(const std::optional<std::string>& iteration_key,
                                                                const std::optional<std::string>& start_date) {
  static const std::string key_prefix = "gk-";
  gallerix_page page;
  std::lock_guard<std::mutex> lock(download_links_->mutex);
  auto& links = *download_links_;
  std::uint64_t after = 0;
  if (iteration_key) {
    const std::string& key = *iteration_key;
    // A key needs the prefix and at least one digit, and nothing but digits may follow. This is
    // checked before stoull, which throws on text without a number.
    if (key.compare(0, key_prefix.size(), key_prefix) != 0 || key.size() == key_prefix.size() ||
        key.find_first_not_of("0123456789", key_prefix.size()) != std::string::npos) {
      page.bad_key = true;
      return page;
    }
    after = std::stoull(key.substr(key_prefix.size()));
  }
  // The key to return when no file is listed: the caller's own key again, or the current revision
  // on a first call, so that the next call reports only later changes.
  std::uint64_t last = iteration_key ? after : links.revision;
  for (const auto& m : links.modifications) {
    if (page.files.size() == links.page_size) break;
    if (iteration_key && m.revision <= after) continue;
    // Plain text comparison works as a date comparison because the fields have fixed widths and
    // run from year to second.
    if (!iteration_key && start_date && m.modified < *start_date) continue;
    const auto& bytes = *links.gallerix[m.path];
    gallerix_listed_file file;
    file.path = m.path;
    // Without a slash, npos + 1 wraps to 0 and the whole path becomes the name.
    file.name = m.path.substr(m.path.find_last_of('/') + 1);
    file.sha256 = hex_digest(EVP_sha256(), bytes);
    file.size = bytes.size();
    // Each listing makes new links, so asking twice for the same page gives different ids, each
    // with its own use count.
    const std::string id = std::to_string(links.next++);
    links.links[id] = {true, m.path, links.expire_after_use, 0};
    file.link = https_origin() + download_link_prefix() + id + "?sig=secret-" + id;
    page.files.push_back(std::move(file));
    last = m.revision;
  }
  page.iteration_key = key_prefix + std::to_string(last);
  return page;
}

void cloud_emulator::add_download_link_routes() {
  // The setters and gallerix_modified use this state without a null check, so it must exist before
  // they are called. A second call would replace it while the routes registered earlier keep the
  // old one.
  download_links_ = std::make_shared<download_links>();
  auto links = download_links_;
  // The handlers keep this raw pointer, so the tree must outlive the routes.
  cloud_tree_model* model = &tree();
  for (const bool gallerix : {false, true}) {
    route("GET", gallerix ? "/v1/disk/gallerix/resources/download" : "/v1/disk/resources/download",
          [this, links, model, gallerix](const request_record& r, const std::string&, answer& a) {
            if (!model->authorized(r.header("Authorization"))) {
              json_error(a, 401, "UnauthorizedError", "Unauthorized");
              return;
            }
            const auto path = query_value(query_of(r), "path");
            if (!path || path->empty()) {
              json_error(a, 400, "FieldValidationError", "path is required");
              return;
            }
            std::lock_guard<std::mutex> lock(links->mutex);
            // The file must exist now, but the link stores only its path. The bytes are looked up
            // again when the link is used.
            const bool found = gallerix ? links->gallerix.count(*path) != 0 : model->content(*path) != nullptr;
            if (!found) {
              json_error(a, 404, "DiskNotFoundError", "Resource not found.");
              return;
            }
            const std::string id = std::to_string(links->next++);
            links->links[id] = {gallerix, *path, links->expire_after_use, 0};
            a.set_body("{\"href\":" + json_quote(https_origin() + download_link_prefix() + id + "?sig=secret-" + id) +
                           ",\"method\":\"GET\",\"templated\":false}",
                       "application/json");
          });
  }
  route("GET", "/v1/disk/gallerix/resources/last-modified", [this, model](const request_record& r, const std::string&, answer& a) {
    if (!model->authorized(r.header("Authorization"))) {
      json_error(a, 401, "UnauthorizedError", "Unauthorized");
      return;
    }
    const std::string query = query_of(r);
    // gallerix_modified takes the mutex itself, and std::mutex is not recursive, so this handler
    // must not hold it here.
    const gallerix_page page = gallerix_modified(query_value(query, "iteration_key"), query_value(query, "start_date"));
    if (page.bad_key) {
      json_error(a, 400, "FieldValidationError", "iteration_key is not valid");
      return;
    }
    std::string body = "{\"iteration_key\":" + json_quote(page.iteration_key) + ",\"items\":[";
    for (std::size_t i = 0; i < page.files.size(); ++i) {
      const auto& f = page.files[i];
      body += std::string(i ? "," : "") + "{\"type\":\"file\",\"name\":" + json_quote(f.name) +
              ",\"sha256\":" + json_quote(f.sha256) + ",\"size\":" + std::to_string(f.size) +
              ",\"path\":" + json_quote(f.path) + ",\"file\":" + json_quote(f.link) + "}";
    }
    a.set_body(body + "]}", "application/json");
  });
  route("GET", std::string(download_link_prefix()) + "*",
        [this, links, model](const request_record& r, const std::string&, answer& a) {
          const std::string id = r.path.substr(std::string(download_link_prefix()).size());
          std::shared_ptr<const std::string> content;
          {
            // The lock covers only the lookup. serve_content runs without it, and the shared
            // pointer keeps the bytes alive until then.
            std::lock_guard<std::mutex> lock(links->mutex);
            const auto found = links->links.find(id);
            // An unknown id and a wrong or absent signature get the same answer, and neither
            // counts as a use.
            if (found == links->links.end() || query_value(query_of(r), "sig") != "secret-" + id) {
              json_error(a, 404, "NotFound", "no such link");
              return;
            }
            auto& link = found->second;
            // The first GET finds 0 uses and is served; the second finds 1 and gets 403. A GET for
            // a range counts like one for the whole file. Links that do not expire are not
            // counted.
            if (link.expires_after_use && link.uses++ > 0) {
              json_error(a, 403, "Forbidden", "the link expired");
              return;
            }
            if (link.gallerix) {
              const auto file = links->gallerix.find(link.path);
              if (file != links->gallerix.end()) content = file->second;
            } else {
              // Content is read at the time of the GET, so a file changed after the link was made
              // is served in its new form, and a removed one ends in the 404 below.
              content = model->content(link.path);
            }
          }
          if (!content) {
            json_error(a, 404, "DiskNotFoundError", "Resource not found.");
            return;
          }
          serve_content(r, content, a);
        });
}

}  // namespace sarvel::test
