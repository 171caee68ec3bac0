// What the client fetches for itself rather than from the user's disk: the
// installer offer of each update channel, and files served without the
// account's token (the installer, news pictures), with ranges. Wrong bytes
// and failures of a file come from the scripted faults of its path.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <map>
#include <mutex>

namespace sarvel::test {

// Shared by the emulator and its route handlers; the mutex guards both maps. File contents are
// constant and counted by reference, so they can be sent after the lock is released.
struct cloud_emulator::client_downloads {
  std::mutex mutex;
  std::map<std::string, installer_offer> offers;                    // by channel
  std::map<std::string, std::shared_ptr<const std::string>> files;  // by name
};

namespace {

// The one description is sent under both "message" and "description".
void client_download_error(answer& a, unsigned status, const std::string& name, const std::string& description) {
  a.status = status;
  a.set_body("{\"error\":" + json_quote(name) + ",\"message\":" + json_quote(description) +
                 ",\"description\":" + json_quote(description) + "}",
             "application/json");
}

}  // namespace

const char* cloud_emulator::client_file_prefix() { return "/client-files/"; }

void cloud_emulator::set_installer_offer(const std::string& channel, installer_offer offer) {
  std::lock_guard<std::mutex> lock(client_downloads_->mutex);
  client_downloads_->offers[channel] = std::move(offer);
}

// Replaces an earlier file of the name and returns its URL. The name enters the URL as it stands
// and is looked up in the raw request path, so it should need no escaping.
std::string cloud_emulator::put_client_file(const std::string& name, std::string bytes) {
  std::lock_guard<std::mutex> lock(client_downloads_->mutex);
  client_downloads_->files[name] = std::make_shared<const std::string>(std::move(bytes));
  return https_origin() + client_file_prefix() + name;
}

void cloud_emulator::add_client_download_routes() {
  // Has to happen before set_installer_offer() or put_client_file(), which dereference the
  // pointer. The handlers hold copies of it.
  client_downloads_ = std::make_shared<client_downloads>();
  auto downloads = client_downloads_;
  // A plain pointer is enough, since the tree and the route table that holds the handler both
  // belong to the emulator's impl.
  cloud_tree_model* model = &tree();
  route("GET", "/v1/disk/clients/win86/installer",
        [downloads, model](const request_record& r, const std::string&, answer& a) {
          // The token is checked first, then the build name, then the offer: a request wrong in
          // several ways gets 401 before 400 before 404.
          if (!model->authorized(r.header("Authorization"))) {
            client_download_error(a, 401, "UnauthorizedError", "Unauthorized");
            return;
          }
          const auto question = r.target.find('?');
          const auto build =
              query_value(question == std::string::npos ? std::string() : r.target.substr(question + 1), "build");
          if (!build || (*build != "alpha" && *build != "beta" && *build != "stable")) {
            client_download_error(a, 400, "FieldValidationError", "build must be alpha, beta or stable");
            return;
          }
          // Held to the end of the handler, because `fields` below points into the stored offer.
          std::lock_guard<std::mutex> lock(downloads->mutex);
          const auto offer = downloads->offers.find(*build);
          if (offer == downloads->offers.end()) {
            client_download_error(a, 404, "NotFoundError", "no installer for this build");
            return;
          }
          std::string body;
          const std::pair<const char*, const std::optional<std::string>*> fields[] = {
              {"version", &offer->second.version}, {"sha256", &offer->second.sha256}, {"file", &offer->second.file}};
          // The first field present opens the object and later ones add a comma, so an offer with
          // only sha256 set gives an object of that one key. With no field set the body stays
          // empty and "{}" is sent.
          for (const auto& [key, value] : fields)
            if (*value) body += std::string(body.empty() ? "{" : ",") + "\"" + key + "\":" + json_quote(**value);
          a.set_body(body.empty() ? "{}" : body + "}", "application/json");
        });
  route("GET", std::string(client_file_prefix()) + "*",
        [this, downloads](const request_record& r, const std::string&, answer& a) {
          std::shared_ptr<const std::string> content;
          {
            // The lock covers the lookup only. The shared pointer keeps these bytes alive even if
            // put_client_file() replaces the file while they are being sent.
            std::lock_guard<std::mutex> lock(downloads->mutex);
            const auto found = downloads->files.find(r.path.substr(std::string(client_file_prefix()).size()));
            if (found != downloads->files.end()) content = found->second;
          }
          if (!content) {
            client_download_error(a, 404, "NotFound", "no such file");
            return;
          }
          serve_content(r, content, a);
        });
}

}  // namespace sarvel::test
