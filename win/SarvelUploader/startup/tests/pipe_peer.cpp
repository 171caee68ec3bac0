// Plays the programs at the other end of the control pipe: the shell
// extension and the screenshot editor, which build their frames by hand; a
// program that takes the pipe's name first; and, when started with "-silent",
// a running instance that records what reaches it.
//
//   pipe_peer raw <answer-file> <hex bytes>          one request of exactly these bytes
//   pipe_peer frame <answer-file> <code hex> <text>  one frame built byte by byte
//   pipe_peer many <count> <path>                    that many ShellOverlay clients at once
//   pipe_peer fuzz <seed> <rounds>                   random frames, each answered properly
//   pipe_peer squat <ready event> <stop event> <record-file>
//   pipe_peer -silent                                an instance stand-in (SARVEL_PEER_RECORD)
// Exit codes: 0 done, 2 no pipe, 3 write failed, 4 read failed, 5 a wrong answer, 9 usage.
#include "win/SarvelUploader/startup/control_pipe_client.hpp"
#include "win/SarvelUploader/startup/control_pipe_messages.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/pipes.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BuildFrame(std::uint32_t code, const std::wstring& text) {
  const std::uint32_t size = static_cast<std::uint32_t>(2 * text.size() + 10);
  Bytes bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(size >> (8 * i)));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(code >> (8 * i)));
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

Bytes FromHex(const std::wstring& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

HANDLE Open() {
  const std::wstring name = ControlPipe::GetPipeName();
  for (int tries = 0; tries < 200; ++tries) {
    HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
      return pipe;
    }
    if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(name.c_str(), 20000)) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// One request and its whole answer; the exit code of the exchange.
int Exchange(HANDLE pipe, const Bytes& request, Bytes& answer) {
  DWORD written = 0;
  if (!::WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
      written != request.size())
    return 3;
  answer.assign(65536, 0);
  DWORD read = 0;
  if (!::ReadFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &read, nullptr)) return 4;
  answer.resize(read);
  return 0;
}

int SendOne(const std::wstring& answer_file, const Bytes& request) {
  HANDLE pipe = Open();
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  Bytes answer;
  const int result = Exchange(pipe, request, answer);
  ::CloseHandle(pipe);
  if (result == 0) std::ofstream(answer_file.c_str(), std::ios::binary) << ToHex(answer);
  return result;
}

int Many(int count, const std::wstring& path) {
  std::vector<int> results(count, -1);
  std::vector<std::thread> clients;
  for (int i = 0; i < count; ++i)
    clients.emplace_back([i, &results, &path] {
      HANDLE pipe = Open();
      if (pipe == INVALID_HANDLE_VALUE) {
        results[i] = 2;
        return;
      }
      Bytes answer;
      results[i] = Exchange(pipe, BuildFrame(0x901E, path), answer);
      // Held open a moment, so that the clients overlap on the server.
      ::Sleep(300);
      if (results[i] == 0 && (answer.size() < 12 || answer[4] != 0x1E || answer[5] != 0x90)) results[i] = 5;
      ::CloseHandle(pipe);
    });
  for (auto& client : clients) client.join();
  for (int result : results)
    if (result != 0) return result;
  return 0;
}

// Each random request gets the one-byte failure reply or a well-formed frame.
int Fuzz(unsigned seed, int rounds) {
  std::mt19937 random(seed);
  HANDLE pipe = Open();
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  const std::uint32_t codes[] = {0x9003, 0x9017, 0x9018, 0x9019, 0x901B, 0x901D, 0x901E, 0x901F, 0x9020, 0x9021, 0x9014};
  for (int round = 0; round < rounds; ++round) {
    Bytes request;
    if (round % 3 == 0) {
      request.resize(1 + random() % 9000);
      for (auto& b : request) b = static_cast<unsigned char>(random());
    } else {
      std::wstring text;
      const std::size_t length = random() % 64;
      if (round % 3 == 1) text = L"22 serialization::archive " + std::to_wstring(random() % 20) + L" ";
      for (std::size_t i = 0; i < length; ++i) text += static_cast<wchar_t>(L' ' + random() % 90);
      request = BuildFrame(codes[random() % (sizeof codes / sizeof codes[0])], text);
      if (random() % 4 == 0) request.resize(random() % request.size() + 1);
    }
    Bytes answer;
    const int result = Exchange(pipe, request, answer);
    if (result != 0) return result;
    const bool failure_reply = answer.size() == 1 && answer[0] == 0;
    ControlPipe::MessageWithPath frame;
    if (!failure_reply && !frame.Parse(answer.data(), answer.size())) return 5;
  }
  ::CloseHandle(pipe);
  return 0;
}

