// The REST endpoints of the emulator beside the listing: disk information,
// client configuration, public links.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "core/util/build_values.hpp"

#include <cctype>

namespace sarvel::test {

namespace {

// True means the refusal is already written into the answer and the handler must return at once;
// false lets it go on. The gzip flag is set before the check, so a handler that starts with this
// call gets it on refusals and on successful answers alike.
bool rest_refuse_unauthorized(const cloud_tree_model& model, const request_record& r, answer& a) {
  a.gzip_when_accepted = true;
  if (model.authorized(r.header("Authorization"))) return false;
  a.status = 401;
  a.set_body("{\"message\":\"Не авторизован.\",\"description\":\"Unauthorized\",\"error\":\"UnauthorizedError\"}",
             "application/json");
  return true;
}

// Cuts the query out of the raw target and leaves it undecoded:
// "/v1/disk/resources/deltas?base_revision=5" gives "base_revision=5". A target without '?' gives
// an empty text, in which the handlers then find no parameters.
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

// JSON needs the words true and false; std::to_string on a bool would write 1 or 0.
const char* rest_flag(bool value) { return value ? "true" : "false"; }

// A 1x1 PNG: the captcha picture.
const unsigned char rest_captcha_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
    0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The token endpoint: the password grant of a form body.
void rest_token(cloud_tree_model& model, const std::string& body, answer& a) {
  // The form body has the syntax of a URL query, so the query parser reads it. A missing field
  // becomes an empty text, which makes absent and empty fields the same to the checks below. Their
  // order decides which error wins when several apply.
  const auto field = [&body](const char* name) { return query_value(body, name).value_or(std::string()); };
  if (field("client_id") != sarvel::util::build_values::oauth_client_id() ||
      field("client_secret") != sarvel::util::build_values::oauth_client_secret()) {
    a.status = 400;
    a.set_body("{\"error\":\"invalid_client\",\"error_description\":\"Client not found\"}", "application/json");
    return;
  }
  // While the model has a captcha set, key and answer must both match, whatever the login. A
  // request that carries neither gets the key and the picture's address, and is expected to come
  // again with both fields filled.
  if (const auto captcha = model.captcha();
      captcha && (field("x_captcha_key") != captcha->first || field("x_captcha_answer") != captcha->second)) {
    a.status = 403;
    a.set_body("{\"error\":\"captcha_required\",\"x_captcha_key\":" + json_quote(captcha->first) +
                   ",\"x_captcha_url\":" +
                   json_quote("https://" + sarvel::util::build_values::oauth_host() + ":443/captcha/" +
                              captcha->first + ".png") +
                   "}",
               "application/json");
    return;
  }
  // Looked up once and tested again further down: an unknown login isn't refused here but falls
  // through to the common invalid_grant answer. The blocked state is tested before the password,
  // so a blocked account gets its 403 even with a wrong one.
  const auto account = model.account_by_login(field("username"));
  if (account && account->blocked) {
    a.status = 403;
    a.set_body("{\"error\":\"account_blocked\",\"error_description\":\"account is blocked\"}", "application/json");
    return;
  }
  // Unlike the captcha above, this one depends on the login. A returned value is the key of the
  // challenge to present; no value lets the request go on to the password. It is asked before the
  // password is compared, so a pending challenge is answered the same way for right and wrong
  // passwords.
  if (const auto challenge = model.captcha_challenge(field("username"), field("x_captcha_key"), field("x_captcha_answer"))) {
    a.status = 403;
    a.set_body("{\"error\":\"captcha_required\",\"x_captcha_key\":" + json_quote(*challenge) + ",\"x_captcha_url\":" +
                   json_quote("https://" + sarvel::util::build_values::oauth_host() + ":443/captcha/" + *challenge +
                              ".png") +
                   "}",
               "application/json");
    return;
  }
  // The test of account must stay before the password comparison, which dereferences it. A wrong
  // grant type, an unknown login and a wrong password share one answer.
  if (field("grant_type") != "password" || !account || account->password != field("password")) {
    a.status = 400;
    a.set_body("{\"error\":\"invalid_grant\",\"error_description\":\"login or password is not valid\"}",
               "application/json");
    return;
  }
  a.set_body("{\"access_token\":" + json_quote(account->token) + ",\"expires_in\":31536000,\"uid\":" +
                 json_quote(account->uid) + ",\"token_type\":\"bearer\"}",
             "application/json");
}

}  // namespace

void cloud_emulator::add_rest_routes() {
  // The handlers copy this plain pointer and run long after this method has returned, so the tree
  // must stay at the same address for as long as the routes can be called.
  cloud_tree_model* model = &tree();
  route("GET", "/v1/disk", [model](const request_record& r, const std::string&, answer& a) {
    if (rest_refuse_unauthorized(*model, r, a)) return;
    cloud_account account;
    // Being authorized doesn't imply a known account here: without one, the answer is built from
    // the defaults of cloud_account.
    if (auto known = model->account_for(r.header("Authorization"))) account = *known;
    std::string body = "{\"user\":{\"login\":" + json_quote(account.login) + ",\"uid\":" + json_quote(account.uid) +
                       ",\"country\":" + json_quote(account.country) +
                       ",\"display_name\":" + json_quote(account.display_name) + "}";
    // A total set on the model wins over the account's own; used space and trash size come from
    // the model in either case.
    body += ",\"total_space\":" + std::to_string(model->total_space_override().value_or(account.total_space));
    body += ",\"used_space\":" + std::to_string(model->used_space());
    body += ",\"trash_size\":" + std::to_string(model->trash_size());
    body += ",\"max_file_size\":" + std::to_string(account.max_file_size);
    body += std::string(",\"is_paid\":") + rest_flag(account.paid);
    body += std::string(",\"unlimited_autoupload_enabled\":") +
            rest_flag(model->unlimited_autoupload(r.header("Authorization")));
    body += ",\"system_folders\":{";
    const char* kinds[] = {"downloads", "photostream", "screenshots"};
    // Empty until the first folder is written, then a comma. Kinds without a value are skipped, so
    // with "downloads" unset the list starts at "photostream" with no stray comma.
    const char* separator = "";
    for (const char* kind : kinds)
      if (const auto value = model->system_folder_value(kind)) {
        body += std::string(separator) + "\"" + kind + "\":" + json_quote(*value);
        separator = ",";
      }
    // Closes "system_folders" and then the whole object; "user" was closed when it was written.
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
      // The key is quoted here but the value goes in as it is, so the model must hold it as
      // finished JSON text: a string with its own quotes, a number or an object bare.
      body += "," + json_quote(key) + ":" + value;
    }
    a.set_body(body + "}", "application/json");
  });
  // Snapshot pages: the first freezes the tree; its iteration keys name the run and the offset.
  route("PUT", "/v1/disk/resources/snapshot", [model](const request_record& r, const std::string& body, answer& a) {
    if (rest_refuse_unauthorized(*model, r, a)) return;
    std::string key;
    // No body asks for the first page and leaves the key empty.
    if (!body.empty()) {
      // The body is compared as text, not parsed as JSON: the one space after the colon is
      // required and no other member may follow. The prefix has 19 characters and the tail 2, so
      // the 23 characters of {"iteration_key": "ab"} leave a key of 2, "ab". The size test keeps
      // that subtraction from wrapping below zero when the prefix's last quote would also serve as
      // the closing one.
      const std::string prefix = "{\"iteration_key\": \"";
      if (body.compare(0, prefix.size(), prefix) != 0 || body.size() < prefix.size() + 2 ||
          body.compare(body.size() - 2, 2, "\"}") != 0) {
        a.status = 400;
        a.set_body("{\"error\":\"FieldValidationError\",\"description\":\"bad iteration_key\"}", "application/json");
        return;
      }
      key = body.substr(prefix.size(), body.size() - prefix.size() - 2);
      if (key.empty()) key = "-";  // never a first page
    }
    const auto page = model->snapshot_run_page(key);
    a.status = page.status;
    a.set_body(page.body, "application/json");
  });
  route("GET", "/v1/disk/resources/deltas", [model](const request_record& r, const std::string&, answer& a) {
    if (rest_refuse_unauthorized(*model, r, a)) return;
    const auto base = query_value(rest_query_of(r), "base_revision");
    // These tests make the std::stoull below unable to throw: digits alone, at least one, and at
    // most 19 of them. The largest such number, 9999999999999999999, still fits in 64 unsigned
    // bits, while 20 digits may not.
    if (!base || base->empty() || base->size() > 19 || base->find_first_not_of("0123456789") != std::string::npos) {
      a.status = 400;
      a.set_body("{\"error\":\"FieldValidationError\",\"description\":\"base_revision\"}", "application/json");
      return;
    }
    const auto key = query_value(rest_query_of(r), "iteration_key");
    // As with snapshots, an absent key means the first page, and a key that is present but empty
    // is passed as "-" to keep the two apart.
    const auto page = model->deltas(std::stoull(*base), key ? (key->empty() ? "-" : *key) : std::string());
    a.status = page.status;
    a.set_body(page.body, "application/json");
  });
  route("GET", "/v1/disk/operations", [this, model](const request_record& r, const std::string&, answer& a) {
    if (rest_refuse_unauthorized(*model, r, a)) return;
    std::string items;
    for (const auto& op : model->operations()) {
      if (op.id.empty()) continue;  // known to the WebDAV listing only
      items += std::string(items.empty() ? "" : ",") + "{\"type\":" + json_quote(op.type) +
               ",\"status\":" + json_quote(op.status) + ",\"link\":{\"href\":" +
               json_quote(operation_link(op.id)) + ",\"method\":\"GET\"}" +
               ",\"data\":{\"path\":" + json_quote(op.path) +
               (op.from.empty() ? std::string() : ",\"from\":" + json_quote(op.from)) + "}}";
    }
    a.set_body("{\"items\":[" + items + "]}", "application/json");
  });
  route("GET", "/v1/disk/operations/*", [model](const request_record& r, const std::string&, answer& a) {
    if (rest_refuse_unauthorized(*model, r, a)) return;
    const std::string id = r.path.substr(std::string("/v1/disk/operations/").size());
    for (const auto& op : model->operations()) {
      // The path "/v1/disk/operations/" yields an empty id, which would otherwise match an
      // operation that has none.
      if (op.id.empty() || op.id != id) continue;
      a.set_body("{\"status\":" + json_quote(op.status) + "}", "application/json");
      return;
    }
    rest_not_found(a);
  });
  route("POST", "/v1/disk/restore/report/*", [model](const request_record& r, const std::string&, answer& a) {
    if (rest_refuse_unauthorized(*model, r, a)) return;
    const std::string reason = r.path.substr(std::string("/v1/disk/restore/report/").size());
    // The reason must be a single non-empty path segment: "a/b" gets the 404. The query is stored
    // with it undecoded.
    if (reason.empty() || reason.find('/') != std::string::npos) return rest_not_found(a);
    model->add_restore_report({reason, rest_query_of(r)});
    a.set_body("{}", "application/json");
  });
  route("POST", "/token", [model](const request_record&, const std::string& body, answer& a) {
    rest_token(*model, body, a);
  });
  route("GET", "/captcha/*", [](const request_record&, const std::string&, answer& a) {
    // The length is passed explicitly because the picture contains zero bytes, at which a plain C
    // string would end.
    a.set_body(std::string(reinterpret_cast<const char*>(rest_captcha_png), sizeof rest_captcha_png), "image/png");
  });
  // Both routes share one handler body. The flag is captured by value, since the loop variable is
  // gone by the time a request arrives.
  for (const bool publish : {true, false}) {
    route("PUT", publish ? "/v1/disk/resources/publish" : "/v1/disk/resources/unpublish",
          [this, model, publish](const request_record& r, const std::string&, answer& a) {
            if (rest_refuse_unauthorized(*model, r, a)) return;
            const auto path = query_value(rest_query_of(r), "path");
            // A missing "path" parameter and a path the tree doesn't know end in the same 404,
            // before anything is published.
            const auto item = path ? model->find(*path) : std::nullopt;
            if (!item) {
              rest_not_found(a);
              return;
            }
            model->publish(*path, publish ? "https://public.quorin.example/d/" + item->resource_id : std::string());
            std::string escaped;
            // Percent-encodes the UTF-8 bytes of the path but keeps '/', so "a b.txt" becomes
            // "disk%3A/a%20b.txt". The byte must be unsigned: a negative char is not a valid
            // argument for std::isalnum and would make the shift index outside the hex table.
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
