// Delta assembly: ranged answers of the emulator, in each of its styles,
// written into a partial file that already holds the local runs.
#include "core/download/download_pass.hpp"
#include "core/download/tests/download_test_support.hpp"
#include "core/digest/md5.hpp"
#include "core/http/http_handlers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/download_get.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <chrono>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::temp_folder;

// Checks that ranged GET bodies land at the right offsets of a partial file that already holds the
// other bytes. The first test punches zeroed holes into known content, writes that as the partial
// file, asks the emulator for the missing ranges and compares the assembled result. The second
// skips the network and feeds handwritten bodies to the same delta chain, watching that the file
// keeps its size. Both need the partial file written before the chain is pushed, and read the
// verdict by closing the body.
std::string delta_assembly_test_bytes(std::size_t n) {
  std::string s(n, '\0');
  // i * 151 alone would repeat every 256 bytes; with i / 11 added the pattern repeats only every
  // 1408, so data written 100 or 256 bytes off shows up as a mismatch.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 151 + i / 11 + 7) & 0xff);
  return s;
}

// The content with the given spans zeroed: what the local runs leave to fetch.
std::string delta_assembly_test_holes(std::string bytes,
                                      const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  // Both ends of a span are inclusive, as in a Range header: {2000, 3999} clears 2000 bytes, hence
  // the + 1 on the end iterator.
  for (const auto& s : spans) std::fill(bytes.begin() + s.first, bytes.begin() + s.second + 1, '\0');
  return bytes;
}

