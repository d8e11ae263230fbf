/*
 * Reads the processor's identity and a few of its abilities from CPUID: vendor, family, model and
 * stepping, brand text, and single feature flags. Each query executes CPUID afresh and shares no
 * state with the others, so their order is free. Queries on extended leaves go through one
 * availability check first, and fall back to false or to "unknown" where the leaf is missing.
 */
#include "cpu/processor_facts.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "cpu/cpu.h"

namespace sumbench {

namespace {

constexpr std::uint32_t LEAF_VENDOR = 0;
constexpr std::uint32_t LEAF_FEATURES = 1;
constexpr unsigned STEPPING_SHIFT = 0;
constexpr unsigned MODEL_SHIFT = 4;
constexpr unsigned FAMILY_SHIFT = 8;
constexpr unsigned EXTENDED_MODEL_SHIFT = 16;
constexpr unsigned EXTENDED_FAMILY_SHIFT = 20;
constexpr std::uint32_t NIBBLE = 0xFU;
constexpr std::uint32_t EXTENDED_FAMILY_MASK = 0xFFU;
// Family 15 counts its extended family; families 6 and 15 their extended model.
constexpr unsigned FAMILY_WITH_EXTENSIONS = 0xF;
constexpr unsigned FAMILY_WITH_EXTENDED_MODEL = 0x6;
constexpr std::uint32_t LEAF_EXTENDED_MAX = 0x80000000U;
constexpr std::uint32_t LEAF_EXTENDED_FEATURES = 0x80000001U;
constexpr std::uint32_t LEAF_BRAND_FIRST = 0x80000002U;
constexpr std::uint32_t LEAF_BRAND_LAST = 0x80000004U;
constexpr std::uint32_t LEAF_POWER_MANAGEMENT = 0x80000007U;
constexpr std::uint32_t HYPERVISOR_PRESENT_ECX_BIT = 31;
constexpr std::uint32_t RDTSCP_EDX_BIT = 27;
constexpr std::uint32_t INVARIANT_TSC_EDX_BIT = 8;
constexpr unsigned BITS_PER_WORD = 32;
constexpr unsigned BITS_PER_CHARACTER = 8;
constexpr std::uint32_t CHARACTER_MASK = 0xFFU;

bool extended_leaf_available(std::uint32_t leaf) {
  return cpu_identify(LEAF_EXTENDED_MAX).eax >= leaf;
}

bool bit_set(std::uint32_t word, std::uint32_t bit) {
  return ((word >> bit) & 1U) != 0;
}

}  // namespace

processor_signature processor_signature_of_this_machine() {
  processor_signature signature{};
  const cpuid_registers vendor = cpu_identify(LEAF_VENDOR);
  std::size_t length = 0;
  // The vendor text runs through EBX, EDX, ECX, in that order and not the registers' usual one. It
  // fills twelve characters, so the vendor array needs room for thirteen with the terminator.
  for (const std::uint32_t word : {vendor.ebx, vendor.edx, vendor.ecx}) {
    for (unsigned shift = 0; shift < BITS_PER_WORD; shift += BITS_PER_CHARACTER) {
      signature.vendor[length++] = static_cast<char>((word >> shift) & CHARACTER_MASK);
    }
  }
  signature.vendor[length] = '\0';
  const std::uint32_t eax = cpu_identify(LEAF_FEATURES).eax;
  const unsigned family = (eax >> FAMILY_SHIFT) & NIBBLE;
  const unsigned model = (eax >> MODEL_SHIFT) & NIBBLE;
  signature.stepping = (eax >> STEPPING_SHIFT) & NIBBLE;
  signature.family = family;
  signature.model = model;
  // Both tests use the raw family, since signature.family may already have grown here. With EAX
  // 0x00A20F10 the raw family is 15 and the raw model 1; the extended fields 10 and 2 make them
  // family 25 and model 33.
  if (family == FAMILY_WITH_EXTENSIONS) {
    signature.family += (eax >> EXTENDED_FAMILY_SHIFT) & EXTENDED_FAMILY_MASK;
  }
  if (family == FAMILY_WITH_EXTENSIONS || family == FAMILY_WITH_EXTENDED_MODEL) {
    signature.model += ((eax >> EXTENDED_MODEL_SHIFT) & NIBBLE) << MODEL_SHIFT;
  }
  return signature;
}

void processor_brand(char* brand, std::size_t capacity) {
  constexpr char UNKNOWN[] = "unknown";
  std::size_t length = 0;
  // Having the last brand leaf implies having the two before it.
  if (extended_leaf_available(LEAF_BRAND_LAST)) {
    for (std::uint32_t leaf = LEAF_BRAND_FIRST; leaf <= LEAF_BRAND_LAST; ++leaf) {
      const cpuid_registers r = cpu_identify(leaf);
      for (const std::uint32_t word : {r.eax, r.ebx, r.ecx, r.edx}) {
        // Characters lie lowest byte first: 0x64636261 unpacks to "abcd".
        for (unsigned shift = 0; shift < BITS_PER_WORD; shift += BITS_PER_CHARACTER) {
          const auto c = static_cast<char>((word >> shift) & CHARACTER_MASK);
          const bool leading_blank = c == ' ' && length == 0;
          if (c != '\0' && !leading_blank && length + 1 < capacity) {
            brand[length++] = c;
          }
        }
      }
    }
  }
  // Also reached when the leaves hold nothing but blanks and nulls. With a capacity of 1 this loop
  // stores nothing either, and the result is an empty string.
  if (length == 0) {
    for (const char c : UNKNOWN) {
      if (c != '\0' && length + 1 < capacity) {
        brand[length++] = c;
      }
    }
  }
  if (capacity > 0) {
    brand[length] = '\0';
  }
}

bool hypervisor_present() {
  return bit_set(cpu_identify(LEAF_FEATURES).ecx, HYPERVISOR_PRESENT_ECX_BIT);
}

bool invariant_counter() {
  return extended_leaf_available(LEAF_POWER_MANAGEMENT) &&
         bit_set(cpu_identify(LEAF_POWER_MANAGEMENT).edx, INVARIANT_TSC_EDX_BIT);
}

bool rdtscp_available() {
  // The availability check must come first: && then skips the flag read on a processor without the
  // leaf.
  return extended_leaf_available(LEAF_EXTENDED_FEATURES) &&
         bit_set(cpu_identify(LEAF_EXTENDED_FEATURES).edx, RDTSCP_EDX_BIT);
}

}  // namespace sumbench
