// The control pipe as the shell extension meets it: the real server with the
// real overlay manager over the core's overlay cache holding 100,000 paths in
// 1,000 folders. First the bytes each watched item costs the manager and the
// in-process state rate over those paths; then overlay questions from clients
// on one and on eight threads, one request per connection (as the extension
// asks) and 1,000 per connection, beside a bare one-thread echo server with
// eight overlapped message-mode instances driven by the same clients and
// frames in the same run.
//
// Arguments: a divisor of the request counts for a quick look (default 1).
#include "tools/test_support/bench_measures.hpp"
#include "win/SarvelUploader/startup/control_pipe_messages.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/shell_overlay_manager.hpp"

#include "core/state/overlay_cache.hpp"
#include "core/state/sync_settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <psapi.h>

namespace {

using sarvel::core::detail::overlay_cache;
using sarvel::core::detail::sync_settings;
using Bytes = std::vector<unsigned char>;

constexpr int Folders = 1000;
constexpr int FilesPerFolder = 100;
// One index names the same file in all the tables below, folder by folder: index 250 is file 50 of
// folder 2.
constexpr int Paths = Folders * FilesPerFolder;
// Longer than the strings' inline room, as most names Explorer shows.
constexpr std::size_t NameLength = 19;
constexpr int PerConnectionB = 1000;
constexpr int Rounds = 5;

// Seconds as a double, for differences only. The frequency is read once, as it does not change
// while the system runs, and the static's initialisation is thread-safe, which the client threads
// need.
double Now() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::wstring FolderName(int folder) {
  wchar_t text[16];
  std::swprintf(text, 16, L"album %04d", folder);
  return text;
}

// The number runs on across folders up to 99,999, so five digits are enough and each name has
// NameLength characters: 9 + 5 + 5 = 19. The memory figures rely on that length.
std::wstring FileName(int file) {
  wchar_t text[32];
  std::swprintf(text, 32, L"document-%05d.docx", file);
  return text;
}

// The cache's stored states, spread over the paths: in sync, pending, error.
std::int32_t StoredState(int index) { return 1 + index % 3; }
// What the shell extension hears for them.
int ShellState(int index) {
  // Slot 0 is never read, as the stored states run from 1 to 3. The indexes 0, 1 and 2 therefore
  // expect 2, 4 and 3, and then it repeats.
  static const int shell[] = {0, 2, 4, 3};
  return shell[StoredState(index)];
}

// The overlay cache on a core thread of its own, as the core runs it.
struct Core {
  // The work guard keeps run() from returning while nothing is queued; without it the thread could
  // end before the cache is made.
  Core() : work(io.get_executor()), thread([this] { io.run(); }) {
    rules = boost::make_shared<sync_settings>();
    rules->set_delays(boost::posix_time::hours(1), boost::posix_time::hours(1));
    rules->turn_on_url("", boost::filesystem::path(), sarvel::core::detail::md5_hash());
    cache = sarvel::core::detail::make_overlay_cache(io, rules);
    cache->enable();
  }
  // Dropping the guard lets run() return once no work is left. The join comes before any member is
  // destroyed, so the thread cannot meet a cache that is gone.
  ~Core() {
    work.reset();
    thread.join();
  }
  // The order of these members matters: the context has to exist before the guard and the thread
  // that use it, and it is destroyed last, after the cache made on it.
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread thread;
  boost::shared_ptr<sync_settings> rules;
  boost::shared_ptr<overlay_cache> cache;
};

// The anchor: eight overlapped message-mode instances on one thread, each
// request frame written back as it came.
class EchoServer {
public:
  explicit EchoServer(std::wstring name) : name_(std::move(name)), stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The first connect of each instance is started here, before the thread exists, so a client
    // can open the pipe as soon as the constructor returns.
    for (int i = 0; i < 8; ++i) {
      Instance& instance = instances_[i];
      instance.overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      instance.pipe = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 8, 8192, 8192, 5000,
                                         nullptr);
      handles_[i] = instance.overlapped.hEvent;
      Connect(instance);
    }
    // The stop event sits behind the eight instance events, so an index below 8 is also the
    // instance's number. The thread starts last, when the whole array is filled.
    handles_[8] = stop_;
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    ::SetEvent(stop_);
    // Once joined, this thread alone touches the instances and their handles.
    thread_.join();
    for (Instance& instance : instances_) {
      ::CancelIo(instance.pipe);
      DWORD bytes = 0;
      // Waits until a pending request has really ended, since Windows may write to its OVERLAPPED
      // and buffer until then.
      if (instance.pending) ::GetOverlappedResult(instance.pipe, &instance.overlapped, &bytes, TRUE);
      ::CloseHandle(instance.pipe);
      ::CloseHandle(instance.overlapped.hEvent);
    }
    ::CloseHandle(stop_);
  }

