// Verification of the partial file: proven content reaches the target, wrong
// content never does.
#include "core/datasync/sarvel_config.hpp"
#include "core/digest/digest.hpp"
#include "core/digest/md5.hpp"
#include "core/download/tests/download_test_support.hpp"
#include "core/managers/restore_reporter.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"

#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::temp_folder;

// Feeds the core hand-written partial files and checks what it then places, reports, deletes and
// logs. A download case runs start, write_partial, receive and run_until_ended in that order:
// start lists the cloud content in the index and queues the task, and the key it returns is how
// the later steps find that task. The reporter is shared between the fixture and the core, so the
// tests count reports in the same object the core writes to. The configuration tests set the
// limits through a remote answer, and the last one then runs downloads against them.
struct verification_test_reporter : reporter {
  void report(const values& v) override { reports.push_back(v); }
  std::vector<values> reports;
};

// The temporary folder is created here because write_partial opens its file without creating
// parent folders.
class download_verification_test : public engine_fixture {
protected:
  download_verification_test() {
    core->setup_trinity();
    boost::filesystem::create_directories(core->tmp_path());
    reports = boost::make_shared<verification_test_reporter>();
    core->restore_reporter_value = reports;
  }
  // The index entry and the task are given the same size and hashes of cloud_bytes, so these are
  // what the partial is judged against. The entry has only a remote side: no local or synced
  // record is set.
  std::string start(const std::wstring& name, const std::string& cloud_bytes) {
    trinity_item item;
    item.remote.assign(trinity_item::remote_item(
        md5_of_string("verification key"), "", 1, 0, "7", cloud_bytes.size(),
        digests_ptr(content_digests{md5_of_string(cloud_bytes), sha256_hash::of_data(cloud_bytes)})));
    core->trinity_index->insert_path(name, item);
    const std::string key = core->queue_task(boost::make_shared<core_impl::download_task>(
        recording_start(), core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name,
        cloud_bytes.size(), md5_of_string(cloud_bytes), sha256_hash::of_data(cloud_bytes), *core->download_progress,
        boost::optional<sha256_hash>()));
    run();
    return key;
  }
  // The path comes from the live task, so the key must belong to a download that has not ended. An
  // earlier partial at that path is truncated, and the stream is closed on return, so receive
  // finds all the bytes on disk.
  boost::filesystem::path write_partial(const std::string& key, const std::string& bytes) {
    const auto partial = core->download_partial_path(*core->find_download_task(key));
    boost::filesystem::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << bytes;
    return partial;
  }
  // Stands in for the end of a successful transfer, calling the core's handler under its mutex. A
  // null delta means the partial is the whole file; a digest in delta selects the patched route.
  void receive(const std::string& key, const std::wstring& name, const boost::shared_ptr<digest>& delta) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->on_download_received(boost::system::error_code(), key, name, delta,
                               boost::shared_ptr<core_impl::download_pass>(),
                               boost::shared_ptr<core_impl::request_context>(), 0);
  }
  // Runs the core's completions until the task is gone.
  bool run_until_ended(const std::string& key) {
    // 400 rounds with a 10 ms sleep bound the wait to about four seconds plus the time spent in
    // run(); a task still there after that gives false instead of a hang.
    for (int i = 0; i < 400; ++i) {
      run();
      if (!core->find_task(key)) return true;
      ::Sleep(10);
    }
    return false;
  }
  static boost::shared_ptr<digest> digest_of(const std::string& bytes) {
    auto d = boost::make_shared<digest>(digest_block_size(bytes.size()), bytes.size());
    boost::iostreams::filtering_ostream out;
    out.push(digest_build_sink(d));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Resetting the stream closes the sink, so the digest is finished before it is returned.
    out.reset();
    return d;
  }
  boost::shared_ptr<verification_test_reporter> reports;
};

TEST_F(download_verification_test, proven_content_is_placed_whole_or_patched) {
  const std::string bytes(70000, 'q');
  // Both routes get identical bytes; only the delta argument differs, and the log line expected
  // below tells which route verified them.
  for (const bool patched : {false, true}) {
    const std::wstring name = patched ? L"patched.bin" : L"whole.bin";
    const std::string key = start(name, bytes);
    write_partial(key, bytes);
    // Drops what start logged, so the log read after the run holds this download's lines only.
    take_log();
    receive(key, name, patched ? digest_of(bytes) : boost::shared_ptr<digest>());
    ASSERT_TRUE(run_until_ended(key)) << patched;
    EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(name))) << patched;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(patched ? " integrity check OK" : " indexing completed")) << log_text;
    EXPECT_NE(std::string::npos, log_text.find(" OK\n")) << log_text;
  }
  // Neither route may leave its partial or another working file behind.
  EXPECT_TRUE(boost::filesystem::is_empty(core->tmp_path()));
}

