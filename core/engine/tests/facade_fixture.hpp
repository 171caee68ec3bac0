#pragma once
// The facade as the application makes it, with its real engine on real
// folders and its requests pointed at the emulator (the account "user" / 4711
// with its token), and user interfaces that record what they hear.
#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"

#include "core/engine/core_event_handler.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/connection_detector.hpp"
#include "core/http/rest_caller.hpp"
#include "core/engine/tests/held_transfer_managers.hpp"
#include "core/managers/transfer_managers.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"
#include "core/util/hash.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/util/client_info.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/wait_until.hpp"
#include "core/telemetry/tests/recording_telemetry_manager.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/log_text.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {

using sarvel::test::count_of;

// The user interface: counts what it hears and keeps the texts.
class recording_handler : public core_event_handler {
public:
  void on_task_event(std::int32_t kind, const boost::shared_ptr<task2>&, bool) override {
    ++task_events;
    std::lock_guard<std::mutex> lock(mutex);
    task_event_kinds.push_back(kind);
  }
  void OnDiffEvent() override { ++diff_events; }
  void on_events_available() override { ++events_available; }
  void OnConfigUpdated() override { ++config_updates; }
  void on_rivule_notification(const std::string& notification) override {
    std::lock_guard<std::mutex> lock(mutex);
    rivule.push_back(notification);
  }
  void on_share_notification_event(const std::string& folder, share_notification_type type, const std::string& user,
                                   share_notification_action_type action, const std::string& action_path,
                                   const std::string& action_url, const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex);
    shares.push_back(folder + "|" + std::to_string(static_cast<std::int32_t>(type)) + "|" + user + "|" +
                     std::to_string(static_cast<std::int32_t>(action)) + "|" + action_path + "|" + action_url + "|" +
                     name);
  }
  void on_auth_denied() override { ++auth_denied; }
  void on_trash_cleaned() override { ++trash_cleaned; }
  void on_logs_requested() override { ++logs_requested; }

  std::vector<std::string> rivule_texts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return rivule;
  }
  std::vector<std::string> share_texts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return shares;
  }
  std::vector<std::int32_t> task_kinds() const {
    std::lock_guard<std::mutex> lock(mutex);
    return task_event_kinds;
  }
  // Every call but the task events and the events-available news.
  int other_calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return diff_events + config_updates + auth_denied + trash_cleaned + logs_requested +
           static_cast<int>(rivule.size() + shares.size());
  }

  std::atomic<int> task_events{0};
  std::atomic<int> events_available{0};
  std::atomic<int> auth_denied{0};
  std::atomic<int> diff_events{0};
  std::atomic<int> config_updates{0};
  std::atomic<int> trash_cleaned{0};
  std::atomic<int> logs_requested{0};

private:
  mutable std::mutex mutex;
  std::vector<std::int32_t> task_event_kinds;
  std::vector<std::string> rivule;
  std::vector<std::string> shares;
};

class facade_fixture : public ::testing::Test {
protected:
  static constexpr const char* token = "facade-token-5a7e";
  static constexpr const char* login = "user";
  static constexpr const char* password = "secret";
  static constexpr const char* uid = "4711";

  facade_fixture() {
    // No marker of the machine decides the test mode.
    boost::filesystem::create_directories(folder.path() / L"home");
    ::SetEnvironmentVariableW(L"HOMEDRIVE", L"");
    ::SetEnvironmentVariableW(L"HOMEPATH", (folder.path() / L"home").wstring().c_str());
    root = folder.path() / L"root \x0436";
    settings = folder.path() / L"settings";
    tmp = folder.path() / L"tmp";
    boost::filesystem::create_directories(root);
    boost::filesystem::create_directories(tmp);
    sarvel::test::cloud_account account;
    account.login = login;
    account.password = password;
    account.uid = uid;
    account.token = token;
    emulator.tree().add_account(account);
    emulator.tree().require_token(token);
  }

  // The facade as the application makes it, with its requests pointed at the
  // emulator; its connection detector has found the emulator reachable.
  boost::shared_ptr<core_application> make_facade() {
    auto facade = make_emulated_facade(emulator, settings);
    // The facade's tests read which events went out: a recording manager takes the real one's place.
    const auto recording = boost::make_shared<recording_telemetry_manager>();
    facade->telemetry = recording;
    facade->engine->set_telemetry_manager(recording);
    // The facade's cases complete transfers themselves: held managers keep them.
    if (hold_downloads) facade->download_manager_for_test = [held = held_downloads] { return held; };
    facade->upload_manager_for_test = [held = held_uploads] { return held; };
    EXPECT_TRUE(facade->detector->is_connected()) << "the emulator answers the test";
    // The test asks without the account; what a test checks of the requests starts after it.
    emulator.clear_requests();
    return facade;
  }

