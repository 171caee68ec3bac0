// The whole engine driven through the facade alone, as the user interface
// drives it: sign-in, start, initial sync both ways, a local edit, and stops
// with open steps; checked from outside, on the disk, in the logs and in the
// emulator's cloud.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/digest/md5.hpp"
#include "core/protocol/oauth_manager.hpp"
#include "core/state/common_db.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/build_values.hpp"
#include "core/util/hash.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"
#include "tools/cloud_emulator/index_endpoint.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"
#include "tools/test_support/log_secrets.hpp"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

std::string e2e_noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// By the wide name: the sync folder's name holds a letter outside the code page.
void e2e_write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A tree as path (generic, UTF-8) to content, folders as "<folder>".
using e2e_tree = std::map<std::string, std::string>;
const char e2e_folder[] = "<folder>";

// The same tree with each content told by its size and digest: a failure stays readable.
e2e_tree e2e_described(const e2e_tree& tree) {
  e2e_tree out;
  for (const auto& [path, content] : tree)
    out[path] = content == e2e_folder ? content
                                      : std::to_string(content.size()) + " bytes, sha256 " +
                                            sha256_hash::of_data(content).to_hex().substr(0, 16);
  return out;
}

class facade_end_to_end_test : public facade_fixture {
protected:
  // The facade spaces its lists of the cloud's operations 5 s apart, and every
  // index request after the first waits for a list: a quarter second here,
  // unless a case counts the engine's steps around the index as they fall
  // with the real spacing. Set before configure makes the tracker.
  boost::shared_ptr<core_application> make_facade() {
    auto facade = facade_fixture::make_facade();
    if (!real_operation_list_spacing) facade->operations_timing.list_spacing = std::chrono::milliseconds(250);
    return facade;
  }
  bool real_operation_list_spacing = false;

  // The sync folder without the data folder.
  e2e_tree local_tree() const {
    e2e_tree out;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
      if (it->path().filename() == L".sync") {
        it.disable_recursion_pending();
        continue;
      }
      const std::string name = wide_to_utf8(fs::relative(it->path(), root).generic_wstring());
      out[name] = fs::is_directory(it->path()) ? std::string(e2e_folder) : sarvel::test::temp_folder::read_file(it->path());
    }
    return out;
  }
  e2e_tree cloud_tree() {
    e2e_tree out;
    for (const auto& e : emulator.tree().all_entries()) {
      const auto content = emulator.tree().content(e.path);
      out[e.path] = e.directory ? std::string(e2e_folder) : (content ? *content : std::string());
    }
    return out;
  }
  // The engine's last published state line is "Core IDLE".
  bool engine_idle() const {
    const std::string text = engine_log();
    const auto at = text.rfind(" Core ");
    return at != std::string::npos && text.compare(at, 11, " Core IDLE\n") == 0;
  }
  // Text of the engine log written after `from` bytes (without CRs).
  std::string engine_log_after(std::size_t from) const {
    const std::string text = engine_log();
    return from < text.size() ? text.substr(from) : std::string();
  }
  bool signed_in_start(const boost::shared_ptr<core_application>& facade) {
    facade->configure(start_values());
    facade->set_event_handler(handler);
    if (!migrate_emulated_state_files(facade, root)) return false;
    return facade->start(true, true) == core_application::application_state_started;
  }
  // Requests that carry a file body: PUTs and GETs of items (no query).
  std::vector<std::string> body_transfers() const {
    std::vector<std::string> out;
    for (const auto& r : emulator.requests_seen()) {
      const bool item = r.path.rfind("/disk/", 0) == 0 && r.target.find('?') == std::string::npos;
      if (item && (r.method == "PUT" || r.method == "GET")) out.push_back(r.method + " " + r.target);
    }
    return out;
  }
  std::set<std::string> open_steps(const boost::shared_ptr<core_application>& facade) {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    std::set<std::string> keys;
    for (const auto& key : facade->engine->async_set) keys.insert(core_impl::printable_task_key(key));
    return keys;
  }

  // The engine's core events of the push road. The facade starts the engine
  // without an event sink; the test hands it one, as a user of the core would.
  struct core_event_record {
    std::mutex mutex;
    std::vector<core_event> events;
  };
  void record_core_events(const boost::shared_ptr<core_application>& facade) {
    const auto record = core_events;
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    facade->engine->event_sink =
        boost::make_shared<core_impl::event_sink_function>([record](const core_event_list& list) {
          std::lock_guard<std::mutex> guard(record->mutex);
          for (const auto& e : list)
            if (e.event == 5 || e.event == 7 || e.event == 19 || e.event == 26 || e.event == 27)
              record->events.push_back(e);
        });
  }
  // One line per core event: the kind, then a share event's type, folder pair,
  // user and item, or the text and the number.
  std::vector<std::string> core_event_lines() const {
    std::lock_guard<std::mutex> guard(core_events->mutex);
    std::vector<std::string> lines;
    for (const auto& e : core_events->events) {
      std::string line = std::to_string(e.event);
      if (e.event == 19)
        line += " " + std::to_string(e.share_event_type()) + " '" + e.folder() + "' '" + e.folder_text() + "' '" +
                e.user() + "' '" + e.path().text + "'";
      else
        line += " '" + e.text + "' " + std::to_string(e.number);
      lines.push_back(line);
    }
    return lines;
  }
  void clear_core_events() {
    std::lock_guard<std::mutex> guard(core_events->mutex);
    core_events->events.clear();
  }
  std::size_t core_events_like(const std::string& line) const {
    const auto lines = core_event_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Started, idle, and the channel up: its first text (a ping) confirmed the subscription.
  void start_with_channel(const boost::shared_ptr<core_application>& facade) {
    emulator.push().set_model_pushes(true);
    ASSERT_TRUE(signed_in_start(facade));
    record_core_events(facade);
    ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();
    ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
    emulator.push().ping(60);
    ASSERT_TRUE(wait_until([&] {
      boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
      return facade->engine->environment.push_state_code == 5038 && facade->engine->push_state_timer;
    })) << "the first text confirmed the subscription";
    ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();
  }
  // Requests recorded after the emulator's sequence number `after` that `fits` takes, in order.
  std::vector<sarvel::test::request_record> requests_after(
      std::uint64_t after, const std::function<bool(const sarvel::test::request_record&)>& fits) const {
    std::vector<sarvel::test::request_record> out;
    for (const auto& r : emulator.requests_seen())
      if (r.sequence > after && fits(r)) out.push_back(r);
    return out;
  }
  static bool index_or_deltas(const sarvel::test::request_record& r) {
    return sarvel::test::is_index_request(r) || (r.method == "GET" && r.path == "/v1/disk/resources/deltas");
  }
  // The snapshot of the notifications database's "meta" collection ("@" sent raw or escaped).
  static bool unviewed_count_request(const sarvel::test::request_record& r) {
    return r.method == "GET" && r.path.find("notifications_disk/snapshot") != std::string::npos &&
           r.target.find("collection_id=meta") != std::string::npos;
  }

  const boost::shared_ptr<recording_handler> handler = boost::make_shared<recording_handler>();
  const std::shared_ptr<core_event_record> core_events = std::make_shared<core_event_record>();
};

