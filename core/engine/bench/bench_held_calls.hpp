#pragma once
// Which system calls bench_sync's engine makes while a thread holds the core
// mutex. The program's own import table is patched so that each call of the
// listed kernel32 and winsock functions is counted and timed, by the function,
// its caller's address and the kind of the next log line its thread writes,
// when the calling thread holds the mutex. SARVEL_BENCH_SYNC_CALLS=1 turns it on.
#include <boost/thread/recursive_mutex.hpp>

#include <string>

namespace sarvel::core::detail {

class bench_held_calls {
public:
  // Patches the imports once; false when the variable does not ask for it.
  static bool install(boost::recursive_mutex& mutex);
  static bool installed();
  // Starts counting anew.
  static void start();
  // The thread that writes a log line of this kind closes its calls' count.
  static void line_written(const std::string& kind);
  // The largest counts of the phase, each per file.
  static void print(const char* phase, int files);
};

}  // namespace sarvel::core::detail
