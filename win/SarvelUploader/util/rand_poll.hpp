#pragma once
// The entropy poll of the TLS library's random generator, gathering the
// system's sources without walking the heaps of every process.

// The TLS library the program links seeds from the system's generator and
// walks no heaps, so there is no poll to redirect: this installs nothing.
void PatchRandPoll();
// Feeds the system's sources to the generator through RAND_add; always 1.
int RandPollReplacement();

namespace RandPoll {

using AddFunction = void (*)(const void* buffer, int length, double entropy);
using ServiceCheck = int (*)();

// Replace RAND_add and the library's service check (tests record the calls
// and play a service); null restores the library's. Each answers the previous.
AddFunction SetAddFunction(AddFunction function);
ServiceCheck SetServiceCheck(ServiceCheck check);

}  // namespace RandPoll