// The login dialog's road: a token from the OAuth endpoint through the
// facade's own client, then configure and start; every request carries the
// account and the identification, and no log keeps the token.
TEST_F(facade_end_to_end_test, signs_in_starts_and_keeps_the_token_out_of_every_log) {
  auto facade = make_facade();
  // The token host is a value of the build: the emulator's CONNECT proxy serves it.
  facade->set_proxy({"http://127.0.0.1:" + std::to_string(emulator.proxy_port()), "", ""});
  std::promise<oauth_token_result> granted;
  const auto manager = facade->make_oauth_manager();
  ASSERT_TRUE(manager);
  const auto pending = manager->request_token(
      {login, password, sarvel::util::build_values::oauth_client_id(),
       sarvel::util::build_values::oauth_client_secret(), "", ""},
      [&granted](const oauth_token_result& result) { granted.set_value(result); });
  auto answer = granted.get_future();
  ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(60))) << "no token answer";
  const oauth_token_result result = answer.get();
  ASSERT_EQ(oauth_token_result::token_received, result.kind) << result.error_description;
  facade->set_no_proxy();

  ClientInfo info = start_values();
  info.token = result.access_token;
  info.uid = result.uid;
  EXPECT_EQ(token, info.token);
  EXPECT_EQ(uid, info.uid);
  facade->configure(info);
  facade->set_event_handler(handler);
  ASSERT_TRUE(migrate_emulated_state_files(facade, root));
  emulator.clear_requests();
  EXPECT_EQ(2, facade->start(true, true));
  ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();

  const std::string core_text = core_log();
  const std::string start_tail = ", token: 1, settings_folder: " + wide_to_utf8(settings.wstring()) +
                                 ", tmp_folder: " + wide_to_utf8(tmp.wstring()) +
                                 ", sync_folder: " + wide_to_utf8(root.wstring()) + "\n";
  expect_in_order(core_text, {"Starting (3.0.8.2489), uid: 4711" + start_tail, "APP: application_state_starting\n",
                              "APP: application_state_started\n"});
  const std::string engine_text = engine_log();
  // The engine's version text is its own value, not the install information.
  EXPECT_TRUE(std::regex_search(engine_text, std::regex(R"(\d{5}-\d{6}\.\d{3} Starting( \(3\.0\.8\.2489\))?, uid: 4711\n)")))
      << engine_text;
  expect_in_order(engine_text, {", uid: 4711\n",
                                "Process id: " + std::to_string(::GetCurrentProcessId()) + "\n",
                                "Install id: abcd9876543210FEDCBA9876543210FE\n", "Use REST diffs: 0, deltas: 0\n",
                                "Syncing enabled\n", "Core IDLE\n"});
  const std::regex prefixed(R"(\d{5}-\d{6}\.\d{3} .*)");
  for (const auto& text : {core_text, engine_text}) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) EXPECT_TRUE(std::regex_match(line, prefixed)) << line;
  }

  const std::string agent = ClientInfo::ToJson(facade->client_info);
  EXPECT_TRUE(std::regex_search(agent, std::regex(R"(^Sarvel \{.*"session_id":"[0-9a-f]{32}")"))) << agent;
  const auto seen = emulator.requests_seen();
  std::size_t engine_requests = 0;
  for (const auto& request : seen) {
    // The push subscription carries the token in its query, as its service requires.
    if (request.path == "/v2/subscribe/websocket") continue;
    EXPECT_EQ(std::string("OAuth ") + token, request.header("Authorization")) << request.method << " " << request.target;
    EXPECT_EQ(agent, request.header("User-Agent")) << request.target;
    engine_requests += request.path == "/" || request.path.rfind("/disk", 0) == 0;
  }
  EXPECT_GT(engine_requests, 0u) << "the engine asked the cloud";

  facade->reset();
  // Every log and archive the facade and the engine wrote, in both folders.
  std::size_t logs = 0;
  for (const fs::path& top : {settings, root})
    for (fs::recursive_directory_iterator it(top), end; it != end; ++it) {
      const std::wstring name = it->path().filename().wstring();
      const bool archive = name.size() > 3 && name.compare(name.size() - 3, 3, L".gz") == 0;
      if (!archive && it->path().extension() != L".log") continue;
      std::string text = sarvel::test::temp_folder::read_file(it->path());
      if (archive) {
        std::string unpacked;
        ASSERT_TRUE(sarvel::test::gzip_decompress(text, unpacked)) << it->path().string();
        text = unpacked;
      }
      ++logs;
      EXPECT_TRUE(sarvel::test::log_holds_no_secret(text, {token})) << it->path().string();
    }
  EXPECT_GE(logs, 2u) << "core2.log and sync_core.log at least";
}

