/*
 * Starts the program if needed, waits for its pipe server and sends it one request. CreateClient
 * makes the client; each Request method then wraps a path in a message and passes it to Exchange,
 * which stores it for WriteRequest to serialize during Transact. The result tells whether the
 * exchange went through, since the answer's content is never looked at.
 */
#include "win/SarvelUploader/startup/control_pipe_client.hpp"

#include "win/SarvelUploader/startup/control_pipe_messages.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

namespace ControlPipe {

Client::Client() = default;
Client::~Client() = default;

bool Client::RequestPublicLink(const std::wstring& path) {
  return Exchange(std::make_unique<PublicLinkRequest>(path));
}

bool Client::RequestUploadLogs(const std::wstring& path) {
  return Exchange(std::make_unique<UploadLogsRequest>(path));
}

bool Client::Exchange(std::unique_ptr<PipeMessageData> message) {
  request = std::move(message);
  response.reset();
  return Transact();
}

bool Client::WriteRequest(unsigned char* buffer, std::size_t& capacity) {
  return request && request->Serialize(buffer, capacity);
}

// Both requests are answered with the failure reply: any answer counts.
bool Client::ReadResponse(const unsigned char* bytes, std::size_t count) {
  return !response || response->Parse(bytes, count);
}

std::wstring Client::GetPipeName() { return ControlPipe::GetPipeName(); }

const std::wstring& GetInstanceMutexName() {
  static const std::wstring name = MakeInstanceName(L"44DEADAC-401F-4712-BBF3-8D60587DAB9E", true);
  return name;
}

std::shared_ptr<IClient> CreateClient() { return CreateClient(Util::GetModulePath()); }

std::shared_ptr<IClient> CreateClient(const std::wstring& program) {
  // Only a probe: no ownership is asked for, and GetLastError must be read before another call
  // replaces it. The handle is closed before RunProcess, or the new process could find the name
  // taken.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, GetInstanceMutexName().c_str());
  const bool running = mutex && ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex) ::CloseHandle(mutex);
  if (!running) Util::RunProcess(program, L"-silent", true);
  // Manual-reset, so one client's wait does not use up the signal for another.
  HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, ReadyEventName);
  // A time-out changes nothing: the exchange then fails or succeeds by itself.
  if (ready) ::WaitForSingleObject(ready, 10000);
  auto client = std::make_shared<Client>();
  if (ready) ::CloseHandle(ready);
  return client;
}

}  // namespace ControlPipe
