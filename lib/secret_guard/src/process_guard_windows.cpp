// Windows has no switch that keeps a process of the same user out (docs/windows.md says what it
// can still read). What the program can do is stop a crash from holding the process open behind
// an error dialog, or from handing its memory to Windows Error Reporting.
#include <windows.h>

#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {

void guard_process() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

} // namespace pwmill
