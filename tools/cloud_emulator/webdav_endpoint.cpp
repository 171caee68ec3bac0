// The WebDAV endpoints of the emulator ("/disk/...", the system folder
// names, "/?userinfo=all"), answered from the cloud tree.
#include "tools/cloud_emulator/webdav_endpoint.hpp"
#include "tools/cloud_emulator/upload_endpoint.hpp"

#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/index_endpoint.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/cloud_emulator/public_links.hpp"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

namespace sarvel::test {

namespace {

namespace pt = boost::property_tree;

const char* const dav_meta_ns = "urn:quorin:disk:meta";
const char* const dav_client_ns = "urn:quorin:disk:client:meta";

// The href form of a disk path: every byte outside [A-Za-z0-9-._~/] escaped.
std::string dav_href(const std::string& path, bool folder) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "/disk/";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || std::string("-._~/").find(c) != std::string::npos) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  if (folder && out.back() != '/') out += '/';
  return out;
}

std::string dav_http_date(const std::string& modified) {
  // "YYYY-MM-DDTHH:MM:SS+00:00" -> "Wed, 01 May 2024 12:00:00 GMT"
  std::tm t{};
  if (std::sscanf(modified.c_str(), "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 6)
    return modified;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const std::time_t at = _mkgmtime(&t);
  std::tm utc{};
  gmtime_s(&utc, &at);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// A property named in a request body: namespace and local name.
struct dav_property {
  std::string ns;
  std::string name;
  std::string value;
  bool operator<(const dav_property& o) const { return std::tie(ns, name) < std::tie(o.ns, o.name); }
};

using dav_namespaces = std::map<std::string, std::string>;  // prefix ("" default) -> URI

// Resolves the element's name against the declarations in scope.
dav_property dav_resolve(const std::string& qualified, const pt::ptree& element, dav_namespaces scope) {
  if (const auto attrs = element.get_child_optional("<xmlattr>"))
    for (const auto& [name, value] : *attrs) {
      if (name == "xmlns") scope[""] = value.data();
      if (name.compare(0, 6, "xmlns:") == 0) scope[name.substr(6)] = value.data();
    }
  const auto colon = qualified.find(':');
  const std::string prefix = colon == std::string::npos ? "" : qualified.substr(0, colon);
  return {scope[prefix], colon == std::string::npos ? qualified : qualified.substr(colon + 1), element.data()};
}

dav_namespaces dav_scope_of(const pt::ptree& element, dav_namespaces scope) {
  if (const auto attrs = element.get_child_optional("<xmlattr>"))
    for (const auto& [name, value] : *attrs) {
      if (name == "xmlns") scope[""] = value.data();
      if (name.compare(0, 6, "xmlns:") == 0) scope[name.substr(6)] = value.data();
    }
  return scope;
}

std::string dav_local(const std::string& qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

// Calls `found` for each element below `tree` whose local name is `local`,
// with the namespace scope in force there.
template <class Found>
void dav_find(const pt::ptree& tree, const std::string& local, const dav_namespaces& scope, Found found) {
  for (const auto& [name, child] : tree) {
    if (name == "<xmlattr>" || name == "<xmlcomment>") continue;
    const dav_namespaces inner = dav_scope_of(child, scope);
    if (dav_local(name) == local)
      found(child, inner);
    else
      dav_find(child, local, inner, found);
  }
}

// The properties of an item, by namespace and name, with their XML values.
std::map<dav_property, std::string> dav_properties_of(const cloud_entry_info& e, const std::string& prefix) {
  std::map<dav_property, std::string> out;
  out[{"DAV:", "resourcetype", ""}] = e.directory ? "<" + prefix + "collection/>" : "";
  out[{"DAV:", "getlastmodified", ""}] = xml_escape(dav_http_date(e.modified));
  out[{"DAV:", "displayname", ""}] = xml_escape(e.name);
  if (!e.directory) {
    out[{"DAV:", "getetag", ""}] = e.md5;
    out[{"DAV:", "getcontentlength", ""}] = std::to_string(e.size);
    out[{dav_meta_ns, "sha256", ""}] = e.sha256;
  }
  out[{dav_meta_ns, "qfs_file_id", ""}] = xml_escape(e.qfs_file_id);
  if (!e.public_url.empty()) out[{dav_meta_ns, "public_url", ""}] = xml_escape(e.public_url);
  for (const auto& [name, value] : e.client_properties) out[{dav_client_ns, name, ""}] = xml_escape(value);
  if (e.shared) {
    out[{dav_meta_ns, "shared", ""}] = "true";
    out[{dav_meta_ns, "is_owned", ""}] = e.owned ? "true" : "false";
    out[{dav_meta_ns, "readonly", ""}] = e.read_only ? "true" : "false";
  }
  if (e.symlink) out[{dav_meta_ns, "korvex_symlink", ""}] = xml_escape(*e.symlink);
  return out;
}

class webdav_answers {
public:
  webdav_answers(cloud_tree_model& model, std::shared_ptr<webdav_settings> settings)
      : model_(model), settings_(std::move(settings)) {}

  void serve(const request_record& r, const std::string& body, answer& a) {
    origin_ = std::string(r.listener == "https" ? "https" : "http") + "://" + r.header("Host");
    if (!model_.authorized(r.header("Authorization"))) {
      a.status = 401;
      a.set_body("{\"error\":\"UnauthorizedError\",\"description\":\"Unauthorized\",\"message\":\"\"}",
                 "application/json");
      return;
    }
    const auto question = r.target.find('?');
    const std::string query = question == std::string::npos ? "" : r.target.substr(question + 1);
    std::string kind;
    const std::string path = disk_path(r.path, &kind);
    if (r.method == "MKCOL" && query == "default" && !kind.empty()) return mkcol(model_.system_folder(kind), a, true);
    if (r.method == "PROPFIND") return propfind(r, body, path, a);
    if (r.method == "PROPPATCH") return proppatch(body, path, a);
    if (r.method == "MKCOL") return mkcol(path, a, false);
    if (r.method == "MOVE") return move(r, path, a);
    if (r.method == "DELETE") return refuse_or(model_.slow_trash(path), a, 200);
    if (r.method == "HEAD" && is_upload_probe(r)) return answer_upload_probe(model_, r, path, a);
    if (r.method == "GET" && query == "digest") return answer_digest_get(model_, *settings_, path, a);
    if (r.method == "GET" || r.method == "HEAD") {
      get(r, path, a);
      return shape_download_get(model_, *settings_, path, r, a);
    }
    if (r.method == "PUT") return put(r, body, path, a);
    a.status = 405;
  }

  // Refuses a PUT from its head alone; false when the body is to be read.
  bool refuse_put(const request_record& r, answer& a) {
    if (!model_.authorized(r.header("Authorization"))) {
      a.status = 401;
      a.set_body("{\"error\":\"UnauthorizedError\"}", "application/json");
      return true;
    }
    const std::string path = disk_path(r.path, nullptr);
    const auto existing = model_.find(path);
    const std::string if_match = r.header("If-Match"), if_none = r.header("If-None-Match");
    if ((if_none == "*" && existing) || (!if_match.empty() && (!existing || existing->md5 != unquote(if_match)))) {
      a.status = 412;
      return true;
    }
    const auto slash = path.rfind('/');
    const auto parent = model_.find(slash == std::string::npos ? "" : path.substr(0, slash));
    if (!parent || !parent->directory) {
      a.status = 409;
      a.set_body("parent not found");
      return true;
    }
    if (const auto g = model_.may_change(path); g != change_result::ok) {
      refuse_or(g, a, 0);
      return true;
    }
    const std::string length = r.header("Content-Length");
    if (!length.empty() && over_quota(std::strtoull(length.c_str(), nullptr, 10), existing)) {
      quota_answer(a);
      return true;
    }
    if (!upload_answered_from_head(model_, r, path, a)) return false;
    // Content the disk held already is stored from the head alone: published as well.
    if (a.status >= 200 && a.status < 300 && upload_asks_publishing(r)) publish_item(model_, *settings_, path);
    return true;
  }

  void userinfo(const request_record& r, answer& a) {
    if (!model_.authorized(r.header("Authorization"))) {
      a.status = 401;
      a.set_body("{\"error\":\"UnauthorizedError\"}", "application/json");
      return;
    }
    // The account of the token; with a bare token (no accounts) no lines.
    std::string text;
    if (const auto account = model_.account_for(r.header("Authorization"))) {
      text = "uid: " + account->uid + "\nlogin: " + account->login + "\n";
      const std::pair<const char*, const std::optional<int>*> limits[] = {
          {"upload_concurrency", &account->upload_concurrency},
          {"download_concurrency", &account->download_concurrency},
          {"concurrency", &account->concurrency}};
      for (const auto& [key, value] : limits)
        if (*value) text += std::string(key) + ": " + std::to_string(**value) + "\n";
    }
    a.set_body(text, "text/plain");
  }

private:
  // The disk path of a request path; `kind` gets the system folder kind of
  // "/downloads", "/photostream" and "/screenshots".
  std::string disk_path(const std::string& request_path, std::string* kind) {
    const std::string decoded = percent_decode(request_path);
    std::string rest;
    if (decoded == "/disk" || decoded.compare(0, 6, "/disk/") == 0) {
      rest = decoded.substr(std::min<std::size_t>(decoded.size(), 6));
    } else {
      for (const char* k : {"downloads", "photostream", "screenshots"}) {
        const std::string top = std::string("/") + k;
        if (decoded == top || decoded.compare(0, top.size() + 1, top + "/") == 0) {
          if (kind) *kind = k;
          rest = model_.system_folder(k) + decoded.substr(top.size());
        }
      }
    }
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    return rest;
  }

  static std::string unquote(const std::string& v) {
    return v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
  }

  void refuse_or(change_result result, answer& a, unsigned ok_status) {
    switch (result) {
      case change_result::ok: a.status = ok_status; break;
      case change_result::missing: a.status = 404; break;
      case change_result::parent_missing:
        a.status = 409;
        a.set_body("parent not found");
        break;
      case change_result::exists: a.status = 412; break;
      case change_result::locked: a.status = 423; break;
      case change_result::read_only: a.status = 403; break;
      case change_result::replaced: a.status = 204; break;
      case change_result::started: started_answer(a); break;
    }
  }

  // 202: the change runs as an operation of the disk; the body links it.
  void started_answer(answer& a) {
    a.status = 202;
    a.set_body("{\"href\":\"" + origin_ + "/v1/disk/operations/" + model_.last_started_operation() +
                   "\",\"method\":\"GET\"}",
               "application/json");
  }

  std::string origin_;  // of the request being answered

  std::string tag(const std::string& name) const { return prefix_ + name; }

  std::string multistatus_open() {
    {
      std::lock_guard<std::mutex> lock(settings_->mutex);
      prefix_ = settings_->prefix.empty() ? "" : settings_->prefix + ":";
    }
    const std::string decl = prefix_.empty() ? " xmlns=\"DAV:\"" : " xmlns:" + prefix_.substr(0, prefix_.size() - 1) + "=\"DAV:\"";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + tag("multistatus") + decl + ">";
  }

  std::string element(const dav_property& p, const std::string& value) const {
    const std::string name = p.ns == "DAV:" ? tag(p.name) : p.name;
    const std::string ns = p.ns == "DAV:" ? "" : " xmlns=\"" + p.ns + "\"";
    return value.empty() ? "<" + name + ns + "/>" : "<" + name + ns + ">" + value + "</" + name + ">";
  }

  std::string propstat(const std::string& status, const std::string& props) const {
    return "<" + tag("propstat") + "><" + tag("status") + ">" + status + "</" + tag("status") + "><" + tag("prop") +
           ">" + props + "</" + tag("prop") + "></" + tag("propstat") + ">";
  }

  void propfind(const request_record& r, const std::string& body, const std::string& path, answer& a) {
    const auto item = model_.find(path);
    if (!item) {
      a.status = 404;
      return;
    }
    std::vector<dav_property> asked;
    bool all = true;
    if (body.find_first_not_of(" \r\n\t") != std::string::npos) {
      pt::ptree doc;
      std::istringstream in(body);
      try {
        pt::read_xml(in, doc);
      } catch (const std::exception&) {
        a.status = 400;
        return;
      }
      dav_find(doc, "prop", {}, [&](const pt::ptree& prop, const dav_namespaces& scope) {
        all = false;
        for (const auto& [name, child] : prop)
          if (name != "<xmlattr>" && name != "<xmlcomment>") asked.push_back(dav_resolve(name, child, scope));
      });
    }
    std::vector<cloud_entry_info> items{*item};
    if (item->directory && r.header("Depth") != "0") {
      for (const auto& name : model_.children(path)) {
        const auto child = model_.find(path.empty() ? name : path + "/" + name);
        if (child) items.push_back(*child);
      }
    }
    std::string out = multistatus_open();
    for (const auto& e : items) {
      const auto has = dav_properties_of(e, prefix_);
      std::string found, missing;
      if (all) {
        for (const auto& [p, v] : has) found += element(p, v);
      } else {
        for (const auto& p : asked) {
          const auto it = has.find(p);
          if (it != has.end())
            found += element(p, it->second);
          else
            missing += element(p, "");
        }
      }
      out += "<" + tag("response") + "><" + tag("href") + ">" + dav_href(e.path, e.directory) + "</" + tag("href") +
             ">";
      if (!found.empty()) out += propstat("HTTP/1.1 200 OK", found);
      if (!missing.empty()) out += propstat("HTTP/1.1 404 Not Found", missing);
      out += "</" + tag("response") + ">";
    }
    a.status = 207;
    a.gzip_when_accepted = true;
    a.set_body(out + "</" + tag("multistatus") + ">", "application/xml; charset=utf-8");
  }

  void proppatch(const std::string& body, const std::string& path, answer& a) {
    pt::ptree doc;
    std::istringstream in(body);
    try {
      pt::read_xml(in, doc);
    } catch (const std::exception&) {
      a.status = 400;
      a.set_body("malformed XML");
      return;
    }
    const auto item = model_.find(path);
    if (!item) {
      a.status = 404;
      return;
    }
    if (const auto g = model_.may_change(path); g != change_result::ok) return refuse_or(g, a, 0);
    std::vector<std::pair<dav_property, bool>> changes;  // (property, set)
    for (const char* verb : {"set", "remove"})
      dav_find(doc, verb, {}, [&](const pt::ptree& group, const dav_namespaces& scope) {
        dav_find(group, "prop", scope, [&](const pt::ptree& prop, const dav_namespaces& inner) {
          for (const auto& [name, child] : prop)
            if (name != "<xmlattr>" && name != "<xmlcomment>")
              changes.emplace_back(dav_resolve(name, child, inner), verb == std::string("set"));
        });
      });
    std::string done;
    for (auto& [p, set] : changes) {
      std::string shown;
      if (p.ns == dav_client_ns) {
        model_.set_client_property(path, p.name, set ? p.value : std::string());
        shown = set ? xml_escape(p.value) : "";
      } else if (p.ns == dav_meta_ns && p.name == "public_url") {
        // A published item keeps its link: a later publish answers the same one.
        std::string link;
        if (set && p.value == "true")
          link = publish_item(model_, *settings_, path);
        else
          model_.publish(path, link);
        shown = xml_escape(link);
      } else {
        continue;  // not a property a client may change: left out of the answer
      }
      done += element(p, shown);
    }
    std::string out = multistatus_open();
    out += "<" + tag("response") + "><" + tag("href") + ">" + dav_href(item->path, item->directory) + "</" +
           tag("href") + ">" + propstat("HTTP/1.1 200 OK", done) + "</" + tag("response") + ">";
    a.status = 207;
    a.gzip_when_accepted = true;
    a.set_body(out + "</" + tag("multistatus") + ">", "application/xml; charset=utf-8");
  }

  void mkcol(const std::string& path, answer& a, bool system) {
    const auto result = model_.create_folder(path);
    if (result == change_result::exists) {
      a.status = 405;
      return;
    }
    refuse_or(result, a, 201);
    if (system && result == change_result::ok) a.headers.emplace_back("Location", dav_href(path, true));
  }

  void move(const request_record& r, const std::string& path, answer& a) {
    std::string destination = r.header("Destination");
    const auto scheme = destination.find("://");
    if (scheme == std::string::npos) {
      a.status = 400;
      a.set_body("Destination must be an absolute URL");
      return;
    }
    const auto slash = destination.find('/', scheme + 3);
    // Only this server's own items can be a destination.
    const std::string authority = destination.substr(scheme + 3, (slash == std::string::npos ? destination.size() : slash) - scheme - 3);
    const std::string own_scheme = r.listener == "https" ? "https" : "http";
    if (destination.compare(0, scheme, own_scheme) != 0 || !same_authority(authority, r.header("Host"))) {
      a.status = 502;
      a.set_body("Destination is on another server");
      return;
    }
    const std::string target = disk_path(slash == std::string::npos ? "/" : destination.substr(slash), nullptr);
    // RFC 4918: without the header, or with "T", an existing destination is replaced.
    const std::string overwrite = r.header("Overwrite");
    if (!overwrite.empty() && overwrite != "T" && overwrite != "F") {
      a.status = 400;
      return;
    }
    if (move_over_quota(path, target, a)) return;
    refuse_or(model_.slow_move(path, target, overwrite != "F"), a, 201);
  }

  // The host must agree; the port too when the Host header names one.
  static bool same_authority(const std::string& destination, const std::string& host) {
    const auto split = [](const std::string& a) {
      const auto colon = a.rfind(':');
      return colon == std::string::npos ? std::make_pair(a, std::string()) : std::make_pair(a.substr(0, colon), a.substr(colon + 1));
    };
    const auto d = split(destination), h = split(host);
    return d.first == h.first && (h.second.empty() || d.second == h.second);
  }

  // 507 into a shared folder whose owner has no room, {"code":234}; out of a
  // shared folder into the user's own full disk, another code.
  bool move_over_quota(const std::string& path, const std::string& target, answer& a) {
    bool owner_full;
    std::uint64_t quota;
    {
      std::lock_guard<std::mutex> lock(settings_->mutex);
      owner_full = settings_->owner_quota;
      quota = settings_->quota;
    }
    const auto source = model_.find(path);
    if (!source) return false;
    const auto slash = target.rfind('/');
    const auto parent = model_.find(slash == std::string::npos ? "" : target.substr(0, slash));
    const bool into_foreign = parent && parent->shared && !parent->owned;
    const bool out_of_foreign = source->shared && !source->owned && !into_foreign;
    if (into_foreign && owner_full) {
      a.status = 507;
      a.set_body("{\"code\":234}", "application/json");
      return true;
    }
    if (out_of_foreign && quota != 0 && model_.used_space() > quota) {
      a.status = 507;
      a.set_body("{\"code\":21,\"error\":\"DiskQuotaExceeded\"}", "application/json");
      return true;
    }
    return false;
  }

  bool over_quota(std::uint64_t incoming, const std::optional<cloud_entry_info>& existing) {
    std::uint64_t quota;
    {
      std::lock_guard<std::mutex> lock(settings_->mutex);
      quota = settings_->quota;
    }
    if (quota == 0) return false;
    const std::uint64_t used = model_.used_space() - (existing && !existing->directory ? existing->size : 0);
    return used + incoming > quota;
  }

  void quota_answer(answer& a) {
    bool owner;
    {
      std::lock_guard<std::mutex> lock(settings_->mutex);
      owner = settings_->owner_quota;
    }
    a.status = 507;
    a.set_body(owner ? "{\"code\":234}" : "{\"error\":\"DiskQuotaExceeded\"}", "application/json");
  }

  void put(const request_record& r, const std::string& body, const std::string& path, answer& a) {
    if (refuse_put(r, a)) return;
    std::string content;
    if (!assemble_upload(model_, r, path, body, content, a)) return;
    if (over_quota(content.size(), model_.find(path))) return quota_answer(a);
    const std::string sha256 = hex_digest(EVP_sha256(), content), md5 = hex_digest(EVP_md5(), content);
    model_.put_file(path, std::move(content));
    if (upload_asks_publishing(r)) publish_item(model_, *settings_, path);
    finish_upload(model_, r);
    a.status = 201;
    a.headers.emplace_back("ETag", md5);
    a.headers.emplace_back("Sha256", sha256);
  }

  void get(const request_record& r, const std::string& path, answer& a) {
    const auto item = model_.find(path);
    const auto content = model_.content(path);
    if (!item || item->directory || !content) {
      a.status = 404;
      return;
    }
    a.headers.emplace_back("ETag", item->md5);
    a.headers.emplace_back("Accept-Ranges", "bytes");
    a.headers.emplace_back("Last-Modified", dav_http_date(item->modified));
    const std::string range = r.header("Range");
    if (range.compare(0, 6, "bytes=") != 0) {
      a.status = 200;
      a.body = content;
      return;
    }
    const std::uint64_t size = content->size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::stringstream range_list(range.substr(6));
    for (std::string one_range; std::getline(range_list, one_range, ',');) {
      one_range.erase(0, one_range.find_first_not_of(' '));
      const auto dash = one_range.find('-');
      if (dash == std::string::npos) return range_refused(a, size);
      const std::string first = one_range.substr(0, dash), last = one_range.substr(dash + 1);
      std::uint64_t from, to;
      if (first.empty()) {
        const std::uint64_t n = std::strtoull(last.c_str(), nullptr, 10);
        if (n == 0 || size == 0) continue;
        from = n >= size ? 0 : size - n;
        to = size - 1;
      } else {
        from = std::strtoull(first.c_str(), nullptr, 10);
        to = last.empty() ? size - 1 : std::min<std::uint64_t>(std::strtoull(last.c_str(), nullptr, 10), size - 1);
        if (from >= size || to < from) continue;
      }
      ranges.emplace_back(from, to);
    }
    if (ranges.empty()) return range_refused(a, size);
    a.status = 206;
    if (ranges.size() == 1) {
      a.headers.emplace_back("Content-Range", "bytes " + std::to_string(ranges[0].first) + "-" +
                                                  std::to_string(ranges[0].second) + "/" + std::to_string(size));
      a.body = std::make_shared<const std::string>(
          content->substr(ranges[0].first, ranges[0].second - ranges[0].first + 1));
      return;
    }
    const std::string boundary = "QUORIN_EMULATOR_BYTERANGES";
    std::string out;
    for (const auto& [from, to] : ranges)
      out += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
             std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size) + "\r\n\r\n" +
             content->substr(from, to - from + 1) + "\r\n";
    out += "--" + boundary + "--\r\n";
    a.set_body(out, "multipart/byteranges; boundary=" + boundary);
  }

  static void range_refused(answer& a, std::uint64_t size) {
    a.status = 416;
    a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
  }

  cloud_tree_model& model_;
  std::shared_ptr<webdav_settings> settings_;
  std::string prefix_;
};

}  // namespace

void cloud_emulator::add_webdav_routes() {
  // One answer object per request: the prefix is read per answer.
  auto served = [model = &tree(), settings = webdav_](const request_record& r, const std::string& body, answer& a) {
    if (is_index_request(r)) return serve_index(*model, r, a);
    webdav_answers(*model, settings).serve(r, body, a);
  };
  for (const char* top : {"/disk", "/downloads", "/photostream", "/screenshots"}) {
    route("", top, served);
    route("", std::string(top) + "/*", served);
    route_head_check("PUT", top, [model = &tree(), settings = webdav_](const request_record& r, answer& a) {
      return webdav_answers(*model, settings).refuse_put(r, a);
    });
    route_head_check("PUT", std::string(top) + "/*", [model = &tree(), settings = webdav_](const request_record& r, answer& a) {
      return webdav_answers(*model, settings).refuse_put(r, a);
    });
  }
  route("GET", "/", [this, model = &tree(), settings = webdav_](const request_record& r, const std::string&, answer& a) {
    const auto question = r.target.find('?');
    if (question != std::string::npos && r.target.compare(question, std::string::npos, "?userinfo=all") == 0)
      return webdav_answers(*model, settings).userinfo(r, a);
    const auto page = file("/");
    if (!page) {
      a.status = 404;
      return;
    }
    a.body = page;
  });
}

webdav_settings& cloud_emulator::webdav() { return *webdav_; }

}  // namespace sarvel::test
