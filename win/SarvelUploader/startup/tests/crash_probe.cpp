// Links the crash handlers and fails the way its argument names:
//   crash_probe purevirtual | throw | invalidparameter | abort | fault
#include "win/SarvelUploader/startup/crash_handler.hpp"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

struct Base;
void CallThrough(Base* base);

struct Base {
  // The call from the constructor reaches the pure function of the base.
  Base() { CallThrough(this); }
  virtual ~Base() = default;
  virtual void Pure() = 0;
};

// Read through a volatile pointer, so that the compiler cannot see the type.
__attribute__((noinline)) void CallThrough(Base* base) {
  Base* volatile target = base;
  target->Pure();
}

struct Derived : Base {
  void Pure() override {}
};

int wmain(int argc, wchar_t** argv) {
  InstallCrashHandlers();
  const std::wstring kind = argc > 1 ? argv[1] : L"";
  if (kind == L"purevirtual") {
    Derived derived;
  } else if (kind == L"throw") {
    throw std::runtime_error("past main");
  } else if (kind == L"invalidparameter") {
    // A null buffer is an invalid parameter to the run-time library's
    // checked conversion; taken at run time, as the import library lacks it.
    using Itoa = int(__cdecl*)(int, char*, std::size_t, int);
    const auto itoa_s = reinterpret_cast<Itoa>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"msvcrt.dll"), "_itoa_s")));
    if (itoa_s) itoa_s(1, nullptr, 0, 10);
    _close(-12345);
  } else if (kind == L"abort") {
    std::abort();
  } else if (kind == L"fault") {
    *static_cast<volatile int*>(nullptr) = 1;
  }
  return 9;
}
