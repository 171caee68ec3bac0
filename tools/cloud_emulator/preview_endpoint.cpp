// Previews of the cloud tree's files: with "preview_size", GET
// /v1/disk/resources gives each file its "media_type" (from the extension)
// and, for the kinds that have pictures, a "preview" link; the link serves a
// small PNG made from the file's SHA-256 and the size, to the token only. A
// file whose picture is not made yet, the bytes its link answers and the size
// of its picture are scripted data of its path.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace sarvel::test {

struct cloud_emulator::previews {
  std::mutex mutex;
  std::map<std::string, unsigned> waits;  // by path without "disk:/": answers still without "preview"
  std::map<std::string, std::shared_ptr<const std::string>> bytes;  // by path
  std::map<std::string, std::pair<unsigned, unsigned>> pictures;   // by path: the picture's size
  std::map<std::string, std::string> paths;  // by the SHA-256 a link carries: the file listed with it
};

namespace {

std::string preview_media_type(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "data";
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::map<std::string, std::string> kinds = {
      {"jpg", "image"},    {"jpeg", "image"},    {"png", "image"},     {"gif", "image"},  {"bmp", "image"},
      {"heic", "image"},   {"mp4", "video"},     {"avi", "video"},     {"mov", "video"},  {"mkv", "video"},
      {"pdf", "document"}, {"doc", "document"}, {"docx", "document"}, {"txt", "text"},   {"epub", "book"},
      {"fb2", "book"},     {"mp3", "audio"},     {"wav", "audio"},     {"zip", "compressed"}};
  const auto found = kinds.find(extension);
  return found == kinds.end() ? "data" : found->second;
}

bool preview_media_has_picture(const std::string& media_type) {
  return media_type == "image" || media_type == "video" || media_type == "document" || media_type == "book";
}

void preview_put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void preview_put_chunk(std::string& png, const char* type, const std::string& data) {
  preview_put_u32(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  png += typed;
  preview_put_u32(png, static_cast<std::uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A grey PNG whose shades come from the digest, so different files get
// different bytes.
std::string preview_grey_png(const std::string& sha256, unsigned width, unsigned height) {
  std::string header;
  preview_put_u32(header, width);
  preview_put_u32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  std::string rows;
  for (unsigned y = 0; y < height; ++y) {
    rows.push_back('\0');
    for (unsigned x = 0; x < width; ++x)
      rows.push_back(sha256.empty() ? '\x80' : sha256[(x + y * width) % sha256.size()]);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(packed_size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  preview_put_chunk(png, "IHDR", header);
  preview_put_chunk(png, "IDAT", packed);
  preview_put_chunk(png, "IEND", std::string());
  return png;
}

// The default picture: at most 16 x 16.
std::string preview_png(const std::string& sha256, unsigned width, unsigned height) {
  return preview_grey_png(sha256, std::clamp(width, 1u, 16u), std::clamp(height, 1u, 16u));
}

// A picture of `picture` size fitted into the asked box, rounded to the nearest pixel.
std::pair<unsigned, unsigned> preview_fit(std::pair<unsigned, unsigned> picture, unsigned width, unsigned height) {
  const unsigned long long pw = picture.first, ph = picture.second;
  if (pw * height >= ph * width)
    return {width, std::max(1u, static_cast<unsigned>((ph * width + pw / 2) / pw))};
  return {std::max(1u, static_cast<unsigned>((pw * height + ph / 2) / ph)), height};
}

std::string preview_tree_path(const std::string& path) {
  std::string key = path.rfind("disk:/", 0) == 0 ? path.substr(6) : path;
  while (!key.empty() && key.front() == '/') key.erase(0, 1);
  return key;
}

// "<width>x<height>"; false for anything else.
bool preview_read_size(const std::string& text, unsigned& width, unsigned& height) {
  const auto x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 == text.size() || x > 5 || text.size() - x - 1 > 5 ||
      text.find_first_not_of("0123456789x") != std::string::npos || text.find('x', x + 1) != std::string::npos)
    return false;
  width = static_cast<unsigned>(std::stoul(text.substr(0, x)));
  height = static_cast<unsigned>(std::stoul(text.substr(x + 1)));
  return true;
}

}  // namespace

const char* cloud_emulator::preview_link_prefix() { return "/previews/"; }

void cloud_emulator::script_preview_wait(const std::string& path, unsigned answers) {
  std::lock_guard<std::mutex> lock(previews_->mutex);
  // The tree's own form: no "disk:/", no leading "/".
  const std::string key = preview_tree_path(path);
  if (answers == 0)
    previews_->waits.erase(key);
  else
    previews_->waits[key] = answers;
}

void cloud_emulator::script_preview_bytes(const std::string& path, std::shared_ptr<const std::string> bytes) {
  std::lock_guard<std::mutex> lock(previews_->mutex);
  if (!bytes || bytes->empty())
    previews_->bytes.erase(preview_tree_path(path));
  else
    previews_->bytes[preview_tree_path(path)] = std::move(bytes);
}

void cloud_emulator::script_preview_picture(const std::string& path, unsigned width, unsigned height) {
  std::lock_guard<std::mutex> lock(previews_->mutex);
  if (width == 0 || height == 0)
    previews_->pictures.erase(preview_tree_path(path));
  else
    previews_->pictures[preview_tree_path(path)] = {width, height};
}

std::function<std::string(const cloud_entry_info&)> cloud_emulator::preview_fields(const std::string& size) {
  auto state = previews_;
  const std::string origin = https_origin();
  return [state, origin, size](const cloud_entry_info& e) {
    const std::string media_type = preview_media_type(e.name);
    std::string json = ",\"media_type\":" + json_quote(media_type);
    if (!preview_media_has_picture(media_type) || e.sha256.empty()) return json;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      const auto wait = state->waits.find(e.path);
      if (wait != state->waits.end()) {
        if (--wait->second == 0) state->waits.erase(wait);
        return json;
      }
      // The link names the digest only; its answer finds the file's scripted picture through it.
      state->paths[e.sha256] = e.path;
    }
    return json + ",\"preview\":" + json_quote(origin + preview_link_prefix() + e.sha256 + "/" + size);
  };
}

void cloud_emulator::add_preview_routes() {
  previews_ = std::make_shared<previews>();
  cloud_tree_model* model = &tree();
  auto state = previews_;
  route("GET", std::string(preview_link_prefix()) + "*", [model, state](const request_record& r, const std::string&, answer& a) {
    if (!model->authorized(r.header("Authorization"))) {
      a.status = 401;
      a.set_body("{\"error\":\"UnauthorizedError\",\"message\":\"Unauthorized\",\"description\":\"Unauthorized\"}",
                 "application/json");
      return;
    }
    // "<sha256>/<width>x<height>"
    const std::string rest = r.path.substr(std::string(preview_link_prefix()).size());
    const auto slash = rest.find('/');
    unsigned width = 0;
    unsigned height = 0;
    if (slash == std::string::npos || !preview_read_size(rest.substr(slash + 1), width, height)) {
      a.status = 404;
      a.set_body("{\"error\":\"NotFound\",\"message\":\"no such preview\",\"description\":\"no such preview\"}",
                 "application/json");
      return;
    }
    const std::string sha256 = rest.substr(0, slash);
    std::shared_ptr<const std::string> bytes;
    std::pair<unsigned, unsigned> picture{0, 0};
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      const auto path = state->paths.find(sha256);
      if (path != state->paths.end()) {
        const auto given = state->bytes.find(path->second);
        if (given != state->bytes.end()) bytes = given->second;
        const auto scripted = state->pictures.find(path->second);
        if (scripted != state->pictures.end()) picture = scripted->second;
      }
    }
    if (bytes) {
      const bool jpeg = bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                        static_cast<unsigned char>((*bytes)[1]) == 0xD8;
      a.set_body(*bytes, jpeg ? "image/jpeg" : "image/png");
    } else if (picture.first != 0 && width != 0 && height != 0) {
      const auto fitted = preview_fit(picture, width, height);
      a.set_body(preview_grey_png(sha256, fitted.first, fitted.second), "image/png");
    } else {
      a.set_body(preview_png(sha256, width, height), "image/png");
    }
  });
}

}  // namespace sarvel::test
