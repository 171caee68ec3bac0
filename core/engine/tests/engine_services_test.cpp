// The exclusion pattern, the services built on first use and the restore scan.
#include "core/digest/md5.hpp"
#include "core/engine/tests/kept_restore_uploads.hpp"
#include "core/http/http_client.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/common_db.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

// A database that only lists what the cloud could not restore.
class listed_restores : public common_db {
public:
  explicit listed_restores(boost::asio::io_service& io) : common_db(io) {}
  void on_database_revision(const std::string&, std::int32_t) override {}
  void refresh() override {}
  std::vector<restore_entry> restore_entries() override { return entries; }
  std::map<std::string, std::string> configuration(const std::string&) override { return {}; }
  bool save(const boost::filesystem::path&) override { return false; }
  void load(const boost::filesystem::path&) override {}
  void discard_unloaded() override {}
  std::string file_name() const override { return "~db_common"; }
  std::vector<restore_entry> entries;
};

class engine_services_test : public engine_fixture {
protected:
  engine_services_test() {
    core->setup_trinity();
    boost::filesystem::create_directories(core->sync_folder);
  }
  // A file on disk and in the index with its local digests; the MD5 the index holds may differ.
  void add_file(const std::wstring& name, const std::string& bytes, const md5_hash& indexed_md5) {
    boost::filesystem::ofstream out(core->local_path(name), std::ios::binary);
    out << bytes;
    out.close();
    boost::system::error_code error;
    trinity_item::local_item local;
    local.record = file_record(error, core->local_path(name), false);
    local.digests.assign(content_digests{indexed_md5, sha256_hash::of_data(bytes)});
    trinity_item item;
    item.local.assign(local);
    core->trinity_index->insert_path(name, item);
    core->trinity_index->reindex_entry(core->trinity_index->store.find(name));
  }
};

TEST_F(engine_services_test, the_default_pattern_excludes_system_and_temporary_items) {
  struct row {
    std::wstring path;
    bool directory;
    bool excluded;
  };
  const row rows[] = {
      {L"desktop.ini", false, true},
      {L"a\\b\\Desktop.INI", false, true},
      {L".sync", true, true},
      {L".sync\\state", false, true},
      {L"a\\.sync", true, false},
      {L"a\\.sync\\x", false, false},
      {L"photos.sync", true, false},
      {L".localized", true, true},
      {L"docs\\~$report.docx", false, true},
      {L"docs\\.~lock.report.odt#", false, true},
      {L"docs\\.~lock.report.odt", false, false},
      {L"docs\\report.docx", false, false},
  };
  // Nothing is excluded before a pattern is set.
  for (const auto& r : rows) EXPECT_FALSE(core->is_excluded(r.path, r.directory));
  core->set_exclusion_regex(default_exclusions(false));
  for (const auto& r : rows) {
    EXPECT_EQ(r.excluded, core->is_excluded(r.path, r.directory)) << boost::filesystem::path(r.path).string();
    EXPECT_EQ(r.excluded, r.directory ? core->is_excluded_directory(r.path) : core->is_excluded_file(r.path));
  }
  // The index tests with the same expression.
  EXPECT_TRUE(core->trinity_index->exclusion_regex == core->exclusion_pattern);
  // A pattern that does not compile keeps the one in force; an empty one clears it.
  take_log();
  core->set_exclusion_regex("(unclosed");
  EXPECT_TRUE(core->is_excluded(L"desktop.ini", false));
  EXPECT_NE(std::string::npos, take_log().find("Invalid exclusion pattern"));
  core->set_exclusion_regex("");
  EXPECT_FALSE(core->is_excluded(L"desktop.ini", false));
  EXPECT_FALSE(core->trinity_index->exclusion_regex);
  // Upper-case pattern text matches lower-cased paths.
  core->set_exclusion_regex("(.*/)?SECRET[.]TXT");
  EXPECT_TRUE(core->is_excluded(L"a\\Secret.txt", false));
}

TEST_F(engine_services_test, services_are_built_once) {
  EXPECT_FALSE(core->http_client_value);
  const auto client = core->http_client();
  ASSERT_TRUE(client);
  EXPECT_EQ(client, core->http_client());
  const auto stub = core->rest_stub();
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub, core->rest_stub());
  EXPECT_EQ(core->restore_uploader(), core->restore_uploader());
  const auto sender = core->restore_reporter();
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender, core->restore_reporter());
}