private:
  // Names the operation last started; OnSignalled deals with its completion and picks the next
  // one.
  enum State { Connecting, Reading, Writing };
  struct Instance {
    OVERLAPPED overlapped{};
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Serves both reading and writing, so the echo needs no copy. This works because an instance
    // has one operation at a time.
    unsigned char buffer[8192];
    State state = Connecting;
    // True while a result has to be fetched with GetOverlappedResult. It stays false after a
    // connect that was finished by hand.
    bool pending = false;
  };

  void Run() {
    for (;;) {
      const DWORD result = ::WaitForMultipleObjects(9, handles_, FALSE, INFINITE);
      // WAIT_FAILED is a larger number than the stop index, so a failed wait ends the loop too.
      if (result >= WAIT_OBJECT_0 + 8) return;
      OnSignalled(instances_[result - WAIT_OBJECT_0]);
    }
  }

  void Connect(Instance& instance) {
    instance.state = Connecting;
    instance.pending = false;
    ::ResetEvent(instance.overlapped.hEvent);
    // An overlapped connect normally reports ERROR_IO_PENDING and signals its event later.
    // ERROR_PIPE_CONNECTED means that a client arrived before the call; no completion follows
    // then, so the event is set by hand below, or the loop would never see this client.
    if (!::ConnectNamedPipe(instance.pipe, &instance.overlapped)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_PENDING) {
        instance.pending = true;
        return;
      }
      if (error != ERROR_PIPE_CONNECTED) {
        // Came and went already.
        ::DisconnectNamedPipe(instance.pipe);
        Connect(instance);
        return;
      }
    }
    ::SetEvent(instance.overlapped.hEvent);
  }

  void Reconnect(Instance& instance) {
    ::DisconnectNamedPipe(instance.pipe);
    Connect(instance);
  }

  // Every operation completes through the instance's event, also one done at once.
  void OnSignalled(Instance& instance) {
    DWORD bytes = 0;
    if (instance.pending) {
      const BOOL done = ::GetOverlappedResult(instance.pipe, &instance.overlapped, &bytes, FALSE);
      instance.pending = false;
      // A client that closed its end arrives here as a failed read, and the instance goes back to
      // waiting for the next one. A message longer than the 8,192-byte buffer also counts as
      // failed.
      if (!done) {
        Reconnect(instance);
        return;
      }
    }
    BOOL started = FALSE;
    switch (instance.state) {
      // A new client and a finished echo lead to the same next step, reading a request.
      case Connecting:
      case Writing:
        instance.state = Reading;
        // The byte count is not taken here but from GetOverlappedResult on the next signal, so
        // reads that finish at once and reads that wait go the same way.
        started = ::ReadFile(instance.pipe, instance.buffer, sizeof instance.buffer, nullptr, &instance.overlapped);
        break;
      case Reading:
        // An empty message leaves nothing to echo, so the client is dropped.
        if (bytes == 0) {
          Reconnect(instance);
          return;
        }
        instance.state = Writing;
        started = ::WriteFile(instance.pipe, instance.buffer, bytes, nullptr, &instance.overlapped);
        break;
    }
    if (started || ::GetLastError() == ERROR_IO_PENDING) {
      instance.pending = true;
      return;
    }
    Reconnect(instance);
  }

  std::wstring name_;
  HANDLE stop_;
  Instance instances_[8];
  HANDLE handles_[9];
  std::thread thread_;
};

