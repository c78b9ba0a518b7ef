// Which build of the key schedule runs on which processor. Private to the bcrypt library.
#pragma once

#include "blowfish.hpp"

#include <string>

namespace pwmill::bcrypt::detail {

// What the choice looks at, read once from CPUID (all zero and `other` off x86-64).
struct Processor {
    enum class Vendor { other, intel, amd };
    Vendor vendor = Vendor::other;
    unsigned family = 0; // base family plus extended family, as the vendors number them
    unsigned model = 0;  // base model with the extended model above it
    bool bmi1 = false;
};

// The table: the kernel that models and measurements found fastest for this kind of processor.
// Pure, so that it can be tested with any processor; eks_blowfish_setup only runs the choice
// when this build and processor support it (see best_kernel()).
Kernel choose_kernel(const Processor& processor);

// The processor this runs on (processor.cpp), read once; later calls cost a load.
const Processor& this_processor();

// CPUID's brand string ("AMD EPYC ..."), or "unknown" off x86-64; for the benchmark's report.
std::string processor_name();

const char* kernel_name(Kernel kernel);

} // namespace pwmill::bcrypt::detail