// A cloud tree and a different local tree end as their union on both sides;
// the excluded local files stay local, a cloud name the disk cannot hold gets
// a local name of its own; a new facade on the same folders moves no body again.
TEST_F(facade_end_to_end_test, initial_sync_makes_the_union_and_a_restart_moves_nothing) {
  auto& cloud = emulator.tree();
  const e2e_tree cloud_side = {
      {"Docs", e2e_folder},
      {"Docs/Reports 2024", e2e_folder},
      {"Docs/Reports 2024/Q1", e2e_folder},
      {"Docs/Reports 2024/Q1/summary of Q1.txt", "three levels down"},
      {"Docs/empty.txt", ""},
      {"Empty folder", e2e_folder},
      {"\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", e2e_folder},                                 // "Фото"
      {"\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE/\xD1\x81\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA 1.bin",  // "снимок 1.bin"
       e2e_noise(150000, 1)},
  };
  for (const auto& [path, content] : cloud_side)
    if (content == e2e_folder)
      cloud.make_folder(path);
    else
      cloud.put_file(path, content);
  cloud.put_file("a:b", "a name the disk cannot hold");

  const e2e_tree local_side = {
      {"Local notes", e2e_folder},
      {"Local notes/deeper", e2e_folder},
      {"Local notes/deeper/\xC3\xBCn\xC3\xAF code.txt", "local, two levels down"},  // "ünï code.txt"
      {"local empty.txt", ""},
      {"Local empty folder", e2e_folder},
      {"big local.bin", e2e_noise(300000, 2)},
  };
  const e2e_tree excluded = {
      {"desktop.ini", "[.ShellClassInfo]\r\n"}, {"Local notes/~$x.docx", "owner file"}, {".~lock.x#", "lock"}};
  for (const e2e_tree* side : {&local_side, &excluded})
    for (const auto& [path, content] : *side)
      if (content == e2e_folder)
        fs::create_directories(root / utf8_to_wide(path));
      else
        e2e_write(root / utf8_to_wide(path), content);

  e2e_tree both = cloud_side;
  both.insert(local_side.begin(), local_side.end());
  e2e_tree expected_cloud = both, expected_local = both;
  // The cloud keeps its name; the local item is named as the disk can hold it.
  expected_cloud["a:b"] = "a name the disk cannot hold";
  expected_local["a-b"] = "a name the disk cannot hold";
  expected_local.insert(excluded.begin(), excluded.end());

  auto facade = make_facade();
  ASSERT_TRUE(signed_in_start(facade));
  // Everything expected has arrived; what else the cloud got is compared below.
  const auto arrived = [&] {
    const e2e_tree now = cloud_tree();
    for (const auto& [path, content] : expected_cloud) {
      const auto found = now.find(path);
      if (found == now.end() || found->second != content) return false;
    }
    return local_tree() == expected_local && engine_idle();
  };
  ASSERT_TRUE(wait_until(arrived, std::chrono::seconds(120))) << engine_log();
  EXPECT_EQ(e2e_described(expected_cloud), e2e_described(cloud_tree()));
  EXPECT_EQ(e2e_described(expected_local), e2e_described(local_tree()));
  // The cloud's digests are those of the local files.
  for (const auto& e : cloud.all_entries()) {
    if (e.directory) continue;
    const std::string local_name = e.path == "a:b" ? std::string("a-b") : e.path;
    const std::string bytes = sarvel::test::temp_folder::read_file(root / utf8_to_wide(local_name));
    EXPECT_EQ(sha256_hash::of_data(bytes).to_hex(), e.sha256) << e.path;
    EXPECT_EQ(md5_of_string(bytes).to_hex(), e.md5) << e.path;
  }
  // Excluded files never reach the service, not even as a question.
  for (const auto& r : emulator.requests_seen()) {
    const std::string path = sarvel::test::percent_decode(r.path);
    for (const char* name : {"desktop.ini", "~$x.docx", ".~lock.x#"})
      EXPECT_EQ(std::string::npos, path.find(name)) << r.method << " " << r.target;
    EXPECT_EQ(std::string::npos, path.find("a-b")) << "the local name stays local: " << r.method << " " << r.target;
  }
  const DWORD attributes = ::GetFileAttributesW((root / L".sync").wstring().c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << "the data folder is hidden";
  facade->reset();
  EXPECT_TRUE(fs::is_regular_file(root / L".sync" / L"abcd" / L"~state2")) << "the index state of the install id";

  // A new facade on the same folders finds everything in sync.
  emulator.clear_requests();
  const std::size_t before = engine_log().size();
  auto again = make_facade();
  ASSERT_TRUE(signed_in_start(again));
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string text = engine_log_after(before);
        return text.find("Syncing enabled\n") != std::string::npos && engine_idle();
      },
      std::chrono::seconds(60)))
      << engine_log_after(before);
  again->reset();
  EXPECT_EQ(std::vector<std::string>(), body_transfers()) << engine_log_after(before);
  EXPECT_EQ(e2e_described(expected_cloud), e2e_described(cloud_tree()));
  EXPECT_EQ(e2e_described(expected_local), e2e_described(local_tree()));
}

