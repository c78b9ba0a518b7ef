// Standard output and standard error as the tool uses them: raw bytes, failures ignored.
#pragma once

#include <string_view>

namespace pwmill::platform {

// Makes writes safe and exact: no death by a closed pipe, no newline translation.
void prepare_standard_streams();

// Writes everything it can; a failure is ignored, as the exit status never depends on it.
void write_standard_output(std::string_view text);
void write_standard_error(std::string_view text);

} // namespace pwmill::platform
