// Memory for a secret while it is worked on, and a stack for the work itself.
//
// The region is locked in RAM where the system allows it (never written to swap), left out of
// core dumps and crash reports, and cleared before it is given back. The work runs on a stack
// inside the region, so that whatever the compiler spills while it works lands there too. A
// failure to lock changes nothing else: the work runs all the same.
#pragma once

#include <cstddef>
#include <span>

namespace pwmill::platform {

using SecretWork = void (*)(std::span<unsigned char> workspace, void* context) noexcept;

// Runs `work` with `workspace_size` bytes of the region, zero-filled, as its workspace. Returns
// false, without running it, when the system has no memory for the region.
bool run_in_secret_region(std::size_t workspace_size, SecretWork work, void* context);

// The same for any callable taking the workspace; it must not throw.
template <typename Work> bool run_in_secret_region(std::size_t workspace_size, Work& work) {
    return run_in_secret_region(
        workspace_size,
        [](std::span<unsigned char> workspace, void* context) noexcept {
            (*static_cast<Work*>(context))(workspace);
        },
        &work);
}

} // namespace pwmill::platform
