// The engine object: its own pool, background and event threads and core log,
// the test-mode marker, the data folder and its path helpers, the core log's
// file, the facade's hooks and the shutdown.
#include "core/engine/core_impl.hpp"

#include "core/digest/digest_bank.hpp"
#include "core/engine/engine_webdav_host.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/logging/log_stream.hpp"
#include "core/protocol/userinfo_request.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/cpu_load_limiter.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/util/build_values.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/optional.hpp>
#include <boost/thread/thread.hpp>

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

namespace sarvel::core::detail {

namespace {

constexpr std::uint32_t core_log_size_limit = 0xA00000;
constexpr std::int32_t core_log_files = 10;
// The index's own exclusion: a cloud top-level item of the data folder's name
// must map to another local name, never onto the data folder.
const char index_exclusion_pattern[] = "[.]sync";
constexpr std::int32_t core_log_files_test_mode = 100;

typedef boost::asio::executor_work_guard<boost::asio::io_service::executor_type> service_work;

std::wstring environment_value(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring value(size, L'\0');
  const DWORD copied = ::GetEnvironmentVariableW(name, &value[0], size);
  value.resize(copied < size ? copied : 0);
  return value;
}

void join_unless_self(boost::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == boost::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

}  // namespace

// Built before the members that run on it and torn down after them.
struct core_impl::engine_runtime {
  explicit engine_runtime(const boost::optional<std::string>& marker)
      : test_mode(marker.has_value()),
        log(background, core_log_size_limit, 0,
            marker ? core_log_files_test_mode : core_log_files, false) {
    background_work.emplace(boost::asio::make_work_guard(background));
    background_thread = boost::thread([service = background_owner] { run(*service); });
    event_work.emplace(boost::asio::make_work_guard(events));
    event_thread = boost::thread([service = events_owner] { run(*service); });
  }
  ~engine_runtime() { stop_threads(); }
  boost::thread::id event_thread_id() const { return event_thread.get_id(); }

  // A handler that throws must end neither the thread nor the process.
  static void run(boost::asio::io_service& service) {
    for (;;) {
      try {
        service.run();
        return;
      } catch (...) {
      }
    }
  }
  void stop_event_thread() {
    event_work.reset();
    join_unless_self(event_thread);
  }
  void stop_threads() {
    stop_event_thread();
    background_work.reset();
    join_unless_self(background_thread);
  }

