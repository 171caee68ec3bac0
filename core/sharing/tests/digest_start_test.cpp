// The digest bank opens over the data folder before the index state is read,
// whether or not it opens; the user's exclusion list reaches the index and
// stays across a replaced index; cloud paths are traced as far as the index knows them.
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include "core/digest/digest.hpp"
#include "core/digest/digest_bank.hpp"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

digest_ptr content_digest(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (char& c : content) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  auto d = boost::make_shared<digest>(digest_block_size(content.size()), content.size());
  digest_build_sink sink(d);
  sink.write(content.data(), content.size());
  sink.close();
  return d;
}

class digest_start_test : public indexed_engine_fixture {
protected:
  digest_start_test() {
    core->trinity_index->loaded = false;
    core->on_state_installed_hook = [this] { ++installs; };
  }
  bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      run();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // A bank of an earlier run left this content in the data folder.
  void store_in_bank(const fs::path& data, const digest_ptr& d) {
    boost::asio::io_service bank_io;
    digest_bank earlier(bank_io, nullptr);
    boost::system::error_code result(1, boost::system::generic_category());
    bool done = false;
    earlier.async_open(data, [&](const boost::system::error_code& e) {
      result = e;
      done = true;
    });
    while (!done) bank_io.run_one();
    ASSERT_FALSE(result) << result.message();
    done = false;
    earlier.async_add_content(d, [&](const boost::system::error_code& e) {
      result = e;
      done = true;
    });
    while (!done) bank_io.run_one();
    ASSERT_FALSE(result) << result.message();
    earlier.close();
  }

  int installs = 0;
};

TEST_F(digest_start_test, the_state_is_read_once_the_bank_has_answered) {
  struct case_t {
    const char* name;
    bool data_is_file;  // the bank cannot open a file
    const char* line;
  };
  const case_t cases[] = {
      {"folder", false, "Digest bank initialized"},
      {"file", true, "Failed to initialize digest bank"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = folder.path() / (std::string("data_") + c.name);
    const digest_ptr stored = content_digest(40000, 7);
    if (c.data_is_file) {
      folder.write_file(data.filename().wstring(), "not a folder");
    } else {
      fs::create_directories(data);
      store_in_bank(data, stored);
    }
    core->data_path = data;
    core->trinity_index->loaded = false;
    installs = 0;
    take_log();
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->initialize_digests();
      EXPECT_EQ(1u, core->async_set.count("initialize-digests")) << "a stop waits for the bank";
    }
    ASSERT_TRUE(wait_until([&] { return installs == 1 && core->async_set.empty(); }));
    EXPECT_TRUE(core->trinity_index->loaded);
    const std::string text = take_log();
    const std::size_t line = text.find(c.line);
    ASSERT_NE(std::string::npos, line) << text;
    EXPECT_EQ(c.data_is_file, text.find("Digest bank initialized") == std::string::npos) << text;
    // The bank's digests are there for the index's first reads.
    EXPECT_EQ(!c.data_is_file, core->bank->contains(stored->sha256));
  }
}

class recorded_exclusions : public user_exclusion_source {
public:
  void records_of(const std::string& cloud_path, std::vector<record>& out) const override {
    out.push_back(record{1, cloud_path});
  }
};

TEST_F(digest_start_test, the_exclusion_list_reaches_the_index_and_outlives_its_replacement) {
  const auto list = std::make_shared<recorded_exclusions>();
  core->set_exclusion_patterns(list);
  EXPECT_EQ(list, core->trinity_index->user_exclusions);
  // The index is built anew (a reset of the engine) and handed the core's objects again.
  core->trinity_index.reset(new trinity(&log));
  core->setup_trinity();
  EXPECT_EQ(list, core->trinity_index->user_exclusions);
  core->set_exclusion_patterns(nullptr);
  EXPECT_EQ(nullptr, core->trinity_index->user_exclusions);
}

class synced_prefix_test : public indexed_engine_fixture {
protected:
  // A folder entry whose cloud side is the synced record, with these flags.
  void synced_folder(const std::wstring& name, std::uint32_t flags = 0) {
    file_record record;
    record.kind_word.assign(item_kind_word::kind_directory, flags | (1u << 2));
    add_synced(name, record);
  }
  void cloud_only(const std::wstring& name, const std::string& cloud_name, std::uint32_t flags) {
    trinity_item item(trinity_item::remote_item(md5_hash(), cloud_name, item_kind_word::kind_directory, flags, ""));
    core->trinity_index->insert_path(fs::path(name), item);
  }
  void local_only(const std::wstring& name) {
    trinity_item::local_item local;
    local.record.kind_word.assign(item_kind_word::kind_directory, 1u << 2);
    core->trinity_index->insert_path(fs::path(name), trinity_item(local));
  }
};

TEST_F(synced_prefix_test, the_walk_stops_at_unknown_names_and_at_ending_nodes) {
  synced_folder(L"a");
  synced_folder(L"a\\b");
  synced_folder(L"a\\b\\c");
  cloud_only(L"shared", "", 1u << 5);
  cloud_only(L"shared\\deep", "", 0);
  synced_folder(L"mounted", 1u << 6);
  synced_folder(L"mounted\\deep");
  local_only(L"local");
  local_only(L"local\\deep");
  cloud_only(L"renamed_here", "Cloud Name", 0);
  cloud_only(L"renamed_here\\x", "", 0);
  struct case_t {
    const char* cloud_path;
    const wchar_t* local;
    const char* prefix;
  };
  const case_t cases[] = {
      {"a/b/c", L"a\\b\\c", "a/b/c"},
      {"a/missing/c", L"a", "a"},
      {"a/b/", L"a\\b", "a/b"},
      {"shared/deep", L"shared", "shared"},  // flag 5 on the cloud side
      {"mounted/deep", L"mounted", "mounted"},  // flag 6 on the synced record
      {"local/deep", L"local", "local"},  // no cloud side at all
      {"renamed_here/x", L"", ""},  // the local name is not the cloud's
      {"unknown/a", L"", ""},
      {"", L"", ""},
  };
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.cloud_path);
    const auto reached = core->find_synced_prefix(c.cloud_path);
    EXPECT_EQ(fs::path(c.local), reached.first);
    EXPECT_EQ(c.prefix, reached.second);
  }
}

}  // namespace
}  // namespace sarvel::core::detail
