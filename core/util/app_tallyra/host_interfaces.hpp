#pragma once
// What the SDK needs from the application that hosts it: an HTTP client, a
// task dispatcher and, optionally, a log sink. The SDK has no threads, sockets
// or files of its own beyond its store.
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace app_tallyra {

struct request {
  std::string method;
  std::string url;  // complete, query included
  std::map<std::string, std::string> headers;
  std::string body;
};

struct response {
  int status = 0;
  std::string body;
};

class http_client {
public:
  typedef std::function<void(const std::shared_ptr<response>&)> completion;

  virtual ~http_client() = default;
  // True: the client gzips a body sent with "Content-Encoding: gzip" itself.
  virtual bool compresses_body() { return false; }
  // The completion runs once per accepted request; a null response means none arrived.
  virtual void send(const std::shared_ptr<request>& request, completion done) = 0;
};

class thread_dispatcher {
public:
  typedef std::function<void()> task;

  virtual void post(task t) = 0;
  // At most one delayed task waits: a later one replaces it.
  virtual void post_delayed(task t, int seconds) = 0;
  virtual bool has_delayed_task() = 0;

protected:
  ~thread_dispatcher() = default;
};

class logger {
public:
  virtual ~logger() = default;
  // level 0 (failure) to 3 (detail); the text has no line end. Called with
  // SDK locks held: must not call back into the SDK.
  virtual void log(int level, const std::string& text) = 0;
};

}  // namespace app_tallyra
