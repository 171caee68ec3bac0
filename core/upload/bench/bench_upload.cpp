// Benchmarks of the upload task against the emulator:
// (a) the bytes a one-byte edit in the middle of a 100 MiB file costs as a
//     delta upload (heads and bodies on the wire, counted by the emulator),
//     next to rsync's total for the same old and new file;
// (b) a 256 MiB incompressible upload, task start to end, next to our
//     transport's PUT of the same bytes from memory and to a bare socket
//     client (the emulator alone), all to one emulator process;
// (c) 1,000 small files through the pipeline next to 1,000 direct PUT
//     exchanges on as many kept-alive connections as there are upload slots;
// (d) private bytes during the 256 MiB upload next to idle.
// The large upload talks to the emulator in a process of its own, so that the
// private bytes are the client's only.
#include "core/digest/delta_upload.hpp"
#include "core/digest/digest.hpp"
#include "core/digest/digest_match.hpp"
#include "core/digest/md5.hpp"
#include "core/http/http_handlers.hpp"
#include "core/tasks/bench/bench_core_host.hpp"
#include "tools/test_support/emulator_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sarvel::core::detail;
using sarvel::test::bench_noise;
using sarvel::test::bench_private_bytes;
using sarvel::test::bench_read_file;
using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point t) { return std::chrono::duration<double>(bench_clock::now() - t).count(); }

struct upload_bench : bench_core_host {
  upload_bench() {
    core->setup_upload();
    core->trinity_index->loaded = true;
    boost::filesystem::create_directories(core->tmp_path());
  }

