// The REST endpoints of the emulator beside the listing: disk information,
// client configuration, public links.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <cctype>

namespace sarvel::test {

namespace {

bool rest_refuse_unauthorized(const cloud_tree_model& model, const request_record& r, answer& a) {
  if (model.authorized(r.header("Authorization"))) return false;
  a.status = 401;
  a.set_body("{\"message\":\"Не авторизован.\",\"description\":\"Unauthorized\",\"error\":\"UnauthorizedError\"}",
             "application/json");
  return true;
}

std::string rest_query_of(const request_record& r) {
  const auto question = r.target.find('?');
  return question == std::string::npos ? std::string() : r.target.substr(question + 1);
}

void rest_not_found(answer& a) {
  a.status = 404;
  a.set_body("{\"message\":\"Не удалось найти запрошенный ресурс.\",\"description\":\"Resource not found.\","
             "\"error\":\"DiskNotFoundError\"}",
             "application/json");
}

const char* rest_flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void cloud_emulator::add_rest_routes() {
  cloud_tree_model* model = &tree();
  route("GET", "/v1/disk", [model](const request_record& r, const std::string&, answer& a) {
    if (rest_refuse_unauthorized(*model, r, a)) return;
    cloud_account account;
    if (auto known = model->account_for(r.header("Authorization"))) account = *known;
    std::string body = "{\"user\":{\"login\":" + json_quote(account.login) + ",\"uid\":" + json_quote(account.uid) +
                       ",\"country\":" + json_quote(account.country) +
                       ",\"display_name\":" + json_quote(account.display_name) + "}";
    body += ",\"total_space\":" + std::to_string(account.total_space);
    body += ",\"used_space\":" + std::to_string(model->used_space());
    body += ",\"trash_size\":" + std::to_string(model->trash_size());
    body += ",\"max_file_size\":" + std::to_string(account.max_file_size);
    body += std::string(",\"is_paid\":") + rest_flag(account.paid);
    body += std::string(",\"unlimited_autoupload_enabled\":") + rest_flag(account.unlimited_upload);
    body += ",\"system_folders\":{";
    const char* kinds[] = {"downloads", "photostream", "screenshots"};
    for (int i = 0; i < 3; ++i)
      body += std::string(i ? "," : "") + "\"" + kinds[i] + "\":" + json_quote("disk:/" + model->system_folder(kinds[i]));
    body += "}}";
    a.set_body(body, "application/json");
  });
  route("GET", "/v1/disk/clients/config", [model](const request_record& r, const std::string&, answer& a) {
    if (rest_refuse_unauthorized(*model, r, a)) return;
    std::string body = "{\"config_db_prefix\":\"sarvel_config\"";
    for (const auto& [key, value] : model->client_config()) {
      if (key == "config_db_prefix") {
        body = "{\"config_db_prefix\":" + value;
        continue;
      }
      body += "," + json_quote(key) + ":" + value;
    }
    a.set_body(body + "}", "application/json");
  });
  for (const bool publish : {true, false}) {
    route("PUT", publish ? "/v1/disk/resources/publish" : "/v1/disk/resources/unpublish",
          [this, model, publish](const request_record& r, const std::string&, answer& a) {
            if (rest_refuse_unauthorized(*model, r, a)) return;
            const auto path = query_value(rest_query_of(r), "path");
            const auto item = path ? model->find(*path) : std::nullopt;
            if (!item) {
              rest_not_found(a);
              return;
            }
            model->publish(*path, publish ? "https://public.quorin.example/d/" + item->resource_id : std::string());
            std::string escaped;
            for (const unsigned char c : "disk:/" + item->path) {
              if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
                escaped += static_cast<char>(c);
              } else {
                static const char hex[] = "0123456789ABCDEF";
                escaped += '%';
                escaped += hex[c >> 4];
                escaped += hex[c & 15];
              }
            }
            a.set_body("{\"href\":" + json_quote(https_origin() + "/v1/disk/resources?path=" + escaped) +
                           ",\"method\":\"GET\",\"templated\":false}",
                       "application/json");
          });
  }
}

}  // namespace sarvel::test
