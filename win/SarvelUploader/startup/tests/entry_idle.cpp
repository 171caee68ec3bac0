// Stands for an instance of the program that never answers a request to
// close: no window, and it runs until it is ended.
#include <windows.h>

int wmain() {
  const HANDLE never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::WaitForSingleObject(never, INFINITE);
  return 0;
}
