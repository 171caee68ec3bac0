#pragma once
// The managers' tests: an HTTP client on two pool threads, the emulator with a
// token it requires, and a temporary folder for the local side.
#include "core/http/http_client.hpp"
#include "core/http/tests/test_log.hpp"
#include "core/tasks/task2.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/pattern_bytes.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvel::core::detail {

using sarvel::test::pattern_bytes;

class transfer_fixture : public ::testing::Test {
protected:
  transfer_fixture() {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    emulator.tree().require_token(token);
    client = http_client::create(pool, {}, {});
    client->set_log(http_log.stream());
  }
  ~transfer_fixture() override { client->cancel_all(); }

  boost::shared_ptr<task2> download_task(const std::string& cloud_path, const std::wstring& local_name,
                                         std::int32_t type = 2) {
    auto task = boost::make_shared<task2>(type, ++last_id);
    task->cloud_path = cloud_path;
    task->path = local / local_name;
    task->state = 2;
    return task;
  }


  std::vector<sarvel::test::request_record> requests_to(const std::string& prefix) const {
    std::vector<sarvel::test::request_record> out;
    for (const auto& r : emulator.requests_seen())
      if (r.path.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
    return out;
  }

  const std::string token = "tok-secret-77";
  thread_pool pool;
  sarvel::test::cloud_emulator emulator;
  test::test_log http_log;
  boost::shared_ptr<http_client> client;
  sarvel::test::temp_folder local;
  std::uint32_t last_id = 0;
};

}  // namespace sarvel::core::detail