// Some remote configuration values and the restore list as the service keeps
// them in the common database reach the facade's reader.
TEST_F(facade_end_to_end_test, the_common_database_records_reach_the_facade) {
  auto& datasync = emulator.datasync();
  datasync.set_client_configuration("", {{"UseRestDiffsGroup", "-1"},
                                         {"UseRestDeltasGroup", "-1"},
                                         {"UseRestDiffsForce", "0"},
                                         {"RestAPIRetryCount", "4"},
                                         {"RestAPIRetryMinPause", "100"},
                                         {"RestAPIRetryMaxPause", "800"},
                                         {"AppTallyraDispatchPeriodSec", "90"}});
  datasync.set_client_configuration("test", {{"RestAPIRetryCount", "9"}});
  datasync.set_client_configuration("staff", {{"RestAPIRetryCount", "2"}});
  datasync.set_restore_list({{"0123456789abcdef0123456789abcdef", std::string(64, 'a'), 7}});
  datasync.set_restore_list({{std::string(32, 'b'), std::string(64, 'c'), 11}, {std::string(32, 'd'), std::string(64, 'e'), 0}});

  auto facade = make_facade();
  facade->configure(start_values());
  const auto cycles = boost::make_shared<std::atomic<int>>(0);
  facade->common_db()->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
  facade->common_db()->refresh();
  ASSERT_TRUE(wait_until([&] { return *cycles > 0; }, std::chrono::seconds(60)));

  const auto environment = facade->config_for_environment();
  EXPECT_EQ("4", environment.get("RestAPIRetryCount", ""));
  EXPECT_EQ("90", environment.get("AppTallyraDispatchPeriodSec", ""));
  EXPECT_EQ("-1", environment.get("UseRestDiffsGroup", ""));
  EXPECT_EQ("9", facade->config_for_key("test").get("RestAPIRetryCount", ""));
  EXPECT_EQ("2", facade->config_for_key("staff").get("RestAPIRetryCount", ""));
  const auto restore = facade->common_db()->restore_entries();
  ASSERT_EQ(2u, restore.size()) << "the later list replaces the earlier one";
  EXPECT_EQ(std::string(32, 'b'), restore[0].md5);
  EXPECT_EQ(std::string(64, 'c'), restore[0].sha256);
  EXPECT_EQ(11, restore[0].size);
  EXPECT_EQ(0, restore[1].size);
  facade->reset();
}

