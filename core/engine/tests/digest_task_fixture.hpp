#pragma once
// A core with its index over a real sync root, an open digest bank in its
// data folder and the digest task bound; the test thread runs the core's
// strand, the worker pool reads the files.
#include "core/digest/digest.hpp"
#include "core/digest/digest_bank.hpp"
#include "core/engine/core_impl.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>

namespace sarvel::core::detail {

class digest_task_fixture : public indexed_engine_fixture {
protected:
  digest_task_fixture() {
    core->quota_known = true;
    // Retries of 5 seconds take 50 ms here.
    core->test_clock_scale = 0.01;
    core->setup_digests();
    boost::filesystem::create_directories(core->data_path);
    std::atomic<bool> opened{false};
    core->bank->async_open(core->data_path, [&opened](const boost::system::error_code& e) {
      EXPECT_FALSE(e);
      opened = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!opened && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(opened);
  }

  bool run_until(const std::function<bool()>& done, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Runs the core until no task is left and every bank write has ended.
  bool settle() {
    return run_until([this] { return core->tasks->empty() && core->async_set.empty(); });
  }

  std::string request(const std::wstring& name, const file_record& record,
                      const core_impl::duration& delay = boost::posix_time::seconds(0)) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    return core->request_digest(boost::filesystem::path(name), record, delay);
  }

  // An index entry with only a local side.
  trinity::iterator add_local(const std::wstring& name, const file_record& record) {
    trinity_item item;
    trinity_item::local_item local;
    local.record = record;
    item.local.assign(local);
    const trinity::iterator at = core->trinity_index->insert_path(boost::filesystem::path(name), item);
    core->trinity_index->reindex_entry(at);
    return at;
  }
  // An index entry whose cloud version holds `cloud`.
  trinity::iterator add_with_cloud(const std::wstring& name, const file_record& record, const std::string& cloud) {
    trinity_item item;
    trinity_item::local_item local;
    local.record = record;
    item.local.assign(local);
    const content_digests digests{md5_of_data(cloud.data(), cloud.size()), sha256_hash(cloud)};
    item.remote.assign(trinity_item::remote_item(md5_of_data(name.data(), name.size() * sizeof(wchar_t)), "",
                                                 item_kind_word::kind_file, 0, "v1", cloud.size(),
                                                 digests_ptr(digests)));
    const trinity::iterator at = core->trinity_index->insert_path(boost::filesystem::path(name), item);
    core->trinity_index->reindex_entry(at);
    return at;
  }

  static boost::shared_ptr<digest> build_digest(const std::string& bytes) {
    auto d = boost::make_shared<digest>(digest_block_size(bytes.size()), bytes.size());
    boost::iostreams::filtering_ostream out;
    out.push(digest_build_sink(d));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.reset();
    return d;
  }
  // The bank holds the digest of `bytes` as a content without a file.
  void bank_holds(const std::string& bytes) {
    std::atomic<bool> added{false};
    core->bank->async_add_content(build_digest(bytes), [&added](const boost::system::error_code& e) {
      EXPECT_FALSE(e);
      added = true;
    });
    ASSERT_TRUE(run_until([&] { return added.load(); }));
  }

  static std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return bytes;
  }
};

}  // namespace sarvel::core::detail
