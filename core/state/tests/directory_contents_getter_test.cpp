#include "core/state/directory_contents_getter.hpp"

#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace sarvel::core::detail {
namespace {

// Records what the getter tells the index.
class getter_recording_hooks : public cloud_index_hooks {
public:
  void on_index_snapshot(bool success, const cloud_item_ptr&, std::uint64_t revision) override {
    add("snapshot " + std::string(success ? "ok " : "failed ") + std::to_string(revision));
  }
  void on_index_deltas(bool success, const cloud_change_map& changes, std::uint64_t revision, std::uint64_t,
                       std::int32_t status) override {
    add("deltas " + std::string(success ? "ok " : "failed ") + std::to_string(revision) + " " +
        std::to_string(status) + " changes " + std::to_string(changes.size()));
  }
  void on_diff_page(bool snapshot) override { add(snapshot ? "page snapshot" : "page deltas"); }
  void apply_cloud_tree(const cloud_item_ptr&, const std::string& revision) override { add("apply " + revision); }
  void on_cloud_item_changed(const std::string& path, const boost::posix_time::ptime&, bool,
                             const std::string&) override {
    add("changed " + path);
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& c : calls()) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

private:
  void add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class getter_counting_telemetry : public telemetry_events {
public:
  void count_event_id(std::uint64_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[id];
  }
  void report_event_id_with_param(std::uint64_t id, const std::string&) override { count_event_id(id); }
  std::uint64_t count(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(id);
    return it == counts_.end() ? 0 : it->second;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::uint64_t> counts_;
};

// A stream the getter writes from the HTTP thread while the test reads it.
class getter_log_buffer : public std::stringbuf {
public:
  std::string text() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return str();
  }

protected:
  int sync() override { return 0; }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::stringbuf::overflow(c);
  }

private:
  std::recursive_mutex mutex_;
};

template <class F>
bool getter_wait_for(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

struct getter_fixture {
  getter_fixture() : log(&log_buffer) {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    emulator.tree().put_file("a/b.txt", "bytes of b");
    emulator.tree().put_file("a/c/d.txt", "d");
    emulator.tree().put_file("e.txt", "eee");
    emulator.tree().set_snapshot_page_size(2);
    client = http_client::create(pool, {}, {});
    stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin());
    getter = make();
  }
  ~getter_fixture() { client->cancel_all(); }

  boost::shared_ptr<directory_contents_getter_impl> make() {
    return boost::make_shared<directory_contents_getter_impl>(pool.get_io_service(), stub, telemetry, &log, hooks);
  }
  bool idle_and_valid() {
    return getter->with_tree([](cloud_tree& t) { return t.valid() && !t.updating(); });
  }

  thread_pool pool;
  test::cloud_emulator emulator;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<getter_counting_telemetry> telemetry = boost::make_shared<getter_counting_telemetry>();
  boost::shared_ptr<getter_recording_hooks> hooks = boost::make_shared<getter_recording_hooks>();
  getter_log_buffer log_buffer;
  std::ostream log;
  boost::shared_ptr<directory_contents_getter_impl> getter;
};

TEST(directory_contents_getter_test, snapshot_pages_then_deltas_keep_the_tree_current) {
  getter_fixture f;
  std::atomic<std::uint64_t> updated{0};
  f.getter->set_updated_handler([&updated](std::uint64_t revision) { updated = revision; });
  f.getter->request_update();  // revision 0: a snapshot first
  ASSERT_TRUE(getter_wait_for([&] { return f.idle_and_valid(); })) << f.log_buffer.text();
  const std::uint64_t first = f.emulator.tree().revision();
  EXPECT_EQ(first, updated.load());
  EXPECT_EQ(std::to_string(first), f.getter->revision_text());
  // Six items (root, a, a/b.txt, a/c, a/c/d.txt, e.txt) in pages of two.
  EXPECT_EQ(1u, f.telemetry->count(5304));
  EXPECT_EQ(3u, f.telemetry->count(5301));
  EXPECT_EQ(1u, f.telemetry->count(5303));
  EXPECT_EQ(1u, f.telemetry->count(5310));
  EXPECT_EQ(2u, f.hooks->count("page snapshot"));
  EXPECT_EQ(1u, f.hooks->count("snapshot ok " + std::to_string(first)));
  EXPECT_EQ(1u, f.hooks->count("apply " + std::to_string(first)));
  f.getter->with_tree([](cloud_tree& t) {
    EXPECT_EQ(cloud_file, t.find("a/c/d.txt")->type);
    EXPECT_EQ(10, t.find("a/b.txt")->size);
    EXPECT_EQ(cloud_directory, t.find("a/c")->type);
    return 0;
  });
  const std::string log = f.log_buffer.text();
  EXPECT_NE(std::string::npos, log.find("DIFF request_snapshot\n"));
  EXPECT_NE(std::string::npos, log.find("DIFF request_snapshot, revision " + std::to_string(first) + "\n"));
  EXPECT_NE(std::string::npos, log.find("DIFF snapshot updated, revision " + std::to_string(first) + "\n"));
  const auto snapshot_bodies = [&] {
    std::vector<std::string> bodies;
    for (const auto& r : f.emulator.requests_seen())
      if (r.path == "/v1/disk/resources/snapshot") bodies.push_back(r.body);
    return bodies;
  }();
  ASSERT_EQ(3u, snapshot_bodies.size());
  EXPECT_EQ("", snapshot_bodies[0]);
  EXPECT_EQ("{\"iteration_key\": \"k2\"}", snapshot_bodies[1]);

  // Another client changes the disk: the deltas bring it in.
  f.emulator.tree().put_file("new.txt", "fresh");
  f.emulator.tree().remove("e.txt");
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return updated.load() == f.emulator.tree().revision(); }))
      << f.log_buffer.text();
  f.getter->with_tree([](cloud_tree& t) {
    EXPECT_EQ(cloud_file, t.find("new.txt")->type);
    EXPECT_NE(cloud_file, t.find("e.txt")->type);
    return 0;
  });
  EXPECT_TRUE(getter_wait_for([&] { return f.hooks->count("changed new.txt") > 0; }));
  EXPECT_EQ(2u, f.telemetry->count(5310));
}

