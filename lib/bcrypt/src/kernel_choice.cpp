// The kernel table and the CPUID reads behind it: the one place that asks what processor this is.
#include "kernel_choice.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace pwmill::bcrypt::detail {

namespace {

#if defined(__x86_64__)
Processor read_processor() {
    Processor p;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
        return p;
    }
    const unsigned max_leaf = a;
    char vendor[12];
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
    p.family = base_family == 0xf ? base_family + ((a >> 20) & 0xff) : base_family;
    p.model = (a >> 4) & 0xf;
    if (base_family == 0x6 || base_family == 0xf) {
        p.model |= ((a >> 16) & 0xf) << 4;
    }
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        p.bmi1 = ((b >> 3) & 1) != 0;
    }
    return p;
}
#else
Processor read_processor() {
    return {};
}
#endif

} // namespace

Kernel choose_kernel(const Processor& p) {
    switch (p.vendor) {
    case Processor::Vendor::amd:
        // Zen 1 and 2 (0x17), Zen 3 and 4 (0x19), Zen 5 (0x1a): BEXTR is one cycle, one micro-op,
        // and takes a cycle off the round (measured on Zen 5, modelled on Zen 2 to 4).
        return p.bmi1 && p.family >= 0x17 && p.family <= 0x1a ? Kernel::bmi : Kernel::portable;
    case Processor::Vendor::intel:
        // BEXTR is two micro-ops and two cycles here. Ice Lake-server (0x6a, 0x6c) eliminates no
        // register moves, so the copy before the portable shift costs a cycle and BEXTR wins;
        // Skylake-server (0x55) eliminates them only some of the time, and the model of its loop
        // favours BEXTR too. Newer cores (Sapphire Rapids measured slower on BEXTR) eliminate
        // moves and zero extensions between registers: zext leaves only the shift on the chain.
        if (p.bmi1 && p.family == 6 && (p.model == 0x55 || p.model == 0x6a || p.model == 0x6c)) {
            return Kernel::bmi;
        }
        return p.family == 6 ? Kernel::zext : Kernel::portable;
    case Processor::Vendor::other:
        break;
    }
    return Kernel::portable;
}

const Processor& this_processor() {
    static const Processor processor = read_processor();
    return processor;
}

std::string processor_name() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000, &a, &b, &c, &d) != 0 && a >= 0x80000004) {
        char name[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            unsigned regs[4] = {};
            __get_cpuid(0x80000002 + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
            std::memcpy(name + 16 * leaf, regs, sizeof regs);
        }
        const std::string text(name);
        const auto first = text.find_first_not_of(' ');
        if (first != std::string::npos) {
            return text.substr(first, text.find_last_not_of(' ') + 1 - first);
        }
    }
#endif
    return "unknown";
}

const char* kernel_name(Kernel kernel) {
    switch (kernel) {
    case Kernel::portable:
        return "portable";
    case Kernel::bmi:
        return "bmi";
    case Kernel::zext:
        return "zext";
    }
    return "?";
}

} // namespace pwmill::bcrypt::detail