// Tries until an instance is free. WaitNamedPipeW reserves nothing: another client may take the
// instance first, and then the open reports busy again. Any error other than busy gives
// INVALID_HANDLE_VALUE, which the caller counts as a failed request.
HANDLE Open(const std::wstring& name) {
  for (;;) {
    HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      // A client handle starts in byte mode. In message mode one ReadFile returns exactly one
      // answer, which the checks rely on.
      DWORD mode = PIPE_READMODE_MESSAGE;
      ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
      return pipe;
    }
    if (::GetLastError() != ERROR_PIPE_BUSY) return INVALID_HANDLE_VALUE;
    ::WaitNamedPipeW(name.c_str(), 20000);
  }
}

// What an answer must be: the echo, or the state frame of the path.
using Check = bool (*)(const Bytes& frame, int index, const unsigned char* answer, DWORD size);

// The sizes are compared first, so memcmp never reads past the frame.
bool IsEcho(const Bytes& frame, int, const unsigned char* answer, DWORD size) {
  return size == frame.size() && std::memcmp(frame.data(), answer, size) == 0;
}

// The frame has to parse, carry the overlay code and hold the state as decimal text: for index 1
// that is "4".
bool IsState(const Bytes&, int index, const unsigned char* answer, DWORD size) {
  std::uint32_t code = 0;
  std::wstring text;
  return ControlPipe::ReadFrame(answer, size, code, text) && code == ControlPipe::ShellOverlay &&
         text == std::to_wstring(ShellState(index));
}

// The rate is per second over all clients; p50 and p99 are in microseconds.
struct Figures {
  double per_second = 0, p50 = 0, p99 = 0;
  long long failed = 0;
};

// `threads` clients, `total` requests, `per_connection` of them on each connection.
Figures Drive(const std::wstring& name, const std::vector<Bytes>& frames, int threads, int total, int per_connection,
              Check check) {
  // Made in full before the threads start, so each client fills its own vector without a lock.
  // They are merged after the join.
  std::vector<std::vector<double>> latencies(threads);
  std::atomic<long long> failed{0};
  const double start = Now();
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t)
    clients.emplace_back([&, t] {
      // The division drops a remainder: 2,400 requests on 8 threads are 300 each.
      const int share = total / threads;
      std::vector<double>& mine = latencies[t];
      mine.reserve(share);
      unsigned char answer[8192];
      HANDLE pipe = INVALID_HANDLE_VALUE;
      for (int i = 0; i < share; ++i) {
        // Spread over all paths, each thread its own stretch.
        const int index = static_cast<int>((static_cast<long long>(t) * Paths / threads + i * 7919LL) % Paths);
        // 7919 shares no factor with 100,000, so a client would need 100,000 steps to meet a path
        // twice. Thread 1 of 8 begins at 12,500 and goes on to 20,419.
        const Bytes& frame = frames[index];
        const double begun = Now();
        // Opened after the clock starts: with one request per connection, each latency includes
        // the connect and any wait for a free instance.
        if (i % per_connection == 0) pipe = Open(name);
        DWORD written = 0, read = 0;
        // Stops at the first step that fails, so a request is either right in full or counted once
        // as failed.
        const bool ok = pipe != INVALID_HANDLE_VALUE &&
                        ::WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) &&
                        ::ReadFile(pipe, answer, sizeof answer, &read, nullptr) && check(frame, index, answer, read);
        if (!ok) ++failed;
        // The last request closes too, as the share need not be a multiple of `per_connection`.
        if (!ok || (i + 1) % per_connection == 0 || i + 1 == share) {
          if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
          pipe = INVALID_HANDLE_VALUE;
          // A broken connection is opened again for the next request.
          if (!ok && (i + 1) % per_connection != 0) pipe = Open(name);
        }
        // Each request is recorded, failed ones as well, so the rate and the percentiles mean
        // little unless `failed` is zero.
        mine.push_back(Now() - begun);
      }
    });
  for (auto& c : clients) c.join();
  const double seconds = Now() - start;
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.per_second = all.size() / seconds;
  f.p50 = all[all.size() / 2] * 1e6;
  // Picks a sorted sample by its position, without interpolation: of 2,400 samples, number 2,375
  // counted from zero.
  f.p99 = all[static_cast<std::size_t>(0.99 * (all.size() - 1))] * 1e6;
  f.failed = failed;
  return f;
}

