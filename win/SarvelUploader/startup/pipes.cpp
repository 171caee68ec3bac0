#include "win/SarvelUploader/startup/pipes.hpp"

#include "win/SarvelUploader/util/gui_log.hpp"

#include <aclapi.h>
#include <process.h>

#include <cstring>

Event::Event(bool manual_reset, bool signalled, const wchar_t* name) {
  handle = ::CreateEventW(nullptr, manual_reset, signalled, name);
}

Event::~Event() {
  if (handle) ::CloseHandle(handle);
}

Thread::~Thread() {
  if (handle) ::CloseHandle(handle);
  handle = nullptr;
  id = 0;
  name.clear();
}

unsigned __stdcall Thread::ThreadProc(void* thread) {
  const unsigned code = thread ? static_cast<Thread*>(thread)->Run() : 0;
  ::_endthreadex(code);
  return code;
}

bool Thread::Start() {
  const std::uintptr_t started = ::_beginthreadex(nullptr, 0, &Thread::ThreadProc, this, 0, &id);
  handle = reinterpret_cast<HANDLE>(started);
  return handle != nullptr;
}

namespace Pipes {

namespace {

void Log(const std::string& line) { Logging::WriteGuiLogLine(line); }

// The one entry of the pipe's DACL: full access for our own user. The pipe
// is a boundary: without it the server does not serve at all.
class PipeSecurity {
public:
  explicit PipeSecurity(const std::vector<BYTE>& sid) {
    if (sid.empty()) return;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<BYTE*>(sid.data()));
    if (::SetEntriesInAclW(1, &access, nullptr, &acl_) != ERROR_SUCCESS) return;
    if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return;
    if (!::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE)) return;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ok_ = true;
  }
  ~PipeSecurity() {
    if (acl_) ::LocalFree(acl_);
  }
  PipeSecurity(const PipeSecurity&) = delete;
  PipeSecurity& operator=(const PipeSecurity&) = delete;

  SECURITY_ATTRIBUTES* Get() { return ok_ ? &attributes_ : nullptr; }

private:
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

}  // namespace

std::vector<BYTE> GetProcessUserSid(HANDLE process) {
  std::vector<BYTE> sid;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size && ::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    if (::IsValidSid(user)) {
      const BYTE* bytes = static_cast<const BYTE*>(user);
      sid.assign(bytes, bytes + ::GetLengthSid(user));
    }
  }
  ::CloseHandle(token);
  return sid;
}

namespace {

HANDLE OpenForQuery(DWORD process_id) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process) process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id);
  return process;
}

bool HasUser(HANDLE process, const std::vector<BYTE>& expected) {
  if (expected.empty() || !process) return false;
  const std::vector<BYTE> sid = GetProcessUserSid(process);
  return !sid.empty() && ::EqualSid(const_cast<BYTE*>(sid.data()), const_cast<BYTE*>(expected.data()));
}

}  // namespace

bool ProcessHasUser(DWORD process_id, const std::vector<BYTE>& expected) {
  if (expected.empty()) return false;
  HANDLE process = OpenForQuery(process_id);
  if (!process) return false;
  const bool same = HasUser(process, expected);
  ::CloseHandle(process);
  return same;
}

ServerPipe::ServerPipe() : stopEvent(true, false) {}

ServerPipe::~ServerPipe() {
  Stop();
  CloseInstances();
}

