// What CPUID says of the processor, which the companions record beside their
// figures (enough to tell one machine's results from another's) and the
// latency view's choice of stop read takes.
#pragma once

#include <cstddef>

namespace sumbench {

// The processor's brand string from CPUID, without leading blanks, into
// `brand` (at most `capacity` - 1 characters); "unknown" where there is none.
void processor_brand(char* brand, std::size_t capacity);

// Who made the processor and which one it is, as CPUID leaves 0 and 1 give
// them: two results of one processor type share all four.
constexpr std::size_t VENDOR_CAPACITY = 13;
struct processor_signature {
  char vendor[VENDOR_CAPACITY];  // "AuthenticAMD", "GenuineIntel", ...
  unsigned family;               // with the extended family added, as vendors number them
  unsigned model;                // with the extended model added
  unsigned stepping;
};
processor_signature processor_signature_of_this_machine();

// CPUID's hypervisor-present bit: the figures come from a virtual machine.
bool hypervisor_present();

// The counter runs at one rate in every power state (CPUID 0x80000007 EDX 8).
bool invariant_counter();

// RDTSCP is there (CPUID 0x80000001 EDX 27).
bool rdtscp_available();

}  // namespace sumbench