// Takes the name before the server can; records whether any client wrote to it.
int Squat(const std::wstring& ready_name, const std::wstring& stop_name, const std::wstring& record) {
  HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name.c_str());
  HANDLE stop = ::OpenEventW(SYNCHRONIZE, FALSE, stop_name.c_str());
  if (!ready || !stop) return 9;
  HANDLE pipe = ::CreateNamedPipeW(ControlPipe::GetPipeName().c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                   8192, 8192, 5000, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  ::SetEvent(ready);
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::string seen = "nothing";
  const BOOL connected = ::ConnectNamedPipe(pipe, &overlapped);
  const DWORD error = ::GetLastError();
  HANDLE waits[] = {overlapped.hEvent, stop};
  if (connected || error == ERROR_PIPE_CONNECTED ||
      (error == ERROR_IO_PENDING && ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)) {
    Bytes buffer(8192);
    DWORD read = 0;
    ::ResetEvent(overlapped.hEvent);
    if (::ReadFile(pipe, buffer.data(), 8192, &read, &overlapped) || ::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 &&
          ::GetOverlappedResult(pipe, &overlapped, &read, FALSE) && read > 0)
        seen = "request:" + ToHex(Bytes(buffer.begin(), buffer.begin() + read));
    }
  }
  ::CancelIo(pipe);
  std::ofstream(record.c_str()) << seen;
  ::CloseHandle(pipe);
  return 0;
}

// The running instance as far as a later start sees it: the mutex, the
// pipe and the ready event; every request is written to the record file.
class RecordingServer : public Pipes::ServerPipe {
public:
  explicit RecordingServer(std::wstring record) : record_(std::move(record)) {}
  ~RecordingServer() override { Stop(); }
  bool HandleRequest(const unsigned char* bytes, std::size_t count, std::shared_ptr<RequestData>&) override {
    std::ofstream(record_.c_str(), std::ios::app | std::ios::binary) << ToHex(Bytes(bytes, bytes + count)) << "\n";
    if (++handled == 3) ::SetEvent(done_);
    return false;
  }
  std::wstring GetPipeName() override { return ControlPipe::GetPipeName(); }
  void OnStarted() override { ::SetEvent(ready_); }

  HANDLE ready_ = ::CreateEventW(nullptr, TRUE, FALSE, ControlPipe::ReadyEventName);
  HANDLE done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int handled = 0;

private:
  std::wstring record_;
};

int Instance() {
  wchar_t record[MAX_PATH] = {};
  if (!::GetEnvironmentVariableW(L"SARVEL_PEER_RECORD", record, MAX_PATH)) return 9;
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, ControlPipe::GetInstanceMutexName().c_str());
  std::ofstream((std::wstring(record) + L".starts").c_str(), std::ios::app | std::ios::binary) << "started\n";
  RecordingServer server(record);
  // Slow to become ready, as a real instance is.
  ::Sleep(500);
  server.Start();
  // Serves the test's three requests, or a minute at most.
  ::WaitForSingleObject(server.done_, 60000);
  // The last answer is written after HandleRequest returns.
  ::Sleep(500);
  ::CloseHandle(mutex);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"-silent") return Instance();
  if (mode == L"raw" && argc == 4) return SendOne(argv[2], FromHex(argv[3]));
  if (mode == L"frame" && argc >= 4)
    return SendOne(argv[2], BuildFrame(std::wcstoul(argv[3], nullptr, 16), argc > 4 ? argv[4] : L""));
  if (mode == L"many" && argc == 4) return Many(std::wcstol(argv[2], nullptr, 10), argv[3]);
  if (mode == L"fuzz" && argc == 4) return Fuzz(std::wcstoul(argv[2], nullptr, 10), std::wcstol(argv[3], nullptr, 10));
  if (mode == L"squat" && argc == 5) return Squat(argv[2], argv[3], argv[4]);
  return 9;
}
