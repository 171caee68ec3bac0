// The delta road from the start step to the placed file, against the emulator
// over real files: the cloud digest, the local data indexed against it, the
// local runs copied, only the missing ranges fetched.
#include "core/digest/digest.hpp"
#include "core/digest/digest_bank.hpp"
#include "core/digest/md5.hpp"
#include "core/download/tests/download_test_support.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/download_get.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cwchar>
#include <set>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::temp_folder;

std::string delta_test_bytes(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u ^ seed;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xff);
  }
  return s;
}

// The old content with `length` bytes at `at` replaced.
std::string delta_test_edit(std::string bytes, std::size_t at, std::size_t length, std::uint32_t seed) {
  bytes.replace(at, length, delta_test_bytes(length, seed));
  return bytes;
}

class download_delta_test : public engine_fixture {
protected:
  download_delta_test() {
    core->setup_trinity();
    core->setup_download();
    core->webdav_base = emulator.http_origin();
    emulator.tree().require_token("token");
    boost::filesystem::create_directories(core->tmp_path());
  }
  ~download_delta_test() override {
    if (bank_opened) core->bank->close();
  }
  // The target holds `old_bytes`, synced and indexed; the cloud holds `cloud`, listed
  // with its own SHA-256 unless another is given.
  std::string queue(const std::wstring& name, const std::string& old_bytes, const std::string& cloud,
                    const boost::optional<sha256_hash>& listed = boost::none) {
    const sha256_hash sha = listed ? *listed : sha256_hash::of_data(cloud);
    const std::string cloud_name(name.begin(), name.end());
    folder.write_file(L"root\\" + name, old_bytes);
    emulator.tree().put_file(cloud_name, cloud);
    trinity_item item;
    const md5_hash id = md5_of_string("delta key " + cloud_name);
    trinity_item::local_item local;
    local.record = file_record(core->local_path(name), true);
    local.digests.assign(content_digests{md5_of_string(old_bytes), sha256_hash::of_data(old_bytes)});
    remote_identity identity;
    identity.file_key = id;
    item.synced.reset(new trinity_item::synced_item(local, identity));
    item.local.set_marker();
    item.remote.assign(trinity_item::remote_item(
        id, "", 1, 0, "7", cloud.size(),
        digests_ptr(content_digests{md5_of_string(cloud), sha})));
    core->trinity_index->insert_path(name, item);
    old_shadows.insert(core_impl::shadow_name(local.record.id));
    return core->queue_task(boost::make_shared<core_impl::download_task>(
        boost::make_shared<core_impl::start_function>(core->start_download),
        core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name, cloud.size(), md5_of_string(cloud),
        sha, *core->download_progress, sha256_hash::of_data(old_bytes)));
  }
  // Runs the core until `done` holds; false at the deadline (a retry pauses 5 s).
  template <class Condition>
  bool run_until(Condition done, std::chrono::seconds limit = std::chrono::seconds(40)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (done()) return true;
    }
    return false;
  }
  bool run_until_gone(const std::string& key) {
    return run_until([&] { return !core->find_task(key); });
  }
  std::vector<sarvel::test::request_record> gets() const {
    std::vector<sarvel::test::request_record> out;
    // The index request a failed download may prompt is not one of the task's.
    for (const auto& r : emulator.requests_seen())
      if (r.method == "GET" && r.target.compare(0, 11, "/disk?index") != 0) out.push_back(r);
    return out;
  }
  // What stays in the tmp folder apart from the released shadows of old targets,
  // which go on their own timer.
  std::vector<std::wstring> tmp_leftovers() const {
    std::vector<std::wstring> out;
    for (boost::filesystem::directory_iterator it(core->tmp_path()), end; it != end; ++it)
      if (!old_shadows.count(it->path().filename())) out.push_back(it->path().filename().wstring());
    return out;
  }
  // The digest bank holding the service's digest of `cloud`.
  void bank_holds(const std::string& cloud) {
    digest_bank* bank = core->bank.get();
    if (!bank_opened) {
      boost::filesystem::create_directories(folder.path() / L"bank");
      bool opened = false;
      bank->async_open(folder.path() / L"bank", [&](const boost::system::error_code& e) {
        EXPECT_FALSE(e);
        opened = true;
      });
      ASSERT_TRUE(run_until([&] { return opened; }));
      bank_opened = true;
    }
    auto d = boost::make_shared<digest>(sha256_hash::of_data(cloud), cloud.size());
    {
      boost::iostreams::filtering_ostream in;
      in.push(digest_stream_sink(d));
      const std::string body = sarvel::test::service_digest(cloud);
      in.write(body.data(), static_cast<std::streamsize>(body.size()));
      in.reset();
    }
    bool added = false;
    bank->async_add_content(d, [&](const boost::system::error_code& e) {
      EXPECT_FALSE(e);
      added = true;
    });
    ASSERT_TRUE(run_until([&] { return added; }));
    ASSERT_TRUE(bank->contains(sha256_hash::of_data(cloud)));
  }

  sarvel::test::cloud_emulator emulator;
  bool bank_opened = false;
  std::set<boost::filesystem::path> old_shadows;
};

