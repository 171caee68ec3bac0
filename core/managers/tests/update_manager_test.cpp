// The update check against the emulator: which channel and configuration
// records it reads, when the rollout offers the build, and how the installer
// is fetched without the token, resumed, verified and fetched once more.
#include "core/managers/update_manager.hpp"

#include "core/fs/path_rules.hpp"
#include "core/managers/tests/digest_texts.hpp"
#include "core/managers/tests/loaded_configuration.hpp"
#include "core/managers/tests/transfer_fixture.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/common_db.hpp"
#include "core/state/disk_info.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {
namespace {

using namespace std::chrono_literals;
using transfer_test::sha256_hex;
using update_result_ptr = update_manager_impl::params_ptr;
using config_values = std::vector<std::pair<std::string, std::string>>;

const char* const update_offer_path = "/v1/disk/clients/win86/installer";

class update_manager_test : public transfer_fixture {
protected:
  update_manager_test() {
    stub = make_rest_api_stub(client, token, emulator.https_origin());
    manager = boost::make_shared<update_manager_impl>(pool.get_io_service(), client, emulator.https_origin());
    installer_url = emulator.put_client_file("Sarvel30Setup_x86.exe", installer);
  }
  ~update_manager_test() override { EXPECT_TRUE(test::log_holds_no_secret(http_log.text(), {token})); }

  // The common configuration after one DataSync cycle, as the facade hands it
  // over.
  boost::shared_ptr<common_db> load_configuration() {
    return transfer_test::loaded_configuration(stub, pool.get_io_service(), *db_log.stream());
  }

  boost::shared_ptr<disk_info> load_disk_info() {
    auto info = make_disk_info(stub, pool.get_io_service());
    auto done = std::make_shared<std::promise<void>>();
    info->refresh_config(
        [done](boost::shared_ptr<disk_info>) {
          try {
            done->set_value();
          } catch (const std::future_error&) {
          }
        },
        true);
    EXPECT_EQ(std::future_status::ready, done->get_future().wait_for(20s));
    return info;
  }

  // Where the update service puts it, in the user's temporary folder.
  static constexpr const wchar_t* installer_name = L"{E2ACF85C-A9B6-4331-A065-3A910BA42B07}\\Sarvel30Setup_x86.exe";
  boost::filesystem::path installer_file() const { return local / installer_name; }

  // What the update service fills in.
  update_manager::update_params params() const {
    update_manager::update_params p;
    p.token = token;
    p.update_group = 500;
    p.current_build = 2489;
    p.installer_path = path_to_utf8(installer_file());
    p.download = true;
    return p;
  }

  test::cloud_emulator::installer_offer newer_offer() const {
    return {std::string("3.0.9.2500"), sha256_hex(installer), installer_url};
  }

  // Starts a check whose completion fills the future.
  std::future<update_result_ptr> start(update_manager::update_params p) {
    auto done = std::make_shared<std::promise<update_result_ptr>>();
    p.completion = [done](const update_result_ptr& result) { done->set_value(result); };
    manager->check(p);
    return done->get_future();
  }
  update_result_ptr run(const update_manager::update_params& p) {
    auto result = start(p);
    if (result.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return nullptr;
    }
    return result.get();
  }

  std::vector<test::request_record> installer_gets() const {
    return requests_to(test::cloud_emulator::client_file_prefix());
  }

