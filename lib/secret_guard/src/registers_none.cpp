// Processors and calling conventions without a register-clearing routine of their own (Windows
// x64 keeps xmm6..xmm15 for the caller, so clearing them here would only move them).
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {

void secure_clear_registers() {}

} // namespace pwmill