TEST_F(engine_services_test, the_restore_scan_offers_matching_local_copies) {
  const std::string content = "restorable content";
  const std::string other = "another content";
  // Two copies of one content: the first's indexed MD5 is wrong, the second matches.
  add_file(L"a.txt", content, md5_of_string("wrong"));
  add_file(L"b.txt", content, md5_of_string(content));
  add_file(L"c.txt", other, md5_of_string(other));
  auto db = boost::make_shared<listed_restores>(io);
  const std::string sha = sha256_hash::of_data(content).to_hex();
  const std::string other_sha = sha256_hash::of_data(other).to_hex();
  std::string upper = other_sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  db->entries = {
      {md5_of_string(content).to_hex(), sha, static_cast<std::int64_t>(content.size())},
      {md5_of_string(other).to_hex(), upper, static_cast<std::int64_t>(other.size())},      // not canonical
      {md5_of_string(other).to_hex(), other_sha, static_cast<std::int64_t>(other.size() + 1)},  // other size
      {md5_of_string(other).to_hex(), "zz", 3},
  };
  const auto kept = boost::make_shared<kept_restore_uploads>();
  core->restore_uploader_value = kept;
  core->restore_from_common_db(db);
  EXPECT_EQ(1, kept->prunes) << "each pass drops what the last one left unstarted";
  ASSERT_EQ(1u, kept->offers.size());
  EXPECT_EQ(core->local_path(L"b.txt"), kept->offers[0].path);
  EXPECT_EQ(md5_of_string(content).to_hex(), kept->offers[0].md5);
  EXPECT_EQ(sha, kept->offers[0].sha256);
  EXPECT_EQ(content.size(), kept->offers[0].size);

  // The matching record is offered once it is canonical and its size agrees.
  db->entries = {{md5_of_string(other).to_hex(), other_sha, static_cast<std::int64_t>(other.size())}};
  core->restore_from_common_db(db);
  EXPECT_EQ(2, kept->prunes);
  ASSERT_EQ(2u, kept->offers.size());
  EXPECT_EQ(core->local_path(L"c.txt"), kept->offers[1].path);

  // Nothing while the core cannot sync, nor for no database.
  core->restore_from_common_db(boost::shared_ptr<common_db>());
  core->internal_state = 0;
  db->entries = {{md5_of_string(content).to_hex(), sha, static_cast<std::int64_t>(content.size())}};
  core->restore_from_common_db(db);
  EXPECT_EQ(2, kept->prunes);
  EXPECT_EQ(2u, kept->offers.size());
}

// The road of a lost content: the listed record finds the local copy, and the
// engine's restore uploader puts it into the service's store.
TEST_F(engine_services_test, a_listed_restore_reaches_the_service) {
  sarvel::test::cloud_emulator emulator;
  emulator.tree().require_token("token");
  core->rest_stub_value = make_rest_api_stub(core->http_client(), "token", emulator.https_origin());
  const std::string content = "content the cloud lost and the computer still has";
  add_file(L"kept.txt", content, md5_of_string(content));
  const std::string sha = sha256_hash::of_data(content).to_hex();
  auto db = boost::make_shared<listed_restores>(io);
  db->entries = {{md5_of_string(content).to_hex(), sha, static_cast<std::int64_t>(content.size())}};
  core->restore_from_common_db(db);
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] {
        const auto held = emulator.tree().restored(sha);
        return held && *held == content;
      },
      std::chrono::seconds(30)));
  std::vector<std::string> chain;
  for (const auto& r : emulator.requests_seen()) {
    chain.push_back(r.method + " " + (r.path.rfind("/upload-target/", 0) == 0 ? std::string("<link>") : r.path));
    EXPECT_EQ("OAuth token", r.header("Authorization")) << r.target;
  }
  EXPECT_EQ((std::vector<std::string>{"PUT /v1/disk/restore/upload", "PUT <link>"}), chain);
  core->http_client()->cancel_all();
}

}  // namespace
}  // namespace sarvel::core::detail