TEST_F(download_verification_test, wrong_content_never_reaches_the_target) {
  // Both strings are 18 bytes long, so the size agrees with the listing and only the content can
  // give the mismatch away.
  const std::string cloud = "the listed content", served = "the served content";
  struct row {
    const wchar_t* name;
    std::uint32_t limit;
    bool patched;
    bool reported;
    bool kept;
  } rows[] = {{L"r0.txt", 0, false, true, true},
              {L"r1.txt", 1, false, false, false},
              // The delta digest agrees with the listing: nothing to report, the content stays.
              {L"r2.txt", 0, true, false, true}};
  // Each row has its own file name because mismatches are counted per path. With limit 0 the first
  // mismatch of r0.txt is already past the limit and is reported; with limit 1 the first one of
  // r1.txt is still within it and ends quietly.
  for (const auto& r : rows) {
    core->download_mismatch_limit = r.limit;
    reports->reports.clear();
    const std::string key = start(r.name, cloud);
    const auto partial = write_partial(key, served);
    // For r2.txt the digest is built from the listed content while the partial holds the served
    // one, so the digest matches the listing but not the file.
    receive(key, r.name, r.patched ? digest_of(cloud) : boost::shared_ptr<digest>());
    ASSERT_TRUE(run_until_ended(key)) << r.name;
    EXPECT_FALSE(boost::filesystem::exists(core->local_path(r.name))) << r.name;
    EXPECT_EQ(r.reported ? 1u : 0u, reports->reports.size()) << r.name;
    // Reported content stays for inspection; below the limit it is deleted for a fresh fetch.
    EXPECT_EQ(r.kept, boost::filesystem::exists(partial)) << r.name;
    // The emptiness check keeps a failed count above from turning into an out-of-range access
    // here.
    if (r.reported && !reports->reports.empty()) {
      EXPECT_EQ(2, reports->reports[0].reason);
      EXPECT_EQ(sha256_hash::of_data(cloud).to_hex(), reports->reports[0].remote_sha256);
      // The telemetry id is derived from the reason: 5060 + 2 gives 5062, counted once.
      EXPECT_EQ(1u, telemetry->count_of(5060 + reports->reports[0].reason)) << r.name;
    }
  }
}

TEST_F(download_verification_test, short_partial_is_rechecked_then_refused) {
  const std::string cloud = "twenty bytes of data";
  const std::string key = start(L"short.txt", cloud);
  // 19 of the 20 listed bytes are written, which gives the "19 / 20" searched for in the log.
  write_partial(key, cloud.substr(0, 19));
  take_log();
  receive(key, L"short.txt", boost::shared_ptr<digest>());
  ASSERT_TRUE(run_until_ended(key));
  const std::string log_text = take_log();
  // Counts the size mismatch lines by searching again from one character past each hit; three are
  // expected before the download is refused and reported once.
  std::size_t rechecks = 0;
  for (std::size_t at = log_text.find(" file size mismatch 19 / 20"); at != std::string::npos;
       at = log_text.find(" file size mismatch 19 / 20", at + 1))
    ++rechecks;
  EXPECT_EQ(3u, rechecks) << log_text;
  EXPECT_FALSE(boost::filesystem::exists(core->local_path(L"short.txt")));
  EXPECT_EQ(1u, reports->reports.size());
}

// The configuration's answer with these values (and the key every valid configuration has).
void answer_config(core_impl& core, std::int32_t error,
                   const boost::shared_ptr<const std::map<std::string, std::string>>& values) {
  // Stays null when no values are given, which is how a row asks for an answer without a
  // configuration.
  boost::shared_ptr<sarvel::datasync::sarvel_config> config;
  if (values) {
    config = boost::make_shared<sarvel::datasync::sarvel_config>();
    config->values = *values;
    // emplace leaves an existing "StableBuild" alone, so a row that brings its own value keeps it.
    config->values.emplace("StableBuild", "1");
  }
  core.on_remote_config(static_cast<core_impl::config_result>(error), config, nullptr, core_impl::config_completion());
}

