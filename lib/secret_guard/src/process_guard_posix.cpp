// A process that is not dumpable is off limits to ptrace and /proc/PID/mem for every other
// process of its user, and the kernel writes no core for it whatever fs.suid_dumpable or a piped
// core_pattern says. The core limit of zero is for systems that know no such flag.
#include <sys/resource.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {

void guard_process() {
#if defined(__linux__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

} // namespace pwmill
