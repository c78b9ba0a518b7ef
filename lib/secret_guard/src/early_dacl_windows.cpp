// The DACLs of the process and of its threads, set before the C runtime starts (docs/windows.md,
// Other processes). The loader calls an executable's TLS callbacks once its imported DLLs have
// attached and before its entry point, so the C runtime's start-up, which copies the command line
// for argv, and main run with the DACLs in place. Windows checks a DACL when a handle is opened:
// one opened before this keeps its access, and so does the handle CreateProcess gave the creator.
//
// The callback runs under the loader lock, where loading a library may deadlock: what it calls
// are functions of ADVAPI32 and KERNEL32, imports the loader resolved before it, none of which
// loads one. guard_process() sets the same DACLs again at the start of main, on the threads
// started since; where this callback got there first, that changes nothing.
#include <windows.h>

#include "owner_rights_dacl_windows.hpp"

namespace pwmill {
namespace {

void NTAPI restrict_before_start_up(PVOID, DWORD reason, PVOID) {
    // Once, as the process attaches; the threads started later are left to guard_process() and
    // to the secret region, which creates its thread with the DACL.
    if (reason == DLL_PROCESS_ATTACH) {
        restrict_process_and_threads();
    }
}

} // namespace
} // namespace pwmill

// The TLS directory of mingw-w64's runtime (tlssup.c), which lists every callback placed between
// its .CRT$XLA and .CRT$XLZ sections. Naming it pulls that object into the link, and with it the
// directory the loader reads, whether or not anything else of the program uses thread storage.
extern "C" const IMAGE_TLS_DIRECTORY _tls_used;
[[gnu::used]] static const IMAGE_TLS_DIRECTORY* const tls_directory_kept = &_tls_used;

// .CRT$XLB sorts before the runtime's own callbacks (.CRT$XLC, .CRT$XLD), and the linker keeps
// every .CRT$XL* section, referenced or not.
[[gnu::used, gnu::section(".CRT$XLB")]] extern const PIMAGE_TLS_CALLBACK pwmill_early_dacl =
    pwmill::restrict_before_start_up;