  const std::string installer = pattern_bytes(200000, 3);
  std::string installer_url;
  test::test_log db_log;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<update_manager_impl> manager;
};

TEST_F(update_manager_test, the_rollout_decides_which_newer_build_is_fetched) {
  struct case_row {
    const char* name;
    test::cloud_emulator::installer_offer offer;
    config_values config;
    std::int32_t current_build;
    std::int32_t update_group;
    std::int32_t server_build;
    std::int32_t cfg_group;
    std::int32_t cfg_stable;
    bool downloaded;
  };
  const auto offer = newer_offer();
  const auto with_version = [&](std::optional<std::string> version) {
    auto o = offer;
    o.version = std::move(version);
    return o;
  };
  const config_values rollout{{"UpdateGroup", "500"}, {"StableBuild", "3.0.8.2489"}};
  const case_row cases[] = {
      {"a client on the stable build inside the group", offer, rollout, 2489, 500, 2500, 500, 2489, true},
      {"a client on the stable build just outside the group", offer, rollout, 2489, 501, 2500, 500, 2489, false},
      {"a client on another build, whatever its group", offer, rollout, 2400, 9999, 2500, 500, 2489, true},
      {"three numbers name build 9, which is not newer", with_version("3.0.9"), rollout, 2489, 500, 9, -1, 0, false},
      {"a word for the build offers nothing", with_version("3.0.9.next"), rollout, 2489, 500, 0, -1, 0, false},
      {"no version offers nothing", with_version(std::nullopt), rollout, 2489, 500, 0, -1, 0, false},
      {"the running build is not newer", with_version("3.0.8.2489"), rollout, 2489, 500, 2489, -1, 0, false},
      {"no stable build in the configuration", offer, {{"UpdateGroup", "500"}}, 2489, 1, 2500, 500, 0, false},
      {"a stable build that is no number",
       offer,
       {{"UpdateGroup", "500"}, {"StableBuild", "soon"}},
       2400,
       1,
       2500,
       500,
       0,
       false},
      {"a group that is no number",
       offer,
       {{"UpdateGroup", "all"}, {"StableBuild", "2489"}},
       2400,
       1,
       2500,
       -1,
       2489,
       false},
      {"no configuration at all", offer, {}, 2400, 1, 2500, -1, 0, false},
      {"no SHA-256 in the offer", {offer.version, std::nullopt, offer.file}, rollout, 2400, 1, 2500, -1, 0, false},
      {"no file in the offer", {offer.version, offer.sha256, std::nullopt}, rollout, 2400, 1, 2500, -1, 0, false},
      {"a file link that does not parse",
       {offer.version, offer.sha256, std::string("https://[::1")},
       rollout,
       2400,
       1,
       2500,
       500,
       2489,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::filesystem::remove_all(installer_file().parent_path());
    emulator.clear_requests();
    emulator.set_installer_offer("stable", c.offer);
    emulator.datasync().set_client_configuration("", c.config);
    const auto configuration = load_configuration();  // the manager holds it weakly
    manager->set_sources(nullptr, configuration);
    auto p = params();
    p.current_build = c.current_build;
    p.update_group = c.update_group;
    const auto result = run(p);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error.failed()) << result->error.to_string();
    EXPECT_EQ(c.server_build, result->server_build);
    EXPECT_EQ(c.cfg_group, result->cfg_update_group);
    EXPECT_EQ(c.cfg_stable, result->cfg_stable_build);
    EXPECT_EQ(c.downloaded, result->downloaded);
    EXPECT_EQ(c.offer.sha256.value_or(""), result->sha256);
    EXPECT_EQ(c.offer.file.value_or(""), result->file);
    EXPECT_EQ(c.downloaded ? 1u : 0u, installer_gets().size());
    EXPECT_EQ(c.downloaded, boost::filesystem::exists(installer_file()));
    if (c.downloaded) {
      EXPECT_TRUE(installer == test::temp_folder::read_file(installer_file())) << "the installer's bytes";
    }
  }
}

TEST_F(update_manager_test, the_prefix_chooses_channel_and_configuration_records) {
  struct case_row {
    const char* name;
    std::string prefix;                    // the caller's
    std::optional<std::string> db_prefix;  // the account's "config_db_prefix";
                                           // unset: no disk information
    const char* channel;
    std::string records;  // the configuration records that must be read
  };
  const case_row cases[] = {
      {"test mode keeps its prefix over the account's", "test", std::string("staff"), "alpha", "test"},
      {"a staff account", "", std::string("staff"), "beta", "staff"},
      {"an ordinary account", "", std::string("sarvel_config"), "stable", "sarvel_config"},
      {"no disk information", "", std::nullopt, "stable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::filesystem::remove_all(installer_file().parent_path());
    // Only the expected channel offers, and only the expected records allow it.
    for (const char* channel : {"alpha", "beta", "stable"})
      emulator.set_installer_offer(channel, channel == std::string(c.channel)
                                                ? newer_offer()
                                                : test::cloud_emulator::installer_offer{std::string("1.0.0.1")});
    for (const char* mode : {"", "test", "staff", "sarvel_config"})
      emulator.datasync().set_client_configuration(
          mode, mode == c.records ? config_values{{"UpdateGroup", "500"}, {"StableBuild", "2489"}} : config_values{});
    boost::shared_ptr<disk_info> info;
    if (c.db_prefix) {
      emulator.tree().set_client_config("config_db_prefix", "\"" + *c.db_prefix + "\"");
      info = load_disk_info();
    }
    const auto configuration = load_configuration();
    manager->set_sources(info, configuration);
    emulator.clear_requests();
    auto p = params();
    p.prefix = c.prefix;
    const auto result = run(p);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error.failed()) << result->error.to_string();
    EXPECT_TRUE(result->downloaded);
    EXPECT_EQ(c.records, result->prefix);
    const auto offers = requests_to(update_offer_path);
    ASSERT_EQ(1u, offers.size());
    EXPECT_EQ(std::string(update_offer_path) + "?build=" + c.channel, offers[0].target);
    EXPECT_EQ("OAuth " + token, offers[0].header("Authorization"));
  }
}

TEST_F(update_manager_test, the_installer_is_verified_resumed_and_fetched_once_more) {
  struct case_row {
    const char* name;
    std::function<void()> setup;
    bool downloaded;
    const char* method;  // of the error; empty: none
    std::optional<int> core2_code;
    std::int32_t http_status;
    std::size_t file_gets;
    std::int32_t attempts;
    const char* first_range;  // the first file GET's "Range"
  };
  const auto wrong_bytes = [this](unsigned times) {
    return [this, times] {
      test::fault f;
      f.kind = test::fault::replace_body;
      f.body = pattern_bytes(200000, 9);
      f.times = times;
      emulator.script_fault(std::string(test::cloud_emulator::client_file_prefix()) + "Sarvel30Setup_x86.exe", f);
    };
  };
  const auto left_on_disk = [this](std::size_t size) {
    return [this, size] { local.write_file(installer_name, installer.substr(0, size)); };
  };
  const std::string file_path = std::string(test::cloud_emulator::client_file_prefix()) + "Sarvel30Setup_x86.exe";
  const case_row cases[] = {
      {"a clean download", [] {}, true, "", std::nullopt, 0, 1, 0, ""},
      {"wrong bytes once are fetched again", wrong_bytes(1), true, "", std::nullopt, 0, 2, 1, ""},
      {"wrong bytes twice fail", wrong_bytes(2), false, "update_manager_impl.on_hash_calculated", 9, 0, 2, 1, ""},
      {"a file left complete goes straight to verification", left_on_disk(200000), true, "", std::nullopt, 0, 1, 0,
       "bytes=200000-"},
      {"a file left half is completed", left_on_disk(100000), true, "", std::nullopt, 0, 1, 0, "bytes=100000-"},
      {"a file left with a wrong tail is fetched again",
       [&] {
         left_on_disk(150000)();
         auto bytes = test::temp_folder::read_file(installer_file());
         bytes[149999] ^= 0x55;
         local.write_file(installer_name, bytes);
       },
       true, "", std::nullopt, 0, 2, 1, "bytes=150000-"},
      {"a refused file fails with its status and link",
       [&] {
         test::fault f;
         f.kind = test::fault::status;
         f.status_code = 404;
         f.body = "gone";
         emulator.script_fault(file_path, f);
       },
       false, "update_manager_impl.on_update_downloaded", 3, 404, 1, 0, ""},
      {"a failing offer request",
       [&] {
         test::fault f;
         f.kind = test::fault::status;
         f.status_code = 503;
         emulator.script_fault(update_offer_path, f);
       },
       false, "update_manager_impl.on_update_version", 3, 0, 0, 0, ""},
  };
  emulator.set_installer_offer("stable", newer_offer());
  emulator.datasync().set_client_configuration("", {{"UpdateGroup", "500"}, {"StableBuild", "2489"}});
  const auto configuration = load_configuration();  // the manager holds it weakly
  manager->set_sources(nullptr, configuration);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::filesystem::remove_all(installer_file().parent_path());
    emulator.clear_faults();
    emulator.clear_requests();
    c.setup();
    const auto result = run(params());
    ASSERT_TRUE(result);
    EXPECT_EQ(c.downloaded, result->downloaded);
    EXPECT_EQ(c.method, result->error.method);
    EXPECT_EQ(c.core2_code.has_value(), result->error.failed()) << result->error.to_string();
    if (c.core2_code) {
      EXPECT_EQ(make_core2_error_code(*c.core2_code), result->error.code);
    }
    EXPECT_EQ(c.http_status, result->error.http_status);
    if (c.http_status) {
      EXPECT_EQ(installer_url, result->error.details);
      EXPECT_EQ("gone", result->error.text);
    }
    EXPECT_EQ(c.attempts, result->download_attempts);
    // A verified installer stays; wrong bytes never do.
    EXPECT_EQ(c.downloaded, boost::filesystem::exists(installer_file()));
    if (c.downloaded) {
      EXPECT_TRUE(installer == test::temp_folder::read_file(installer_file())) << "the installer's bytes";
    }
    const auto gets = installer_gets();
    ASSERT_EQ(c.file_gets, gets.size());
    for (const auto& get : gets) EXPECT_FALSE(get.has_header("Authorization")) << "the installer needs no token";
    if (!gets.empty()) {
      EXPECT_EQ(c.first_range, gets[0].header("Range"));
    }
    EXPECT_TRUE(emulator.unfired_faults().empty());
  }
  bool tagged = false;
  for (const auto& line : http_log.lines()) tagged = tagged || line.compare(0, 7, "UPDATE ") == 0;
  EXPECT_TRUE(tagged) << http_log.text();
}