  // The recording manager that make_facade installed.
  static boost::shared_ptr<recording_telemetry_manager> recorded_telemetry(
      const boost::shared_ptr<core_application>& facade) {
    return boost::dynamic_pointer_cast<recording_telemetry_manager>(facade->telemetry);
  }

  ClientInfo start_values() const { return emulated_start_values(token, uid, root, settings, tmp); }

  std::string read(const boost::filesystem::path& file) const {
    std::string text = sarvel::test::temp_folder::read_file(file);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }
  std::string core_log() const { return read(settings / L"core2.log"); }
  std::string engine_log() const { return read(settings / L"sync_core.log"); }

  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return sarvel::test::wait_until(done, limit);
  }

  // The texts in this order, each after the one before.
  static void expect_in_order(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t from = 0;
    for (const auto& line : lines) {
      const std::size_t at = text.find(line, from);
      ASSERT_NE(std::string::npos, at) << "missing or out of order: " << line << "\n" << text;
      from = at + line.size();
    }
  }

  sarvel::test::temp_folder folder;
  boost::filesystem::path root;
  boost::filesystem::path settings;
  boost::filesystem::path tmp;
  sarvel::test::cloud_emulator emulator;
  // False: the facade's real download manager fetches from the emulator.
  bool hold_downloads = true;
  boost::shared_ptr<held_download_manager> held_downloads = boost::make_shared<held_download_manager>();
  boost::shared_ptr<held_upload_manager> held_uploads = boost::make_shared<held_upload_manager>();
};

// The user interface: every task event it hears, with the task's state at that moment.
class task_event_recorder : public quiet_event_handler {
public:
  struct heard {
    std::int32_t kind;
    std::uint32_t id;
    std::int32_t state;
    bool idle;
    boost::shared_ptr<task2> task;
  };

  void on_task_event(std::int32_t kind, const boost::shared_ptr<task2>& task, bool idle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.push_back(heard{kind, task ? task->id : 0, task ? task->state : -1, idle, task});
  }

  std::vector<heard> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }
  // The kinds heard for one task, in order.
  std::vector<std::int32_t> kinds_of(std::uint32_t id) const {
    std::vector<std::int32_t> kinds;
    for (const auto& event : events())
      if (event.id == id) kinds.push_back(event.kind);
    return kinds;
  }
  bool has(std::int32_t kind, std::uint32_t id) const {
    const auto kinds = kinds_of(id);
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<heard> heard_;
};

// A started facade with the recorder as its interface, the network up, and the
// cloud folder "Outside" left out of the sync (uploads there are transfer tasks).
class started_facade_fixture : public facade_fixture {
protected:
  void SetUp() override {
    facade = make_facade();
    facade->configure(start_values());
    facade->set_event_handler(handler);
    ASSERT_EQ(2, facade->start(false, false));
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->network_up = true;
    facade->engine->settings->turn_off_url("Outside", root / L"Outside", md5_hash());
  }
  void TearDown() override {
    if (facade) facade->reset();
  }

  boost::shared_ptr<task2> task_of(std::uint32_t id) const {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    const auto found = facade->tasks.find(id);
    return found == facade->tasks.end() ? boost::shared_ptr<task2>() : found->second;
  }
  std::int32_t state_of(std::uint32_t id) const {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    const auto task = task_of(id);
    return task ? task->state : -1;
  }
  // Waits until the task is in the state and the interface heard the kind for it.
  bool wait_for(std::uint32_t id, std::int32_t state, std::int32_t kind) {
    return wait_until([&] { return state_of(id) == state && handler->has(kind, id); }, std::chrono::seconds(60));
  }
  // Everything posted to the facade's thread so far has run.
  void settle() {
    std::promise<void> done;
    boost::asio::post(facade->io, [&done] { done.set_value(); });
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(60)));
  }
  // A transfer held by a manager ends: success without an error; a failure stores the task's error first.
  void finish_download(std::uint32_t id, const boost::system::error_code& error = {}) {
    ASSERT_TRUE(held_downloads->requests.finish(id, error)) << "no download held for " << id;
  }
  void finish_upload(std::uint32_t id, const boost::system::error_code& error = {}) {
    ASSERT_TRUE(held_uploads->requests.finish(id, error)) << "no upload held for " << id;
  }
  void fail_with(std::uint32_t id, const core2_error& error) {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    task_of(id)->set_error(error);
  }
  boost::filesystem::path local_file(const std::wstring& name, const std::string& bytes = "content") {
    return folder.write_file(L"local\\" + name, bytes);
  }

  const boost::shared_ptr<task_event_recorder> handler = boost::make_shared<task_event_recorder>();
  boost::shared_ptr<core_application> facade;
};

}  // namespace sarvel::core::detail
