#pragma once
// Texts bound to this machine: digests of the processor's identity and of the
// Windows installation. They are built whenever asked for and never stored.
#include <cstdint>
#include <string>

// 32 lower-case hex digits: MD5 of the processor brand text, three cache
// numbers and a zero in place of the installation date.
std::string GetProcessorInfoText();
// The same digest with the "InstallDate" of the Windows installation.
std::string GetMachineInfoText();
// 32 lower-case hex digits: MD5 of the text followed by GetProcessorInfoText.
std::string MachineBoundDigest(const std::string& text);

// The names the start-up calls these by.
inline std::string GetMachineInfoTextWithoutInstallDate() { return GetProcessorInfoText(); }
inline std::string BuildMachineKeyText(const std::string& text) { return MachineBoundDigest(text); }

namespace MachineText {

struct CpuidResult {
  std::uint32_t eax, ebx, ecx, edx;
};
using CpuidFunction = CpuidResult (*)(std::uint32_t function);

// Replaces the processor query, so that a test can be another processor;
// null restores the instruction. Answers the previous function.
CpuidFunction SetCpuidFunction(CpuidFunction function);

}  // namespace MachineText