  bool test_mode;
  thread_pool pool;
  // Each service is shared with its thread: a thread left to end by itself (the engine let go
  // on it) still runs its service after the engine is gone.
  std::shared_ptr<boost::asio::io_service> background_owner = std::make_shared<boost::asio::io_service>();
  boost::asio::io_service& background = *background_owner;
  boost::optional<service_work> background_work;
  boost::thread background_thread;
  sarvel::core::logging::log_stream log;
  std::shared_ptr<boost::asio::io_service> events_owner = std::make_shared<boost::asio::io_service>();
  boost::asio::io_service& events = *events_owner;
  boost::optional<service_work> event_work;
  boost::thread event_thread;
};

core_impl::core_impl()
    : runtime(new engine_runtime(read_test_mode_marker())), io(runtime->pool.get_io_service()), strand(io),
      log(runtime->log), tasks(new task_container), dependencies(new dependency_container),
      upload_progress(new progress_totals), download_progress(new progress_totals),
      digest_progress(new progress_totals), load_limiter(new cpu_load_limiter(0.25)),
      worker_pool(runtime->pool), pending_local_status(new local_status_queue), shadows(new shadow_registry),
      trinity_index(new trinity(&log)), event_io(runtime->events) {
  settings = boost::make_shared<sync_settings>();
  bank.reset(new digest_bank(worker_pool.get_io_service(), &log));
  overlay_states = make_overlay_cache(event_io, settings);
  // The index's overlay actions land in the cache that Explorer's questions read; tests replace the hooks.
  overlay_set_hook = [this](const std::string& url, std::int32_t state) {
    if (overlay_states) overlay_states->set_state(url, state);
  };
  overlay_remove_hook = [this](const std::string& url, std::int32_t below) {
    if (overlay_states) overlay_states->remove(url, below != 0);
  };
  // Watches no volume until a sync run points it at the sync folder; no limit until one is set.
  disk_space = boost::make_shared<space_monitor>(boost::filesystem::path(), 0, 0);
  new_run_id();
  worker_pool.work_started();
  if (const boost::optional<std::string> marker = read_test_mode_marker()) {
    test_mode = true;
    // An empty marker still names a prefix for the remote configuration.
    test_mode_text = marker->empty() ? std::string("test") : *marker;
  }
  std::srand(static_cast<unsigned>(std::clock()));
  trinity_index->set_ignore_pattern(index_exclusion_pattern);
  oauth_client_id = sarvel::util::build_values::oauth_client_id();
  oauth_client_secret = sarvel::util::build_values::oauth_client_secret();
}

core_impl::core_impl(boost::asio::io_service& io_value, sarvel::core::logging::log_stream& log_value)
    : io(io_value), strand(io_value), log(log_value), tasks(new task_container),
      dependencies(new dependency_container), upload_progress(new progress_totals),
      download_progress(new progress_totals), digest_progress(new progress_totals),
      load_limiter(new cpu_load_limiter(0.25)), pending_local_status(new local_status_queue),
      shadows(new shadow_registry), trinity_index(new trinity(&log)), event_io(io_value) {
  worker_pool.work_started();
  bank.reset(new digest_bank(worker_pool.get_io_service(), &log));
  trinity_index->set_ignore_pattern(index_exclusion_pattern);
}

core_impl::~core_impl() {
  if (settings) settings->set_log(nullptr);
  // Tasks may call cancellers that reach back into the core: drop them first.
  if (tasks) tasks->clear();
  if (!shut_down) worker_pool.work_finished();
}

bool core_impl::on_engine_thread() const {
  const thread_pool current = thread_pool::current();
  if (current && current == worker_pool) return true;
  return runtime && runtime->event_thread_id() == boost::this_thread::get_id();
}

boost::optional<std::string> core_impl::read_test_mode_marker() {
  const boost::filesystem::path marker =
      boost::filesystem::path(environment_value(L"HOMEDRIVE") + environment_value(L"HOMEPATH")) /
      L"Sarvel.test_mode";
  if (::GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES &&
      ::GetLastError() != ERROR_SHARING_VIOLATION)
    return boost::none;
  std::string text;
  // Shared with every other access: a program holding the marker keeps it.
  const HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0) text.append(buffer, read);
    ::CloseHandle(file);
  }
  return text;
}

boost::filesystem::path core_impl::data_path_of_install_id(const std::string& id) {
  const std::string head = id.substr(0, 4);
  return head.empty() ? boost::filesystem::path(data_folder_name())
                      : boost::filesystem::path(data_folder_name()) / utf8_to_wide(head);
}

const char* core_impl::data_folder_name() { return ".sync"; }

boost::filesystem::path core_impl::local_path(const boost::filesystem::path& relative) const {
  if (relative.is_absolute()) return relative;
  // Kept in the form given: the long form carries the "\\?\" prefix into every log line and comparison.
  return relative.empty() ? sync_folder : sync_folder / relative;
}

boost::filesystem::path core_impl::tmp_path(const boost::filesystem::path& name) const {
  const boost::filesystem::path folder = local_path(data_path) / L"tmp";
  return name.empty() ? folder : folder / name;
}

boost::filesystem::path core_impl::long_fs_path(const std::wstring& text) {
  return long_path_name_of(boost::filesystem::path(text));
}

boost::filesystem::path core_impl::normalized_fs_path(const std::wstring& text) {
  return boost::filesystem::path(normalize_win_path(text));
}

bool core_impl::fs_path_is_subpath(const boost::filesystem::path& path, const boost::filesystem::path& base,
                                   bool ignore_case) {
  return is_subpath(path.wstring(), base.wstring(), ignore_case);
}

