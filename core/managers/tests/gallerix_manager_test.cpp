// The unlimited-photo listing against the emulator: which parameters a run
// sends, how pages follow their keys, and how a run ends on a page that adds
// nothing, a failed or damaged page, or a page of files without its key.
#include "core/managers/gallerix_manager.hpp"

#include "core/managers/tests/transfer_fixture.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using namespace std::chrono_literals;

const char* const listing_path = "/v1/disk/gallerix/resources/last-modified";

struct handover {
  std::vector<gallerix_item> items;
  std::string key;
};

class gallerix_manager_test : public transfer_fixture {
protected:
  gallerix_manager_test() { stub = make_rest_api_stub(client, token, emulator.https_origin()); }

  boost::shared_ptr<gallerix_manager_impl> make_manager(const std::string& key) {
    return boost::make_shared<gallerix_manager_impl>(
        pool.get_io_service(), stub, key, [this](const gallerix_manager::item_list& items, const std::string& next) {
          std::lock_guard<std::mutex> lock(mutex);
          handovers.push_back({std::vector<gallerix_item>(items->begin(), items->end()), next});
        });
  }
  std::size_t handover_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return handovers.size();
  }
  // The next hand-over, or a failure when none comes.
  std::optional<handover> await(std::size_t count) {
    if (!test::wait_until([&] { return handover_count() >= count; }, 30s)) {
      ADD_FAILURE() << "no hand-over " << count;
      return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return handovers[count - 1];
  }
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : requests_to(listing_path)) {
      const auto question = r.target.find('?');
      out.push_back(question == std::string::npos ? std::string() : r.target.substr(question + 1));
    }
    return out;
  }
  void put_photos(int count, const std::string& modified = "2026-01-01T00:00:00Z") {
    for (int i = 1; i <= count; ++i)
      emulator.put_gallerix_file("gallerix:/2026/p" + std::to_string(i) + ".jpg", pattern_bytes(100 + i, i), modified);
  }
  static test::fault page_body(const std::string& body, unsigned times = 1) {
    test::fault f;
    f.kind = test::fault::replace_body;
    f.method = "GET";
    f.times = times;
    f.body = body;
    return f;
  }
  static std::vector<std::string> names(const handover& h) {
    std::vector<std::string> out;
    for (const auto& item : h.items) out.push_back(item.name);
    return out;
  }

  boost::shared_ptr<rest_api_stub> stub;
  std::mutex mutex;
  std::vector<handover> handovers;
};

