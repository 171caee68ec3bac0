// The REST download links: GET /v1/disk/resources/download (the cloud tree)
// and GET /v1/disk/gallerix/resources/download (the unlimited-photo area)
// hand out a signed link, and a GET of that link serves the bytes with the
// file store's ranges, styles and faults.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <map>
#include <mutex>

namespace sarvel::test {

struct cloud_emulator::download_links {
  struct link {
    bool gallerix = false;
    std::string path;
    bool expires_after_use = false;
    unsigned uses = 0;
  };
  std::mutex mutex;
  std::map<std::string, link> links;  // by id
  std::map<std::string, std::shared_ptr<const std::string>> gallerix;
  bool expire_after_use = false;
  unsigned next = 1;
};

namespace {

void json_error(answer& a, unsigned status, const std::string& error, const std::string& description) {
  a.status = status;
  a.set_body("{\"error\":" + json_quote(error) + ",\"message\":" + json_quote(description) +
                 ",\"description\":" + json_quote(description) + "}",
             "application/json");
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

void cloud_emulator::put_gallerix_file(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> lock(download_links_->mutex);
  download_links_->gallerix[path] = std::make_shared<const std::string>(std::move(bytes));
}

void cloud_emulator::add_download_link_routes() {
  download_links_ = std::make_shared<download_links>();
  auto links = download_links_;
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
  route("GET", std::string(download_link_prefix()) + "*",
        [this, links, model](const request_record& r, const std::string&, answer& a) {
          const std::string id = r.path.substr(std::string(download_link_prefix()).size());
          std::shared_ptr<const std::string> content;
          {
            std::lock_guard<std::mutex> lock(links->mutex);
            const auto found = links->links.find(id);
            if (found == links->links.end() || query_value(query_of(r), "sig") != "secret-" + id) {
              json_error(a, 404, "NotFound", "no such link");
              return;
            }
            auto& link = found->second;
            if (link.expires_after_use && link.uses++ > 0) {
              json_error(a, 403, "Forbidden", "the link expired");
              return;
            }
            if (link.gallerix) {
              const auto file = links->gallerix.find(link.path);
              if (file != links->gallerix.end()) content = file->second;
            } else {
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
