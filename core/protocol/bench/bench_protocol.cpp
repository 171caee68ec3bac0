// The REST snapshot at scale: the emulator holds 1,000,000 files in 1,000
// folders and answers snapshot pages of 10,000 items.
//  (a) a full snapshot run through the directory contents getter (HTTPS,
//      JSON, tree) in items/s, next to the same pages fetched by a minimal
//      Boost.Beast client and read by read_json alone;
//  (b) heap bytes per item of the filled cloud tree, counted by the replaced
//      operator new below, next to a flat unordered_map from full path to the
//      item's fields holding the same items;
//  (c) save_snapshot and load_snapshot of that tree, in seconds.
// SARVEL_BENCH_PROTOCOL_FOLDERS scales the disk down for a quick run.
#include "core/http/http_client.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/state/cloud_time.hpp"
#include "core/state/cloud_tree.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// Live heap bytes as asked for through operator new; a small header keeps
// each block's size for its delete.
namespace {
// Measures the directory contents getter for speed, memory per item and snapshot files, each next
// to a simpler way of doing the work where there is one. The replaced operator new and delete keep
// this counter of live bytes, and main reads it before and after filling a structure. main fills
// the emulator, times the getter against protocol_beast_client, feeds the same pages to a cloud
// tree and a flat map, then saves and reloads the getter's tree. The counter is atomic because the
// pool's threads allocate too.
std::atomic<long long> protocol_bench_live{0};
// The caller's pointer lies 16 bytes past malloc's, which leaves room for the size and keeps the
// 16-byte alignment malloc gives on common 64-bit platforms. A request for 100 bytes takes 116
// from malloc and counts as 100.
constexpr std::size_t protocol_bench_header = 16;

void* protocol_bench_allocate(std::size_t size) {
  void* block = std::malloc(size + protocol_bench_header);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  protocol_bench_live += static_cast<long long>(size);
  return static_cast<char*>(block) + protocol_bench_header;
}

// Reads the size back from the header in front of p, so p must come from protocol_bench_allocate;
// the new and delete forms below are therefore replaced together. Null is ignored, as delete
// requires.
void protocol_bench_release(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - protocol_bench_header;
  protocol_bench_live -= static_cast<long long>(*static_cast<std::size_t*>(block));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return protocol_bench_allocate(size); }
void* operator new[](std::size_t size) { return protocol_bench_allocate(size); }
// The nothrow form has to report failure as null, so the bad_alloc ends here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return protocol_bench_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return protocol_bench_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { protocol_bench_release(p); }
void operator delete[](void* p) noexcept { protocol_bench_release(p); }
void operator delete(void* p, std::size_t) noexcept { protocol_bench_release(p); }
void operator delete[](void* p, std::size_t) noexcept { protocol_bench_release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { protocol_bench_release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { protocol_bench_release(p); }

namespace {

using namespace sarvel::core::detail;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace pt = boost::property_tree;
using protocol_clock = std::chrono::steady_clock;

constexpr std::size_t protocol_bench_page = 10000;

double protocol_seconds_since(protocol_clock::time_point start) {
  return std::chrono::duration<double>(protocol_clock::now() - start).count();
}

// Answers the getter with nothing or fixed values, so the measured time contains no index work.
class protocol_bench_hooks : public cloud_index_hooks {
public:
  void on_index_snapshot(bool, const cloud_item_ptr&, std::uint64_t) override {}
  void on_index_deltas(bool, const cloud_change_map&, std::uint64_t, std::uint64_t, std::int32_t) override {}
  void on_diff_page(bool) override {}
  void apply_cloud_tree(const cloud_item_ptr&, const std::string&) override {}
  void on_cloud_item_changed(const std::string&, const boost::posix_time::ptime&, bool, const std::string&) override {}
  tree_comparison compare_trees(const cloud_item_ptr&, std::uint64_t) override { return {}; }
  bool is_wholly_synced(const std::string&) override { return true; }
  int sync_state(const std::string&) override { return 3; }
  local_folder_view local_view(const std::string&) override { return {}; }
  bool index_has_path(const std::string&) override { return false; }
  std::string index_resource_id(const std::string&) override { return {}; }
};

class protocol_bench_telemetry : public telemetry_events {
public:
  void count_event_id(std::uint64_t) override {}
  void report_event_id_with_param(std::uint64_t, const std::string&) override {}
};

// The anchor client: one kept TLS connection, one PUT per page, the answer
// decoded as the product's client does (gzip) and read by read_json.
class protocol_beast_client {
public:
  // Connects and finishes the TLS handshake before it returns, so a client built before the clock
  // starts keeps both out of the measured time. The certificate is not verified: the peer is the
  // emulator in this process.
  explicit protocol_beast_client(std::uint16_t port) : ssl_(boost::asio::ssl::context::tls_client), stream_(io_, ssl_) {
    stream_.set_verify_mode(boost::asio::ssl::verify_none);
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    beast::get_lowest_layer(stream_).connect(endpoint);
    stream_.handshake(boost::asio::ssl::stream_base::client);
  }

  // Every page's JSON text, decoded; `parse` reads each with read_json.
  std::vector<std::string> fetch_all(bool parse, std::size_t& items) {
    // Follows the snapshot page by page: the first request has an empty body, each later one sends
    // back the iteration_key of the page before, and a page without a key is the last. items is
    // counted only when parse is true and otherwise stays 0.
    std::vector<std::string> pages;
    std::string key;
    items = 0;
    for (;;) {
      http::request<http::string_body> request(http::verb::put, "/v1/disk/resources/snapshot", 11);
      request.set(http::field::host, "127.0.0.1");
      request.set(http::field::accept_encoding, "gzip");
      request.set(http::field::content_type, "application/json");
      request.body() = key.empty() ? std::string() : "{\"iteration_key\": \"" + key + "\"}";
      request.prepare_payload();
      http::write(stream_, request);
      http::response_parser<http::string_body> parser;
      // Beast's default limit for a response body is 8 MB, which a page of many items could
      // exceed.
      parser.body_limit(1ull << 30);
      http::read(stream_, buffer_, parser);
      auto& response = parser.get();
      std::string text = std::move(response.body());
      if (beast::iequals(response[http::field::content_encoding], "gzip")) {
        std::string plain;
        sarvel::test::gzip_decompress(text, plain);
        text.swap(plain);
      }
      std::string next;
      if (parse) {
        pt::ptree tree;
        std::istringstream in(text);
        pt::read_json(in, tree);
        items += tree.get_child("items").size();
        next = tree.get<std::string>("iteration_key", "");
      } else {
        // Finds the key as text, so no JSON is parsed. The marker is 17 characters long: with the
        // key abc, the value starts at at + 17 and ends three characters later at the next quote.
        // Only JSON without a space after the colon matches; otherwise next stays empty and the
        // loop ends.
        const auto at = text.rfind("\"iteration_key\":\"");
        if (at != std::string::npos) {
          const auto from = at + 17;
          next = text.substr(from, text.find('"', from) - from);
        }
      }
      pages.push_back(std::move(text));
      if (next.empty()) break;
      key = next;
    }
    return pages;
  }

private:
  // The order matters: stream_ is built from io_ and ssl_ and must be destroyed before them.
  // buffer_ outlives a single read because it may already hold bytes of the next response.
  boost::asio::io_context io_;
  boost::asio::ssl::context ssl_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

struct protocol_flat_record {
  std::string sha256, md5, resource_id;
  std::uint64_t size = 0;
  std::uint64_t revision = 0;
  boost::posix_time::ptime modified;
};

}  // namespace

// Returns 0 only if the snapshot was saved, came back with the same revision, and the getter and
// the anchor saw equally many items. The printed goals do not affect the exit code.
int main() {
  int folders = 1000;
  // atoi gives 0 for text that is not a number, and max raises that to one folder.
  if (const char* scaled = std::getenv("SARVEL_BENCH_PROTOCOL_FOLDERS")) folders = std::max(1, std::atoi(scaled));
  constexpr int files = 1000;

  thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  auto emulator = std::make_unique<sarvel::test::cloud_emulator>();
  auto fill_started = protocol_clock::now();
  for (int d = 0; d < folders; ++d) {
    char folder[32];
    std::snprintf(folder, sizeof folder, "folder-%04d", d);
    for (int f = 0; f < files; ++f) {
      char name[64];
      // Each file gets its own content: folder 3, file 7 becomes folder-0003/file-0007.bin and
      // holds 3007.
      std::snprintf(name, sizeof name, "%s/file-%04d.bin", folder, f);
      emulator->tree().put_file(name, std::to_string(d * files + f));
    }
  }
  emulator->tree().set_snapshot_page_size(protocol_bench_page);
  std::printf("bench_protocol: the emulator holds %d files in %d folders (filled in %.1f s), pages of %u items\n",
              folders * files, folders, protocol_seconds_since(fill_started), unsigned(protocol_bench_page));

  // (a) Alternating rounds, the best of each: the machine is shared.
  auto client = http_client::create(pool, {}, {});
  auto stub = boost::make_shared<rest_api_stub_impl>(client, emulator->https_origin());
  auto hooks = boost::make_shared<protocol_bench_hooks>();
  auto telemetry = boost::make_shared<protocol_bench_telemetry>();
  double getter_best = 0, anchor_best = 0;
  std::size_t getter_items = 0, anchor_items = 0;
  boost::shared_ptr<directory_contents_getter_impl> getter;
  for (int round = 0; round < 2; ++round) {
    {
      std::size_t items = 0;
      protocol_beast_client beast_client(emulator->https_port());
      const auto started = protocol_clock::now();
      beast_client.fetch_all(true, items);
      const double seconds = protocol_seconds_since(started);
      anchor_items = items;
      if (round == 0 || seconds < anchor_best) anchor_best = seconds;
    }
    // A new getter each round starts without a tree, so the second round repeats the whole work.
    // The last one lives on and is saved in (c).
    getter = boost::make_shared<directory_contents_getter_impl>(pool.get_io_service(), stub, telemetry, nullptr, hooks);
    const auto started = protocol_clock::now();
    getter->request_update();
    // The run is over when the tree is valid and no update is still going on. The 5 ms sleep
    // between two looks can add about that much to the time.
    while (!getter->with_tree([](cloud_tree& t) { return t.valid() && !t.updating(); }))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = protocol_seconds_since(started);
    // Walks the tree with its own stack instead of recursion. The root is counted as well, so the
    // full disk gives 1 + 1,000 + 1,000,000 = 1,001,001 nodes.
    getter_items = getter->with_tree([](cloud_tree& t) {
      std::size_t n = 0;
      std::vector<cloud_item_ptr> stack{t.find("")};
      while (!stack.empty()) {
        auto item = stack.back();
        stack.pop_back();
        ++n;
        if (item->children)
          for (const auto& child : *item->children) stack.push_back(child.second);
      }
      return n;
    });
    if (round == 0 || seconds < getter_best) getter_best = seconds;
  }
  const double getter_rate = double(getter_items) / getter_best;
  const double anchor_rate = double(anchor_items) / anchor_best;
  std::printf("(a) snapshot through the getter: %zu items in %.2f s, %.0f items/s; anchor (Beast + read_json): "
              "%zu items in %.2f s, %.0f items/s; ratio %.2f (goal >= 0.60)\n",
              getter_items, getter_best, getter_rate, anchor_items, anchor_best, anchor_rate,
              getter_rate / anchor_rate);

  // (b) The same pages fill a cloud tree and the flat map; each is counted alone.
  std::size_t fetched = 0;
  const auto fetch_started = protocol_clock::now();
  std::vector<std::string> pages = protocol_beast_client(emulator->https_port()).fetch_all(false, fetched);
  // What both runs of (a) share: the emulator's answers, TLS and gzip, without reading the JSON.
  std::printf("(a) floor: the same pages fetched and decoded without read_json in %.2f s\n",
              protocol_seconds_since(fetch_started));
  auto tree = std::make_unique<cloud_tree>();
  // Read after the tree object exists and again when the last page's ptree is gone, so the
  // difference is what filling the tree left allocated. The counter covers the whole process, so
  // anything other threads allocate and keep meanwhile is included.
  long long before = protocol_bench_live.load();
  for (const auto& text : pages) {
    pt::ptree page;
    std::istringstream in(text);
    pt::read_json(in, page);
    tree->on_snapshot(page);
  }
  const long long tree_bytes = protocol_bench_live.load() - before;
  auto flat = std::make_unique<std::unordered_map<std::string, protocol_flat_record>>();
  // Built before the count starts, so its memory is not charged to the map.
  const std::locale time_locale = cloud_time_locale();
  before = protocol_bench_live.load();
  for (const auto& text : pages) {
    pt::ptree page;
    std::istringstream in(text);
    pt::read_json(in, page);
    for (const auto& element : page.get_child("items")) {
      const auto& entry = element.second;
      protocol_flat_record record;
      // sha256, md5, size and modified may be absent and fall back to empty text or 0; a missing
      // resource_id, revision or path throws.
      record.sha256 = entry.get<std::string>("sha256", "");
      record.md5 = entry.get<std::string>("md5", "");
      record.resource_id = entry.get<std::string>("resource_id");
      record.size = entry.get<std::uint64_t>("size", 0);
      record.revision = entry.get<std::uint64_t>("revision");
      record.modified = parse_cloud_time(entry.get<std::string>("modified", ""), time_locale);
      (*flat)[entry.get<std::string>("path")] = std::move(record);
    }
  }
  const long long flat_bytes = protocol_bench_live.load() - before;
  const double count = double(flat->size());
  std::printf("(b) heap per item: cloud tree %.1f bytes, flat unordered_map %.1f bytes (%zu items); ratio %.2f "
              "(goal <= 1.5)\n",
              double(tree_bytes) / count, double(flat_bytes) / count, flat->size(),
              double(tree_bytes) / double(flat_bytes));
  // Frees both structures and the page texts, so (c) runs with only the getter's tree still
  // loaded.
  flat.reset();
  tree.reset();
  pages.clear();
  pages.shrink_to_fit();

  // (c) The getter's own tree to "~core_snapshot3" and back.
  const auto folder = boost::filesystem::temp_directory_path() / L"sarvel_bench_protocol";
  boost::filesystem::create_directories(folder);
  const std::string file = (folder / L"~core_snapshot3").string();
  auto started = protocol_clock::now();
  const bool saved = getter->save_snapshot(file);
  const double save_seconds = protocol_seconds_since(started);
  // file_size throws for a missing file, so it is asked only after a successful save.
  const auto bytes = saved ? boost::filesystem::file_size(file) : 0;
  auto loaded = boost::make_shared<directory_contents_getter_impl>(pool.get_io_service(), stub, telemetry, nullptr, hooks);
  started = protocol_clock::now();
  loaded->load_snapshot(file);
  const double load_seconds = protocol_seconds_since(started);
  // The second condition keeps two empty revisions from passing as a successful load.
  const bool same = loaded->revision_text() == getter->revision_text() && !loaded->revision_text().empty();
  boost::filesystem::remove_all(folder);
  std::printf("(c) save_snapshot %.2f s (%llu bytes), load_snapshot %.2f s; %s\n", save_seconds,
              static_cast<unsigned long long>(bytes), load_seconds, same ? "same revision" : "LOAD DIFFERS");

  // Requests still running are cancelled first, then the getters go while the pool whose
  // io_service they were given still exists.
  client->cancel_all();
  getter.reset();
  loaded.reset();
  return saved && same && getter_items == anchor_items ? 0 : 1;
}
