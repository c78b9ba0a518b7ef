// The kernel table: which build of the key schedule runs on which kind of processor.
#include "kernel_choice.hpp"

namespace pwmill::bcrypt::detail {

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