TEST(directory_contents_getter_test, deltas_410_twice_around_a_snapshot_marks_deltas_unavailable) {
  getter_fixture f;
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.idle_and_valid(); }));
  test::fault gone;
  gone.status_code = 410;
  gone.times = 2;
  f.emulator.script_fault("/v1/disk/resources/deltas", gone);
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.getter->deltas_unavailable(); })) << f.log_buffer.text();
  EXPECT_EQ(1u, f.telemetry->count(5308));
  EXPECT_EQ(1u, f.telemetry->count(5309));
  EXPECT_EQ(2u, f.telemetry->count(5303));
  EXPECT_NE(std::string::npos, f.log_buffer.text().find("DIFF on_deltas, ERROR: no deltas. 410 -> snapshot -> 410.\n"));
  EXPECT_EQ(2u, f.hooks->count("deltas failed"));

  // A snapshot page answered 500 tells the core and leaves the tree idle.
  test::fault broken;
  broken.status_code = 500;
  f.emulator.script_fault("/v1/disk/resources/snapshot", broken);
  directory_contents_getter_impl::on_cloud_revision(0, f.getter);
  ASSERT_TRUE(getter_wait_for([&] { return f.telemetry->count(5302) == 1; }));
  ASSERT_TRUE(getter_wait_for([&] { return !f.getter->with_tree([](cloud_tree& t) { return t.updating(); }); }));
  EXPECT_FALSE(f.getter->deltas_unavailable());
  EXPECT_EQ(1u, f.hooks->count("snapshot failed"));
}

TEST(directory_contents_getter_test, snapshot_file_round_trip_and_damaged_files) {
  getter_fixture f;
  test::temp_folder folder;
  // Nothing to save yet: revision 0.
  EXPECT_FALSE(save_cloud_snapshot_file(*f.getter, folder.path().string()));
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.idle_and_valid(); }));
  ASSERT_TRUE(save_cloud_snapshot_file(*f.getter, folder.path().string())) << f.log_buffer.text();
  // Unchanged: the second save writes nothing.
  EXPECT_FALSE(save_cloud_snapshot_file(*f.getter, folder.path().string()));
  std::vector<std::string> names;
  for (const auto& e : boost::filesystem::directory_iterator(folder.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"~core_snapshot3"}, names);

  const std::string file = (folder / L"~core_snapshot3").string();
  auto loaded = f.make();
  loaded->load_snapshot(file);
  EXPECT_EQ(std::to_string(f.emulator.tree().revision()), loaded->revision_text());
  loaded->with_tree([](cloud_tree& t) {
    EXPECT_TRUE(t.loaded());
    EXPECT_EQ(10, t.find("a/b.txt")->size);
    return 0;
  });

  // Damaged copies empty the tree; the change handler still reaches the core.
  const std::string bytes = test::temp_folder::read_file(file);
  for (const std::string& damaged : {bytes.substr(0, bytes.size() / 2), std::string("not an archive"),
                                     [&] { std::string b = bytes; b[40] ^= 0x5a; b[41] ^= 0x7f; return b; }()}) {
    const auto path = folder.write_file(L"damaged", damaged);
    auto getter = f.make();
    getter->load_snapshot(path.string());
    EXPECT_EQ("", getter->revision_text());
    getter->with_tree([](cloud_tree& t) {
      EXPECT_EQ(0u, t.revision());
      EXPECT_FALSE(t.loaded());
      return 0;
    });
  }
  EXPECT_NE(std::string::npos, f.log_buffer.text().find("DIFF ERROR loading - "));
  auto getter = f.make();
  getter->load_snapshot(folder.write_file(L"damaged2", "junk").string());
  getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return getter->with_tree([](cloud_tree& t) { return t.valid() && !t.updating(); }); }));
  f.emulator.tree().put_file("after.txt", "x");
  getter->request_update();
  EXPECT_TRUE(getter_wait_for([&] { return f.hooks->count("changed after.txt") > 0; })) << f.log_buffer.text();

  // A save that cannot write leaves no temporary file.
  const auto missing = folder.path() / "no such folder";
  f.emulator.tree().put_file("later.txt", "y");
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.getter->with_tree([](cloud_tree& t) { return t.needs_save(); }); }));
  EXPECT_FALSE(save_cloud_snapshot_file(*f.getter, missing.string()));
  EXPECT_FALSE(boost::filesystem::exists(missing));
  EXPECT_NE(std::string::npos, f.log_buffer.text().find("DIFF ERROR saving - cannot open file "));
}

}  // namespace
}  // namespace sarvel::core::detail