// A changed middle of a synced file goes up as a delta over the cloud
// version, whose digest the bank holds.
TEST_F(facade_end_to_end_test, a_local_edit_goes_up_over_the_cloud_version) {
  const std::string original = e2e_noise(4u << 20, 3);
  e2e_write(root / L"big.bin", original);
  auto facade = make_facade();
  // What is checked is the route the edit takes: the engine's pauses at a twentieth.
  facade->engine->test_clock_scale = 0.05;
  ASSERT_TRUE(signed_in_start(facade));
  ASSERT_TRUE(wait_until(
      [&] {
        const auto content = emulator.tree().content("big.bin");
        return content && *content == original && engine_idle();
      },
      std::chrono::seconds(120)))
      << engine_log();

  std::string edited = original;
  for (std::size_t i = 0; i < 4096; ++i) edited[(2u << 20) + i] = static_cast<char>(~edited[(2u << 20) + i]);
  // The log reaches its file in batches: every read below sees all that was logged.
  const auto idle = [&] {
    facade->engine->log.write_out();
    return engine_idle();
  };
  const std::size_t before = engine_log().size();
  {
    std::fstream file((root / L"big.bin").c_str(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(2u << 20);
    file.write(edited.data() + (2u << 20), 4096);
  }
  ASSERT_TRUE(wait_until(
      [&] {
        const auto content = emulator.tree().content("big.bin");
        return content && *content == edited && idle();
      },
      std::chrono::seconds(120)))
      << engine_log_after(before);
  const std::string text = engine_log_after(before);
  const std::string listening = "MONITOR listening for \"\" in \"";
  const std::string whole = engine_log();
  const auto at = whole.find(listening);
  ASSERT_NE(std::string::npos, at) << whole;
  const std::string watched = whole.substr(at + listening.size(), whole.find('"', at + listening.size()) - at - listening.size());
  expect_in_order(text, {"MONITOR modify \"" + watched + "\" / \"big.bin\"\n", "DIGEST \"big.bin\" delta\n",
                         "DIGEST \"big.bin\" delta OK\n", "Core IDLE\n"});
  const auto entry = emulator.tree().find("big.bin");
  ASSERT_TRUE(entry);
  EXPECT_EQ(sha256_hash::of_data(edited).to_hex(), entry->sha256);
  EXPECT_EQ(md5_of_string(edited).to_hex(), entry->md5);
  facade->reset();
}

// With the channel up and the engine idle, another client's change reaches
// the disk by push alone: the subscription's first text catches up once
// (push state 5038), and each diff asks for the index once the spacing of
// index requests (15 s) has passed.
TEST_F(facade_end_to_end_test, a_cloud_change_arrives_by_push) {
  emulator.push().set_model_pushes(true);
  auto facade = make_facade();
  ASSERT_TRUE(signed_in_start(facade));
  ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
  emulator.push().ping(60);
  ASSERT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->environment.push_state_code == 5038 && facade->engine->push_state_timer;
  })) << "the first text confirmed the subscription";
  ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();
  // From here the engine's waits run ten times faster: the spacing of index
  // requests is 1.5 s, its own full check of the cloud still a minute away.
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    facade->engine->test_clock_scale = 0.1;
  }

  // Each change is made by another client; the emulator pushes it itself.
  // Expected: the path and its bytes on disk, or nullopt for none there.
  const struct {
    const char* name;
    std::function<void(sarvel::test::cloud_tree_model&)> change;
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;
  } cases[] = {
      {"created", [](auto& tree) { tree.put_file("pushed.txt", "made by another client"); },
       {{"pushed.txt", std::string("made by another client")}}},
      {"changed", [](auto& tree) { tree.put_file("pushed.txt", "changed by another client"); },
       {{"pushed.txt", std::string("changed by another client")}}},
      {"moved", [](auto& tree) { ASSERT_EQ(sarvel::test::change_result::ok, tree.move("pushed.txt", "moved.txt")); },
       {{"pushed.txt", std::nullopt}, {"moved.txt", std::string("changed by another client")}}},
      {"deleted", [](auto& tree) { ASSERT_EQ(sarvel::test::change_result::ok, tree.trash("moved.txt")); },
       {{"moved.txt", std::nullopt}}},
  };
  const auto on_disk = [&](const std::vector<std::pair<std::string, std::optional<std::string>>>& expected) {
    for (const auto& [path, bytes] : expected) {
      boost::system::error_code error;
      const bool there = fs::exists(root / path, error);
      if (there != bytes.has_value()) return false;
      if (bytes && sarvel::test::temp_folder::read_file(root / path) != *bytes) return false;
    }
    return true;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_requests();
    // Below every request and frame that follow.
    const std::uint64_t mark = emulator.push().next_sequence();
    {
      sarvel::test::cloud_tree_model::acting_as other(emulator.tree(), "other.user");
      c.change(emulator.tree());
    }
    // Well before the engine's own checks would find it (the test without the
    // channel sees nothing in 15 s); a loaded machine may take most of 15 s.
    ASSERT_TRUE(wait_until([&] { return on_disk(c.expected); }, std::chrono::seconds(30))) << engine_log();
    bool asked = false;
    for (const auto& r : emulator.requests_seen()) asked = asked || r.method == "GET";
    EXPECT_TRUE(asked) << "the push was followed by the index requests";
    // The diff went out before the index request it caused arrived.
    std::uint64_t diff_frame = 0;
    for (const auto& f : emulator.push().frames_sent())
      if (!diff_frame && f.sequence > mark && f.text.find(R"(\"tag\":\"diff\")") != std::string::npos)
        diff_frame = f.sequence;
    ASSERT_NE(0u, diff_frame) << "the change was pushed";
    // An index request of the engine's own (the follow-up of the last case's
    // download) may come between the mark and the diff; the push's own comes after it.
    const auto asked_index = requests_after(mark, index_or_deltas);
    ASSERT_FALSE(asked_index.empty());
    EXPECT_LT(diff_frame, asked_index.back().sequence) << "no index request followed the diff";
    ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();
  }
  facade->reset();
  EXPECT_NE(std::string::npos, read(settings / L"push.log").find("PULSEN server connected"));
}

// With every upgrade refused, the same change is still only in the cloud
// after that bound: the push, not a periodic check, brought it above.
TEST_F(facade_end_to_end_test, without_the_channel_a_cloud_change_waits) {
  emulator.push().set_model_pushes(true);
  for (int i = 0; i < 20; ++i) emulator.push().script_fault({sarvel::test::push_fault::refuse, 503});
  auto facade = make_facade();
  ASSERT_TRUE(signed_in_start(facade));
  ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();
  ASSERT_TRUE(emulator.push().wait_for_subscriptions(1, std::chrono::seconds(30)));
  EXPECT_EQ(503u, emulator.push().subscriptions().front().status);
  {
    sarvel::test::cloud_tree_model::acting_as other(emulator.tree(), "other.user");
    emulator.tree().put_file("pushed.txt", "made by another client");
  }
  EXPECT_FALSE(wait_until(
      [&] {
        boost::system::error_code error;
        return fs::exists(root / "pushed.txt", error);
      },
      std::chrono::seconds(15)))
      << "nothing but a push could have brought it this soon";
  EXPECT_EQ(0u, emulator.push().live());
  facade->reset();
  emulator.push().clear_faults();
}

