#pragma once
// The few native NT types the file code passes to ntdll functions that the
// SDK headers of the cross toolchain do not declare for user mode.
#include <windows.h>

namespace sarvel::core::detail::nt {

struct io_status_block {
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};

using query_information_file_fn = LONG(NTAPI*)(HANDLE, io_status_block*, PVOID, ULONG, ULONG);

// ntdll's NtQueryInformationFile, looked up once; null where it is missing.
query_information_file_fn query_information_file();

}  // namespace sarvel::core::detail::nt
