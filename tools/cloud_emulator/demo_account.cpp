#include "tools/cloud_emulator/demo_account.hpp"

#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/public_links.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace sarvel::test {

namespace {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&raw[0]), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes for the demo account");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void png_chunk(std::string& out, const char* kind, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(kind, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A picture of a sky over ground, so that each demo picture looks different.
std::string landscape_png(unsigned width, unsigned height, std::uint32_t sky, std::uint32_t ground) {
  std::string raw;
  for (unsigned y = 0; y < height; ++y) {
    raw += '\0';
    const std::uint32_t c = y < height * 3 / 5 ? sky : ground;
    for (unsigned x = 0; x < width; ++x) {
      const unsigned shade = (x + y) % 16;
      raw += static_cast<char>(std::min(255u, ((c >> 16) & 0xFF) + shade));
      raw += static_cast<char>(std::min(255u, ((c >> 8) & 0xFF) + shade));
      raw += static_cast<char>(std::min(255u, (c & 0xFF) + shade));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("demo picture not compressed");
  packed.resize(size);
  std::string head;
  put_be32(head, width);
  put_be32(head, height);
  head += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", head);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", std::string());
  return out;
}

}  // namespace

cloud_account add_demo_account(cloud_emulator& emulator) {
  cloud_account account;
  account.login = "demo";
  account.password = random_hex(6);
  account.uid = "4000001";
  account.token = random_hex(16);
  account.display_name = "Demo User";
  emulator.tree().add_account(account);

  cloud_tree_model& tree = emulator.tree();
  tree.put_file("Documents/Welcome.txt", "Welcome to your cloud disk.\r\nFiles here are in sync with your computer.\r\n");
  tree.put_file("Documents/Notes.txt", "Shopping: bread, milk, apples.\r\nCall the garage on Monday.\r\n");
  tree.put_file("Documents/Trip plan.txt", "Day 1: train to the coast.\r\nDay 2: boat to the island.\r\n");
  tree.put_file("Documents/Work/Report draft.txt", "Quarter figures: to be filled in.\r\n");
  tree.put_file("Pictures/Sunrise.png", landscape_png(96, 64, 0xF0A050, 0x406020));
  tree.put_file("Pictures/Sea.png", landscape_png(96, 64, 0x60A0E0, 0x2050A0));
  tree.put_file("Pictures/Forest.png", landscape_png(64, 96, 0xA0C0E0, 0x205020));
  tree.make_folder("Music");
  tree.put_file(demo_public_file, "Apples 2.10\r\nPears 2.60\r\nPlums 3.05\r\n");
  publish_item(tree, emulator.webdav(), demo_public_file);

  // The client's configuration of the default channel: a run starts only with "StableBuild" in it.
  datasync_model& datasync = emulator.datasync();
  const datasync_db_ref config(datasync_model::public_config_id(sarvel::util::build_values::oauth_client_id(), ""));
  datasync.create_database(config, "Client configuration");
  datasync.insert_record(config, {"config", "common", {{"StableBuild", datasync_value::string("3.0.8.2489")}}});
  return account;
}

}  // namespace sarvel::test