// The configuration's answer sets both download limits; a failed answer keeps them.
TEST_F(download_verification_test, remote_configuration_sets_the_download_limits) {
  typedef std::map<std::string, std::string> config;
  const struct {
    const char* name;
    std::int32_t error;
    boost::shared_ptr<const config> values;
    std::uint32_t mismatch_limit;
    std::uint32_t range_limit;
  } rows[] = {
      {"both set", 0,
       boost::make_shared<config>(config{{"RetryPolicy", "2"}, {"DeltaRangeHeaderMaxLength", "100"}}), 2, 100},
      {"failed answer", 5, boost::make_shared<config>(config{{"RetryPolicy", "9"}}), 2, 100},
      {"keys absent", 0, boost::make_shared<config>(config{{"StableBuild", "1"}}), 0, 32768},
      {"set again", 0,
       boost::make_shared<config>(config{{"RetryPolicy", "4294967295"}, {"DeltaRangeHeaderMaxLength", "7"}}),
       4294967295u, 7},
      {"zero", 0, boost::make_shared<config>(config{{"RetryPolicy", "0"}, {"DeltaRangeHeaderMaxLength", "0"}}), 0,
       32768},
      {"set once more", 0, boost::make_shared<config>(config{{"RetryPolicy", "3"}, {"DeltaRangeHeaderMaxLength", "9"}}),
       3, 9},
      {"unreadable", 0,
       boost::make_shared<config>(config{{"RetryPolicy", "abc"}, {"DeltaRangeHeaderMaxLength", "-5"}}), 0, 32768},
      {"overflow", 0, boost::make_shared<config>(config{{"RetryPolicy", "4294967296"}}), 0, 32768},
      {"no configuration", 0, nullptr, 0, 32768},
  };
  // The rows share one core and depend on their order. The failed answer carries 9 yet must leave
  // the 2 and 100 of the row before it. A successful answer without usable values gives 0 and
  // 32768: 4294967295 still fits the 32-bit limit, 4294967296 does not and becomes 0. A zero range
  // length also becomes 32768, while a zero retry policy stays 0.
  for (const auto& r : rows) {
    answer_config(*core, r.error, r.values);
    EXPECT_EQ(r.mismatch_limit, core->download_mismatch_limit) << r.name;
    EXPECT_EQ(r.range_limit, core->delta_range_header_max_length) << r.name;
  }
}

// With "RetryPolicy" 2 the first two mismatches of a path end quietly and the third is reported.
TEST_F(download_verification_test, retry_policy_reports_the_mismatch_past_the_limit) {
  answer_config(*core, 0, boost::make_shared<std::map<std::string, std::string>>(
                              std::map<std::string, std::string>{{"RetryPolicy", "2"}}));
  const std::string cloud = "the listed content", served = "other served content";
  // The first two attempts raise the path's count to 1 and 2, within the limit, and leave error 6;
  // the third is past it and leaves error 1.
  const std::int32_t expected_errors[] = {6, 6, 1};
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    const std::string key = start(L"policy.txt", cloud);
    const auto partial = write_partial(key, served);
    receive(key, L"policy.txt", boost::shared_ptr<digest>());
    ASSERT_TRUE(run_until_ended(key)) << attempt;
    EXPECT_EQ(attempt == 2 ? 1u : 0u, reports->reports.size()) << attempt;
    EXPECT_EQ(expected_errors[attempt], core->trinity_index->store.find(L"policy.txt")->second.error_code())
        << attempt;
    // Quiet mismatches drop the content for a fresh fetch; the reported one keeps it.
    EXPECT_EQ(attempt == 2, boost::filesystem::exists(partial)) << attempt;
    EXPECT_FALSE(boost::filesystem::exists(core->local_path(L"policy.txt"))) << attempt;
    // Clears the error so that the next attempt's check can only be met by an error set during
    // that attempt.
    core->trinity_index->store.find(L"policy.txt")->second.set_error_code(0);
  }
  // The reported mismatch is not counted: the path keeps reporting from now on.
  EXPECT_EQ(2u, core_impl::download_mismatch_count(L"policy.txt"));
}

}  // namespace
}  // namespace sarvel::core::detail