// Three refusals of the token by the service stop the engine's syncing; the
// user interface hears it once.
TEST_F(facade_end_to_end_test, three_refusals_of_the_token_ask_for_a_new_login) {
  auto facade = make_facade();
  // The engine's pauses between the refused uploads at a twentieth.
  facade->engine->test_clock_scale = 0.05;
  ASSERT_TRUE(signed_in_start(facade));
  ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();

  sarvel::test::fault refused;
  refused.kind = sarvel::test::fault::status;
  refused.status_code = 401;
  refused.times = 3;
  emulator.script_fault("/disk/new.txt", refused);
  e2e_write(root / L"new.txt", "refused");
  ASSERT_TRUE(wait_until(
      [&] { return core_log().find("UNAUTHORIZED \a core_status_error_unauthorized\n") != std::string::npos; },
      std::chrono::seconds(120)))
      << core_log() << engine_log();
  // What the facade's thread still had to run has run.
  std::promise<void> done;
  boost::asio::post(facade->io, [&done] { done.set_value(); });
  ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(1, handler->auth_denied.load());
  EXPECT_EQ(1u, count_of(core_log(), "UNAUTHORIZED")) << core_log();
  facade->reset();
}

// A stop waits for the engine's open steps: a tree tag written at the stop, a
// shadow that cannot be removed; with nothing open it ends at once.
TEST_F(facade_end_to_end_test, reset_waits_for_the_steps_left_open) {
  const fs::path base = folder.path();
  const struct {
    const char* name;
    const char* blocking;  // nullptr: nothing open
  } cases[] = {
      {"tree tag", "activity-write-tree-hash"},
      {"shadow", "collect-garbage"},
      {"nothing open", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root = base / utf8_to_wide(std::string("root ") + c.name);
    settings = base / utf8_to_wide(std::string("settings ") + c.name);
    fs::create_directories(root);
    // Each case starts from an empty cloud.
    for (const auto& name : emulator.tree().children("")) emulator.tree().remove(name);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.blocking && std::string(c.blocking) == "collect-garbage") {
      // A shadow another program holds open without sharing its deletion.
      const fs::path shadow = root / L".sync" / L"abcd" / L"tmp" / L"held.bin";
      e2e_write(shadow, "held");
      held = ::CreateFileW(shadow.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, held);
    }
    e2e_write(root / L"synced.txt", "synced");
    auto facade = make_facade();
    // With nothing held open the case only waits for the engine's deferred
    // writes to be done: its pauses at a twentieth. The held cases keep the
    // real clock, so that their writes are still to come at the reset.
    if (!c.blocking) facade->engine->test_clock_scale = 0.05;
    ASSERT_TRUE(signed_in_start(facade));
    ASSERT_TRUE(wait_until([&] { return emulator.tree().content("synced.txt") && engine_idle(); },
                           std::chrono::seconds(60)))
        << engine_log();

    if (!c.blocking) {
      // Nothing open and nothing about to open: the special list's deferred write comes 15 s
      // (0.75 s here) after the first run's last change to it, which a quick first run leaves
      // still to come.
      ASSERT_TRUE(wait_until(
          [&] {
            if (!open_steps(facade).empty()) return false;
            boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
            return !facade->engine->deferred_special_write;
          },
          std::chrono::seconds(60)))
          << "open: " << open_steps(facade).size() << "\n" << engine_log();
    } else if (std::string(c.blocking) == "activity-write-tree-hash") {
      // The hash made for the telemetry manager is held and written; a change then defers the next write.
      facade->telemetry_manager()->request_tree_hash();
      ASSERT_TRUE(wait_until([&] {
        const auto open = open_steps(facade);
        return fs::exists(root / L".sync" / L"abcd" / L"~tree-tag") && open.count("activity-write-tree-hash") == 0 &&
               open.count("activity-create-tree-hash") == 0;
      })) << engine_log();
      e2e_write(root / L"late.txt", "a change less than 15 s before the stop");
      ASSERT_TRUE(wait_until([&] {
        boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
        return bool(facade->engine->tree_hash_write_timer);
      })) << engine_log();
    } else {
      ASSERT_TRUE(wait_until([&] { return engine_log().find("GARBAGE Shadow \"held.bin\"\n") != std::string::npos; },
                             std::chrono::seconds(60)))
          << engine_log();
    }

    const std::size_t before = engine_log().size();
    facade->reset();
    {
      boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
      EXPECT_TRUE(facade->engine->sync_folder.empty()) << "reset returns once the engine has stopped";
      EXPECT_TRUE(facade->engine->async_set.empty());
    }
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    if (c.blocking) {
      ASSERT_TRUE(wait_until([&] { return engine_log_after(before).find("Stopped (background)\n") != std::string::npos; }))
          << engine_log_after(before);
      expect_in_order(engine_log_after(before),
                      {std::string("Blocking \"") + c.blocking + "\"\n", "Stopped (background)\n"});
    } else {
      ASSERT_TRUE(wait_until([&] { return engine_log_after(before).find("Stopped\n") != std::string::npos; }))
          << engine_log_after(before);
      EXPECT_EQ(std::string::npos, engine_log_after(before).find("Blocking ")) << engine_log_after(before);
    }
    if (c.blocking && std::string(c.blocking) == "activity-write-tree-hash")
      EXPECT_TRUE(fs::exists(root / L".sync" / L"abcd" / L"~tree-tag"));
    expect_in_order(core_log(), {"core_application::reset\n", "APP: application_state_stopping\n",
                                 "APP: application_state_stopped\n", "core_application::close_log\n"});
    const std::string core_text = core_log();
    facade->reset();
    EXPECT_EQ(core_text, core_log()) << "a second reset does nothing";
    EXPECT_EQ(1u, count_of(core_text, "core_application::reset"));
  }
}