bool core_impl::is_in_data_folder(const boost::filesystem::path& relative) const {
  const std::wstring& text = relative.native();
  if (text.find(L".sync") == std::wstring::npos) return false;
  boost::system::error_code error;
  const file_record data(error, local_path(data_folder_name()), false);
  if (error || data.kind() == kind_none) return false;
  boost::filesystem::path leading;
  for (const auto& component : relative) {
    leading /= component;
    if (component.native() != L".sync") continue;
    // Compared by identity: another spelling of the same folder is the data folder too.
    boost::system::error_code component_error;
    const file_record candidate(component_error, local_path(leading), false);
    if (!component_error && candidate.kind() != kind_none && candidate.id.equals(data.id)) return true;
  }
  return false;
}

boost::filesystem::path core_impl::relative_path(const boost::filesystem::path& path,
                                                 const boost::filesystem::path& base, bool ignore_case) {
  auto p = path.begin();
  auto b = base.begin();
  for (; p != path.end() && b != base.end(); ++p, ++b) {
    const std::wstring left = ignore_case ? boost::algorithm::to_lower_copy(p->native()) : p->native();
    const std::wstring right = ignore_case ? boost::algorithm::to_lower_copy(b->native()) : b->native();
    if (left != right) return boost::filesystem::path();
  }
  if (b != base.end()) return boost::filesystem::path();
  boost::filesystem::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

void core_impl::open_core_log() {
  if (!settings_folder.empty()) log_folder = settings_folder;
  if (log.is_open()) return;
  boost::filesystem::path file;
  if (!log_folder.empty())
    file = log_folder / (log_file_name.empty() ? std::wstring(L"sync_core.log") : log_file_name);
  else if (sync_folder.empty())
    return;
  else
    file = local_path(data_folder_name()) / (log_file_name.empty() ? std::wstring(L"sync_core.log") : log_file_name);
  log.open(file);
  // Each run starts on a line of its own.
  if (!log.is_empty()) log << std::endl;
  if (settings) settings->set_log(&log);
}

void core_impl::init_index_hooks(const boost::function<void()>& state_loaded) {
  setup_trinity();
  // The start routines of every task kind the index's decisions queue.
  setup_upload();
  setup_download();
  setup_operations();
  setup_local_effects();
  setup_remote_changes();
  setup_selective_sync();
  setup_special_folders();
  setup_public_links();
  // Without it a digest task is queued but never starts, and no new content is ever uploaded.
  setup_digests();
  // With the saved state in place the cloud index is asked, before the first root listing.
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  on_state_installed_hook = [weak] {
    if (auto self = weak.lock()) self->queue_root_index_request(0, duration(0, 0, 0));
  };
  // The facade waits in post_start under its own lock: its callbacks run on the event thread,
  // never on the engine's strand nor under the engine lock.
  state_ready_callback = boost::function<void()>();
  if (state_loaded)
    state_ready_callback = [weak, state_loaded] {
      if (auto self = weak.lock()) boost::asio::post(self->event_io, state_loaded);
    };
}

void core_impl::notify_unlimited_autoupload_enabled() {
  core_event event(27);
  event.flag = 1;
  log << "unlimited_autoupload_enabled" << std::endl;
  post_event(event);
}

void core_impl::new_run_id() { run_id = random_uuid32(); }

void core_impl::shutdown() {
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    if (shut_down) return;
    shut_down = true;
  }
  if (on_engine_thread())
    // The last owner let go on one of the engine's threads, which cannot wait for the stop:
    // the run stops by itself, so that nothing it armed keeps the engine alive.
    queue_stop(step_completion());
  else
    request_stop();
  if (runtime) cancel_userinfo_requests(make_engine_webdav_host(shared_from_this()));
  if (!runtime) {
    worker_pool.work_finished();
    return;
  }
  runtime->stop_event_thread();
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    if (settings) settings->set_log(nullptr);
    // Closing writes out what is gathered; nothing is logged after the shutdown.
    log.close();
  }
  // Nothing that runs on the background thread takes the engine lock.
  runtime->background_work.reset();
  join_unless_self(runtime->background_thread);
  worker_pool.work_finished();
}

}  // namespace sarvel::core::detail