// The parameters of a run: a start date for a first run of what changes from
// now on, none for the whole area, the kept key alone once there is one.
TEST_F(gallerix_manager_test, the_first_request_of_a_run) {
  struct row {
    const char* name;
    std::string key;
    bool whole;
    std::string expected;  // a regular expression of the query
  };
  const row rows[] = {
      {"no key, from now on", "", false, "start_date=\\d{4}-\\d\\d-\\d\\dT\\d\\d(%3A|:)\\d\\d(%3A|:)\\d\\dZ"},
      {"no key, the whole area", "", true, ""},
      {"a kept key, from now on", "gk-0", false, "iteration_key=gk-0"},
      {"a kept key, the whole area", "gk-0", true, "iteration_key=gk-0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    emulator.clear_requests();
    const std::size_t before = handover_count();
    make_manager(r.key)->list(r.whole);
    const auto done = await(before + 1);
    ASSERT_TRUE(done);
    const auto sent = queries();
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(std::regex_match(sent[0], std::regex(r.expected))) << sent[0];
    EXPECT_TRUE(done->items.empty());
    EXPECT_EQ("gk-0", done->key);
  }
}

// Pages follow their keys in order until one adds no file; a later run goes on
// from the kept key; a call during a run does nothing.
TEST_F(gallerix_manager_test, pages_follow_their_keys_and_a_run_ends_at_an_empty_page) {
  emulator.set_gallerix_page_size(2);
  put_photos(5);
  auto manager = make_manager("");
  manager->list(true);
  manager->list(true);
  const auto first = await(1);
  ASSERT_TRUE(first);
  EXPECT_EQ((std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"}), names(*first));
  EXPECT_EQ("gk-5", first->key);
  EXPECT_EQ((std::vector<std::string>{"", "iteration_key=gk-2", "iteration_key=gk-4", "iteration_key=gk-5"}), queries())
      << "the second call during the run sent nothing";
  const gallerix_item& p1 = first->items.front();
  EXPECT_EQ("gallerix:/2026/p1.jpg", p1.cloud_path);
  EXPECT_EQ(101u, p1.size);
  EXPECT_EQ(test::hex_digest(EVP_sha256(), pattern_bytes(101, 1)), p1.sha256);
  EXPECT_EQ(0u, p1.link.rfind(emulator.https_origin() + test::cloud_emulator::download_link_prefix(), 0)) << p1.link;

  emulator.clear_requests();
  emulator.put_gallerix_file("gallerix:/2026/p2.jpg", "edited");
  manager->list(false);
  const auto second = await(2);
  ASSERT_TRUE(second);
  EXPECT_EQ((std::vector<std::string>{"p2.jpg"}), names(*second));
  EXPECT_EQ(6u, second->items.front().size);
  EXPECT_EQ("gk-6", second->key);
  EXPECT_EQ((std::vector<std::string>{"iteration_key=gk-5", "iteration_key=gk-6"}), queries());
}

// How a run ends on a page it cannot follow: the items of the earlier pages
// and the key of the last good page are handed over, and the next run starts
// from that key.
TEST_F(gallerix_manager_test, a_run_ends_at_a_page_it_cannot_follow) {
  const std::string file = "{\"type\":\"file\",\"name\":\"x.jpg\",\"sha256\":\"aa\",\"size\":3,\"path\":\"gallerix:/x.jpg\","
                           "\"file\":\"https://127.0.0.1/x\"}";
  struct row {
    const char* name;
    std::optional<test::fault> second_page;
    std::vector<std::string> items;
    std::string key;
    std::size_t requests;
  };
  test::fault unavailable;
  unavailable.status_code = 503;
  unavailable.method = "GET";
  const row rows[] = {
      {"a failed page", unavailable, {"p1.jpg", "p2.jpg"}, "gk-2", 2},
      {"a page without items", page_body("{\"iteration_key\":\"gk-9\"}"), {"p1.jpg", "p2.jpg"}, "gk-2", 2},
      {"an element without a type", page_body("{\"iteration_key\":\"gk-9\",\"items\":[" + file + ",{\"name\":\"y\"}]}"),
       {"p1.jpg", "p2.jpg"}, "gk-2", 2},
      {"a file without a name", page_body("{\"iteration_key\":\"gk-9\",\"items\":[{\"type\":\"file\"}]}"),
       {"p1.jpg", "p2.jpg"}, "gk-2", 2},
      {"a page that is no JSON", page_body("{\"items\":["), {"p1.jpg", "p2.jpg"}, "gk-2", 2},
      // Asked again with the same parameters, it would add its files for ever.
      {"files without a key, for ever", page_body("{\"items\":[" + file + "]}", 0), {"p1.jpg", "p2.jpg", "x.jpg"},
       "gk-2", 2},
      {"only other kinds", page_body("{\"iteration_key\":\"gk-9\",\"items\":[{\"type\":\"dir\",\"name\":\"d\"}]}"),
       {"p1.jpg", "p2.jpg"}, "gk-9", 2},
  };
  emulator.set_gallerix_page_size(2);
  put_photos(4);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    emulator.clear_requests();
    emulator.clear_faults();
    const std::size_t before = handover_count();
    auto manager = make_manager("gk-0");
    // The first page is the model's; the fault waits for the second.
    test::fault f = *r.second_page;
    f.path_prefix = listing_path;
    test::fault pass = page_body(std::string());
    pass.kind = test::fault::add_headers;
    pass.path_prefix = listing_path;
    pass.method = "GET";
    emulator.script_next_fault(pass);
    emulator.script_next_fault(f);
    manager->list(true);
    const auto done = await(before + 1);
    ASSERT_TRUE(done);
    EXPECT_EQ(r.items, names(*done));
    EXPECT_EQ(r.key, done->key);
    EXPECT_EQ(r.requests, queries().size());
    emulator.clear_faults();

    // The next run starts from the handed-over key.
    emulator.clear_requests();
    manager->list(true);
    ASSERT_TRUE(await(before + 2));
    ASSERT_FALSE(queries().empty());
    EXPECT_EQ("iteration_key=" + r.key, queries().front());
  }
}

// Values a file element leaves out are empty or zero; the order of the answer stays.
TEST_F(gallerix_manager_test, a_file_without_its_optional_values) {
  emulator.script_fault(listing_path,
                        page_body("{\"iteration_key\":\"gk-1\",\"items\":[{\"type\":\"file\",\"name\":\"b.jpg\"},"
                                  "{\"type\":\"file\",\"name\":\"a.jpg\",\"size\":7}]}"));
  auto manager = make_manager("");
  manager->list(true);
  const auto done = await(1);
  ASSERT_TRUE(done);
  ASSERT_EQ(2u, done->items.size());
  const gallerix_item& b = done->items[0];
  EXPECT_EQ("b.jpg", b.name);
  EXPECT_EQ("", b.sha256);
  EXPECT_EQ("", b.cloud_path);
  EXPECT_EQ("", b.link);
  EXPECT_EQ(0u, b.size);
  EXPECT_EQ("a.jpg", done->items[1].name);
  EXPECT_EQ(7u, done->items[1].size);
}

}  // namespace
}  // namespace sarvel::core::detail