void ServerPipe::Stop() {
  stopEvent.Set();
  if (!handle) return;
  for (;;) {
    const DWORD result = ::MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE);
    if (result != WAIT_OBJECT_0 + 1) break;
    MSG message;
    // Peeking delivers the messages sent to this thread; nothing posted is taken.
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool ServerPipe::HandleRequest(const unsigned char*, std::size_t, std::shared_ptr<RequestData>&) { return false; }

bool ServerPipe::ExecuteRequest(unsigned char*, std::size_t&, std::shared_ptr<RequestData> request) {
  request.reset();
  return false;
}

std::wstring ServerPipe::GetPipeName() { return L"Pipes_ServerPipe_GetPipeName"; }

unsigned ServerPipe::Run() {
  name = "Disk.GUI.ServerPipe Thread";
  user_sid_ = GetProcessUserSid(::GetCurrentProcess());
  PipeSecurity security(user_sid_);
  if (!security.Get()) {
    Log("ServerPipe: the pipe's security cannot be built; not serving.");
    return 0;
  }
  bool started = true;
  for (int i = 0; i < InstanceCount && started; ++i) started = CreateInstance(i, security.Get(), GetPipeName());
  if (started) {
    waitHandles[InstanceCount] = stopEvent.handle;
    OnStarted();
    for (;;) {
      const DWORD result = ::WaitForMultipleObjects(InstanceCount + 1, waitHandles, FALSE, INFINITE);
      if (result >= WAIT_OBJECT_0 + InstanceCount) break;
      OnSignalled(instances[result - WAIT_OBJECT_0]);
    }
  }
  // Instances left open would keep their clients waiting for an answer that never comes.
  CloseInstances();
  return 0;
}

bool ServerPipe::CreateInstance(int index, SECURITY_ATTRIBUTES* security, const std::wstring& pipe_name) {
  Instance& instance = instances[index];
  instance.overlapped.hEvent = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  waitHandles[index] = instance.overlapped.hEvent;
  if (!instance.overlapped.hEvent) {
    Log("ServerPipe: an instance event cannot be created: " + std::to_string(::GetLastError()));
    return false;
  }
  // The first instance must be ours: a process that took the name before us
  // would otherwise receive what our peers send.
  const DWORD first = index == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
  instance.pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, InstanceCount,
                                     BufferSize, BufferSize, 5000, security);
  if (instance.pipe == INVALID_HANDLE_VALUE) {
    Log("ServerPipe: pipe instance " + std::to_string(index) + " cannot be created: " +
        std::to_string(::GetLastError()));
    return false;
  }
  Connect(instance);
  return true;
}

void ServerPipe::Connect(Instance& instance) {
  instance.checked = false;
  if (::ConnectNamedPipe(instance.pipe, &instance.overlapped)) {
    instance.pending = 0;
  } else {
    switch (::GetLastError()) {
      case ERROR_PIPE_CONNECTED:
        ::SetEvent(instance.overlapped.hEvent);
        instance.pending = 0;
        break;
      case ERROR_IO_PENDING:
        instance.pending = 1;
        break;
      default:
        // A client that came and went already: the next read fails and reconnects.
        ::SetEvent(instance.overlapped.hEvent);
        instance.pending = 0;
        break;
    }
  }
  instance.state = instance.pending ? Connecting : Reading;
}

void ServerPipe::Reconnect(Instance& instance) {
  ::DisconnectNamedPipe(instance.pipe);
  instance.request.clear();
  Connect(instance);
}

bool ServerPipe::Append(Instance& instance, DWORD bytes) {
  if (instance.request.size() + bytes > MaxRequestSize) {
    Log("ServerPipe: a request message over " + std::to_string(MaxRequestSize) + " bytes; disconnected.");
    Reconnect(instance);
    return false;
  }
  instance.request.insert(instance.request.end(), instance.readBuffer, instance.readBuffer + bytes);
  return true;
}

void ServerPipe::OnSignalled(Instance& instance) {
  if (instance.pending) {
    DWORD bytes = 0;
    const BOOL done = ::GetOverlappedResult(instance.pipe, &instance.overlapped, &bytes, FALSE);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    instance.pending = 0;
    switch (instance.state) {
      case Connecting:
        if (!done) {
          // Not served from here on; the stop event ends the thread soon after.
          Log("ServerPipe: a connect failed: " + std::to_string(error));
          ::SetEvent(stopEvent.handle);
          return;
        }
        instance.state = Reading;
        break;
      case Reading:
        if ((!done && error != ERROR_MORE_DATA) || bytes == 0) {
          Reconnect(instance);
          return;
        }
        if (!Append(instance, bytes)) return;
        instance.state = error == ERROR_MORE_DATA ? Reading : Answering;
        break;
      default:
        if (!done || bytes < instance.writeSize) {
          Reconnect(instance);
          return;
        }
        instance.state = Reading;
        break;
    }
  }
  if (instance.state == Reading) {
    if (!instance.checked && !CheckClient(instance)) return;
    StartRead(instance);
  } else if (instance.state == Answering) {
    Answer(instance);
  }
}