void Print(const char* what, const Figures& f) {
  std::printf("  %-26s %9.0f req/s  p50 %7.1f us  p99 %8.1f us%s\n", what, f.per_second, f.p50, f.p99,
              f.failed ? "  (failures!)" : "");
  if (f.failed) std::printf("    %lld requests failed over all rounds\n", f.failed);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number; max lifts that to 1, so the divisions below cannot
  // divide by zero.
  const int divisor = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  // Unbuffered, so that each line appears at once, also when the output goes to a pipe or a file.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const boost::filesystem::path sync =
      boost::filesystem::path(temp) / (L"sarvel-bench-pipe-" + std::to_wstring(::GetCurrentProcessId()));
  // `local` and `cloud` are filled in step: states are set through one and asked through the other
  // by the same index.
  std::vector<std::wstring> local;
  local.reserve(Paths);
  std::vector<std::string> cloud;
  cloud.reserve(Paths);
  for (int f = 0; f < Folders; ++f) {
    boost::filesystem::create_directories(sync / FolderName(f));
    for (int i = 0; i < FilesPerFolder; ++i) {
      const boost::filesystem::path file = sync / FolderName(f) / FileName(f * FilesPerFolder + i);
      // Explorer asks about items that exist: the manager looks at each.
      const HANDLE created = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (created != INVALID_HANDLE_VALUE) ::CloseHandle(created);
      local.push_back(file.wstring());
      std::wstring relative = FolderName(f) + L"/" + FileName(f * FilesPerFolder + i);
      // The names are plain ASCII, so narrowing each wide character loses nothing. The cloud path
      // uses "/" where the local one has the Windows separator.
      cloud.emplace_back(relative.begin(), relative.end());
    }
  }
  Settings::SettingsManager::Instance().User.SyncFolder.Assign(sync.wstring());

  Core core;
  for (int i = 0; i < Paths; ++i) core.cache->set_state(cloud[i], StoredState(i));
  std::printf("== %d paths in %d folders, names of %u characters (%u-bit build)\n", Paths, Folders,
              static_cast<unsigned>(NameLength), static_cast<unsigned>(sizeof(void*) * 8));

  ShellOverlayManager manager;
  manager.Start(core.cache);

  // Every path asked once, the watched items' growth measured; then once more, all watched.
  {
    const std::size_t before = sarvel::test::bench_committed_private_bytes();
    double start = Now();
    long long wrong = 0;
    // Each mismatch adds one. Counting instead of printing keeps output out of the timed loop.
    for (int i = 0; i < Paths; ++i) wrong += manager.GetOverlayState(local[i]) != ShellState(i);
    const double first = Now() - start;
    // Taken before the second pass, so the growth is that of asking each path for the first time.
    const std::size_t after = sarvel::test::bench_committed_private_bytes();
    start = Now();
    for (int i = 0; i < Paths; ++i) wrong += manager.GetOverlayState(local[i]) != ShellState(i);
    const double again = Now() - start;
    start = Now();
    for (int i = 0; i < Paths; ++i) {
      // Visits each path once, but neighbours in time lie far apart: after index 0 comes 7,919, in
      // folder 79.
      const int index = static_cast<int>(i * 7919LL % Paths);
      wrong += manager.GetOverlayState(local[index]) != ShellState(index);
    }
    const double scattered = Now() - start;
    // A growth of 16,000,000 bytes would be 160 per item.
    const double per_item = static_cast<double>(after - before) / Paths;
    std::printf("GetOverlayState in process, one thread:\n");
    std::printf("  first question per path      %9.0f /s\n", Paths / first);
    std::printf("  asked again (all watched)    %9.0f /s\n", Paths / again);
    std::printf("  asked again, scattered       %9.0f /s\n", Paths / scattered);
    if (wrong) std::printf("  %lld wrong states!\n", wrong);
    std::printf("Memory after %d distinct questions: %.1f private bytes per watched item, %.1f beyond its %u-byte "
                "name (goal at most 160)\n",
                Paths, per_item, per_item - NameLength, static_cast<unsigned>(NameLength));
  }

  // Built after the memory measurement, so the frames are not counted in it, and before the timed
  // rounds, so encoding costs the clients nothing.
  std::vector<Bytes> frames(Paths);
  for (int i = 0; i < Paths; ++i) {
    frames[i].resize(ControlPipe::MaxFrameSize);
    // WriteFrame takes the room in `size` and leaves the frame's length there, to which the buffer
    // is then cut.
    std::size_t size = frames[i].size();
    ControlPipe::WriteFrame(frames[i].data(), size, local[i], ControlPipe::ShellOverlay);
    frames[i].resize(size);
  }

  const std::wstring echo_name = L"\\\\.\\pipe\\sarvel-bench-echo-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring pipe_name = ControlPipe::GetPipeName();
  EchoServer echo(echo_name);
  ControlPipe::Server server(nullptr, nullptr, &manager, ControlPipe::Server::SyncSource());
  // OpenEventW finds only an event that already exists, so this comes after the server is
  // constructed. It comes before Start so that the wait below has its handle in time.
  const HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, ControlPipe::ReadyEventName);
  server.Start();
  server.SetOwnerReady();
  // False when the event could not be opened or stayed unsignalled for 20 seconds; the rounds are
  // then skipped and the run fails.
  const bool served = ready && ::WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
  if (ready) ::CloseHandle(ready);

  struct Mode {
    const char* name;
    int total;
    int per_connection;
  } const modes[] = {
      {"A: one request per connection", 2400 / divisor, 1},
      {"B: 1,000 requests per connection", 12000 / divisor, PerConnectionB},
  };
  bool met = served;
  bool failed = !served;
  if (!served) std::printf("the control-pipe server did not become ready\n");
  for (const Mode& mode : modes) {
    if (!served) break;
    for (const int threads : {1, 8}) {
      // No client gets a quota above its own share. The full run has 1,500 requests for each of 8
      // threads, so 1,000 go over one connection and 500 over a second; with divisor 10 the share
      // is 150, all on one.
      const int per_connection = std::min(mode.per_connection, std::max(1, mode.total / threads));
      std::printf("%s, %d client thread%s, %d requests:\n", mode.name, threads, threads > 1 ? "s" : "", mode.total);
      // Side by side, five rounds each: the load of a shared machine only
      // slows a round, so the fastest round of each counts.
      Figures a, r;
      long long anchor_failed = 0, real_failed = 0;
      for (int round = 0; round < Rounds; ++round) {
        const Figures anchor = Drive(echo_name, frames, threads, mode.total, per_connection, IsEcho);
        const Figures real = Drive(pipe_name, frames, threads, mode.total, per_connection, IsState);
        // Takes over the whole round, so the percentiles printed belong to the same round as the
        // rate.
        if (anchor.per_second > a.per_second) a = anchor;
        if (real.per_second > r.per_second) r = real;
        // Summed over all rounds, as failures in a slower round would otherwise vanish with its
        // figures.
        anchor_failed += anchor.failed;
        real_failed += real.failed;
      }
      a.failed = anchor_failed;
      r.failed = real_failed;
      failed = failed || anchor_failed || real_failed;
      Print("bare echo server", a);
      Print("ControlPipe::Server", r);
      const double ratio = r.per_second / a.per_second;
      std::printf("  ratio %.2f of the anchor (goal at least 0.70)%s\n", ratio, ratio < 0.70 ? "  MISSED" : "");
      // One miss in any mode or thread count settles it: 6,900 against 10,000 requests a second is
      // 0.69 and not met.
      met = met && ratio >= 0.70;
    }
  }
  // The manager stops before the folder it was asked about is deleted. A failed deletion is
  // ignored and does not change the result.
  manager.Stop();
  boost::system::error_code ignored;
  boost::filesystem::remove_all(sync, ignored);
  std::printf("%s\n", met ? "every mode at least 0.70 of the anchor" : "a mode below 0.70 of the anchor");
  // The exit code tells of a server that never became ready or of failed requests. A missed speed
  // goal is only printed.
  return failed ? 1 : 0;
}