TEST_F(download_delta_test, only_what_the_old_file_lacks_is_fetched) {
  // The 5 s pause before the attempt after a cut answer: 0.1 s here.
  core->test_clock_scale = 0.02;
  // Blocks of 2000 bytes for every cloud size below.
  const std::size_t size = 300000;
  const std::string old_bytes = delta_test_bytes(size, 1);
  // Each row its own content: a file placed by an earlier row would be copied instead.
  auto two_edits = [&](std::uint32_t seed) {
    return delta_test_edit(delta_test_edit(old_bytes, 40100, 10, seed), 250500, 3, seed + 1);
  };
  const std::string both = "bytes=40000-41999,250000-251999";
  const std::string front = delta_test_bytes(777, 5) + old_bytes;
  const std::string front_block = std::to_string(sarvel::test::service_digest_block_size(front.size()) - 1);
  sarvel::test::download_get_behaviour plain, reversed, blanks, gzip, single, ignore;
  reversed.reverse_parts = true;
  blanks.blank_content_range = true;
  gzip.gzip = true;
  single.single_part_for_list = true;
  ignore.ignore_range = true;
  struct row {
    const wchar_t* name;
    std::string cloud;
    sarvel::test::download_get_behaviour behaviour;
    std::uint32_t range_limit;  // 0: the default
    // The Range of each content GET after the digest GET; "" for one without.
    std::vector<std::string> ranges;
  } rows[] = {
      {L"middle.bin", delta_test_edit(old_bytes, 150001, 1, 4), plain, 0, {"bytes=150000-151999"}},
      // The rolling match finds every old block behind the new front.
      {L"front.bin", front, plain, 0, {"bytes=0-" + front_block}},
      {L"nothing.bin", delta_test_bytes(size, 6), plain, 0, {""}},
      {L"too_long.bin", two_edits(22), plain, 20, {""}},
      {L"multipart.bin", two_edits(24), plain, 0, {both}},
      {L"reversed.bin", two_edits(26), reversed, 0, {both}},
      {L"blanks.bin", two_edits(28), blanks, 0, {both}},
      {L"gzip.bin", two_edits(30), gzip, 0, {both}},
      // The first piece alone came: the next attempt asks for the rest only.
      {L"single.bin", two_edits(32), single, 0, {both, "bytes=250000-251999"}},
      // Range ignored: the whole file is taken as a whole-file GET takes it.
      {L"ignored.bin", two_edits(34), ignore, 0, {both}},
  };
  for (const auto& r : rows) {
    const std::string name(r.name, r.name + wcslen(r.name));
    core->apply_delta_range_header_max_length(
        r.range_limit ? boost::optional<std::string>(std::to_string(r.range_limit)) : boost::none);
    const std::string key = queue(r.name, old_bytes, r.cloud);
    sarvel::test::set_download_get(emulator.webdav(), name, r.behaviour);
    emulator.clear_requests();
    take_log();
    ASSERT_TRUE(run_until_gone(key)) << name;
    const std::string log_text = take_log();
    EXPECT_TRUE(r.cloud == temp_folder::read_file(core->local_path(r.name))) << name << log_text;
    const auto seen = gets();
    ASSERT_EQ(1 + r.ranges.size(), seen.size()) << name << log_text;
    EXPECT_EQ("/disk/" + name + "?digest", seen[0].target) << name;
    for (std::size_t i = 0; i < r.ranges.size(); ++i) {
      EXPECT_EQ("/disk/" + name, seen[1 + i].target) << name;
      EXPECT_EQ(r.ranges[i], seen[1 + i].header("Range")) << name << " GET " << i;
    }
    if (r.range_limit) {
      EXPECT_NE(std::string::npos, log_text.find(" Range header size " + std::to_string(both.size()) + " / limit exceeded"))
          << log_text;
    }
    EXPECT_NE(std::string::npos, log_text.find("GET \"" + name + "\" OK\n")) << log_text;
    EXPECT_TRUE(tmp_leftovers().empty()) << name;
    const auto entry = core->trinity_index->store.find(boost::filesystem::path(r.name));
    ASSERT_NE(core->trinity_index->store.end(), entry);
    EXPECT_EQ(sha256_hash::of_data(r.cloud), entry->second.local_sha256()) << name;
  }
}