TEST_F(update_manager_test, one_check_at_a_time_until_stop) {
  emulator.set_installer_offer("stable", newer_offer());
  emulator.datasync().set_client_configuration("", {{"UpdateGroup", "500"}, {"StableBuild", "2489"}});
  const auto configuration = load_configuration();  // the manager holds it weakly
  manager->set_sources(nullptr, configuration);
  test::fault stall;
  stall.kind = test::fault::stall;
  stall.duration = 1500ms;
  emulator.script_fault(std::string(test::cloud_emulator::client_file_prefix()) + "Sarvel30Setup_x86.exe", stall);
  emulator.clear_requests();

  auto first = start(params());
  ASSERT_TRUE(test::wait_until([&] { return installer_gets().size() == 1; }, 20000ms));
  auto ignored = std::make_shared<std::atomic<int>>(0);
  auto second = params();
  second.completion = [ignored](const update_result_ptr&) { ++*ignored; };
  manager->check(second);
  EXPECT_EQ(1u, requests_to(update_offer_path).size()) << "a check while one downloads does nothing";

  // After stop a new check runs beside the old one, whose completion still
  // comes.
  manager->stop();
  auto third_params = params();
  third_params.installer_path = path_to_utf8(local / L"other" / L"Sarvel30Setup_x86.exe");
  auto third = start(third_params);
  ASSERT_EQ(std::future_status::ready, first.wait_for(30s));
  ASSERT_EQ(std::future_status::ready, third.wait_for(30s));
  EXPECT_TRUE(first.get()->downloaded);
  EXPECT_TRUE(third.get()->downloaded);
  EXPECT_EQ(2u, requests_to(update_offer_path).size());
  EXPECT_EQ(0, ignored->load()) << "the ignored check never completes";
}

}  // namespace
}  // namespace sarvel::core::detail
