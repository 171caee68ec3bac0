/*
 * Decodes analytics reports from protobuf wire bytes and keeps what the two endpoints received,
 * under one mutex. Decoding goes through read_message, which walks the fields of one byte span and
 * hands each to a callback; the callbacks for report, session and event call it again on the
 * nested span. A callback returns 1 for a field it took, 0 for one to leave as unknown bytes and
 * -1 to fail the whole report. The start-up answer is put together per request from the overrides
 * a test has set, with the default uuid and the emulator's own origin as fallbacks.
 */
#include "tools/cloud_emulator/analytics_model.hpp"

#include "tools/cloud_emulator/json_text.hpp"

#include <random>

namespace sarvel::test {

namespace {

// The protobuf wire format, read from its field numbers alone.
class wire_reader {
public:
  // Reads the half-open span from `from` to `to`. Only a reference to the bytes is kept, so the
  // string must outlive the reader, and `to` must not pass its end.
  wire_reader(const std::string& bytes, std::size_t from, std::size_t to) : bytes_(bytes), at_(from), end_(to) {}

  bool done() const { return at_ >= end_; }
  std::size_t at() const { return at_; }

  // Seven bits per byte, lowest group first, with the high bit saying that more follow: AC 02
  // gives 0x2c | 2 << 7 = 300. Ten bytes are the most a 64-bit value takes, so a tenth byte that
  // still asks for more fails.
  bool varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (at_ >= end_) return false;
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }

  // A field's key and, for length-delimited ones, the span of its bytes.
  bool field(std::uint32_t& number, std::uint32_t& wire_type, std::uint64_t& value, std::size_t& from,
             std::size_t& to) {
    std::uint64_t key;
    // The low three bits are the wire type and the rest is the field number: key 0x1a gives field
    // 3 of type 2. Number 0 is not allowed in the format.
    if (!varint(key) || key >> 3 == 0) return false;
    number = static_cast<std::uint32_t>(key >> 3);
    wire_type = static_cast<std::uint32_t>(key & 7);
    switch (wire_type) {
      case 0: return varint(value);
      // Fixed-width fields yield only their span; `value` stays as the caller set it.
      case 1: return skip(8, from, to);
      case 5: return skip(4, from, to);
      case 2:
        // Compared with the room left rather than added to at_, since a huge declared length would
        // overflow the sum.
        if (!varint(value) || value > end_ - at_) return false;
        return skip(static_cast<std::size_t>(value), from, to);
      default: return false;
    }
  }

private:
  bool skip(std::size_t n, std::size_t& from, std::size_t& to) {
    if (n > end_ - at_) return false;
    from = at_;
    at_ += n;
    to = at_;
    return true;
  }

  const std::string& bytes_;
  std::size_t at_;
  std::size_t end_;
};

template <class Each>
bool read_message(const std::string& bytes, std::size_t from, std::size_t to, std::string& unknown, Each each) {
  wire_reader reader(bytes, from, to);
  while (!reader.done()) {
    const std::size_t start = reader.at();
    std::uint32_t number, type;
    std::uint64_t value = 0;
    std::size_t a = 0, b = 0;
    if (!reader.field(number, type, value, a, b)) return false;
    const int handled = each(number, type, value, a, b);
    if (handled < 0) return false;
    // The piece runs from the key to the end of the field, so the collected bytes are themselves a
    // readable sequence of fields.
    if (handled == 0) unknown += bytes.substr(start, reader.at() - start);
  }
  return true;
}

bool read_event(const std::string& bytes, std::size_t from, std::size_t to, analytics_event& e) {
  return read_message(bytes, from, to, e.unknown, [&](std::uint32_t n, std::uint32_t t, std::uint64_t v, std::size_t a,
                                                      std::size_t b) -> int {
    // The comma operator stores the value and then returns 1. A known number with another wire
    // type matches no line and ends up in e.unknown; a repeated field overwrites the earlier
    // value.
    if (n == 1 && t == 0) return e.number = v, 1;
    if (n == 2 && t == 0) return e.time = v, 1;
    if (n == 3 && t == 0) return e.type = static_cast<std::uint32_t>(v), 1;
    if (n == 4 && t == 2) return e.name = bytes.substr(a, b - a), 1;
    if (n == 5 && t == 2) return e.value = bytes.substr(a, b - a), 1;
    if (n == 9 && t == 2) {
      // Unknown fields inside the nested message are dropped, unlike those of the event itself.
      std::string ignored;
      return read_message(bytes, a, b, ignored, [&](std::uint32_t n2, std::uint32_t t2, std::uint64_t, std::size_t a2,
                                                     std::size_t b2) -> int {
               if (n2 == 1 && t2 == 2) return e.account_id = bytes.substr(a2, b2 - a2), 1;
               if (n2 == 2 && t2 == 2) return e.account_type = bytes.substr(a2, b2 - a2), 1;
               return 0;
             })
                 ? 1
                 : -1;
    }
    return 0;
  });
}

bool read_session(const std::string& bytes, std::size_t from, std::size_t to, analytics_session& s) {
  return read_message(bytes, from, to, s.unknown, [&](std::uint32_t n, std::uint32_t t, std::uint64_t v, std::size_t a,
                                                      std::size_t b) -> int {
    if (n == 1 && t == 0) return s.id = v, 1;
    if (n == 3 && t == 2) {
      // The event is appended before it is read, so a failed decoding can leave a half-filled last
      // element in the output.
      s.events.emplace_back();
      return read_event(bytes, a, b, s.events.back()) ? 1 : -1;
    }
    if (n == 2 && t == 2) {
      std::string ignored;
      const bool ok = read_message(bytes, a, b, ignored, [&](std::uint32_t n2, std::uint32_t t2, std::uint64_t v2,
                                                              std::size_t a2, std::size_t b2) -> int {
        if (n2 == 2 && t2 == 2) return s.locale = bytes.substr(a2, b2 - a2), 1;
        if (n2 == 5 && t2 == 0) return s.session_type = static_cast<std::uint32_t>(v2), 1;
        if (n2 == 1 && t2 == 2) {
          std::string ignored_time;
          // The offset is unfolded without a branch: ~(v3 & 1) + 1 is zero for even input and all
          // ones for odd, so 4 becomes 2 and 3 becomes 1 ^ ~0 = -2.
          return read_message(bytes, a2, b2, ignored_time, [&](std::uint32_t n3, std::uint32_t t3, std::uint64_t v3,
                                                               std::size_t, std::size_t) -> int {
                   if (n3 == 1 && t3 == 0) return s.start_time = v3, 1;
                   // sint32: zigzag
                   if (n3 == 2 && t3 == 0)
                     return s.offset = static_cast<std::int32_t>((v3 >> 1) ^ (~(v3 & 1) + 1)), 1;
                   return 0;
                 })
                     ? 1
                     : -1;
        }
        return 0;
      });
      return ok ? 1 : -1;
    }
    return 0;
  });
}

std::string random_hex32() {
  std::random_device device;
  std::mt19937_64 random(device());
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) text += digits[random() % 16];
  return text;
}

}  // namespace