TEST_F(download_delta_test, a_failed_delta_never_touches_the_target) {
  // The 5 s pause before the attempt after a cut answer: 0.1 s here.
  core->test_clock_scale = 0.02;
  const std::string old_bytes = delta_test_bytes(200000, 7);
  const std::string cloud = delta_test_edit(old_bytes, 100000, 2000, 8);

  // The digest from the bank; the ranged answer cut after its head: the partial file
  // waits with the local runs, and the next attempt fetches the range into it in place.
  bank_holds(cloud);
  const std::string key = queue(L"cut.bin", old_bytes, cloud);
  sarvel::test::fault cut;
  cut.kind = sarvel::test::fault::close_after;
  cut.bytes = 300;
  emulator.script_fault("/disk/cut.bin", cut);
  emulator.clear_requests();
  take_log();
  ASSERT_TRUE(run_until([&] {
    auto t = core->find_task(key);
    return !t || (!t->is_running() && t->is_delayed());
  }));
  ASSERT_TRUE(core->find_task(key)) << take_log();
  EXPECT_TRUE(old_bytes == temp_folder::read_file(core->local_path(L"cut.bin")));
  const auto partial = core->download_partial_path(*core->find_download_task(key));
  EXPECT_TRUE(boost::filesystem::exists(partial));
  ASSERT_TRUE(run_until_gone(key));
  EXPECT_TRUE(cloud == temp_folder::read_file(core->local_path(L"cut.bin")));
  const std::string log_text = take_log();
  EXPECT_NE(std::string::npos, log_text.find(" moving unmodified parts in ")) << log_text;
  const auto seen = gets();
  ASSERT_EQ(2u, seen.size()) << log_text;
  for (const auto& g : seen) EXPECT_EQ("bytes=100000-101999", g.header("Range")) << "no digest GET: the bank had it";
  EXPECT_TRUE(tmp_leftovers().empty());

  // Disk low: the local runs are never copied, nothing is fetched.
  core->disk_space = boost::make_shared<space_monitor>(core->sync_folder, ~std::uint64_t(0) / 2, ~std::uint64_t(0) / 2);
  const std::string low_cloud = delta_test_edit(old_bytes, 5000, 10, 9);
  const std::string low_key = queue(L"low.bin", old_bytes, low_cloud);
  core->error_code = 0;
  emulator.clear_requests();
  ASSERT_TRUE(run_until_gone(low_key));
  EXPECT_EQ(7, core->error_code);
  EXPECT_TRUE(old_bytes == temp_folder::read_file(core->local_path(L"low.bin")));
  for (const auto& g : gets()) EXPECT_EQ("/disk/low.bin?digest", g.target);
  EXPECT_TRUE(tmp_leftovers().empty());
  core->disk_space.reset();

  // Every block matches the cloud's digest, but the bytes are not the listed content.
  const std::string other_cloud = delta_test_edit(old_bytes, 7000, 10, 10);
  const std::string other_key = queue(L"other.bin", old_bytes, other_cloud, sha256_hash::of_data("other content"));
  core->error_code = 0;
  ASSERT_TRUE(run_until_gone(other_key));
  EXPECT_EQ(1, core->error_code);
  EXPECT_TRUE(old_bytes == temp_folder::read_file(core->local_path(L"other.bin")));
  EXPECT_FALSE(boost::filesystem::exists(core->download_verified_path(sha256_hash::of_data("other content"))));
}

TEST_F(download_delta_test, a_partial_file_holding_every_block_is_placed_only_when_its_hashes_are_the_listed_ones) {
  const std::string old_bytes = delta_test_bytes(60000, 11);
  struct row {
    const wchar_t* name;
    bool listed_right;  // the listing's SHA-256 is the content's
  } rows[] = {{L"complete.bin", true}, {L"misnamed.bin", false}};
  for (const auto& r : rows) {
    const std::string cloud = delta_test_edit(old_bytes, 30000, 5, 12 + r.listed_right);
    const sha256_hash listed = r.listed_right ? sha256_hash::of_data(cloud) : sha256_hash::of_data("listed");
    const std::string key = queue(r.name, old_bytes, cloud, listed);
    // Left whole by an earlier run, before it was proven.
    const auto partial = core->download_partial_path(*core->find_download_task(key));
    folder.write_file(L"root\\.sync\\tmp\\" + partial.filename().wstring(), cloud);
    core->error_code = 0;
    emulator.clear_requests();
    take_log();
    ASSERT_TRUE(run_until_gone(key)) << r.listed_right;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(" / \"~")) << log_text;
    EXPECT_EQ(1u, gets().size()) << "the digest only";
    EXPECT_TRUE((r.listed_right ? cloud : old_bytes) == temp_folder::read_file(core->local_path(r.name)))
        << r.listed_right << log_text;
    EXPECT_EQ(r.listed_right ? 0 : 1, core->error_code);
  }
}

}  // namespace
}  // namespace sarvel::core::detail
