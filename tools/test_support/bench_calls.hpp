#pragma once
// Which system calls a benchmark's client makes. The program's own import
// table is patched so that each call of the listed kernel32, winsock and CRT
// functions is counted and timed, by the function, its caller's address and
// the kind of the next log line its thread writes. Given a mutex, only the
// calls made while the calling thread holds it count; else every thread's.
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <string>

namespace sarvel::test {

class bench_calls {
public:
  // Patches the imports once; false when the environment variable is not "1".
  static bool install(const char* variable, boost::recursive_mutex* mutex = nullptr);
  static bool installed();
  // Starts counting anew.
  static void start();
  static void stop();
  // The calls of one function counted since the start.
  static std::uint64_t count(const char* function);
  // The thread that writes a log line of this kind closes its calls' count.
  static void line_written(const std::string& kind);
  // The phase's counts, each per file; counting stops until the next start.
  static void print(const char* phase, int files);
};

}  // namespace sarvel::test
