// The log upload against the emulator's log store: the body and name that
// arrive, the outcome lines, the file's removal, and a facade that is gone.
#include "core/engine/facade_log_upload.hpp"

#include "core/http/http_client.hpp"
#include "core/http/tests/test_log.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "core/util/text.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

// Stands for the facade: its mutex and its core log.
class recording_owner : public log_upload_owner {
public:
  void run_locked(const std::function<void()>& step) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    step();
  }
  std::ostream& core_log() override { return log_; }
  std::string text() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return log_.str();
  }

private:
  std::recursive_mutex mutex_;
  std::ostringstream log_;
};

class facade_log_upload_test : public ::testing::Test {
protected:
  facade_log_upload_test() {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    client = http_client::create(pool, {}, {});
    client->set_log(http_log.stream());
  }
  ~facade_log_upload_test() override {
    client->cancel_all();
    client->set_log(nullptr);
  }

  boost::filesystem::path make_zip(const std::wstring& name, const std::string& bytes) {
    return folder.write_file(name, bytes);
  }

  static bool wait_until(const std::function<bool()>& condition) {
    return sarvel::test::wait_until(condition, std::chrono::seconds(30), std::chrono::milliseconds(10));
  }

  std::string store() const { return emulator.https_origin() + "/store_log"; }

  thread_pool pool;
  test::cloud_emulator emulator;
  test::temp_folder folder;
  test::test_log http_log;
  boost::shared_ptr<http_client> client;
};

TEST_F(facade_log_upload_test, outcomes_are_logged_and_the_file_removed) {
  std::string zip_bytes = "PK\x03\x04";
  for (int i = 0; zip_bytes.size() < 300000; ++i) zip_bytes += static_cast<char>(i * 13);
  test::fault refused;
  refused.kind = test::fault::status;
  refused.status_code = 500;
  refused.method = "PUT";
  test::fault moved;  // a redirect would carry the logs elsewhere: not followed
  moved.kind = test::fault::status;
  moved.status_code = 307;
  moved.method = "PUT";
  moved.headers = {{"Location", emulator.https_origin() + "/elsewhere"}};
  struct {
    const char* what;
    std::wstring name;
    boost::optional<test::fault> answer;
    std::string line_head;
    std::size_t stored;
  } cases[] = {
      {"stored", L"logs \u00e9&1.zip", boost::none, "UPLOAD_LOGSOK", 1},
      {"refused", L"logs-2.zip", refused, "UPLOAD_LOGS\a  ERROR 500", 1},
      {"redirected", L"logs-3.zip", moved, "UPLOAD_LOGS\a  ERROR 307", 1},
  };
  for (const auto& c : cases) {
    auto owner = boost::make_shared<recording_owner>();
    emulator.clear_requests();
    if (c.answer) emulator.script_fault("/store_log", *c.answer);
    const auto zip = make_zip(c.name, zip_bytes);
    upload_logs(owner, *client, zip, store());
    ASSERT_TRUE(wait_until([&] { return !owner->text().empty(); })) << c.what;
    const std::string utf8 = wide_to_utf8(zip.wstring());
    std::string escaped;
    for (char ch : utf8) escaped += ch == '&' ? std::string("&&") : std::string(1, ch);
    EXPECT_EQ(c.line_head + ", \"\"" + escaped + "\"\"\n", owner->text()) << c.what;
    // The line is written as the answer comes; the file goes just after it.
    EXPECT_TRUE(wait_until([&] { return !boost::filesystem::exists(zip); })) << c.what;
    EXPECT_EQ(c.stored, emulator.stored_logs().size()) << c.what;
    std::size_t puts = 0;
    for (const auto& r : emulator.requests_seen()) {
      EXPECT_EQ("/store_log", r.path) << c.what;
      if (r.method != "PUT") continue;
      ++puts;
      EXPECT_EQ(wide_to_utf8(c.name), r.header("X-Filename")) << c.what;
      EXPECT_EQ(zip_bytes.size(), r.body_size) << c.what;
    }
    EXPECT_EQ(1u, puts) << c.what;
    emulator.clear_faults();
  }
  const auto stored = emulator.stored_logs();
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("logs \xc3\xa9&1.zip", stored[0].file_name);
  EXPECT_TRUE(stored[0].bytes == zip_bytes);
}

TEST_F(facade_log_upload_test, lines_of_each_outcome) {
  const boost::filesystem::path zip(L"C:\\Users\\u\\AppData\\logs.zip");
  const std::string tail = ", \"\"C:\\Users\\u\\AppData\\logs.zip\"\"\n";
  const auto with_status = [](std::int32_t status) {
    return boost::make_shared<generic_response_info>(status, sarvel::core::http::http_headers(), std::string());
  };
  const boost::system::error_code refused(10061, boost::system::system_category());
  struct {
    boost::system::error_code error;
    boost::shared_ptr<generic_response_info> response;
    std::string line;
  } cases[] = {
      {{}, with_status(200), "UPLOAD_LOGSOK" + tail},
      {{}, with_status(299), "UPLOAD_LOGSOK" + tail},
      {{}, with_status(199), "UPLOAD_LOGS\a  ERROR 199" + tail},
      {{}, with_status(404), "UPLOAD_LOGS\a  ERROR 404" + tail},
      {{}, nullptr, ""},
      {refused, nullptr, "UPLOAD_LOGS\a  ERROR " + refused.message() + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, logs_uploaded_line(c.error, c.response, zip));
}

TEST_F(facade_log_upload_test, a_facade_gone_before_the_answer_keeps_the_file) {
  const auto zip = make_zip(L"kept.zip", "PK");
  auto owner = boost::make_shared<recording_owner>();
  boost::weak_ptr<recording_owner> watched = owner;
  upload_logs(owner, *client, zip, store());
  owner.reset();
  ASSERT_TRUE(watched.expired());
  ASSERT_TRUE(wait_until([&] { return emulator.stored_logs().size() == 1; }));
  // A later upload's line shows the client has answered since.
  auto second = boost::make_shared<recording_owner>();
  upload_logs(second, *client, make_zip(L"second.zip", "PK"), store());
  ASSERT_TRUE(wait_until([&] { return !second->text().empty(); }));
  EXPECT_TRUE(boost::filesystem::exists(zip));
  // The completion itself, with the facade gone.
  on_logs_uploaded(watched, {},
                   boost::make_shared<generic_response_info>(200, sarvel::core::http::http_headers(), std::string()),
                   zip);
  EXPECT_TRUE(boost::filesystem::exists(zip));
}

}  // namespace
}  // namespace sarvel::core::detail
