// A Windows thread's stack is reserved whole when it starts (a megabyte unless the program asks
// for more) and committed as it is touched, so the fixed depth is always there to clear.
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {

// Not inlined, so that its frame lies below the caller's, where the caller's callees ran.
[[gnu::noinline]] void secure_clear_stack() {
    unsigned char region[secure_clear_stack_size];
    secure_clear(region, sizeof region);
}

} // namespace pwmill
