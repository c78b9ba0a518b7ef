// What processor this is, from CPUID: the one place that asks (nothing at all off x86-64).
#include "kernel_choice.hpp"

#include <cstddef>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>

namespace pwmill::bcrypt::detail {

namespace {

// Identification needs leaf 0 for the vendor and highest leaf, leaf 1 for family and model, and
// leaf 7 for BMI1.
Processor read_processor() {
    Processor p;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // With no CPUID answer the defaults stand, vendor `other` without BMI1, for which
    // choose_kernel returns portable.
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
        return p;
    }
    const unsigned max_leaf = a;
    char vendor[12];
    // The vendor text lies in EBX, EDX, ECX, in that order, so the copies do not follow register
    // order.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    if (std::memcmp(vendor, "GenuineIntel", 12) == 0) {
        p.vendor = Processor::Vendor::intel;
    } else if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) {
        p.vendor = Processor::Vendor::amd;
    }
    __get_cpuid(1, &a, &b, &c, &d);
    const unsigned base_family = (a >> 8) & 0xf;
    // The extended family counts only when the base is 0xf: 0xf plus 0xa gives 0x19.
    p.family = base_family == 0xf ? base_family + ((a >> 20) & 0xff) : base_family;
    p.model = (a >> 4) & 0xf;
    if (base_family == 0x6 || base_family == 0xf) {
        // The extended model becomes the high digit: 6 above a base model of 0xa gives 0x6a.
        p.model |= ((a >> 16) & 0xf) << 4;
    }
    // Unlike __get_cpuid, __cpuid_count does not check that the leaf exists, hence this test.
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        p.bmi1 = ((b >> 3) & 1) != 0;
    }
    return p;
}

} // namespace

std::string processor_name() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000, &a, &b, &c, &d) != 0 && a >= 0x80000004) {
        // Three leaves of 16 bytes fill 48; the last byte stays zero and ends the string.
        char name[49] = {};
        for (std::size_t leaf = 0; leaf < 3; ++leaf) {
            unsigned regs[4] = {};
            __get_cpuid(0x80000002 + static_cast<unsigned>(leaf), &regs[0], &regs[1], &regs[2],
                        &regs[3]);
            std::memcpy(name + 16 * leaf, regs, sizeof regs);
        }
        const std::string text(name);
        const auto first = text.find_first_not_of(' ');
        // An all-blank name falls through to "unknown".
        if (first != std::string::npos) {
            return text.substr(first, text.find_last_not_of(' ') + 1 - first);
        }
    }
    return "unknown";
}

} // namespace pwmill::bcrypt::detail

#else

namespace pwmill::bcrypt::detail {

namespace {

Processor read_processor() {
    return {};
}

} // namespace

std::string processor_name() {
    return "unknown";
}

} // namespace pwmill::bcrypt::detail

#endif

namespace pwmill::bcrypt::detail {

// The static is initialised on the first call, once even if several threads arrive together.
const Processor& this_processor() {
    static const Processor processor = read_processor();
    return processor;
}

} // namespace pwmill::bcrypt::detail