  // The file on disk and in the index as a local item with its digests.
  void index_file(const std::string& name, const std::string& bytes, const md5_hash& md5, const sha256_hash& sha256) {
    const boost::filesystem::path file = core->sync_folder / name;
    boost::filesystem::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    trinity_item item;
    trinity_item::local_item local;
    local.record = file_record(file, false);
    local.digests = digests_ptr(content_digests{md5, sha256});
    item.local.assign(local);
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
  std::string queue(const std::string& name, const md5_hash& md5, const sha256_hash& sha256,
                    const upload_delta_base& base = upload_delta_base()) {
    const boost::filesystem::path path(name);
    return core->queue_task(boost::make_shared<core_impl::upload_task>(
        boost::make_shared<core_impl::start_function>(core->start_upload),
        core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
        core_impl::task_local_item(file_record(core->sync_folder / name, false)), md5, sha256, *core->upload_progress,
        base));
  }
  // Uploads end, their pending tasks stay for the cloud to confirm.
  bool uploads_left() const {
    for (const auto& t : core->tasks->get<task_by_key>())
      if (t->kind() == core_impl::upload_task::kind_tag()) return true;
    return false;
  }
  void run_uploads(std::uint64_t* peak_private = nullptr) {
    run_until([this] { return !uploads_left(); }, peak_private);
  }

  struct put_file {
    std::string name;
    const std::string* bytes;
    md5_hash md5;
    sha256_hash sha256;
  };
  // PUT exchanges as the pipeline makes them (head with Expect, 100, body,
  // final answer) on `connections` kept-alive requests to `origin`; the number
  // answered 201.
  std::size_t direct_puts(const std::string& origin, const std::vector<put_file>& files, std::size_t connections) {
    std::size_t created = 0, next = 0, running = 0;
    std::vector<boost::shared_ptr<core_impl::request_context>> requests;
    for (std::size_t i = 0; i < connections; ++i) requests.push_back(core->new_request(origin));
    struct slot_state {
      sarvel::core::http::http_headers interim;
      sarvel::core::http::http_headers final_head;
      std::unique_ptr<boost::iostreams::stream<boost::iostreams::array_source>> body;
      sarvel::test::bench_counting_buffer answer;
      std::ostream answer_out{&answer};
    };
    std::vector<std::unique_ptr<slot_state>> slots(connections);
    std::function<void(std::size_t)> start_one = [&](std::size_t slot) {
      if (next >= files.size()) return;
      const put_file& f = files[next++];
      slots[slot].reset(new slot_state);
      slot_state& s = *slots[slot];
      s.body.reset(new boost::iostreams::stream<boost::iostreams::array_source>(f.bytes->data(), f.bytes->size()));
      sarvel::core::http::http_headers headers;
      core->add_request_headers(headers, false);
      headers.emplace("Expect", "100-continue");
      headers.emplace("ETag", f.md5.to_hex());
      headers.emplace("Sha256", f.sha256.to_hex());
      headers.emplace("If-None-Match", "*");
      headers.emplace("Content-Length", std::to_string(f.bytes->size()));
      ++running;
      auto stream = requests[slot]->stream;
      auto finish = [&, slot](long status) {
        if (status == 201) ++created;
        --running;
        start_one(slot);
      };
      stream->async_request("PUT", origin + "/disk/" + f.name, headers, [&, slot, stream, finish](const boost::system::error_code&) {
        stream->async_read_head(slots[slot]->interim, [&, slot, stream, finish](const boost::system::error_code& e, long status) {
          if (e || status != 100) return finish(status);
          stream->async_write_body(*slots[slot]->body, [&, slot, stream, finish](const boost::system::error_code&) {
            stream->async_read_head(slots[slot]->final_head, [&, slot, stream, finish](const boost::system::error_code&, long done) {
              stream->async_read_body(slots[slot]->answer_out, [finish, done](const boost::system::error_code&) { finish(done); });
            });
          });
        });
      }, sarvel::core::http::http_connection());
    };
    for (std::size_t i = 0; i < connections; ++i) start_one(i);
    while (running != 0) {
      io.restart();
      io.run_for(std::chrono::milliseconds(2));
    }
    return created;
  }
};

// The same PUT written by hand on a blocking socket: what the emulator costs by itself.
long bare_socket_put(const std::string& origin, const std::string& name, const std::string& bytes, const md5_hash& md5,
                     const sha256_hash& sha256) {
  const std::string host_port = origin.substr(origin.find("//") + 2);
  const std::string host = host_port.substr(0, host_port.find(':'));
  const std::string port = host_port.substr(host_port.find(':') + 1);
  boost::asio::io_service io;
  boost::asio::ip::tcp::socket socket(io);
  boost::asio::connect(socket, boost::asio::ip::tcp::resolver(io).resolve(host, port));
  const std::string head = "PUT /disk/" + name + " HTTP/1.1\r\nHost: " + host_port +
                           "\r\nAuthorization: OAuth token\r\nExpect: 100-continue\r\nETag: " + md5.to_hex() +
                           "\r\nSha256: " + sha256.to_hex() + "\r\nIf-None-Match: *\r\nContent-Length: " +
                           std::to_string(bytes.size()) + "\r\n\r\n";
  const auto status_of = [](boost::asio::streambuf& answer) {
    std::istream text(&answer);
    std::string version;
    long status = 0;
    text >> version >> status;
    return status;
  };
  try {
    boost::asio::write(socket, boost::asio::buffer(head));
    boost::asio::streambuf interim;
    boost::asio::read_until(socket, interim, "\r\n\r\n");
    const long first = status_of(interim);
    if (first != 100) return first;
    for (std::size_t at = 0; at < bytes.size(); at += 65536)
      boost::asio::write(socket, boost::asio::buffer(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at)));
    boost::asio::streambuf answer;
    boost::asio::read_until(socket, answer, "\r\n\r\n");
    return status_of(answer);
  } catch (const boost::system::system_error& e) {
    std::printf("    bare socket client: %s\n", e.what());
    return 0;
  }
}