class download_delta_assembly_test : public engine_fixture {
protected:
  download_delta_assembly_test() {
    core->webdav_base = emulator.http_origin();
    emulator.tree().require_token("token");
    // The partial file is opened directly by write_partial, and an ofstream does not create
    // missing folders.
    boost::filesystem::create_directories(core->tmp_path());
  }
  boost::shared_ptr<core_impl::download_task> task_for(const std::wstring& name, const std::string& bytes) {
    // Size and hashes are those of the finished content, not of the partial file with its holes.
    return boost::make_shared<core_impl::download_task>(
        recording_start(), core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name, bytes.size(),
        md5_of_string(bytes), sha256_hash::of_data(bytes), *core->download_progress, boost::optional<sha256_hash>());
  }
  void write_partial(const core_impl::download_task& t, const std::string& bytes) {
    boost::filesystem::ofstream out(core->download_partial_path(t), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string read_partial(const core_impl::download_task& t) {
    return temp_folder::read_file(core->download_partial_path(t));
  }
  // Sends a ranged GET and writes its 206 body through the delta chain; the chain's
  // failure flag, or nothing when no 206 came.
  boost::optional<bool> fetch(const std::wstring& name, const core_impl::download_task& t, const std::string& range,
                              bool gzip) {
    // The callbacks below capture these locals by reference, so the loop further down keeps this
    // frame alive while it waits for them.
    const auto request = core->new_request(core->webdav_base);
    sarvel::core::http::http_headers headers, response;
    core->add_request_headers(headers, false);
    headers.emplace("Range", range);
    // Compression is offered only on demand, so the other rows exercise the chain without it.
    if (gzip) headers.emplace("Accept-Encoding", "gzip");
    auto body = boost::make_shared<core_impl::download_pass>();
    bool done = false;
    long status = 0;
    auto stream = request->stream;
    stream->async_request(
        "GET", core->request_url(name, false), headers,
        [&](const boost::system::error_code& error) {
          if (error) {
            done = true;
            return;
          }
          stream->async_read_head(response, [&](const boost::system::error_code& e, long s) {
            status = s;
            if (e || s != 206) {
              done = true;
              return;
            }
            // The chain can be built only now: it depends on the response headers, and it has to
            // be in place before the first body byte is read.
            core->push_delta_body(*body, response, t);
            stream->async_read_body(body->stream, [&](const boost::system::error_code&) { done = true; });
          });
        },
        sarvel::core::http::http_connection());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) {
      // An io_context that ran out of work stays stopped, and run_for would return at once without
      // the restart.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(done) << "the GET did not finish";
    // An empty result means no 206 and is distinct from a 206 whose writing failed, which gives
    // true.
    if (status != 206) return boost::none;
    bool failed = false;
    const auto error = body->close(failed);
    // Failure can show up as the flag or as the returned error; either one counts.
    return failed || error;
  }
  sarvel::test::cloud_emulator emulator;
};

TEST_F(download_delta_assembly_test, ranged_answers_fill_the_holes) {
  const std::string bytes = delta_assembly_test_bytes(30000);
  const std::vector<std::pair<std::size_t, std::size_t>> asked = {{2000, 3999}, {8000, 8999}, {29000, 29999}};
  const std::string list = "bytes=2000-3999,8000-8999,29000-29999";
  sarvel::test::download_get_behaviour plain, reversed, blanks, gzip, single, shifted;
  reversed.reverse_parts = true;
  blanks.blank_content_range = true;
  gzip.gzip = true;
  single.single_part_for_list = true;
  shifted.range_start_shift = 100;
  struct row {
    const wchar_t* name;
    sarvel::test::download_get_behaviour behaviour;
    std::string range;
    std::string expected;
  } rows[] = {
      {L"multipart.bin", plain, list, bytes},
      {L"reversed.bin", reversed, list, bytes},
      {L"blanks.bin", blanks, list, bytes},
      {L"gzip.bin", gzip, list, bytes},
      // A single range answering a list lands at its own start; the rest stays for the integrity pass.
      {L"single.bin", single, list, delta_assembly_test_holes(bytes, {{8000, 8999}, {29000, 29999}})},
      {L"shifted.bin", shifted, "bytes=2000-3999", delta_assembly_test_holes(bytes, {{2000, 2099}})},
  };
  for (const auto& r : rows) {
    const std::string name(r.name, r.name + wcslen(r.name));
    emulator.tree().put_file(name, bytes);
    sarvel::test::set_download_get(emulator.webdav(), name, r.behaviour);
    const auto t = task_for(r.name, bytes);
    // The holes match what the row requests: three for the list, one for the shifted row. There
    // the answer begins at 2100, so 2000-2099 must still be zero afterwards.
    const std::vector<std::pair<std::size_t, std::size_t>> holes =
        r.range == list ? asked : std::vector<std::pair<std::size_t, std::size_t>>{{2000, 3999}};
    write_partial(*t, delta_assembly_test_holes(bytes, holes));
    const auto failed = fetch(r.name, *t, r.range, r.behaviour.gzip);
    // This tests that the optional holds a value, not the failure flag inside it; the next line
    // checks the flag.
    ASSERT_TRUE(failed) << name << ": no 206";
    EXPECT_FALSE(*failed) << name;
    const std::string result = read_partial(*t);
    EXPECT_EQ(r.expected.size(), result.size()) << name;
    // Compared as a bool, so a mismatch does not print 30000 binary bytes.
    EXPECT_TRUE(r.expected == result) << name;
  }
}

TEST_F(download_delta_assembly_test, bodies_never_write_outside_the_file) {
  const std::string bytes = delta_assembly_test_bytes(1000);
  const auto t = task_for(L"bad.bin", bytes);
  const std::string multipart = "multipart/byteranges; boundary=b";
  // Each part carries its own leading delimiter and trailing CRLF, so parts can simply be
  // concatenated and ended with "--b--".
  auto part = [](const std::string& range, const std::string& data) {
    return "--b\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + range + "\r\n\r\n" + data +
           "\r\n";
  };
  struct row {
    const char* name;
    std::string content_type;
    std::string content_range;  // of a single-range answer
    std::string body;
    bool refused;
    // Defaulted, so only the row with undecodable data has to name it.
    bool gzip = false;
  } rows[] = {
      {"part past the size", multipart, "", part("990-1009/1000", std::string(20, 'x')) + "--b--\r\n", true},
      {"header line over 8 KiB", multipart, "", "--b\r\nX-Long: " + std::string(9000, 'a') + "\r\n", true},
      {"single range longer than the file", "application/octet-stream", "bytes 900-999/1000", std::string(200, 'y'),
       true},
      {"single range starting past the end", "application/octet-stream", "bytes 5000-5009/1000",
       std::string(10, 'z'), true},
      {"parts overlapping", multipart, "",
       part("0-9/1000", std::string(10, 'p')) + part("5-14/1000", std::string(10, 'q')) + "--b--\r\n", false},
      {"gzip that does not decode", multipart, "", std::string(64, 'g'), true, true},
  };
  for (const auto& r : rows) {
    // All rows share one task and thus one partial path; rewriting it keeps bytes left by one row
    // out of the next.
    write_partial(*t, bytes);
    sarvel::core::http::http_headers headers;
    headers.emplace("Content-Type", r.content_type);
    // Multipart rows leave this header out, since there the range stands in each part.
    if (!r.content_range.empty()) headers.emplace("Content-Range", r.content_range);
    if (r.gzip) headers.emplace("Content-Encoding", "gzip");
    core_impl::download_pass body;
    core->push_delta_body(body, headers, *t);
    body.stream.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
    bool failed = false;
    const auto error = body.close(failed);
    EXPECT_EQ(r.refused, failed || error) << r.name;
    const std::string result = read_partial(*t);
    // Holds for refused bodies too: a part for 990-1009 must not grow the 1000-byte file.
    EXPECT_EQ(bytes.size(), result.size()) << r.name;
    // Contents are compared only for the accepted row; refused rows are held to the size alone.
    if (!r.refused) {
      // A later part overwrites an earlier one; bytes outside both stay.
      EXPECT_EQ(std::string(5, 'p') + std::string(10, 'q'), result.substr(0, 15)) << r.name;
      EXPECT_TRUE(bytes.substr(15) == result.substr(15)) << r.name;
    }
  }
}

}  // namespace
}  // namespace sarvel::core::detail
