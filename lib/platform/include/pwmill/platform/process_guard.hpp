// Keeps other processes and crash dumps away from the program's memory while it holds a password.
#pragma once

namespace pwmill::platform {

// Called first thing, before the arguments are read: no debugger or memory reader of the same
// user may attach, a crash or a signal writes no core file, and no crash dialog or report holds
// the process open. Whatever the system refuses is left as it was; the run goes on regardless.
void guard_process();

} // namespace pwmill::platform
