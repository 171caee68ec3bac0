// GET /click/dtype=sarvel3/<segments>/* on the click counter's host: a thin
// translation into the click counter model, answered 200 with an empty body.
#include "tools/cloud_emulator/click_counter_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include "core/util/build_values.hpp"

#include <openssl/evp.h>

namespace sarvel::test {

namespace {

const std::string click_prefix = "/click/dtype=sarvel3";

// Two lower-case digits per byte, high half first, so 0x0f becomes "0f". The checksum comparison
// relies on the lower case.
std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string click_request::counter(const std::string& name) const {
  // The first of several counters of one name wins. An absent counter and one sent with no value
  // look the same to the caller.
  for (const auto& [key, value] : counters)
    if (key == name) return value;
  return {};
}

// Appends to the segments and counters of `out` without clearing them, so the caller passes a
// fresh click_request.
bool parse_click_target(const std::string& target, click_request& out) {
  // The slash is part of the comparison, so a longer word that merely begins with the prefix is
  // refused.
  if (target.compare(0, click_prefix.size() + 1, click_prefix + "/") != 0) return false;
  out.target = target;
  const std::string rest = target.substr(click_prefix.size());
  out.closed = rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "/*") == 0;
  const std::string body = out.closed ? rest.substr(1, rest.size() - 3) : rest.substr(1);
  // Gives at least one segment. Two slashes in a row give an empty one, which is then listed as a
  // counter without a name.
  for (std::size_t from = 0;;) {
    const auto slash = body.find('/', from);
    out.segments.push_back(body.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  for (const auto& segment : out.segments) {
    const auto equal = segment.find('=');
    const std::string name = segment.substr(0, equal);
    const std::string value = equal == std::string::npos ? std::string() : segment.substr(equal + 1);
    // For the named fields a later segment overwrites an earlier one. has_uid tells an empty uid
    // from a missing one.
    if (name == "tid") out.tid = value;
    else if (name == "t") out.t = value;
    else if (name == "uid") out.uid = value, out.has_uid = true;
    else if (name == "ver") out.ver = value;
    else if (name == "iid") out.iid = value;
    else if (name == "iid2") out.iid2 = value;
    else if (name == "iidsv2") out.iidsv2 = value;
    else if (name == "cs") out.cs = value;
    else out.counters.emplace_back(name, value);
  }
  const auto checked_end = rest.rfind("/cs=");
  out.checksum_ok = checked_end != std::string::npos && !out.cs.empty() && md5_hex(rest.substr(0, checked_end)) == out.cs;
  return true;
}

std::vector<click_request> click_counter_model::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void click_counter_model::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void click_counter_model::on_click(click_request request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
}

void cloud_emulator::add_click_counter_routes() {
  clicks_ = std::make_shared<click_counter_model>();
  std::weak_ptr<click_counter_model> model = clicks_;
  route("GET", click_prefix + "/*", [model](const request_record& r, const std::string&, answer& a) {
    const auto m = model.lock();
    click_request request;
    // Parsing comes last in the condition, so `request` is filled only for a call that passed the
    // listener and host checks.
    if (!m || r.listener != "https" || r.header("Host") != sarvel::util::build_values::click_host() ||
        !parse_click_target(r.target, request)) {
      a.status = 404;
      return;
    }
    request.user_agent = r.header("User-Agent");
    m->on_click(std::move(request));
  });
}

// Dereferences clicks_, which add_click_counter_routes() fills during construction.
click_counter_model& cloud_emulator::clicks() { return *clicks_; }

}  // namespace sarvel::test