// The subscription's first text catches up once: the index of the whole tree,
// then the operations listing after it, push state 5038 and the 30-minute
// timer, which re-checks the pending paths and waits again. The network off
// and on catches up again and forces a reading of the unviewed count.
TEST_F(facade_end_to_end_test, the_channel_catches_up_when_it_comes_up) {
  real_operation_list_spacing = true;
  emulator.push().set_model_pushes(true);
  ASSERT_NE(0, emulator.datasync().set_unviewed_count(sarvel::test::datasync_value::integer(2)));
  auto facade = make_facade();
  ASSERT_TRUE(signed_in_start(facade));
  record_core_events(facade);
  ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_FALSE(facade->engine->push_state_timer) << "nothing is trusted before the first text";
  }
  const std::size_t log_from = engine_log().size();
  const std::uint64_t mark = emulator.push().next_sequence();
  ASSERT_EQ(1u, emulator.push().ping(60));
  ASSERT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->environment.push_state_code == 5038 && facade->engine->push_state_timer;
  })) << engine_log_after(log_from);
  // The engine's index (the facade's cloud view reads its own deltas on the first text).
  const auto index_request = [](const sarvel::test::request_record& r) { return sarvel::test::is_index_request(r); };
  const auto listed_after_index = [&] {
    const auto index = requests_after(mark, index_request);
    if (index.empty()) return false;
    return !requests_after(index.front().sequence, [](const sarvel::test::request_record& r) {
              return r.method == "PROPFIND" && r.path == "/operations";
            }).empty();
  };
  ASSERT_TRUE(wait_until(listed_after_index, std::chrono::seconds(60))) << engine_log_after(log_from);
  ASSERT_TRUE(wait_until([&] { return engine_idle(); }, std::chrono::seconds(60))) << engine_log();
  EXPECT_EQ(1u, requests_after(mark, index_request).size()) << "one catch-up";
  EXPECT_EQ(1u, count_of(engine_log_after(log_from), "Adding dependency <operations listing> on <index>\n"))
      << engine_log_after(log_from);

  // From here the engine's waits run a hundred times faster: 30 minutes are 18 s.
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    facade->engine->test_clock_scale = 0.01;
  }
  clear_core_events();
  const std::size_t switched_at = engine_log().size();
  const std::uint64_t switched = emulator.push().next_sequence();
  facade->on_network_state(connection_state_param(false, nullptr));
  facade->on_network_state(connection_state_param(true, nullptr));
  ASSERT_TRUE(wait_until(
      [&] {
        return count_of(engine_log_after(switched_at), "Adding dependency <operations listing> on <index>\n") >= 1;
      },
      std::chrono::seconds(60)))
      << "the stored up state caught up again\n" << engine_log_after(switched_at);
  ASSERT_TRUE(wait_until([&] { return core_events_like("26 '' 2") >= 1; }, std::chrono::seconds(60)))
      << engine_log_after(switched_at);
  EXPECT_FALSE(requests_after(switched, unviewed_count_request).empty()) << "a forced reading";
  EXPECT_TRUE(wait_until([&] {
    return engine_log_after(switched_at).find("NOTIFICATIONS unviewed count: 2, revision: ") != std::string::npos;
  })) << engine_log_after(switched_at);

  // The timer's expiry re-checks and waits again on the same timer; a new
  // channel's first text may replace it meanwhile. The timer the next text arms
  // runs a thousand times faster: 30 minutes are 1.8 s.
  ASSERT_TRUE(emulator.push().wait_for_live(1, std::chrono::seconds(30)));
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    facade->engine->test_clock_scale = 0.001;
  }
  emulator.push().ping(60);
  boost::shared_ptr<boost::asio::deadline_timer> seen;
  boost::posix_time::ptime seen_expiry;
  EXPECT_TRUE(wait_until(
      [&] {
        boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
        const auto timer = facade->engine->push_state_timer;
        if (!timer) return false;
        if (timer != seen) {
          seen = timer;
          seen_expiry = timer->expires_at();
          return false;
        }
        return timer->expires_at() > seen_expiry;
      },
      std::chrono::seconds(120)))
      << "the timer waited again after its expiry";
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_EQ(5038, facade->engine->environment.push_state_code);
  }
  facade->reset();
}

