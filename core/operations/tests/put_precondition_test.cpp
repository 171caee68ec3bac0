// An upload whose precondition the cloud refuses (412): nothing was stored, so the
// upload does not end as done; the cloud's item is asked for and the path reduced
// again with what stands there.
#include "core/operations/tests/operations_fixture.hpp"

#include "core/digest/md5.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "core/upload/tests/upload_test_content.hpp"

#include <boost/filesystem/fstream.hpp>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

constexpr std::uint32_t both_ready = trinity_item::local_ready | trinity_item::cloud_ready;

std::string md5_hex_of(const std::string& bytes) { return md5_of_data(bytes.data(), bytes.size()).to_hex(); }

const std::string earlier = upload_test_noise(9000, 1);
const std::string fresh = upload_test_noise(3000, 2);
const std::string foreign = upload_test_noise(5000, 3);

struct refused_row {
  const char* what;
  const wchar_t* name;
  std::string cloud;        // what the cloud holds unseen by the index; empty: nothing
  bool own_earlier;         // the cloud's file is this engine's own earlier upload, its body sent whole
  bool scripted;            // the emulator answers the first PUT 412 whatever it holds
  std::string cloud_after;  // what the cloud must end with
  std::string if_match;     // the precondition of the PUT that stored it; empty: "If-None-Match: *"
};

void PrintTo(const refused_row& r, std::ostream* out) { *out << r.what; }

const refused_row refused_rows[] = {
    // An earlier PUT of the disk's former content landed after the index looked: the new
    // content goes up over it, against its MD5.
    {"own_earlier_upload", L"own.bin", earlier, true, false, fresh, md5_hex_of(earlier)},
    // A file of another writer: the index learns it and it is not replaced blindly.
    {"another_writers_file", L"foreign.bin", foreign, false, false, foreign, ""},
    // A 412 while the cloud holds nothing: the cloud is asked, finds nothing, and the upload
    // goes again.
    {"nothing_there", L"nothing.bin", "", false, true, fresh, ""},
};

class put_precondition_test : public operations_fixture, public ::testing::WithParamInterface<refused_row> {
protected:
  put_precondition_test() {
    core->setup_upload();
    boost::filesystem::create_directories(core->tmp_path());
    core->trinity_index->set_start_flags(true, true, true);
    core->trinity_index->store.end()->second.flags |= both_ready;
  }

  // The disk's file, indexed with its digests; the index knows no cloud item at the path.
  void index_new_file(const std::wstring& name, const std::string& bytes) {
    const boost::filesystem::path file = core->sync_folder / name;
    boost::filesystem::ofstream(file, std::ios::binary) << bytes;
    trinity_item item;
    trinity_item::local_item local;
    local.record = file_record(file, false);
    local.digests = digests_ptr(content_digests{md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes)});
    item.local.assign(local);
    item.flags = both_ready;
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
    store_upload_digest(*core, bytes);
  }

  void reduce(const std::wstring& name) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->on_upload_action(entry(name));
  }

  bool uploads_left(const std::wstring& name) {
    return !core->find_task_key(boost::filesystem::path(name), core_impl::upload_task::kind_tag()).empty();
  }
};

}  // namespace

TEST_P(put_precondition_test, a_refused_upload_asks_the_cloud_and_goes_up_over_what_it_finds) {
  const refused_row& r = GetParam();
  const std::string cloud_path = boost::filesystem::path(r.name).generic_string();
  if (!r.cloud.empty()) emulator.tree().put_file(cloud_path, r.cloud);
  if (r.scripted) {
    sarvel::test::fault refused;
    refused.kind = sarvel::test::fault::status_at_head;
    refused.status_code = 412;
    refused.method = "PUT";
    refused.path_prefix = "/disk/" + cloud_path;
    emulator.script_next_fault(refused);
  }
  index_new_file(r.name, fresh);
  if (r.own_earlier) core->trinity_index->add_confirmed_upload(boost::filesystem::path(r.name), sha256_hash(r.cloud));
  emulator.clear_requests();
  take_log();
  reduce(r.name);
  const std::string quoted = "\"" + cloud_path + "\"";
  // Done when the cloud holds what it must and no upload is left, or, for the other writer's
  // file, when the index has learned it.
  const bool settled = run_until([&] {
    if (uploads_left(r.name)) return false;
    const auto stored = emulator.tree().content(cloud_path);
    if (!stored || *stored != r.cloud_after) return false;
    if (r.cloud_after != fresh) {
      const auto e = entry(r.name);
      return e != core->trinity_index->store.end() && e->second.remote.is_real() &&
             e->second.remote_sha256() == sha256_hash(r.cloud_after);
    }
    return true;
  }, std::chrono::seconds(20));
  const std::string text = take_log();
  EXPECT_TRUE(settled) << text;
  const auto stored = emulator.tree().content(cloud_path);
  ASSERT_TRUE(stored) << text;
  EXPECT_EQ(*stored, r.cloud_after) << text;
  // The refused PUT is not a success.
  const std::size_t refused = text.find("PUT " + quoted + " 412 - Precondition failed\n");
  ASSERT_NE(refused, std::string::npos) << text;
  const std::string ending = "Ending <upload of " + quoted + "> : ";
  const std::size_t end_line = text.find(ending, refused);
  ASSERT_NE(end_line, std::string::npos) << text;
  EXPECT_EQ(text.substr(end_line, text.find('\n', end_line) - end_line), ending + "finished and removed with error")
      << text;
  // The cloud was asked what stands there.
  bool asked = false;
  for (const auto& seen : requests("PROPFIND")) asked = asked || seen.path == "/disk/" + cloud_path;
  EXPECT_TRUE(asked) << text;
  // Whatever stored the content did so against the right precondition.
  if (r.cloud_after == fresh) {
    bool stored_by_put = false;
    for (const auto& seen : requests("PUT")) {
      if (seen.body_size != fresh.size()) continue;
      stored_by_put = true;
      EXPECT_EQ(seen.header("If-Match"), r.if_match) << text;
      EXPECT_EQ(seen.header("If-None-Match"), r.if_match.empty() ? "*" : "") << text;
    }
    EXPECT_TRUE(stored_by_put) << text;
  } else {
    for (const auto& seen : requests("PUT")) EXPECT_EQ(seen.body_size, 0u) << "a body over another writer's file";
  }
}

INSTANTIATE_TEST_SUITE_P(rows, put_precondition_test, ::testing::ValuesIn(refused_rows),
                         [](const ::testing::TestParamInfo<refused_row>& info) { return std::string(info.param.what); });

}  // namespace sarvel::core::detail
