#pragma once
// The message transport under the control pipe: a server keeping eight
// instances of one named pipe on a single thread with overlapped I/O, each
// request message answered by exactly one answer message, and a blocking
// client. Nothing here knows the message codes.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WaitableObject {
public:
  WaitableObject() = default;
  WaitableObject(const WaitableObject&) = delete;
  WaitableObject& operator=(const WaitableObject&) = delete;
  // Does not close the handle: each kind of object knows how.
  virtual ~WaitableObject() = default;

  HANDLE handle = nullptr;
};

class Event : public WaitableObject {
public:
  Event() = default;
  // Manual or automatic reset; named events are created or opened.
  Event(bool manual_reset, bool signalled, const wchar_t* name = nullptr);
  ~Event() override;
  bool Set() { return handle && ::SetEvent(handle); }
  bool Reset() { return handle && ::ResetEvent(handle); }
};

class Thread : public WaitableObject {
public:
  ~Thread() override;
  virtual unsigned Run() = 0;
  // The entry handed to the run-time library's thread start.
  static unsigned __stdcall ThreadProc(void* thread);
  // Default stack, not suspended; keeps the handle and the id.
  bool Start();

  unsigned id = 0;
  std::string name;
};

namespace Pipes {

constexpr std::size_t BufferSize = 8192;
constexpr int InstanceCount = 8;
// A request message growing past this is no request of our peers.
constexpr std::size_t MaxRequestSize = 1 << 20;

// The bytes of a token's user SID; empty when the token cannot be read.
std::vector<BYTE> GetProcessUserSid(HANDLE process);
// Whether the process of this id runs as the user of `expected`.
bool ProcessHasUser(DWORD process_id, const std::vector<BYTE>& expected);

class ServerPipe : public Thread {
public:
  class RequestData {
  public:
    virtual ~RequestData() = default;
  };

  struct Instance {
    OVERLAPPED overlapped{};
    HANDLE pipe = INVALID_HANDLE_VALUE;
    unsigned char readBuffer[BufferSize];
    std::vector<unsigned char> request;
    unsigned char writeBuffer[BufferSize];
    std::uint32_t writeSize = 0;
    std::uint32_t state = 0;
    std::uint32_t pending = 0;
    // The connected client's user was compared with ours.
    bool checked = false;
  };
  enum State : std::uint32_t { Connecting = 0, Reading = 1, Answering = 2 };

  ServerPipe();
  ~ServerPipe() override;

  unsigned Run() override;
  virtual bool HandleRequest(const unsigned char* bytes, std::size_t count, std::shared_ptr<RequestData>& request);
  virtual bool ExecuteRequest(unsigned char* buffer, std::size_t& capacity, std::shared_ptr<RequestData> request);
  virtual std::wstring GetPipeName();
  virtual void OnStarted() {}

  // Sets the stop event and joins the thread while letting messages sent to
  // this thread's windows through: a request may be waiting for this thread.
  // A derived class calls it first in its destructor, before its members go.
  void Stop();

  Event stopEvent;
  Instance instances[InstanceCount];
  HANDLE waitHandles[InstanceCount + 1]{};

private:
  bool CreateInstance(int index, SECURITY_ATTRIBUTES* security, const std::wstring& name);
  void Connect(Instance& instance);
  void Reconnect(Instance& instance);
  void OnSignalled(Instance& instance);
  void StartRead(Instance& instance);
  void Answer(Instance& instance);
  bool Append(Instance& instance, DWORD bytes);
  bool CheckClient(Instance& instance);
  void CloseInstances();

  std::vector<BYTE> user_sid_;
  // Client processes found to be of our user, each held open: while a handle
  // is open its id cannot pass to another process, so the next connection of
  // the same process (the shell extension makes one per question) needs no
  // second look at its token. Server thread only; the oldest goes first.
  struct KnownClient {
    DWORD id = 0;
    HANDLE process = nullptr;
  };
  static constexpr std::size_t KnownClientLimit = 16;
  std::vector<KnownClient> known_clients_;
};

class ClientPipe {
public:
  virtual ~ClientPipe() = default;
  virtual bool WriteRequest(unsigned char* buffer, std::size_t& capacity) = 0;
  virtual bool ReadResponse(const unsigned char* bytes, std::size_t count) = 0;
  virtual std::wstring GetPipeName() = 0;
  virtual DWORD GetBusyTimeout() = 0;

  // One request and its answer on a connection of its own; blocks.
  bool Transact();
};

}  // namespace Pipes