void bench_delta() {
  upload_bench b;
  const sarvel::test::bench_edit_pair pair = sarvel::test::bench_load_edit_pair();
  const std::string& old_bytes = pair.old_bytes;
  const std::string& new_bytes = pair.new_bytes;
  const unsigned long long rsync_total = pair.rsync_total;
  const md5_hash old_md5 = md5_of_string(old_bytes), new_md5 = md5_of_string(new_bytes);
  const sha256_hash old_sha = sha256_hash::of_data(old_bytes), new_sha = sha256_hash::of_data(new_bytes);
  b.emulator.tree().put_file("delta.bin", old_bytes);

  // The patch of the edit against the cloud version's block digest.
  const auto reference = boost::make_shared<digest>(digest_block_size(old_bytes.size()), old_bytes.size());
  {
    digest_build_sink build(reference);
    build.write(old_bytes.data(), static_cast<std::streamsize>(old_bytes.size()));
    build.close();
  }
  const auto patch = boost::make_shared<digest_diff>();
  {
    digest_diff_sink sink(patch, digest_ptr(), reference);
    for (std::size_t at = 0; at < new_bytes.size(); at += 16384)
      sink.write(new_bytes.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(16384, new_bytes.size() - at)));
    sink.close();
  }

  b.index_file("delta.bin", new_bytes, new_md5, new_sha);
  const auto entry = b.core->trinity_index->store.find(L"delta.bin");
  entry->second.remote.assign(trinity_item::remote_item(md5_of_string("delta.bin"), "", 1, 0, "1", old_bytes.size(),
                                                        digests_ptr(content_digests{old_md5, old_sha})));
  b.core->trinity_index->reindex_entry(entry);
  upload_delta_base base;
  base.sha256 = old_sha;
  base.md5 = old_md5;
  base.size = old_bytes.size();
  base.is_set = true;
  // The engine's table of digest deltas takes the patch here once the delta
  // road is in the engine; without it the upload goes as a plain body.
  b.emulator.clear_requests();
  b.queue("delta.bin", new_md5, new_sha, base);
  b.run_uploads();

  std::uint64_t wire = 0;
  bool delta_sent = false;
  for (const auto& r : b.emulator.requests_seen()) {
    wire += r.wire_bytes;
    if (r.method == "PUT" && r.has_header("Quorin-Diff")) delta_sent = true;
  }
  const auto stored = b.emulator.tree().content("delta.bin");
  const bool equal = stored && *stored == new_bytes;
  std::printf("(a) one-byte edit in a 100 MiB file, patch stream %llu bytes:\n",
              static_cast<unsigned long long>(patch_size(*patch)));
  if (!delta_sent) {
    std::printf("    delta road missing: the upload went as a plain body, %llu bytes on the wire (cloud file %s)\n",
                static_cast<unsigned long long>(wire), equal ? "equal" : "NOT equal");
  } else {
    std::printf("    delta upload: %llu bytes on the wire (heads and bodies), cloud file %s\n",
                static_cast<unsigned long long>(wire), equal ? "equal" : "NOT equal");
  }
  if (rsync_total != 0)
    std::printf("    rsync --no-whole-file on the same pair: %llu bytes sent and received%s\n", rsync_total,
                delta_sent ? (wire <= rsync_total ? " (ours at most that: goal met)" : " (ours more: goal missed)") : "");
  else
    std::printf("    rsync: not run (run through tools/run-benchmarks)\n");
}