// Another user's process is disconnected before anything of it is read.
bool ServerPipe::CheckClient(Instance& instance) {
  ULONG client = 0;
  bool same = ::GetNamedPipeClientProcessId(instance.pipe, &client) != FALSE;
  bool known = false;
  for (const KnownClient& entry : known_clients_) known = known || (same && entry.id == client);
  if (same && !known) {
    HANDLE process = OpenForQuery(client);
    same = HasUser(process, user_sid_);
    if (same) {
      if (known_clients_.size() == KnownClientLimit) {
        ::CloseHandle(known_clients_.front().process);
        known_clients_.erase(known_clients_.begin());
      }
      known_clients_.push_back({client, process});
    } else if (process) {
      ::CloseHandle(process);
    }
  }
  if (!same) {
    Log("ServerPipe: a client of another user, or one that cannot be told, is refused.");
    Reconnect(instance);
    return false;
  }
  instance.checked = true;
  return true;
}

void ServerPipe::StartRead(Instance& instance) {
  DWORD bytes = 0;
  if (::ReadFile(instance.pipe, instance.readBuffer, BufferSize, &bytes, &instance.overlapped)) {
    if (bytes == 0) {
      Reconnect(instance);
      return;
    }
    if (!Append(instance, bytes)) return;
    instance.pending = 0;
    instance.state = Answering;
    return;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
    Reconnect(instance);
    return;
  }
  instance.pending = 1;
}

void ServerPipe::Answer(Instance& instance) {
  std::shared_ptr<RequestData> request;
  std::size_t size = BufferSize;
  bool answered = HandleRequest(instance.request.data(), instance.request.size(), request);
  if (answered) answered = ExecuteRequest(instance.writeBuffer, size, std::move(request));
  if (!answered || size == 0 || size > BufferSize) {
    instance.writeBuffer[0] = 0x00;
    size = 1;
  }
  instance.writeSize = static_cast<std::uint32_t>(size);
  request.reset();
  instance.request.clear();
  DWORD written = 0;
  if (::WriteFile(instance.pipe, instance.writeBuffer, instance.writeSize, &written, &instance.overlapped)) {
    if (written == instance.writeSize) {
      instance.pending = 0;
      instance.state = Reading;
      return;
    }
    Reconnect(instance);
    return;
  }
  if (::GetLastError() == ERROR_IO_PENDING) {
    instance.pending = 1;
    return;
  }
  Reconnect(instance);
}

void ServerPipe::CloseInstances() {
  for (Instance& instance : instances) {
    if (instance.pipe != INVALID_HANDLE_VALUE) {
      if (instance.pending) {
        // The overlapped block must not be written after the instance is gone.
        ::CancelIo(instance.pipe);
        DWORD bytes = 0;
        ::GetOverlappedResult(instance.pipe, &instance.overlapped, &bytes, TRUE);
        instance.pending = 0;
      }
      ::CloseHandle(instance.pipe);
      instance.pipe = INVALID_HANDLE_VALUE;
    }
    if (instance.overlapped.hEvent) ::CloseHandle(instance.overlapped.hEvent);
    instance.overlapped.hEvent = nullptr;
    instance.request.clear();
    instance.request.shrink_to_fit();
  }
  for (HANDLE& wait : waitHandles) wait = nullptr;
  for (const KnownClient& entry : known_clients_) ::CloseHandle(entry.process);
  known_clients_.clear();
}

bool ClientPipe::Transact() {
  std::vector<unsigned char> buffer(BufferSize, 0);
  const std::wstring pipe_name = GetPipeName();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    pipe = ::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    if (::GetLastError() != ERROR_PIPE_BUSY) return false;
    if (!::WaitNamedPipeW(pipe_name.c_str(), GetBusyTimeout())) return false;
  }
  struct Closer {
    HANDLE pipe;
    ~Closer() { ::CloseHandle(pipe); }
  } closer{pipe};
  // A process of another user holding the name gets no path of ours.
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &server) ||
      !ProcessHasUser(server, GetProcessUserSid(::GetCurrentProcess())))
    return false;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return false;
  std::size_t size = BufferSize;
  if (!WriteRequest(buffer.data(), size) || size > BufferSize) return false;
  DWORD written = 0;
  if (!::WriteFile(pipe, buffer.data(), static_cast<DWORD>(size), &written, nullptr)) return false;
  DWORD read = 0;
  if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(BufferSize), &read, nullptr)) return false;
  return ReadResponse(buffer.data(), read);
}

}  // namespace Pipes
