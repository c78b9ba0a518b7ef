// Clearing secrets in a way the optimiser may not drop as a dead store.
#pragma once

#include <cstddef>

namespace pwmill {

void secure_clear(void* memory, std::size_t size);

template <typename T> void secure_clear_object(T& object) {
    secure_clear(&object, sizeof object);
}

} // namespace pwmill