void bench_large() {
  sarvel::test::emulator_process server(SARVEL_EMULATOR_SERVER_FROM_BENCH);
  upload_bench b;
  const std::string origin = server.http_origin().empty() ? b.emulator.http_origin() : server.http_origin();
  if (server.http_origin().empty()) std::printf("    the emulator process did not start: the in-process emulator serves (b) and (d)\n");
  b.core->webdav_base = origin;
  const std::size_t size = 256u << 20;
  std::string bytes = bench_noise(size, 11);
  const md5_hash md5 = md5_of_string(bytes);
  const sha256_hash sha256 = sha256_hash::of_data(bytes);
  b.index_file("large.bin", bytes, md5, sha256);

  // The anchors send the same bytes but for one, so that the emulator holds
  // no content to link the task's upload from.
  bytes[0] = static_cast<char>(~bytes[0]);
  auto t = bench_clock::now();
  const std::size_t direct_ok =
      b.direct_puts(origin, {{"direct.bin", &bytes, md5_of_string(bytes), sha256_hash::of_data(bytes)}}, 1);
  const double direct_s = seconds_since(t);
  bytes[1] = static_cast<char>(~bytes[1]);
  const md5_hash bare_md5 = md5_of_string(bytes);
  const sha256_hash bare_sha = sha256_hash::of_data(bytes);
  t = bench_clock::now();
  const long bare_status = bare_socket_put(origin, "bare.bin", bytes, bare_md5, bare_sha);
  const double bare_s = seconds_since(t);
  bytes.clear();
  bytes.shrink_to_fit();

  const std::uint64_t idle = bench_private_bytes();
  std::uint64_t peak = idle;
  t = bench_clock::now();
  b.queue("large.bin", md5, sha256);
  b.run_uploads(&peak);
  const double task_s = seconds_since(t);
  const std::string text = b.log_text();
  const bool ok = text.find("PUT \"large.bin\" OK\n") != std::string::npos;
  if (!ok) {
    // What the upload did instead, for the reader of the figures.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.find("large.bin") != std::string::npos && line.find(" / ") == std::string::npos)
        std::printf("    %s\n", line.c_str());
  }
  const double mib = size / 1048576.0;
  std::printf("(b) 256 MiB incompressible upload: %.1f MiB/s task (%.2f s, %s); our transport's PUT from memory %.1f MiB/s "
              "(%.2f s, %s): %.0f %%; bare socket client %.1f MiB/s (%.2f s, status %ld)\n",
              mib / task_s, task_s, ok ? "OK" : "FAILED", mib / direct_s, direct_s, direct_ok == 1 ? "201" : "FAILED",
              100.0 * direct_s / task_s, mib / bare_s, bare_s, bare_status);
  std::printf("(d) private bytes: idle %.1f MiB, peak during the upload %.1f MiB, +%.1f MiB (goal at most +16 MiB)\n",
              idle / 1048576.0, peak / 1048576.0, (peak - idle) / 1048576.0);
}

void bench_small() {
  upload_bench b;
  const std::size_t count = 1000;
  std::vector<std::string> contents;
  std::vector<upload_bench::put_file> direct;
  for (std::size_t i = 0; i < count; ++i) contents.push_back(bench_noise(1024 + (i * 7919) % 7169, 100 + unsigned(i)));
  for (std::size_t i = 0; i < count; ++i)
    direct.push_back({"direct" + std::to_string(i) + ".bin", &contents[i], md5_of_string(contents[i]),
                      sha256_hash::of_data(contents[i])});
  auto t = bench_clock::now();
  const std::size_t direct_ok = b.direct_puts(b.core->webdav_base, direct, 3);
  const double direct_s = seconds_since(t);
  // Other content than the direct PUTs, so that none is linked from the store.
  for (auto& c : contents) c[0] = static_cast<char>(~c[0]);
  std::vector<std::pair<md5_hash, sha256_hash>> digests;
  for (std::size_t i = 0; i < count; ++i) {
    digests.emplace_back(md5_of_string(contents[i]), sha256_hash::of_data(contents[i]));
    b.index_file("small" + std::to_string(i) + ".bin", contents[i], digests.back().first, digests.back().second);
  }
  b.emulator.clear_requests();
  t = bench_clock::now();
  for (std::size_t i = 0; i < count; ++i) b.queue("small" + std::to_string(i) + ".bin", digests[i].first, digests[i].second);
  b.run_uploads();
  const double task_s = seconds_since(t);
  std::set<std::uint64_t> connections;
  for (const auto& r : b.emulator.requests_seen()) connections.insert(r.connection);
  std::size_t stored = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto cloud = b.emulator.tree().content("small" + std::to_string(i) + ".bin");
    if (cloud && *cloud == contents[i]) ++stored;
  }
  std::printf("(c) 1,000 small files (1 to 8 KiB): %.0f files/s through the pipeline (%zu stored, %zu connections); "
              "1,000 direct PUT exchanges on 3 connections: %.0f files/s (%zu created): %.0f %%\n",
              count / task_s, stored, connections.size(), count / direct_s, direct_ok, 100.0 * direct_s / task_s);
}

}  // namespace

// With arguments, only the parts named: "delta", "large", "small".
int main(int argc, char** argv) {
  const auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], part) == 0) return true;
    return false;
  };
  if (wanted("delta")) bench_delta();
  if (wanted("large")) bench_large();
  if (wanted("small")) bench_small();
  return 0;
}