// Shared folders by push: an invitation with full rights is told in the core
// log, to the interface with its seven values and as a core event; three
// files one user adds to one shared folder within 2 s are one notice of many
// changes; a folder unshared for the user is a lost access that both handlers
// that read it post as a core event, so the interface hears it twice.
TEST_F(facade_end_to_end_test, share_pushes_reach_the_interface) {
  real_operation_list_spacing = true;
  emulator.tree().make_folder("Team");
  emulator.tree().put_file("Team/kept.txt", "kept");
  emulator.tree().share("Team", false, false);
  auto facade = make_facade();
  start_with_channel(facade);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return fs::exists(root / "Team" / "kept.txt"); }, std::chrono::seconds(60)));

  ASSERT_EQ(1u, emulator.push().share({"invite_new", "actor", "bob", "b-1", "Team", "/disk/Team", 660}));
  ASSERT_TRUE(wait_until([&] { return !handler->share_texts().empty(); })) << engine_log();
  EXPECT_EQ(std::vector<std::string>{"Team|0|bob|1|||"}, handler->share_texts());
  ASSERT_TRUE(wait_until([&] { return core_events_like("19 0 'Team' 'Team' 'bob' ''") == 1; }))
      << ::testing::PrintToString(core_event_lines());
  EXPECT_TRUE(wait_until([&] {
    return engine_log().find("on_share_event() : invite from \"bob\" to Team\n") != std::string::npos;
  })) << engine_log();

  for (const char* name : {"Team/a.txt", "Team/b.txt", "Team/c.txt"}) {
    sarvel::test::cloud_tree_model::acting_as other(emulator.tree(), "ann");
    emulator.tree().put_file(name, std::string("by ann: ") + name);
  }
  ASSERT_TRUE(wait_until([&] { return handler->share_texts().size() == 2; })) << engine_log();
  EXPECT_EQ("Team|15|ann|3|Team|Team|a.txt", handler->share_texts().back()) << "named after the first report";
  for (const char* item : {"Team/a.txt", "Team/b.txt", "Team/c.txt"})
    EXPECT_EQ(1u, core_events_like(std::string("19 3 'Team' 'Team' 'ann' '") + item + "'")) << item;
  ASSERT_TRUE(wait_until([&] { return fs::exists(root / "Team" / "c.txt"); }, std::chrono::seconds(60)))
      << "and the index request brought them";

  ASSERT_EQ(1u, emulator.push().share({"folder_unshared", "user", "bob", "b-1", "Team", "/disk/Team", {}}));
  ASSERT_TRUE(wait_until([&] { return core_events_like("19 2 'Team' 'Team' '' ''") == 2; }))
      << ::testing::PrintToString(core_event_lines());
  // A marker behind it on the same road: what the unshared push gave has all arrived.
  ASSERT_EQ(1u, emulator.push().request_logs());
  ASSERT_TRUE(wait_until([&] { return handler->logs_requested.load() == 1 && core_events_like("5 '' 0") == 1; }));
  EXPECT_EQ(2u, core_events_like("19 2 'Team' 'Team' '' ''"));
  EXPECT_EQ(2u, handler->share_texts().size()) << "a lost access by unsharing is no notice";
  facade->reset();
}

// DataSync revisions by push: a change of the notifications database asks
// for its "meta" snapshot and tells the count; the same revision again asks
// nothing. A broadcast revision of the loaded configuration's database, above
// the loaded one, asks for the configuration again after its delay.
TEST_F(facade_end_to_end_test, database_revisions_by_push) {
  const std::string config_db =
      sarvel::test::datasync_model::public_config_id(sarvel::util::build_values::oauth_client_id(), "");
  const auto config_record = [](const std::string& delay) {
    sarvel::test::datasync_record record{"config", "common", {}};
    record.fields.push_back({"StableBuild", sarvel::test::datasync_value::string("1")});
    record.fields.push_back({"ConfigUpdateDelaySec", sarvel::test::datasync_value::string(delay)});
    return record;
  };
  ASSERT_TRUE(emulator.datasync().create_database(config_db, "config"));
  ASSERT_NE(0, emulator.datasync().set_record(config_db, config_record("2")));
  auto facade = make_facade();
  start_with_channel(facade);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->remote_config && facade->engine->remote_config->database_id == config_db;
  })) << engine_log();

  const std::uint64_t mark = emulator.push().next_sequence();
  const auto revision = emulator.datasync().set_unviewed_count(sarvel::test::datasync_value::integer(7));
  ASSERT_GT(revision, 0);
  ASSERT_TRUE(wait_until([&] { return core_events_like("26 '' 7") == 1; })) << engine_log();
  EXPECT_EQ(1u, requests_after(mark, unviewed_count_request).size());
  EXPECT_TRUE(wait_until([&] {
    return engine_log().find("NOTIFICATIONS unviewed count: 7, revision: " + std::to_string(revision) + "\n") !=
           std::string::npos;
  })) << engine_log();

  // The same revision again, then a marker behind it on the same road.
  emulator.push().datasync_revision("app", sarvel::test::datasync_model::notifications_id(), revision);
  ASSERT_EQ(1u, emulator.push().request_logs());
  ASSERT_TRUE(wait_until([&] { return core_events_like("5 '' 0") == 1; }));
  EXPECT_EQ(1u, requests_after(mark, unviewed_count_request).size()) << "that revision was delivered already";
  EXPECT_EQ(1u, core_events_like("26 '' 7"));

  std::int64_t loaded = 0;
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    loaded = facade->engine->remote_config->revision;
  }
  const std::size_t asked = count_of(engine_log(), "Requesting config for platform: ");
  // Committed, the public configuration's revision reaches its readers as a broadcast.
  ASSERT_GT(emulator.datasync().set_record(config_db, config_record("2")), loaded);
  ASSERT_TRUE(wait_until([&] { return count_of(engine_log(), "Requesting config for platform: ") > asked; },
                         std::chrono::seconds(60)))
      << engine_log();
  ASSERT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->remote_config->revision > loaded;
  })) << "the newer configuration was read";
  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
