// The index answer over the one cloud tree: the revision counter is the
// version, the change log answers "If-Match", scripted quirks damage it.
#include "tools/cloud_emulator/index_endpoint.hpp"

#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace sarvel::test {

namespace {

// Seven bits per byte, lowest first, with the top bit meaning that more follow: 300 becomes AC 02.
void index_put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void index_put_text(std::string& out, const std::string& text) {
  index_put_varint(out, text.size());
  out += text;
}

// Writes exactly the given number of bytes, whatever the length of the hex text. Missing digits
// become zero bytes, so an empty hash keeps the record layout intact.
void index_put_hex(std::string& out, const std::string& hex, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::string pair = i * 2 + 1 < hex.size() ? hex.substr(i * 2, 2) : "00";
    out += static_cast<char>(std::stoul(pair, nullptr, 16));
  }
}

// The version of "If-Match": bare decimal, quotes allowed.
bool index_parse_version(std::string text, std::uint64_t& value) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  // Nineteen digits always fit into 64 bits, so the loop below cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

std::string index_record_of(const cloud_entry_info& e) {
  return e.directory ? index_folder_record(e.qfs_file_id, e.path, e.index_flags)
                     : index_file_record(e.qfs_file_id, e.md5, e.sha256, e.size, e.path, e.index_flags);
}

}  // namespace

std::string index_file_record(const std::string& id, const std::string& md5_hex, const std::string& sha256_hex,
                              std::uint64_t size, const std::string& path, std::uint32_t flags) {
  std::string out;
  // The low two bits hold the record kind: 0 removal, 1 file, 2 folder. They are cleared from the
  // flags first, so flags cannot change the kind: flags of 7 on a file give 4 | 1 = 5.
  index_put_varint(out, 1u | (flags & ~3u));
  index_put_text(out, id);
  index_put_hex(out, md5_hex, 16);
  index_put_hex(out, sha256_hex, 32);
  index_put_varint(out, size);
  index_put_text(out, path);
  return out;
}

std::string index_folder_record(const std::string& id, const std::string& path, std::uint32_t flags) {
  std::string out;
  index_put_varint(out, 2u | (flags & ~3u));
  index_put_text(out, id);
  index_put_text(out, path);
  return out;
}

std::string index_removal_record(const std::string& path) {
  std::string out;
  index_put_varint(out, 0);
  index_put_text(out, path);
  return out;
}

bool is_index_request(const request_record& r) {
  const auto question = r.target.find('?');
  // The query must match exactly. Another order or an extra parameter makes it an ordinary
  // request.
  return r.method == "GET" && r.path == "/disk" && question != std::string::npos &&
         r.target.compare(question, std::string::npos, "?index&v=1") == 0;
}

void serve_index(const cloud_tree_model& model, const request_record& r, answer& a) {
  if (!model.authorized(r.header("Authorization"))) {
    a.status = 401;
    return;
  }
  // The version and the records are taken after each other; tests change
  // the tree between requests, never during one.
  const std::uint64_t revision = model.revision();
  std::string body;
  std::uint32_t count = 0;
  std::size_t first_record_size = 0;
  const auto add_record = [&](const std::string& record) {
    // The end of the first record is remembered because stop_mid_body inserts its byte there.
    if (count++ == 0) first_record_size = record.size();
    body += record;
  };
  if (r.has_header("If-Match")) {
    std::uint64_t base = 0;
    // A version that does not parse and one the model cannot answer for lead to the same 404.
    const auto changed = index_parse_version(r.header("If-Match"), base) ? model.changed_since(base) : std::nullopt;
    if (!changed) {
      a.status = 404;
      a.set_body("version not found\n");
      return;
    }
    for (const auto& path : *changed) {
      const auto now = model.find(path);
      // Changes are sent as the present state, not as history: a path that still exists gets its
      // full record, and one that is gone gets a removal.
      add_record(now ? index_record_of(*now) : index_removal_record(path));
    }
  } else {
    for (const auto& e : model.all_entries()) {
      add_record(index_record_of(e));
    }
  }

  const index_quirk quirk = model.index_answer_quirk();
  std::uint32_t announced = count;
  // These faults are applied before compression, so the gzip stream around a damaged body is
  // itself intact.
  switch (quirk) {
    case index_quirk::count_above: ++announced; break;
    case index_quirk::count_below: announced = count ? count - 1 : 0; break;
    case index_quirk::cut_mid_record:
      if (!body.empty()) body.resize(body.size() - 1);
      break;
    // Lands where the next record's kind is expected. 3 is a kind that none of the record builders
    // write.
    case index_quirk::stop_mid_body: body.insert(first_record_size, 1, '\x03'); break;
    case index_quirk::long_string:
      // A folder record written by hand: kind 2, the one-character id "x" and a path of 102401
      // bytes. The announced count does not include it.
      body += std::string(1, '\x02') + std::string(1, '\x01') + "x";
      index_put_text(body, std::string(102401, 'p'));
      break;
    // Twelve bytes with the continuation bit set, while a 64-bit number needs at most ten.
    case index_quirk::endless_varint: body.insert(0, std::string(12, '\xff')); break;
    default: break;
  }

  a.status = 200;
  if (quirk != index_quirk::no_etag) a.headers.emplace_back("ETag", std::to_string(revision));
  if (quirk == index_quirk::text_item_count)
    a.headers.emplace_back("Item-Count", std::to_string(announced) + "a");
  else if (quirk != index_quirk::no_item_count)
    a.headers.emplace_back("Item-Count", std::to_string(announced));
  // Without gzip in Accept-Encoding the body goes out plain, and broken_gzip then has no effect.
  if (r.header("Accept-Encoding").find("gzip") != std::string::npos) {
    body = gzip_compress(body);
    // Past the 10-byte header lies the deflate data.
    if (quirk == index_quirk::broken_gzip && body.size() > 14)
      for (std::size_t i = 10; i < body.size() - 8; ++i) body[i] = static_cast<char>(body[i] ^ 0x5A);
    a.headers.emplace_back("Content-Encoding", "gzip");
  }
  a.set_body(std::move(body), "application/octet-stream");
}

}  // namespace sarvel::test