bool decode_analytics_report(const std::string& bytes, analytics_report_body& out) {
  // Clears what an earlier decoding left, as the sessions are only appended below.
  out = {};
  return read_message(bytes, 0, bytes.size(), out.unknown, [&](std::uint32_t n, std::uint32_t t, std::uint64_t,
                                                               std::size_t a, std::size_t b) -> int {
    if (n == 3 && t == 2) {
      out.sessions.emplace_back();
      return read_session(bytes, a, b, out.sessions.back()) ? 1 : -1;
    }
    return 0;
  });
}

query_pairs decode_query(const std::string& target) {
  query_pairs pairs;
  const auto question = target.find('?');
  if (question == std::string::npos) return pairs;
  std::size_t at = question + 1;
  // For "/s?a=1&b" the pieces are "a=1" and "b", the latter with an empty value. After the last
  // piece `at` is size + 1, which ends the loop; an empty piece, as in "a&&b", is skipped.
  while (at <= target.size()) {
    auto amp = target.find('&', at);
    if (amp == std::string::npos) amp = target.size();
    const std::string pair = target.substr(at, amp - at);
    const auto eq = pair.find('=');
    if (!pair.empty())
      pairs.emplace_back(percent_decode(pair.substr(0, eq)),
                         eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
    at = amp + 1;
  }
  return pairs;
}

analytics_model::analytics_model() : default_uuid_(random_hex32()) {}

void analytics_model::set_uuid(std::optional<std::string> uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag tells "set to nothing", which leaves the key out, from "never set", which uses the
  // default.
  uuid_set_ = true;
  uuid_ = std::move(uuid);
}

void analytics_model::set_report_urls(std::optional<std::vector<std::string>> urls) {
  std::lock_guard<std::mutex> lock(mutex_);
  urls_set_ = true;
  urls_ = std::move(urls);
}

void analytics_model::set_raw_startup_answer(unsigned status, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  raw_ = std::make_pair(status, std::move(body));
}

void analytics_model::reset_startup() {
  std::lock_guard<std::mutex> lock(mutex_);
  uuid_set_ = urls_set_ = false;
  uuid_.reset();
  urls_.reset();
  raw_.reset();
}

std::vector<analytics_startup_request> analytics_model::startup_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return startup_requests_;
}

std::vector<analytics_report> analytics_model::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

void analytics_model::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  startup_requests_.clear();
  reports_.clear();
}

std::pair<unsigned, std::string> analytics_model::on_startup(analytics_startup_request request,
                                                             const std::string& own_origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the answer is chosen, so requests met with a raw answer are kept too.
  startup_requests_.push_back(std::move(request));
  if (raw_) return *raw_;
  std::string json = "{";
  const std::optional<std::string> uuid = uuid_set_ ? uuid_ : std::optional<std::string>(default_uuid_);
  if (uuid) json += "\"uuid\":{\"value\":" + json_quote(*uuid) + "}";
  // An empty list still writes "query_hosts" with no URLs in it; only an empty optional drops the
  // key.
  const std::optional<std::vector<std::string>> urls =
      urls_set_ ? urls_ : std::optional<std::vector<std::string>>(std::vector<std::string>{own_origin});
  if (urls) {
    // The comma is due only if "uuid" was written. With both parts left out the answer is "{}".
    if (uuid) json += ",";
    json += "\"query_hosts\":{\"list\":{\"report\":{\"urls\":[";
    for (std::size_t i = 0; i < urls->size(); ++i) json += (i ? "," : "") + json_quote((*urls)[i]);
    json += "]}}}";
  }
  json += "}";
  return {200, json};
}

unsigned analytics_model::on_report(analytics_report report) {
  // Runs before the lock is taken: the report belongs to this call alone, so a long one does not
  // hold up the others.
  const bool decoded = decode_analytics_report(report.bytes, report.body);
  std::lock_guard<std::mutex> lock(mutex_);
  // A report that does not decode leaves no trace in reports().
  if (!decoded) return 400;
  reports_.push_back(std::move(report));
  return 200;
}

}  // namespace sarvel::test
