#pragma once
// A later start of the program hands its work to the running instance over
// the control pipe: one request, its answer, and nothing kept between them.
#include "win/SarvelUploader/startup/pipes.hpp"

#include <memory>
#include <string>

namespace ControlPipe {

class PipeMessageData;

class IClient {
public:
  virtual ~IClient() = default;
  virtual bool RequestPublicLink(const std::wstring& path) = 0;
  virtual bool RequestUploadLogs(const std::wstring& path) = 0;
};

class Client : public IClient, public Pipes::ClientPipe {
public:
  Client();
  ~Client() override;

  bool RequestPublicLink(const std::wstring& path) override;
  bool RequestUploadLogs(const std::wstring& path) override;

  bool WriteRequest(unsigned char* buffer, std::size_t& capacity) override;
  bool ReadResponse(const unsigned char* bytes, std::size_t count) override;
  std::wstring GetPipeName() override;
  DWORD GetBusyTimeout() override { return 5000; }

private:
  bool Exchange(std::unique_ptr<PipeMessageData> message);

  std::unique_ptr<PipeMessageData> request;
  std::unique_ptr<PipeMessageData> response;
};

// The single-instance mutex's name, the one the start-up holds.
const std::wstring& GetInstanceMutexName();
// Starts the program with "-silent" when no instance runs, waits up to
// 10 seconds for the running instance's pipe server, and gives a client.
std::shared_ptr<IClient> CreateClient();
// The same with another program to start (tests play the running instance).
std::shared_ptr<IClient> CreateClient(const std::wstring& program);

}  // namespace ControlPipe
