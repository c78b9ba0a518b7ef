// 32-bit x86 System V: every vector register is caller-saved, so clearing them all is safe here.
#include "pwmill/secret_guard/secret_guard.hpp"

namespace pwmill {

// Built for any i686, which may lack SSE: the vector registers are named only for this function,
// and used only after the processor has said it has them.
[[gnu::noinline, gnu::target("sse2")]] void secure_clear_registers() {
    if (__builtin_cpu_supports("avx")) {
        __asm__ __volatile__("vzeroall" ::
                                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    } else if (__builtin_cpu_supports("sse2")) {
        __asm__ __volatile__("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\t"
                             "pxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
                             "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
                             "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7" ::
                                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    }
}

} // namespace pwmill
