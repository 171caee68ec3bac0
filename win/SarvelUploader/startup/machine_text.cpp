#include "win/SarvelUploader/startup/machine_text.hpp"

#include "core/util/hash.hpp"

#include <windows.h>

#include <intrin.h>

#include <atomic>

namespace {

MachineText::CpuidResult RunCpuid(std::uint32_t function) {
  int registers[4] = {};
  __cpuid(registers, static_cast<int>(function));
  return {static_cast<std::uint32_t>(registers[0]), static_cast<std::uint32_t>(registers[1]),
          static_cast<std::uint32_t>(registers[2]), static_cast<std::uint32_t>(registers[3])};
}

std::atomic<MachineText::CpuidFunction> cpuid_function{&RunCpuid};

void AppendLittleEndian(std::string& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string Md5Hex(const std::string& bytes) {
  return sarvel::core::detail::md5_of_data(bytes.data(), bytes.size()).to_hex();
}

// The brand text and the three cache numbers, as the digest takes them.
std::string ProcessorBytes() {
  const MachineText::CpuidFunction cpuid = cpuid_function.load();
  const std::uint32_t highest = cpuid(0x80000000u).eax;
  std::string bytes;
  std::uint32_t cache = 0;
  if (highest >= 0x80000000u) {
    // Only the leaves that count are asked: a bogus highest leaf costs nothing.
    for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u && leaf <= highest; ++leaf) {
      const MachineText::CpuidResult r = cpuid(leaf);
      for (std::uint32_t reg : {r.eax, r.ebx, r.ecx, r.edx}) AppendLittleEndian(bytes, reg);
    }
    if (highest >= 0x80000006u) cache = cpuid(0x80000006u).ecx;
  }
  AppendLittleEndian(bytes, cache & 0xFF);
  AppendLittleEndian(bytes, (cache >> 12) & 0xF);
  AppendLittleEndian(bytes, cache >> 16);
  return bytes;
}

std::uint32_t ReadInstallDate() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!::GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
    return 0;
  }
  // Whatever its type: the first four bytes count, and a value that does not
  // fit reads as 0.
  BYTE data[4] = {};
  DWORD size = sizeof data;
  const LONG result = ::RegQueryValueExW(key, L"InstallDate", nullptr, nullptr, data, &size);
  ::RegCloseKey(key);
  if (result != ERROR_SUCCESS) return 0;
  return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

}  // namespace

namespace MachineText {

CpuidFunction SetCpuidFunction(CpuidFunction function) {
  return cpuid_function.exchange(function ? function : &RunCpuid);
}

}  // namespace MachineText

std::string GetProcessorInfoText() {
  std::string bytes = ProcessorBytes();
  AppendLittleEndian(bytes, 0);
  return Md5Hex(bytes);
}

std::string GetMachineInfoText() {
  std::string bytes = ProcessorBytes();
  AppendLittleEndian(bytes, ReadInstallDate());
  return Md5Hex(bytes);
}

std::string MachineBoundDigest(const std::string& text) { return Md5Hex(text + GetProcessorInfoText()); }
